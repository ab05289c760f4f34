// The inventory screen: reads items by their number, browses them by the
// second key, saves changed items in place and new items under their key,
// deletes items.
#include "client/inventory_screen.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "business/keys.h"
#include "business/records.h"
#include "client/account_fields.h"
#include "client/app.h"
#include "client/item_key.h"
#include "client/pick_list.h"
#include "client/record_ops.h"

namespace pb::client {

namespace {

// The order of these values is the order of the form's fields, which take their places from the
// page's entry fields in page order, so it has to follow the page; kItemFields is the count and
// sizes the spec.
enum ItemField : int {
    kItemNumber,
    kItemDescription,
    kItemShort,
    kItemPrice1,
    kItemPrice2,
    kItemPrice3,
    kItemPrice4,
    kItemChop,
    kItemWidth,
    kItemUnit,
    kItemFields
};

// Where the program writes what the operator does not edit.
constexpr int kInfoColumn = 62;
// Each of the four lines is padded to 17 characters in show_info, so a shorter value covers what
// the previous item left there.
constexpr int kInfoRow = 4;  // rows 4 to 7: second key, stock, first saved, record

// The price fields and their offsets.
struct PriceField {
    int field;
    size_t offset;
};
// save reads exactly five entries by index, so this table and that loop bound have to change
// together; the three level prices sit four bytes apart.
const PriceField kPrices[] = {
    {kItemPrice1, inv::LENGTHPRICE},    {kItemPrice2, inv::LEVELPRICE},
    {kItemPrice3, inv::LEVELPRICE + 4}, {kItemPrice4, inv::LEVELPRICE + 8},
    {kItemChop, inv::CHOPPRICE},
};

// Cents to dollars with two decimals: 1250 gives "12.50", 5 gives "0.05", -250 gives "-2.50".
std::string price_text(int32_t cents) {
    char t[32];
    std::snprintf(t, sizeof t, "%3.2f", cents / 100.0);
    return t;
}

// Keeps one item record (rec_) between the form and the host: reads fill it and then the form
// through fill, save copies the form into it and writes it, and recno_ tells whether it came from
// the host.
class ItemScreen {
  public:
    // rec_ starts zeroed with recno_ 0, the state of no item read.
    explicit ItemScreen(App& app) : app_(app), rec_(inv::SIZE, 0) {}
    void run();

  private:
    FormSpec spec();
    void fill(Form& f);
    void show_info(Form& f);
    bool after_entry(Form& f, int field);
    void look_up(Form& f);
    bool read_by_key(const std::string& item);
    bool read_by_number(int32_t recno);
    void step(Form& f, bool forward);
    bool save(Form& f);
    void remove(Form& f);
    void new_item(Form& f);
    void back_to_page(Form& f);

    App& app_;
    std::vector<uint8_t> rec_;
    int32_t recno_ = 0;   // record number of the item read; 0 none
    uint32_t stock_ = 0;  // live stock count from the last keyed read
    // Set only by a keyed read whose reply carries four bytes past the record.
    bool have_stock_ = false;
    // after_entry and End compare the typed number with this, so an unchanged number is not read
    // again each time its entry ends.
    std::string looked_up_;  // the item number last read or looked up
    // Set by a first F8 and cleared by any other key (on_key) or by the delete itself; a second F8
    // while set deletes.
    bool delete_armed_ = false;
};

FormSpec ItemScreen::spec() {
    FormSpec s;
    s.page = kPageInventory;
    s.message = kTextInventory;
    s.fields.resize(kItemFields);
    // Each text width is one less than the length of its field in the record.
    s.fields[kItemNumber].width = static_cast<int>(inv::ITEMNUMBER_LEN) - 1;
    s.fields[kItemNumber].upper = true;
    s.fields[kItemDescription].width = static_cast<int>(inv::DESCRIPTION_LEN) - 1;
    s.fields[kItemShort].width = static_cast<int>(inv::SHORTTEXT_LEN) - 1;
    for (const PriceField& p : kPrices) s.fields[static_cast<size_t>(p.field)].width = 10;
    s.fields[kItemWidth].width = 10;
    s.fields[kItemUnit].width = static_cast<int>(inv::UNIT_LEN) - 1;
    // F8 is kVkF1 + 7. Each of these keys leaves Form::run with FormExit::key and is handled in
    // run.
    s.keys = {
        {screen::kVkEnd, false, "End Save"},         {screen::kVkPageDown, false, "PgDn Next item"},
        {screen::kVkPageUp, false, "PgUp Previous"}, {screen::kVkF1, false, "F1 List"},
        {screen::kVkF1 + 7, false, "F8 Delete"},     {screen::kVkEscape, false, "Esc Back"}};
    // after_entry returns false, so ending an entry only triggers look-ups and does not finish the
    // form.
    s.after_entry = [this](Form& f, int field) { return after_entry(f, field); };
    // Any key but a second F8 takes back an armed delete.
    s.on_key = [this](Form&, const screen::InputEvent& ev) {
        // F8 itself leaves the flag as it is so remove sees it armed; returning false lets every
        // key go on to the form.
        if (ev.kind == screen::InputEvent::key_down && ev.key != screen::kVkF1 + 7)
            delete_armed_ = false;
        return false;
    };
    return s;
}

// Copies rec_ into every field; it follows a successful read or save so the fields and rec_ agree.
void ItemScreen::fill(Form& f) {
    const uint8_t* r = rec_.data();
    f.set_value(kItemNumber, get_text(r, inv::ITEMNUMBER, inv::ITEMNUMBER_LEN));
    f.set_value(kItemDescription, get_text(r, inv::DESCRIPTION, inv::DESCRIPTION_LEN));
    f.set_value(kItemShort, get_text(r, inv::SHORTTEXT, inv::SHORTTEXT_LEN));
    for (const PriceField& p : kPrices) f.set_value(p.field, price_text(get_i32(r, p.offset)));
    char t[32];
    // The width is shown with %g: 1.5 shows "1.5", 2 shows "2".
    std::snprintf(t, sizeof t, "%g", static_cast<double>(get_f32(r, inv::WIDTH)));
    f.set_value(kItemWidth, t);
    f.set_value(kItemUnit, get_text(r, inv::UNIT, inv::UNIT_LEN));
    // The shown number counts as looked up, so ending its entry again does not read it anew.
    looked_up_ = f.value(kItemNumber);
    show_info(f);
}

void ItemScreen::show_info(Form& f) {
    const uint8_t* r = rec_.data();
    std::string lines[4];
    // With no item read all four lines stay blank; stock shows only after a keyed read that
    // carried it, and the first-saved date only when it is not 0.
    if (recno_ > 0) {
        lines[0] = get_text(r, inv::SECONDKEY, inv::SECONDKEY_LEN);
        if (have_stock_) lines[1] = std::to_string(stock_);
        int32_t first = get_i32(r, inv::FIRSTSAVED);
        if (first != 0) lines[2] = date_text(first);
        lines[3] = std::to_string(recno_);
    }
    for (int i = 0; i < 4; i++) {
        std::string s = lines[i];
        s.resize(17, ' ');
        screen::show_text(f.engine(), s, kInfoColumn, kInfoRow + i, kColourDimmed);
    }
}

// A keyed read answers with the record number (1 or more) and the record, optionally followed by a
// 32-bit stock count; on a short or failed reply rec_ and recno_ are left as they were.
bool ItemScreen::read_by_key(const std::string& item) {
    std::string reply;
    int32_t n =
        app_.session().remote_record_request(kFileInventory, kOpKeyedRead, key_item(item), &reply);
    if (n < 1 || reply.size() < inv::SIZE) return false;
    rec_.assign(reply.begin(), reply.begin() + inv::SIZE);
    recno_ = n;
    have_stock_ = reply.size() >= inv::SIZE + 4;
    stock_ = have_stock_ ? get_u32(reply.data() + inv::SIZE) : 0;
    return true;
}

bool ItemScreen::read_by_number(int32_t recno) {
    std::string reply;
    int32_t n = app_.session().remote_record_request(kFileInventory, kOpReadByNumber,
                                                     Client::number_data(recno), &reply);
    // A reply starting with a zero byte is taken as no item at that number.
    if (n < 1 || reply.size() < inv::SIZE || reply[0] == '\0') return false;
    // Read again by key for the live stock count.
    std::string item = get_text(reinterpret_cast<const uint8_t*>(reply.data()), inv::ITEMNUMBER,
                                inv::ITEMNUMBER_LEN);
    // A read by number does not carry the stock, so the item is read again by its number; if that
    // fails the record read by number is kept without stock.
    if (read_by_key(item)) return true;
    rec_.assign(reply.begin(), reply.begin() + inv::SIZE);
    recno_ = n;
    have_stock_ = false;
    return true;
}

void ItemScreen::new_item(Form& f) {
    // A new item starts from an empty record: no other item's stock entry,
    // second key or dates go with it.
    std::fill(rec_.begin(), rec_.end(), 0);
    // recno_ 0 makes the next save a keyed write of a new item.
    recno_ = 0;
    have_stock_ = false;
    show_info(f);
    f.message(kTextNewItem, Tone::warning);
}

// table_search draws its own list over the page, so the page, its name and the info lines are
// shown again before any fill.
void ItemScreen::back_to_page(Form& f) {
    f.show();
    app_.page_name = kPageInventory;
    show_info(f);
    f.message(kTextInventory);
}

void ItemScreen::look_up(Form& f) {
    std::string item = cut_trailing(f.value(kItemNumber));
    // A number with a wildcard opens the pick list; the chosen record number is read, and with
    // nothing chosen the page comes back as it was.
    if (has_wildcard(item)) {
        int32_t chosen = table_search(app_, kFileInventory, 1, item);
        bool got = chosen > 0 && read_by_number(chosen);
        back_to_page(f);
        if (got) fill(f);
        return;
    }
    if (read_by_key(item)) {
        fill(f);
        f.message(kTextInventory);
        return;
    }
    // Not found: a new item. What was shown of another item goes; what the
    // operator typed on an empty screen stays for entry.
    if (recno_ > 0) {
        std::string typed = f.value(kItemNumber);
        for (int i = 0; i < kItemFields; i++) f.set_value(i, "");
        f.set_value(kItemNumber, typed);
    }
    // The number not found counts as looked up, so it is not looked up again until it is changed.
    looked_up_ = f.value(kItemNumber);
    new_item(f);
}

bool ItemScreen::after_entry(Form& f, int field) {
    // Only the item number field triggers a look-up, and only when it is not empty and differs
    // from the last number read.
    if (field == kItemNumber && !f.value(field).empty() && f.value(field) != looked_up_) look_up(f);
    return false;
}

void ItemScreen::step(Form& f, bool forward) {
    // The next or previous item in second-key order; from nothing read,
    // Page Down starts at the first item.
    std::string key = recno_ > 0 ? get_text(rec_.data(), inv::SECONDKEY, inv::SECONDKEY_LEN) : "";
    // item_second_key makes keys that begin "0502", so a shorter key means nothing was read and
    // the bare prefix of the second-key index is used.
    if (key.size() < 4) key = "0502";
    std::string reply;
    int32_t n = app_.session().remote_record_request(
        kFileInventory, forward ? kOpDistinctForward : kOpDistinctBackward, key, &reply);
    // A step that finds nothing leaves rec_ and the form as they were.
    if (n < 1 || reply.size() < inv::SIZE) {
        f.message(forward ? "No more Items after this one" : "No Items before this one",
                  Tone::warning);
        screen::beep(f.engine());
        return;
    }
    // The record of the reply is used, without stock, when it cannot be read by number.
    if (!read_by_number(n)) {
        rec_.assign(reply.begin(), reply.begin() + inv::SIZE);
        recno_ = n;
        have_stock_ = false;
    }
    fill(f);
    f.message(kTextInventory);
}

// Checks the number, the five prices and the width before rec_ is touched, so a refused save
// leaves rec_ as read; each refusal puts the focus on the field at fault.
bool ItemScreen::save(Form& f) {
    std::string item = cut_trailing(f.value(kItemNumber));
    if (item.empty()) {
        f.message("Enter an Item number before saving", Tone::warning);
        screen::beep(f.engine());
        f.focus(kItemNumber);
        return false;
    }
    int32_t prices[5];
    for (size_t i = 0; i < 5; i++) {
        if (!parse_amount(f.value(kPrices[i].field), &prices[i])) {
            f.message("A price is an amount in dollars: 12.50", Tone::warning);
            f.focus(kPrices[i].field);
            return false;
        }
    }
    char* end = nullptr;
    std::string width_text = cut_trailing(f.value(kItemWidth));
    // The whole text must be a number: "1.5" passes, "1.5x" and "x" are refused because end stops
    // before the end; an empty width saves as 0.
    double width = width_text.empty() ? 0 : std::strtod(width_text.c_str(), &end);
    if (!width_text.empty() && (end == width_text.c_str() || *end != '\0')) {
        f.message("The moulding width is a number: 1.5", Tone::warning);
        f.focus(kItemWidth);
        return false;
    }
    uint8_t* r = rec_.data();
    // The item read is written back in place; an item number that was not
    // read (or was changed) is a new item.
    std::string read_as = cut_trailing(get_text(r, inv::ITEMNUMBER, inv::ITEMNUMBER_LEN));
    // Reading item 100 and retyping it as 101 makes in_place false: rec_ is zeroed so 100's second
    // key, stock entry and dates do not go with 101, which is written as a new item.
    bool in_place = recno_ > 0 && read_as == item;
    if (!in_place && recno_ > 0) {
        std::fill(rec_.begin(), rec_.end(), 0);
        recno_ = 0;
    }
    put_text(r, inv::ITEMNUMBER, inv::ITEMNUMBER_LEN, item);
    put_text(r, inv::DESCRIPTION, inv::DESCRIPTION_LEN, f.value(kItemDescription));
    put_text(r, inv::SHORTTEXT, inv::SHORTTEXT_LEN, f.value(kItemShort));
    for (size_t i = 0; i < 5; i++) put_i32(r, kPrices[i].offset, prices[i]);
    put_f32(r, inv::WIDTH, static_cast<float>(width));
    put_text(r, inv::UNIT, inv::UNIT_LEN, f.value(kItemUnit));
    f.message("Saving the Item...Please Wait");
    int32_t n;
    // In place the record goes back under its record number; its second key and first-saved time
    // stay as read.
    if (in_place) {
        n = app_.session().remote_record_request(
            kFileInventory, kOpWriteByNumber,
            Client::write_data(recno_, std::string_view(reinterpret_cast<char*>(r), inv::SIZE)));
    } else {
        // A new item gets its sort key and first-saved time (seconds since the epoch); the keyed
        // write sends the key, a zero byte, then the record.
        put_text(r, inv::SECONDKEY, inv::SECONDKEY_LEN, item_second_key(item));
        put_i32(r, inv::FIRSTSAVED, static_cast<int32_t>(std::time(nullptr)));
        std::string data = key_item(item);
        data.push_back('\0');
        data.append(reinterpret_cast<const char*>(r), inv::SIZE);
        n = app_.session().remote_record_request(kFileInventory, kOpKeyedWrite, data);
    }
    if (n < 1) {
        f.message("The Item was NOT saved", Tone::warning);
        screen::beep(f.engine());
        return false;
    }
    // Read back: the host fills the stock entry of a new item.
    if (!read_by_key(item)) recno_ = n;
    fill(f);
    f.message("Item " + item + " saved");
    return true;
}

void ItemScreen::remove(Form& f) {
    std::string item = cut_trailing(get_text(rec_.data(), inv::ITEMNUMBER, inv::ITEMNUMBER_LEN));
    // Deletes the item read, not the number typed: after the number field is edited, F8 still
    // names the read item.
    if (recno_ < 1 || item.empty()) {
        f.message("Find the Item to delete first", Tone::warning);
        screen::beep(f.engine());
        return;
    }
    // The first F8 only arms; a second F8 with no other key between deletes.
    if (!delete_armed_) {
        delete_armed_ = true;
        f.message("Press F8 again to DELETE Item " + item + ", any other key keeps it",
                  Tone::warning);
        return;
    }
    delete_armed_ = false;
    f.message("Deleting this Item...Please Wait...");
    app_.session().remote_record_request(kFileInventory, kOpKeyedDelete, key_item(item));
    // After the request the fields, rec_ and looked_up_ are cleared, so the next number typed is
    // looked up.
    for (int i = 0; i < kItemFields; i++) f.set_value(i, "");
    std::fill(rec_.begin(), rec_.end(), 0);
    recno_ = 0;
    have_stock_ = false;
    looked_up_.clear();
    show_info(f);
    f.focus(kItemNumber);
    f.message("Item " + item + " deleted");
}

void ItemScreen::run() {
    Form f(app_.engine(), spec());
    // Without its page the screen does not run; the message goes to the app.
    if (!f.show()) {
        app_.message(std::string("Page ") + kPageInventory + " not found", Tone::warning);
        screen::beep(app_.engine());
        return;
    }
    app_.page_name = kPageInventory;
    app_.set_title_line();
    show_info(f);
    for (;;) {
        FormOutcome out = f.run();
        // done and hot outcomes are passed over and the form runs again; a cancel, like Escape
        // listed as a key, ends the screen.
        if (out.how == FormExit::closed || out.how == FormExit::cancel) return;
        if (out.how != FormExit::key) continue;
        switch (out.key) {
            case screen::kVkEscape:
                return;
            case screen::kVkEnd:
                // End on a freshly typed number reads it instead of saving, so the shown fields
                // are not saved under a number not yet looked up.
                if (f.focused() == kItemNumber && !f.value(kItemNumber).empty() &&
                    f.value(kItemNumber) != looked_up_) {
                    look_up(f);  // the typed number is read first
                    break;
                }
                save(f);
                break;
            case screen::kVkPageDown:
                step(f, true);
                break;
            case screen::kVkPageUp:
                step(f, false);
                break;
            case screen::kVkF1: {
                // F1 opens the pick list with an empty search text.
                int32_t chosen = table_search(app_, kFileInventory, 1, "");
                bool got = chosen > 0 && read_by_number(chosen);
                back_to_page(f);
                if (got) fill(f);
                break;
            }
            case screen::kVkF1 + 7:
                remove(f);
                break;
            default:
                break;
        }
    }
}

}  // namespace

// A new ItemScreen per visit, so no record or armed delete carries over from one visit to the
// next.
void run_inventory_screen(App& app) {
    ItemScreen screen(app);
    screen.run();
}

}  // namespace pb::client
