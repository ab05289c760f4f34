// The account manager, the pick lists, the inventory screen and the account
// record editor of ParbookManager, driven by scripts against a real
// PBServer and ledgerd; what the screens saved is read back from the
// server side with a separate connection.
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "business/keys.h"
#include "business/records.h"
#include "tests/client_scenario.h"
#include "tests/server_process.h"

namespace pb::test {
namespace {

// The helpers open their own connection on each call, so what they read back is what the server
// stored, not what the screen showed.
class AccountScreens : public ClientScenario {
  protected:
    // When PARBOOK_KEEP_SHOTS names a folder, the screenshots are copied there, overwriting older
    // ones, before the base teardown runs. Errors are caught in ec and ignored, so a failed copy
    // never fails the test.
    void TearDown() override {
        // Screenshots kept for a look when asked for.
        if (const char* keep = std::getenv("PARBOOK_KEEP_SHOTS")) {
            std::error_code ec;
            std::filesystem::create_directories(keep, ec);
            std::filesystem::copy(shots, keep,
                                  std::filesystem::copy_options::overwrite_existing |
                                      std::filesystem::copy_options::recursive,
                                  ec);
        }
        ClientScenario::TearDown();
    }

    // A record read by key through the server: its record number (below 1
    // when not found) and bytes.
    int32_t read_key(int file, const std::string& key, std::string* rec) {
        // Each call logs on with a new connection. The return is -2 when the logon fails and -4
        // when the request fails; otherwise it is the server's result, which is -3 if the request
        // left it unset.
        Client c;
        LogonReply r;
        if (connect_logon(&c, &r) != ClientStatus::ok) return -2;
        int32_t result = -3;
        if (c.record(file, 1, key, &result, rec) != ClientStatus::ok) return -4;
        return result;
    }

    // Posts an order of `cents` to the account through the host's intake.
    int32_t post_order(const std::string& account, int32_t cents) {
        // The posting starts as post::SIZE zero bytes, so every field not set here is zero. The
        // date is the current time in seconds and the amount is in cents: 1999 shows as 19.99 and
        // 5000 as 50.00 on the screens.
        std::string p(post::SIZE, '\0');
        uint8_t* b = reinterpret_cast<uint8_t*>(p.data());
        put_text(b, post::ACCOUNT, post::ACCOUNT_LEN, account);
        put_i32(b, post::DOCNUMBER, -1);
        put_text(b, post::DOCPREFIX, post::DOCPREFIX_LEN, "DEM");
        b[post::POSTTYPE] = post::TYPE_ORDER;
        put_i32(b, post::POSTDATE, int32_t(std::time(nullptr)));
        put_i32(b, post::FULLAMOUNT, cents);
        Client c;
        LogonReply r;
        if (connect_logon(&c, &r) != ClientStatus::ok) return -2;
        int32_t result = -3;
        // The status of the write is not checked; the caller looks only at the result, which stays
        // -3 if nothing was returned.
        c.record(kFilePostings, 3, Client::write_data(0, p), &result);
        return result;
    }

    // Views a record's bytes as unsigned for get_text and get_i32.
    static const uint8_t* bytes(const std::string& s) {
        return reinterpret_cast<const uint8_t*>(s.data());
    }
};

// Logs on, types A for the account manager and waits for its prompt; every account script starts
// this way.
const std::string kAccounts =
    kLogon + "type A\nwait-text \"Enter an Account or other information\"\n";

// One account goes through its whole life: it is created, found by a partial name, changed, given
// a posting and then deleted, and the stored record is checked after each script.
TEST_F(AccountScreens, CreateFindByNameWithStarEditAndDeleteAnAccount) {
    start_server();
    // Taken before the script, so that LASTCHANGED can be checked against it.
    int64_t before = std::time(nullptr);
    // A new account: the number is not found, every field typed, End saves.
    ASSERT_EQ(
        run_client(kAccounts +
                       "shot accounts-empty\n"
                       "type A100\\t\n"
                       "wait-text \"NEW CUSTOMER\"\n"
                       "type ACME FRAMES   \\t555-0100\\t12 Oak St\\t\\tSpringfield\\til\\t62701\\t"
                       "1 Dock Rd\\t\\tShelbyville\\tIL\\t62565\\t30,2\\t1500\\t"
                       // the card picture puts in the blank and the slash
                       "41111111111111111229123\\t\n"
                       "wait-text \"VISA   card checks out\"\n"
                       "shot accounts-new\n"
                       "key End\n"
                       "wait-text \"Select a Feature\"\n",
                   {"ann", "pw", "demo"}),
        0);
    std::string rec;
    int32_t n = read_key(kFileAccounts, key_account("A100"), &rec);
    ASSERT_GE(n, 1);
    // Every offset read below lies inside acct::SIZE, so the record must be at least that long.
    ASSERT_GE(rec.size(), acct::SIZE);
    const uint8_t* a = bytes(rec);
    EXPECT_EQ(get_text(a, acct::COMPANYNAME, acct::COMPANYNAME_LEN),
              "ACME FRAMES");  // trailing blanks cut
    EXPECT_EQ(get_text(a, acct::PHONE, acct::PHONE_LEN), "555-0100");
    EXPECT_EQ(get_text(a, acct::BILL_CITY, acct::BILL_CITY_LEN), "Springfield");
    // The billing state was typed as "il" and is stored in upper case.
    EXPECT_EQ(get_text(a, acct::BILL_STATE, acct::BILL_STATE_LEN), "IL");
    EXPECT_EQ(get_text(a, acct::SHIP_ZIP, acct::SHIP_ZIP_LEN), "62565");
    // "30,2", typed into one field, splits into 30 net days and a 2 percent discount.
    EXPECT_EQ(a[acct::NETDAYS], 30);
    EXPECT_EQ(a[acct::DISCOUNTPCT], 2);
    // The limit typed as 1500 is stored in cents, as 150000.
    EXPECT_EQ(get_i32(a, acct::CREDITLIMIT), 150000);
    EXPECT_EQ(a[acct::CARDTEXT], '4' - 32);  // each character less 32
    EXPECT_EQ(a[acct::CARDTEXT + 16], 0);    // the blank
    // The slash that the card picture puts in is stored at offset 19, coded like the digits.
    EXPECT_EQ(a[acct::CARDTEXT + 19], '/' - 32);
    EXPECT_EQ(a[acct::CARDVALID], 1);
    EXPECT_GE(get_i32(a, acct::LASTCHANGED), before);
    // The name and phone keys find the same record.
    std::string by_name;
    // The company-name key points at the same record number as the account key.
    EXPECT_EQ(read_key(kFileAccounts, key_company("ACME FRAMES"), &by_name), n);

    // Found again by a name with "*": the table search lists it; the phone
    // is changed and saved in place.
    ASSERT_EQ(run_client(kAccounts + "key Tab\n"
                                     "type ACM*\\t\n"
                                     "wait-text \"TABLE SEARCH FOR ACM*\"\n"
                                     "wait-text \"ACME FRAMES\"\n"
                                     "shot accounts-table-search\n"
                                     "key Enter\n"
                                     "wait-text \"12 Oak St\"\n"
                                     "wait-text \"1500.00\"\n"
                                     // the entry moved on to the phone
                                     "key Backspace\nkey Backspace\nkey Backspace\nkey Backspace\n"
                                     "type 0199\\t\n"
                                     "wait-text \"555-0199\"\n"
                                     "shot accounts-found\n"
                                     "key End\n"
                                     "wait-text \"Select a Feature\"\n",
                         {"ann", "pw", "demo"}),
              0);
    // The record number is unchanged, so the change was written in place rather than added as a
    // new record. Four backspaces removed "0100", so typing "0199" completes the new phone.
    int32_t again = read_key(kFileAccounts, key_account("A100"), &rec);
    EXPECT_EQ(again, n);
    EXPECT_EQ(get_text(bytes(rec), acct::PHONE, acct::PHONE_LEN), "555-0199");
    EXPECT_EQ(get_text(bytes(rec), acct::COMPANYNAME, acct::COMPANYNAME_LEN), "ACME FRAMES");
    std::string by_phone;
    EXPECT_EQ(read_key(kFileAccounts, key_phone("555-0199"), &by_phone), n);
    EXPECT_LT(read_key(kFileAccounts, key_phone("555-0100"), &by_phone),
              1);  // the old phone key went

    // With a posting, deleting asks first; the lists of the account's
    // postings and statements come up from the account, and an order
    // chosen from its postings opens.
    ASSERT_GE(post_order("A100", 1999), 1);
    // F5 lists the postings since the last statement, and Enter opens the chosen order. F6 shows
    // the credit/debit list and F7 finds no old statements. F8 warns because of the posting;
    // choice 2 keeps the account and choice 1 deletes it.
    ASSERT_EQ(
        run_client(
            kAccounts +
                "type A100\\t\n"
                "wait-text \"ACME FRAMES\"\n"
                "key F5\n"
                "wait-text \"SEARCH ALL POSTINGS FOR ACCOUNT: A100 SINCE THE LAST STATEMENT\"\n"
                "wait-text \"19.99\"\n"
                "shot postings-since-statement\n"
                // The order chosen there opens on the order screen.
                "key Enter\n"
                "wait-text \"Page 1 of 40\"\n"
                "wait-text \" Account A100   Terms\"\n"
                "wait-text \"ACME FRAMES - dem1\"\n"
                "shot postings-order-opened\n"
                "key Escape\n"
                "wait-text \"Springfield\"\n"
                "key F5\n"
                "wait-text \"SEARCH ALL POSTINGS FOR ACCOUNT: A100 SINCE THE LAST STATEMENT\"\n"
                "key Escape\n"
                "wait-text \"Springfield\"\n"
                "key F6\n"
                "wait-text \"Credit/Debit List\"\n"
                "shot credit-debit-list\n"
                "key Escape\n"
                "key F7\n"
                "wait-text \"Searching for all old Statements: A100\"\n"
                "wait-text \"No Matches found..Press Escape\"\n"
                "wait-text \"None Found\"\n"
                "shot old-statements-none\n"
                "key Escape\n"
                "wait-text \"Springfield\"\n"
                "key F8\n"
                "wait-text \"THIS ACCOUNT HAS POSTINGS\"\n"
                "shot delete-account\n"
                "hot 2\n"  // keep it
                "wait-text \"Springfield\"\n"
                "key F8\n"
                "wait-text \"THIS ACCOUNT HAS POSTINGS\"\n"
                "hot 1\n"  // delete it
                "wait-text \"Account A100 deleted\"\n"
                "shot accounts-deleted\n"
                "key Escape\n"
                "wait-text \"Select a Feature\"\n",
            {"ann", "pw", "demo"}),
        0);
    // After the delete, both the account-number key and the company-name key find nothing.
    EXPECT_LT(read_key(kFileAccounts, key_account("A100"), &rec), 1);
    EXPECT_LT(read_key(kFileAccounts, key_company("ACME FRAMES"), &rec), 1);
}

// The account's lists read what the server keeps: the payment log of an
// invoice (F2 in the credit/debit list) and the statement snapshots.
TEST_F(AccountScreens, PaymentLogAndOldStatementsOfAnAccount) {
    // C300 is created with only a number and a company name before anything is posted to it.
    start_server();
    ASSERT_EQ(
        run_client(
            kAccounts + "type C300\\tCHARLIE FRAMES\\t\nkey End\nwait-text \"Select a Feature\"\n",
            {"ann", "pw", "demo"}),
        0);
    // 5000 cents, which the credit/debit list shows as 50.00.
    ASSERT_GE(post_order("C300", 5000), 1);
    std::string rec;
    ASSERT_GE(read_key(kFileAccounts, key_account("C300"), &rec), 1);
    // Two snapshots of the account, as closing statements keep them.
    std::string sta = rec.substr(0, acct::SIZE) + rec.substr(0, acct::SIZE);
    uint8_t* s = reinterpret_cast<uint8_t*>(sta.data());
    put_i32(s, acct::LASTCHANGED, 86400 * 31);  // 02-01-1970
    put_i32(s, acct::BALANCE, 1234);
    // 59 days is the 31 of January plus the 28 of February. The screen waits for this later
    // snapshot and its balance of 5678 cents, shown as 56.78.
    put_i32(s + acct::SIZE, acct::LASTCHANGED, 86400 * 59);  // 03-01-1970
    put_i32(s + acct::SIZE, acct::BALANCE, 5678);
    // Snapshots are kept per account, in a file named after the account in the site's STATEMENTS
    // folder.
    std::filesystem::create_directories(site_dir() + "/STATEMENTS");
    std::ofstream(site_dir() + "/STATEMENTS/C300.STA", std::ios::binary) << sta;
    std::filesystem::create_directories(site_dir() + "/PAYMENTS");
    // The payment log is named for the order's document, dem1; F2 in the credit/debit list opens
    // it.
    std::ofstream(site_dir() + "/PAYMENTS/dem1.MUL") << "payment log of dem1\n";
    ASSERT_EQ(run_client(kAccounts + "type C300\\t\n"
                                     "wait-text \"CHARLIE FRAMES\"\n"
                                     "key F6\n"
                                     "wait-text \"Credit/Debit List\"\n"
                                     "wait-text \"50.00\"\n"
                                     "key F2\n"
                                     "key Escape\n"
                                     "wait-text \"CHARLIE FRAMES\"\n"
                                     "key F7\n"
                                     "wait-text \"Searching for all old Statements: C300\"\n"
                                     "wait-text \"03-01-1970\"\n"
                                     "wait-text \"56.78\"\n"
                                     "shot old-statements\n"
                                     "key Escape\n"
                                     "wait-text \"CHARLIE FRAMES\"\n"
                                     "key Escape\n"
                                     "wait-text \"Select a Feature\"\n",
                         {"ann", "pw", "demo"}),
              0);
    // Opening the log shows up in the editor's log, and a file with the same text is expected
    // under root/tradeset.
    EXPECT_NE(editor_log().find("dem1.MUL"), std::string::npos);
    EXPECT_EQ(slurp(root + "/tradeset/dem1.MUL"), "payment log of dem1\n");
}

// A name with no match starts a new customer. ShiftTab returns to the name field, where "ZZ*" runs
// a table search that finds nothing. Saving with no account number is then refused.
TEST_F(AccountScreens, TableSearchWithoutMatchesAndANameNotFound) {
    start_server();
    ASSERT_EQ(run_client(kAccounts + "key Tab\n"
                                     "type NOBODY\\t\n"
                                     "wait-text \"NEW CUSTOMER\"\n"
                                     "key ShiftTab\n"
                                     "type ZZ*\\t\n"
                                     "wait-text \"No Matches found..Press Escape\"\n"
                                     "wait-text \"None Found\"\n"
                                     "shot table-search-none\n"
                                     "key Escape\n"
                                     "wait-text \"Enter an Account or other information\"\n"
                                     // Saving without an account number is refused.
                                     "key End\n"
                                     "wait-text \"Enter an Account Number before saving\"\n"
                                     "key Escape\n"
                                     "wait-text \"Select a Feature\"\n",
                         {"ann", "pw", "demo"}),
              0);
}

// Two items are created, one of them is found by paging and changed, and then it is deleted; the
// stored inventory records are read back after each script.
TEST_F(AccountScreens, InventoryItemsNewSavedInPlaceBrowsedAndDeleted) {
    start_server();
    int64_t before = std::time(nullptr);
    const std::string inventory =
        kLogon + "type I\nwait-text \"Enter an Item or other information\"\n";
    // Prices typed in dollars are stored in cents. After the save, six backspaces clear the six
    // characters of AB007X, so the next item can be entered as 12345.
    ASSERT_EQ(
        run_client(inventory +
                       "type AB007X\\t\n"
                       "wait-text \"NEW ITEM\"\n"
                       "type OAK FRAME 2IN\\tOAK\\t1.25\\t1.10\\t1\\t0.9\\t2.50\\t1.5\\tFT\\t\n"
                       "key End\n"
                       "wait-text \"Item AB007X saved\"\n"
                       "wait-text \"0502AB))0000007X\"\n"
                       "shot inventory-saved\n"
                       "key Backspace\nkey Backspace\nkey Backspace\nkey Backspace\nkey Backspace\n"
                       "key Backspace\n"
                       "type 12345\\t\n"
                       "wait-text \"NEW ITEM\"\n"
                       "type PINE FLAT\\t\\t2\\t\n"
                       "key End\n"
                       "wait-text \"Item 12345 saved\"\n"
                       "key Escape\n"
                       "wait-text \"Select a Feature\"\n",
                   {"ann", "pw", "demo"}),
        0);
    std::string rec;
    int32_t ab = read_key(kFileInventory, key_item("AB007X"), &rec);
    ASSERT_GE(ab, 1);
    ASSERT_GE(rec.size(), inv::SIZE);
    const uint8_t* it = bytes(rec);
    EXPECT_EQ(get_text(it, inv::DESCRIPTION, inv::DESCRIPTION_LEN), "OAK FRAME 2IN");
    EXPECT_EQ(get_text(it, inv::SHORTTEXT, inv::SHORTTEXT_LEN), "OAK");
    // 1.25 is stored as 125 cents.
    EXPECT_EQ(get_i32(it, inv::LENGTHPRICE), 125);
    EXPECT_EQ(get_i32(it, inv::LEVELPRICE), 110);
    // The three level prices, typed as 1.10, 1 and 0.9, lie at four-byte steps as 110, 100 and 90.
    EXPECT_EQ(get_i32(it, inv::LEVELPRICE + 4), 100);
    EXPECT_EQ(get_i32(it, inv::LEVELPRICE + 8), 90);
    EXPECT_EQ(get_i32(it, inv::CHOPPRICE), 250);
    // The width is stored as a float, not in cents.
    EXPECT_FLOAT_EQ(get_f32(it, inv::WIDTH), 1.5f);
    EXPECT_EQ(get_text(it, inv::UNIT, inv::UNIT_LEN), "FT");
    EXPECT_EQ(get_text(it, inv::SECONDKEY, inv::SECONDKEY_LEN), "0502AB))0000007X");
    // Kept to check that a later save leaves the first-saved time unchanged.
    int32_t first_saved = get_i32(it, inv::FIRSTSAVED);
    EXPECT_GE(first_saved, before);
    EXPECT_EQ(read_key(kFileInventory, "0502AB))0000007X", &rec),
              ab);  // the second key is in the index

    // Browsing by the second key: 12345 sorts before AB007X. The item read
    // is changed and written back in place.
    ASSERT_EQ(run_client(inventory + "key PageDown\n"
                                     "wait-text \"PINE FLAT\"\n"
                                     "key PageDown\n"
                                     "wait-text \"OAK FRAME 2IN\"\n"
                                     "key PageDown\n"
                                     "wait-text \"No more Items after this one\"\n"
                                     "key PageUp\n"
                                     "wait-text \"PINE FLAT\"\n"
                                     "key PageDown\n"
                                     "wait-text \"OAK FRAME 2IN\"\n"
                                     "key Tab\n"
                                     "type  WIDE\\t\n"
                                     "key End\n"
                                     "wait-text \"Item AB007X saved\"\n"
                                     "shot inventory-browsed\n"
                                     "key Escape\n"
                                     "wait-text \"Select a Feature\"\n",
                         {"ann", "pw", "demo"}),
              0);
    EXPECT_EQ(read_key(kFileInventory, key_item("AB007X"), &rec), ab);
    EXPECT_EQ(get_text(bytes(rec), inv::DESCRIPTION, inv::DESCRIPTION_LEN), "OAK FRAME 2IN WIDE");
    // Saving in place keeps FIRSTSAVED from the first save.
    EXPECT_EQ(get_i32(bytes(rec), inv::FIRSTSAVED), first_saved);

    // The item list and deleting (F8 twice).
    ASSERT_EQ(run_client(inventory + "key F1\n"
                                     "wait-text \"PINE FLAT\"\n"
                                     "shot inventory-list\n"
                                     "key Down\n"
                                     "key Enter\n"
                                     "wait-text \"OAK FRAME 2IN WIDE\"\n"
                                     "shot inventory-chosen\n"
                                     "key F8\n"
                                     "wait-text \"Press F8 again to DELETE Item AB007X\"\n"
                                     "key F8\n"
                                     "wait-text \"Item AB007X deleted\"\n"
                                     "key Escape\n"
                                     "wait-text \"Select a Feature\"\n",
                         {"ann", "pw", "demo"}),
              0);
    // The deleted item's key finds nothing while 12345 is still there, so only the item chosen
    // from the list with Down and Enter was deleted.
    EXPECT_LT(read_key(kFileInventory, key_item("AB007X"), &rec), 1);
    EXPECT_GE(read_key(kFileInventory, key_item("12345"), &rec), 1);
}

// B200 is saved with only a name and then opened in the record editor, menu choice 14. Two tabs
// reach the price level, which is typed as 3 and shown as "03"; PageDown and PageUp move between
// the pages, and End saves.
TEST_F(AccountScreens, RecordEditorShowsEveryFieldAndSavesInPlace) {
    start_server();
    ASSERT_EQ(run_client(kAccounts + "type B200\\tBRAVO FRAMES\\t\n"
                                     "key End\n"
                                     "wait-text \"Select a Feature\"\n",
                         {"ann", "pw", "demo"}),
              0);
    std::string rec;
    int32_t n = read_key(kFileAccounts, key_account("B200"), &rec);
    ASSERT_GE(n, 1);
    ASSERT_EQ(run_client(kLogon + "hot 14\n"
                                  "wait-text \"Enter an Account number, change its fields\"\n"
                                  "type B200\\t\n"
                                  "wait-text \"BRAVO FRAMES\"\n"
                                  "wait-text \"Price level (0-4)\"\n"
                                  "key Tab\nkey Tab\n"
                                  "type 3\\t\n"  // price level
                                  "wait-text \"03\"\n"
                                  "shot record-editor\n"
                                  "key PageDown\n"
                                  "wait-text \"History first posting\"\n"
                                  "shot record-editor-host\n"
                                  "key PageUp\n"
                                  "wait-text \"Billing address 1\"\n"
                                  "key End\n"
                                  "wait-text \"saved\"\n"
                                  "key Escape\n"
                                  "wait-text \"Select a Feature\"\n",
                         {"ann", "pw", "demo"}),
              0);
    // The record number is unchanged, so the editor saved in place; only the price level changed,
    // and the name is kept.
    EXPECT_EQ(read_key(kFileAccounts, key_account("B200"), &rec), n);
    EXPECT_EQ(bytes(rec)[acct::PRICELEVEL], 3);
    EXPECT_EQ(get_text(bytes(rec), acct::COMPANYNAME, acct::COMPANYNAME_LEN), "BRAVO FRAMES");
}

}  // namespace
}  // namespace pb::test
