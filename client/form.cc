// The form layer.
#include "client/form.h"

#include <cctype>

#include "base/byte_order.h"
#include "screen/records.h"

namespace pb::client {

using screen::InputEvent;

// Warning, dimmed and reserved tones use the same colour for fields and messages. Only the normal
// tone picks between the message colour and the field colour.
uint8_t tone_colour(Tone t, bool message) {
    switch (t) {
        case Tone::warning:
            return kColourWarning;
        case Tone::dimmed:
            return kColourDimmed;
        case Tone::reserved:
            return kColourReserved;
        case Tone::normal:
            break;
    }
    return message ? kColourMessage : kColourField;
}

// Each field gets an empty value, a cursor at 0 and a place of (0, 0). show() replaces the places
// with real ones through bind_fields.
Form::Form(screen::Engine& e, FormSpec spec) : e_(e), spec_(std::move(spec)) {
    values_.resize(spec_.fields.size());
    cursor_.assign(spec_.fields.size(), 0);
    places_.assign(spec_.fields.size(), {0, 0});
    message_ = spec_.message;
}

// '9' accepts a digit, 'A' a letter or space, and 'X' any character from space upward. Every other
// picture character is a literal, which accepts nothing typed.
bool Form::picture_accepts(char pic, char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (pic) {
        case '9':
            return std::isdigit(c) != 0;
        case 'A':
            return std::isalpha(c) != 0 || c == ' ';
        case 'X':
            return c >= ' ';
        default:
            return false;
    }
}

namespace {

// Without a picture every position is a slot. With one, positions past the end of the picture are
// not slots.
bool is_slot(const FieldSpec& f, int pos) {
    if (f.picture.empty()) return true;
    if (pos < 0 || pos >= static_cast<int>(f.picture.size())) return false;
    char p = f.picture[static_cast<size_t>(pos)];
    return p == '9' || p == 'A' || p == 'X';
}

int field_width(const FieldSpec& f) {
    return f.picture.empty() ? f.width : static_cast<int>(f.picture.size());
}

}  // namespace

// Without a picture, a character is inserted at the cursor while the value is shorter than the
// width, and overwrites once it is full. For example, width 5, value "ABCDE", cursor 2, typing X
// gives "ABXDE". Typing at the end of a full value is refused.
bool Form::type_char(const FieldSpec& f, std::string* value, int* pos, char ch) {
    if (static_cast<unsigned char>(ch) < ' ') return false;
    int width = field_width(f);
    if (f.upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (f.picture.empty()) {
        if (*pos >= width) return false;
        if (static_cast<int>(value->size()) >= width && *pos >= static_cast<int>(value->size()))
            return false;
        // A cursor past the text is pulled back to its end, so an insert never leaves a gap.
        if (*pos > static_cast<int>(value->size())) *pos = static_cast<int>(value->size());
        if (static_cast<int>(value->size()) < width) {
            value->insert(static_cast<size_t>(*pos), 1, ch);
        } else {
            (*value)[static_cast<size_t>(*pos)] = ch;
        }
        (*pos)++;
        return true;
    }
    // A picture: literals are filled in up to the next slot.
    int p = *pos;
    while (p < width && !is_slot(f, p)) p++;
    // The character must suit the first slot at or after the cursor. Literals skipped on the way
    // are not typed over.
    if (p >= width || !picture_accepts(f.picture[static_cast<size_t>(p)], ch)) return false;
    // When the slot lies beyond the text, for example after a click far right, the gap is padded
    // with spaces and the picture's literals are copied into their positions.
    if (static_cast<int>(value->size()) < p + 1) {
        size_t old = value->size();
        value->resize(static_cast<size_t>(p + 1), ' ');
        for (size_t i = old; i < static_cast<size_t>(p); i++)
            if (!is_slot(f, static_cast<int>(i))) (*value)[i] = f.picture[i];
    }
    (*value)[static_cast<size_t>(p)] = ch;
    p++;
    // Literals right after a typed character are filled in as well.
    while (p < width && !is_slot(f, p)) {
        if (static_cast<int>(value->size()) <= p)
            value->push_back(f.picture[static_cast<size_t>(p)]);
        p++;
    }
    *pos = p;
    return true;
}

// Picture "99/99", value "12/3", cursor 4: the value becomes "12/" and then "12", because trailing
// literals are dropped, and the cursor is left at 3. The next typed character fills the '/' back
// in.
void Form::backspace(const FieldSpec& f, std::string* value, int* pos) {
    int p = *pos;
    if (p > static_cast<int>(value->size())) p = static_cast<int>(value->size());
    if (f.picture.empty()) {
        if (p == 0) return;
        value->erase(static_cast<size_t>(p - 1), 1);
        *pos = p - 1;
        return;
    }
    // Step back over literals to the slot before, and drop from there on.
    p--;
    while (p >= 0 && !is_slot(f, p)) p--;
    if (p < 0) return;
    value->resize(static_cast<size_t>(p));
    while (!value->empty() && !is_slot(f, static_cast<int>(value->size()) - 1)) value->pop_back();
    *pos = p;
}

// Only entry-field records of the loaded page count, in their order in the hot list. The Nth one
// becomes the place of form field N.
void Form::bind_fields() {
    // The entry fields of the page, in page order, give the places.
    std::vector<std::pair<int, int>> found;
    for (size_t i = 0; i < e_.hot.size(); i++) {
        const uint8_t* r = e_.hot.record(i);
        if (r[0] != screen::kOpEntryField) continue;
        int x = screen::unit_x(e_, pb::get_be16(r, 1)), y = screen::unit_y(e_, pb::get_be16(r, 3));
        // Page units become cells. The column rounds to the nearest cell, and the row is nudged
        // down a quarter cell first. For example, with 16-unit cells, y 44 gives (44 + 4) / 16 =
        // row 3.
        int col = static_cast<int>(x / e_.grid.cell_w + 0.5);
        int row = static_cast<int>((y + e_.grid.cell_h / 4) / e_.grid.cell_h);
        found.push_back({col, row});
    }
    for (size_t i = 0; i < places_.size(); i++) {
        // A field the page has no place for goes below the others.
        places_[i] = i < found.size() ? found[i] : std::make_pair(30, 8 + 2 * static_cast<int>(i));
    }
}

// The value is cut to the field's width and upper-cased when the field asks for it, and the cursor
// goes to its end. The value is not checked against the picture.
void Form::set_value(int i, std::string_view v) {
    if (i < 0 || i >= fields()) return;
    const FieldSpec& f = spec_.fields[static_cast<size_t>(i)];
    std::string s(v.substr(0, static_cast<size_t>(field_width(f))));
    if (f.upper)
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    values_[static_cast<size_t>(i)] = s;
    cursor_[static_cast<size_t>(i)] = static_cast<int>(s.size());
    draw_field(i);
}

void Form::set_tone(int i, Tone t) {
    if (i < 0 || i >= fields()) return;
    spec_.fields[static_cast<size_t>(i)].tone = t;
    draw_field(i);
}

void Form::set_display_only(int i, bool display_only) {
    if (i < 0 || i >= fields()) return;
    spec_.fields[static_cast<size_t>(i)].display_only = display_only;
    draw_field(i);
}

bool Form::takes_input(int i) const {
    return i >= 0 && i < fields() && !spec_.fields[static_cast<size_t>(i)].display_only;
}

// Looks at most n fields away. Forward steps wrap modulo n, so from the only input field it
// returns that field itself. Backward steps stop at -1 past field 0. For example, n 4, from 3,
// step 1 gives field 0.
int Form::next_input_field(int from, int step) const {
    int n = fields();
    for (int k = 1; k <= n; k++) {
        int i = from + step * k;
        if (step > 0) i %= n;
        if (i < 0) return -1;
        if (takes_input(i)) return i;
    }
    return -1;
}

// The index is clamped into range. A field without input passes focus to the next input field
// forward, wrapping. If no field takes input, focus stays where it is.
void Form::focus(int i) {
    if (fields() == 0) return;
    if (i < 0) i = 0;
    if (i >= fields()) i = fields() - 1;
    if (!takes_input(i)) {
        // The nearest field that takes input, forward first.
        int j = next_input_field(i, 1);
        if (j < 0) return;
        i = j;
    }
    int old = focus_;
    // Moving to another field marks it fresh, so the first character typed into a replace field
    // clears the old value.
    if (i != old) fresh_ = true;
    focus_ = i;
    // The old field is redrawn to drop its focus colour and cursor. draw_field ignores an index
    // out of range.
    draw_field(old);
    draw_field(focus_);
}

void Form::draw_field(int i) {
    if (i < 0 || i >= fields()) return;
    const FieldSpec& f = spec_.fields[static_cast<size_t>(i)];
    std::string shown = values_[static_cast<size_t>(i)];
    if (f.secret)
        for (char& c : shown) c = '*';
    int width = field_width(f);
    shown.resize(static_cast<size_t>(width), ' ');
    // A tone other than normal overrides the focus colour.
    uint8_t colour = f.tone != Tone::normal ? tone_colour(f.tone, false)
                                            : (i == focus_ ? kColourFieldFocus : kColourField);
    // The last cell of the row keeps the field's own colour for the cursor
    // beyond the text.
    screen::show_text(e_, shown, column(i), row(i), colour);
    if (i == focus_ && !f.display_only) {
        int c = cursor_[static_cast<size_t>(i)];
        // A full value puts the cursor on the last cell. A space under the cursor is shown as '_'
        // so the cursor stays visible.
        if (c >= width) c = width - 1;
        if (c < 0) c = 0;
        std::string under(
            1, shown[static_cast<size_t>(c)] == ' ' ? '_' : shown[static_cast<size_t>(c)]);
        screen::show_text(e_, under, column(i) + c, row(i), kColourCursor);
    }
}

void Form::message(std::string_view text, Tone t) {
    // The text and tone are kept so redraw() can paint them again after the page is shown.
    message_.assign(text);
    message_tone_ = t;
    std::string line(text.substr(0, 80));
    line.resize(80, ' ');
    screen::show_text(e_, line, 0, e_.grid.message_row, tone_colour(t, true));
}

void Form::draw_key_line() {
    std::string line;
    for (const KeySpec& k : spec_.keys) {
        if (k.label.empty()) continue;
        if (!line.empty()) line += "  ";
        line += k.label;
    }
    // With no labels nothing is drawn, and the page's own row above the message line stays as it
    // is.
    if (line.empty()) return;
    line.resize(80, ' ');
    screen::show_text(e_, line, 0, e_.grid.message_row - 1, kColourKeyLine);
}

bool Form::show() {
    // A page that fails to load returns false before anything is drawn. Fields are bound only
    // after the page is shown, because their places come from its hot records.
    if (screen::show_page(e_, spec_.page, spec_.page_no) != 0) return false;
    bind_fields();
    redraw();
    return true;
}

void Form::redraw() {
    for (int i = 0; i < fields(); i++) draw_field(i);
    draw_key_line();
    if (!message_.empty()) message(message_, message_tone_);
}

bool Form::leave_field(int step, bool enter) {
    int from = focus_;
    // An after_entry callback alone decides whether the form ends. Without one, Enter ends the
    // form on the last input field, where the next input field wraps to one at or before it.
    if (spec_.after_entry) {
        if (spec_.after_entry(*this, from)) return true;
    } else if (enter && next_input_field(from, 1) <= from) {
        return true;
    }
    // The entry that ended may have changed which fields take input.
    int next = next_input_field(from, 1);
    if (step > 0) {
        focus(next < 0 ? from : next);  // from the last field back to the first
    } else {
        int back = next_input_field(from, -1);
        focus(back < 0 ? from : back);  // stepping back from the first field stays there
    }
    return false;
}

bool Form::click(int x, int y, FormOutcome* out) {
    screen::HotSpot h;
    if (!screen::hot_spot_at(e_, x, y, &h)) return false;
    // An entry field does not end the form. It moves the focus there and puts the cursor under the
    // click, limited to the end of the text.
    if (h.field && h.op == screen::kOpEntryField) {
        // The n-th entry field of the page is field n of the form.
        int n = 0;
        for (int i = 0; i < h.index; i++)
            if (e_.hot.record(static_cast<size_t>(i))[0] == screen::kOpEntryField) n++;
        if (n < fields() && takes_input(n)) {
            int col = static_cast<int>(x / e_.grid.cell_w) - column(n);
            int len = static_cast<int>(values_[static_cast<size_t>(n)].size());
            cursor_[static_cast<size_t>(n)] = col < 0 ? 0 : (col > len ? len : col);
            focus(n);
        }
        return false;
    }
    // Other field hot spots are ignored. Any other hot spot ends the form as hot, with the spot in
    // *out.
    if (h.field) return false;
    out->how = FormExit::hot;
    out->spot = h;
    return true;
}

FormOutcome Form::run() {
    FormOutcome out;
    screen::pump(e_, 3);  // the pointer is shown while a form waits
    for (;;) {
        InputEvent ev;
        if (!screen::next_input(e_, &ev, -1)) continue;
        // Events are handled in a fixed order: a close, then the on_key and on_click hooks, then
        // clicks, then listed keys, then editing. A hook that returns true consumes its event.
        if (ev.kind == InputEvent::closed || e_.ended) {
            out.how = FormExit::closed;
            return out;
        }
        if ((ev.kind == InputEvent::key_down || ev.kind == InputEvent::character) && spec_.on_key &&
            spec_.on_key(*this, ev))
            continue;
        if ((ev.kind == InputEvent::left_button || ev.kind == InputEvent::right_button) &&
            spec_.on_click && spec_.on_click(*this, ev)) {
            if (e_.ended) {
                out.how = FormExit::closed;
                return out;
            }
            if (finish_) {
                finish_ = false;
                out.how = FormExit::done;
                return out;
            }
            continue;
        }
        if (ev.kind == InputEvent::left_button) {
            if (click(ev.x, ev.y, &out)) return out;
            continue;
        }
        if (ev.kind == InputEvent::right_button) {
            out.how = FormExit::cancel;
            return out;
        }
        if (ev.kind == InputEvent::key_down) {
            for (const KeySpec& k : spec_.keys) {
                // Keys listed in spec.keys end the form even while a field has focus, but only
                // with the same shift state and without Ctrl.
                if (k.vk == ev.key && k.shift == ev.shift && !ev.ctrl) {
                    out.how = FormExit::key;
                    out.key = ev.key;
                    out.shift = ev.shift;
                    return out;
                }
            }
            // On a field that takes no input, Esc is the only key that acts.
            if (!takes_input(focus_)) {
                if (ev.key == screen::kVkEscape) {
                    out.how = FormExit::cancel;
                    return out;
                }
                continue;
            }
            std::string& v = values_[static_cast<size_t>(focus_)];
            int& c = cursor_[static_cast<size_t>(focus_)];
            const FieldSpec& f = spec_.fields[static_cast<size_t>(focus_)];
            // Editing and moving keys clear fresh_, so a replace field keeps its value once the
            // operator edits within it.
            if (ev.key == screen::kVkBack || ev.key == screen::kVkDelete ||
                ev.key == screen::kVkLeft || ev.key == screen::kVkRight ||
                ev.key == screen::kVkHome || ev.key == screen::kVkEnd)
                fresh_ = false;
            switch (ev.key) {
                case screen::kVkReturn:
                    if (leave_field(1, true)) {
                        out.how = FormExit::done;
                        return out;
                    }
                    break;
                case screen::kVkTab:
                    if (leave_field(ev.shift ? -1 : 1, false)) {
                        out.how = FormExit::done;
                        return out;
                    }
                    break;
                case screen::kVkUp: {
                    int j = next_input_field(focus_, -1);
                    if (j >= 0) focus(j);
                    break;
                }
                case screen::kVkDown: {
                    int j = next_input_field(focus_, 1);
                    // Down does not wrap from the last input field back to the first.
                    if (j > focus_) focus(j);
                    break;
                }
                case screen::kVkEscape:
                    out.how = FormExit::cancel;
                    return out;
                case screen::kVkBack:
                    backspace(f, &v, &c);
                    draw_field(focus_);
                    break;
                case screen::kVkDelete:
                    // Delete only works in fields without a picture.
                    if (c < static_cast<int>(v.size()) && f.picture.empty())
                        v.erase(static_cast<size_t>(c), 1);
                    draw_field(focus_);
                    break;
                case screen::kVkLeft:
                    if (c > 0) c--;
                    draw_field(focus_);
                    break;
                case screen::kVkRight:
                    if (c < static_cast<int>(v.size())) c++;
                    draw_field(focus_);
                    break;
                case screen::kVkHome:
                    c = 0;
                    draw_field(focus_);
                    break;
                case screen::kVkEnd:
                    c = static_cast<int>(v.size());
                    draw_field(focus_);
                    break;
                default:
                    break;
            }
            continue;
        }
        // Control characters are ignored. A character the field refuses beeps and leaves the value
        // as it was.
        if (ev.kind == InputEvent::character && takes_input(focus_) && ev.key >= ' ') {
            const FieldSpec& f = spec_.fields[static_cast<size_t>(focus_)];
            if (f.replace && fresh_) {
                values_[static_cast<size_t>(focus_)].clear();
                cursor_[static_cast<size_t>(focus_)] = 0;
            }
            fresh_ = false;
            if (type_char(f, &values_[static_cast<size_t>(focus_)],
                          &cursor_[static_cast<size_t>(focus_)], static_cast<char>(ev.key))) {
                draw_field(focus_);
            } else {
                screen::beep(e_);
            }
        }
    }
}

}  // namespace pb::client
