// Payment posting: the account, the payment page with the account's open
// invoices, and the posting of the payment through the server.
//
// Pages: "posting.tmp" (the account), "posting1.tmp" (the payment),
// "filter.tmp" (the posting filter), "relink.tmp" (relink the account's
// postings). The invoice table holds up to 300 entries, shown 30 a page.
#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>

#include "base/byte_order.h"
#include "business/keys.h"
#include "business/records.h"
#include "client/app.h"
#include "client/documents.h"
#include "client/features.h"
#include "client/menu.h"
#include "client/payment_rules.h"
#include "client/pick_list.h"
#include "client/record_ops.h"
#include "platform/dos_path.h"
#include "server/client.h"

namespace pb::client {

namespace {

// The account page: an account number or a payment's name is typed here, and F2, F3, F4 and F6
// open the filter, relink, notes and payments choices.
constexpr const char* kPageAccount = "posting.tmp";
// The payment page: the amount, reference and memo fields over the table of invoices that the
// payment is applied to.
constexpr const char* kPagePayment = "posting1.tmp";
// The filter page is answered by a key from "01234567" or by the hot spot kHotFilterFirst plus
// that digit's place.
constexpr const char* kPageFilter = "filter.tmp";
// The relink page is answered by Y or N, or by the hot spots kHotRelinkYes and kHotRelinkNo, which
// follow each other in that order.
constexpr const char* kPageRelink = "relink.tmp";

constexpr const char* kTextEnterAccount = "Enter an Account Number or END to Quit";
constexpr const char* kTextPressEnter =
    "Press ENTER to Post a Payment or Press END to Select Another ACCOUNT";
constexpr const char* kTextRelinking = "Account(s) is/are being Relinked...please wait";
constexpr const char* kTextLoading = "Loading the 30 oldest UNPAID INVOICES...Please Wait";
constexpr const char* kTextSearching =
    "Searching for Payment Combination which equals the Amount...wait";
constexpr const char* kTextTooLong = "TAKES TOO LONG";
constexpr const char* kTextImpossible = "IMPOSSIBLE";
constexpr const char* kKeyLine =
    "F1-TOTAL  F2-UNPAID  F3-CLEAR  F4-FAST_PAY  F5-SLOW_PAY  F6-VOID         ESC/END";

// Request codes and record operations of this screen.
constexpr uint8_t kCodeOpenInvoices = 21;

// Hot spot codes of the pages.
constexpr int kHotFilter = 200, kHotRelink = 201, kHotNotes = 202, kHotPost = 203, kHotQuit = 204,
              kHotPayments = 205;
// choose_on_page subtracts this from a clicked spot's code, so spot 213 chooses filter 3.
constexpr int kHotFilterFirst = 210;
constexpr int kHotRelinkYes = 220, kHotRelinkNo = 221;
// These two spots post the payment, either applied or held.
constexpr int kHotPostPayment = 240, kHotPostHold = 241;
// Each table row on screen has the spot kHotRowFirst plus its place on the page, so on page_ 1
// with 30 a page, spot 105 is entry 34.
constexpr int kHotRowFirst = 101;

// Places of the screen's own texts (text grid columns and rows).
constexpr int kAccountValueColumn = 24;
// show_account clears the five rows from here to row+4 when no account is loaded, and always
// writes the filter word on row+5.
constexpr int kAccountFirstRow = 8;  // name; phone, address, card, balance, filter below
constexpr int kPayAccountRow = 3;
// draw_amounts writes the applied total on kAppliedRow and the difference (or its word) on
// kDifferenceRow, both at kAppliedColumn.
constexpr int kAppliedColumn = 58, kAppliedRow = 4, kDifferenceRow = 5;
// draw_table lays each page out in columns of kTableRows rows, each kTableColumnWidth wide: entry
// 17 of a page goes to column (17/15)*40 = 40, row 7 + 17%15 = 9.
constexpr int kTableRow = 7, kTableRows = 15, kTableColumnWidth = 40;
constexpr int kStatusRow = 22;

constexpr uint8_t kColourText = 0x30;       // black on white
constexpr uint8_t kColourMarked = 0x70;     // black on yellow: the payment is applied to it
constexpr uint8_t kColourCursorRow = 0xE3;  // white on navy
constexpr uint8_t kColourStatus = 0xBE;     // navy on silver

// Maps 1 to screen::kVkF1 and each higher n to the code n-1 above it, so the F-key codes must
// follow one another.
int key_vk(int n) { return screen::kVkF1 + n - 1; }

// Cuts s to width, or fills it with blanks up to width, so each drawn text covers what was on
// screen before.
std::string pad(std::string s, size_t width) {
    s.resize(width, ' ');
    return s;
}

// Gives "" when the record is too short to hold the field, so a short or empty reply never reads
// past its end.
std::string text_field(const std::string& rec, size_t off, size_t len) {
    if (rec.size() < off + len) return "";
    return get_text(reinterpret_cast<const uint8_t*>(rec.data()), off, len);
}

// A typed account number without the blanks around it.
std::string trimmed(std::string_view s) {
    // For "  A12 " a is 2 and b is 4, giving "A12"; a string of only blanks gives "".
    size_t a = s.find_first_not_of(' ');
    if (a == std::string_view::npos) return "";
    size_t b = s.find_last_not_of(' ');
    return std::string(s.substr(a, b - a + 1));
}

// A payment's document name "P%s%ld" split into prefix and number.
bool split_payment_name(const std::string& name, std::string* prefix, int32_t* number) {
    // "PAB123" gives prefix "AB" and number 123; "P123" gives an empty prefix. A prefix of more
    // than three characters, a non-digit after the first digit, or more than nine digits is
    // rejected. Nine digits at most keep the number within int32_t.
    if (name.size() < 2 || (name[0] != 'P' && name[0] != 'p')) return false;
    size_t d = name.find_first_of("0123456789", 1);
    if (d == std::string::npos || d - 1 > 3 ||
        name.find_first_not_of("0123456789", d) != std::string::npos || name.size() - d > 9)
        return false;
    *prefix = name.substr(1, d - 1);
    *number = int32_t(std::stol(name.substr(d)));
    return true;
}

// Keeps the loaded account and the payment being built between the account page and the payment
// page. run finds the account and opens either a new or an existing payment. payment_page then
// fills table_ with invoices, lets the user mark them, and post writes the posting and its
// document.
class PaymentPosting {
  public:
    // Keeps references to the app's session and screen engine, so the App must outlive this
    // object.
    explicit PaymentPosting(App& app) : app_(app), s_(app.session()), e_(app.engine()) {}
    bool run();

  private:
    // ---- the account
    bool find_account(const std::string& text);
    // Replaces the account state only when the record reads and holds a number. On failure the
    // earlier account stays loaded.
    bool fetch_account(int32_t recno);
    void show_account(Form& f);
    void choose_filter();
    void relink();
    void edit_notes();
    bool open_payment(const std::string& name);
    bool choose_payment();
    bool open_payment_record(std::string rec);
    bool choose_on_page(const char* page, int first_code, const std::string& keys, int* chosen);
    void show_form(Form& f);

    // ---- the payment
    void payment_page();
    // Appends at most one page of the server's open invoices to table_ and returns how many were
    // added, or 0 when the request fails.
    int load_invoices(int page_byte, int start, bool skip_known);
    void draw_payment(Form& f);
    void draw_table();
    void draw_amounts(Form& f);
    bool take_amount(Form& f);
    void toggle(int i);
    void clear_all();
    void recount();
    bool post(Form& f, bool hold);

    App& app_;
    Session& s_;
    screen::Engine& e_;
    // Its emptiness decides whether End leaves the page, and whether relink, notes and payments
    // may run.
    std::string account_;  // the loaded account's number ("" none)
    // The account's record number is sent in each open-invoice request.
    int32_t account_recno_ = 0;
    // The raw account record, read by offset in show_account and draw_payment.
    std::string account_rec_;
    // 0 to 7, set only by choose_filter, and passed to credit_debit_list when the account's
    // postings are listed.
    int filter_ = 0;

    // Holds the payment's invoice entries in load order, kPayMaxEntries at most, either from
    // open-invoice replies or from an opened payment's document.
    std::vector<PayEntry> table_;
    // True when the last open-invoice reply held a full page. PageDown then asks for the next
    // page, and the status line shows '+'.
    bool last_page_full_ = false;
    // 0 while an opened payment's table holds no loaded page. PageDown loads nothing until F2 has
    // loaded one.
    int pages_loaded_ = 0;
    // Once F2 has added invoices it does nothing more for this object.
    bool unpaid_brought_ = false;
    int page_ = 0;
    int cursor_ = -1;  // the entry under the cursor; -1 above the list
    // Amounts in cents: payment_ is the typed amount, applied_ is the sum of the marked entries'
    // paid, and difference_ is payment_ less applied_.
    int32_t payment_ = 0, applied_ = 0, difference_ = 0;
    Tone difference_tone_ = Tone::normal;
    // Set by SLOW_PAY's failures to TOO LONG or IMPOSSIBLE, and shown instead of the number until
    // a recount or a change of amount clears it.
    std::string difference_text_;  // a word instead of the difference
    // An empty existing_ means a new payment. A non-empty one makes post change that posting
    // instead of writing a new one.
    std::string existing_;         // an opened payment's stored record
    // The loaded document cut to the entries that were taken into table_. A held change compares
    // it with the new document.
    std::string existing_doc_;     // and its document as loaded
    std::string reference_, memo_;
};

void PaymentPosting::show_form(Form& f) {
    // The message is set before show so the account page opens with the prompt that fits whether
    // an account is loaded.
    if (f.spec().page == std::string(kPageAccount))
        f.message(account_.empty() ? kTextEnterAccount : kTextPressEnter);
    // When the page cannot be shown, the title and app_.page_name keep the earlier page's values.
    if (!f.show()) {
        app_.message(std::string("Page ") + f.spec().page + " not found", Tone::warning);
        return;
    }
    app_.page_name = f.spec().page;
    screen::set_title(e_,
                      page_title_line(s_.identity().course_title, app_.activity, app_.page_name));
}

// ---------------------------------------------------------------- account

bool PaymentPosting::run() {
    // The account page loops until one of these: Escape or cancel returns false; End or a typed
    // "END" returns false; End with an account shown returns true; after payment_page runs, it
    // returns true.
    FormSpec spec;
    spec.page = kPageAccount;
    spec.fields = {{"account", 20, "", true, false, Tone::normal},
                   {"payment", 12, "", false, false, Tone::normal}};
    spec.keys = {
        {key_vk(2), false, "F2 Filter"},          {key_vk(3), false, "F3 Relink"},
        {key_vk(4), false, "F4 Notes"},           {key_vk(6), false, "F6 Payments"},
        {screen::kVkReturn, false, "Enter Post"}, {screen::kVkEnd, false, "End Another account"},
        {screen::kVkEscape, false, "Esc Quit"}};
    spec.message = kTextEnterAccount;
    Form f(e_, spec);
    show_form(f);
    show_account(f);
    for (;;) {
        FormOutcome out = f.run();
        int what = 0;
        switch (out.how) {
            // If exit_client returns, control goes on into cancel and run returns false.
            case FormExit::closed:
                app_.exit_client();
            case FormExit::cancel:
                return false;
            case FormExit::done:
                what = kHotPost;
                break;
            case FormExit::hot:
                what = out.spot.code;
                break;
            case FormExit::key:
                // Keys are mapped to the same codes as the page's hot spots, so a key and a click
                // take the same path below. Escape is -1, and any other key is 0, which the loop
                // ignores.
                what = out.key == screen::kVkReturn   ? kHotPost
                       : out.key == screen::kVkEnd    ? kHotQuit
                       : out.key == key_vk(2)         ? kHotFilter
                       : out.key == key_vk(3)         ? kHotRelink
                       : out.key == key_vk(4)         ? kHotNotes
                       : out.key == key_vk(6)         ? kHotPayments
                       : out.key == screen::kVkEscape ? -1
                                                      : 0;
                break;
        }
        // Escape leaves at once, whether or not an account is loaded.
        if (what == -1) return false;
        if (what == kHotQuit) {
            // End: another account while one is shown, else leave.
            return !account_.empty();
        }
        if (what == kHotFilter) {
            choose_filter();
            show_form(f);
            show_account(f);
            continue;
        }
        // These three act on the loaded account, so without one they only warn and beep.
        if ((what == kHotRelink || what == kHotNotes || what == kHotPayments) && account_.empty()) {
            f.message(kTextEnterAccount, Tone::warning);
            screen::beep(e_);
            continue;
        }
        if (what == kHotRelink) {
            relink();
            show_form(f);
            show_account(f);
            continue;
        }
        if (what == kHotPayments) {
            // A payment chosen from the list opens the payment page for it. When none is chosen,
            // the page is shown again with a hint about F2.
            if (choose_payment()) {
                payment_page();
                return true;
            }
            show_form(f);
            show_account(f);
            f.message("Choose one of the account's payments (F2 sets which postings are listed)",
                      Tone::warning);
            continue;
        }
        if (what == kHotNotes) {
            edit_notes();
            show_form(f);
            show_account(f);
            continue;
        }
        if (what != kHotPost) continue;
        // Enter: an existing payment by its name, or the account typed, or
        // the payment page for the account shown.
        std::string pay_name = trimmed(f.value(1));
        // A name in the payment field wins over the account field. open_payment also loads the
        // payment's account when it differs from the one shown.
        if (!pay_name.empty()) {
            if (!open_payment(pay_name)) {
                f.message("No payment " + pay_name + " found", Tone::warning);
                screen::beep(e_);
                continue;
            }
            payment_page();
            return true;
        }
        std::string typed = trimmed(f.value(0));
        // Typing END in the account field leaves, just as Escape does.
        if (typed == "END") return false;
        if (typed.empty()) {
            f.message(kTextEnterAccount, Tone::warning);
            continue;
        }
        // The account already shown is not looked up again, and Enter goes straight to its payment
        // page.
        if (!account_.empty() && typed == account_) {
            payment_page();
            return true;
        }
        f.message("Looking for the account...Please Wait");
        // A failed lookup unloads the account, which blanks its rows, but the typed text is put
        // back into the field.
        if (!find_account(typed)) {
            account_.clear();
            show_form(f);
            f.set_value(0, typed);
            show_account(f);
            f.message("Account " + typed + " not found - " + kTextEnterAccount, Tone::warning);
            screen::beep(e_);
            continue;
        }
        show_form(f);
        show_account(f);
        f.message(kTextPressEnter);
    }
}

bool PaymentPosting::find_account(const std::string& text) {
    int32_t recno = 0;
    // A '*' in the text makes table_search choose the record. Otherwise the exact number is read
    // by key.
    if (text.find('*') != std::string::npos) {
        recno = table_search(app_, kFileAccounts, 1, text);
        if (recno <= 0) return false;
    } else {
        std::string rec;
        recno = s_.remote_record_request(kFileAccounts, kOpKeyedRead, key_account(text), &rec);
        // The key read finds the first key that begins with the text: only
        // the account of exactly that number is taken.
        if (recno <= 0 || text_field(rec, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN) != text)
            return false;
    }
    return fetch_account(recno);
}

bool PaymentPosting::fetch_account(int32_t recno) {
    std::string rec;
    // Any failure leaves account_, account_recno_ and account_rec_ as they were.
    if (!fetch_account_record(app_, recno, &rec)) return false;
    std::string number = text_field(rec, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN);
    if (number.empty()) return false;
    account_ = number;
    account_recno_ = recno;
    account_rec_ = rec;
    return true;
}

void PaymentPosting::show_account(Form& f) {
    const int col = kAccountValueColumn, row = kAccountFirstRow;
    // Only rows 0 to 4 are blanked. The filter word on row+5 is written in both cases.
    if (account_.empty()) {
        for (int r = 0; r < 5; r++)
            screen::show_text(e_, std::string(48, ' '), col, row + r, kColourText);
    } else {
        const uint8_t* a = reinterpret_cast<const uint8_t*>(account_rec_.data());
        f.set_value(0, account_);
        screen::show_text(e_, pad(get_text(a, acct::COMPANYNAME, acct::COMPANYNAME_LEN), 48), col,
                          row, kColourText);
        screen::show_text(e_, pad(get_text(a, acct::PHONE, acct::PHONE_LEN), 48), col, row + 1,
                          kColourText);
        screen::show_text(e_, pad(get_text(a, acct::BILL_ADDR1, acct::BILL_ADDR_LEN), 48), col,
                          row + 2, kColourText);
        // The card: each stored byte is the character less 32.
        std::string card;
        for (size_t i = 0; i < acct::CARDTEXT_LEN; i++) {
            // Each byte is shown as itself plus 32, so a stored 33 shows as 'A'. A sum outside 32
            // to 126 shows as a blank.
            int c = a[acct::CARDTEXT + i] + 32;
            card += c >= 32 && c < 127 ? char(c) : ' ';
        }
        screen::show_text(
            e_, pad(card, 29), col, row + 3,
            a[acct::CARDVALID] == 1 ? kColourText : tone_colour(Tone::warning, false));
        screen::show_text(e_, pad(dollars9(get_i32(a, acct::BALANCE)), 48), col, row + 4,
                          kColourText);
    }
    screen::show_text(e_, filter_word(filter_), col, row + 5, kColourText);
}

// Shows page and waits without a time limit. A typed character, taken in capitals, chooses its
// place in keys. A left click on a non-field hot spot chooses its code less first_code. A right
// click or Escape gives false. Any other input, or a choice outside keys, is ignored.
bool PaymentPosting::choose_on_page(const char* page, int first_code, const std::string& keys,
                                    int* chosen) {
    if (!app_.show_page_named(page)) {
        app_.message(std::string("Page ") + page + " not found", Tone::warning);
        return false;
    }
    for (;;) {
        screen::InputEvent ev;
        if (!screen::next_input(e_, &ev, -1)) continue;
        if (ev.kind == screen::InputEvent::closed) app_.exit_client();
        if (ev.kind == screen::InputEvent::right_button ||
            (ev.kind == screen::InputEvent::key_down && ev.key == screen::kVkEscape))
            return false;
        if (ev.kind == screen::InputEvent::character) {
            // A character not in keys is ignored, so with "YN" typing 'y' gives 0 and 'x' does
            // nothing.
            size_t at = keys.find(char(std::toupper(ev.key)));
            if (at != std::string::npos) {
                *chosen = int(at);
                return true;
            }
            continue;
        }
        if (ev.kind != screen::InputEvent::left_button) continue;
        screen::HotSpot h;
        if (!screen::hot_spot_at(e_, ev.x, ev.y, &h) || h.field) continue;
        int n = h.code - first_code;
        if (n >= 0 && n < int(keys.size())) {
            *chosen = n;
            return true;
        }
    }
}

void PaymentPosting::choose_filter() {
    int v = 0;
    // A cancelled choice keeps the filter as it was.
    if (choose_on_page(kPageFilter, kHotFilterFirst, "01234567", &v)) filter_ = v;
}

void PaymentPosting::relink() {
    int v = 0;
    // Only Y, which is place 0, goes on; N and cancel do nothing.
    if (!choose_on_page(kPageRelink, kHotRelinkYes, "YN", &v) || v != 0) return;
    app_.message(kTextRelinking);
    s_.remote_record_request(kFileAccounts, kOpOpenItems, account_);
}

void PaymentPosting::edit_notes() {
    // The notes are named by the account number both on the server and locally.
    if (!edit_remote_text(app_, "\\NOTES\\" + account_ + ".TXT", account_ + ".txt", true))
        app_.message("The account's notes could not be fetched", Tone::warning);
}

// The account's postings as the posting filter walks them; a payment
// chosen there is opened.
bool PaymentPosting::choose_payment() {
    // credit_debit_list gives the chosen posting's record number; 0 or less means none was chosen.
    int32_t n = credit_debit_list(app_, account_, kOpPostingsForward, filter_);
    if (n <= 0) return false;
    std::string rec;
    int32_t got =
        s_.remote_record_request(kFilePostings, kOpReadByNumber, Client::number_data(n), &rec);
    // A chosen posting that is not a live payment, or whose account cannot be found, gives false,
    // and nothing is opened.
    return got > 0 && open_payment_record(rec);
}

bool PaymentPosting::open_payment(const std::string& name) {
    std::string prefix;
    int32_t number = 0;
    if (!split_payment_name(name, &prefix, &number)) return false;
    // Keys hold the prefix as the site stored it: the name as typed, then
    // its prefix in capitals and in small letters.
    std::string upper = prefix, lower = prefix;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // When the typed prefix is already in capitals or small letters, the same key is simply read
    // again.
    for (const std::string& pre : {prefix, upper, lower}) {
        std::string rec;
        int32_t recno = s_.remote_record_request(kFilePostings, kOpKeyedRead,
                                                 key_posting_by_doc(pre, number, true), &rec);
        // A failed read, or one too short for a posting, moves on to the next form of the prefix.
        if (recno <= 0 || rec.size() < post::SIZE) continue;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(rec.data());
        // The key read finds the first key that begins with the text.
        if (get_i32(p, post::DOCNUMBER) == number && posting_prefix(p) == pre)
            return open_payment_record(rec);
    }
    return false;
}

bool PaymentPosting::open_payment_record(std::string rec) {
    // The record is cut to post::SIZE so existing_ holds just the posting.
    if (rec.size() < post::SIZE) return false;
    rec.resize(post::SIZE);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(rec.data());
    if (p[post::POSTTYPE] != post::TYPE_PAYMENT || posting_deleted(p)) return false;
    std::string prefix = posting_prefix(p);
    int32_t number = get_i32(p, post::DOCNUMBER);
    std::string account = get_text(p, post::ACCOUNT, post::ACCOUNT_LEN);
    // An account other than the loaded one is looked up by its exact number and becomes the loaded
    // account. When that fails, the payment is not opened.
    if (account != account_ && !find_account(account)) return false;
    // The document: its file while not archived, else its range of the
    // archive.
    std::string doc;
    int16_t len = get_i16(p, post::ARCHLENGTH);
    int32_t got = 0;
    // A negative ARCHLENGTH fetches the payment's own file, up to alloc::MAX_DOC bytes. A positive
    // one fetches that many bytes from the archive at ARCHOFFSET. Zero leaves the document empty.
    if (len < 0) {
        got = s_.file_transfer(payment_doc_path("", prefix, number), kCodeFileFetch, &doc,
                               int32_t(alloc::MAX_DOC), 1);
    } else if (len > 0) {
        got = s_.file_transfer("\\qxbarch", kCodeFileFetch, &doc, -int32_t(len),
                               uint32_t(get_i32(p, post::ARCHOFFSET)));
    }
    // Keeps only the bytes the transfer reported; a failed transfer leaves an empty document and
    // an empty table.
    doc.resize(got > 0 ? std::min(size_t(got), doc.size()) : 0);
    table_.clear();
    // Only whole entries of alloc::SIZE are taken, and no more than kPayMaxEntries. A trailing
    // partial entry is dropped.
    for (size_t at = 0; at + alloc::SIZE <= doc.size() && table_.size() < kPayMaxEntries;
         at += alloc::SIZE)
        table_.push_back(entry_from_document(reinterpret_cast<const uint8_t*>(doc.data()) + at));
    existing_ = rec;
    existing_doc_ = doc.substr(0, table_.size() * alloc::SIZE);
    payment_ = get_i32(p, post::FULLAMOUNT);
    reference_ = get_text(p, post::POSTREF, post::POSTREF_LEN);
    memo_ = get_text(p, post::DESCRIPTION, post::DESCRIPTION_LEN);
    // Sets applied_ and difference_ from the entries' own marks and the stored amount.
    recount();
    return true;
}

// ---------------------------------------------------------------- payment

int PaymentPosting::load_invoices(int page_byte, int start, bool skip_known) {
    // The request carries the account record number in bytes 0 to 3, the page byte, and the count
    // already held, capped at 255.
    std::string data(6, '\0');
    put_i32(data.data(), 0, account_recno_);
    data[4] = char(page_byte);
    data[5] = char(std::min(start, 255));
    if (s_.request(kCodeOpenInvoices, data.data(), data.size()) != Io::ok) return 0;
    std::string_view reply = s_.reply_data();
    // Entries past one page, or a trailing partial entry in the reply, are not read.
    size_t count = std::min(reply.size() / alloc::SIZE, kPayPageEntries);
    int added = 0;
    for (size_t i = 0; i < count && table_.size() < kPayMaxEntries; i++) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(reply.data()) + i * alloc::SIZE;
        if (skip_known) {
            // An invoice already in the table (an opened payment's) is not
            // taken twice: the payment would be applied to it twice.
            bool known = false;
            for (const PayEntry& e : table_)
                known = known || get_i32(e.bytes, alloc::INVOICE) == get_i32(b, alloc::INVOICE);
            if (known) continue;
        }
        table_.push_back(entry_from_open_invoice(b));
        added++;
    }
    // This is set from the reply's size, not from how many were added, so skipped duplicates still
    // count toward a full page.
    last_page_full_ = count == kPayPageEntries;
    return added;
}

void PaymentPosting::recount() {
    // The sum is taken in 64 bits, then stored as int32_t.
    int64_t applied = 0;
    for (const PayEntry& e : table_)
        if (e.selected) applied += e.paid;
    applied_ = int32_t(applied);
    difference_ = int32_t(int64_t(payment_) - applied);
    // A recount drops any SLOW_PAY word and warning tone, so the number is shown again.
    difference_text_.clear();
    difference_tone_ = Tone::normal;
}

void PaymentPosting::draw_table() {
    const int64_t now = std::time(nullptr);
    for (int i = 0; i < int(kPayPageEntries); i++) {
        // idx runs over the entries of the current page only. Rows past the table's end are drawn
        // blank.
        int idx = page_ * int(kPayPageEntries) + i;
        int col = (i / kTableRows) * kTableColumnWidth, row = kTableRow + i % kTableRows;
        std::string line;
        uint8_t colour = kColourText;
        if (idx < int(table_.size())) {
            const PayEntry& e = table_[size_t(idx)];
            std::string text =
                invoice_row(get_text(e.bytes, alloc::DOCPREFIX, alloc::DOCPREFIX_LEN),
                            get_i32(e.bytes, alloc::DOCNUMBER), e.open(),
                            get_i32(e.bytes, alloc::POSTDATE), now);
            char applied[24] = "";
            // Only marked entries show the amount applied to them, in dollars.
            if (e.selected) std::snprintf(applied, sizeof applied, "%10.2f", e.paid / 100.0);
            char b[96];
            // '>' marks the cursor entry and '*' a marked entry, followed by 25 characters of the
            // invoice's text.
            std::snprintf(b, sizeof b, "%c%c%-25.25s %s", idx == cursor_ ? '>' : ' ',
                          e.selected ? '*' : ' ', text.c_str(), applied);
            line = b;
            colour = idx == cursor_ ? kColourCursorRow : e.selected ? kColourMarked : kColourText;
        }
        screen::show_text(e_, pad(line, size_t(kTableColumnWidth - 1)), col, row, colour);
    }
    char status[120];
    int n = int(table_.size());
    // With 30 a page, page_ 1 and 45 entries shows "31-45 of 45". '+' is added when the last load
    // was a full page and this page reaches the end, meaning more may be loaded.
    int first = n == 0 ? 0 : page_ * int(kPayPageEntries) + 1;
    int last = std::min(n, (page_ + 1) * int(kPayPageEntries));
    std::snprintf(status, sizeof status, " Invoices %d-%d of %d%s   Page %d", first, last, n,
                  last_page_full_ && last == n ? "+" : "", page_ + 1);
    screen::show_text(e_, pad(status, 80), 0, kStatusRow, kColourStatus);
}

void PaymentPosting::draw_amounts(Form&) {
    screen::show_text(e_, dollars10(applied_), kAppliedColumn, kAppliedRow, kColourText);
    // The word set by SLOW_PAY is shown in place of the number until it is cleared.
    std::string d = difference_text_.empty() ? dollars10(difference_) : difference_text_;
    screen::show_text(e_, pad(d, 14), kAppliedColumn, kDifferenceRow,
                      tone_colour(difference_tone_, false));
}

void PaymentPosting::draw_payment(Form& f) {
    const uint8_t* a = reinterpret_cast<const uint8_t*>(account_rec_.data());
    char line[160];
    // Only the first 13 characters of the phone fit in this line.
    std::snprintf(line, sizeof line, " Account %s  %s  %s  Balance %s", account_.c_str(),
                  get_text(a, acct::COMPANYNAME, acct::COMPANYNAME_LEN).c_str(),
                  get_text(a, acct::PHONE, acct::PHONE_LEN).substr(0, 13).c_str(),
                  dollars9(get_i32(a, acct::BALANCE)).c_str());
    screen::show_text(e_, pad(line, 80), 0, kPayAccountRow, kColourText);
    draw_amounts(f);
    draw_table();
}

// Reads the amount field; false (the field flagged) when it holds no amount.
bool PaymentPosting::take_amount(Form& f) {
    int32_t v = 0;
    std::string t = trimmed(f.value(0));
    // An empty field counts as 0.00, not as an error.
    if (t.empty()) t = "0";
    if (!parse_dollars(t, &v)) {
        f.set_tone(0, Tone::warning);
        f.message("The payment amount is not an amount of dollars and cents", Tone::warning);
        screen::beep(e_);
        return false;
    }
    f.set_tone(0, Tone::normal);
    // A new amount moves only the difference. The marks and applied_ stay as they were.
    if (v != payment_) {
        payment_ = v;
        difference_ = int32_t(int64_t(payment_) - applied_);
        difference_text_.clear();
        difference_tone_ = Tone::normal;
    }
    return true;
}

void PaymentPosting::toggle(int i) {
    // Ignores -1, so Insert with the cursor above the list does nothing.
    if (i < 0 || i >= int(table_.size())) return;
    PayEntry& e = table_[size_t(i)];
    if (e.selected) {
        e.selected = 0;
        e.paid = 0;
    } else {
        // By hand an invoice takes what it has open, or only the part of
        // the payment that is left when that is less.
        int32_t take = e.open();
        // In cents: with 500.00 open and a difference of 200.00, the entry takes 20000. When the
        // difference is 0 or less, it takes the full open amount.
        if (difference_ > 0 && difference_ < take) take = difference_;
        e.selected = 1;
        e.paid = take;
    }
    recount();
}

void PaymentPosting::clear_all() {
    for (PayEntry& e : table_) {
        e.selected = 0;
        e.paid = 0;
    }
    recount();
}

bool PaymentPosting::post(Form& f, bool hold) {
    if (!take_amount(f)) return false;
    // A zero amount with invoices marked is refused. A zero amount with nothing marked may still
    // be posted.
    if (payment_ == 0 && applied_ != 0) {
        f.set_value(0, dollars10(payment_));
        f.set_tone(0, Tone::warning);
        f.message("A payment of 0 cannot be applied to invoices: enter its amount", Tone::warning);
        screen::beep(e_);
        return false;
    }
    bool change = !existing_.empty();
    std::string doc = payment_document(table_);
    // A held change of an existing payment must keep what is applied.
    // held_change_keeps_application compares the stored posting and document with the new document
    // and amount.
    if (change && hold && !held_change_keeps_application(existing_, existing_doc_, doc, payment_)) {
        f.message("This payment is applied: Post it (not held) to change its amount or invoices",
                  Tone::warning);
        screen::beep(e_);
        return false;
    }
    f.message("Posting the Payment...Please Wait");
    PaymentInput in;
    in.account = account_;
    in.amount = payment_;
    in.reference = trimmed(f.value(1));
    in.memo = trimmed(f.value(2));
    in.entered_by = s_.identity().user;
    in.hold = hold;
    // A change is built from the stored posting; a new payment gets the current time.
    std::string rec = change ? changed_payment_posting(existing_, in)
                             : new_payment_posting(in, std::time(nullptr));
    // The write is given -1 for a changed posting and 0 for a new one. The record number it
    // returns is read back so the prefix and number the server gave are known.
    int32_t n = s_.remote_record_request(kFilePostings, kOpWriteByNumber,
                                         Client::write_data(change ? -1 : 0, rec));
    std::string stored;
    if (n > 0)
        s_.remote_record_request(kFilePostings, kOpReadByNumber, Client::number_data(n), &stored);
    if (n <= 0 || stored.size() < post::SIZE) {
        f.message("The payment could not be posted", Tone::warning);
        screen::beep(e_);
        return false;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(stored.data());
    std::string prefix = posting_prefix(p);
    int32_t number = get_i32(p, post::DOCNUMBER);
    std::string name = payment_doc_path("", prefix, number);
    // The document is stored under the payment's file name before it is applied, because the apply
    // request names that file.
    s_.file_transfer(name, kCodeFileStore, &doc, int32_t(doc.size()), 1);
    int64_t short_by = 0;
    if (!hold && !doc.empty()) {
        // The apply request carries the document's file name, a 0 byte, and then the posting's
        // record number in the 4 bytes after it.
        std::string data = name;
        data.push_back('\0');
        data.append(4, '\0');
        put_i32(data.data(), name.size() + 1, n);
        s_.remote_record_request(kFilePostings, kOpApplyPayment, data);
        // The host applies no more than each invoice has open (another
        // payment may have paid it meanwhile); the payment says what it
        // applied.
        std::string back;
        if (s_.remote_record_request(kFilePostings, kOpReadByNumber, Client::number_data(n),
                                     &back) >= 1 &&
            back.size() >= post::SIZE)
            short_by = document_applied(doc) -
                       get_i32(reinterpret_cast<const uint8_t*>(back.data()), post::APPLIED);
    }
    // The account's open-items request is sent after every post, held or not.
    s_.remote_record_request(kFileAccounts, kOpOpenItems, account_);
    if (short_by > 0) {
        char b[160];
        std::snprintf(b, sizeof b,
                      "%s posted; $%.2f of it was not applied: invoices paid meanwhile",
                      payment_doc_name(prefix, number).c_str(), double(short_by) / 100.0);
        app_.message(b, Tone::warning);
        screen::beep(e_);
        // The pause keeps the shortfall message on screen before the account page is drawn again.
        app_.pause(3000);  // read before the account page comes back
        return true;
    }
    app_.message(payment_doc_name(prefix, number) + (hold ? " posted and held" : " posted"));
    return true;
}

void PaymentPosting::payment_page() {
    FormSpec spec;
    spec.page = kPagePayment;
    // The form's field 0 is the amount, 1 the reference and 2 the memo, and take_amount and post
    // read them by these places.
    spec.fields = {{"amount", 12, "", false, false, Tone::normal},
                   {"reference", 8, "", true, false, Tone::normal},
                   {"memo", 34, "", false, false, Tone::normal}};
    spec.keys = {{key_vk(1), false, kKeyLine}};
    // F8 is taken as a key so it can post the payment held.
    for (int k : {2, 3, 4, 5, 6, 8}) spec.keys.push_back({key_vk(k), false, ""});
    for (int vk : {screen::kVkReturn, screen::kVkEnd, screen::kVkPageUp, screen::kVkPageDown,
                   screen::kVkUp, screen::kVkDown, screen::kVkInsert})
        spec.keys.push_back({vk, false, ""});
    Form f(e_, spec);
    show_form(f);
    // A new payment starts from the first page of open invoices. An opened payment keeps the
    // entries from its document, so PageDown loads nothing until F2 is used.
    if (existing_.empty()) {
        f.message(kTextLoading);
        table_.clear();
        load_invoices(1, 0, false);
        pages_loaded_ = 1;
        recount();
    } else {
        pages_loaded_ = 0;
        last_page_full_ = false;
    }
    page_ = 0;
    cursor_ = -1;
    // A zero amount leaves the field as the form set it up.
    if (payment_ != 0) {
        char b[32];
        std::snprintf(b, sizeof b, "%.2f", payment_ / 100.0);
        f.set_value(0, b);
    }
    f.set_value(1, reference_);
    f.set_value(2, memo_);
    f.focus(0);
    draw_payment(f);
    if (!existing_.empty()) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(existing_.data());
        f.message("Payment " + payment_doc_name(posting_prefix(p), get_i32(p, post::DOCNUMBER)) +
                  ": change it and post it again; F2 adds the unpaid invoices");
    } else {
        f.message(table_.empty() ? "No unpaid invoices - F2 asks again; type the payment amount"
                                 : "Type the payment amount, then mark the invoices it pays");
    }
    for (;;) {
        FormOutcome out = f.run();
        if (out.how == FormExit::closed) app_.exit_client();
        if (out.how == FormExit::cancel) return;
        if (out.how == FormExit::hot) {
            int code = out.spot.code;
            // A failed post stays on the page, so the user can correct the amount or the marks.
            if (code == kHotPostPayment || code == kHotPostHold) {
                if (post(f, code == kHotPostHold)) return;
            } else if (code >= kHotRowFirst && code < kHotRowFirst + int(kPayPageEntries)) {
                int idx = page_ * int(kPayPageEntries) + code - kHotRowFirst;
                // The amount is read first, so the difference used by toggle matches what is
                // typed. A click on a blank row does nothing.
                if (idx < int(table_.size()) && take_amount(f)) {
                    cursor_ = idx;
                    toggle(idx);
                }
            }
            draw_payment(f);
            continue;
        }
        if (out.how != FormExit::key) continue;
        const int key = out.key;
        // End leaves the page without posting.
        if (key == screen::kVkEnd) return;
        if (key == key_vk(8)) {
            if (post(f, true)) return;
            continue;
        }
        if (key == screen::kVkReturn) {
            // Enter in the amount field writes it back formatted as dollars with two decimals.
            // Enter in any field moves the focus to the next field, wrapping to the first.
            if (f.focused() == 0 && take_amount(f)) {
                char b[32];
                std::snprintf(b, sizeof b, "%.2f", payment_ / 100.0);
                f.set_value(0, b);
            }
            f.focus((f.focused() + 1) % f.fields());
            draw_amounts(f);
            continue;
        }
        // Every other key needs a valid amount. A bad one leaves the field flagged and the key is
        // not acted on.
        if (!take_amount(f)) continue;
        f.message("");
        const int n = int(table_.size());
        if (key == key_vk(1)) {
            // TOTAL: what the entries not yet marked have open.
            int64_t sum = 0;
            // Marked entries are left out, so pressing F1 again after marking raises the amount
            // only by what is still unmarked.
            for (const PayEntry& e : table_)
                if (!e.selected) sum += e.open();
            payment_ = int32_t(sum);
            difference_ = int32_t(sum - applied_);
            char b[32];
            std::snprintf(b, sizeof b, "%.2f", payment_ / 100.0);
            f.set_value(0, b);
            f.message("TOTAL: the amount open on the invoices not marked");
        } else if (key == key_vk(2)) {
            // UNPAID: once, while fewer than a page are loaded.
            if (n < int(kPayPageEntries) && !unpaid_brought_) {
                f.message(kTextLoading);
                if (load_invoices(1, n, true) > 0) unpaid_brought_ = true;
                if (pages_loaded_ == 0) pages_loaded_ = 1;
                recount();
                f.message(int(table_.size()) > n ? "Unpaid invoices added" : "No unpaid invoices");
            } else {
                screen::beep(e_);
            }
        } else if (key == key_vk(3)) {
            clear_all();
            f.message("CLEAR: no invoice is marked");
        } else if (key == key_vk(4)) {
            if (payment_ == 0) {
                f.set_tone(0, Tone::warning);
                screen::beep(e_);
            } else {
                // fast_pay works on copies of the open amounts, marks and paid amounts, starting
                // at the cursor or at the first entry. Its results are copied back, and the
                // difference it leaves is taken as it is, not recounted.
                std::vector<int32_t> open(static_cast<size_t>(n)), paid(static_cast<size_t>(n));
                std::vector<uint8_t> sel(static_cast<size_t>(n));
                for (int i = 0; i < n; i++) {
                    open[size_t(i)] = table_[size_t(i)].open();
                    paid[size_t(i)] = table_[size_t(i)].paid;
                    sel[size_t(i)] = table_[size_t(i)].selected;
                }
                size_t start = cursor_ < 0 ? 0 : size_t(cursor_);
                FastPayResult r = fast_pay(payment_, difference_, start, open, sel, paid);
                for (int i = 0; i < n; i++) {
                    table_[size_t(i)].selected = sel[size_t(i)];
                    table_[size_t(i)].paid = paid[size_t(i)];
                }
                applied_ = r.applied;
                difference_ = r.difference;
                difference_text_.clear();
                // Any part of the payment left unapplied turns the difference to the warning tone.
                difference_tone_ = r.difference >= 1 ? Tone::warning : Tone::normal;
                if (r.difference >= 1) screen::beep(e_);
                f.message(r.difference == 0 ? "FAST_PAY: the payment is applied in full"
                                            : "FAST_PAY: part of the payment is left to apply");
            }
        } else if (key == key_vk(5)) {
            f.message(kTextSearching);
            if (payment_ == 0) {
                f.set_tone(0, Tone::warning);
                screen::beep(e_);
            } else {
                // The search starts from nothing marked, over the amounts
                // as loaded; a search that finds nothing leaves the marks
                // as they were.
                std::vector<int32_t> open(static_cast<size_t>(n));
                std::vector<uint8_t> sel(static_cast<size_t>(n), 0);
                for (int i = 0; i < n; i++) open[size_t(i)] = table_[size_t(i)].loaded_open;
                ExactResult r = slow_pay_search(payment_, open, sel);
                if (r == ExactResult::found) {
                    for (int i = 0; i < n; i++) {
                        table_[size_t(i)].selected = sel[size_t(i)];
                        // On success every entry is remarked: each marked one pays its loaded open
                        // amount, and every other one is cleared.
                        table_[size_t(i)].paid = sel[size_t(i)] ? open[size_t(i)] : 0;
                    }
                    recount();
                    f.message("SLOW_PAY: the combination that pays the amount is marked");
                } else {
                    difference_text_ = r == ExactResult::too_long ? kTextTooLong : kTextImpossible;
                    difference_tone_ = Tone::warning;
                    screen::beep(e_);
                    f.message(
                        r == ExactResult::too_long
                            ? "Too many invoices with credits among them to search for the amount"
                            : "No combination of the loaded invoices equals the amount",
                        Tone::warning);
                }
            }
        } else if (key == key_vk(6)) {
            clear_all();
            // VOID also zeros the amount, so take_amount keeps it 0 until a new amount is typed.
            payment_ = 0;
            applied_ = 0;
            difference_ = 0;
            f.set_value(0, "0.00");
            f.message("VOID: no amount and no invoice marked");
        } else if (key == screen::kVkPageDown) {
            int next = page_ + 1;
            // A page already in the table is shown at once. Otherwise the next page is loaded only
            // when the last load was full, the table has room, and a page has already been loaded.
            if (next * int(kPayPageEntries) < n) {
                page_ = next;
            } else if (last_page_full_ && n < int(kPayMaxEntries) && pages_loaded_ > 0) {
                f.message(kTextLoading);
                // The page byte counts loaded pages from 1, and start is the count already held.
                if (load_invoices(pages_loaded_ + 1, n, false) > 0) {
                    pages_loaded_++;
                    page_ = next;
                    f.message("");
                } else {
                    f.message("No more unpaid invoices");
                }
            } else {
                screen::beep(e_);
            }
        } else if (key == screen::kVkPageUp) {
            if (page_ > 0) page_--;
        } else if (key == screen::kVkDown) {
            if (cursor_ + 1 < n) cursor_++;
            // Down from -1 moves to entry 0, and the page follows the cursor.
            page_ = cursor_ < 0 ? page_ : cursor_ / int(kPayPageEntries);
        } else if (key == screen::kVkUp) {
            if (cursor_ >= 0) cursor_--;
            // Up from entry 0 moves the cursor to -1, above the list, and the page stays where it
            // is.
            if (cursor_ >= 0) page_ = cursor_ / int(kPayPageEntries);
        } else if (key == screen::kVkInsert) {
            toggle(cursor_);
        }
        draw_payment(f);
    }
}

}  // namespace

// Each call runs the pages with a new PaymentPosting, so no account, filter or table is kept from
// one call to the next.
bool run_payment_posting(App& app) {
    PaymentPosting p(app);
    return p.run();
}

}  // namespace pb::client
