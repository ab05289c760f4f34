// The pick list screens: one loop for every list, each list a small
// description of its page, title, rows and requests.
#include "client/pick_list.h"

#include <cstdio>
#include <fstream>
#include <functional>

#include "business/records.h"
#include "client/app.h"
#include "client/menu.h"
#include "platform/dos_path.h"

namespace pb::client {

namespace {

// Text rows of the list pages.
constexpr int kRowTitle = 4;
constexpr int kRowHeading = 6;
// The heading sits directly above the first list row; the title row is two rows higher.
constexpr int kRowFirst = 7;  // the 15 rows: 7 to 21
constexpr int kRowColumn = 2;
// Every row text is cut or padded to this width by fit, so a shorter new text fully overwrites the
// one drawn before it.
constexpr int kRowWidth = 76;

// Which page a key asks for.
enum class Turn { first, next, previous };

// Describes one list for run_list: the page and texts to draw, plus callbacks that fetch a page,
// format a row and react to a choice or to F2. Each public function below fills one in and hands
// it over.
struct ListSpec {
    std::string page;
    std::string title;
    std::string heading;
    // Fetches a page; false when the server gave no usable answer.
    std::function<bool(Turn, const PickPage& shown, PickPage* out)> fetch;
    // One row's text (without its number).
    std::function<std::string(const PickRow&)> format;
    // Called when a row is chosen: true keeps the list open.
    std::function<bool(const PickRow&)> chosen;
    // F2 on a row, when the list has it ("" label: no F2).
    std::string f2_label;
    std::function<void(const PickRow&)> f2;
    // When false, PgDn and PgUp are left out of the form's key list.
    bool paged = true;
    // A previous page shorter than a whole page means the list's start
    // lies inside it: the first page is asked for again (key browses).
    bool restart_short_previous = false;
};

// Cuts or pads with spaces to exactly width characters, e.g. "AB" at width 4 gives "AB  " and
// "ABCDEF" gives "ABCD".
std::string fit(std::string s, size_t width) {
    if (s.size() > width) s.resize(width);
    s.resize(width, ' ');
    return s;
}

// Draws all kPickRows lines, blank ones included, so rows left over from a longer earlier page are
// cleared; a selected value of -1 highlights none.
void draw_row_texts(App& app, const PickPage& page, const ListSpec& spec, int selected) {
    screen::Engine& e = app.engine();
    for (int i = 0; i < kPickRows; i++) {
        std::string text;
        if (i < static_cast<int>(page.rows.size())) {
            char num[8];
            // The row number is right-aligned in two places and followed by two spaces, e.g. index
            // 0 shows " 1  ", lining up under the "No  " heading.
            std::snprintf(num, sizeof num, "%2d  ", i + 1);
            text = num + spec.format(page.rows[static_cast<size_t>(i)]);
        }
        uint8_t colour = i == selected ? kColourFieldFocus : kColourField;
        screen::show_text(e, fit(text, kRowWidth), kRowColumn, kRowFirst + i, colour);
    }
}

// The row a click on the page chose: the row buttons carry their row
// number (1 to 15) as their command byte.
int clicked_row(const screen::HotSpot& spot) {
    // Codes outside 1..kPickRows, such as other buttons on the page, give -1, meaning no row.
    return spot.code >= 1 && spot.code <= kPickRows ? spot.code - 1 : -1;
}

// Loops until Escape, close or a choice. Returns the chosen row's recno, or 0 on cancel or when
// the page is missing. A chosen callback that returns true keeps the list open, and that choice
// returns nothing.
int32_t run_list(App& app, const ListSpec& spec, PickRow* chosen) {
    // Cleared first so that a cancelled list hands the caller an empty row.
    if (chosen) *chosen = PickRow{};
    screen::Engine& e = app.engine();
    FormSpec fs;
    fs.page = spec.page;
    fs.message = kTextPickHelp;
    fs.keys = {{screen::kVkReturn, false, "Enter Choose"},
               {screen::kVkUp, false, ""},
               {screen::kVkDown, false, ""},
               {screen::kVkHome, false, ""},
               {screen::kVkEnd, false, ""}};
    if (spec.paged) {
        fs.keys.push_back({screen::kVkPageDown, false, "PgDn Next page"});
        fs.keys.push_back({screen::kVkPageUp, false, "PgUp Previous page"});
    }
    // kVkF1 + 1 is the F2 key; only lists with a label get it.
    if (!spec.f2_label.empty()) fs.keys.push_back({screen::kVkF1 + 1, false, spec.f2_label});
    fs.keys.push_back({0, false, "Esc Cancel"});
    Form form(e, fs);
    // A page that cannot be shown ends the list at once with 0, a warning and a beep.
    if (!form.show()) {
        app.message("Page " + spec.page + " not found", Tone::warning);
        screen::beep(e);
        return 0;
    }
    app.page_name = spec.page;
    screen::set_title(
        e, page_title_line(app.session().identity().course_title, app.activity, spec.page));
    screen::show_text(e, fit(spec.title, kRowWidth), kRowColumn, kRowTitle, kColourMessage);
    screen::show_text(e, fit("No  " + spec.heading, kRowWidth), kRowColumn, kRowHeading,
                      kColourKeyLine);

    PickPage page;
    int page_index = 0;
    int selected = 0;
    // The first fetch receives the still-empty page as "shown"; every fetcher here ignores it for
    // Turn::first.
    bool ok = spec.fetch(Turn::first, page, &page);
    // A failed fetch and an empty answer are handled alike: "None Found" is shown, and only Escape
    // or close leave, returning 0.
    if (!ok || page.rows.empty()) {
        draw_row_texts(app, PickPage{}, spec, -1);
        screen::show_text(e, fit(std::string("    ") + kTextNoneFound, kRowWidth), kRowColumn,
                          kRowFirst, kColourField);
        form.message(kTextNoMatches, Tone::warning);
        screen::beep(e);
        // Every other outcome is ignored while the loop waits for Escape or close.
        for (;;) {
            FormOutcome out = form.run();
            if (out.how == FormExit::cancel || out.how == FormExit::closed) return 0;
        }
    }
    draw_row_texts(app, page, spec, selected);
    for (;;) {
        FormOutcome out = form.run();
        if (out.how == FormExit::cancel || out.how == FormExit::closed) return 0;
        // rows is at least 1 here, because every page that replaces the shown one is first checked
        // for emptiness.
        int rows = static_cast<int>(page.rows.size());
        int choose = -1;
        if (out.how == FormExit::hot) {
            choose = clicked_row(out.spot);
            // A click on a number beyond the shown rows, e.g. button 12 on an 8-row page, chooses
            // nothing.
            if (choose >= rows) choose = -1;
        } else if (out.how == FormExit::key) {
            switch (out.key) {
                case screen::kVkReturn:
                    choose = selected;
                    break;
                case screen::kVkUp:
                    if (selected > 0) selected--;
                    break;
                case screen::kVkDown:
                    // Up and Down stop at the ends; they neither wrap nor turn the page.
                    if (selected < rows - 1) selected++;
                    break;
                case screen::kVkHome:
                    selected = 0;
                    break;
                case screen::kVkEnd:
                    selected = rows - 1;
                    break;
                case screen::kVkPageDown: {
                    PickPage next;
                    // A short page is the end of the list, so PgDn beeps without asking the
                    // server. A failed or empty next page also beeps and keeps the current page.
                    if (!page.full() || !spec.fetch(Turn::next, page, &next) || next.rows.empty()) {
                        screen::beep(e);
                        break;
                    }
                    page = std::move(next);
                    // page_index counts pages turned away from the first; PgUp uses it to stop at
                    // page 0 and to decide on a restart.
                    page_index++;
                    selected = 0;
                    break;
                }
                case screen::kVkPageUp: {
                    PickPage prev;
                    // On the first page PgUp beeps and sends no request.
                    if (page_index == 0) {
                        screen::beep(e);
                        break;
                    }
                    // Back to the first page when fewer than a page's rows
                    // lie before this one.
                    bool got = spec.fetch(Turn::previous, page, &prev) && !prev.rows.empty();
                    // With restart_short_previous, the first page is fetched again when the
                    // backward fetch failed, came back short, or would land on page 0. For
                    // example, from page_index 1, PgUp always refetches with Turn::first, so the
                    // first page looks as it did at the start.
                    if (spec.restart_short_previous && (!got || !prev.full() || page_index == 1)) {
                        if (!spec.fetch(Turn::first, page, &prev) || prev.rows.empty()) {
                            screen::beep(e);
                            break;
                        }
                        // A restart always lands on the first page, whatever index it came from.
                        page_index = 0;
                    } else if (!got) {
                        screen::beep(e);
                        break;
                    } else {
                        page_index--;
                    }
                    page = std::move(prev);
                    selected = 0;
                    break;
                }
                // F2 acts on the highlighted row and the list stays open; any other key is
                // ignored.
                default:
                    if (out.key == screen::kVkF1 + 1 && spec.f2 && selected < rows)
                        spec.f2(page.rows[static_cast<size_t>(selected)]);
                    break;
            }
        }
        // A choice moves the highlight. With no chosen callback, or one that returns false, the
        // row ends the list; otherwise the list is redrawn and stays open.
        if (choose >= 0 && choose < rows) {
            selected = choose;
            const PickRow& row = page.rows[static_cast<size_t>(choose)];
            if (!spec.chosen || !spec.chosen(row)) {
                if (chosen) *chosen = row;
                return row.recno;
            }
        }
        draw_row_texts(app, page, spec, selected);
        // Puts the help text back after any message shown while the key was handled.
        form.message(kTextPickHelp);
    }
}

// Sends a record operation and hands back the raw reply (pick list
// replies carry no leading result).
bool record_reply(App& app, int file, int op, std::string_view data, std::string* reply) {
    // reply is filled only when the request returned Io::ok; otherwise it is left untouched and
    // false comes back.
    std::string req = Client::record_request(file, op, data);
    if (app.session().request(kCodeRecord, req.data(), req.size()) != Io::ok) return false;
    reply->assign(app.session().reply_data());
    return true;
}

// Rows of the key lists: the record's first two texts and its number.
constexpr size_t kKeyWidth = 22, kTextWidth = 40;

// e.g. name "SMITH", detail "555-1234", recno 42: the name padded to 22, a space, the detail
// padded to 40, a space, then "     42" seven wide.
std::string key_row(const PickRow& r) {
    char t[16];
    std::snprintf(t, sizeof t, "%7ld", static_cast<long>(r.recno));
    return fit(r.name, kKeyWidth) + " " + fit(r.detail, kTextWidth) + " " + t;
}

// The column titles use the widths of key_row (22 and 40). Accounts and inventory get their own
// names; other files get generic ones.
std::string key_heading(int file) {
    const char* a = "Key";
    const char* b = "Text";
    if (file == kFileAccounts) {
        a = "Account";
        b = "Company name, phone";
    } else if (file == kFileInventory) {
        a = "Item";
        b = "Description";
    }
    return fit(a, kKeyWidth) + " " + fit(b, kTextWidth) + " Record";
}

// The document name is padded to 12 and followed by the detail as it is.
std::string posting_row(const PickRow& r) { return fit(r.name, 12) + " " + r.detail; }

// Shared setup for the two posting lists; callers add the title and the chosen callback. Every
// turn sends the same account and mode data, and only the op tells first, forward and backward
// apart.
ListSpec postings_spec(App& app, std::string_view account, int first_op, int mode) {
    ListSpec spec;
    spec.page = kPagePostings;
    spec.heading = fit("Document", 12) + " Date       Amount      Open        Ref       Balance";
    std::string acct(account);
    // acct is a copy, so the lambda keeps no view of the caller's string; app is held by
    // reference.
    spec.fetch = [&app, acct, first_op, mode](Turn t, const PickPage&, PickPage* out) {
        int op = t == Turn::first  ? first_op
                 : t == Turn::next ? kOpPostingsForward
                                   : kOpPostingsBackward;
        std::string reply;
        if (!record_reply(app, kFileAccounts, op, posting_lines_data(acct, mode), &reply))
            return false;
        // Backward pages come nearest first from the server.
        return parse_entry_reply(reply, false, out);
    };
    spec.format = posting_row;
    return spec;
}

// A posting whose document name starts with '*' counts as a payment row.
bool is_payment_row(const PickRow& r) { return !r.name.empty() && r.name[0] == '*'; }

// Strips spaces at both ends; a string made only of spaces gives an empty one.
std::string trimmed(std::string s) {
    size_t a = s.find_first_not_of(' ');
    size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Only all-upper or all-lower endings match: ".Mul" does not.
bool ends_with_mul(const std::string& name) {
    return name.size() >= 4 && (name.compare(name.size() - 4, 4, ".MUL") == 0 ||
                                name.compare(name.size() - 4, 4, ".mul") == 0);
}

}  // namespace

// The first page uses first_key, where the pattern is cut at its wildcard. Later pages browse from
// the shown page's edge keys, prefixed with digits.
int32_t table_search(App& app, int file, int key_number, std::string_view pattern, int first_op,
                     PickRow* chosen) {
    ListSpec spec;
    spec.page = kPageKeyMenu;
    if (has_wildcard(pattern)) {
        spec.title = "TABLE SEARCH FOR " + std::string(pattern);
    } else {
        spec.title = file == kFileAccounts    ? "ACCOUNTS"
                     : file == kFileInventory ? "INVENTORY ITEMS"
                                              : "RECORDS";
    }
    spec.heading = key_heading(file);
    std::string first_key = table_search_key(file, key_number, pattern);
    std::string digits = table_page_digits(file, key_number, pattern);
    // shown supplies the key to continue from: its bottom key going forward, its top key going
    // back.
    spec.fetch = [&app, file, first_op, first_key, digits](Turn t, const PickPage& shown,
                                                           PickPage* out) {
        int op = first_op;
        std::string key = first_key;
        if (t == Turn::next) {
            op = kOpBrowseForward;
            key = digits + shown.bottom_key;
        } else if (t == Turn::previous) {
            op = kOpBrowseBackward;
            key = digits + shown.top_key;
        }
        std::string reply;
        if (!record_reply(app, file, op, key, &reply)) return false;
        return parse_browse_reply(reply, op == kOpBrowseBackward, out);
    };
    spec.format = key_row;
    // Page Up may refetch the first page (see run_list), because browsing backward can end on a
    // short page.
    spec.restart_short_previous = true;
    return run_list(app, spec, chosen);
}

// Unlike table_search, no key of the shown page is sent: every turn sends the same data and only
// the op changes. There is also no restart on a short previous page.
int32_t field_search(App& app, int file, int key_number, std::string_view pattern,
                     int16_t field_offset, int first_op, PickRow* chosen) {
    ListSpec spec;
    spec.page = kPageKeyMenu;
    spec.title = "FIELD SEARCH FOR " + std::string(pattern);
    spec.heading = key_heading(file);
    std::string data = field_search_data(file, key_number, pattern, field_offset);
    spec.fetch = [&app, file, first_op, data](Turn t, const PickPage&, PickPage* out) {
        int op = t == Turn::first  ? first_op
                 : t == Turn::next ? kOpSearchForward
                                   : kOpSearchBackward;
        std::string reply;
        if (!record_reply(app, file, op, data, &reply)) return false;
        return parse_entry_reply(reply, op == kOpSearchBackward, out);
    };
    spec.format = key_row;
    return run_list(app, spec, chosen);
}

int32_t postings_since_statement(App& app, std::string_view account, int first_op, int mode,
                                 PickRow* chosen) {
    ListSpec spec = postings_spec(app, account, first_op, mode);
    spec.title =
        "SEARCH ALL POSTINGS FOR ACCOUNT: " + std::string(account) + " SINCE THE LAST STATEMENT";
    // Always returns false, so any row ends the list. A non-payment row shows the wait message
    // first.
    spec.chosen = [&app](const PickRow& r) {
        if (!is_payment_row(r)) app.message("Loading Order, please Wait");
        return false;
    };
    return run_list(app, spec, chosen);
}

int32_t credit_debit_list(App& app, std::string_view account, int first_op, int mode,
                          PickRow* chosen) {
    ListSpec spec = postings_spec(app, account, first_op, mode);
    spec.title = "Credit/Debit List";
    // store_back is false, so changes made in the editor are not sent back to the server.
    auto show_log = [&app](const std::string& name) {
        edit_remote_text(app, "\\PAYMENTS\\" + name, name, false);
    };
    // Only .MUL rows are shown here and keep the list open; any other row ends the list and
    // becomes its result.
    spec.chosen = [show_log](const PickRow& r) {
        std::string name = trimmed(r.name);
        if (!ends_with_mul(name)) return false;
        show_log(name);
        return true;
    };
    spec.f2_label = "F2 Payment log";
    // Payment rows beep. For other rows, ".MUL" is added unless already present, e.g. "INV0001"
    // opens "INV0001.MUL".
    spec.f2 = [&app, show_log](const PickRow& r) {
        if (is_payment_row(r)) {
            screen::beep(app.engine());
            return;
        }
        std::string name = trimmed(r.name);
        show_log(ends_with_mul(name) ? name : name + ".MUL");
    };
    return run_list(app, spec, chosen);
}

int32_t old_statements_list(App& app, std::string_view account, PickRow* chosen) {
    ListSpec spec;
    spec.page = kPageStatements;
    spec.title = "Searching for all old Statements: " + std::string(account);
    spec.heading = fit("Date", 12) + " Balance";
    spec.paged = false;
    std::string acct(account);
    spec.fetch = [&app, acct](Turn t, const PickPage&, PickPage* out) {
        *out = PickPage{};
        if (t != Turn::first) return false;
        std::string file;
        if (!app.session().fetch_file("\\STATEMENTS\\" + acct + ".STA", 32000, &file)) return false;
        out->rows = statement_rows(file);
        // Only the first kPickRows snapshots, counting from recno 1, can be shown.
        if (static_cast<int>(out->rows.size()) > kPickRows) out->rows.resize(kPickRows);
        return true;
    };
    spec.format = [](const PickRow& r) { return fit(r.name, 12) + " " + r.detail; };
    return run_list(app, spec, chosen);
}

// Fetches the file, writes a local copy, runs the editor and, with store_back, reads the copy back
// and stores it. The store's result is not checked, so true only says the fetch succeeded.
bool edit_remote_text(App& app, const std::string& remote, const std::string& local,
                      bool store_back) {
    std::string text;
    int32_t n = app.session().file_transfer(remote, kCodeFileFetch, &text, 32000, 1);
    if (n < 0) return false;
    std::string host = host_path(local);
    {
        std::ofstream f(host, std::ios::binary | std::ios::trunc);
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    screen::run_program(app.engine(), false, "notepad.exe", {local});
    if (!store_back) return true;
    std::ifstream f(host, std::ios::binary);
    std::string back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Text that grew past 32000 bytes in the editor is cut to that size before it is stored.
    if (back.size() > 32000) back.resize(32000);
    app.session().file_transfer(remote, kCodeFileStore, &back, static_cast<int32_t>(back.size()),
                                1);
    return true;
}

}  // namespace pb::client
