// The account manager: finds, shows, creates, changes and deletes customer
// accounts on the site's server.
#include "client/account_manager.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "business/keys.h"
#include "business/records.h"
#include "client/account_fields.h"
#include "client/app.h"
#include "client/card_check.h"
#include "client/documents.h"
#include "client/edition.h"
#include "client/menu.h"
#include "client/order_entry.h"
#include "client/order_pricing.h"
#include "client/pick_list.h"
#include "client/record_ops.h"
#include "client/teetimes.h"

namespace pb::client {

namespace {

// Entry fields of the page, in page order.
enum AccountField_ : int {
    kAcctNumber,
    kAcctName,
    kAcctPhone,
    kBillAddr1,
    kBillAddr2,
    kBillCity,
    kBillState,
    kBillZip,
    kShipAddr1,
    kShipAddr2,
    kShipCity,
    kShipState,
    kShipZip,
    kAcctTerms,
    kAcctCredit,
    kAcctCard,
    kAcctCardValid,
    kAcctFields
};

// Where the program writes the balance and the card type.
constexpr int kBalanceColumn = 62, kBalanceRow = 7;
constexpr int kCardTypeColumn = 52, kCardTypeRow = 15;

// The card as the operator types it: the number (up to 16 characters), the
// expiry month and year, and a code.
constexpr const char* kCardPicture = "XXXXXXXXXXXXXXXX 99/99 XXXX  ";

struct TextField {
    int field;
    size_t offset, size;
};
const TextField kTextFields[] = {
    {kAcctNumber, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN},
    {kAcctName, acct::COMPANYNAME, acct::COMPANYNAME_LEN},
    {kAcctPhone, acct::PHONE, 14},  // the screen edits 13 characters
    {kBillAddr1, acct::BILL_ADDR1, acct::BILL_ADDR_LEN},
    {kBillAddr2, acct::BILL_ADDR2, acct::BILL_ADDR_LEN},
    {kBillCity, acct::BILL_CITY, acct::BILL_CITY_LEN},
    {kBillState, acct::BILL_STATE, acct::BILL_STATE_LEN},
    {kBillZip, acct::BILL_ZIP, acct::BILL_ZIP_LEN},
    {kShipAddr1, acct::SHIP_ADDR1, acct::SHIP_ADDR_LEN},
    {kShipAddr2, acct::SHIP_ADDR2, acct::SHIP_ADDR_LEN},
    {kShipCity, acct::SHIP_CITY, acct::SHIP_CITY_LEN},
    {kShipState, acct::SHIP_STATE, acct::SHIP_STATE_LEN},
    {kShipZip, acct::SHIP_ZIP, 11},  // entered like the billing zip
};

class AccountScreen {
  public:
    // `customer`: the golfer's own account of the customer edition, kept
    // also in "\parbook\myaccount.dat"; no other account can be found,
    // listed or opened from it.
    AccountScreen(App& app, bool customer) : app_(app), rec_(acct::SIZE, 0), customer_(customer) {}

    void run();

  private:
    FormSpec spec();
    void fill(Form& f);
    void gather(const Form& f);
    void show_extras(Form& f);
    bool after_entry(Form& f, int field);
    bool wants_look_up(const Form& f, int field) const;
    void look_up(Form& f, int field);
    bool load_by_number(int32_t recno);
    void clear_account(Form& f);
    bool save(Form& f);
    void remove(Form& f);
    void messages(Form& f);
    // The account's lists: 1 postings since the last statement, 2 the
    // credit/debit list, 3 the old statements.
    void lists(Form& f, int which);
    void card_left(Form& f);
    // The customer edition.
    void load_own();
    bool number_taken(Form& f);
    bool card_entered_valid(const Form& f) const;
    bool may_leave(Form& f);
    bool save_and_leave(Form& f);

    App& app_;
    std::vector<uint8_t> rec_;
    int32_t recno_ = 0;         // the loaded account's record number; 0 none
    std::string looked_up_[3];  // the key texts last looked up
    bool customer_ = false;
    bool own_known_ = false;  // the golfer's account number is settled
};

FormSpec AccountScreen::spec() {
    FormSpec s;
    s.page = kPageAccountManager;
    s.message = kTextAccountManager;
    s.fields.resize(kAcctFields);
    for (const TextField& t : kTextFields)
        s.fields[static_cast<size_t>(t.field)].width = static_cast<int>(t.size) - 1;
    s.fields[kAcctNumber].name = "account number";
    s.fields[kAcctNumber].upper = true;
    s.fields[kAcctName].name = "company name";
    s.fields[kAcctPhone].name = "phone";
    s.fields[kBillState].upper = s.fields[kShipState].upper = true;
    s.fields[kAcctTerms].width = 8;
    s.fields[kAcctCredit].width = 10;
    s.fields[kAcctCard].picture = kCardPicture;
    s.fields[kAcctCardValid].width = 1;
    s.fields[kAcctCardValid].upper = true;
    if (customer_) {
        // The golfer edits the own address and card; the number (once
        // settled), the terms, the credit limit and the card's validity
        // are the course's.
        s.page = kPageCustomerAccount;
        s.message = kTextCustomerAccount;
        for (int i : {kAcctTerms, kAcctCredit, kAcctCardValid}) {
            s.fields[static_cast<size_t>(i)].display_only = true;
            s.fields[static_cast<size_t>(i)].tone = Tone::dimmed;
        }
        if (own_known_) {
            s.fields[kAcctNumber].display_only = true;
            s.fields[kAcctNumber].tone = Tone::dimmed;
        }
        s.keys = {{screen::kVkEnd, false, "End Save and go on"},
                  {screen::kVkEscape, false, "Esc Go on without saving"}};
        s.after_entry = [this](Form& f, int field) {
            if (field == kAcctNumber && !own_known_) number_taken(f);
            if (field == kAcctCard) card_left(f);
            return false;
        };
        return s;
    }
    s.keys = {{screen::kVkEnd, false, "End Save"},     {screen::kVkF1, false, "F1 List"},
              {screen::kVkF1 + 3, false, "F4 Msgs"},   {screen::kVkF1 + 4, false, "F5 Posts"},
              {screen::kVkF1 + 5, false, "F6 Cr/Dr"},  {screen::kVkF1 + 6, false, "F7 Stmts"},
              {screen::kVkF1 + 7, false, "F8 Delete"}, {screen::kVkEscape, false, "Esc Back"}};
    s.after_entry = [this](Form& f, int field) { return after_entry(f, field); };
    return s;
}

void AccountScreen::fill(Form& f) {
    const uint8_t* r = rec_.data();
    for (const TextField& t : kTextFields) f.set_value(t.field, get_text(r, t.offset, t.size));
    f.set_value(kAcctTerms, terms_text(r[acct::NETDAYS], r[acct::DISCOUNTPCT]));
    f.set_value(kAcctCredit, dollars(get_i32(r, acct::CREDITLIMIT)));
    f.set_value(kAcctCard, card_from_record(r));
    f.set_value(kAcctCardValid, r[acct::CARDVALID] == 1 ? "Y" : "N");
    for (int k = 0; k < 3; k++) looked_up_[k] = f.value(k);
    show_extras(f);
}

void AccountScreen::show_extras(Form& f) {
    char t[40];
    std::snprintf(t, sizeof t, "%-12s",
                  recno_ > 0 ? dollars(get_i32(rec_.data(), acct::BALANCE)).c_str() : "");
    screen::show_text(f.engine(), t, kBalanceColumn, kBalanceRow, kColourDimmed);
    char type[kCardTypeSize] = "      ";
    std::string card = f.value(kAcctCard);
    bool valid = !card.empty() && check_payment_card(card, type) == 1;
    std::string shown =
        card.empty() ? "" : std::string(type) + (valid ? " card checks out" : " card NOT valid");
    shown.resize(27, ' ');
    screen::show_text(f.engine(), shown, kCardTypeColumn, kCardTypeRow,
                      card.empty() || valid ? kColourKeyLine : kColourWarning);
}

void AccountScreen::gather(const Form& f) {
    uint8_t* r = rec_.data();
    for (const TextField& t : kTextFields) {
        std::string v = f.value(t.field);
        if (t.field <= kAcctPhone) v = cut_trailing(v);  // number, name, phone
        put_text(r, t.offset, t.size, v);
    }
    int days = 0, pct = 0;
    if (parse_terms(f.value(kAcctTerms), &days, &pct)) {
        r[acct::NETDAYS] = static_cast<uint8_t>(days);
        r[acct::DISCOUNTPCT] = static_cast<uint8_t>(pct);
    }
    int32_t cents = 0;
    if (parse_amount(f.value(kAcctCredit), &cents)) put_i32(r, acct::CREDITLIMIT, cents);
    card_to_record(f.value(kAcctCard), r);
    r[acct::CARDVALID] = f.value(kAcctCardValid) == "Y" ? 1 : 0;
}

bool AccountScreen::load_by_number(int32_t recno) {
    std::string buf;
    if (!fetch_account_record(app_, recno, &buf) || buf[0] == '\0') return false;
    rec_.assign(buf.begin(), buf.end());
    recno_ = recno;
    return true;
}

void AccountScreen::clear_account(Form& f) {
    // A new customer starts from an empty record: nothing of the account
    // shown before (its balances, its posting links) goes with it.
    std::fill(rec_.begin(), rec_.end(), 0);
    recno_ = 0;
    show_extras(f);
}

void AccountScreen::look_up(Form& f, int field) {
    std::string text = cut_trailing(f.value(field));
    int key_number = field + 1;  // 1 account number, 2 name, 3 phone
    if (has_wildcard(text)) {
        int32_t chosen = table_search(app_, kFileAccounts, key_number, text);
        f.show();
        app_.page_name = kPageAccountManager;
        if (chosen > 0 && load_by_number(chosen)) fill(f);
        show_extras(f);
        f.message(kTextAccountManager);
        return;
    }
    char head[16];
    std::snprintf(head, sizeof head, "%02d%02d", kFileAccounts, key_number);
    std::string record;
    int32_t n =
        app_.session().remote_record_request(kFileAccounts, kOpKeyedRead, head + text, &record);
    if (n > 0 && record.size() >= acct::SIZE) {
        rec_.assign(record.begin(), record.begin() + acct::SIZE);
        recno_ = n;
        fill(f);
        f.message(kTextAccountManager);
        return;
    }
    // Not found: a new customer. What was shown of another account goes;
    // what the operator typed on an empty screen stays for entry.
    if (recno_ > 0) {
        std::string typed = f.value(field);
        for (int i = 0; i < kAcctFields; i++) f.set_value(i, "");
        f.set_value(field, typed);
    }
    clear_account(f);
    looked_up_[field] = f.value(field);
    f.message(kTextNewCustomer, Tone::warning);
}

bool AccountScreen::wants_look_up(const Form& f, int field) const {
    if (field > kAcctPhone) return false;
    const std::string& text = f.value(field);
    if (text.empty() || text == looked_up_[field]) return false;
    // A name or phone changed on a loaded account is an edit of that
    // account; the number always names the account, and a wildcard always
    // asks for the list.
    return has_wildcard(text) || field == kAcctNumber || recno_ < 1;
}

bool AccountScreen::after_entry(Form& f, int field) {
    if (wants_look_up(f, field)) {
        look_up(f, field);
    } else if (field == kAcctCard) {
        card_left(f);
    }
    return false;
}

void AccountScreen::card_left(Form& f) {
    std::string card = f.value(kAcctCard);
    char type[kCardTypeSize] = "      ";
    if (!card.empty()) f.set_value(kAcctCardValid, check_payment_card(card, type) == 1 ? "Y" : "N");
    show_extras(f);
}

bool AccountScreen::save(Form& f) {
    std::string number = cut_trailing(f.value(kAcctNumber));
    if (number.empty()) {
        f.message("Enter an Account Number before saving", Tone::warning);
        screen::beep(f.engine());
        f.focus(kAcctNumber);
        return false;
    }
    int days = 0, pct = 0;
    int32_t cents = 0;
    if (customer_ && !own_known_ && number_taken(f)) {
        f.focus(kAcctNumber);
        return false;
    }
    if (customer_) {
        // The card as typed decides its validity; terms and credit limit
        // stay as the course set them.
        if (!f.value(kAcctCard).empty() || rec_[acct::CARDVALID] != 0)
            f.set_value(kAcctCardValid, card_entered_valid(f) ? "Y" : "N");
        f.set_value(kAcctTerms, terms_text(rec_[acct::NETDAYS], rec_[acct::DISCOUNTPCT]));
        f.set_value(kAcctCredit, dollars(get_i32(rec_.data(), acct::CREDITLIMIT)));
    }
    if (!parse_terms(f.value(kAcctTerms), &days, &pct)) {
        f.message("Terms are net days and discount percent: 30,2", Tone::warning);
        f.focus(kAcctTerms);
        return false;
    }
    if (!parse_amount(f.value(kAcctCredit), &cents)) {
        f.message("The credit limit is an amount in dollars: 1500.00", Tone::warning);
        f.focus(kAcctCredit);
        return false;
    }
    gather(f);
    put_i32(rec_.data(), acct::LASTCHANGED, static_cast<int32_t>(std::time(nullptr)));
    std::string data = key_account(number);
    data.push_back('\0');
    data.append(reinterpret_cast<const char*>(rec_.data()), rec_.size());
    f.message("Saving the Account...Please Wait");
    int32_t n = app_.session().remote_record_request(kFileAccounts, kOpKeyedWrite, data);
    if (n < 1) {
        f.message("The Account was NOT saved", Tone::warning);
        screen::beep(f.engine());
        return false;
    }
    recno_ = n;
    for (int k = 0; k < 3; k++) looked_up_[k] = cut_trailing(f.value(k));
    if (customer_) {
        // The golfer's copy follows every save.
        if (!write_customer_record(rec_.data()))
            f.message("Your account was saved, but not on this computer", Tone::warning);
        own_known_ = true;
        f.set_display_only(kAcctNumber, true);
        f.set_tone(kAcctNumber, Tone::dimmed);
    }
    show_extras(f);
    return true;
}

// ------------------------------------------------------------ customer

void AccountScreen::load_own() {
    std::vector<uint8_t> own;
    if (!read_customer_record(&own)) return;
    std::string number =
        cut_trailing(get_text(own.data(), acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN));
    if (number.empty()) return;
    own_known_ = true;
    // The server's record is the account; the file keeps the number (and
    // stands in for the account while the server has none).
    std::string record;
    int32_t n = look_up_account(app_, number, &record);
    if (n > 0 && record.size() >= acct::SIZE &&
        get_text(reinterpret_cast<const uint8_t*>(record.data()), acct::ACCOUNTNUMBER,
                 acct::ACCOUNTNUMBER_LEN) == number) {
        rec_.assign(record.begin(), record.begin() + acct::SIZE);
        recno_ = n;
        write_customer_record(rec_.data());
    } else {
        rec_ = own;
        recno_ = 0;
    }
}

// A new golfer's number must not name someone else's account: true (with
// the message) when it does. The other account is never shown.
bool AccountScreen::number_taken(Form& f) {
    std::string number = cut_trailing(f.value(kAcctNumber));
    if (number.empty()) return false;
    std::string record;
    if (look_up_account(app_, number, &record) < 1) {
        f.message(kTextNewCustomer);
        return false;
    }
    f.message("Account number " + number + " is taken - please choose another", Tone::warning);
    screen::beep(f.engine());
    return true;
}

bool AccountScreen::card_entered_valid(const Form& f) const {
    char type[kCardTypeSize] = "      ";
    std::string card = f.value(kAcctCard);
    return !card.empty() && check_payment_card(card, type) == 1;
}

// The golfer goes on only with a valid card when the course asks for one.
bool AccountScreen::may_leave(Form& f) {
    if (!app_.session().identity().card_check || rec_[acct::CARDVALID] != 0) return true;
    f.message(kTextValidCard, Tone::warning);
    screen::beep(f.engine());
    f.focus(kAcctCard);
    return false;
}

bool AccountScreen::save_and_leave(Form& f) {
    if (f.focused() == kAcctCard) card_left(f);
    return save(f) && may_leave(f);
}

void AccountScreen::remove(Form& f) {
    std::string number = cut_trailing(f.value(kAcctNumber));
    if (recno_ < 1 || number.empty()) {
        f.message("Find the Account to delete first", Tone::warning);
        screen::beep(f.engine());
        return;
    }
    const uint8_t* r = rec_.data();
    bool postings = get_i32(r, acct::HISTORYFR) > 0 || get_i32(r, acct::HISTORYLR) > 0 ||
                    get_i32(r, acct::POSTFIRSTRECORD) > 0 || get_i32(r, acct::POSTLASTRECORD) > 0;
    if (postings) {
        std::string text;
        int code = app_.show_page_and_wait_hot(kPageDeleteAccount, 1, &text);
        f.show();
        app_.page_name = kPageAccountManager;
        show_extras(f);
        if (code != 1) {
            f.message(kTextAccountManager);
            return;
        }
    }
    f.message("Deleting this Account...Please Wait...");
    app_.session().remote_record_request(kFileAccounts, kOpKeyedDelete, key_account(number));
    // The account and its posting links are gone: the screen starts over.
    for (int i = 0; i < kAcctFields; i++) f.set_value(i, "");
    clear_account(f);
    for (std::string& s : looked_up_) s.clear();
    f.focus(kAcctNumber);
    f.message("Account " + number + " deleted");
}

void AccountScreen::lists(Form& f, int which) {
    std::string number =
        cut_trailing(get_text(rec_.data(), acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN));
    if (recno_ < 1 || number.empty()) {
        f.message("Find the Account first", Tone::warning);
        screen::beep(f.engine());
        return;
    }
    // An order chosen from the postings list is opened on the order screen.
    if (which == 1) {
        int32_t n = postings_since_statement(app_, number);
        if (n > 0) open_order(app_, n);
    }
    if (which == 2) credit_debit_list(app_, number);
    if (which == 3) old_statements_list(app_, number);
    f.show();
    app_.page_name = kPageAccountManager;
    show_extras(f);
    f.message(kTextAccountManager);
}

void AccountScreen::messages(Form& f) {
    std::string number = cut_trailing(f.value(kAcctNumber));
    if (number.empty()) {
        screen::beep(f.engine());
        return;
    }
    edit_remote_text(app_, "\\MESSAGES\\" + number + ".TXT", number + ".txt", true);
    f.show();
    app_.page_name = kPageAccountManager;
    show_extras(f);
}

void AccountScreen::run() {
    if (customer_) load_own();
    const char* page = customer_ ? kPageCustomerAccount : kPageAccountManager;
    Form f(app_.engine(), spec());
    if (!f.show()) {
        app_.message(std::string("Page ") + page + " not found", Tone::warning);
        screen::beep(app_.engine());
        return;
    }
    app_.page_name = page;
    app_.set_title_line();
    if (customer_) {
        fill(f);
        f.focus(own_known_ ? kAcctName : kAcctNumber);
    }
    show_extras(f);
    for (;;) {
        FormOutcome out = f.run();
        if (customer_) {
            // The button below (or End) saves and goes on; Escape goes on
            // as the account stands.
            if (out.how == FormExit::closed) return;
            bool go_on =
                out.how == FormExit::hot || (out.how == FormExit::key && out.key == screen::kVkEnd);
            if (go_on ? save_and_leave(f) : may_leave(f)) return;
            continue;
        }
        switch (out.how) {
            case FormExit::closed:
                return;
            case FormExit::cancel:
                return;
            case FormExit::done:
            case FormExit::hot:
                break;
            case FormExit::key:
                if (out.key == screen::kVkEscape) return;
                if (out.key == screen::kVkEnd) {
                    // The entry in the focused field ends first (a typed key
                    // text is looked up before anything is saved).
                    if (wants_look_up(f, f.focused())) {
                        look_up(f, f.focused());
                        break;
                    }
                    if (save(f)) return;
                } else if (out.key == screen::kVkF1) {
                    int field = f.focused() <= kAcctPhone ? f.focused() : kAcctName;
                    int32_t chosen = table_search(app_, kFileAccounts, field + 1, "*");
                    f.show();
                    app_.page_name = kPageAccountManager;
                    if (chosen > 0 && load_by_number(chosen)) fill(f);
                    show_extras(f);
                    f.message(kTextAccountManager);
                } else if (out.key == screen::kVkF1 + 3) {
                    messages(f);
                } else if (out.key >= screen::kVkF1 + 4 && out.key <= screen::kVkF1 + 6) {
                    lists(f, out.key - screen::kVkF1 - 3);
                } else if (out.key == screen::kVkF1 + 7) {
                    remove(f);
                }
                break;
        }
    }
}

}  // namespace

void run_account_manager(App& app) {
    AccountScreen screen(app, !kManager);
    screen.run();
}

}  // namespace pb::client
