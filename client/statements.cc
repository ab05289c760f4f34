// The customer statements menu: an account is typed (or picked from the
// account list) on page `stmtmenu.tmp`, and the F-keys print its
// statement, print or reprint the statements of every account from it on,
// view or print one of its old statements, list its orders, or relink its
// postings.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "business/documents/request_data.h"
#include "business/records.h"
#include "client/app.h"
#include "client/documents.h"
#include "client/features.h"
#include "client/order_entry.h"
#include "client/pick_list.h"
#include "client/record_ops.h"
#include "platform/dos_path.h"

namespace pb::client {

namespace {

// Request code passed with every statement request in send.
constexpr uint8_t kCodeStatements = 19;

constexpr const char* kPageStatementsMenu = "stmtmenu.tmp";
constexpr const char* kPageHowMany = "howmany.tmp";
constexpr const char* kPagePrintIt = "printit.tmp";
constexpr const char* kStatementView = "statement.fil";
// Byte limit for the printable statement fetched in old_statement.
constexpr int kStatementViewMax = 32000;

// Also the tail of the "Account not found" message: substr(15) skips "Enter Account, " and keeps
// "F1-List F2-Single ...".
constexpr const char* kTextMenu =
    "Enter Account, F1-List F2-Single F3-All F4-Old F5-Orders F6-REPRINT_STATEMENTS";

// Text rows of the page where the loaded account is shown.
constexpr int kRowCompany = 10;
constexpr int kRowBalance = 12;
constexpr int kColumnShown = 20;

// Trailing spaces and NULs are both padding in typed values and fixed-width record fields.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// A field past the record's end gives "", one cut by the end is clipped, and text stops at the
// first NUL.
std::string record_text(const std::string& rec, size_t off, size_t len) {
    if (off >= rec.size()) return "";
    std::string t = rec.substr(off, len);
    size_t nul = t.find('\0');
    return nul == std::string::npos ? t : t.substr(0, nul);
}

// recno_ > 0 means record_ and account_ hold a full account record; look_up is the only method
// that sets these three.
class StatementsMenu {
  public:
    explicit StatementsMenu(App& app) : app_(app), form_(app.engine(), spec()) {}

    void run();

  private:
    FormSpec spec() {
        FormSpec s;
        s.page = kPageStatementsMenu;
        s.message = kTextMenu;
        s.fields = {{"account", 20, "", false, false, Tone::normal}};
        // F1 to F7 are kVkF1 + 0 to 6, which run turns back into 1 to 7.
        s.keys = {{screen::kVkF1, false, ""},
                  {screen::kVkF1 + 1, false, ""},
                  {screen::kVkF1 + 2, false, ""},
                  {screen::kVkF1 + 3, false, ""},
                  {screen::kVkF1 + 4, false, ""},
                  {screen::kVkF1 + 5, false, ""},
                  {screen::kVkF1 + 6, false, "F7 Relink"},
                  {screen::kVkEscape, false, "Esc Main menu"}};
        return s;
    }

    bool show();
    void show_account();
    // Looks the typed account up (a text holding "*" or "?" opens the
    // account list); true when an account is loaded.
    bool look_up();
    // An account is needed: false (with a message) when none is loaded.
    bool need_account();
    // The number of statements from `howmany.tmp`; 0 when none.
    int how_many();
    void single();
    void all(uint8_t mode);
    void old_statement();
    void orders();
    void relink();
    void send(const std::string& data);

    App& app_;
    Form form_;
    std::string account_;  // the loaded account's number
    std::string record_;
    int32_t recno_ = 0;
};

bool StatementsMenu::show() {
    // After the form is drawn the loaded account is painted again, so each page opened from the
    // menu returns through show.
    if (!form_.show()) {
        app_.message(std::string("Page ") + kPageStatementsMenu + " not found", Tone::warning);
        return false;
    }
    app_.page_name = kPageStatementsMenu;
    app_.set_title_line();
    show_account();
    return true;
}

void StatementsMenu::show_account() {
    std::string company, balance;
    if (recno_ > 0) {
        company = record_text(record_, acct::COMPANYNAME, acct::COMPANYNAME_LEN);
        char b[32];
        // The balance is held in cents and read only from a full-size record; e.g. 123456 shows as
        // "$  1234.56".
        int32_t cents = record_.size() >= acct::SIZE ? get_i32(record_.data(), acct::BALANCE) : 0;
        std::snprintf(b, sizeof b, "$%9.2F", cents / 100.0);
        balance = b;
    }
    // Fixed widths overwrite longer text left by a previous account.
    company.resize(40, ' ');
    balance.resize(20, ' ');
    screen::show_text(app_.engine(), company, kColumnShown, kRowCompany, kColourField);
    screen::show_text(app_.engine(), balance, kColumnShown, kRowBalance, kColourField);
}

bool StatementsMenu::look_up() {
    std::string t = trimmed(form_.value(0));
    // Clearing first means any failure below leaves no account loaded.
    recno_ = 0;
    record_.clear();
    account_.clear();
    if (t.empty()) {
        show_account();
        return false;
    }
    int32_t n = 0;
    if (t.find_first_of("*?") == std::string::npos) {
        n = look_up_account(app_, t, &record_);
    } else {
        // A pattern goes to the account list; the chosen account is read
        // by its record number.
        n = table_search(app_, kFileAccounts, 1, t);
        // The menu page is redrawn after the list page, before the chosen record is read.
        show();
        if (n > 0 && app_.session().remote_record_request(kFileAccounts, kOpReadByNumber,
                                                          Client::number_data(n), &record_) < 1)
            n = 0;
        if (n > 0)
            form_.set_value(0, record_text(record_, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN));
    }
    // A short record counts as not found, since the field offsets assume acct::SIZE bytes.
    if (n < 1 || record_.size() < acct::SIZE) {
        record_.clear();
        show_account();
        form_.message("Account not found - " + std::string(kTextMenu).substr(15), Tone::warning);
        return false;
    }
    recno_ = n;
    account_ = record_text(record_, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN);
    show_account();
    form_.message(kTextMenu);
    return true;
}

bool StatementsMenu::need_account() {
    // Looks up again when the field no longer shows the loaded account, so keys act on what is on
    // screen; text with "*" or "?" opens the account list here.
    if (trimmed(form_.value(0)) != account_ || recno_ < 1) look_up();
    if (recno_ > 0) return true;
    form_.message("Enter an Account first, or F1 for the List of Accounts", Tone::warning);
    screen::beep(app_.engine());
    return false;
}

int StatementsMenu::how_many() {
    FormSpec s;
    s.page = kPageHowMany;
    s.message = "How many Statements? Type the number, then press ENTER";
    s.fields = {{"count", 5, "99999", false, false, Tone::normal}};
    s.keys = {{screen::kVkEscape, false, "Esc Cancel"}};
    Form f(app_.engine(), s);
    int count = 0;
    if (f.show()) {
        app_.page_name = kPageHowMany;
        app_.set_title_line();
        for (;;) {
            FormOutcome out = f.run();
            if (out.how == FormExit::closed) app_.exit_client();
            // Hot spot 1 takes the typed count like Enter; other hot spots, cancel and keys leave
            // the count at 0.
            if (out.how == FormExit::hot && out.spot.code != 1) break;
            if (out.how == FormExit::cancel || out.how == FormExit::key) break;
            // atoi gives 0 for text that is not a number, which all treats as nothing to print.
            count = std::atoi(f.value(0).c_str());
            break;
        }
    }
    show();
    // Capped because all sends the count as 16 bits.
    return count > 65535 ? 65535 : count;
}

void StatementsMenu::send(const std::string& data) {
    app_.session().request(kCodeStatements, data.data(), data.size());
}

void StatementsMenu::single() {
    if (!need_account()) return;
    form_.message("Processing Customer Statement, please wait");
    std::string text = account_;
    // The account number, NUL-terminated, is sent as an open-items request before the statement is
    // requested.
    text.push_back('\0');
    app_.session().remote_record_request(kFileAccounts, kOpOpenItems, text);
    send(statement_one(recno_, statement_request::PRINT, ""));
    form_.message("Statement of Account " + account_ + " sent to the printer");
}

void StatementsMenu::all(uint8_t mode) {
    // The starting account is the raw typed text; no account needs to be loaded.
    std::string start = trimmed(form_.value(0));
    if (mode == statement_request::PRINT) form_.message("Processing all Statements, please wait");
    int count = how_many();
    if (count <= 0) {
        form_.message(kTextMenu);
        return;
    }
    char msg[160];
    std::snprintf(msg, sizeof msg,
                  mode == statement_request::PRINT
                      ? "Printing %d Statements beginning with Account %s...Please Wait"
                      : "Printing %d Old Statements beginning with Account %s...Please Wait",
                  count, start.c_str());
    form_.message(msg);
    send(statement_all(mode, uint16_t(count), start));
    form_.message(kTextMenu);
}

void StatementsMenu::old_statement() {
    if (!need_account()) return;
    // The most recent old statement: the last snapshot in the account's
    // statement file.
    int32_t n = 0;
    // Fetches blocks 1 to 15 of the account's statement file, acct::SIZE bytes each; the first
    // short or failed fetch ends the scan, so n is the last full block, at most 15.
    for (uint32_t block = 1; block <= 15; block++) {
        std::string rec;
        if (app_.session().file_transfer("\\STATEMENTS\\" + account_ + ".STA", kCodeFileFetch, &rec,
                                         int32_t(acct::SIZE), block) != int32_t(acct::SIZE))
            break;
        n = int32_t(block);
    }
    if (n < 1) {
        form_.message("No old Statements for Account " + account_, Tone::warning);
        return;
    }
    std::string text;
    // Stays 65535 when the page is missing, so nothing is sent below.
    int choice = 65535;
    if (app_.show_page_named(kPagePrintIt)) {
        app_.message("View the old Statement or Print it; the right button Cancels");
        choice = screen::wait_hot_spot(app_.engine(), &text);
    }
    show();
    // The hot spot code is the request's mode byte: 0 views the statement, 1 prints it.
    if (choice != 0 && choice != 1) return;
    form_.message("View Old Customer Statements, please wait");
    send(statement_one(n, uint8_t(choice), account_));
    if (choice == 0) {
        std::string bytes;
        int32_t got = app_.session().file_transfer("\\TOPRINT\\" + account_ + ".TXT",
                                                   kCodeFileFetch, &bytes, kStatementViewMax, 1);
        // A failed fetch writes an empty file, so the editor still opens.
        if (got < 0) bytes.clear();
        std::string host = host_path(kStatementView);
        {
            // The inner scope closes the stream so the file is complete before the editor reads
            // it.
            std::ofstream f(host, std::ios::binary | std::ios::trunc);
            f.write(bytes.data(), std::streamsize(bytes.size()));
        }
        // The editor shows the statement until it is closed; the copy is
        // not kept.
        screen::run_program(app_.engine(), false, "notepad.exe", {kStatementView});
        if (!host.empty()) unlink(host.c_str());
    }
    form_.message(kTextMenu);
}

// The account's postings since its last statement; an order chosen there
// is opened on the order screen.
void StatementsMenu::orders() {
    if (!need_account()) return;
    // An order number chosen from the postings, or 0 or less when none is chosen.
    int32_t n = postings_since_statement(app_, account_);
    if (n > 0) open_order(app_, n);
    show();
    form_.message(kTextMenu);
}

void StatementsMenu::relink() {
    std::string t = trimmed(form_.value(0));
    // An empty field relinks every account with none loaded; any typed text must first load as an
    // account.
    int32_t n = -1;  // every account
    if (!t.empty()) {
        if (!need_account()) return;
        n = recno_;
    }
    relink_accounts(app_, n);
    form_.message(n < 0 ? "The postings of every Account were Relinked"
                        : "The postings of Account " + account_ + " were Relinked");
}

void StatementsMenu::run() {
    if (!show()) return;
    for (;;) {
        FormOutcome out = form_.run();
        if (out.how == FormExit::closed) app_.exit_client();
        if (out.how == FormExit::cancel) return;
        int key = 0;
        if (out.how == FormExit::key) {
            if (out.key == screen::kVkEscape) return;
            // F1 becomes 1 and so on; hot spots carry the same numbers directly and code 0 leaves
            // the menu.
            key = out.key - screen::kVkF1 + 1;
        } else if (out.how == FormExit::hot) {
            if (out.spot.code == 0) return;
            key = out.spot.code;
        } else if (out.how == FormExit::done) {
            // Enter loads the typed account.
            look_up();
            continue;
        }
        switch (key) {
            case 1: {
                std::string t = trimmed(form_.value(0));
                // Empty becomes "*", "AB" or "A?" get "*" appended, and text with "*" is kept, so
                // look_up always opens the account list.
                form_.set_value(0,
                                t.empty() ? "*" : (t.find('*') == std::string::npos ? t + "*" : t));
                look_up();
                break;
            }
            case 2:
                single();
                break;
            case 3:
                all(statement_request::PRINT);
                break;
            case 4:
                old_statement();
                break;
            case 5:
                orders();
                break;
            case 6:
                all(statement_request::REPRINT);
                break;
            case 7:
                relink();
                break;
            // Keys beyond F7 give numbers outside 1 to 7 and are ignored.
            default:
                break;
        }
    }
}

}  // namespace

// Returns when the menu is left by Escape, cancel or hot spot 0.
void run_statements_menu(App& app) {
    StatementsMenu menu(app);
    menu.run();
}

}  // namespace pb::client
