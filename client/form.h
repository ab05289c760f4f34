// The form layer: one way for every client screen to take input. A screen
// is a small description (FormSpec): its page, its entry fields with their
// formats, the keys that leave it, and what happens when an entry ends.
// The page supplies the drawing and the hot spots; the entry fields (0xD3
// records) of the page, in page order, give the fields their places. The
// form draws the values, the cursor, the message line and the F-key line,
// and runs the one event route: keys to the focused field, Enter and Tab
// forward, Shift+Tab back, clicks to fields and hot spots.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/engine.h"

namespace pb::client {

// The four colours of fields and messages.
enum class Tone { normal, warning, dimmed, reserved };

// Colour bytes (background in the high 4 bits, text in the low 4 bits).
constexpr uint8_t kColourField = 0x30;       // black on white
constexpr uint8_t kColourFieldFocus = 0x70;  // black on yellow
constexpr uint8_t kColourCursor = 0x07;      // yellow on black
constexpr uint8_t kColourWarning = 0x47;     // yellow on red
constexpr uint8_t kColourDimmed = 0xB8;      // grey on silver
constexpr uint8_t kColourReserved = 0xE7;    // yellow on navy
constexpr uint8_t kColourMessage = 0xE3;     // white on navy
constexpr uint8_t kColourKeyLine = 0xB0;     // black on silver

uint8_t tone_colour(Tone t, bool message);

struct FieldSpec {
    std::string name;
    int width = 20;
    // A picture gives each position a class: '9' a digit, 'A' a letter,
    // 'X' any character; other characters stand as they are and are
    // filled in by the form ("9999 9999 9999 9999" is the card mask).
    std::string picture;
    bool upper = false;   // typed letters are upper-cased
    bool secret = false;  // shown as '*'
    Tone tone = Tone::normal;
    // Shown only (a status text): the cursor never enters it, Enter, Tab,
    // Shift+Tab and clicks pass it by.
    bool display_only = false;
    // The first character typed after the field is entered replaces its
    // text (numbers of a data-entry grid); editing keys keep it.
    bool replace = false;
};

// A key that leaves the form (and its label on the F-key line).
struct KeySpec {
    int vk = 0;
    bool shift = false;
    std::string label;  // "F2 Save"; empty: not listed
};

enum class FormExit {
    done,    // an entry ended and after_entry said the form is complete
    key,     // a key of FormSpec::keys (outcome.key)
    hot,     // a click on a hot spot of the page (outcome.spot)
    cancel,  // Escape or the right button
    closed,  // the window is closed or the program is ending
};

struct FormOutcome {
    FormExit how = FormExit::closed;
    int key = 0;
    bool shift = false;
    screen::HotSpot spot;
};

class Form;

struct FormSpec {
    std::string page;  // book or page file
    int page_no = 1;
    std::vector<FieldSpec> fields;
    std::vector<KeySpec> keys;
    // Called when an entry in a field ends (Enter or Tab moved on, or
    // Enter on the last field); true leaves the form with `done`. Without
    // it, Enter on the last field is done.
    std::function<bool(Form&, int field)> after_entry;
    // Sees every key and character first; true when it took the event
    // (the main menu's accelerators, the feedback keys).
    std::function<bool(Form&, const screen::InputEvent&)> on_key;
    // Sees every left and right click first (pixel position in the
    // event); true when it took the click. Screens that draw their own
    // choices at run time (a sheet of tee times) take them here.
    std::function<bool(Form&, const screen::InputEvent&)> on_click;
    std::string message;  // the message line when the form is shown
};

class Form {
  public:
    Form(screen::Engine& e, FormSpec spec);

    // Shows the page (and the fields, the message line, the F-key line).
    // False when the page cannot be shown.
    bool show();
    // Draws the fields, message and key line again over the shown page.
    void redraw();
    // The event route, until the form is left.
    FormOutcome run();

    int fields() const { return static_cast<int>(values_.size()); }
    const std::string& value(int i) const { return values_[static_cast<size_t>(i)]; }
    void set_value(int i, std::string_view v);
    void focus(int i);
    int focused() const { return focus_; }
    void set_tone(int i, Tone t);
    // Replaces the spec's after_entry.
    void set_after_entry(std::function<bool(Form&, int field)> f) {
        spec_.after_entry = std::move(f);
    }
    // Makes a field shown only, or takes input again (fields that are not
    // wanted for the moment, such as a denominator without numerator).
    void set_display_only(int i, bool display_only);
    // The field that takes input `step` (1 or -1) on from `from`, wrapping
    // forward past the last; -1 when no field takes input.
    int next_input_field(int from, int step) const;
    bool takes_input(int i) const;
    void message(std::string_view text, Tone t = Tone::normal);
    screen::Engine& engine() { return e_; }
    const FormSpec& spec() const { return spec_; }
    // Called from on_click: the form is left with `done` once the click
    // has been taken (a choice drawn at run time was picked).
    void finish() { finish_ = true; }

    // Field places on the text grid (column, row), from the page.
    int column(int i) const { return places_[static_cast<size_t>(i)].first; }
    int row(int i) const { return places_[static_cast<size_t>(i)].second; }

    // Typing rules, for the form and its tests.
    // Puts ch into value at cursor *pos by the field's picture and width;
    // false when the character is refused.
    static bool type_char(const FieldSpec& f, std::string* value, int* pos, char ch);
    // Removes the character before *pos, stepping back over picture literals.
    static void backspace(const FieldSpec& f, std::string* value, int* pos);
    static bool picture_accepts(char pic, char ch);

  private:
    void bind_fields();
    void draw_field(int i);
    void draw_key_line();
    // Ends the entry in the focused field and moves by `step`; returns true
    // when the form is done.
    bool leave_field(int step, bool enter);
    bool click(int x, int y, FormOutcome* out);

    screen::Engine& e_;
    FormSpec spec_;
    std::vector<std::string> values_;
    std::vector<int> cursor_;
    std::vector<std::pair<int, int>> places_;
    int focus_ = 0;
    bool finish_ = false;
    bool fresh_ = true;  // nothing typed or edited since the focus came
    std::string message_;
    Tone message_tone_ = Tone::normal;
};

}  // namespace pb::client
