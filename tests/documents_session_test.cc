// The server documents through a real session: PBServer and the site's
// host on loopback, the client library asking for each document, and the
// files fetched back with file-block reads.
#include <cstring>
#include <filesystem>

#include "business/keys.h"
#include "business/records.h"
#include "tests/server_process.h"

namespace pb::test {
namespace {

// Returns the four bytes put_i32 writes for v as a string, so a number can be joined into request
// data, as in le32(1) + le32(1).
std::string le32(int32_t v) {
    uint8_t b[4];
    put_i32(b, 0, v);
    return std::string(reinterpret_cast<char*>(b), 4);
}

// Only the low 16 bits of v survive the cast, so le16(70000) carries 70000 - 65536 = 4464.
std::string le16(int v) {
    uint8_t b[2];
    put_u16(b, 0, uint16_t(v));
    return std::string(reinterpret_cast<char*>(b), 2);
}

// Each test starts with the fixture files written, the server running, the client logged on and
// account A1's key added; the tests then ask for documents by request code and fetch the files
// produced.
class DocumentSession : public ServerScenario {
  protected:
    void SetUp() override {
        ServerScenario::SetUp();
        // No spooler in the site: print jobs stay in TOPRINT to be looked at.
        std::filesystem::remove(site_dir() + "/exe/AlderPrinter");
        // The files are written before start_server so they are in place when the server first
        // runs, and the logon needs the server started.
        write_fixture();
        start_server();
        LogonReply r;
        ASSERT_EQ(connect_logon(&client, &r), ClientStatus::ok);
        // The account's key goes in through the host (record operation 4).
        std::string key = key_account("A1");
        int32_t result = 0;
        // The key is followed by a zero byte and record number 1 in four bytes, pointing at the
        // single record written to qxbaccts; the reply's result must be 1.
        ASSERT_EQ(client.record(kFileAccounts, 4, key + '\0' + le32(1), &result), ClientStatus::ok);
        ASSERT_EQ(result, 1);
    }

    // One account with one order of two lines, written the way the host
    // leaves them.
    void write_fixture() {
        // Kept in a field so the posting can be dated a day earlier, inside the five-day window
        // the exchange test asks for.
        now = int32_t(std::time(nullptr));
        uint8_t a[acct::SIZE] = {};
        put_text(a, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN, "A1");
        put_text(a, acct::COMPANYNAME, acct::COMPANYNAME_LEN, "Alder Frames");
        put_text(a, acct::BILL_CITY, acct::BILL_CITY_LEN, "Bend");
        put_i32(a, acct::LASTCHANGED, now);
        put_i32(a, acct::BALANCE, 9000);
        // Every chain head on the account points at record 1, the only posting in qxbpost.
        for (size_t off : {acct::POSTFIRSTRECORD, acct::HISTORYFR, acct::POSTLASTRECORD,
                           acct::HISTORYLR, acct::OLDESTOPEN})
            put_i32(a, off, 1);
        put_i32(a, acct::AGING0, 9000);
        uint8_t p[post::SIZE] = {};
        put_text(p, post::ACCOUNT, post::ACCOUNT_LEN, "A1");
        put_i32(p, post::DOCNUMBER, 1);
        put_text(p, post::DOCPREFIX, post::DOCPREFIX_LEN, "dem");
        p[post::POSTTYPE] = 'D';
        put_i32(p, post::POSTDATE, now - 86400);
        put_i32(p, post::LASTCHANGED, now - 86400);
        put_i32(p, post::FULLAMOUNT, 9000);
        put_i32(p, post::NETAMOUNT, 9000);
        put_i32(p, post::POSTNUMBER, 1);
        put_i32(p, post::POSTPREVIOUS_RECORD, -1);
        put_i32(p, post::POSTNEXT_RECORD, -1);
        put_i32(p, post::INV_BAL, 9000);
        put_i16(p, post::ARCHLENGTH, -1);
        std::string doc(2 * orderline::SIZE, '\0');
        auto* l = reinterpret_cast<uint8_t*>(doc.data());
        put_text(l, orderline::ITEMCODE, orderline::ITEMCODE_LEN, "+D4410");
        put_text(l, orderline::DESCRIPTION, orderline::DESCRIPTION_LEN, "Walnut scoop");
        put_f32(l, orderline::QUANTITY, 2);
        // Chop 16 1/2 by 20, which the invoice must print as "CHOP 16 1/2 X 20".
        put_i16(l, orderline::CHOP1_WHOLE, 16);
        l[orderline::CHOP1_NUM] = 1;
        l[orderline::CHOP1_DEN] = 2;
        put_i16(l, orderline::CHOP2_WHOLE, 20);
        // Unit price 4500 times quantity 2 gives 9000, the same figure as the posting's amounts
        // and the account's balance and aging; the statement and sales report show it as 90.00.
        put_i32(l, orderline::UNITPRICE, 4500);
        put_i32(l, orderline::AMOUNT, 9000);
        // Each data file holds exactly one record, so record number 1 is the only one in each.
        std::ofstream(site_dir() + "/qxbaccts", std::ios::binary)
            .write(reinterpret_cast<char*>(a), acct::SIZE);
        std::ofstream(site_dir() + "/qxbpost", std::ios::binary)
            .write(reinterpret_cast<char*>(p), post::SIZE);
        std::ofstream(site_dir() + "/ORDERS/dem1.ORD", std::ios::binary)
            << doc.substr(0, orderline::SIZE);
        uint8_t item[inv::SIZE] = {};
        put_text(item, inv::ITEMNUMBER, inv::ITEMNUMBER_LEN, "D4410");
        // The comma in the description must not reach the comma-separated web export, where the
        // test expects "Walnut  scoop".
        put_text(item, inv::DESCRIPTION, inv::DESCRIPTION_LEN, "Walnut, scoop");
        put_i32(item, inv::LENGTHPRICE, 245);
        put_i32(item, inv::CHOPPRICE, 310);
        std::ofstream(site_dir() + "/qxbinven", std::ios::binary)
            .write(reinterpret_cast<char*>(item), inv::SIZE);
    }

    // Sends a document request; the reply must come back (its data shown).
    std::string ask(uint8_t code, const std::string& data) {
        // EXPECT rather than ASSERT, so a failed request is recorded and the test goes on with
        // whatever out holds.
        std::string out;
        EXPECT_EQ(client.request(code, data.data(), data.size(), &out), ClientStatus::ok)
            << int(code);
        return out;
    }

    std::string fetch(const std::string& name) {
        std::string bytes;
        // Names use backslashes as the server's folders are written, such as TOPRINT\dem1.TXT.
        EXPECT_EQ(client.fetch_file(name, &bytes), ClientStatus::ok) << name;
        return bytes;
    }

    Client client;
    int32_t now = 0;
};

TEST_F(DocumentSession, InvoiceStatementAndReport) {
    // Invoice, viewed, then printed twice.
    std::string view = le32(1) + le32(1) + std::string(1, '\0') + "ORDERS\\dem1.ORD";
    EXPECT_EQ(ask(20, view), "");
    std::string text = fetch("TOPRINT\\dem1.TXT");
    EXPECT_NE(text.find("Printed: "), std::string::npos);
    EXPECT_NE(text.find("                   CHOP 16 1/2 X 20"), std::string::npos);
    EXPECT_NE(text.find("By: ann"), std::string::npos);
    std::string print = view;
    // Byte 8, after the two numbers, turns viewing into printing; two prints must leave PRINTCOUNT
    // at 2.
    print[8] = 1;
    EXPECT_EQ(ask(20, print), "");
    EXPECT_EQ(ask(20, print), "");
    std::string rec;
    int32_t result = 0;
    // Operation 2 reads posting record 1 by its number, to check the print count stored on the
    // server.
    ASSERT_EQ(client.record(kFilePostings, 2, Client::number_data(1), &result, &rec),
              ClientStatus::ok);
    ASSERT_EQ(rec.size(), post::SIZE);
    EXPECT_EQ(uint8_t(rec[post::PRINTCOUNT]), 2);
    EXPECT_NE(fetch("TOPRINT\\dem1.ORD").find("dem1"), std::string::npos);

    // Statement of the account, viewed.
    EXPECT_EQ(ask(19, le32(1) + std::string(1, '\0') + std::string(1, '\0')), "");
    std::string statement = fetch("TOPRINT\\A1.TXT");
    EXPECT_NE(statement.find("Statement of Account"), std::string::npos);
    EXPECT_NE(statement.find(" dem1 "), std::string::npos);
    // 9000 cents shown as 90.00 in a field padded with spaces.
    EXPECT_NE(statement.find("Account Balance - $     90.00"), std::string::npos);

    // Account aging and sales reports, fetched under the user's name.
    EXPECT_EQ(ask(25, le16(2)), "");
    EXPECT_NE(fetch("ann_pw.txt").find("Account Aging Report for "), std::string::npos);
    // A second report code with a further number; its file is fetched under the same user name in
    // upper case.
    EXPECT_EQ(ask(25, le16(5) + le16(7)), "");
    std::string sales = fetch("ANN_PW.TXT");
    EXPECT_NE(sales.find("Total Sales for this period $     90.00"), std::string::npos);
}

TEST_F(DocumentSession, ExportsAndExchange) {
    EXPECT_EQ(ask(26, le16(2)), "");
    EXPECT_NE(fetch("QUICKEN\\CUSTOMERS.IIF").find("CUST\tA1\t"), std::string::npos);
    EXPECT_EQ(ask(26, le16(5) + le16(99)), "");
    std::string open = fetch("QUICKEN\\OPENINV.IIF");
    EXPECT_NE(open.find("\tdem1\t"), std::string::npos);
    EXPECT_NE(open.find("ENDTRNS\t\n"), std::string::npos);

    // Exchange: begin with postings of the last 5 days, accounts, commit.
    EXPECT_EQ(ask(22, le16(1) + std::string(1, char(5)) + "WEST"), std::string(1, '\0'));
    // The posting dated a day ago falls within the five days asked for, so exactly one posting and
    // one order line are exported.
    EXPECT_EQ(fetch("IMPEXP\\NEWPOST.DAT").size(), post::SIZE);
    EXPECT_EQ(fetch("IMPEXP\\NEWORDERS.DAT").size(), orderline::SIZE);
    EXPECT_EQ(ask(22, le16(3) + std::string(1, char(5)) + "WEST"), std::string(1, '\0'));
    EXPECT_EQ(fetch("IMPEXP\\NEWACCT.DAT").size(), acct::SIZE);
    // Code 999 ends the exchange with an empty reply and leaves a four-byte WEST.DAT.
    EXPECT_EQ(ask(22, le16(999) + std::string(1, char(5)) + "WEST"), "");
    EXPECT_EQ(fetch("IMPEXP\\WEST.DAT").size(), 4u);

    // Inventory export: the price lists and the command file.
    std::string reply;
    // The reply is not read; only the files the inventory export leaves are checked.
    ASSERT_EQ(client.record(kFileInventory, 22, std::string("\1\0", 2)), ClientStatus::ok);
    EXPECT_NE(fetch("IMPEXP\\webinventory.txt").find("D4410,Walnut  scoop,"), std::string::npos);
    EXPECT_NE(fetch("expinv.bat").find("\\tradeset\\z -add inv.zip qxbinven\n"), std::string::npos);
}

}  // namespace
}  // namespace pb::test
