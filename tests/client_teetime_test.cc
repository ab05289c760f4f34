// Tee times end to end: the course administrator sets up the default day,
// blocks a time and publishes the next free month with ParbookManager;
// golfers book on the published days; the server's records show the
// days, the booked slot and the host's tee-time posting.
#include <sys/stat.h>
#include <time.h>

#include <cstring>
#include <fstream>

#include "business/keys.h"
#include "business/records.h"
#include "tests/server_process.h"

namespace pb::test {
namespace {

const std::string kLogon =
    "wait-text \"Type your user name\"\ntype \\n\nwait-text \"Select a Feature\"\n";

// A click on the middle of text cell (column, row) of the 80 by 30 grid.
std::string cell_click(int col, int row) {
    long x = ((col * 8 + 4) * 10000L) / 639, y = ((row * 16 + 8) * 10000L) / 479;
    return "click " + std::to_string(x) + " " + std::to_string(y) + "\n";
}

// The sheets: two text rows an hour from row 5, times from column 8, nine
// columns a time (with six minute positions).
std::string sheet_click(int hour_row, int position) {
    return cell_click(9 + position * 9, 5 + 2 * hour_row + 1);
}

// The date page: the first listed date.
std::string first_date_click() { return cell_click(10, 6); }

std::string this_month(int* year, int* month) {
    time_t now = time(nullptr);
    struct tm lt {};
    localtime_r(&now, &lt);
    *year = lt.tm_year + 1900;
    *month = lt.tm_mon + 1;
    char b[32];
    std::snprintf(b, sizeof b, "%04d%02d", *year, *month);
    return b;
}

class TeeTimes : public ServerScenario {
  protected:
    void SetUp() override {
        ServerScenario::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_EQ(run_tool({bin("pbsite"), "install-client"}), 0);
        // PARBOOK_SHOTS_DIR keeps the screens of a run for a look.
        shots =
            std::getenv("PARBOOK_SHOTS_DIR") ? std::getenv("PARBOOK_SHOTS_DIR") : root + "/shots";
    }

    int run_client(const std::string& script, const std::vector<std::string>& words,
                   const std::string& program = "ParbookManager") {
        std::string path = root + "/script.txt";
        std::ofstream(path) << script;
        std::vector<std::string> argv = {bin(program), "--headless", "--script",
                                         path,         "--shots",    shots};
        argv.insert(argv.end(), words.begin(), words.end());
        SpawnOptions so;
        so.env = {"PARBOOK_PORT=" + std::to_string(port), "PARBOOK_ROOT=" + root, "TZ=UTC"};
        int pid = spawn_process(argv, so);
        return pid < 0 ? -1 : wait_process(pid);
    }

    // pbcli as the administrator; its standard output in *out.
    int pbcli(const std::vector<std::string>& args, std::string* out = nullptr) {
        std::string cmd = "'" + bin("pbcli") + "' --port " + std::to_string(port) + " demo ann pw";
        for (const std::string& a : args) cmd += " '" + a + "'";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return -1;
        std::string text;
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
        int status = pclose(p);
        if (out) *out = text;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A tee-time day record from the server (empty when there is none).
    std::string day_record(const std::string& date8) {
        Client c;
        if (c.connect("127.0.0.1", port) != ClientStatus::ok) return "";
        std::string logon = "demo,ann,pw,Rev 1.9,";
        if (c.request(1, logon.data(), logon.size()) != ClientStatus::ok) return "";
        std::string req =
            Client::record_request(kFileTeeTimes, 1, key_tee_day(date8) + std::string(1, '\0'));
        std::string data;
        if (c.request(16, req.data(), req.size(), &data) != ClientStatus::ok) return "";
        c.bye();
        int32_t result = -1;
        std::string rec;
        Client::parse_record_reply(data, &result, &rec);
        return result > 0 && rec.size() >= tee::SIZE ? rec.substr(0, tee::SIZE) : "";
    }

    std::string dump(const std::string& name) { return slurp(root + "/" + name); }

    // A record read by key from the server (empty when there is none).
    std::string keyed_record(int file, const std::string& key, size_t size) {
        Client c;
        LogonReply r;
        if (connect_logon(&c, &r) != ClientStatus::ok) return "";
        int32_t result = -1;
        std::string rec;
        if (c.record(file, 1, key + std::string(1, '\0'), &result, &rec) != ClientStatus::ok)
            return "";
        c.bye();
        return result > 0 && rec.size() >= size ? rec.substr(0, size) : "";
    }

    // An item of the pro shop at `cents` (its first price).
    void shop_item(const std::string& number, const std::string& desc, int32_t cents) {
        Client c;
        LogonReply r;
        ASSERT_EQ(connect_logon(&c, &r), ClientStatus::ok);
        std::string it(inv::SIZE, '\0');
        auto* p = reinterpret_cast<uint8_t*>(it.data());
        put_text(p, inv::ITEMNUMBER, inv::ITEMNUMBER_LEN, number);
        put_text(p, inv::DESCRIPTION, inv::DESCRIPTION_LEN, desc);
        put_i32(p, inv::LENGTHPRICE, cents);
        put_u32(p, inv::RECEIVED, 100);
        int32_t result = -1;
        ASSERT_EQ(
            c.record(kFileInventory, 16, key_item(number) + std::string(1, '\0') + it, &result),
            ClientStatus::ok);
        ASSERT_GT(result, 0);
        c.bye();
    }

    // The golfer's own account in the customer edition's folder.
    void own_account(const std::string& number, const std::string& name, bool card_valid) {
        std::string rec(acct::SIZE, '\0');
        put_text(reinterpret_cast<uint8_t*>(rec.data()), acct::ACCOUNTNUMBER,
                 acct::ACCOUNTNUMBER_LEN, number);
        put_text(reinterpret_cast<uint8_t*>(rec.data()), acct::COMPANYNAME, acct::COMPANYNAME_LEN,
                 name);
        rec[acct::CARDVALID] = card_valid ? 1 : 0;
        std::ofstream(root + "/Parbook/myaccount.dat", std::ios::binary) << rec;
    }

    // The customer edition up to the customer's choice of tee time or pro
    // shop (the account screen left with Escape).
    static std::string golfer_logon() {
        return "wait-text \"Type the name of your golf course\"\ntype demo\\n\n"
               "wait-text \"Patron: INTERNET Status: acctsman\"\nkey Escape\n"
               "wait-text \"Select MAKE TEE TIME or GO TO PRO SHOP - See Below\"\n";
    }

    // The administrator's set-up: times every ten minutes from 07:00 to
    // 18:00, prices 10 to 60 dollars, 01:20 PM blocked in the default
    // day, then every day of the first free month opened and published.
    void publish_month() {
        std::string month_page =
            "hot 18\nwait-text \"Set up the tee times\"\nhot 2\n"
            "wait-text \"SETTING YOUR TEE TIMES INVENTORY\"\n";
        std::string settings = "type 0\\t10\\t20\\t30\\t40\\t50\\t";
        for (int i = 6; i < 16; i++) settings += "\\t";
        settings += "\n";
        for (int p = 1; p <= 6; p++) {
            settings += "key Backspace\nkey Backspace\nkey Backspace\nkey Backspace\n";
            settings += "type " + std::to_string(p * 10) + "\\t\n";
        }
        settings += "type 07:00\\t18:00\\t\n";
        int rc = run_client(kLogon + month_page + settings + "shot month-settings\n" +
                                // Returning keeps the settings as the default day's.
                                "hot 28\nwait-text \"by using the Keyboard\"\n"
                                // The default day: the evening half, 01:20 PM blocked.
                                "hot 18\nwait-text \"Set up the tee times\"\nhot 1\n"
                                "wait-text \"CLICK ON TIMES TO BLOCK OUT\"\nshot default-morning\n"
                                "hot 1\nwait-text \"DEFAULT DAY - EVENING\"\n" +
                                sheet_click(1, 2) + "shot default-evening\ndump-text " + root +
                                "/default.txt\nhot 2\nwait-text \"by using the Keyboard\"\n" +
                                // The month: every day opened, then published.
                                month_page +
                                "hot 27\nshot month-open\nhot 26\n"
                                "wait-text \"TEE TIMES PUBLISHED\"\nshot published\nadvance 3\n"
                                "wait-text \"by using the Keyboard\"\n",
                            {"ann", "pw", "demo"});
        ASSERT_EQ(rc, 0) << dump("default.txt");
    }

    std::string shots;
};

TEST_F(TeeTimes, AdministratorPublishesAndGolfersBook) {
    start_server();
    ASSERT_EQ(pbcli({"new-account", "C100", "Pat Golfer", "5551234"}), 0);
    ASSERT_EQ(pbcli({"new-account", "C200", "Lee Putter", "5554321"}), 0);
    publish_month();

    // The default day holds the blocked time and the settings.
    std::string def = slurp(site_dir() + "/defaultteetime.dat");
    ASSERT_EQ(def.size(), tee::SIZE);
    EXPECT_EQ(uint8_t(def[tee::FIRST_HOUR]), 7);
    EXPECT_EQ(uint8_t(def[tee_slot_offset(6 * 16 + 2) + tee::SLOT_STATE]), 99);
    EXPECT_NE(dump("default.txt").find(":20"), std::string::npos);

    // Every day of the month is on the server with its date and the blocked slot.
    int year = 0, month = 0;
    std::string ym = this_month(&year, &month);
    for (const char* d : {"01", "13", "28"}) {
        std::string rec = day_record(ym + d);
        ASSERT_EQ(rec.size(), tee::SIZE) << d;
        EXPECT_EQ(rec.substr(0, 8), ym + d);
        EXPECT_EQ(uint8_t(rec[tee_slot_offset(6 * 16 + 2) + tee::SLOT_STATE]), 99) << d;
        EXPECT_EQ(get_u16(rec.data(), 28 + 2 * 2), 3000) << "price of 3";
    }

    // Pat (C100) books 01:00 PM on the first listed date for a party of 3
    // with the customer edition.
    ASSERT_EQ(run_tool({bin("pbsite"), "adduser", "demo", "INTERNET", "TEETIME", "CUSTOMER"}), 0);
    own_account("C100", "Pat Golfer", true);
    int rc =
        run_client(golfer_logon() +
                       "shot customer-order\nhot 1\nwait-text \"Select a Date for your Tee Time\"\n"
                       "shot dates\n" +
                       first_date_click() +
                       "wait-text \"Morning Tee Times, Select a Tee Time\"\nshot sheet-morning\n"
                       "hot 2\nwait-text \"Afternoon/Evening Tee Times\"\n" +
                       sheet_click(1, 0) +
                       "wait-text \"CONFIRM YOUR TEE TIME\"\nhot 3\nwait-text \"$30.00\"\n"
                       "shot verify\ndump-text " +
                       root +
                       "/verify.txt\nhot 7\n"
                       "wait-text \"Party of 3\"\nshot display\ndump-text " +
                       root +
                       "/display.txt\nhot 1\n"
                       "wait-text \"Afternoon/Evening Tee Times, Select a Tee Time\"\n"
                       "shot sheet-own\ndump-text " +
                       root + "/own.txt\nhot 3\nexpect-exit 0\n",
                   {}, "Parbook");
    ASSERT_EQ(rc, 0) << dump("verify.txt");
    std::string verify = dump("verify.txt");
    EXPECT_NE(verify.find("Golf Course: DEMO Patron: INTERNET Status: maketeetime"),
              std::string::npos)
        << verify;
    EXPECT_NE(verify.find("Pat Golfer"), std::string::npos);
    EXPECT_NE(verify.find("at 01:00 PM"), std::string::npos);
    std::string display = dump("display.txt");
    EXPECT_NE(display.find("at 01:00 PM Party of 3"), std::string::npos);
    EXPECT_NE(display.find("$30.00"), std::string::npos);
    EXPECT_EQ(display.find("CANCELLED"), std::string::npos);
    EXPECT_NE(dump("own.txt").find("[3]"), std::string::npos);

    // On the server: the slot holds the account and the party, and the
    // account has the tee-time posting with the price of 3.
    std::string listed;
    {
        // The first listed date is today.
        time_t now = time(nullptr);
        struct tm lt {};
        localtime_r(&now, &lt);
        char d8[32];
        std::snprintf(d8, sizeof d8, "%04d%02d%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
        listed = d8;
    }
    std::string rec = day_record(listed);
    ASSERT_EQ(rec.size(), tee::SIZE);
    size_t slot = tee_slot_offset(6 * 16);
    EXPECT_EQ(std::string(rec.c_str() + slot), "C100");
    EXPECT_EQ(uint8_t(rec[slot + tee::SLOT_STATE]), 3);
    std::string postings;
    ASSERT_EQ(pbcli({"postings", "C100"}, &postings), 0);
    EXPECT_NE(postings.find("30.00 TEE TIME"), std::string::npos) << postings;
    EXPECT_NE(postings.find("at 01:00 PM Party of 3"), std::string::npos) << postings;

    // Lee (C200), booked by the pro shop with the manager, sees 01:00 PM
    // reserved and cannot book it, nor the blocked 01:20 PM.
    std::string book =
        "hot 18\nwait-text \"Set up the tee times\"\nhot 3\nwait-text \"Account number\"\n";
    rc = run_client(
        kLogon + book + "type C200\\n\nwait-text \"Select a Date for your Tee Time\"\n" +
            first_date_click() +
            "wait-text \"Morning Tee Times\"\nhot 2\nwait-text \"Afternoon/Evening Tee Times\"\n"
            "shot sheet-reserved\ndump-text " +
            root + "/reserved.txt\n" + sheet_click(1, 0) +
            "wait-text \"reserved by another golfer\"\n" + sheet_click(1, 2) +
            "wait-text \"not for sale\"\nhot 3\nwait-text \"by using the Keyboard\"\n",
        {"ann", "pw", "demo"});
    EXPECT_EQ(rc, 0) << dump("reserved.txt");
    EXPECT_EQ(dump("reserved.txt").find("[3]"), std::string::npos);
    rec = day_record(listed);
    EXPECT_EQ(std::string(rec.c_str() + slot), "C100");
    EXPECT_EQ(uint8_t(rec[tee_slot_offset(6 * 16 + 2) + tee::SLOT_STATE]), 99);
    ASSERT_EQ(pbcli({"postings", "C200"}, &postings), 0);
    EXPECT_EQ(postings.find("TEE TIME"), std::string::npos) << postings;

    // The pro shop shows Pat's reservation by its number (prefix and
    // number of the host's posting), and again chosen from Pat's postings.
    std::string number;
    {
        std::string all = slurp(site_dir() + "/qxbpost");
        for (size_t off = 0; off + post::SIZE <= all.size(); off += post::SIZE) {
            const auto* p = reinterpret_cast<const uint8_t*>(all.data() + off);
            if (get_text(p, post::DESCRIPTION, post::DESCRIPTION_LEN).find("Tee Time") == 0)
                number = posting_prefix(p) + std::to_string(get_i32(p, post::DOCNUMBER));
        }
    }
    ASSERT_FALSE(number.empty());
    rc = run_client(kLogon +
                        "hot 18\nwait-text \"Set up the tee times\"\nhot 4\n"
                        "wait-text \"Type a reservation number\"\nshot show-reservation\ntype " +
                        number +
                        "\\n\nwait-text \"Party of 3\"\nshot shown-reservation\ndump-text " + root +
                        "/shown.txt\nhot 1\nwait-text \"Type another reservation\"\n"
                        "type \\tC100\\n\nwait-text \"Use Up and Down Arrow\"\nkey Enter\n"
                        "wait-text \"Party of 3\"\nhot 1\nwait-text \"Type another reservation\"\n"
                        "type XX999\\n\nwait-text \"No reservation XX999\"\n"
                        "hot 4\nwait-text \"by using the Keyboard\"\n",
                    {"ann", "pw", "demo"});
    EXPECT_EQ(rc, 0) << number << "\n" << dump("shown.txt");
    std::string shown = dump("shown.txt");
    EXPECT_NE(shown.find("Pat Golfer"), std::string::npos) << shown;
    EXPECT_NE(shown.find("at 01:00 PM Party of 3"), std::string::npos) << shown;
    EXPECT_NE(shown.find("$30.00"), std::string::npos) << shown;
}

// An evening of twelve hours (12 PM to 11:50 PM) does not fit one sheet:
// the later hours are a page of their own, reached from the row below the
// sheet, and a time there can be blocked like any other.
TEST_F(TeeTimes, LongEveningSheetHasEveryHour) {
    start_server();
    std::string settings = "type 0\\t10\\t20\\t30\\t40\\t50\\t";
    for (int i = 6; i < 16; i++) settings += "\\t";
    settings += "\n";
    std::string script =
        kLogon +
        "hot 18\nwait-text \"Set up the tee times\"\nhot 2\n"
        "wait-text \"SETTING YOUR TEE TIMES INVENTORY\"\n" +
        settings +
        "type \\t\\t\\t\\t\\t\\t07:00\\t23:50\\t\n"
        "hot 28\nwait-text \"by using the Keyboard\"\n"
        "hot 18\nwait-text \"Set up the tee times\"\nhot 1\n"
        "wait-text \"CLICK ON TIMES TO BLOCK OUT\"\nhot 1\n"
        "wait-text \"DEFAULT DAY - EVENING\"\nwait-text \"LATER TIMES FROM 11 PM\"\n"
        "shot long-evening\ndump-text " +
        root + "/evening1.txt\n" + cell_click(40, 27) + "wait-text \"EARLIER TIMES\"\n" +
        sheet_click(0, 2) + "shot long-evening-later\ndump-text " + root +
        "/evening2.txt\nkey PageUp\nwait-text \"LATER TIMES FROM 11 PM\"\n" +
        "hot 2\nwait-text \"by using the Keyboard\"\n";
    int rc = run_client(script, {"ann", "pw", "demo"});
    ASSERT_EQ(rc, 0) << dump("evening1.txt") << dump("evening2.txt");
    std::string first = dump("evening1.txt"), later = dump("evening2.txt");
    EXPECT_NE(first.find("12 PM"), std::string::npos) << first;
    EXPECT_NE(first.find("10 PM"), std::string::npos) << first;
    EXPECT_EQ(first.find("11 PM"), first.find("LATER TIMES FROM 11 PM") + 17) << first;
    EXPECT_NE(later.find("11 PM"), std::string::npos) << later;
    EXPECT_EQ(later.find("12 PM"), std::string::npos) << later;
    // 11:20 PM is blocked in the stored default day.
    std::string def = slurp(site_dir() + "/defaultteetime.dat");
    ASSERT_EQ(def.size(), tee::SIZE);
    EXPECT_EQ(uint8_t(def[tee::LAST_HOUR]), 23);
    EXPECT_EQ(uint8_t(def[tee_slot_offset((23 - 7) * 16 + 2) + tee::SLOT_STATE]), 99);
    EXPECT_EQ(uint8_t(def[tee_slot_offset((22 - 7) * 16 + 2) + tee::SLOT_STATE]), 0);
}

// A site that wants valid cards keeps the golfer on the account screen
// while the own account's card is not valid; a valid one goes on to the
// choice of tee time or pro shop.
TEST_F(TeeTimes, CustomerEditionCardRule) {
    start_server();
    ASSERT_EQ(run_tool({bin("pbsite"), "adduser", "demo", "INTERNET", "TEETIME", "CUSTOMER"}), 0);
    std::ofstream(site_dir() + "/creditcardsmustbevalid.txt") << "";
    own_account("C100", "Pat Golfer", false);
    int rc = run_client(
        "wait-text \"Type the name of your golf course\"\ntype demo\\n\n"
        "wait-text \"Patron: INTERNET Status: acctsman\"\nkey Escape\n"
        "wait-text \"Patron: INTERNET Status: acctsman\"\nkey Escape\n"
        "wait-text \"Patron: INTERNET Status: acctsman\"\nshot card-invalid\ndump-text " +
            root + "/card.txt\n",
        {}, "Parbook");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(dump("card.txt").find("MAKE TEE TIME"), std::string::npos);
    own_account("C100", "Pat Golfer", true);
    rc = run_client(golfer_logon() + "dump-text " + root + "/choice.txt\nhot 3\nexpect-exit 0\n",
                    {}, "Parbook");
    EXPECT_EQ(rc, 0);
    EXPECT_NE(dump("choice.txt").find("Pat Golfer"), std::string::npos);
}

// The golfer's own account in the customer edition: the title line, an
// invalid card saved keeps the account screen with its message, a valid
// one goes on; myaccount.dat holds the saved record. GO TO PRO SHOP then
// places an order that the server holds as a new posting numbered "T1"
// with its amount. T2 is then taken by an order taken in under its own
// number (as the warehouse import renumbers one): the next golfer's order
// becomes T3, the screen says so, and T2 is left as it was.
TEST_F(TeeTimes, CustomerAccountAndProShopOrder) {
    start_server();
    ASSERT_EQ(run_tool({bin("pbsite"), "adduser", "demo", "INTERNET", "TEETIME", "CUSTOMER"}), 0);
    std::ofstream(site_dir() + "/creditcardsmustbevalid.txt") << "";
    ASSERT_EQ(pbcli({"new-account", "C100", "Pat Golfer", "5551234"}), 0);
    ASSERT_EQ(pbcli({"new-account", "C200", "Lee Putter", "5554321"}), 0);
    shop_item("BALLS", "GOLF BALLS, DOZEN", 2500);
    // The file names the account; the server's record is read by its number.
    own_account("C100", "", false);

    // The card field of custacct.tmp, then a card typed into it (the
    // number, then month and year of its expiry).
    std::string card_field = "click 2700 5120\n";
    std::string clear_card;
    for (int i = 0; i < 30; i++) clear_card += "key Backspace\n";
    int rc = run_client(
        "wait-text \"Type the name of your golf course\"\ntype demo\\n\n"
        "wait-text \"Patron: INTERNET Status: acctsman\"\n"
        "wait-text \"Pat Golfer\"\nshot customer-account\ndump-text " +
            root + "/account.txt\n" + card_field +
            // A wrong check digit: saved, but the screen stays.
            "type 41111111111111121230\nkey End\n"
            "wait-text \"You must Enter a VALID CREDIT CARD NUMBER to CONTINUE\"\n"
            "shot customer-card-refused\ndump-text " +
            root + "/refused.txt\n" + card_field + clear_card +
            "type 41111111111111111230\nhot 1\n"
            "wait-text \"Select MAKE TEE TIME or GO TO PRO SHOP - See Below\"\n"
            "hot 2\nwait-text \"F1-LIST ITEMS\"\n"
            "type BALLS\\t\nwait-text \"GOLF BALLS, DOZEN\"\ntype 2\\t\n"
            "wait-text \"50.00\"\nshot pro-shop-order\nkey End\n"
            "wait-text \"your order T1 is placed\"\nshot pro-shop-placed\nadvance 3\n"
            "expect-exit 0\n",
        {}, "Parbook");
    ASSERT_EQ(rc, 0) << dump("account.txt") << dump("refused.txt");
    std::string account = dump("account.txt");
    EXPECT_NE(account.find("Golf Course: DEMO Patron: INTERNET Status: acctsman, custacct.tmp "
                           "Rev 1.9"),
              std::string::npos)
        << account;
    EXPECT_NE(account.find("Enter/Update your Account Information, then Select the Button Below"),
              std::string::npos)
        << account;
    EXPECT_EQ(dump("refused.txt").find("MAKE TEE TIME"), std::string::npos);

    // The server's account carries the valid card, and myaccount.dat is
    // the record as saved.
    std::string server = keyed_record(kFileAccounts, key_account("C100"), acct::SIZE);
    ASSERT_EQ(server.size(), acct::SIZE);
    EXPECT_EQ(uint8_t(server[acct::CARDVALID]), 1);
    std::string own = dump("Parbook/myaccount.dat");
    ASSERT_EQ(own.size(), acct::SIZE);
    EXPECT_EQ(get_text(reinterpret_cast<const uint8_t*>(own.data()), acct::COMPANYNAME,
                       acct::COMPANYNAME_LEN),
              "Pat Golfer");
    EXPECT_EQ(uint8_t(own[acct::CARDVALID]), 1);
    // The card is kept with each character less 32.
    std::string card;
    for (size_t i = 0; i < 22; i++) card.push_back(char(own[acct::CARDTEXT + i] + 32));
    EXPECT_EQ(card, "4111111111111111 12/30");
    EXPECT_EQ(own.substr(acct::CARDTEXT, acct::CARDTEXT_LEN),
              server.substr(acct::CARDTEXT, acct::CARDTEXT_LEN));
    EXPECT_EQ(own.substr(0, acct::HOST_KEPT), server.substr(0, acct::HOST_KEPT));

    // The order: a new posting T1 of C100 for two dozen balls.
    auto order = [&](int32_t number) {
        return keyed_record(kFilePostings, key_posting_by_doc("T", number, false), post::SIZE);
    };
    std::string t1 = order(1);
    ASSERT_EQ(t1.size(), post::SIZE);
    const auto* p = reinterpret_cast<const uint8_t*>(t1.data());
    EXPECT_EQ(get_text(p, post::ACCOUNT, post::ACCOUNT_LEN), "C100");
    EXPECT_EQ(posting_prefix(p), "T");
    EXPECT_EQ(p[post::POSTTYPE], post::TYPE_ORDER);
    EXPECT_EQ(get_i32(p, post::FULLAMOUNT), 5000);
    std::string postings;
    ASSERT_EQ(pbcli({"postings", "C100"}, &postings), 0);
    EXPECT_NE(postings.find("T1"), std::string::npos) << postings;

    // Lee, whose card is valid already, goes on with Escape and orders one
    // dozen, chosen from the list of the shop's items: the next free number.
    own_account("C200", "Lee Putter", true);
    {
        std::string rec = keyed_record(kFileAccounts, key_account("C200"), acct::SIZE);
        ASSERT_EQ(rec.size(), acct::SIZE);
        rec[acct::CARDVALID] = 1;
        Client c;
        LogonReply r;
        ASSERT_EQ(connect_logon(&c, &r), ClientStatus::ok);
        int32_t result = -1;
        ASSERT_EQ(
            c.record(kFileAccounts, 16, key_account("C200") + std::string(1, '\0') + rec, &result),
            ClientStatus::ok);
        c.bye();
    }
    std::string held(post::SIZE, '\0');
    {
        auto* h = reinterpret_cast<uint8_t*>(held.data());
        put_text(h, post::ACCOUNT, post::ACCOUNT_LEN, "C100");
        put_text(h, post::DOCPREFIX, post::DOCPREFIX_LEN, "T");
        put_i32(h, post::DOCNUMBER, 2);
        h[post::POSTTYPE] = post::TYPE_ORDER;
        put_i32(h, post::POSTDATE, int32_t(time(nullptr)));
        put_i32(h, post::FULLAMOUNT, 777);
        put_i16(h, post::ARCHLENGTH, -1);
        Client c;
        LogonReply r;
        ASSERT_EQ(connect_logon(&c, &r), ClientStatus::ok);
        int32_t result = -1;
        ASSERT_EQ(c.record(kFilePostings, 3, Client::write_data(0, held), &result),
                  ClientStatus::ok);
        ASSERT_GT(result, 0);
        c.bye();
    }
    rc = run_client(golfer_logon() +
                        "hot 2\nwait-text \"F1-LIST ITEMS\"\nkey F1\n"
                        "wait-text \"Use Up and Down Arrow\"\nshot pro-shop-items\nkey Enter\n"
                        "wait-text \"GOLF BALLS, DOZEN\"\nkey End\n"
                        "wait-text \"your order T3 is placed\"\nadvance 3\nexpect-exit 0\n",
                    {}, "Parbook");
    ASSERT_EQ(rc, 0);
    std::string t3 = order(3);
    ASSERT_EQ(t3.size(), post::SIZE);
    EXPECT_EQ(
        get_text(reinterpret_cast<const uint8_t*>(t3.data()), post::ACCOUNT, post::ACCOUNT_LEN),
        "C200");
    EXPECT_EQ(get_i32(t3.data(), post::FULLAMOUNT), 2500);
    std::string t2 = order(2);
    ASSERT_EQ(t2.size(), post::SIZE);
    EXPECT_EQ(
        get_text(reinterpret_cast<const uint8_t*>(t2.data()), post::ACCOUNT, post::ACCOUNT_LEN),
        "C100");
    EXPECT_EQ(get_i32(t2.data(), post::FULLAMOUNT), 777);
    EXPECT_EQ(get_i32(order(1).data(), post::FULLAMOUNT), 5000);
}

// A golfer without an account on this computer makes one: a number that
// names another golfer's account is refused without showing that account;
// a free one is saved on the server and becomes the golfer's own in
// myaccount.dat.
TEST_F(TeeTimes, NewGolferCannotTakeAnotherAccount) {
    start_server();
    ASSERT_EQ(run_tool({bin("pbsite"), "adduser", "demo", "INTERNET", "TEETIME", "CUSTOMER"}), 0);
    ASSERT_EQ(pbcli({"new-account", "C100", "Pat Golfer", "5551234"}), 0);
    int rc = run_client(
        "wait-text \"Type the name of your golf course\"\ntype demo\\n\n"
        "wait-text \"Patron: INTERNET Status: acctsman\"\ntype C100\\t\n"
        "wait-text \"Account number C100 is taken - please choose another\"\nhot 1\n"
        "wait-text \"Account number C100 is taken\"\nshot customer-number-taken\ndump-text " +
            root +
            "/taken.txt\nclick 3800 1450\nkey Backspace\nkey Backspace\nkey Backspace\n"
            "key Backspace\ntype C300\\t\nwait-text \"NEW CUSTOMER\"\ntype Sam Wedge\\t\n"
            "hot 1\nwait-text \"Select MAKE TEE TIME or GO TO PRO SHOP - See Below\"\n"
            "wait-text \"Sam Wedge\"\nhot 3\nexpect-exit 0\n",
        {}, "Parbook");
    ASSERT_EQ(rc, 0) << dump("taken.txt");
    EXPECT_EQ(dump("taken.txt").find("Pat Golfer"), std::string::npos) << dump("taken.txt");
    std::string own = dump("Parbook/myaccount.dat");
    ASSERT_EQ(own.size(), acct::SIZE);
    const auto* o = reinterpret_cast<const uint8_t*>(own.data());
    EXPECT_EQ(get_text(o, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN), "C300");
    EXPECT_EQ(get_text(o, acct::COMPANYNAME, acct::COMPANYNAME_LEN), "Sam Wedge");
    std::string sam = keyed_record(kFileAccounts, key_account("C300"), acct::SIZE);
    ASSERT_EQ(sam.size(), acct::SIZE);
    EXPECT_EQ(get_text(reinterpret_cast<const uint8_t*>(sam.data()), acct::COMPANYNAME,
                       acct::COMPANYNAME_LEN),
              "Sam Wedge");
    std::string pat = keyed_record(kFileAccounts, key_account("C100"), acct::SIZE);
    ASSERT_EQ(pat.size(), acct::SIZE);
    EXPECT_EQ(get_text(reinterpret_cast<const uint8_t*>(pat.data()), acct::COMPANYNAME,
                       acct::COMPANYNAME_LEN),
              "Pat Golfer");
}

}  // namespace
}  // namespace pb::test
