// Order entry: account selection, order choice, order lines, save, load,
// delete, messages and the old invoice look-up.
#include "client/order_entry.h"

#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "business/documents/invoice.h"
#include "business/keys.h"
#include "business/records.h"
#include "client/app.h"
#include "client/documents.h"
#include "client/menu.h"
#include "client/order_pricing.h"
#include "client/pick_list.h"
#include "client/record_ops.h"
#include "client/teetimes.h"
#include "platform/dos_path.h"
#include "server/client.h"

namespace pb::client {

namespace {

using Bytes = std::vector<uint8_t>;

// The request code of a print request; save_order and look_up_old_invoice build the same request
// body for it.
constexpr uint8_t kCodePrintInvoice = 20;

constexpr const char* kPageAccount = "ordacct.tmp";
constexpr const char* kPageLines = "ordlines.tmp";
constexpr const char* kPagePrint = "printord.tmp";
constexpr const char* kPageDelete = "delpost.tmp";
constexpr const char* kPageOldInvoice = "oldinv.tmp";
constexpr const char* kPageOldInvoiceError = "oldordererr.tmp";

constexpr const char* kKeysAccount = "Select an Account F1-LIST_ACCOUNTS  F3-FAX_ORDER ESC-Cancel";
constexpr const char* kKeysChoice =
    "F1-RECENT_ORDERS F2-LAST ORDER F3-FAX_ORDER F4-MSG PGDN-NEW ORDER  ESC-CANCEL";
constexpr const char* kKeysLines =
    "END-SAVE              F4-MSG  F8-SAVE/PRINT_TWICE  F12-PRINT/SAVE";
constexpr const char* kKeysCustomerLines =
    "F1-LIST ITEMS  END-PLACE THE ORDER  F5-INSERT LINE  F6-DELETE LINE  ESC-CANCEL";
// The prefix of the orders golfers place themselves.
constexpr const char* kCustomerPrefix = "T";

// The order lines page: five lines of sixteen fields each.
constexpr int kLinesPerPage = 5;
constexpr int kFieldsPerLine = 16;
// An order holds kOrderLines lines, shown five to a page.
constexpr int kPages = static_cast<int>(kOrderLines) / kLinesPerPage;  // 40
// The column order is the order in which lines_screen pushes each line's sixteen fields, so the
// two must change together.
enum Column {
    kColCode,
    kColPrice,
    kColQty,
    kColDesc,
    kColChop1,
    kColChop1Num,
    kColChop1Den,
    kColChop2,
    kColChop2Num,
    kColChop2Den,
    kColDiscount,
    kColRail,
    kColRailNum,
    kColRailDen,
    kColWidth,
    kColAmount,
};
// Text rows of the lines page: line n's first row, and the header rows.
constexpr int kFirstLineRow = 4;
constexpr int kRowsPerLine = 3;
constexpr int kRowTitle = 1, kRowAccount = 2, kRowTotals = 20, kRowUpdated = 21, kRowPage = 22;

// Colours of the run-time texts (background high 4 bits, text low 4 bits).
constexpr uint8_t kOnNavy = 0xE3;      // white on navy
constexpr uint8_t kOnNavyGold = 0xE7;  // yellow on navy
constexpr uint8_t kOnSilver = 0xB0;    // black on silver
constexpr uint8_t kNavyOnSilver = 0xBE;
constexpr uint8_t kRedOnSilver = 0xB4;
constexpr uint8_t kGreenOnSilver = 0xBD;
// The help rows of the lines page (they name the staff's keys).
constexpr int kRowCustomerHelp = 24;

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 256-byte buffer, so vsnprintf cuts longer output to 255 characters.
std::string fmt(const char* f, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

FieldSpec text_field(const char* name, int width, bool upper = false) {
    FieldSpec f;
    f.name = name;
    f.width = width;
    f.upper = upper;
    return f;
}

// Cuts or pads to exactly n: pad("abc", 5) is "abc  ", pad("abcdef", 3) is "abc".
std::string pad(std::string s, size_t n) {
    if (s.size() > n) s.resize(n);
    s.resize(n, ' ');
    return s;
}

// "City, ST  zip", leaving out the parts that are empty.
std::string city_line(const std::string& city, const std::string& state, const std::string& zip) {
    // A separator goes in only after some text: city "", state "TX" and zip "75001" give "TX
    // 75001".
    std::string s = city;
    if (!state.empty()) s += (s.empty() ? "" : ", ") + state;
    if (!zip.empty()) s += (s.empty() ? "" : "  ") + zip;
    return s;
}

// Four bytes holding v as put_u32 writes it, for the request bodies built below.
std::string u32_bytes(uint32_t v) {
    std::string s(4, '\0');
    put_u32(s.data(), 0, v);
    return s;
}

// A dialog page without entry fields: the chosen hot spot's text, or the
// text a key stands for; "" when it is cancelled.
std::string choose(App& app, const std::string& page,
                   const std::vector<std::pair<char, std::string>>& keys,
                   const std::string& message, const std::function<void()>& decorate = {}) {
    // Each key is registered with and without Shift, a lowercase letter as its uppercase key code,
    // so 'y' and Shift+Y both answer "YES". Return answers the first key's text: "NO" on the
    // delete page, "1" on the copies page.
    FormSpec spec;
    spec.page = page;
    spec.message = message;
    for (const auto& k : keys) {
        int vk = k.first >= 'a' && k.first <= 'z' ? k.first - 'a' + 'A' : k.first;
        spec.keys.push_back({vk, false, ""});
        spec.keys.push_back({vk, true, ""});
    }
    spec.keys.push_back({screen::kVkReturn, false, ""});
    Form f(app.engine(), spec);
    // A page that cannot be shown answers "", as a cancel does.
    if (!f.show()) return "";
    app.page_name = page;
    // decorate runs after the page is drawn, so its texts sit on top of it.
    if (decorate) decorate();
    for (;;) {
        FormOutcome out = f.run();
        if (out.how == FormExit::closed) app.exit_client();
        if (out.how == FormExit::cancel) return "";
        if (out.how == FormExit::hot) return out.spot.text;
        if (out.how == FormExit::key) {
            // With no keys, Return answers "", as a cancel does.
            if (out.key == screen::kVkReturn) return keys.empty() ? "" : keys.front().second;
            for (const auto& k : keys) {
                int vk = k.first >= 'a' && k.first <= 'z' ? k.first - 'a' + 'A' : k.first;
                if (vk == out.key) return k.second;
            }
        }
    }
}

// ------------------------------------------------------------------ order

class OrderEntry {
  public:
    // `customer`: the golfer's own order in the customer edition, for the
    // account of "\parbook\myaccount.dat", placed as a new order with
    // the prefix "T" at the pro shop's prices.
    OrderEntry(App& app, bool customer)
        : app_(app), s_(app.session()), e_(app.engine()), customer_(customer) {
        const std::string& r = s_.identity().rights;
        // Only the manager path can have ADMIN or WS powers; the customer edition never has them,
        // so it never sees discounts or the copies question.
        admin_ws_ = !customer && (has_level(r, "ADMIN") || has_level(r, "WS"));
    }

    void run();
    // The customer's order; true when it was placed.
    bool run_customer();
    // The order of posting `recno`, chosen from a postings list elsewhere:
    // its account is read and the order opened on its lines page. False
    // (nothing shown) when the posting is no order to open.
    bool open_elsewhere(int32_t recno);

  private:
    // Account selection and order choice.
    bool select_account();
    bool read_account(const std::string& number);
    bool read_account_record(int32_t recno);
    void show_account_header();
    void choose_order();
    bool last_order();
    // Order lines.
    void new_order();
    bool load_order(int32_t recno);
    // Loads the posting chosen from a postings list and, when it is an
    // order that is not deleted, runs its lines page. False otherwise.
    bool open_chosen(int32_t recno);
    void lines_screen();
    void fill_page(Form& f);
    void commit_page(Form& f);
    void update_skips(Form& f);
    void show_lines_header();
    void show_totals();
    void change_page(Form& f, int page, int focus);
    void insert_line(size_t at);
    void delete_line(size_t at);
    bool look_up_item(uint8_t* line, const std::string& code);
    bool save_order(int mode);
    bool delete_order();
    bool locked() const;
    void messages();
    void title();
    void pick_item(Form& f);

    // Line i starts i * orderline::SIZE bytes into lines_; callers keep i below kOrderLines.
    uint8_t* line(size_t i) { return lines_.data() + i * orderline::SIZE; }
    std::string account_number() const {
        return get_text(account_.data(), acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN);
    }
    std::string account_name() const {
        return get_text(account_.data(), acct::COMPANYNAME, acct::COMPANYNAME_LEN);
    }
    int price_level() const {
        // Price levels 0 to 4 are used as stored; any larger byte reads as level 0.
        return account_[acct::PRICELEVEL] <= 4 ? account_[acct::PRICELEVEL] : 0;
    }
    std::string doc_name() const {
        return "\\ORDERS\\" + order_doc_name(prefix_, number_) + ".ORD";
    }

    App& app_;
    Session& s_;
    screen::Engine& e_;
    bool admin_ws_ = false;
    bool customer_ = false;

    Bytes account_ = Bytes(acct::SIZE, 0);
    // account_recno_ stays -1 until an account is read.
    int32_t account_recno_ = -1;
    // The order: its posting (when it exists), prefix, number and lines.
    Bytes posting_ = Bytes(post::SIZE, 0);
    // Zero or less marks an order not yet saved: locked() is false, save_order writes a new
    // posting, and run_customer reads a positive number as placed.
    int32_t posting_recno_ = 0;  // 0: a new order
    std::string prefix_;
    int32_t number_ = 0;
    Bytes lines_ = Bytes(kOrderBytes, 0);
    int32_t total_ = 0;
    // Inventory records by item number, so a code typed again does not ask the host twice;
    // new_order clears it.
    std::map<std::string, Bytes> items_;  // this order's item look-ups
    int page_ = 0;
    // What each field held after fill_page; commit_page compares against it to find the fields the
    // user changed.
    std::vector<std::string> shown_;  // the field texts as last shown
    std::string note_;                // what the order choice says next
    // on_key sets it before each key (-1 for Shift+Tab, else 1), and after_entry reads it to
    // decide on turning to the next page.
    int step_ = 1;                    // direction of the entry that is ending
};

void OrderEntry::title() {
    const Identity& id = s_.identity();
    screen::set_title(e_, order_title_line(account_number(), id.course, app_.activity,
                                           app_.page_name, page_ + 1, kRevisionText));
}

// Each account chosen leads into the order choice for it; leaving the account page ends order
// entry.
void OrderEntry::run() {
    for (;;) {
        if (!select_account()) return;
        choose_order();
    }
}

// ------------------------------------------------------------ account page

bool OrderEntry::read_account(const std::string& number) {
    std::string rec;
    int32_t r = s_.remote_record_request(kFileAccounts, kOpKeyedRead,
                                         key_account(number) + std::string(1, '\0'), &rec);
    // The key index answers with the first key that begins with the text:
    // only the account of exactly this number is taken.
    if (r < 1 || rec.size() < acct::SIZE) return false;
    if (get_text(reinterpret_cast<const uint8_t*>(rec.data()), acct::ACCOUNTNUMBER,
                 acct::ACCOUNTNUMBER_LEN) != number)
        return false;
    // Only the fixed record size is kept, even when the reply is longer.
    account_.assign(rec.begin(), rec.begin() + acct::SIZE);
    account_recno_ = r;
    return true;
}

// An account chosen from the account list, by its record number.
bool OrderEntry::read_account_record(int32_t recno) {
    std::string rec;
    // account_ takes the fetched record even when the call answers false for an empty account
    // number.
    if (!fetch_account_record(app_, recno, &rec)) return false;
    account_.assign(rec.begin(), rec.begin() + acct::SIZE);
    account_recno_ = recno;
    return !account_number().empty();
}

void OrderEntry::show_account_header() {
    const uint8_t* a = account_.data();
    auto t = [&](size_t off, size_t len) { return get_text(a, off, len); };
    auto put = [&](int col, int row, const std::string& text, size_t width,
                   uint8_t colour = kOnSilver) {
        screen::show_text(e_, pad(text, width), col, row, colour);
    };
    // Fixed screen positions: billing details at column 12, shipping at column 52, credit limit
    // and balance on rows 12 and 13.
    put(12, 6, account_name(), 30);
    put(12, 7, t(acct::PHONE, 13), 30);
    put(12, 8, t(acct::BILL_ADDR1, acct::BILL_ADDR_LEN), 30);
    put(12, 9, t(acct::BILL_ADDR2, acct::BILL_ADDR_LEN), 30);
    put(12, 10,
        city_line(t(acct::BILL_CITY, acct::BILL_CITY_LEN),
                  t(acct::BILL_STATE, acct::BILL_STATE_LEN), t(acct::BILL_ZIP, acct::BILL_ZIP_LEN)),
        30);
    put(52, 8, t(acct::SHIP_ADDR1, acct::SHIP_ADDR_LEN), 27);
    put(52, 9, t(acct::SHIP_ADDR2, acct::SHIP_ADDR_LEN), 27);
    put(52, 10,
        city_line(t(acct::SHIP_CITY, acct::SHIP_CITY_LEN),
                  t(acct::SHIP_STATE, acct::SHIP_STATE_LEN), t(acct::SHIP_ZIP, 10)),
        27);
    put(12, 12, terms_text(a), 16);
    int32_t limit = get_i32(a, acct::CREDITLIMIT), balance = get_i32(a, acct::BALANCE);
    put(52, 12, dollars(limit, "%-6.2F"), 14);
    // A balance at or above the limit shows in the warning colour, so equal values already warn.
    put(52, 13, dollars(balance, "%-6.2F"), 14, balance >= limit ? kColourWarning : kOnSilver);
    put(12, 14, "SEE POSTINGS DISPLAY", 20);
    put(12, 13, std::to_string(price_level()), 4);
}

bool OrderEntry::select_account() {
    // Answers true once account_ holds an account read from the host; false when the page cannot
    // be shown, or is cancelled, closed or left by CANCEL.
    app_.activity = "order:order1";
    FormSpec spec;
    spec.page = kPageAccount;
    // One field, the account number; F1 lists the accounts, and F3 and F6 are also taken.
    spec.fields = {text_field("account", 20)};
    spec.keys = {{screen::kVkF1, false, kKeysAccount},
                 {screen::kVkF1 + 2, false, ""},
                 {screen::kVkF1 + 5, false, ""}};
    spec.message = "Enter the account number and press Enter";
    Form f(e_, spec);
    if (!f.show()) {
        app_.message("The order page " + std::string(kPageAccount) + " is missing", Tone::warning);
        return false;
    }
    app_.page_name = kPageAccount;
    // Back from an order, the last account's number is already in the field.
    if (account_recno_ > 0) f.set_value(0, account_number());
    title();
    for (;;) {
        FormOutcome out = f.run();
        switch (out.how) {
            case FormExit::closed:
                app_.exit_client();
            case FormExit::cancel:
                return false;
            case FormExit::done: {
                std::string number = f.value(0);
                while (!number.empty() && number.back() == ' ') number.pop_back();
                // Trailing blanks are trimmed, and an empty number leaves the page running instead
                // of searching.
                if (number.empty()) continue;
                f.message("Reading the account...Please Wait");
                if (read_account(number)) {
                    show_account_header();
                    return true;
                }
                f.message("No account " + number + " - check the number (F1 lists the accounts)",
                          Tone::warning);
                screen::beep(e_);
                continue;
            }
            case FormExit::hot:
                if (out.spot.text == "OLDINV") {
                    look_up_old_invoice(app_);
                    // The old-invoice page replaced this one, so the account page is built and
                    // shown again from the start.
                    return select_account();
                }
                if (out.spot.text == "CANCEL") return false;
                f.message("Select an account first", Tone::warning);
                continue;
            case FormExit::key:
                if (out.key == screen::kVkF1 + 5) {
                    look_up_old_invoice(app_);
                    return select_account();
                }
                if (out.key == screen::kVkF1 + 2) {
                    f.message("Fax orders are not set up at this site", Tone::warning);
                    continue;
                }
                {
                    // F1: the account list, from what is typed so far.
                    std::string typed = f.value(0);
                    while (!typed.empty() && typed.back() == ' ') typed.pop_back();
                    // The account list is searched for the typed text with "*" appended. A chosen
                    // record becomes the account; otherwise the account page starts over.
                    int32_t n = table_search(app_, kFileAccounts, 1, typed + "*");
                    if (n > 0 && read_account_record(n)) return true;
                    return select_account();
                }
        }
    }
}

// Walks the account's postings from the newest back to the newest order
// that is not deleted, and loads it.
bool OrderEntry::last_order() {
    // The chain starts at HISTORYLR, or at POSTLASTRECORD when HISTORYLR names no record. Each
    // step goes to POSTPREVIOUS_RECORD, and at most 10000 steps are taken.
    int32_t n = get_i32(account_.data(), acct::HISTORYLR);
    if (recno_none(n)) n = get_i32(account_.data(), acct::POSTLASTRECORD);
    for (int steps = 0; steps < 10000 && !recno_none(n) && !recno_corrupt(n); steps++) {
        std::string rec;
        // Reads the raw posting record n straight from the postings file, post::SIZE bytes; a
        // short reply ends the search.
        int32_t got = s_.file_transfer("\\qxbpost", kCodeFileFetch, &rec, post::SIZE,
                                       static_cast<uint32_t>(n));
        if (got < static_cast<int32_t>(post::SIZE)) return false;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(rec.data());
        std::string texts = get_text(p, post::ACCOUNT, post::ACCOUNT_LEN) + " " +
                            get_text(p, post::DESCRIPTION, post::DESCRIPTION_LEN);
        // An order marked with "DELETE" in its account or description text is passed over, and so
        // is a posting of any other type.
        if (p[post::POSTTYPE] == post::TYPE_ORDER && texts.find("DELETE") == std::string::npos)
            return load_order(n);
        int32_t prev = get_i32(p, post::POSTPREVIOUS_RECORD);
        if (prev >= n) return false;  // chains run toward lower records
        n = prev;
    }
    return false;
}

void OrderEntry::choose_order() {
    // Shows the account page as an order menu until it is cancelled; each chosen action returns
    // here, and the account is read again after it.
    for (;;) {
        FormSpec spec;
        spec.page = kPageAccount;
        // F1 to F4, F6 and Page Down; F5 is not a key of this page.
        spec.keys = {{screen::kVkF1, false, kKeysChoice}, {screen::kVkF1 + 1, false, ""},
                     {screen::kVkF1 + 2, false, ""},      {screen::kVkF1 + 3, false, ""},
                     {screen::kVkF1 + 5, false, ""},      {screen::kVkPageDown, false, ""}};
        spec.message =
            note_.empty() ? "Choose the order: F2 the last order, Page Down a new order" : note_;
        note_.clear();
        Form f(e_, spec);
        if (!f.show()) return;
        app_.page_name = kPageAccount;
        // This page has no entry field, so the account number is drawn as text in the field
        // colour.
        screen::show_text(e_, pad(account_number(), 20), 12, 4, kColourField);
        show_account_header();
        title();
        FormOutcome out = f.run();
        std::string what;
        if (out.how == FormExit::closed) app_.exit_client();
        if (out.how == FormExit::cancel) return;
        if (out.how == FormExit::hot) what = out.spot.text;
        if (out.how == FormExit::key) {
            // Keys map to the words a hot spot's text may carry, so both paths meet below: F1
            // RECENT, F2 LAST, F3 FAX, F4 MSG, F6 OLDINV, Page Down NEW.
            switch (out.key - screen::kVkF1) {
                case 0:
                    what = "RECENT";
                    break;
                case 1:
                    what = "LAST";
                    break;
                case 2:
                    what = "FAX";
                    break;
                case 3:
                    what = "MSG";
                    break;
                case 5:
                    what = "OLDINV";
                    break;
                default:
                    what = out.key == screen::kVkPageDown ? "NEW" : "";
                    break;
            }
        }
        if (what == "CANCEL") return;
        if (what == "NEW") {
            new_order();
            lines_screen();
        } else if (what == "RECENT") {
            // The account's postings since its last statement; an order
            // chosen there is opened.
            int32_t n = postings_since_statement(app_, account_number());
            // A chosen posting that is not an open order leaves a note for the next pass instead
            // of a page.
            if (n > 0 && !open_chosen(n)) note_ = "That posting is no order to open";
        } else if (what == "LAST") {
            app_.message("Loading Order, please Wait");
            if (!last_order()) {
                app_.message("No order found for this account", Tone::warning);
                screen::beep(e_);
                app_.pause(1500);
                continue;
            }
            lines_screen();
        } else if (what == "MSG") {
            messages();
        } else if (what == "OLDINV") {
            look_up_old_invoice(app_);
        } else if (what == "FAX") {
            app_.message("Fax orders are not set up at this site", Tone::warning);
            app_.pause(1500);
        }
        // The account again: its balance moves with every saved order.
        read_account(account_number());
    }
}

// ------------------------------------------------------------ the order

void OrderEntry::new_order() {
    // Clears every part of the order, so a load or a new order never keeps lines, cached items or
    // a page from the one before.
    std::fill(posting_.begin(), posting_.end(), 0);
    std::fill(lines_.begin(), lines_.end(), 0);
    items_.clear();
    posting_recno_ = 0;
    prefix_.clear();
    number_ = 0;
    total_ = 0;
    page_ = 0;
}

bool OrderEntry::load_order(int32_t recno) {
    // Cleared first, so a posting that cannot be read leaves an empty order with posting_recno_ 0.
    new_order();
    std::string rec;
    int32_t r =
        s_.remote_record_request(kFilePostings, kOpReadByNumber, Client::number_data(recno), &rec);
    if (r < 1 || rec.size() < post::SIZE) return false;
    posting_.assign(rec.begin(), rec.begin() + post::SIZE);
    posting_recno_ = recno;
    prefix_ = posting_prefix(posting_.data());
    number_ = get_i32(posting_.data(), post::DOCNUMBER);
    // Tee-time postings have no document.
    if (get_text(posting_.data(), post::DESCRIPTION, post::DESCRIPTION_LEN).find("Tee Time") !=
        std::string::npos)
        return true;
    std::string doc;
    int16_t arch_len = get_i16(posting_.data(), post::ARCHLENGTH);
    // ARCHLENGTH below zero means the document is its own file under doc_name(). Above zero it
    // sits in the archive at ARCHOFFSET, and zero loads no lines.
    if (arch_len < 0) {
        if (!s_.fetch_file(doc_name(), 30000, &doc)) doc.clear();
    } else if (arch_len > 0) {
        // From the archive: the document becomes its file again and the
        // posting says so. The posting is written in place by its record
        // number, so that its booked quantities stay as they are.
        int32_t off = get_i32(posting_.data(), post::ARCHOFFSET);
        int32_t got = s_.file_transfer("\\qxbarch", kCodeFileFetch, &doc, -arch_len,
                                       static_cast<uint32_t>(off));
        if (got < 0) doc.clear();
        if (!doc.empty()) {
            s_.file_transfer(doc_name(), kCodeFileStore, &doc, static_cast<int32_t>(doc.size()), 1);
            // The posting now reads as not archived and not closed, so the next load fetches the
            // file instead.
            put_i32(posting_.data(), post::ARCHOFFSET, 0);
            put_i16(posting_.data(), post::ARCHLENGTH, -1);
            posting_[post::CLOSED] = 0;
            std::string body(posting_.begin(), posting_.end());
            s_.remote_record_request(kFilePostings, kOpWriteByNumber,
                                     Client::write_data(recno, body));
        }
    }
    // Lines past kOrderLines are dropped; a failed fetch leaves doc empty and the order with no
    // lines.
    size_t n = order_line_count(reinterpret_cast<const uint8_t*>(doc.data()), doc.size());
    if (n > kOrderLines) n = kOrderLines;
    std::memcpy(lines_.data(), doc.data(), n * orderline::SIZE);
    total_ = price_order(lines_.data());
    return true;
}

bool OrderEntry::open_chosen(int32_t recno) {
    app_.message("Loading Order, please Wait");
    // The posting is loaded before its type is checked, so a refusal still leaves it in posting_.
    if (!load_order(recno)) return false;
    std::string texts = get_text(posting_.data(), post::ACCOUNT, post::ACCOUNT_LEN) + " " +
                        get_text(posting_.data(), post::DESCRIPTION, post::DESCRIPTION_LEN);
    if (posting_[post::POSTTYPE] != post::TYPE_ORDER || texts.find("DELETE") != std::string::npos)
        return false;
    lines_screen();
    return true;
}

bool OrderEntry::open_elsewhere(int32_t recno) {
    app_.activity = "order:order1";
    std::string rec;
    // The posting is read here only to find its account; open_chosen reads it again through
    // load_order.
    if (s_.remote_record_request(kFilePostings, kOpReadByNumber, Client::number_data(recno), &rec) <
            1 ||
        rec.size() < post::SIZE)
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(rec.data());
    if (p[post::POSTTYPE] != post::TYPE_ORDER ||
        !read_account(get_text(p, post::ACCOUNT, post::ACCOUNT_LEN)))
        return false;
    return open_chosen(recno);
}

bool OrderEntry::locked() const {
    // An invoice with money applied to it, or closed by the archiving, is
    // kept as it is unless the user may change invoices.
    if (posting_recno_ <= 0) return false;
    // Any money applied, or the closed flag, locks a saved order: an APPLIED of 1000 is enough. A
    // new order is never locked.
    return get_i32(posting_.data(), post::APPLIED) != 0 || posting_[post::CLOSED] != 0;
}

bool OrderEntry::look_up_item(uint8_t* l, const std::string& code) {
    // Codes map to item numbers through item_of_code; the keyed read must return exactly that
    // number, not the first longer one.
    std::string number = item_of_code(code);
    auto it = items_.find(number);
    if (it == items_.end()) {
        std::string rec;
        int32_t r = s_.remote_record_request(kFileInventory, kOpKeyedRead,
                                             key_item(number) + std::string(1, '\0'), &rec);
        if (r < 1 || rec.size() < inv::SIZE ||
            get_text(reinterpret_cast<const uint8_t*>(rec.data()), inv::ITEMNUMBER,
                     inv::ITEMNUMBER_LEN) != number)
            return false;
        it = items_.emplace(number, Bytes(rec.begin(), rec.begin() + inv::SIZE)).first;
    }
    // The line takes its price at the account's price level.
    fill_line_from_item(l, it->second.data(), price_level());
    return true;
}

// ------------------------------------------------------------ lines page

std::string dim_text(int v) { return v == 0 ? "" : std::to_string(v); }

void OrderEntry::fill_page(Form& f) {
    // shown_ is sized to the form's fields and rebuilt on every fill.
    shown_.assign(static_cast<size_t>(f.fields()), "");
    for (int k = 0; k < kLinesPerPage; k++) {
        const uint8_t* l = line(static_cast<size_t>(page_ * kLinesPerPage + k));
        std::string code = get_text(l, orderline::ITEMCODE, orderline::ITEMCODE_LEN);
        std::vector<std::string> v(kFieldsPerLine);
        // A line without an item code shows as sixteen empty fields.
        if (!code.empty()) {
            v[kColCode] = code;
            v[kColPrice] = dollars(get_i32(l, orderline::UNITPRICE), "%3.2F");
            v[kColQty] = fmt("%f", static_cast<double>(get_f32(l, orderline::QUANTITY)));
            v[kColDesc] = get_text(l, orderline::DESCRIPTION, orderline::DESCRIPTION_LEN);
            v[kColChop1] = dim_text(get_i16(l, orderline::CHOP1_WHOLE));
            v[kColChop1Num] = dim_text(l[orderline::CHOP1_NUM]);
            // A denominator shows only beside a nonzero numerator; the discount shows only to
            // ADMIN and WS users.
            v[kColChop1Den] = l[orderline::CHOP1_NUM] ? dim_text(l[orderline::CHOP1_DEN]) : "";
            v[kColChop2] = dim_text(get_i16(l, orderline::CHOP2_WHOLE));
            v[kColChop2Num] = dim_text(l[orderline::CHOP2_NUM]);
            v[kColChop2Den] = l[orderline::CHOP2_NUM] ? dim_text(l[orderline::CHOP2_DEN]) : "";
            v[kColDiscount] = admin_ws_ ? dim_text(get_i16(l, orderline::LINEDISCOUNT)) : "";
            v[kColRail] = dim_text(get_i16(l, orderline::RAIL_WHOLE));
            v[kColRailNum] = dim_text(l[orderline::RAIL_NUM]);
            v[kColRailDen] = l[orderline::RAIL_NUM] ? dim_text(l[orderline::RAIL_DEN]) : "";
            v[kColWidth] = fmt("%f", static_cast<double>(get_f32(l, orderline::WIDTH)));
            v[kColAmount] = dollars(get_i32(l, orderline::AMOUNT), "%-4.2F");
        }
        for (int c = 0; c < kFieldsPerLine; c++) {
            int i = k * kFieldsPerLine + c;
            f.set_value(i, v[static_cast<size_t>(c)]);
            // What the field can hold is what counts as shown.
            shown_[static_cast<size_t>(i)] = f.value(i);
        }
        screen::show_text(e_, fmt("%3d", page_ * kLinesPerPage + k + 1), 0,
                          kFirstLineRow + k * kRowsPerLine, kNavyOnSilver);
    }
    // Skips depend on the values just set, so they come after them.
    update_skips(f);
    show_totals();
}

void OrderEntry::update_skips(Form& f) {
    for (int k = 0; k < kLinesPerPage; k++) {
        int b = k * kFieldsPerLine;
        auto empty_num = [&](int c) {
            const std::string& v = f.value(b + c);
            // A numerator counts as empty when atoi reads it as 0: "", "0" and "abc" all make its
            // denominator display-only.
            return v.empty() || std::atoi(v.c_str()) == 0;
        };
        f.set_display_only(b + kColChop1Den, empty_num(kColChop1Num));
        f.set_display_only(b + kColChop2Den, empty_num(kColChop2Num));
        f.set_display_only(b + kColRailDen, empty_num(kColRailNum));
        f.set_display_only(b + kColDiscount, !admin_ws_);
        // Golfers buy at the pro shop's prices.
        f.set_display_only(b + kColPrice, customer_);
        if (customer_) f.set_tone(b + kColPrice, Tone::dimmed);
        // The amount is computed, never typed.
        f.set_display_only(b + kColAmount, true);
    }
}

void OrderEntry::commit_page(Form& f) {
    bool changed = false;
    for (int k = 0; k < kLinesPerPage; k++) {
        uint8_t* l = line(static_cast<size_t>(page_ * kLinesPerPage + k));
        int b = k * kFieldsPerLine;
        // A field counts as changed when its text differs from what fill_page left in shown_.
        auto moved = [&](int c) { return f.value(b + c) != shown_[static_cast<size_t>(b + c)]; };
        auto num = [&](int c) { return std::atoi(f.value(b + c).c_str()); };
        bool line_changed = false;
        for (int c = 0; c < kFieldsPerLine; c++) line_changed |= moved(c);
        if (!line_changed) continue;
        changed = true;
        if (moved(kColCode)) {
            std::string code = f.value(b + kColCode);
            while (!code.empty() && code.back() == ' ') code.pop_back();
            // Clearing the code empties the whole line.
            if (code.empty()) {
                std::memset(l, 0, orderline::SIZE);
                continue;
            }
            bool was_empty = get_text(l, orderline::ITEMCODE, orderline::ITEMCODE_LEN).empty();
            put_text(l, orderline::ITEMCODE, orderline::ITEMCODE_LEN, code);
            // A quantity of 1 is set only on a line that had no item; a changed code keeps the
            // quantity it had.
            if (was_empty) put_f32(l, orderline::QUANTITY, 1.0f);
            if (!look_up_item(l, code)) {
                // Not found: no description and no price; priced at 0.
                put_text(l, orderline::DESCRIPTION, orderline::DESCRIPTION_LEN, "");
                put_i32(l, orderline::UNITPRICE, 0);
                std::memset(l + orderline::STOCKREF, 0, 4);
                app_.message("Item " + item_of_code(code) + " not found", Tone::warning);
                screen::beep(e_);
            }
            // The other fields of this line now come from the item.
            continue;
        }
        // Price text is in dollars, stored in cents: "12.50" becomes 1250, rounded to the nearest
        // cent by llround.
        if (moved(kColPrice))
            put_i32(l, orderline::UNITPRICE,
                    static_cast<int32_t>(std::llround(
                        std::strtod(f.value(b + kColPrice).c_str(), nullptr) * 100.0)));
        if (moved(kColQty))
            put_f32(l, orderline::QUANTITY, std::strtof(f.value(b + kColQty).c_str(), nullptr));
        if (moved(kColDesc))
            put_text(l, orderline::DESCRIPTION, orderline::DESCRIPTION_LEN, f.value(b + kColDesc));
        struct Dim {
            int col;
            size_t off;
            bool wide;
        } dims[] = {{kColChop1, orderline::CHOP1_WHOLE, true},
                    {kColChop1Num, orderline::CHOP1_NUM, false},
                    {kColChop1Den, orderline::CHOP1_DEN, false},
                    {kColChop2, orderline::CHOP2_WHOLE, true},
                    {kColChop2Num, orderline::CHOP2_NUM, false},
                    {kColChop2Den, orderline::CHOP2_DEN, false},
                    {kColRail, orderline::RAIL_WHOLE, true},
                    {kColRailNum, orderline::RAIL_NUM, false},
                    {kColRailDen, orderline::RAIL_DEN, false},
                    {kColDiscount, orderline::LINEDISCOUNT, true}};
        // Numbers are clamped to what the record holds: a numerator of 300 stores 255, a negative
        // one stores 0, and a whole of 40000 stores 32767.
        for (const Dim& d : dims) {
            if (!moved(d.col)) continue;
            int v = num(d.col);
            if (d.wide) {
                put_i16(l, d.off,
                        static_cast<int16_t>(v < -32768  ? -32768
                                             : v > 32767 ? 32767
                                                         : v));
            } else {
                l[d.off] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
        if (moved(kColWidth))
            put_f32(l, orderline::WIDTH, std::strtof(f.value(b + kColWidth).c_str(), nullptr));
    }
    // Every line: an empty numerator clears its denominator; users without
    // the levels give no discount.
    for (size_t i = 0; i < kOrderLines; i++) {
        uint8_t* l = line(i);
        if (l[orderline::CHOP1_NUM] == 0) l[orderline::CHOP1_DEN] = 0;
        if (l[orderline::CHOP2_NUM] == 0) l[orderline::CHOP2_DEN] = 0;
        if (l[orderline::RAIL_NUM] == 0) l[orderline::RAIL_DEN] = 0;
        if (!admin_ws_) put_i16(l, orderline::LINEDISCOUNT, 0);
    }
    // The total is priced over all lines of all pages, not only this one.
    total_ = price_order(lines_.data());
    if (changed) {
        int focus = f.focused();
        // The page is refilled only after a change, so computed amounts and looked-up items show
        // while the cursor stays in place.
        fill_page(f);
        f.focus(focus);
    }
}

void OrderEntry::show_lines_header() {
    std::string text1 = get_text(posting_.data(), shipto::TEXT1, shipto::TEXT1_LEN);
    // A saved order shows its prefix and number, so prefix "T" and number 12 give "T12"; a new one
    // says NEW ORDER.
    std::string t = posting_recno_ > 0
                        ? fmt("%s - %s%ld %s", account_name().c_str(), prefix_.c_str(),
                              static_cast<long>(number_), text1.c_str())
                        : fmt("%s - NEW ORDER %s", account_name().c_str(), text1.c_str());
    screen::show_text(e_, pad(" " + t, 80), 0, kRowTitle, kOnNavyGold);
    std::string acct_line = " Account " + account_number() + "   Terms " +
                            terms_text(account_.data()) + "   Price level " +
                            std::to_string(price_level());
    screen::show_text(e_, pad(acct_line, 80), 0, kRowAccount, kOnNavy);
    std::string updated;
    if (posting_recno_ > 0) {
        std::string by = get_text(posting_.data(), post::ENTEREDBY, post::ENTEREDBY_LEN);
        std::string when = date_text(get_i32(posting_.data(), post::LASTCHANGED));
        // With no ENTEREDBY text the line gives only the date.
        updated = by.empty() ? fmt("Last updated on %s", when.c_str())
                             : fmt("Last updated by %s on %s", by.c_str(), when.c_str());
    }
    screen::show_text(e_, pad(updated, 60), 2, kRowUpdated, kOnSilver);
    if (customer_) {
        // The golfer's words for what the page says to the shop's staff.
        screen::show_text(e_, pad("", 20), 60, 0, kOnNavy);
        screen::show_text(e_, "PRO SHOP ORDER", 64, 0, kOnNavyGold);
        const char* help[] = {
            "  Tab or Enter: next field   Shift+Tab: back   Up/Down: line above/below",
            "  PgDn/PgUp: next/previous page   F5 insert a line   F6 delete the line",
            "  F1 lists the items   END places the order   Esc leaves without ordering"};
        for (int i = 0; i < 3; i++)
            screen::show_text(e_, pad(help[i], 80), 0, kRowCustomerHelp + i, kGreenOnSilver);
    }
}

void OrderEntry::show_totals() {
    // A saved order uses its own posting's discount, a new one the account's.
    int pct = posting_recno_ > 0 ? posting_[post::DISCOUNTPCT] : account_[acct::DISCOUNTPCT];
    std::string subs = dollars(total_, "%-5.2F");
    std::string totals = "SUBS: " + pad(subs, 12) +
                         "  TOTAL DUE: " + pad(dollars(net_amount(total_, pct), "%-5.2F"), 12);
    screen::show_text(e_, pad(totals, 56), 2, kRowTotals, kNavyOnSilver);
    // PAID needs a nonzero net amount fully applied: a net of 2500 with 2500 applied shows it, and
    // a net of 0 never does.
    bool paid =
        posting_recno_ > 0 && get_i32(posting_.data(), post::NETAMOUNT) != 0 &&
        get_i32(posting_.data(), post::APPLIED) == get_i32(posting_.data(), post::NETAMOUNT);
    screen::show_text(e_, paid ? "PAID" : "    ", 62, kRowTotals, kRedOnSilver);
    int used = 0;
    // Counts the lines with an item code on every page, not only the one shown.
    for (size_t i = 0; i < kOrderLines; i++)
        if (line(i)[orderline::ITEMCODE] != 0) used++;
    screen::show_text(
        e_,
        pad(fmt("Page %d of %d   lines %d to %d   %d lines in the order", page_ + 1, kPages,
                page_ * kLinesPerPage + 1, page_ * kLinesPerPage + kLinesPerPage, used),
            60),
        2, kRowPage, kOnSilver);
}

void OrderEntry::change_page(Form& f, int page, int focus) {
    // The page is committed before the range check, so edits are kept even when the turn is
    // refused at the first or last page.
    commit_page(f);
    if (page < 0 || page >= kPages) {
        screen::beep(e_);
        return;
    }
    page_ = page;
    fill_page(f);
    f.focus(focus);
    title();
}

void OrderEntry::insert_line(size_t at) {
    if (at >= kOrderLines) return;
    // Lines at to the second-to-last move down one, and whatever was in the last line is dropped:
    // an insert at 0 with every line used loses the last one.
    std::memmove(line(at + 1), line(at), (kOrderLines - at - 1) * orderline::SIZE);
    std::memset(line(at), 0, orderline::SIZE);
}

void OrderEntry::delete_line(size_t at) {
    if (at >= kOrderLines) return;
    // The lines after at move up one, and the last line is cleared.
    std::memmove(line(at), line(at + 1), (kOrderLines - at - 1) * orderline::SIZE);
    std::memset(line(kOrderLines - 1), 0, orderline::SIZE);
}

void OrderEntry::lines_screen() {
    // Builds the eighty-field form and runs it until Escape or a successful save or deletion,
    // handling the page's function keys in between.
    FormSpec spec;
    spec.page = kPageLines;
    // Each line's fields are pushed in the order of the Column enum, sixteen per line, eighty per
    // page.
    for (int k = 0; k < kLinesPerPage; k++) {
        // Typing into a number replaces it; the description is edited.
        auto number = [](const char* name, int width, const char* picture = "") {
            FieldSpec fs;
            fs.name = name;
            fs.width = width;
            fs.picture = picture;
            fs.replace = true;
            return fs;
        };
        FieldSpec code = number("code", 14);
        code.upper = true;
        spec.fields.push_back(code);
        spec.fields.push_back(number("price", 7));
        spec.fields.push_back(number("quantity", 8));
        spec.fields.push_back(text_field("description", 32));
        for (int d = 0; d < 2; d++) {
            spec.fields.push_back(number("whole", 3, "999"));
            spec.fields.push_back(number("numerator", 2, "99"));
            spec.fields.push_back(number("denominator", 2, "99"));
        }
        spec.fields.push_back(number("discount", 3, "999"));
        spec.fields.push_back(number("rail", 3, "999"));
        spec.fields.push_back(number("numerator", 2, "99"));
        spec.fields.push_back(number("denominator", 2, "99"));
        spec.fields.push_back(number("width", 8));
        spec.fields.push_back(number("amount", 10));
    }
    // Staff keys are End, F4, F8, F12, F5, F6 and F7. The golfer's page keeps only F1, End, F5 and
    // F6, so saving with printing, messages and deleting are staff keys.
    spec.keys = {{screen::kVkEnd, false, kKeysLines}, {screen::kVkF1 + 3, false, ""},
                 {screen::kVkF1 + 7, false, ""},      {screen::kVkF1 + 11, false, ""},
                 {screen::kVkF1 + 4, false, ""},      {screen::kVkF1 + 5, false, ""},
                 {screen::kVkF1 + 6, false, ""}};
    if (customer_)
        spec.keys = {{screen::kVkF1, false, kKeysCustomerLines},
                     {screen::kVkEnd, false, ""},
                     {screen::kVkF1 + 4, false, ""},
                     {screen::kVkF1 + 5, false, ""}};
    spec.message = posting_recno_ > 0 ? "Change the order, then END to save it"
                                      : "Enter the order lines, then END to save";
    if (customer_)
        spec.message = "Type an item code (F1 lists the items) and the quantity; END places it";
    spec.after_entry = [this](Form& f, int field) {
        // Each ended entry first commits the page, so the order and its total follow every field
        // as it is left.
        commit_page(f);
        // Forward from the last field of the page: the next page.
        if (step_ > 0 && f.next_input_field(field, 1) <= field && page_ + 1 < kPages) {
            page_++;
            fill_page(f);
            title();
        }
        return false;
    };
    spec.on_key = [this](Form& f, const screen::InputEvent& ev) {
        if (ev.kind != screen::InputEvent::key_down) return false;
        // Recorded for after_entry before the form acts on the key.
        step_ = ev.key == screen::kVkTab && ev.shift ? -1 : 1;
        int at = f.focused();
        if (ev.key == screen::kVkTab && ev.shift && f.next_input_field(at, -1) < 0) {
            // Back from the first field: the previous page, its last field.
            if (page_ == 0) return true;
            int last = f.fields() - 1;
            while (last > 0 && !f.takes_input(last)) last--;
            change_page(f, page_ - 1, last);
            return true;
        }
        if (ev.key == screen::kVkPageDown || ev.key == screen::kVkPageUp) {
            // Page turns keep the column: focus 37 (column 5) lands on field 5 of the new page.
            change_page(f, page_ + (ev.key == screen::kVkPageDown ? 1 : -1), at % kFieldsPerLine);
            return true;
        }
        if (ev.key == screen::kVkDown || ev.key == screen::kVkUp) {
            // The same column of the next or previous line, across pages.
            int col = at % kFieldsPerLine,
                row = at / kFieldsPerLine + (ev.key == screen::kVkDown ? 1 : -1);
            if (row >= kLinesPerPage) {
                change_page(f, page_ + 1, col);
            } else if (row < 0) {
                // Up from the top line lands on the bottom line of the page before: column 5 gives
                // field 69.
                change_page(f, page_ - 1, (kLinesPerPage - 1) * kFieldsPerLine + col);
            } else {
                commit_page(f);
                int to = row * kFieldsPerLine + col;
                // A target that takes no input, such as a skipped denominator, falls back to the
                // line's code field.
                if (!f.takes_input(to)) to = row * kFieldsPerLine;
                f.focus(to);
            }
            return true;
        }
        return false;
    };
    Form f(e_, spec);
    if (!f.show()) {
        app_.message("The order page " + std::string(kPageLines) + " is missing", Tone::warning);
        return;
    }
    app_.page_name = kPageLines;
    // Every visit starts on the first page with the code of the first line focused.
    page_ = 0;
    show_lines_header();
    fill_page(f);
    f.focus(0);
    title();
    for (;;) {
        FormOutcome out = f.run();
        if (out.how == FormExit::closed) app_.exit_client();
        if (out.how == FormExit::cancel) return;
        // Only key exits act here; other exits run the form again.
        if (out.how != FormExit::key) continue;
        // Committed before any action, so insert, delete and save see the fields as typed.
        commit_page(f);
        size_t at = static_cast<size_t>(page_ * kLinesPerPage + f.focused() / kFieldsPerLine);
        int fk = out.key - screen::kVkF1;
        if (customer_ && fk == 0) {
            pick_item(f);
            continue;
        }
        if (out.key == screen::kVkEnd || fk == 7 || fk == 11) {
            // End only saves (mode 0), F12 saves and prints once (1), and F8 prints twice (2); a
            // successful save leaves the page.
            int mode = out.key == screen::kVkEnd ? 0 : fk == 7 ? 2 : 1;
            if (save_order(mode)) return;
        } else if (fk == 3) {
            messages();
        } else if (fk == 4) {
            insert_line(at);
        } else if (fk == 5) {
            delete_line(at);
        } else if (fk == 6) {
            if (posting_recno_ <= 0) {
                app_.message("A new order has nothing to delete: Escape leaves it", Tone::warning);
                continue;
            }
            if (delete_order()) return;
        }
        // Back to the lines as they are now.
        int focus = f.focused();
        // A dialog or message may have drawn over the page, so it is shown again and refilled from
        // the order.
        f.show();
        show_lines_header();
        total_ = price_order(lines_.data());
        fill_page(f);
        f.focus(focus);
        title();
    }
}

// ------------------------------------------------------------ save

bool OrderEntry::save_order(int mode) {
    // A locked order is refused before any saving message and without writing anything.
    if (!admin_ws_ && locked()) {
        app_.message("This invoice is locked: it can only be changed by ADMIN or WS",
                     Tone::warning);
        return false;
    }
    if (mode == 2)
        app_.message("Saving and Printing the Order TWICE");
    else if (mode == 1)
        app_.message("Saving and Printing the Order");
    else
        app_.message("Saving the Order...Please Wait");
    total_ = price_order(lines_.data());

    Bytes p(post::SIZE, 0);
    bool is_new = posting_recno_ <= 0;
    // A golfer's order must have a nonzero total; staff orders may be saved at 0.
    if (customer_ && total_ == 0) {
        app_.message("Your order has no items yet - type an item code (F1 lists them)",
                     Tone::warning);
        screen::beep(e_);
        return false;
    }
    // A new posting is built from the account: its number, type, terms and discount, the current
    // time, the not-archived marks and a ship-to address.
    if (is_new) {
        put_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN, account_number());
        put_i32(p.data(), post::DOCNUMBER, -1);
        if (customer_) {
            // A golfer's order carries the prefix "T" and number 0: the host
            // gives it the next free "T" number as it takes it in, so two
            // golfers ordering at once never share a number (an unnumbered
            // one would get the site's prefix). The number comes back with
            // the stored posting below.
            put_i32(p.data(), post::DOCNUMBER, 0);
            put_text(p.data(), post::DOCPREFIX, post::DOCPREFIX_LEN, kCustomerPrefix);
        }
        p[post::POSTTYPE] = post::TYPE_ORDER;
        p[post::NETDAYS] = account_[acct::NETDAYS];
        p[post::DISCOUNTPCT] = account_[acct::DISCOUNTPCT];
        put_i32(p.data(), post::POSTDATE, static_cast<int32_t>(std::time(nullptr)));
        put_i32(p.data(), post::ARCHOFFSET, 0);
        put_i16(p.data(), post::ARCHLENGTH, -1);
        // Ship to the account's shipping address, or its billing address
        // when it has none.
        bool ship = !get_text(account_.data(), acct::SHIP_ADDR1, acct::SHIP_ADDR_LEN).empty();
        // Every ship-to part comes from the shipping address when its first line is filled, else
        // from the billing address, so the two are never mixed.
        auto from = [&](size_t ship_off, size_t bill_off, size_t len, size_t to, size_t to_len) {
            put_text(p.data(), to, to_len,
                     get_text(account_.data(), ship ? ship_off : bill_off, len));
        };
        from(acct::SHIP_ADDR1, acct::BILL_ADDR1, acct::SHIP_ADDR_LEN, shipto::ADDR1,
             shipto::ADDR_LEN);
        from(acct::SHIP_ADDR2, acct::BILL_ADDR2, acct::SHIP_ADDR_LEN, shipto::ADDR2,
             shipto::ADDR_LEN);
        from(acct::SHIP_CITY, acct::BILL_CITY, acct::SHIP_CITY_LEN, shipto::CITY, shipto::CITY_LEN);
        from(acct::SHIP_STATE, acct::BILL_STATE, acct::SHIP_STATE_LEN, shipto::STATE,
             shipto::STATE_LEN);
        from(acct::SHIP_ZIP, acct::BILL_ZIP, acct::BILL_ZIP_LEN, shipto::ZIP, shipto::ZIP_LEN);
    } else {
        // A saved order is read back from the host, and only its amounts and ENTEREDBY change, so
        // the other fields the host holds are kept.
        std::string rec;
        int32_t r = s_.remote_record_request(kFilePostings, kOpReadByNumber,
                                             Client::number_data(posting_recno_), &rec);
        if (r < 1 || rec.size() < post::SIZE) {
            app_.message("The order could not be read back - it was not saved", Tone::warning);
            return false;
        }
        p.assign(rec.begin(), rec.begin() + post::SIZE);
    }
    put_i32(p.data(), post::FULLAMOUNT, total_);
    put_i32(p.data(), post::NETAMOUNT, net_amount(total_, p[post::DISCOUNTPCT]));
    put_text(p.data(), post::ENTEREDBY, post::ENTEREDBY_LEN, s_.identity().user);

    std::string body(p.begin(), p.end()), back;
    int32_t recno = s_.remote_record_request(kFilePostings, kOpWriteByNumber,
                                             Client::write_data(is_new ? 0 : -1, body), &back);
    // A reply below 1 means nothing was stored, and none of the steps below runs.
    if (recno < 1) {
        app_.message("The order could not be saved", Tone::warning);
        screen::beep(e_);
        return false;
    }
    // The stored posting, numbered by the host (the write's reply carries it
    // too, when the read fails).
    std::string rec;
    // The host numbers a new order, so the stored posting is read back. When that read fails the
    // write's reply is used, and when both fail p stays as sent.
    if (s_.remote_record_request(kFilePostings, kOpReadByNumber, Client::number_data(recno),
                                 &rec) >= 1 &&
        rec.size() >= post::SIZE)
        p.assign(rec.begin(), rec.begin() + post::SIZE);
    else if (back.size() >= post::SIZE)
        p.assign(back.begin(), back.begin() + post::SIZE);
    posting_ = p;
    posting_recno_ = recno;
    prefix_ = posting_prefix(p.data());
    number_ = get_i32(p.data(), post::DOCNUMBER);

    // The document: the lines that are not empty, in their order.
    std::string doc;
    for (size_t i = 0; i < kOrderLines; i++)
        if (line(i)[orderline::ITEMCODE] != 0)
            doc.append(reinterpret_cast<const char*>(line(i)), orderline::SIZE);
    s_.file_transfer(doc_name(), kCodeFileStore, &doc, static_cast<int32_t>(doc.size()), 1);

    // The quantities into the inventory counts, as a sale.
    std::string book(2, '\0');
    // The request is a two-byte field whose first byte is 1, then the posting's record number in
    // four bytes.
    book[0] = 1;
    s_.remote_record_request(kFilePostings, kOpOrderToInventory,
                             book + u32_bytes(static_cast<uint32_t>(recno)));

    int copies = mode;
    // A plain End on an order never printed still prints: one copy for other users, while ADMIN or
    // WS users are asked for 0, 1 or 2. Printing a printed order again needs F12 or F8.
    if (mode == 0 && p[post::PRINTCOUNT] == 0) {
        if (!admin_ws_) {
            copies = 1;
        } else {
            std::string n = choose(app_, kPagePrint, {{'1', "1"}, {'0', "0"}, {'2', "2"}},
                                   "How many copies of the invoice? Press 0, 1 or 2");
            copies = n.empty() ? 0 : std::atoi(n.c_str());
        }
    }
    // The print request: account record, posting record, a flag byte of 1 and the document name.
    std::string request = u32_bytes(static_cast<uint32_t>(account_recno_)) +
                          u32_bytes(static_cast<uint32_t>(recno)) + std::string(1, '\1') +
                          doc_name();
    // At most two copies, with a pause before the second.
    for (int c = 0; c < copies && c < 2; c++) {
        if (c > 0) app_.pause(2000);
        app_.message(fmt("Printing the invoice %s%ld (%d of %d)", prefix_.c_str(),
                         static_cast<long>(number_), c + 1, copies));
        s_.request(kCodePrintInvoice, request.data(), request.size());
    }
    note_ = fmt("Order %s%ld saved", prefix_.c_str(), static_cast<long>(number_));
    return true;
}

// ------------------------------------------------------------ customer

// F1 on the golfer's order: the pro shop's items; the chosen one goes into
// the focused line.
void OrderEntry::pick_item(Form& f) {
    // Rounds the focus down to the first field of its line: focus 37 gives 32.
    int at = f.focused() / kFieldsPerLine * kFieldsPerLine;
    int32_t n = table_search(app_, kFileInventory, 1, "*");
    std::string rec;
    std::string number;
    if (n > 0 &&
        s_.remote_record_request(kFileInventory, kOpReadByNumber, Client::number_data(n), &rec) >=
            1 &&
        rec.size() >= inv::SIZE)
        number = get_text(reinterpret_cast<const uint8_t*>(rec.data()), inv::ITEMNUMBER,
                          inv::ITEMNUMBER_LEN);
    // The item list drew over the page, so it is shown and filled again before the choice is
    // placed.
    f.show();
    show_lines_header();
    fill_page(f);
    if (!number.empty()) {
        f.set_value(at + kColCode, number);
        // Committing the new code looks up the item and fills the line; the cursor then goes to
        // its quantity.
        commit_page(f);
        at += kColQty;
    }
    f.focus(at);
    title();
}

bool OrderEntry::run_customer() {
    app_.activity = "order:order1";
    std::string number, name;
    // The golfer's account number comes from customer_account and must also be found on the host.
    if (!customer_account(&number, &name) || !read_account(number)) {
        app_.message("Your account is not on this computer - enter your account first",
                     Tone::warning);
        screen::beep(e_);
        app_.pause(3000);
        return false;
    }
    new_order();
    lines_screen();
    // posting_recno_ becomes positive only when save_order stored the order, so Escape or a failed
    // save reports nothing placed.
    if (posting_recno_ <= 0) return false;
    app_.message(
        fmt("Thank you - your order %s%ld is placed", prefix_.c_str(), static_cast<long>(number_)));
    app_.pause(3000);
    return true;
}

bool OrderEntry::delete_order() {
    if (!admin_ws_ && locked()) {
        app_.message("This invoice is locked: it can only be deleted by ADMIN or WS",
                     Tone::warning);
        return false;
    }
    // The mark is "-" plus prefix and number, as in "-T12"; the note drops the dash.
    std::string mark = fmt("-%s%ld", prefix_.c_str(), static_cast<long>(number_));
    // Return answers "NO", the first key, so only Y or a YES hot spot deletes.
    std::string yes = choose(app_, kPageDelete, {{'n', "NO"}, {'y', "YES"}},
                             "Delete this order? Y deletes it, N or Escape keeps it",
                             [&] { screen::show_text(e_, mark, 22, 10, 0x34); });
    if (yes != "YES") return false;
    std::string rec;
    // The posting is read fresh and only its type changes to TYPE_DELETE; this code does not touch
    // the document file.
    if (s_.remote_record_request(kFilePostings, kOpReadByNumber,
                                 Client::number_data(posting_recno_), &rec) < 1 ||
        rec.size() < post::SIZE)
        return false;
    rec.resize(post::SIZE);
    rec[post::POSTTYPE] = static_cast<char>(post::TYPE_DELETE);
    s_.remote_record_request(kFilePostings, kOpWriteByNumber, Client::write_data(-1, rec));
    note_ = "Order " + mark.substr(1) + " deleted";
    return true;
}

// ------------------------------------------------------------ messages

void OrderEntry::messages() {
    std::string number = account_number();
    std::string remote = "\\MESSAGES\\" + number + ".TXT";
    // Other users only get a note, and no file is fetched.
    if (!admin_ws_) {
        note_ = "Account messages are kept by ADMIN and WS users";
        return;
    }
    // The messages are edited in a local copy named after the account, which is removed afterwards
    // whether or not they were stored.
    bool stored = edit_remote_text(app_, remote, number + ".txt", true);
    unlink(host_path(number + ".txt").c_str());
    note_ = stored ? "Messages of " + number + " saved"
                   : "Messages of " + number + " could not be saved";
}

}  // namespace

// ------------------------------------------------------------ entries

void run_order_entry(App& app) {
    // Builds without kManager always take the golfer's order.
    if (!kManager) {
        run_customer_order_entry(app);
        return;
    }
    OrderEntry o(app, false);
    o.run();
}

bool open_order(App& app, int32_t recno) {
    if (!kManager || recno < 1) return false;
    // OrderEntry changes the activity and page name, so they are put back for the caller's screen.
    std::string saved_activity = app.activity, saved_page = app.page_name;
    OrderEntry o(app, false);
    bool opened = o.open_elsewhere(recno);
    app.activity = saved_activity;
    app.page_name = saved_page;
    return opened;
}

bool run_customer_order_entry(App& app) {
    OrderEntry o(app, true);
    return o.run_customer();
}

void look_up_old_invoice(App& app) {
    // The caller's activity is put back on every way out.
    std::string saved = app.activity;
    app.activity = "statement;displayoldorder";
    Session& s = app.session();
    screen::Engine& e = app.engine();
    FormSpec spec;
    spec.page = kPageOldInvoice;
    spec.fields = {text_field("invoice", 16)};
    spec.message = "Type the invoice (prefix and number) and press Enter";
    Form f(e, spec);
    if (!f.show()) {
        app.activity = saved;
        return;
    }
    app.page_name = kPageOldInvoice;
    FormOutcome out = f.run();
    if (out.how == FormExit::closed) app.exit_client();
    std::string text = f.value(0);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (out.how != FormExit::done || text.empty()) {
        app.activity = saved;
        return;
    }
    f.message("Looking Up Invoice: " + text + ", Please Wait...");
    // Trailing digits are the number and the rest is the prefix: "T1234" gives "T" and 1234, and
    // "1234" gives "" and 1234. "INV" has no digits, so nothing is looked up.
    size_t digits = text.size();
    while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9') digits--;
    std::string prefix = text.substr(0, digits);
    long number = std::atol(text.c_str() + digits);
    std::string rec;
    // recno stays -1 when the text has no digits.
    int32_t recno = digits < text.size()
                        ? s.remote_record_request(
                              kFilePostings, kOpKeyedRead,
                              key_posting_by_doc(prefix, static_cast<int32_t>(number), false) +
                                  std::string(1, '\0'),
                              &rec)
                        : -1;
    std::string posting;
    if (recno >= 1)
        s.file_transfer("\\qxbpost", kCodeFileFetch, &posting, post::SIZE,
                        static_cast<uint32_t>(recno));
    const uint8_t* p = reinterpret_cast<const uint8_t*>(posting.data());
    // The keyed read may land on another document, so the number, the prefix and the deleted mark
    // are checked on the raw record.
    bool found = posting.size() >= post::SIZE && get_i32(p, post::DOCNUMBER) == number &&
                 posting_prefix(p) == prefix && !posting_deleted(p);
    std::string account;
    int32_t account_recno = -1;
    if (found) {
        std::string number_text = get_text(p, post::ACCOUNT, post::ACCOUNT_LEN);
        // The invoice also needs its account on the host; without it the error page is shown.
        account_recno = s.remote_record_request(
            kFileAccounts, kOpKeyedRead, key_account(number_text) + std::string(1, '\0'), &account);
        found = account_recno >= 1;
    }
    if (!found) {
        // The error page waits for Enter or its OK, then control returns to the caller.
        choose(app, kPageOldInvoiceError, {{'\r', "OK"}}, "Press Enter or click OK");
        app.activity = saved;
        return;
    }
    std::string name = order_doc_name(prefix, static_cast<int32_t>(number));
    std::string request = u32_bytes(static_cast<uint32_t>(account_recno)) +
                          u32_bytes(static_cast<uint32_t>(recno)) + std::string(1, '\0') +
                          "\\ORDERS\\" + name + ".ORD";
    s.request(kCodePrintInvoice, request.data(), request.size());
    edit_remote_text(app, "\\TOPRINT\\" + name + ".TXT", name + ".TXT", false);
    unlink(host_path(name + ".TXT").c_str());
    app.activity = saved;
}

}  // namespace pb::client
