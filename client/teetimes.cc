// The tee-time screens of both editions.
#include "client/teetimes.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/byte_order.h"
#include "business/keys.h"
#include "business/records.h"
#include "client/app.h"
#include "client/features.h"
#include "client/menu.h"
#include "client/order_entry.h"
#include "client/pick_list.h"
#include "client/record_ops.h"
#include "client/teetime_sheet.h"
#include "platform/dos_path.h"

namespace pb::client {

namespace {

using Day = std::vector<uint8_t>;

// Page files each screen's Form shows; a missing one ends that screen with a warning.
constexpr const char* kPageDefaultDay = "defaultday.tmp";
constexpr const char* kPageSheet = "teesheet.tmp";
constexpr const char* kPageMonth = "teemonth.tmp";
constexpr const char* kPageDates = "teedates.tmp";
constexpr const char* kPageVerify = "verifytt.tmp";
constexpr const char* kPageDisplay = "displaytt.tmp";
constexpr const char* kPageNoTeeTime = "noteetime.tmp";
constexpr const char* kPageAccount = "teeacct.tmp";
constexpr const char* kPageCustomerOrder = "custorder.tmp";
constexpr const char* kPageShowReservation = "teeshow.tmp";

// Colours of the sheets (background in the high 4 bits, text in the low).
constexpr uint8_t kColourFree = 0xD3;              // white on dark green: free, click to book
constexpr uint8_t kColourOwn = kColourField;       // black on white: the customer's own booking
constexpr uint8_t kColourTaken = kColourReserved;  // yellow on navy: booked by another golfer
constexpr uint8_t kColourBlocked = 0x83;           // white on grey: not for sale
constexpr uint8_t kColourLabel = 0xBE;             // navy on silver: hours and minutes
constexpr uint8_t kColourBand = 0xD7;              // yellow on dark green: titles
constexpr uint8_t kColourBandText = 0xD3;          // white on dark green
constexpr uint8_t kColourButton = 0x30;            // black on white: button labels
constexpr uint8_t kColourHelp = 0xB0;              // black on silver

// Rows of the sheet screens.
constexpr int kRowTitle = 0;
// Text rows of the sheet screens, counted from the top of the grid.
constexpr int kRowButtons = 1;
constexpr int kRowHelp = 2;
constexpr int kRowLegend = 3;
constexpr int kRowSheet = 5;
constexpr int kSheetLastRow = 27;
// Hours a sheet page holds (two rows each); the row after them switches
// between the pages of a longer half (an evening of 12 hours).
constexpr int kSheetHours = (kSheetLastRow - kRowSheet) / 2;
// With rows 5 to 27 the sheet holds (27 - 5) / 2 = 11 hours, rows 5 to 26, and the page switch is
// row 5 + 22 = 27, the last sheet row, which draw clears with the others.
constexpr int kRowSheetPages = kRowSheet + 2 * kSheetHours;

// Column and row are text cells of the grid, not pixels.
void text(App& app, int col, int row, std::string_view s, uint8_t colour) {
    screen::show_text(app.engine(), s, col, row, colour);
}

// A text in a field of `width` cells (cut or padded with blanks).
std::string padded(std::string_view s, size_t width) {
    // Cut first, then padded, so the result always has exactly width characters.
    std::string t(s.substr(0, width));
    t.resize(width, ' ');
    return t;
}

std::string centred(std::string_view s, size_t width) {
    std::string t(s.substr(0, width));
    // The spare space is split with the smaller half on the left: "ab" in 7 cells gets 2 blanks
    // before and 3 after.
    size_t left = (width - t.size()) / 2;
    return padded(std::string(left, ' ') + t, width);
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    size_t a = 0;
    while (a < s.size() && s[a] == ' ') a++;
    return s.substr(a);
}

std::string with_zero(std::string s) {
    // Keys and account numbers are sent with a terminating zero byte.
    s.push_back('\0');
    return s;
}

// Local calendar date; each requested part is written before the "%04d%02d%02d" text is returned.
std::string today8(int* year = nullptr, int* month = nullptr, int* mday = nullptr) {
    time_t now = time(nullptr);
    struct tm lt {};
    localtime_r(&now, &lt);
    if (year) *year = lt.tm_year + 1900;
    if (month) *month = lt.tm_mon + 1;
    if (mday) *mday = lt.tm_mday;
    return date8(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
}

// "Fri" for a date text "%04d%02d%02d".
std::string weekday(const std::string& d8) {
    // Parses the date, lets mktime fill in tm_wday, and returns "" when the text or the date does
    // not work out.
    struct tm t {};
    if (std::sscanf(d8.c_str(), "%4d%2d%2d", &t.tm_year, &t.tm_mon, &t.tm_mday) != 3) return "";
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    // Noon keeps the local time away from midnight, where a daylight-saving shift could move the
    // date.
    t.tm_hour = 12;
    if (mktime(&t) == time_t(-1)) return "";
    static const char* names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    return names[t.tm_wday % 7];
}

// The day record of a date, read by key; its record number (0 when the
// day is not on the server, the record then empty).
int32_t read_day(App& app, const std::string& d8, Day* day) {
    // A keyed read of the day's key; n is the server's record number for it.
    std::string rec;
    int32_t n = app.session().remote_record_request(kFileTeeTimes, kOpKeyedRead,
                                                    with_zero(key_tee_day(d8)), &rec);
    // The record is always resized and zeroed, so callers can read it even when the day is
    // missing; a short reply also counts as missing.
    day->assign(tee::SIZE, 0);
    if (n < 1 || rec.size() < tee::SIZE) return 0;
    std::memcpy(day->data(), rec.data(), tee::SIZE);
    return n;
}

bool month_published(App& app, int year, int month) {
    // Any record number above 0 for the month's key means the month has been published.
    std::string rec;
    return app.session().remote_record_request(kFileTeeTimes, kOpKeyedRead,
                                               with_zero(key_tee_month(year, month)), &rec) > 0;
}

// The default day from the server (block 1 of defaultteetime.dat); an
// empty record when the site has none yet.
Day fetch_default_day(App& app) {
    // Block 1 of tee::SIZE bytes of the default day file.
    std::string buf;
    int32_t n =
        app.session().file_transfer(kDefaultDayFile, kCodeFileFetch, &buf, int32_t(tee::SIZE), 1);
    Day day(tee::SIZE, 0);
    // A short reply fills only its bytes; a failed fetch leaves all zeros, a first hour of 0, so
    // the sheet has no rows.
    if (n > 0) std::memcpy(day.data(), buf.data(), std::min(size_t(n), tee::SIZE));
    return day;
}

bool store_default_day(App& app, const Day& day) {
    // The whole record goes back as block 1; any result of 0 or more counts as stored.
    std::string buf(reinterpret_cast<const char*>(day.data()), day.size());
    return app.session().file_transfer(kDefaultDayFile, kCodeFileStore, &buf, int32_t(tee::SIZE),
                                       1) >= 0;
}

// A click's text cell.
void cell_of(App& app, const screen::InputEvent& ev, int* col, int* row) {
    *col = int(ev.x / app.engine().grid.cell_w);
    *row = int(ev.y / app.engine().grid.cell_h);
}

// ---------------------------------------------------------------- the sheet

// How a slot looks on a sheet: text and colour by state; on the booking
// sheet a booked slot of the customer's own is told from another's.
struct Look {
    // The text shown in the slot's state row.
    std::string text;
    // Background in the high 4 bits, text in the low.
    uint8_t colour;
};

// Own bookings are told from others' by the slot's holder text matching the account; an empty
// account (the default-day sheet) never matches. width is the cell width less its gap, so 4-column
// cells give 3 and show "ok" for a free time.
Look slot_look(const uint8_t* day, const SheetCell& c, const std::string& account, int width) {
    if (c.state == tee::STATE_BLOCKED) return {"**", kColourBlocked};
    if (c.state == tee::STATE_FREE) return {width >= 4 ? "open" : "ok", kColourFree};
    std::string holder = get_text(day, tee_slot_offset(size_t(c.slot)), tee::SLOT_NAME_LEN);
    std::string party = slot_state_text(c.state);
    if (!account.empty() && holder == account) return {"[" + party + "]", kColourOwn};
    return {" " + party, kColourTaken};
}

// The sheet drawn on the text grid: two text rows an hour (the hour and
// its minutes, then the times' states), one column per minute position.
// A half of more than kSheetHours hours is shown in pages, switched on the
// row below them.
class Sheet {
  public:
    // Gives each used position its own column, so unused positions take no space, and widens cells
    // when few are used: 6 used gives 72 / 6 = 12, capped at 9; 10 gives 7; 15 or more gives 4;
    // none gives 5.
    Sheet(const uint8_t* day, Half half, std::string account, int page = 0)
        : day_(day), account_(std::move(account)) {
        rows_ = sheet_rows(day, half);
        for (int pos = 0; pos < int(tee::POSITIONS); pos++)
            if (day[tee::MINUTES + size_t(pos)] != 0) column_of_[pos] = used_++;
        // Wide cells when few minutes are used; 16 of 4 columns fill the row.
        width_ = used_ > 14 ? 4 : used_ > 0 ? std::max(5, std::min(9, 72 / used_)) : 5;
        set_page(page);
    }

    // True for a half that has no hours.
    bool empty() const { return rows_.empty(); }
    // Rounds up: 12 hours make 2 pages of 11, and no hours make 0 pages.
    int pages() const { return (int(rows_.size()) + kSheetHours - 1) / kSheetHours; }
    int page() const { return page_; }
    // With 0 pages the clamp gives min(page, -1) then max(0, ...), so the page is 0.
    void set_page(int page) { page_ = std::max(0, std::min(page, pages() - 1)); }
    // A click or key that turns the page: true when it was one (the new
    // page is drawn).
    bool turn(App& app, int row, int key = 0) {
        // A single page never turns, so clicks on row 27 fall through to at(), which finds no cell
        // there.
        if (pages() < 2) return false;
        // Page keys step and stop at the ends; a click on the page row cycles, wrapping from the
        // last page back to the first.
        if (key == screen::kVkPageDown || key == screen::kVkPageUp) {
            set_page(page_ + (key == screen::kVkPageDown ? 1 : -1));
        } else if (row == kRowSheetPages) {
            set_page(page_ + 1 < pages() ? page_ + 1 : 0);
        } else {
            return false;
        }
        // The sheet redraws itself; callers only copy page() back so a rebuilt sheet keeps it.
        draw(app);
        return true;
    }

    void draw(App& app) const {
        // All sheet rows are blanked first so a shorter page leaves none of the previous page
        // behind.
        for (int r = kRowSheet; r <= kSheetLastRow; r++)
            text(app, 0, r, std::string(80, ' '), kColourLabel);
        int row = kRowSheet;
        // Index of this page's first hour in rows_.
        size_t first = size_t(page_) * kSheetHours;
        for (size_t i = first; i < rows_.size() && i < first + kSheetHours; i++) {
            const SheetRow& sr = rows_[i];
            text(app, 1, row, sr.label, kColourLabel);
            for (const SheetCell& c : sr.cells) {
                int col = column(c.position);
                // width_ - 1 leaves one blank column between neighbouring cells.
                Look look = slot_look(day_, c, account_, width_ - 1);
                text(app, col, row, padded(c.label, size_t(width_ - 1)), kColourLabel);
                text(app, col, row + 1, padded(look.text, size_t(width_ - 1)), look.colour);
            }
            row += 2;
        }
        // The hint names where the other times are: on the last page it points back, otherwise it
        // names the first hour of the next page, rows_[first + 11], which exists because this is
        // not the last page.
        if (pages() > 1) {
            // Where the other times are: the first hour of the next page.
            bool last = page_ + 1 >= pages();
            std::string where = last ? "EARLIER TIMES: CLICK HERE (PAGE UP)"
                                     : "LATER TIMES FROM " + rows_[first + kSheetHours].label +
                                           ": CLICK HERE (PAGE DOWN)";
            text(app, 14, kRowSheetPages, centred(where, 52), kColourButton);
        }
    }

    // The cell under a text cell, or nullptr.
    const SheetCell* at(int col, int row) const {
        // Both text rows of an hour map to the same index; row 27, the page row, gives 11 and so
        // no cell.
        int i = (row - kRowSheet) / 2;
        if (row < kRowSheet || i >= kSheetHours) return nullptr;
        i += page_ * kSheetHours;
        // Hours past the last row of a short final page have no cells.
        if (i >= int(rows_.size())) return nullptr;
        for (const SheetCell& c : rows_[size_t(i)].cells) {
            int x = column(c.position);
            // Only the cell's own columns count, not its gap column.
            if (col >= x && col < x + width_ - 1) return &c;
        }
        return nullptr;
    }

    // Full column width of a cell, gap included.
    int cell_width() const { return width_; }

  private:
    // Columns start at 8, after the hour label drawn at column 1.
    int column(int position) const { return 8 + column_of_[position] * width_; }

    // Not owned: the record must outlive the sheet and keep its buffer.
    const uint8_t* day_;
    std::string account_;
    std::vector<SheetRow> rows_;
    // Stays 0 for unused positions, which never get a cell.
    int column_of_[tee::POSITIONS] = {};
    int used_ = 0;
    int width_ = 5;
    int page_ = 0;
};

void draw_band(App& app, const std::string& title, const std::string& half_text) {
    // The title fills 74 columns and the AM/PM text the last 6.
    text(app, 0, kRowTitle, padded(" " + title, 74), kColourBand);
    text(app, 74, kRowTitle, padded(half_text, 6), kColourBand);
}

// The buttons of a sheet's second row (their boxes are in the page):
// "<" another date at columns 1..16, "H" the half switch at 20..51, ">"
// done at 60..78.
void draw_buttons(App& app, const char* left, Half half, const char* right) {
    // The left button is left out when left is null, as on the default-day sheet.
    if (left) text(app, 1, kRowButtons, centred(left, 16), kColourButton);
    // The middle button names the half it switches to.
    text(app, 20, kRowButtons,
         centred(half == Half::morning ? "CLICK HERE TO SELECT EVENING"
                                       : "CLICK HERE TO SELECT MORNING",
                 32),
         kColourButton);
    text(app, 60, kRowButtons, centred(right, 19), kColourButton);
}

// The legend row: what each colour and text means.
void draw_legend(App& app, bool booking) {
    // Each sample is drawn in its own colour and followed by its meaning, col moving on past both.
    int col = 1;
    auto item = [&](const std::string& sample, uint8_t colour, const std::string& meaning) {
        text(app, col, kRowLegend, sample, colour);
        col += int(sample.size());
        text(app, col, kRowLegend, meaning, kColourHelp);
        col += int(meaning.size());
    };
    // Blanks the row first so a shorter legend leaves no old text.
    text(app, 0, kRowLegend, std::string(80, ' '), kColourHelp);
    if (booking) {
        item("open", kColourFree, " free, click to book  ");
        item("[2]", kColourOwn, " yours  ");
        item(" 3", kColourTaken, " reserved  ");
        item("**", kColourBlocked, " not for sale");
    } else {
        item("open", kColourFree, " for sale: click to block it   ");
        item("**", kColourBlocked, " blocked: click to open it again");
    }
}

Half first_half(const uint8_t* day) {
    // Morning when it has rows, otherwise evening, even when the evening has none too.
    return sheet_rows(day, Half::morning).empty() ? Half::evening : Half::morning;
}

// ---------------------------------------------------------------- verify and display

std::string course_text(App& app) {
    // The site's display name and contact, shown on the verify, display and order pages.
    const SiteLine& s = app.session().site();
    return s.display + " - " + s.contact;
}

// The booking's confirmation: party size 1 to 6 (codes 1..6) with its
// price, code 7 confirms; leaving the page cancels. True when confirmed,
// *party the size chosen.
bool verify_teetime(App& app, const uint8_t* day, int slot, const std::string& name, int* party) {
    // Hot spots 1 to tee::MAX_PARTY pick the party size and redraw the page; code 7 confirms; any
    // other hot spot or exit returns false.
    FormSpec spec;
    spec.page = kPageVerify;
    spec.message = "Choose the number of players, then CONFIRM THIS TEE TIME";
    Form f(app.engine(), spec);
    if (!f.show()) {
        app.message(std::string("Page ") + kPageVerify + " not found", Tone::warning);
        return false;
    }
    app.page_name = kPageVerify;
    app.set_title_line();
    // At least 1, so a price for a real party size is shown from the start.
    if (*party < 1) *party = 1;
    // The date comes from the record's first tee::DATE_LEN bytes, where publish writes it.
    std::string d8(reinterpret_cast<const char*>(day), tee::DATE_LEN);
    int hour = slot_hour(day, slot);
    char when[64];
    // For example "Fri 05-14-2027 at 01:50 PM".
    std::snprintf(when, sizeof when, "%s %s at %02d:%02d %s", weekday(d8).c_str(),
                  date8_shown(d8).c_str(), hour > 12 ? hour - 12 : hour, slot_minute(day, slot),
                  hour < 12 ? "AM" : "PM");
    // Redraws every field, so choosing another party size also updates the price shown.
    auto fill = [&] {
        text(app, 2, 4, padded(course_text(app), 76), kColourBand);
        text(app, 22, 7, padded(name, 40), kColourField);
        text(app, 22, 9, padded(when, 40), kColourField);
        text(app, 22, 11, padded(std::to_string(*party), 4), kColourField);
        char price[32];
        std::snprintf(price, sizeof price, "$%4.2f", tee_price(day, *party) / 100.0);
        text(app, 22, 13, padded(price, 12), kColourField);
    };
    fill();
    for (;;) {
        FormOutcome out = f.run();
        // A closed window ends the program rather than returning.
        if (out.how == FormExit::closed) app.exit_client();
        if (out.how != FormExit::hot) return false;
        int code = out.spot.code;
        if (code >= 1 && code <= tee::MAX_PARTY) {
            *party = code;
            fill();
            continue;
        }
        // Hot spot 7 confirms; any other code cancels.
        return code == 7;
    }
}

// A reservation: the course, the customer, the posting's text after
// "Tee Time - ", its price, and the cancelled notice for a gross amount
// of 0. Hot spot 1 returns.
void display_teetime(App& app, const uint8_t* posting, const std::string& name) {
    // A gross amount of 0 marks a cancelled reservation, which changes the prompt and adds the
    // cancelled notice.
    FormSpec spec;
    spec.page = kPageDisplay;
    spec.message = "Your tee time is reserved - click CONTINUE";
    int32_t gross = get_i32(posting, post::FULLAMOUNT);
    if (gross == 0) spec.message = "Click CONTINUE";
    Form f(app.engine(), spec);
    if (!f.show()) {
        app.message(std::string("Page ") + kPageDisplay + " not found", Tone::warning);
        return;
    }
    app.page_name = kPageDisplay;
    app.set_title_line();
    std::string desc = get_text(posting, post::DESCRIPTION, post::DESCRIPTION_LEN);
    const std::string lead = "Tee Time - ";
    // "Tee Time - 05-14-2027 at ..." shows as "05-14-2027 at ...".
    if (desc.compare(0, lead.size(), lead) == 0) desc = desc.substr(lead.size());
    text(app, 2, 4, padded(course_text(app), 76), kColourBand);
    text(app, 22, 7, padded(name, 40), kColourField);
    text(app, 22, 9, padded(desc, 50), kColourField);
    char price[32];
    std::snprintf(price, sizeof price, "$%4.2f", gross / 100.0);
    text(app, 22, 11, padded(price, 12), kColourField);
    if (gross == 0) text(app, 2, 14, centred(kTextCancelled, 76), kColourWarning);
    for (;;) {
        FormOutcome out = f.run();
        if (out.how == FormExit::closed) app.exit_client();
        // Other hot spots are ignored; hot spot 1 or any other exit returns.
        if (out.how == FormExit::hot && out.spot.code != 1) continue;
        return;
    }
}

// Sends the booking (tee-time file, operation 23: two unused bytes, the
// day's record number, the slot, the party size, the account number and
// its zero). True when the reply's first byte is 1.
bool book(App& app, int32_t recno, int slot, int party, const std::string& account) {
    // Layout: 2 zero bytes, the record number at 2..5, the slot as 16 bits at 6..7, the party size
    // at 8, then the account and its zero.
    std::string data(2, '\0');
    data.resize(9);
    put_i32(data.data(), 2, recno);
    put_i16(data.data(), 6, int16_t(slot));
    data[8] = char(party);
    data += with_zero(account);
    std::string req = Client::record_request(kFileTeeTimes, kOpBookTeeTime, data);
    // Any request failure counts as not booked.
    if (app.session().request(kCodeRecord, req.data(), req.size()) != Io::ok) return false;
    std::string_view r = app.session().reply_data();
    // Only a first reply byte of 1 means booked; an empty reply does not.
    return !r.empty() && r[0] == 1;
}

}  // namespace

// ---------------------------------------------------------------- default day

void edit_default_day(App& app) {
    // The default day is edited locally and stored back once on leaving.
    app.activity = "editdefaultday";
    app.message("Block/Enable Tee Times for the Default Day...Please Wait");
    Day day = fetch_default_day(app);
    Half half = first_half(day.data());
    bool changed = false;
    // Only picks the prompt; the page is shown either way.
    bool no_times = sheet_rows(day.data(), Half::morning).empty() &&
                    sheet_rows(day.data(), Half::evening).empty();
    int page = 0;
    for (;;) {
        // Rebuilt on each pass so a new half or page is drawn.
        Sheet sheet(day.data(), half, "", page);
        FormSpec spec;
        spec.page = kPageDefaultDay;
        spec.message = no_times
                           ? "The default day has no times yet: set them on the month page first"
                           : "CLICK ON TIMES TO BLOCK OUT A PARTICULAR TEE TIME";
        // A click on a time toggles it between free and blocked.
        spec.on_click = [&](Form&, const screen::InputEvent& ev) {
            // Right clicks are not handled here.
            if (ev.kind == screen::InputEvent::right_button) return false;
            int col = 0, row = 0;
            cell_of(app, ev, &col, &row);
            // The page row is tried before cells.
            if (sheet.turn(app, row)) {
                page = sheet.page();
                return true;
            }
            // Only free and blocked times toggle; any other state beeps and stays.
            const SheetCell* c = sheet.at(col, row);
            if (!c) return false;
            // A reference into the record, so the toggle changes the day that is stored on
            // leaving.
            uint8_t& state = day[tee_slot_offset(size_t(c->slot)) + tee::SLOT_STATE];
            if (state == tee::STATE_FREE) {
                state = tee::STATE_BLOCKED;
            } else if (state == tee::STATE_BLOCKED) {
                state = tee::STATE_FREE;
            } else {
                screen::beep(app.engine());
                return true;
            }
            changed = true;
            // Rebuilt so the cells carry the new state, keeping the page.
            sheet = Sheet(day.data(), half, "", page);
            sheet.draw(app);
            return true;
        };
        spec.on_key = [&](Form&, const screen::InputEvent& ev) {
            // Row -1 matches no row, so only page keys turn the page.
            if (ev.kind != screen::InputEvent::key_down || !sheet.turn(app, -1, ev.key))
                return false;
            page = sheet.page();
            return true;
        };
        // Built on each pass because the spec's callbacks refer to this pass's sheet.
        Form f(app.engine(), spec);
        if (!f.show()) {
            app.message(std::string("Page ") + kPageDefaultDay + " not found", Tone::warning);
            return;
        }
        app.page_name = kPageDefaultDay;
        app.set_title_line();
        draw_band(app,
                  "DEFAULT DAY - " + std::string(half == Half::morning ? "MORNING" : "EVENING"),
                  half == Half::morning ? "AM" : "PM");
        draw_buttons(app, nullptr, half, "SAVE AND RETURN");
        text(app, 1, kRowHelp,
             padded("Times you block here are not sold on days published from now on.", 78),
             kColourHelp);
        draw_legend(app, false);
        sheet.draw(app);
        FormOutcome out = f.run();
        if (out.how == FormExit::closed) app.exit_client();
        // "H" switches the half and starts it at its first page.
        if (out.how == FormExit::hot && out.spot.text == "H") {
            half = half == Half::morning ? Half::evening : Half::morning;
            page = 0;
            continue;
        }
        // Any other hot spot or cancel leaves the page; other exits show it again.
        if (out.how == FormExit::hot || out.how == FormExit::cancel) break;
    }
    // Leaving the page stores the day back.
    (void)changed;
    // Stored on every exit, changed or not.
    if (!store_default_day(app, day))
        app.message("The default day could not be stored", Tone::warning);
}

// ---------------------------------------------------------------- month

namespace {

// Fields of the month page, in page order.
constexpr int kFieldMinutes = 0;                                   // 16 minute positions
// Field numbers follow the order spec.fields is filled in set_teetime_inventory; changing one
// without the other mixes up the page.
constexpr int kFieldPrices = kFieldMinutes + int(tee::POSITIONS);  // 6 prices
constexpr int kFieldFirst = kFieldPrices + tee::MAX_PARTY;         // first time of play
constexpr int kFieldLast = kFieldFirst + 1;                        // last time of play
constexpr int kFieldDay = kFieldLast + 1;                          // a day number to open or close
constexpr int kMonthFields = kFieldDay + 1;

// The calendar of the month page: a row of weekday names, then one row
// of days a week (every other text row), 9 columns a weekday.
constexpr int kRowCalendar = 15;
// Day numbers start at column 8, 9 columns per weekday, each 4 cells wide.
constexpr int kCalendarColumn = 8;
constexpr int kCalendarStep = 9;

struct Month {
    int year = 0, month = 0;
    // Edited settings are applied on top of it when a day opens, and it is sent back as the
    // default day on leaving or publishing.
    Day base;          // the default day: slots and blocked times of every opened day
    // Holds 31 records of tee::SIZE bytes, one per day of the month being set up.
    std::string file;  // host path of defaultmonth.dat
};

bool read_block(const Month& m, int d, Day* day) {
    // Day d sits at (d - 1) * tee::SIZE; the record is zeroed first. False when the file cannot be
    // opened or the block cannot be read in full.
    day->assign(tee::SIZE, 0);
    std::ifstream f(m.file, std::ios::binary);
    if (!f) return false;
    f.seekg(std::streamoff(d - 1) * std::streamoff(tee::SIZE));
    return static_cast<bool>(
        f.read(reinterpret_cast<char*>(day->data()), std::streamsize(tee::SIZE)));
}

bool write_block(const Month& m, int d, const Day& day) {
    // Opened for reading and writing so the other days' blocks are kept; the file must already
    // exist.
    std::fstream f(m.file, std::ios::binary | std::ios::in | std::ios::out);
    if (!f) return false;
    f.seekp(std::streamoff(d - 1) * std::streamoff(tee::SIZE));
    return static_cast<bool>(
        f.write(reinterpret_cast<const char*>(day.data()), std::streamsize(tee::SIZE)));
}

// Weekday of the 1st, 0 for Sunday; noon keeps mktime away from midnight.
int first_weekday(int year, int month) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = 1;
    t.tm_hour = 12;
    mktime(&t);
    return t.tm_wday;
}

// Puts the page's settings (minutes, prices, first and last time) into a
// day record. False with a message naming the first field that is wrong.
bool apply_settings(Form& f, uint8_t* day) {
    // Fields are checked in page order; the first wrong one gets a message and the focus. Earlier
    // fields are already written by then, so callers pass a copy of the record.
    for (int i = 0; i < int(tee::POSITIONS); i++) {
        uint8_t b = 0;
        if (!parse_minute(f.value(kFieldMinutes + i), &b)) {
            f.message("A minute is a number from 0 to 59 - please correct it", Tone::warning);
            f.focus(kFieldMinutes + i);
            return false;
        }
        day[tee::MINUTES + size_t(i)] = b;
    }
    for (int p = 1; p <= tee::MAX_PARTY; p++) {
        int32_t cents = 0;
        if (!parse_price(f.value(kFieldPrices + p - 1), &cents)) {
            f.message("A price is dollars and cents, such as 45.00 - please correct it",
                      Tone::warning);
            f.focus(kFieldPrices + p - 1);
            return false;
        }
        set_tee_price(day, p, cents);
    }
    int h1 = 0, m1 = 0, h2 = 0, m2 = 0;
    // Both times must parse; a blank one is 0:00.
    if (!parse_time(f.value(kFieldFirst), &h1, &m1) || !parse_time(f.value(kFieldLast), &h2, &m2)) {
        f.message("A time is hours and minutes, such as 07:00 or 18:30 - please correct it",
                  Tone::warning);
        // Parsing the first time again tells which of the two failed.
        f.focus(parse_time(f.value(kFieldFirst), &h1, &m1) ? kFieldLast : kFieldFirst);
        return false;
    }
    // A blank first time skips the order check, so it is saved as a day without times; "18:00"
    // then "07:00" fails.
    if (h1 != 0 && (h2 < h1 || (h2 == h1 && m2 < m1))) {
        f.message("The last tee time must not be before the first one", Tone::warning);
        f.focus(kFieldLast);
        return false;
    }
    day[tee::FIRST_HOUR] = uint8_t(h1);
    day[tee::FIRST_MINUTE] = uint8_t(m1);
    day[tee::LAST_HOUR] = uint8_t(h2);
    day[tee::LAST_MINUTE] = uint8_t(m2);
    return true;
}

// Redrawn from the month file: a day shows open when its block has a first hour.
void draw_month(App& app, const Month& m) {
    char title[64];
    std::snprintf(title, sizeof title, "%02d-%04d", m.month, m.year);
    draw_band(app, std::string("SETTING YOUR TEE TIMES INVENTORY FOR ") + title, "");
    static const char* names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    for (int w = 0; w < 7; w++)
        text(app, kCalendarColumn + w * kCalendarStep, kRowCalendar, padded(names[w], 4),
             kColourLabel);
    int wd = first_weekday(m.year, m.month);
    int dim = days_in_month(m.year, m.month);
    for (int week = 0; week < 6; week++)
        text(app, kCalendarColumn, kRowCalendar + 1 + 2 * week, std::string(7 * kCalendarStep, ' '),
             kColourLabel);
    for (int d = 1; d <= dim; d++) {
        // Cells count from the weekday of the 1st: a month starting on Wednesday (3) puts day 1 in
        // cell 3 and day 5 in cell 7, the first column of the second week.
        int cell = wd + d - 1;
        Day day;
        bool open = read_block(m, d, &day) && day[tee::FIRST_HOUR] != 0;
        char t[16];
        std::snprintf(t, sizeof t, " %2d ", d);
        text(app, kCalendarColumn + (cell % 7) * kCalendarStep, kRowCalendar + 1 + 2 * (cell / 7),
             t, open ? kColourField : kColourDimmed);
    }
}

// Opens or closes day d: an opened day's block gets the default day with
// the page's settings, a closed day's block an empty record.
void toggle_day(App& app, Form& f, Month& m, int d) {
    // Typed day numbers can be anything, including 0 from text that is no number.
    if (d < 1 || d > days_in_month(m.year, m.month)) {
        f.message("There is no such day in this month", Tone::warning);
        return;
    }
    Day day;
    read_block(m, d, &day);
    // An open day closes to an empty record.
    if (day[tee::FIRST_HOUR] != 0) {
        day.assign(tee::SIZE, 0);
    } else {
        // A closed day opens as the default day with the page's settings; with no first time it
        // stays closed.
        day = m.base;
        if (!apply_settings(f, day.data())) return;
        if (day[tee::FIRST_HOUR] == 0) {
            f.message("Type the first and last tee time before opening days", Tone::warning);
            f.focus(kFieldFirst);
            return;
        }
    }
    // The calendar is redrawn from the file, so it shows what was written.
    write_block(m, d, day);
    draw_month(app, m);
}

// Writes every opened day of the month to the server, day by day.
bool publish(App& app, Form& f, Month& m) {
    // The settings go into a copy, so a wrong field returns false with m.base unchanged and the
    // page kept.
    Day settings = m.base;
    if (!apply_settings(f, settings.data())) return false;
    // The settings become the default day's (the default-day sheet shows them).
    m.base = settings;
    store_default_day(app, m.base);
    int published = 0, failed = 0;
    // Bounded by the month's days, within the 31 blocks of the file.
    for (int d = 1; d <= 31 && d <= days_in_month(m.year, m.month); d++) {
        Day day;
        read_block(m, d, &day);
        // Closed days are left off the server.
        if (day[tee::FIRST_HOUR] == 0) continue;
        // The page's settings count for every opened day; its slots stay.
        std::memcpy(day.data() + tee::FIRST_HOUR, settings.data() + tee::FIRST_HOUR,
                    tee::SLOTS - tee::FIRST_HOUR);
        // The record gets its own date, the same as its key.
        std::string d8 = date8(m.year, m.month, d);
        std::memcpy(day.data(), d8.data(), tee::DATE_LEN);
        char msg[80];
        std::snprintf(msg, sizeof msg, "PUBLISHING %02d-%02d-%04d TEE TIMES...Please Wait...",
                      m.month, d, m.year);
        f.message(msg);
        // The request carries the day's key with its zero, then the full record.
        std::string data = with_zero(key_tee_day(d8));
        data.append(reinterpret_cast<const char*>(day.data()), day.size());
        // A record number above 0 counts as published.
        if (app.session().remote_record_request(kFileTeeTimes, kOpKeyedWrite, data) > 0) {
            published++;
        } else {
            failed++;
        }
    }
    char msg[80];
    // No open day means nothing to publish and the page stays.
    if (published == 0 && failed == 0) {
        f.message("No day is open: open the days to sell first", Tone::warning);
        return false;
    }
    // The success text is replaced below when any day failed.
    std::snprintf(msg, sizeof msg, "%02d-%04d - TEE TIMES PUBLISHED", m.month, m.year);
    if (failed > 0) {
        std::snprintf(msg, sizeof msg, "%02d-%04d - %d DAYS COULD NOT BE PUBLISHED", m.month,
                      m.year, failed);
        f.message(msg, Tone::warning);
    } else {
        f.message(msg);
    }
    // Three seconds to read the result before the page closes.
    app.pause(3000);
    return true;
}

}  // namespace

// Every run starts the month file afresh with 31 empty records, so all days begin closed; the
// month set up is the first one from today that is not yet published.
void set_teetime_inventory(App& app) {
    app.activity = "addteetimeinventory";
    app.message("Setting Your Tee Times Inventory...Please Wait");
    Month m;
    m.file = host_path(kMonthFile);
    {
        // 31 empty day records.
        std::ofstream out(m.file, std::ios::binary | std::ios::trunc);
        // 31 records cover the longest month.
        std::string empty(tee::SIZE * 31, '\0');
        out.write(empty.data(), std::streamsize(empty.size()));
        if (!out) {
            app.message("defaultmonth.dat cannot be written", Tone::warning);
            return;
        }
    }
    m.base = fetch_default_day(app);
    today8(&m.year, &m.month);
    // Each month asked about is one keyed read on the server.
    first_free_month(&m.year, &m.month, [&](int y, int mo) { return month_published(app, y, mo); });

    FormSpec spec;
    spec.page = kPageMonth;
    spec.message = "Setting Your Tee Times Inventory";
    // Same order as the kField constants.
    for (int i = 0; i < int(tee::POSITIONS); i++)
        spec.fields.push_back({"minute", 2, "", false, false, Tone::normal});
    for (int p = 0; p < tee::MAX_PARTY; p++)
        spec.fields.push_back({"price", 7, "", false, false, Tone::normal});
    spec.fields.push_back({"first", 5, "", false, false, Tone::normal});
    spec.fields.push_back({"last", 5, "", false, false, Tone::normal});
    spec.fields.push_back({"day", 2, "", false, false, Tone::normal});
    // Both callbacks use m through this pointer; m outlives the form.
    Month* mp = &m;
    // Entering a day number opens or closes that day and clears the field; text that is no number
    // reads as 0 and gets "no such day".
    spec.after_entry = [&app, mp](Form& f, int field) {
        if (field == kFieldDay) {
            std::string v = trim(f.value(kFieldDay));
            if (!v.empty()) {
                int d = std::atoi(v.c_str());
                f.set_value(kFieldDay, "");
                toggle_day(app, f, *mp, d);
            }
        }
        return false;
    };
    // Day numbers sit on rows 16, 18, ... and in 4-cell boxes 9 columns apart. Example: a click at
    // column 27, row 18 is week 1, weekday (27 - 8) / 9 = 2, inside the box as 19 % 9 = 1; for a
    // month starting on Wednesday that is day 7 + 2 - 3 + 1 = 7.
    spec.on_click = [&app, mp](Form& f, const screen::InputEvent& ev) {
        if (ev.kind != screen::InputEvent::left_button) return false;
        int col = 0, row = 0;
        cell_of(app, ev, &col, &row);
        int week = (row - kRowCalendar - 1) / 2;
        int w = (col - kCalendarColumn) / kCalendarStep;
        if (row <= kRowCalendar || (row - kRowCalendar - 1) % 2 != 0 || week > 5 ||
            col < kCalendarColumn || w > 6 || (col - kCalendarColumn) % kCalendarStep >= 4)
            return false;
        int d = week * 7 + w - first_weekday(mp->year, mp->month) + 1;
        if (d < 1 || d > days_in_month(mp->year, mp->month)) return false;
        toggle_day(app, f, *mp, d);
        return true;
    };
    Form f(app.engine(), spec);
    if (!f.show()) {
        app.message(std::string("Page ") + kPageMonth + " not found", Tone::warning);
        return;
    }
    app.page_name = kPageMonth;
    app.set_title_line();
    // The fields start from the default day; a day without times shows blank first and last times.
    for (int i = 0; i < int(tee::POSITIONS); i++)
        f.set_value(kFieldMinutes + i, minute_text(m.base[tee::MINUTES + size_t(i)]));
    for (int p = 1; p <= tee::MAX_PARTY; p++)
        f.set_value(kFieldPrices + p - 1, price_text(tee_price(m.base.data(), p)));
    f.set_value(kFieldFirst, time_text(m.base[tee::FIRST_HOUR], m.base[tee::FIRST_MINUTE]));
    f.set_value(kFieldLast, time_text(m.base[tee::LAST_HOUR], m.base[tee::LAST_MINUTE]));
    f.focus(0);
    draw_month(app, m);
    for (;;) {
        FormOutcome out = f.run();
        if (out.how == FormExit::closed) app.exit_client();
        // Cancel leaves without storing the settings.
        if (out.how == FormExit::cancel) return;
        if (out.how != FormExit::hot) continue;
        if (out.spot.text == "X") {
            // Returning keeps the settings as the default day's, so that
            // the default-day sheet shows the times before a month is out.
            Day settings = m.base;
            if (!apply_settings(f, settings.data())) continue;
            // Stored only when the settings differ from the fetched default day.
            if (settings != m.base) store_default_day(app, settings);
            return;
        }
        if (out.spot.text == "P") {
            // A wrong setting keeps the page; publishing leaves it.
            if (publish(app, f, m)) return;
            continue;
        }
        // "A" opens every closed day and leaves open ones as they are; with wrong settings each
        // day stops with the same message.
        if (out.spot.text == "A") {
            for (int d = 1; d <= days_in_month(m.year, m.month); d++) {
                Day day;
                read_block(m, d, &day);
                if (day[tee::FIRST_HOUR] == 0) toggle_day(app, f, m, d);
            }
            continue;
        }
        // Any other hot spot leaves the page.
        return;
    }
}

// ---------------------------------------------------------------- dates and booking

namespace {

// Dates of the date page: four columns, a date every other row.
constexpr int kDateColumns = 4;
// Four columns by eight rows make room for 32 dates; each date is 16 cells wide, with columns 19
// apart.
constexpr int kDateRows = 8;
constexpr int kRowDates = 6;
constexpr int kDateColumn = 3;
constexpr int kDateStep = 19;
constexpr int kDateWidth = 16;
// How far ahead the date page looks for published days.
constexpr int kDaysAhead = 62;

// The published days from today on (at most one page of them).
std::vector<std::string> published_dates(App& app) {
    // Walks day by day from today until 62 days are counted or a page of 32 dates is full; each
    // day is one keyed read, and a day counts only when its record has a first hour.
    std::vector<std::string> dates;
    int y = 0, mo = 0, d = 0;
    today8(&y, &mo, &d);
    int seen = 0;
    while (seen < kDaysAhead && int(dates.size()) < kDateColumns * kDateRows) {
        // A month that is not published is skipped whole, its remaining days still counted: on May
        // 20 that is 31 - 20 + 1 = 12 days, then June 1.
        if (!month_published(app, y, mo)) {
            // An unpublished month has no days: on to the next.
            seen += days_in_month(y, mo) - d + 1;
            d = 1;
            next_month(&y, &mo);
            continue;
        }
        for (; d <= days_in_month(y, mo) && seen < kDaysAhead &&
               int(dates.size()) < kDateColumns * kDateRows;
             d++, seen++) {
            Day day;
            std::string d8 = date8(y, mo, d);
            if (read_day(app, d8, &day) > 0 && day[tee::FIRST_HOUR] != 0) dates.push_back(d8);
        }
        // Only the first month starts at today's day.
        d = 1;
        next_month(&y, &mo);
    }
    return dates;
}

}  // namespace

// Returns the chosen date as "%04d%02d%02d", or "" when none was chosen.
std::string select_teetime_date(App& app) {
    app.activity = "getteetime";
    app.message("Looking for tee times...Please Wait");
    std::vector<std::string> dates = published_dates(app);
    FormSpec spec;
    spec.page = kPageDates;
    spec.message =
        dates.empty() ? "No tee times are published yet" : "Select a Date for your Tee Time";
    std::string chosen;
    spec.on_click = [&](Form& f, const screen::InputEvent& ev) {
        if (ev.kind != screen::InputEvent::left_button) return false;
        int col = 0, row = 0;
        cell_of(app, ev, &col, &row);
        // Dates sit every other row from row 6 in 16-cell boxes 19 columns apart. Example: column
        // 25, row 8 gives column 1, row 1, inside the box as 22 % 19 = 3, so date 1 * 4 + 1 = 5.
        int c = (col - kDateColumn) / kDateStep, r = (row - kRowDates) / 2;
        if (col < kDateColumn || row < kRowDates || (row - kRowDates) % 2 != 0 ||
            c >= kDateColumns || (col - kDateColumn) % kDateStep >= kDateWidth)
            return false;
        size_t i = size_t(r * kDateColumns + c);
        if (i >= dates.size()) return false;
        chosen = dates[i];
        // Finishing the form ends run() with done, which returns the date.
        f.finish();
        return true;
    };
    Form f(app.engine(), spec);
    if (!f.show()) {
        app.message(std::string("Page ") + kPageDates + " not found", Tone::warning);
        return "";
    }
    app.page_name = kPageDates;
    app.set_title_line();
    for (size_t i = 0; i < dates.size(); i++) {
        int c = int(i) % kDateColumns, r = int(i) / kDateColumns;
        text(app, kDateColumn + c * kDateStep, kRowDates + 2 * r,
             centred(weekday(dates[i]) + " " + date8_shown(dates[i]), size_t(kDateWidth)),
             kColourFree);
    }
    for (;;) {
        FormOutcome out = f.run();
        if (out.how == FormExit::closed) app.exit_client();
        // Done returns the clicked date; a hot spot or cancel returns none; other exits show the
        // page again.
        if (out.how == FormExit::done) return chosen;
        if (out.how == FormExit::hot || out.how == FormExit::cancel) return "";
    }
}

namespace {

// noteetime.tmp: hot spot 1 goes back, hot spot 2 ends (false).
bool no_tee_time(App& app) {
    // True means choose another date: hot spot 1, any other hot spot, cancel, or a missing page;
    // only hot spot 2 gives false.
    FormSpec spec;
    spec.page = kPageNoTeeTime;
    spec.message = "No tee times are available - choose another date or leave";
    Form f(app.engine(), spec);
    if (!f.show()) return true;
    app.page_name = kPageNoTeeTime;
    app.set_title_line();
    for (;;) {
        FormOutcome out = f.run();
        if (out.how == FormExit::closed) app.exit_client();
        if (out.how == FormExit::hot && out.spot.code == 2) return false;
        if (out.how == FormExit::hot || out.how == FormExit::cancel) return true;
    }
}

}  // namespace

// False only when the customer ends at the no-tee-time page; every other way out returns true.
bool make_teetime(App& app, const std::string& account, const std::string& name) {
    std::string d8 = select_teetime_date(app);
    app.activity = "maketeetime";
    // Without a date the choice on the no-tee-time page is the answer.
    if (d8.empty()) return no_tee_time(app);
    bool first_show = true;
    Half half = Half::morning;
    int page = 0;
    std::string note;
    Tone note_tone = Tone::normal;
    for (;;) {
        app.activity = "maketeetime";
        Day day;
        // Read again on every pass, so bookings made meanwhile show; recno is what book() sends.
        int32_t recno = read_day(app, d8, &day);
        // A day with no times in either half leads to the no-tee-time page and another date.
        if (sheet_rows(day.data(), Half::morning).empty() &&
            sheet_rows(day.data(), Half::evening).empty()) {
            if (!no_tee_time(app)) return false;
            std::string other = select_teetime_date(app);
            if (other.empty()) return true;
            d8 = other;
            first_show = true;
            continue;
        }
        // Only a new date resets the half and page; after a booking the same half and page are
        // shown.
        if (first_show) {
            half = first_half(day.data());
            page = 0;
        }
        first_show = false;
        Sheet sheet(day.data(), half, account, page);
        FormSpec spec;
        spec.page = kPageSheet;
        spec.message = note.empty() ? (half == Half::morning
                                           ? "Morning Tee Times, Select a Tee Time"
                                           : "Afternoon/Evening Tee Times, Select a Tee Time")
                                    : note;
        int picked = -1;
        bool other_date = false;
        spec.on_click = [&](Form& f, const screen::InputEvent& ev) {
            // A right click chooses another date.
            if (ev.kind == screen::InputEvent::right_button) {
                other_date = true;
                f.finish();
                return true;
            }
            int col = 0, row = 0;
            cell_of(app, ev, &col, &row);
            // The page row is tried before cells.
            if (sheet.turn(app, row)) {
                page = sheet.page();
                return true;
            }
            const SheetCell* c = sheet.at(col, row);
            if (!c) return false;
            // Blocked and booked times only warn and beep; a free time ends the form with its
            // slot.
            if (c->state == tee::STATE_BLOCKED) {
                f.message("This time is not for sale - please choose an open time", Tone::warning);
                screen::beep(app.engine());
            } else if (c->state != tee::STATE_FREE) {
                std::string holder =
                    get_text(day.data(), tee_slot_offset(size_t(c->slot)), tee::SLOT_NAME_LEN);
                f.message(
                    holder == account
                        ? "This is your own tee time"
                        : "This time is reserved by another golfer - please choose an open time",
                    Tone::warning);
                screen::beep(app.engine());
            } else {
                picked = c->slot;
                f.finish();
            }
            return true;
        };
        // Row -1 matches no row, so only page keys turn the page.
        spec.on_key = [&](Form&, const screen::InputEvent& ev) {
            if (ev.kind != screen::InputEvent::key_down || !sheet.turn(app, -1, ev.key))
                return false;
            page = sheet.page();
            return true;
        };
        Form f(app.engine(), spec);
        if (!f.show()) {
            app.message(std::string("Page ") + kPageSheet + " not found", Tone::warning);
            return true;
        }
        // Set after show() and then cleared, so a note is shown once.
        if (!note.empty()) f.message(note, note_tone);
        note.clear();
        app.page_name = kPageSheet;
        app.set_title_line();
        draw_band(app,
                  app.session().site().display + " - " + weekday(d8) + " " + date8_shown(d8) +
                      (half == Half::morning ? " - MORNING" : " - EVENING"),
                  half == Half::morning ? "AM" : "PM");
        draw_buttons(app, "ANOTHER DATE", half, "DONE");
        text(app, 1, kRowHelp, padded(kTextReservedHelp, 78), kColourHelp);
        draw_legend(app, true);
        // An empty half gets a hint in place of the sheet.
        if (sheet.empty()) {
            text(app, 1, kRowSheet,
                 padded(half == Half::morning ? "No morning tee times on this day - click the "
                                                "button above for the evening"
                                              : "No evening tee times on this day - click the "
                                                "button above for the morning",
                        78),
                 kColourLabel);
        } else {
            sheet.draw(app);
        }
        FormOutcome out = f.run();
        if (out.how == FormExit::closed) app.exit_client();
        // "H" switches the half and starts it at its first page.
        if (out.how == FormExit::hot && out.spot.text == "H") {
            half = half == Half::morning ? Half::evening : Half::morning;
            page = 0;
            continue;
        }
        // The "<" button does the same as a right click.
        if (out.how == FormExit::hot && out.spot.text == "<") other_date = true;
        if (other_date) {
            std::string other = select_teetime_date(app);
            // The same date, or none, shows the current sheet again.
            if (!other.empty() && other != d8) {
                d8 = other;
                first_show = true;
            }
            continue;
        }
        // Done without a picked time, another hot spot or cancel ends booking.
        if (out.how != FormExit::done || picked < 0) return true;
        int party = 1;
        // Leaving the verify page goes back to the sheet.
        if (!verify_teetime(app, day.data(), picked, name, &party)) continue;
        // A record number below 1 means the day was not read from the server, so nothing is sent.
        if (recno < 1 || !book(app, recno, picked, party, account)) {
            note = "Sorry, that tee time could not be booked - please choose another";
            note_tone = Tone::warning;
            continue;
        }
        // The host made the posting; the client shows what it holds.
        std::vector<uint8_t> posting(post::SIZE, 0);
        // A local posting carrying the same text and price, shown by display_teetime.
        put_text(posting.data(), post::DESCRIPTION, post::DESCRIPTION_LEN,
                 tee_posting_text(day.data(), picked, party));
        put_i32(posting.data(), post::FULLAMOUNT, tee_price(day.data(), party));
        // Afterwards the loop reads the day again, so the sheet shows the new booking.
        display_teetime(app, posting.data(), name);
    }
}

namespace {

// The account's name (the number when the account is gone).
std::string account_name(App& app, const std::string& number) {
    // The account's company name, trimmed; the number itself when the read fails or the record is
    // short.
    std::string rec;
    if (app.session().remote_record_request(kFileAccounts, kOpKeyedRead,
                                            with_zero(key_account(number)), &rec) < 1 ||
        rec.size() < acct::SIZE)
        return number;
    return trim(get_text(reinterpret_cast<const uint8_t*>(rec.data()), acct::COMPANYNAME,
                         acct::COMPANYNAME_LEN));
}

// Shows the reservation posting `recno` (postings read by number); false
// with *why when it is not a tee-time reservation.
bool show_reservation_posting(App& app, int32_t recno, std::string* why) {
    // A record read by number counts as a reservation only when its description contains "Tee
    // Time" anywhere.
    std::string rec;
    if (recno < 1 ||
        app.session().remote_record_request(kFilePostings, kOpReadByNumber,
                                            Client::number_data(recno), &rec) < 1 ||
        rec.size() < post::SIZE) {
        *why = "That reservation is not on the server";
        return false;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(rec.data());
    if (get_text(p, post::DESCRIPTION, post::DESCRIPTION_LEN).find("Tee Time") ==
        std::string::npos) {
        *why = "That posting is no tee-time reservation";
        return false;
    }
    // The name shown is that of the posting's own account.
    display_teetime(app, p, account_name(app, trim(get_text(p, post::ACCOUNT, post::ACCOUNT_LEN))));
    return true;
}

}  // namespace

void show_reservation(App& app) {
    app.activity = "showteetime";
    // Field 0: a reservation by its number (prefix and number, as the
    // account's postings list it); field 1: an account, whose postings
    // are listed to choose from.
    int entered = -1;
    // The note carries each pass's outcome into the next page's message.
    std::string note = "Type a reservation number, or an account number to list its postings";
    Tone tone = Tone::normal;
    for (;;) {
        FormSpec spec;
        spec.page = kPageShowReservation;
        spec.message = note;
        // Prefixes are kept as the site wrote them (often lower case).
        spec.fields = {{"reservation", 16, "", false, false, Tone::normal},
                       {"account", 20, "", true, false, Tone::normal}};
        // A non-blank entry ends the form and remembers which field it was in.
        spec.after_entry = [&](Form& f, int field) {
            if (trim(f.value(field)).empty()) return false;
            entered = field;
            return true;
        };
        Form f(app.engine(), spec);
        if (!f.show()) {
            app.message(std::string("Page ") + kPageShowReservation + " not found", Tone::warning);
            return;
        }
        f.message(note, tone);
        app.page_name = kPageShowReservation;
        app.set_title_line();
        entered = -1;
        FormOutcome out = f.run();
        if (out.how == FormExit::closed) app.exit_client();
        // "S" uses the reservation field when it is filled, otherwise the account field.
        if (out.how == FormExit::hot && out.spot.text == "S") {
            entered = trim(f.value(0)).empty() ? 1 : 0;
        } else if (out.how != FormExit::done) {
            return;
        }
        std::string text = trim(f.value(entered));
        tone = Tone::warning;
        if (text.empty()) {
            note = "Type a reservation number or an account number first";
            continue;
        }
        std::string why;
        if (entered == 0) {
            // The number is the trailing digits, the prefix what is before them.
            size_t digits = text.size();
            while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9') digits--;
            std::string rec;
            // The part before the trailing digits is the prefix and the digits are the number:
            // "tt1042" gives prefix "tt" and 1042. Text with no trailing digits gives -1 without a
            // request.
            int32_t recno = digits < text.size()
                                ? app.session().remote_record_request(
                                      kFilePostings, kOpKeyedRead,
                                      with_zero(key_posting_by_doc(
                                          text.substr(0, digits),
                                          int32_t(std::atol(text.c_str() + digits)), false)),
                                      &rec)
                                : -1;
            if (recno < 1) {
                note = "No reservation " + text + " - check the number";
                continue;
            }
            if (!show_reservation_posting(app, recno, &why)) {
                note = why + " (" + text + ")";
                continue;
            }
        } else {
            std::string rec;
            // The account must exist before its postings are listed.
            if (app.session().remote_record_request(kFileAccounts, kOpKeyedRead,
                                                    with_zero(key_account(text)), &rec) < 1) {
                note = "No account " + text + " - check the number";
                continue;
            }
            int32_t recno = credit_debit_list(app, text);
            // A record number below 1 means no posting was chosen, and the prompt starts over.
            if (recno < 1) {
                note = "Type a reservation number, or an account number to list its postings";
                tone = Tone::normal;
                continue;
            }
            if (!show_reservation_posting(app, recno, &why)) {
                note = why;
                continue;
            }
        }
        // After a shown reservation the page asks for the next one.
        note = "Type another reservation or account number, or click RETURN TO THE MENU";
        tone = Tone::normal;
    }
}

// Text "1" to "4" picks a tee-time screen; any other text does nothing.
void run_teetime_command(App& app, const std::string& text) {
    if (text == "4") {
        show_reservation(app);
        return;
    }
    if (text == "1") {
        edit_default_day(app);
    } else if (text == "2") {
        set_teetime_inventory(app);
    } else if (text == "3") {
        // The customer to book for, by account number.
        app.activity = "maketeetime";
        // Text "3" first asks for the customer's account, then books for it.
        FormSpec spec;
        spec.page = kPageAccount;
        spec.message = "Type the customer's account number and press Enter";
        spec.fields = {{"account", 20, "", true, false, Tone::normal}};
        Form f(app.engine(), spec);
        if (!f.show()) {
            app.message(std::string("Page ") + kPageAccount + " not found", Tone::warning);
            return;
        }
        app.page_name = kPageAccount;
        app.set_title_line();
        for (;;) {
            FormOutcome out = f.run();
            if (out.how == FormExit::closed) app.exit_client();
            // Cancel or any hot spot other than "B" leaves; "B" or done reads the account.
            if (out.how == FormExit::cancel || (out.how == FormExit::hot && out.spot.text != "B"))
                return;
            // Other exits keep waiting on the page.
            if (out.how != FormExit::done && out.how != FormExit::hot) continue;
            std::string number = trim(f.value(0));
            if (number.empty()) continue;
            std::string rec;
            if (app.session().remote_record_request(kFileAccounts, kOpKeyedRead,
                                                    with_zero(key_account(number)), &rec) < 1 ||
                rec.size() < acct::SIZE) {
                f.message("No account " + number + " - check the number", Tone::warning);
                continue;
            }
            // The customer's company name is shown on the booking pages.
            std::string name = trim(get_text(reinterpret_cast<const uint8_t*>(rec.data()),
                                             acct::COMPANYNAME, acct::COMPANYNAME_LEN));
            // The booking's result is not passed on; the command ends after it.
            make_teetime(app, number, name);
            return;
        }
    }
}

bool read_customer_record(std::vector<uint8_t>* rec) {
    // The record is sized and zeroed first; false when the local account file cannot be read in
    // full.
    rec->assign(acct::SIZE, 0);
    std::ifstream f(host_path(kCustomerAccountFile), std::ios::binary);
    return f && f.read(reinterpret_cast<char*>(rec->data()), std::streamsize(rec->size()));
}

bool write_customer_record(const uint8_t* rec) {
    std::string host = host_path(kCustomerAccountFile);
    // No host path means nowhere to write.
    if (host.empty()) return false;
    // Through a temporary file: a program ending half-way never leaves
    // half an account behind.
    std::string tmp = host + ".new";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(rec), std::streamsize(acct::SIZE));
        if (!f) return false;
    }
    // Renaming over the old file swaps the whole record at once.
    return std::rename(tmp.c_str(), host.c_str()) == 0;
}

// False when the local record is missing or its account number is blank.
bool customer_account(std::string* account, std::string* name) {
    std::vector<uint8_t> rec;
    if (!read_customer_record(&rec)) return false;
    *account = trim(get_text(rec.data(), acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN));
    *name = trim(get_text(rec.data(), acct::COMPANYNAME, acct::COMPANYNAME_LEN));
    return !account->empty();
}

bool customer_card_valid() {
    std::vector<uint8_t> rec;
    // Any non-zero card byte counts as valid.
    return read_customer_record(&rec) && rec[acct::CARDVALID] != 0;
}

void run_customer_order(App& app) {
    app.activity = "order";
    FormSpec spec;
    spec.page = kPageCustomerOrder;
    spec.message = "Select MAKE TEE TIME or GO TO PRO SHOP - See Below";
    for (;;) {
        Form f(app.engine(), spec);
        if (!f.show()) {
            app.message(std::string("Page ") + kPageCustomerOrder + " not found", Tone::warning);
            return;
        }
        app.page_name = kPageCustomerOrder;
        app.set_title_line();
        std::string account, name;
        // Without a local account the course and name are left off and "T" does nothing.
        if (!customer_account(&account, &name)) {
            f.message("Your account is not on this computer - enter your account first",
                      Tone::warning);
        } else {
            text(app, 2, 4, padded(course_text(app), 76), kColourBand);
            text(app, 22, 7, padded(name, 40), kColourField);
        }
        FormOutcome out = f.run();
        if (out.how == FormExit::closed) app.exit_client();
        if (out.how != FormExit::hot) return;
        if (out.spot.text == "T") {
            // No account means no booking; the page is shown again.
            if (account.empty()) continue;
            make_teetime(app, account, name);
            return;
        }
        if (out.spot.text == "S") {
            // A placed order ends the visit; a cancelled one comes back here.
            if (run_customer_order_entry(app)) return;
            continue;
        }
        // Any other hot spot leaves the page.
        return;
    }
}

}  // namespace pb::client
