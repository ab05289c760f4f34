// Payment posting in the desktop client against a real PBServer and
// ledgerd: accounts and orders are entered through the server, the client
// (headless, scripted) posts payments by fast pay, by slow pay, by hand and
// held, and the server's files are checked afterwards: the payment
// postings, their documents, the orders' applied amounts, the payment
// histories and the accounts' balances and aging.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "business/keys.h"
#include "business/records.h"
#include "client/payment_rules.h"
#include "tests/server_process.h"

namespace pb::test {
namespace {

// Drives the desktop client headless against a running server to check payment posting from the
// key presses down to the stored records. The ClientPayments fixture installs the client, puts a
// shell script in place as the notes editor, starts the server and logs its own Client on. Its
// helpers write accounts and orders through keyed server writes, read postings and accounts back
// through record requests, and scan the posting file and the PAYMENTS folder on disk. Each test
// writes accounts, then their orders, runs a key script through run_client, and only then checks
// amounts, hold flags, documents, histories and the account totals.
constexpr int64_t kDay = 86400;

using Rec = std::string;

// Views a record string's bytes as unsigned for the get/put helpers; the pointer is good only
// while the string lives and is not resized.
const uint8_t* u8(const Rec& r) { return reinterpret_cast<const uint8_t*>(r.data()); }

class ClientPayments : public ServerScenario {
  protected:
    // The client is installed and the editor alias written before the server starts, and logon
    // must succeed here, so every test starts with desk connected.
    void SetUp() override {
        ServerScenario::SetUp();
        ASSERT_EQ(run_tool({bin("pbsite"), "install-client"}), 0);
        shots = root + "/shots";
        // The editor adds a line to the notes it is given.
        std::string editor = root + "/editor.sh";
        // The script appends its arguments to editor.log and a fixed line to the file named by its
        // first argument, so a test can see both that the editor ran and that its change came
        // back.
        std::ofstream(editor) << "#!/bin/sh\necho \"$@\" >> " << root << "/editor.log\n"
                              << "echo 'calls before noon' >> \"$1\"\n";
        // Without the execute bits the script could not be run as the editor.
        chmod(editor.c_str(), 0755);
        // The alias file holds only the script's path, the editor the notes test relies on.
        std::ofstream(root + "/tradeset/notepad.alias") << editor;
        start_server();
        LogonReply r;
        ASSERT_EQ(connect_logon(&desk, &r), ClientStatus::ok);
    }
    void TearDown() override {
        // desk logs off before the base class stops the server.
        desk.bye();
        // The screens, for a look: SHOTS_DIR=folder keeps them.
        if (const char* keep = std::getenv("SHOTS_DIR"); keep && std::filesystem::exists(shots))
            std::filesystem::copy(shots, keep,
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
        ServerScenario::TearDown();
    }

    // An account written through the server (keyed write).
    void add_account(const std::string& number, const std::string& name, bool card_valid) {
        // Zero-filled at acct::SIZE, so every field not set below is zero, balances and aging
        // included.
        Rec a(acct::SIZE, '\0');
        uint8_t* p = reinterpret_cast<uint8_t*>(a.data());
        put_text(p, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN, number);
        put_text(p, acct::COMPANYNAME, acct::COMPANYNAME_LEN, name);
        put_text(p, acct::PHONE, acct::PHONE_LEN, "555-0100");
        put_text(p, acct::BILL_ADDR1, acct::BILL_ADDR_LEN, "1 Moulding Way");
        p[acct::NETDAYS] = 30;
        std::string card = "4111111111111111 12/40 VISA  ";
        // Each card character is stored 32 lower, so a space becomes 0 and '4' (52) becomes 20;
        // the copy stops at CARDTEXT_LEN, cutting longer text.
        for (size_t i = 0; i < card.size() && i < acct::CARDTEXT_LEN; i++)
            p[acct::CARDTEXT + i] = uint8_t(card[i] - 32);
        p[acct::CARDVALID] = card_valid ? 1 : 0;
        // -1 stands for no oldest open posting here, and in the loop below for empty first/last
        // links of the posting and history chains.
        put_i32(p, acct::OLDESTOPEN, -1);
        for (size_t f :
             {acct::POSTFIRSTRECORD, acct::HISTORYFR, acct::POSTLASTRECORD, acct::HISTORYLR})
            put_i32(p, f, -1);
        // The keyed write carries the account key, a NUL, then the whole record.
        std::string data = key_account(number);
        data.push_back('\0');
        data += a;
        int32_t n = -1;
        // Request 16 on the accounts file; the record number it returns must be positive, and
        // ASSERT ends the test at once if not.
        ASSERT_EQ(desk.record(kFileAccounts, 16, data, &n), ClientStatus::ok);
        ASSERT_GT(n, 0) << number;
    }

    // An order entered through the server, `days` old; its record number.
    int32_t add_order(const std::string& account, int32_t cents, int days) {
        // Orders are zero-filled postings of the order type; DOCNUMBER and ARCHLENGTH start at -1.
        Rec o(post::SIZE, '\0');
        uint8_t* p = reinterpret_cast<uint8_t*>(o.data());
        put_text(p, post::ACCOUNT, post::ACCOUNT_LEN, account);
        put_i32(p, post::DOCNUMBER, -1);
        p[post::POSTTYPE] = post::TYPE_ORDER;
        p[post::NETDAYS] = 30;
        // Back-dated by whole days: days = 40 gives a date 3,456,000 seconds before now, which
        // puts the order in an older aging bucket.
        put_i32(p, post::POSTDATE, int32_t(std::time(nullptr) - days * kDay));
        put_i32(p, post::FULLAMOUNT, cents);
        put_i16(p, post::ARCHLENGTH, -1);
        int32_t n = -1;
        // EXPECT rather than ASSERT because gtest's ASSERT needs a void function; a failed write
        // is reported and n is still returned.
        EXPECT_EQ(desk.record(kFilePostings, 3, Client::write_data(0, o), &n), ClientStatus::ok);
        EXPECT_GT(n, 0);
        return n;
    }

    // Reads a posting by record number with request 2.
    Rec posting(int32_t n) {
        int32_t got = -1;
        Rec r;
        EXPECT_EQ(desk.record(kFilePostings, 2, Client::number_data(n), &got, &r),
                  ClientStatus::ok);
        // Resized to post::SIZE so field reads stay in range whatever length came back; a short
        // reply is padded with zeros.
        r.resize(post::SIZE);
        return r;
    }
    // Reads an account by its key with request 1, resized to acct::SIZE like posting().
    Rec account(const std::string& number) {
        int32_t got = -1;
        Rec r;
        EXPECT_EQ(desk.record(kFileAccounts, 1, key_account(number), &got, &r), ClientStatus::ok);
        r.resize(acct::SIZE);
        return r;
    }
    // The account's payment postings, in record order, from the posting file.
    std::vector<int32_t> payments_of(const std::string& number) {
        // Reads the posting file straight from disk, outside the server.
        std::string all = slurp(site_dir() + "/qxbpost");
        std::vector<int32_t> out;
        // Record numbers are one-based: the record at index i is number i + 1; a trailing partial
        // record is skipped.
        for (size_t i = 0; (i + 1) * post::SIZE <= all.size(); i++) {
            const uint8_t* p = u8(all) + i * post::SIZE;
            if (p[post::POSTTYPE] == post::TYPE_PAYMENT &&
                get_text(p, post::ACCOUNT, post::ACCOUNT_LEN) == number)
                out.push_back(int32_t(i + 1));
        }
        return out;
    }
    // A payment's document as the server keeps it: invoice record -> amount.
    std::map<int32_t, int32_t> document(const Rec& pay) {
        // The document's name comes from the payment's prefix and DOCNUMBER; the .PAY file is a
        // run of alloc::SIZE entries.
        std::string name =
            payment_doc_name(posting_prefix(u8(pay)), get_i32(u8(pay), post::DOCNUMBER));
        std::string doc = slurp(site_dir() + "/PAYMENTS/" + name + ".PAY");
        EXPECT_EQ(doc.size() % alloc::SIZE, 0u) << name;
        std::map<int32_t, int32_t> out;
        // If an invoice appears twice, the later entry's amount wins.
        for (size_t at = 0; at + alloc::SIZE <= doc.size(); at += alloc::SIZE)
            out[get_i32(u8(doc) + at, alloc::INVOICE)] = get_i32(u8(doc) + at, alloc::AMOUNT);
        return out;
    }
    // The history file is named from the order's own prefix and document number; the tests expect
    // an empty string where no history was kept.
    std::string history(int32_t order) {
        Rec o = posting(order);
        return slurp(site_dir() + "/PAYMENTS/" +
                     order_doc_name(posting_prefix(u8(o)), get_i32(u8(o), post::DOCNUMBER)) +
                     ".MUL");
    }

    // Each run overwrites script.txt; ParbookManager gets the server's port, the site root and UTC
    // as its zone, and the result is the exit code, or -1 when the spawn fails.
    int run_client(const std::string& script) {
        std::string path = root + "/script.txt";
        std::ofstream(path) << script;
        SpawnOptions so;
        so.env = {"PARBOOK_PORT=" + std::to_string(port), "PARBOOK_ROOT=" + root, "TZ=UTC"};
        int pid = spawn_process({bin("ParbookManager"), "--headless", "--script", path, "--shots",
                                 shots, "ann", "pw", "demo"},
                                so);
        return pid < 0 ? -1 : wait_process(pid);
    }

    // The test's own connection, used for direct reads and writes while the client runs as a
    // separate process.
    Client desk;
    // Screenshots the client writes, copied out in TearDown when SHOTS_DIR is set.
    std::string shots;
};

// From the logon screen to the account prompt of the payments feature (P); the script's \n stands
// for Enter, and each step waits for the next screen's text.
const std::string kToPayments =
    "wait-text \"Type your user name\"\ntype \\n\nwait-text \"Select a Feature\"\n"
    "type P\nwait-text \"Enter an Account Number or END to Quit\"\n";
// The payment page's hot spots: the three entry fields, then post and
// post-and-hold, then the invoice rows.
const std::string kPost = "hot 4\n";

// One Backspace key per character, to clear a field before typing a new amount.
std::string backspaces(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "key Backspace\n";
    return s;
}

// Orders of 100.00 (40 days old), 50.00 (20) and 25.00 (5) are open: 175.00 in all.
TEST_F(ClientPayments, FastPayAndAPartPaidByHand) {
    add_account("ACME", "ACME FRAMING CO", false);
    int32_t o100 = add_order("ACME", 10000, 40), o50 = add_order("ACME", 5000, 20),
            o25 = add_order("ACME", 2500, 5);
    // The first payment is tried at 0 and refused, cleared with F3, then TOTAL and VOID are dumped
    // before the field is cleared and 75 with reference CHK1 is fast-paid with F4.
    std::string script = kToPayments +
                         "shot posting-account-empty\n"
                         "type ACME\\n\n"
                         "wait-text \"Press ENTER to Post a Payment\"\n"
                         "wait-text \"ACME FRAMING CO\"\n"
                         "shot posting-account\n"
                         "key Enter\n"
                         "wait-text \"Type the payment amount\"\n"
                         "shot posting-loaded\n"
                         // Nothing may be applied by a payment of 0.
                         "key Down\nkey Insert\n" +
                         kPost +
                         "wait-text \"A payment of 0 cannot be applied\"\n"
                         "shot posting-refused\n"
                         "key F3\nwait-text \"CLEAR: no invoice\"\n"
                         // TOTAL: what is open; VOID: nothing.
                         "key F1\nwait-text \"TOTAL: the amount open\"\ndump-text " +
                         root +
                         "/total.txt\n"
                         "key F6\nwait-text \"VOID: no amount\"\ndump-text " +
                         root + "/void.txt\n" + backspaces(11) +
                         "type 75\\nCHK1\n"
                         "key F4\n"
                         "wait-text \"applied in full\"\n"
                         "shot posting-fastpay\n"
                         "dump-text " +
                         root + "/fast.txt\n" + kPost +
                         "wait-text \"Enter an Account Number or END to Quit\"\n"
                         // A second payment: 30.00 by hand on the 100.00 invoice.
                         "type ACME\\n\nwait-text \"Press ENTER to Post a Payment\"\nkey Enter\n"
                         "wait-text \"Type the payment amount\"\n"
                         "type 30\\nCHK2\n"
                         "key Down\nkey Insert\n"
                         "shot posting-byhand\n" +
                         kPost +
                         "wait-text \"Enter an Account Number or END to Quit\"\n"
                         "key Escape\nwait-text \"Select a Feature\"\n";
    // ASSERT so no stored values are checked after a failed client run.
    ASSERT_EQ(run_client(script), 0);

    std::string fast = slurp(root + "/fast.txt");
    // The dumped screen must show the whole function-key legend as one line.
    EXPECT_NE(
        fast.find(
            "F1-TOTAL  F2-UNPAID  F3-CLEAR  F4-FAST_PAY  F5-SLOW_PAY  F6-VOID         ESC/END"),
        std::string::npos)
        << fast;
    EXPECT_NE(fast.find("PAID"), std::string::npos) << fast;

    // TOTAL filled in the whole open amount, 100.00 + 50.00 + 25.00 = 175.00.
    EXPECT_NE(slurp(root + "/total.txt").find("Payment  175.00"), std::string::npos)
        << slurp(root + "/total.txt");
    EXPECT_NE(slurp(root + "/void.txt").find("Payment  0.00"), std::string::npos)
        << slurp(root + "/void.txt");
    // In record order, so CHK1's payment comes before the 30.00 paid by hand.
    std::vector<int32_t> pays = payments_of("ACME");
    ASSERT_EQ(pays.size(), 2u);
    Rec p1 = posting(pays[0]), p2 = posting(pays[1]);
    EXPECT_EQ(get_i32(u8(p1), post::FULLAMOUNT), 7500);
    EXPECT_EQ(get_i32(u8(p1), post::APPLIED), 7500);
    EXPECT_EQ(get_text(u8(p1), post::POSTREF, post::POSTREF_LEN), "CHK1");
    EXPECT_EQ(p1[post::HOLD], 0);
    // Fast pay took the 50.00 and 25.00 invoices, which make exactly 75.00, and left the 100.00
    // one alone.
    EXPECT_EQ(document(p1), (std::map<int32_t, int32_t>{{o50, 5000}, {o25, 2500}}));
    EXPECT_EQ(get_i32(u8(p2), post::APPLIED), 3000);
    EXPECT_EQ(document(p2), (std::map<int32_t, int32_t>{{o100, 3000}}));

    // Each order's APPLIED holds what the payments put on it: 30.00 of 100.00, and the other two
    // in full.
    EXPECT_EQ(get_i32(u8(posting(o100)), post::APPLIED), 3000);
    EXPECT_EQ(get_i32(u8(posting(o50)), post::APPLIED), 5000);
    EXPECT_EQ(get_i32(u8(posting(o25)), post::APPLIED), 2500);
    // Only the part-paid invoice keeps a payment history.
    std::string mul = history(o100);
    EXPECT_NE(mul.find("PAYMENT HISTORY"), std::string::npos);
    EXPECT_NE(mul.find("CHK2"), std::string::npos) << mul;
    // The history line shows the 30.00 paid and 70.00 still open (100.00 - 30.00).
    EXPECT_NE(mul.find("$    30.00 $    30.00  $    70.00"), std::string::npos) << mul;
    EXPECT_EQ(history(o50), "");
    EXPECT_EQ(history(o25), "");

    Rec a = account("ACME");
    // 175.00 - 75.00 - 30.00 = 70.00, all from the 40-day-old invoice, hence the 30-day bucket and
    // nothing current.
    EXPECT_EQ(get_i32(u8(a), acct::BALANCE), 7000);
    EXPECT_EQ(get_i32(u8(a), acct::AGING30), 7000);
    EXPECT_EQ(get_i32(u8(a), acct::AGING0), 0);
    // OLDESTOPEN holds the record number of the one invoice still open.
    EXPECT_EQ(get_i32(u8(a), acct::OLDESTOPEN), o100);
}

// Open are 60.00 (70 days), 40.00 (50) and 40.00 (10); no set of them makes 81.00, and only the
// two 40.00s make 80.00.
TEST_F(ClientPayments, SlowPayFindsTheExactPairAfterAnImpossibleAmount) {
    add_account("BETA", "BETA GALLERY", true);
    int32_t o60 = add_order("BETA", 6000, 70), o40a = add_order("BETA", 4000, 50),
            o40b = add_order("BETA", 4000, 10);
    std::string script = kToPayments +
                         "type BETA\\n\nwait-text \"Press ENTER to Post a Payment\"\nkey Enter\n"
                         "wait-text \"Type the payment amount\"\n"
                         "type 81\n"
                         "key F5\n"
                         "wait-text \"IMPOSSIBLE\"\n"
                         "shot posting-impossible\n"
                         "key Backspace\nkey Backspace\ntype 80\n"
                         "key F5\n"
                         "wait-text \"combination that pays\"\n"
                         "shot posting-slowpay\n" +
                         kPost +
                         "wait-text \"Enter an Account Number or END to Quit\"\n"
                         "type END\\n\nwait-text \"Select a Feature\"\n";
    // The run ends at END, back at the feature menu.
    ASSERT_EQ(run_client(script), 0);

    std::vector<int32_t> pays = payments_of("BETA");
    ASSERT_EQ(pays.size(), 1u);
    Rec p = posting(pays[0]);
    EXPECT_EQ(get_i32(u8(p), post::FULLAMOUNT), 8000);
    EXPECT_EQ(get_i32(u8(p), post::APPLIED), 8000);
    // The pair of 40.00 invoices, not the 60.00 one, makes up the document.
    EXPECT_EQ(document(p), (std::map<int32_t, int32_t>{{o40a, 4000}, {o40b, 4000}}));
    EXPECT_EQ(get_i32(u8(posting(o60)), post::APPLIED), 0);
    EXPECT_EQ(get_i32(u8(posting(o40a)), post::APPLIED), 4000);
    EXPECT_EQ(get_i32(u8(posting(o40b)), post::APPLIED), 4000);
    Rec a = account("BETA");
    // What remains is the 70-day-old 60.00 invoice, so all 6000 sits in the 60-day bucket.
    EXPECT_EQ(get_i32(u8(a), acct::BALANCE), 6000);
    EXPECT_EQ(get_i32(u8(a), acct::AGING60), 6000);
    EXPECT_EQ(get_i32(u8(a), acct::AGING0), 0);
    EXPECT_EQ(get_i32(u8(a), acct::AGING30), 0);
}

// A held payment leaves its invoice unpaid; archived, it is opened again
// by its name (its entry comes in marked) and posted without the hold.
TEST_F(ClientPayments, AHeldPaymentIsAppliedOnlyWhenPostedAgain) {
    // One 30.00 invoice, 3 days old; F8 on the script below posts the fast-paid payment held.
    add_account("GAMMA", "GAMMA FRAMES", true);
    int32_t o30 = add_order("GAMMA", 3000, 3);
    std::string script = kToPayments +
                         "type GAMMA\\n\nwait-text \"Press ENTER to Post a Payment\"\nkey Enter\n"
                         "wait-text \"Type the payment amount\"\n"
                         "type 30\\n\n"
                         "key F4\n"
                         "wait-text \"applied in full\"\n"
                         "key F8\n"
                         "wait-text \"Enter an Account Number or END to Quit\"\n";
    ASSERT_EQ(run_client(script), 0);

    std::vector<int32_t> pays = payments_of("GAMMA");
    ASSERT_EQ(pays.size(), 1u);
    Rec p = posting(pays[0]);
    // The held posting keeps its full amount but has applied nothing.
    EXPECT_EQ(p[post::HOLD], 1);
    EXPECT_EQ(get_i32(u8(p), post::FULLAMOUNT), 3000);
    EXPECT_EQ(get_i32(u8(p), post::APPLIED), 0);
    // The document is stored; the invoice stays unpaid.
    EXPECT_EQ(document(p), (std::map<int32_t, int32_t>{{o30, 3000}}));
    EXPECT_EQ(get_i32(u8(posting(o30)), post::APPLIED), 0);
    EXPECT_EQ(history(o30), "");
    Rec a = account("GAMMA");
    // The open invoice and the unapplied payment offset each other.
    EXPECT_EQ(get_i32(u8(a), acct::BALANCE), 0);
    // The 3-day-old invoice still counts in the current bucket even though the balance is 0.
    EXPECT_EQ(get_i32(u8(a), acct::AGING0), 3000);

    // The archive pass takes the document into the archive.
    ASSERT_EQ(desk.record(kFileVardb, 17, ""), ClientStatus::ok);
    std::string name = payment_doc_name(posting_prefix(u8(p)), get_i32(u8(p), post::DOCNUMBER));
    // After archiving, the posting carries a positive ARCHLENGTH and the .PAY file is gone from
    // PAYMENTS.
    ASSERT_GT(get_i16(u8(posting(pays[0])), post::ARCHLENGTH), 0);
    ASSERT_FALSE(std::filesystem::exists(site_dir() + "/PAYMENTS/" + name + ".PAY"));

    // A 12.00 order added after the archive pass is not in the held document, so it can only come
    // in through F2.
    int32_t o12 = add_order("GAMMA", 1200, 1);
    // A tab and the document's name at the account prompt open the archived payment for change
    // instead of an account.
    script = kToPayments + "type \\t" + name +
             "\\n\n"
             "wait-text \"change it and post it again\"\n"
             "wait-text \"GAMMA FRAMES\"\n"
             "wait-text \"Invoices 1-1 of 1\"\n"
             // F2 brings the unpaid invoices once, the opened one not again.
             "key F2\nwait-text \"Unpaid invoices added\"\nwait-text \"Invoices 1-2 of 2\"\n"
             "key F2\n"
             "shot posting-opened\n"
             "dump-text " +
             root + "/opened.txt\n" + kPost +
             "wait-text \"Enter an Account Number or END to Quit\"\n";
    ASSERT_EQ(run_client(script), 0);
    // The opened payment's invoice came in marked with its amount.
    std::string opened = slurp(root + "/opened.txt");
    // The opened invoice row is marked with * and shown PAID with nothing left open.
    EXPECT_NE(opened.find("*" +
                          order_doc_name(posting_prefix(u8(posting(o30))),
                                         get_i32(u8(posting(o30)), post::DOCNUMBER)) +
                          ";$0.00 PAID"),
              std::string::npos)
        << opened;
    EXPECT_NE(opened.find("Invoices 1-2 of 2"), std::string::npos) << opened;
    // Posting the opened payment again rewrites the same posting; no new payment posting appears.
    EXPECT_EQ(payments_of("GAMMA"), pays);
    EXPECT_EQ(get_i32(u8(posting(o12)), post::APPLIED), 0);
    p = posting(pays[0]);
    EXPECT_EQ(p[post::HOLD], 0);
    EXPECT_EQ(get_i32(u8(p), post::APPLIED), 3000);
    EXPECT_EQ(get_i32(u8(posting(o30)), post::APPLIED), 3000);
    EXPECT_EQ(document(p), (std::map<int32_t, int32_t>{{o30, 3000}}));
    a = account("GAMMA");
    // Only the 12.00 invoice stays open: 30.00 + 12.00 - 30.00 = 12.00, all current.
    EXPECT_EQ(get_i32(u8(a), acct::BALANCE), 1200);
    EXPECT_EQ(get_i32(u8(a), acct::AGING0), 1200);
}

// A payment posted against an invoice that another payment paid meanwhile
// (here: held first, the invoice then paid in full by a second payment)
// pays nothing more on it: the host applies no more than the invoice has
// open, the document says what was applied, and the screen says how much
// of the payment was left unapplied.
TEST_F(ClientPayments, AnInvoicePaidMeanwhileIsNotPaidTwice) {
    // One 30.00 invoice, paid twice over by two payments of 30.00.
    add_account("DELTA", "DELTA FRAMES", true);
    int32_t o30 = add_order("DELTA", 3000, 3);
    const std::string pay_30 =
        "type DELTA\\n\nwait-text \"Press ENTER to Post a Payment\"\nkey Enter\n"
        "wait-text \"Type the payment amount\"\n"
        "type 30\\n\n"
        "key F4\n"
        "wait-text \"applied in full\"\n";
    // One client run: the first payment is posted held with F8, the second posted normally with
    // kPost, paying the invoice in full.
    ASSERT_EQ(run_client(kToPayments + pay_30 + "key F8\n" +
                         "wait-text \"Enter an Account Number or END to Quit\"\n" + pay_30 + kPost +
                         "wait-text \"Enter an Account Number or END to Quit\"\n"),
              0);
    std::vector<int32_t> pays = payments_of("DELTA");
    ASSERT_EQ(pays.size(), 2u);
    ASSERT_EQ(get_i32(u8(posting(o30)), post::APPLIED), 3000);
    Rec held = posting(pays[0]);
    ASSERT_EQ(held[post::HOLD], 1);
    std::string name =
        payment_doc_name(posting_prefix(u8(held)), get_i32(u8(held), post::DOCNUMBER));

    // The held payment is opened by name and posted as it stands; the screen is dumped once the
    // message about the unapplied part shows.
    ASSERT_EQ(run_client(kToPayments + "type \\t" + name +
                         "\\n\n"
                         "wait-text \"change it and post it again\"\n" +
                         kPost +
                         "wait-text \"of it was not applied\"\n"
                         "shot posting-paid-meanwhile\n"
                         "dump-text " +
                         root +
                         "/meanwhile.txt\n"
                         "advance 3\n"
                         "wait-text \"Enter an Account Number or END to Quit\"\n"),
              0);
    // The message names the document and the whole 30.00 as not applied.
    EXPECT_NE(slurp(root + "/meanwhile.txt")
                  .find(name + " posted; $30.00 of it was not applied: invoices paid meanwhile"),
              std::string::npos)
        << slurp(root + "/meanwhile.txt");
    EXPECT_EQ(get_i32(u8(posting(o30)), post::APPLIED), 3000);
    Rec p1 = posting(pays[0]);
    EXPECT_EQ(p1[post::HOLD], 0);
    EXPECT_EQ(get_i32(u8(p1), post::APPLIED), 0);
    // The document keeps its entry for the invoice but with 0 applied.
    EXPECT_EQ(document(p1), (std::map<int32_t, int32_t>{{o30, 0}}));
    EXPECT_EQ(get_i32(u8(posting(pays[1])), post::APPLIED), 3000);
    // The unapplied payment stays on the account as a credit.
    EXPECT_EQ(get_i32(u8(account("DELTA")), acct::BALANCE), -3000);
}

// An applied payment opened again may be posted held only as it was
// applied (a held change keeps its application): with another amount the
// screen refuses, and nothing changes on the server; unchanged, it is
// posted held and its invoice stays paid by it.
TEST_F(ClientPayments, AnAppliedPaymentIsHeldOnlyAsItWasApplied) {
    add_account("EPSILON", "EPSILON ART", true);
    // One 30.00 invoice, paid in full and posted normally by the first run.
    int32_t o30 = add_order("EPSILON", 3000, 3);
    ASSERT_EQ(run_client(kToPayments +
                         "type EPSILON\\n\nwait-text \"Press ENTER to Post a Payment\"\n"
                         "key Enter\nwait-text \"Type the payment amount\"\n"
                         "type 30\\n\nkey F4\nwait-text \"applied in full\"\n" +
                         kPost + "wait-text \"Enter an Account Number or END to Quit\"\n"),
              0);
    std::vector<int32_t> pays = payments_of("EPSILON");
    ASSERT_EQ(pays.size(), 1u);
    Rec was = posting(pays[0]);
    ASSERT_EQ(get_i32(u8(was), post::APPLIED), 3000);
    std::string name = payment_doc_name(posting_prefix(u8(was)), get_i32(u8(was), post::DOCNUMBER));
    // Opens the applied payment by name, as in the held test.
    const std::string open_it = kToPayments + "type \\t" + name +
                                "\\n\n"
                                "wait-text \"change it and post it again\"\n";

    // Twelve backspaces clear the amount, 20 is typed and F8 tried; the screen refuses and Escape
    // leaves without posting.
    ASSERT_EQ(run_client(open_it + backspaces(12) + "type 20\\n\nkey F8\n" +
                         "wait-text \"This payment is applied: Post it (not held)\"\n"
                         "shot posting-held-refused\n"
                         "key Escape\n"
                         "wait-text \"Enter an Account Number or END to Quit\"\n"),
              0);
    // The refused change left amount, application, hold flag and document as they were.
    Rec p = posting(pays[0]);
    EXPECT_EQ(get_i32(u8(p), post::FULLAMOUNT), 3000);
    EXPECT_EQ(get_i32(u8(p), post::APPLIED), 3000);
    EXPECT_EQ(p[post::HOLD], 0);
    EXPECT_EQ(document(p), (std::map<int32_t, int32_t>{{o30, 3000}}));
    EXPECT_EQ(get_i32(u8(posting(o30)), post::APPLIED), 3000);

    // Unchanged, F8 posts the payment held.
    ASSERT_EQ(
        run_client(open_it + "key F8\n" + "wait-text \"Enter an Account Number or END to Quit\"\n"),
        0);
    p = posting(pays[0]);
    // Held now, yet APPLIED stays 3000 and the invoice stays paid, so the balance remains 0.
    EXPECT_EQ(p[post::HOLD], 1);
    EXPECT_EQ(get_i32(u8(p), post::APPLIED), 3000);
    EXPECT_EQ(document(p), (std::map<int32_t, int32_t>{{o30, 3000}}));
    EXPECT_EQ(get_i32(u8(posting(o30)), post::APPLIED), 3000);
    EXPECT_EQ(get_i32(u8(account("EPSILON")), acct::BALANCE), 0);
}

// More invoices than a page: Page Down loads the next page; the exact
// search runs over all 35 (beyond the mask walk's 22) and picks what the
// table search picks. The account page's filter, relink and notes.
TEST_F(ClientPayments, ThirtyFiveInvoicesPagedAndSearched) {
    // A fresh fixture, so reusing the name DELTA does not meet the earlier test's records.
    add_account("DELTA", "DELTA MOULDINGS", true);
    std::vector<int32_t> orders, amounts;
    // Amounts run 10.00 to 44.00 in steps of 1.00; ages run from 100 days down to 66.
    for (int i = 0; i < 35; i++) {
        amounts.push_back(1000 + 100 * i);
        orders.push_back(add_order("DELTA", amounts.back(), 100 - i));
    }
    // 43.00 + 44.00 = 87.00, the amount typed below as 87; other sets of invoices make the same
    // sum.
    const int32_t payment = amounts[33] + amounts[34];
    // Before Enter the account page runs F2 (choice 5), F3 (confirmed with Y) and F4; the first
    // page shows 30+ until PageDown loads the rest and the count becomes 35.
    std::string script =
        kToPayments +
        "type DELTA\\n\nwait-text \"Press ENTER to Post a Payment\"\n"
        "key F2\nwait-text \"Choose the postings to list\"\nshot posting-filter\ntype 5\n"
        "wait-text \"UNMP\"\nwait-text \"Press ENTER to Post a Payment\"\n"
        "key F3\nwait-text \"RELINK THE ACCOUNT'S POSTINGS\"\nshot posting-relink\ntype Y\n"
        "wait-text \"Press ENTER to Post a Payment\"\n"
        "key F4\nwait-text \"Press ENTER to Post a Payment\"\n"
        "key Enter\n"
        "wait-text \"Invoices 1-30 of 30+\"\n"
        "key PageDown\nwait-text \"Invoices 31-35 of 35\"\nshot posting-page2\n"
        "key PageUp\nwait-text \"Invoices 1-30 of 35\"\n"
        "type 87\n"
        "key F5\nwait-text \"combination that pays\"\nshot posting-slowpay35\n" +
        kPost + "wait-text \"Enter an Account Number or END to Quit\"\n";
    ASSERT_EQ(run_client(script), 0);

    // The expected set comes from the table search, not from the pair that built the amount, since
    // several sets make 87.00.
    std::vector<uint8_t> sel(35, 0);
    ASSERT_EQ(client::find_exact_combination_table(payment, amounts, sel, 60000),
              client::ExactResult::found);
    std::map<int32_t, int32_t> expected;
    for (size_t i = 0; i < 35; i++)
        if (sel[i]) expected[orders[i]] = amounts[i];
    std::vector<int32_t> pays = payments_of("DELTA");
    ASSERT_EQ(pays.size(), 1u);
    // The stored document must match the table search's choice exactly, invoice by invoice.
    EXPECT_EQ(document(posting(pays[0])), expected);
    EXPECT_EQ(get_i32(u8(posting(pays[0])), post::APPLIED), payment);
    // Every chosen order is paid in full and every other order is untouched.
    for (size_t i = 0; i < 35; i++)
        EXPECT_EQ(get_i32(u8(posting(orders[i])), post::APPLIED), sel[i] ? amounts[i] : 0) << i;
    // The notes went to the editor and back to the server.
    EXPECT_NE(slurp(root + "/editor.log").find("DELTA.txt"), std::string::npos);
    EXPECT_NE(slurp(site_dir() + "/NOTES/DELTA.TXT").find("calls before noon"), std::string::npos);
}

}  // namespace
}  // namespace pb::test
