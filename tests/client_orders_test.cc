// Order entry in ParbookManager against a real PBServer and ledgerd: an
// order with a chop, a rail, an area and a plain line is typed in, saved
// and printed; the posting, the order document and the inventory counts are
// then read from the server side. The order is opened again and changed,
// opened by a user without the levels (its discount goes), archived and
// opened from the archive, looked up as an old invoice and deleted.
#include <sys/stat.h>

#include <fstream>

#include "business/keys.h"
#include "business/records.h"
#include "tests/server_process.h"

namespace pb::test {
namespace {

using Rec = std::vector<uint8_t>;

const std::string kLogon =
    "wait-text \"Type your user name\"\ntype \\n\nwait-text \"Select a Feature\"\n";
// From the main menu to the order choice of account ACME.
const std::string kToAcme = kLogon +
                            "type N\n"
                            "wait-text \"Enter the account number\"\n"
                            "type ACME\\n\n"
                            "wait-text \"SEE POSTINGS DISPLAY\"\n";

class ClientOrders : public ServerScenario {
  protected:
    void SetUp() override {
        ServerScenario::SetUp();
        // A user without ADMIN or WS.
        ASSERT_EQ(run_tool({bin("pbsite"), "adduser", "demo", "carl", "pw", "SALES"}), 0);
        ASSERT_EQ(run_tool({bin("pbsite"), "install-client"}), 0);
        std::string editor = root + "/editor.sh";
        // The editor records the file it was given and its text, then adds
        // a line to it.
        std::ofstream(editor) << "#!/bin/sh\necho \"$@\" >> " << root
                              << "/editor.log\ncat \"$1\" >> " << root
                              << "/editor.log\necho \"call the buyer\" >> \"$1\"\n";
        chmod(editor.c_str(), 0755);
        std::ofstream(root + "/tradeset/notepad.alias") << editor;
        shots = root + "/shots";
    }

    int run_client(const std::string& script, const std::string& user) {
        std::string path = root + "/script.txt";
        std::ofstream(path) << script;
        std::vector<std::string> argv = {bin("ParbookManager"),
                                         "--headless",
                                         "--script",
                                         path,
                                         "--shots",
                                         shots,
                                         user,
                                         "pw",
                                         "demo"};
        SpawnOptions so;
        so.env = {"PARBOOK_PORT=" + std::to_string(port), "PARBOOK_ROOT=" + root};
        int pid = spawn_process(argv, so);
        return pid < 0 ? -1 : wait_process(pid);
    }

    // The seed data, written through the server as the account manager
    // and the inventory screen write it.
    void seed() {
        Client c;
        LogonReply r;
        ASSERT_EQ(connect_logon(&c, &r), ClientStatus::ok);
        Rec a(acct::SIZE, 0);
        put_text(a.data(), acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN, "ACME");
        put_text(a.data(), acct::COMPANYNAME, acct::COMPANYNAME_LEN, "Acme Frames");
        put_text(a.data(), acct::PHONE, acct::PHONE_LEN, "555-0100");
        put_text(a.data(), acct::BILL_ADDR1, acct::BILL_ADDR_LEN, "1 Main Street");
        put_text(a.data(), acct::BILL_CITY, acct::BILL_CITY_LEN, "Springfield");
        put_text(a.data(), acct::SHIP_ADDR1, acct::SHIP_ADDR_LEN, "9 Dock Road");
        a[acct::PRICELEVEL] = 2;
        a[acct::NETDAYS] = 30;
        a[acct::DISCOUNTPCT] = 2;
        put_i32(a.data(), acct::CREDITLIMIT, 50000);
        for (size_t off : {acct::POSTFIRSTRECORD, acct::HISTORYFR, acct::POSTLASTRECORD,
                           acct::HISTORYLR, acct::OLDESTOPEN})
            put_i32(a.data(), off, -1);
        keyed_write(c, kFileAccounts, key_account("ACME"), a);
        // item, first price, level 2 price, chop price, width, received
        item(c, "OAK1", "OAK MOULDING", 150, 180, 250, 1.5f, 100);
        item(c, "RAIL2", "RAIL STOCK", 100, 120, 0, 1.0f, 100);
        item(c, "AC", "ACRYLIC SHEET", 400, 450, 500, 0.0f, 10);
        item(c, "GLASS", "CLEAR GLASS", 1000, 1200, 0, 0.0f, 50);
        c.bye();
    }
    void keyed_write(Client& c, int file, const std::string& key, const Rec& rec) {
        std::string data = key + std::string(1, '\0') + std::string(rec.begin(), rec.end());
        int32_t result = -1;
        ASSERT_EQ(c.record(file, 16, data, &result), ClientStatus::ok);
        ASSERT_GT(result, 0) << key;
    }
    void item(Client& c, const char* no, const char* desc, int32_t first, int32_t level2,
              int32_t chop, float width, uint32_t received) {
        Rec it(inv::SIZE, 0);
        put_text(it.data(), inv::ITEMNUMBER, inv::ITEMNUMBER_LEN, no);
        put_text(it.data(), inv::DESCRIPTION, inv::DESCRIPTION_LEN, desc);
        put_i32(it.data(), inv::LENGTHPRICE, first);
        put_i32(it.data(), inv::LEVELPRICE, level2);
        put_i32(it.data(), inv::CHOPPRICE, chop);
        put_f32(it.data(), inv::WIDTH, width);
        put_u32(it.data(), inv::RECEIVED, received);
        keyed_write(c, kFileInventory, key_item(no), it);
    }

    // The live stock count of an item, as the host reports it.
    int32_t live(const std::string& no) {
        Client c;
        LogonReply r;
        EXPECT_EQ(connect_logon(&c, &r), ClientStatus::ok);
        int32_t result = -1;
        std::string rec;
        EXPECT_EQ(c.record(kFileInventory, 1, key_item(no) + std::string(1, '\0'), &result, &rec),
                  ClientStatus::ok);
        c.bye();
        if (rec.size() < inv::SIZE + 4) return -1;
        return get_i32(rec.data(), inv::SIZE);
    }
    Rec posting(int32_t n) {
        std::string all = slurp(site_dir() + "/qxbpost");
        if (all.size() < size_t(n) * post::SIZE) return {};
        return Rec(all.begin() + long((n - 1) * post::SIZE), all.begin() + long(n * post::SIZE));
    }
    std::string doc_file(const Rec& p) {
        return site_dir() + "/ORDERS/" + posting_prefix(p.data()) +
               std::to_string(get_i32(p.data(), post::DOCNUMBER)) + ".ORD";
    }
    struct Line {
        std::string code;
        int32_t amount;
        int discount;
        float qty;
    };
    static std::vector<Line> lines_of(const std::string& doc) {
        std::vector<Line> out;
        for (size_t off = 0; off + orderline::SIZE <= doc.size(); off += orderline::SIZE) {
            const uint8_t* l = reinterpret_cast<const uint8_t*>(doc.data()) + off;
            out.push_back({get_text(l, orderline::ITEMCODE, orderline::ITEMCODE_LEN),
                           get_i32(l, orderline::AMOUNT), get_i16(l, orderline::LINEDISCOUNT),
                           get_f32(l, orderline::QTYCOPY)});
        }
        return out;
    }
    std::string editor_log() {
        for (int i = 0; i < 250 && slurp(root + "/editor.log").empty(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return slurp(root + "/editor.log");
    }

    std::string shots;
};

// Four lines typed by keyboard alone (Tab moves on; an empty numerator
// passes its denominator), saved with END and printed once.
const std::string kEnterOrder = kToAcme +
                                "shot order-account\n"
                                "key PageDown\n"
                                "wait-text \"NEW ORDER\"\n"
                                // 1: chop 16 by 20 of OAK1 (chop price 2.50, width 1.50)
                                "type +oak1\\t\n"
                                "wait-text \"OAK MOULDING\"\n"
                                "type \\t\\t\\t16\\t\\t20\\t\\t\\t\\t\\t\\t\n"
                                "wait-text \"SUBS: 17.50\" 3\n"
                                // 2: rail of 96 inches of RAIL2 (level 2 price 1.20, width 1.00)
                                "type /rail2\\t\\t\\t\\t\\t\\t\\t\\t\\t96\\t\\t\\t\n"
                                "wait-text \"SUBS: 27.46\" 3\n"
                                // 3: 24 by 36 of the area item AC (5.00 a square foot)
                                "type ac\\t\\t\\t\\t24\\t\\t36\\t\\t\\t\\t\\t\\t\n"
                                "wait-text \"SUBS: 57.46\" 3\n"
                                // 4: three of GLASS (level 2 price 12.00) less 10 %
                                "type glass\\t\\t3\\t\\t\\t\\t\\t\\t10\\t\n"
                                "wait-text \"SUBS: 89.86\"\n"
                                "shot order-lines\n"
                                "key End\n"
                                "wait-text \"How many copies\"\n"
                                "shot order-print\n"
                                "type 1\n"
                                "wait-text \"saved\"\n"
                                "wait-text \"SEE POSTINGS DISPLAY\"\n";

TEST_F(ClientOrders, EnterSaveReopenChangeAndTheDiscountRule) {
    start_server();
    seed();
    ASSERT_EQ(run_client(kEnterOrder, "ann"), 0);

    // The posting: an order of the account, numbered by the host, with the
    // priced total and the amount due inside the terms; printed once.
    Rec p = posting(1);
    ASSERT_EQ(p.size(), post::SIZE);
    EXPECT_EQ(get_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN), "ACME");
    EXPECT_EQ(p[post::POSTTYPE], 'D');
    const int32_t total = 1750 + 996 + 3000 + 3240;
    EXPECT_EQ(get_i32(p.data(), post::FULLAMOUNT), total);
    EXPECT_EQ(get_i32(p.data(), post::NETAMOUNT), total - 180);  // 2 % of 89.86, rounded
    EXPECT_EQ(p[post::NETDAYS], 30);
    EXPECT_EQ(p[post::DISCOUNTPCT], 2);
    EXPECT_EQ(p[post::PRINTCOUNT], 1);
    EXPECT_EQ(get_text(p.data(), post::ENTEREDBY, post::ENTEREDBY_LEN), "ann");
    int32_t number = get_i32(p.data(), post::DOCNUMBER);
    EXPECT_GT(number, 0);
    // The document holds exactly the priced lines.
    std::vector<Line> lines = lines_of(slurp(doc_file(p)));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].code, "+OAK1");
    EXPECT_EQ(lines[0].amount, 1750);
    EXPECT_EQ(lines[1].code, "/RAIL2");
    EXPECT_EQ(lines[1].amount, 996);
    EXPECT_EQ(lines[2].code, "AC");
    EXPECT_EQ(lines[2].amount, 3000);
    EXPECT_EQ(lines[3].code, "GLASS");
    EXPECT_EQ(lines[3].amount, 3240);
    EXPECT_EQ(lines[3].discount, 10);
    EXPECT_EQ(lines[3].qty, 3.0f);
    // The quantities left the stock.
    EXPECT_EQ(live("OAK1"), 99);
    EXPECT_EQ(live("GLASS"), 47);
    EXPECT_EQ(live("AC"), 9);

    // Opened again (the last order), the glass becomes five: the same
    // posting and number, a new total, the stock booked anew.
    ASSERT_EQ(run_client(kToAcme + "key F2\n"
                                   "wait-text \"Last updated by ann\"\n"
                                   "key Down\nkey Down\nkey Down\n"
                                   "type \\t\\t5\\t\n"
                                   "wait-text \"SUBS: 111.46\"\n"
                                   "shot order-changed\n"
                                   "key End\n"
                                   "wait-text \"saved\"\n"
                                   "wait-text \"SEE POSTINGS DISPLAY\"\n",
                         "ann"),
              0);
    Rec q = posting(1);
    EXPECT_EQ(get_i32(q.data(), post::DOCNUMBER), number);
    EXPECT_EQ(get_i32(q.data(), post::FULLAMOUNT), 1750 + 996 + 3000 + 5400);
    EXPECT_TRUE(posting(2).empty()) << "a change makes no second posting";
    EXPECT_EQ(q[post::PRINTCOUNT], 1) << "printed before: END prints nothing more";
    EXPECT_EQ(live("GLASS"), 45);
    EXPECT_EQ(live("OAK1"), 99);

    // A user without ADMIN or WS saves it and prints it twice (F8): the
    // discount column is blanked, so the glass is priced without its 10 %.
    ASSERT_EQ(run_client(kToAcme + "key F2\n"
                                   "wait-text \"Last updated by ann\"\n"
                                   "shot order-no-discount\n"
                                   "key F8\n"
                                   "wait-text \"saved\"\n",
                         "carl"),
              0);
    Rec c = posting(1);
    EXPECT_EQ(get_i32(c.data(), post::FULLAMOUNT), 1750 + 996 + 3000 + 6000);
    EXPECT_EQ(c[post::PRINTCOUNT], 3);
    lines = lines_of(slurp(doc_file(c)));
    ASSERT_EQ(lines.size(), 4u);
    for (const Line& l : lines) EXPECT_EQ(l.discount, 0) << l.code;
    EXPECT_EQ(lines[3].amount, 6000);
    EXPECT_EQ(get_text(c.data(), post::ENTEREDBY, post::ENTEREDBY_LEN), "carl");
}

TEST_F(ClientOrders, ArchivedOrderOldInvoiceAndDelete) {
    start_server();
    seed();
    ASSERT_EQ(run_client(kEnterOrder, "ann"), 0);
    Rec p = posting(1);
    ASSERT_EQ(p.size(), post::SIZE);
    std::string doc = slurp(doc_file(p));
    ASSERT_EQ(doc.size(), 4 * orderline::SIZE);

    // The host archives the document: the file goes into qxbarch.
    {
        Client c;
        LogonReply r;
        ASSERT_EQ(connect_logon(&c, &r), ClientStatus::ok);
        ASSERT_EQ(c.record(kFilePostings, 17, ""), ClientStatus::ok);
        c.bye();
    }
    Rec archived = posting(1);
    ASSERT_GE(get_i16(archived.data(), post::ARCHLENGTH), 1);
    ASSERT_FALSE(std::filesystem::exists(doc_file(p)));

    // Opened from the archive: the document is a file again, the posting
    // says so, and the stock is as the order left it.
    // Lines deleted and inserted there are left unsaved (Escape).
    ASSERT_EQ(run_client(kToAcme + "key F2\n"
                                   "wait-text \"OAK MOULDING\"\n"
                                   "wait-text \"SUBS: 89.86\"\n"
                                   "key F6\n"
                                   "wait-text \"SUBS: 72.36\"\n"
                                   "wait-text \"3 lines in the order\"\n"
                                   "key F5\n"
                                   "type glass\\t\n"
                                   "wait-text \"SUBS: 84.36\"\n"
                                   "wait-text \"4 lines in the order\"\n"
                                   // Tab past the last field of the page: page 2;
                                   // Shift+Tab before its first field: page 1.
                                   "key Down\nkey Down\nkey Down\nkey Down\n"
                                   "type \\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\n"
                                   "wait-text \"Page 2 of 40\"\n"
                                   "key ShiftTab\n"
                                   "wait-text \"Page 1 of 40\"\n"
                                   "key PageDown\nwait-text \"Page 2 of 40\"\n"
                                   "key PageUp\nwait-text \"Page 1 of 40\"\n"
                                   "key Escape\n"
                                   "wait-text \"SEE POSTINGS DISPLAY\"\n",
                         "ann"),
              0);
    Rec back = posting(1);
    EXPECT_EQ(get_i16(back.data(), post::ARCHLENGTH), -1);
    EXPECT_EQ(get_i32(back.data(), post::ARCHOFFSET), 0);
    EXPECT_EQ(slurp(doc_file(p)), doc);
    EXPECT_EQ(live("GLASS"), 47);

    // The old invoice look-up shows the server's invoice text in the editor.
    std::string name =
        posting_prefix(p.data()) + std::to_string(get_i32(p.data(), post::DOCNUMBER));
    ASSERT_EQ(run_client(kToAcme +
                             "key F6\n"
                             "wait-text \"LOOK UP AN OLD INVOICE\"\n"
                             "shot order-oldinv\n"
                             "type " +
                             name +
                             "\\n\n"
                             "wait-text \"SEE POSTINGS DISPLAY\"\n"
                             "key F6\n"
                             "wait-text \"LOOK UP AN OLD INVOICE\"\n"
                             "type XYZ99\\n\n"
                             "wait-text \"INVOICE NOT FOUND\"\n"
                             "shot order-oldinv-missing\n"
                             "key Enter\n"
                             "wait-text \"SEE POSTINGS DISPLAY\"\n",
                         "ann"),
              0);
    std::string log = editor_log();
    EXPECT_NE(log.find(name + ".TXT"), std::string::npos) << log;
    EXPECT_NE(log.find("CLEAR GLASS"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(root + "/tradeset/" + name + ".TXT"));

    // Deleted after confirming: the posting is marked, the stock returns.
    ASSERT_EQ(run_client(kToAcme + "key F2\n"
                                   "wait-text \"OAK MOULDING\"\n"
                                   "key F7\n"
                                   "wait-text \"DELETE THIS ORDER\"\n"
                                   "shot order-delete\n"
                                   "type y\n"
                                   "wait-text \"SEE POSTINGS DISPLAY\"\n",
                         "ann"),
              0);
    Rec d = posting(1);
    EXPECT_TRUE(posting_deleted(d.data()));
    EXPECT_EQ(live("GLASS"), 50);
    EXPECT_EQ(live("OAK1"), 100);
}

// F1 on the account field lists the accounts from the text typed; F1 on
// the order choice lists the account's postings since its statement, and
// the order chosen there opens.
TEST_F(ClientOrders, ListsFindTheAccountAndTheRecentOrder) {
    start_server();
    seed();
    ASSERT_EQ(run_client(kEnterOrder, "ann"), 0);
    ASSERT_EQ(run_client(kLogon + "type N\n"
                                  "wait-text \"Enter the account number\"\n"
                                  "type AC\n"
                                  "key F1\n"
                                  "wait-text \"Use Up and Down Arrow\"\n"
                                  "key Enter\n"
                                  "wait-text \"SEE POSTINGS DISPLAY\"\n"
                                  "wait-text \"Acme Frames\"\n"
                                  "key F1\n"
                                  "wait-text \"Use Up and Down Arrow\"\n"
                                  "shot order-recent\n"
                                  "key Enter\n"
                                  "wait-text \"Last updated by ann\"\n"
                                  "wait-text \"SUBS: 89.86\"\n"
                                  "key Escape\n"
                                  "wait-text \"SEE POSTINGS DISPLAY\"\n",
                         "ann"),
              0);
}

// F4 edits the account's messages in the editor and stores them back; a
// user without the levels cannot.
TEST_F(ClientOrders, MessagesAreEditedAndStoredBack) {
    start_server();
    seed();
    site.write("MESSAGES/ACME.TXT", "pay by friday\n");
    ASSERT_EQ(run_client(kToAcme + "key F4\nwait-text \"Messages of ACME saved\"\n", "ann"), 0);
    EXPECT_EQ(site.read("MESSAGES/ACME.TXT"), "pay by friday\ncall the buyer\n");
    std::string log = editor_log();
    EXPECT_NE(log.find("ACME.txt"), std::string::npos) << log;
    EXPECT_NE(log.find("pay by friday"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(root + "/tradeset/ACME.txt"));
    ASSERT_EQ(run_client(kToAcme + "key F4\nwait-text \"kept by ADMIN and WS\"\n", "carl"), 0);
    EXPECT_EQ(site.read("MESSAGES/ACME.TXT"), "pay by friday\ncall the buyer\n");
}

}  // namespace
}  // namespace pb::test
