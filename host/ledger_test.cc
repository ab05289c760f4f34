// Posting intake, payments, open items and aging, chain rebuild, archive
// and compress, inventory booking, restock and import, on a temporary site.
#include "host/ledger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "business/keys.h"
#include "business/records.h"
#include "host/host.h"
#include "host/record_io.h"
#include "host/site_check.h"
#include "hostlink/hostlink.h"
#include "platform/test_files.h"
#include "testsupport/scratch_dir.h"

namespace pb {
namespace {

namespace fs = std::filesystem;
using Rec = std::vector<uint8_t>;
// Seconds in a day. Posting dates are set as now_ minus whole multiples of it, so their ages fall
// exactly on day edges.
constexpr int64_t kDay = 86400;

using pb_test::slurp;

using pb_test::spit;

using pb_test::exists;

// Each test gets a fresh site under a scratch directory, with a host started on it and one user
// registered. Helpers fill that user's slot in the shared table, run the host, and read records
// straight from the site files to check the outcome.
class Ledger : public ::testing::Test {
  public:
    // The host is started on an empty site whose startup.dat carries the counters 100 and 200. The
    // tests below show these are the next order number and the next payment number.
    void SetUp() override {
        dir_ = root_ + "/golf";
        // The order, payment and exchange folders must exist before the tests write documents into
        // them.
        for (const char* d : {"ORDERS", "PAYMENTS", "IMPEXP"})
            fs::create_directories(dir_ + "/" + d);
        // The tests compare this file's text after a command to see which counters the host
        // advanced. For example, two orders and one payment turn it into "102,201,golf,,3".
        spit(dir_ + "/startup.dat", "100,200,golf,,3\n");
        // The host reads and writes these buffers in place through h_.table and h_.inventory, so
        // they are sized once here and never reallocated while the host holds their pointers.
        table_.assign(kLedgerShareSize, 0);
        inventory_.assign(kInventorySize, 0);
        // timegm reads the fields as UTC, so now_ does not depend on the machine's time zone.
        struct tm tm {};
        tm.tm_year = 2026 - 1900;
        tm.tm_mon = 2;
        tm.tm_mday = 15;
        tm.tm_hour = 12;
        now_ = int64_t(timegm(&tm));
        h_.site_dir = dir_;
        h_.table = table_.data();
        h_.inventory = inventory_.data();
        h_.handle = 4242;
        h_.sync_writes = false;
        // The clock reads now_ on each call, so a test can move time simply by changing now_
        // between commands.
        h_.clock = [this] { return now_; };
        // Log lines are collected so a test can check that the host reported something, for
        // example a cut chain link.
        h_.log = [this](const std::string& l) { log_.push_back(l); };
        ASSERT_TRUE(host_startup(h_));
        user_ = host_register(h_, 777, 0);
        // The first user registered on the fresh site gets number 1, which slot() uses to index
        // the table.
        ASSERT_EQ(user_, 1);
        // The folder text identifies the site to the host; it is set again after every new
        // registration.
        put_text(slot(), slot::FOLDER, slot::FOLDER_LEN, "\\golf");
    }
    void TearDown() override { host_close_files(h_); }

    // Stops the host, removes the named files, and starts it again.
    // `startup`, when given, is written as startup.dat first.
    void restart(const std::vector<std::string>& remove, const std::string& startup = "") {
        // Files are closed before anything is removed or rewritten, so the restart opens the site
        // as it now stands on disk.
        host_close_files(h_);
        for (const std::string& f : remove) fs::remove(dir_ + "/" + f);
        if (!startup.empty()) spit(dir_ + "/startup.dat", startup);
        ASSERT_TRUE(host_startup(h_));
        user_ = host_register(h_, 777, 0);
        put_text(slot(), slot::FOLDER, slot::FOLDER_LEN, "\\golf");
    }
    // The table holds one slot of slot::SIZE bytes per user, indexed by the user number.
    uint8_t* slot() { return table_.data() + size_t(user_) * slot::SIZE; }
    void begin(int file, int cmd) {
        // Only the command area is cleared; the folder text written at registration stays in
        // place.
        std::memset(slot() + slot::AREA, 0, slot::AREA_LEN);
        slot()[slot::FILENO] = uint8_t(file);
        slot()[slot::COMMAND] = uint8_t(cmd);
    }
    // host_execute must report success; the command's own outcome comes back as the 32-bit RESULT
    // field.
    int32_t run() {
        EXPECT_TRUE(host_execute(h_, user_));
        return get_i32(slot(), slot::RESULT);
    }
    int reply_len() { return get_be16(slot(), slot::REPLY_LEN); }

    // The new account has no postings yet, so every chain end and its oldest-open link are -1. The
    // key is written into ARGS with its NUL, and the record follows right after it.
    int32_t add_account(const std::string& number) {
        Rec a(acct::SIZE, 0);
        put_text(a.data(), acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN, number);
        put_text(a.data(), acct::COMPANYNAME, acct::COMPANYNAME_LEN, number + " Ltd");
        put_text(a.data(), acct::PHONE, acct::PHONE_LEN, "555");
        for (size_t off : {acct::POSTFIRSTRECORD, acct::HISTORYFR, acct::POSTLASTRECORD,
                           acct::HISTORYLR, acct::OLDESTOPEN})
            put_i32(a.data(), off, -1);
        std::string key = key_account(number);
        begin(kFileAccounts, kCmdKeyedWrite);
        std::memcpy(slot() + slot::ARGS, key.c_str(), key.size() + 1);
        std::memcpy(slot() + slot::ARGS + key.size() + 1, a.data(), a.size());
        return run();
    }
    // The DOCNUMBER is -1, so the host gives the posting the next number of the site's counter.
    // POSTDATE is age_days whole days before now_.
    Rec posting(const std::string& account, uint8_t type, int32_t full, int pct = 0,
                int64_t age_days = 0, int terms = 0) {
        Rec p(post::SIZE, 0);
        put_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN, account);
        put_i32(p.data(), post::DOCNUMBER, -1);
        p[post::POSTTYPE] = type;
        p[post::DISCOUNTPCT] = uint8_t(pct);
        p[post::NETDAYS] = uint8_t(terms);
        put_i32(p.data(), post::POSTDATE, int32_t(now_ - age_days * kDay));
        put_i32(p.data(), post::FULLAMOUNT, full);
        return p;
    }
    // recno goes in RESULT before the call. Here 0 takes the posting in as new or by its number,
    // and -1 changes or deletes the posting the record names. The host overwrites RESULT with the
    // record number, or with -1 on refusal or deletion.
    int32_t write_post(int32_t recno, const Rec& p) {
        begin(kFilePostings, kCmdWrite);
        put_i32(slot(), slot::RESULT, recno);
        std::memcpy(slot() + slot::DATA, p.data(), p.size());
        return run();
    }
    int32_t add(const Rec& p) { return write_post(0, p); }
    // Reads qxbpost directly, not through the host, so tests see exactly what was stored.
    Rec post_at(int32_t n) {
        Rec p(post::SIZE, 0);
        EXPECT_TRUE(record_read(dir_ + "/qxbpost", p.data(), n, post::SIZE)) << "posting " << n;
        return p;
    }
    // Writes past the host on purpose, to plant damaged links or fields for the host or the check
    // to meet.
    void put_post(int32_t n, const Rec& p) {
        ASSERT_TRUE(record_write(dir_ + "/qxbpost", p.data(), n, post::SIZE, false));
    }
    Rec acct_of(const std::string& number) {
        Rec a(acct::SIZE, 0);
        int32_t n = key_lookup(h_, key_account(number));
        EXPECT_GT(n, 0);
        record_read(dir_ + "/qxbaccts", a.data(), n, acct::SIZE);
        return a;
    }
    // Asks the host to recompute the account's open items, balance and aging. The reply is
    // expected to be empty.
    void open_items(const std::string& number) {
        begin(kFileAccounts, kCmdOpenItems);
        std::memcpy(slot() + slot::ARGS, number.c_str(), number.size() + 1);
        run();
        EXPECT_EQ(reply_len(), 0);
    }
    // b132 and b133 land in the first two ARGS bytes, and arg goes in RESULT. For example, the
    // inventory booking passes the posting number in arg and a mode of 1 or 2 in b132.
    void command(int cmd, int32_t arg = 0, uint8_t b132 = 0, uint8_t b133 = 0) {
        begin(kFilePostings, cmd);
        slot()[slot::ARGS] = b132;
        slot()[slot::ARGS + 1] = b133;
        put_i32(slot(), slot::RESULT, arg);
        run();
        EXPECT_EQ(reply_len(), 0);
    }
    // Writes a payment application file and asks the host to apply it.
    void apply(int32_t payment_no, const std::vector<std::pair<int32_t, int32_t>>& items,
               const std::string& name = "\\PAYMENTS\\APPLY.PAY") {
        // Each application line is one alloc record: the invoice's record number and the amount to
        // apply to it.
        Rec doc(items.size() * alloc::SIZE, 0);
        for (size_t i = 0; i < items.size(); ++i) {
            put_i32(doc.data() + i * alloc::SIZE, alloc::INVOICE, items[i].first);
            put_i32(doc.data() + i * alloc::SIZE, alloc::AMOUNT, items[i].second);
        }
        // The file is always written under this one name whatever `name` says, so a refused name
        // never reaches a document that exists.
        spit(dir_ + "/PAYMENTS/APPLY.PAY", std::string(doc.begin(), doc.end()));
        begin(kFilePostings, kCmdPaymentHistory);
        std::memcpy(slot() + slot::ARGS, name.c_str(), name.size() + 1);
        // ARGS holds the file name with its NUL, followed at once by the payment's record number.
        put_i32(slot(), slot::ARGS + name.size() + 1, payment_no);
        run();
    }
    // Document names join the posting's prefix and number, for example ORDERS/gol100.ORD,
    // PAYMENTS/Pgol200.PAY, and PAYMENTS/gol100.MUL for an order's payment history.
    std::string order_file(const Rec& p) {
        return dir_ + "/ORDERS/" + posting_prefix(p.data()) +
               std::to_string(get_i32(p.data(), post::DOCNUMBER)) + ".ORD";
    }
    std::string pay_file(const Rec& p) {
        return dir_ + "/PAYMENTS/P" + posting_prefix(p.data()) +
               std::to_string(get_i32(p.data(), post::DOCNUMBER)) + ".PAY";
    }
    std::string mul_file(const Rec& p) {
        return dir_ + "/PAYMENTS/" + posting_prefix(p.data()) +
               std::to_string(get_i32(p.data(), post::DOCNUMBER)) + ".MUL";
    }
    int32_t aging(const Rec& a, int bucket) {
        // The five aging buckets are consecutive 32-bit fields starting at AGING0.
        return get_i32(a.data(), acct::AGING0 + size_t(bucket) * 4);
    }

    ::pb::test::ScratchDir scratch_{"pbledger"};
    // root_ is initialised from scratch_, which works only because scratch_ is declared above it
    // and is built first.
    std::string root_ = scratch_.root(), dir_;
    Rec table_, inventory_;
    int64_t now_ = 0;
    HostState h_;
    int user_ = 0;
    std::vector<std::string> log_;
};

// ---- intake -----------------------------------------------------------------

TEST_F(Ledger, NewPostingsAreNumberedChainedAndKeyed) {
    // The first two orders get 100 and 101 from the order counter; the payment between them gets
    // 200 from the payment counter.
    ASSERT_GT(add_account("A1"), 0);
    int32_t o1 = add(posting("A1", 'D', 1999, 2));
    int32_t p1 = add(posting("A1", 'C', 500));
    int32_t o2 = add(posting("A1", 'D', 1000));
    ASSERT_EQ(o1, 1);
    ASSERT_EQ(p1, 2);
    ASSERT_EQ(o2, 3);
    EXPECT_EQ(slurp(dir_ + "/startup.dat"), "102,201,golf,,3\n");

    Rec a = post_at(o1), b = post_at(p1), c = post_at(o2);
    // With two percent off, 1999 becomes 1959.
    EXPECT_EQ(get_i32(a.data(), post::NETAMOUNT), 1959);  // 39.98 of discount rounds to 40
    EXPECT_EQ(get_i32(a.data(), post::DOCNUMBER), 100);
    EXPECT_EQ(posting_prefix(a.data()), "gol");
    EXPECT_EQ(get_i32(b.data(), post::DOCNUMBER), 200);
    EXPECT_EQ(get_i32(c.data(), post::DOCNUMBER), 101);
    // The account's chain follows record order, with -1 after the last posting.
    EXPECT_EQ(get_i32(a.data(), post::POSTNEXT_RECORD), p1);
    EXPECT_EQ(get_i32(b.data(), post::POSTPREVIOUS_RECORD), o1);
    EXPECT_EQ(get_i32(b.data(), post::POSTNEXT_RECORD), o2);
    EXPECT_EQ(get_i32(c.data(), post::POSTNEXT_RECORD), -1);
    // The only payment on the account carries sequence 1.
    EXPECT_EQ(get_i32(b.data(), post::PAYSEQ), 1);
    // Balance after each posting, and the open total with the unapplied payment.
    EXPECT_EQ(get_i32(a.data(), post::RUN_BAL), 1959);
    EXPECT_EQ(get_i32(b.data(), post::RUN_BAL), 1459);
    // The running balance is 1959 - 500 + 1000 = 2459. INV_BAL matches it because the payment has
    // been applied to nothing.
    EXPECT_EQ(get_i32(c.data(), post::RUN_BAL), 2459);
    EXPECT_EQ(get_i32(c.data(), post::INV_BAL), 2459);
    Rec acc = acct_of("A1");
    EXPECT_EQ(get_i32(acc.data(), acct::BALANCE), 2459);
    EXPECT_EQ(get_i32(acc.data(), acct::HISTORYFR), o1);
    EXPECT_EQ(get_i32(acc.data(), acct::HISTORYLR), o2);
    EXPECT_EQ(get_i32(acc.data(), acct::OLDESTOPEN), o1);
    // Bucket 0 holds both orders in full, because an unapplied payment reduces no order.
    EXPECT_EQ(aging(acc, 0), 1959 + 1000);
    // In these keys the last argument is true for the payment and false for the order.
    EXPECT_EQ(key_lookup(h_, key_posting_by_account("A1", "gol", 200, true)), p1);
    EXPECT_EQ(key_lookup(h_, key_posting_by_doc("gol", 101, false)), o2);
}

TEST_F(Ledger, PostingForUnknownAccountIsRefused) {
    // Nothing was written, so neither counter moved.
    EXPECT_EQ(add(posting("NOBODY", 'D', 100)), -1);
    EXPECT_EQ(slurp(dir_ + "/startup.dat"), "100,200,golf,,3\n");
}

// Balances are 32 bits of cents: an order of INT32_MAX cents on an account
// that owed 12.50 once wrapped the balance to -21474823.99.
TEST_F(Ledger, AmountsThatWouldWrapTheBalanceAreRefused) {
    // The account starts 1250 in debt, so an order of INT32_MAX - 1250 brings it exactly to
    // INT32_MAX.
    ASSERT_GT(add_account("A1"), 0);
    ASSERT_GT(add(posting("A1", 'D', 1250)), 0);
    struct Case {
        const char* what;
        uint8_t type;
        int32_t full;
        int pct;
        bool taken;
        int32_t balance;  // the account's balance afterwards
    } cases[] = {
        {"order to the limit", 'D', INT32_MAX - 1250, 0, true, INT32_MAX},
        {"one cent more", 'D', 1, 0, false, INT32_MAX},
        {"payment of the lowest amount", 'C', INT32_MIN, 0, false, INT32_MAX},
        {"discount over 100 percent", 'D', -100, 255, false, INT32_MAX},
        {"payment back to 0", 'C', INT32_MAX, 0, true, 0},
        {"payment to the negative limit", 'C', INT32_MAX, 0, true, -INT32_MAX},
        {"two cents past it", 'C', 2, 0, false, -INT32_MAX},
        {"order back", 'D', INT32_MAX, 0, true, 0},
    };
    // The rows run in order, and each row's balance is the one the previous rows left behind.
    for (const auto& c : cases) {
        int32_t n = add(posting("A1", c.type, c.full, c.pct));
        EXPECT_EQ(n > 0, c.taken) << c.what;
        EXPECT_EQ(get_i32(acct_of("A1").data(), acct::BALANCE), c.balance) << c.what;
    }
    // A change is held to the same bound.
    int32_t o = add(posting("A1", 'D', 1000));
    ASSERT_GT(o, 0);
    // After the second order the balance is 2000. Changing the first order to INT32_MAX would
    // raise it past the limit by 1000, while INT32_MAX - 1000 lands exactly on it.
    ASSERT_GT(add(posting("A1", 'D', 1000)), 0);
    Rec p = post_at(o);
    put_i32(p.data(), post::FULLAMOUNT, INT32_MAX);
    // The refused change leaves the stored order as it was.
    EXPECT_EQ(write_post(-1, p), -1);
    EXPECT_EQ(get_i32(post_at(o).data(), post::FULLAMOUNT), 1000);
    put_i32(p.data(), post::FULLAMOUNT, INT32_MAX - 1000);
    EXPECT_EQ(write_post(-1, p), o);
}

TEST_F(Ledger, ChangeOfAnOrderRecomputesItsDueAndTheBalance) {
    add_account("A1");
    int32_t o = add(posting("A1", 'D', 1000));
    Rec p = post_at(o);
    put_i32(p.data(), post::FULLAMOUNT, 2000);
    // Five percent of 2000 is 100, so the net is 1900 and so is the balance.
    p[post::DISCOUNTPCT] = 5;
    put_i32(p.data(), post::POSTNEXT_RECORD, 77);  // the chain stays the host's
    EXPECT_EQ(write_post(-1, p), o);
    Rec q = post_at(o);
    EXPECT_EQ(get_i32(q.data(), post::NETAMOUNT), 1900);
    EXPECT_EQ(get_i32(q.data(), post::POSTNEXT_RECORD), -1);
    EXPECT_EQ(get_i32(acct_of("A1").data(), acct::BALANCE), 1900);
}

TEST_F(Ledger, NumberedPostingTakenInAgainKeepsWhatWasPaid) {
    add_account("A1");
    int32_t o = add(posting("A1", 'D', 1000));
    int32_t pay = add(posting("A1", 'C', 400));
    apply(pay, {{o, 400}});
    Rec p = post_at(o);
    // The incoming record claims nothing has been paid, but the stored APPLIED of 400 is kept.
    put_i32(p.data(), post::APPLIED, 0);  // what another site sends
    put_i32(p.data(), post::FULLAMOUNT, 1200);
    EXPECT_EQ(write_post(0, p), o);
    Rec q = post_at(o);
    EXPECT_EQ(get_i32(q.data(), post::APPLIED), 400);
    EXPECT_EQ(get_i32(q.data(), post::NETAMOUNT), 1200);
    // A posting taken in again under its number is marked as entered by IMPORT, and its archive
    // length is reset to -1.
    EXPECT_EQ(get_text(q.data(), post::ENTEREDBY, post::ENTEREDBY_LEN), "IMPORT");
    EXPECT_EQ(get_i16(q.data(), post::ARCHLENGTH), -1);
}

TEST_F(Ledger, NumberedPostingOfAnotherSiteKeepsItsNumberAndPrefix) {
    add_account("A1");
    Rec p = posting("A1", 'C', 700);
    // A posting that arrives with its own prefix and number keeps both, and the site's counters
    // stay as they were.
    put_i32(p.data(), post::DOCNUMBER, 4711);
    put_text(p.data(), post::DOCPREFIX, post::DOCPREFIX_LEN, "KEW");
    int32_t n = add(p);
    ASSERT_GT(n, 0);
    EXPECT_EQ(key_lookup(h_, key_posting_by_account("A1", "KEW", 4711, true)), n);
    EXPECT_EQ(key_lookup(h_, key_posting_by_doc("KEW", 4711, true)), n);
    EXPECT_EQ(posting_prefix(post_at(n).data()), "KEW");
    EXPECT_EQ(slurp(dir_ + "/startup.dat"), "100,200,golf,,3\n");  // no number taken here
}

// Golfers' orders come with the prefix "T" and number 0: each takes the
// first free "T" number as the host takes it in, so orders placed back to
// back (by one golfer or by two, with nothing read in between) get numbers
// of their own, and a "T" order already held (one renumbered by an import,
// one deleted) is never taken over or changed.
TEST_F(Ledger, PostingsNumberedInTheirOwnPrefixNeverShareANumber) {
    add_account("G1");
    add_account("G2");
    // Each order carries the prefix "T" and the given number. Number 0 asks the host for the first
    // free "T" number.
    auto golfer_order = [&](const std::string& account, int32_t cents, int32_t number = 0) {
        Rec p = posting(account, 'D', cents);
        put_i32(p.data(), post::DOCNUMBER, number);
        put_text(p.data(), post::DOCPREFIX, post::DOCPREFIX_LEN, "T");
        return add(p);
    };
    auto number_of = [&](int32_t n) { return get_i32(post_at(n).data(), post::DOCNUMBER); };
    // T1 is taken in under its own number, so the orders that follow must start from 2.
    int32_t imported = golfer_order("G2", 700, 1);  // T1 taken in under its own number
    ASSERT_GT(imported, 0);
    Rec before = post_at(imported);

    struct Case {
        const char* what;
        const char* account;
        int32_t cents;
        int32_t number;
    };
    const Case cases[] = {
        {"past the held T1", "G1", 1000, 2},
        {"the same golfer again at once", "G1", 1100, 3},
        {"another golfer at once", "G2", 1200, 4},
    };
    std::vector<int32_t> recs;
    for (const Case& c : cases) {
        // Running in order, each row expects the next free number: 2 past the held T1, then 3 and
        // 4.
        SCOPED_TRACE(c.what);
        int32_t n = golfer_order(c.account, c.cents);
        ASSERT_GT(n, 0);
        // Each order must get a record of its own; no later order may reuse an earlier record.
        EXPECT_TRUE(std::find(recs.begin(), recs.end(), n) == recs.end()) << "a record of its own";
        recs.push_back(n);
        Rec p = post_at(n);
        EXPECT_EQ(posting_prefix(p.data()), "T");
        EXPECT_EQ(get_i32(p.data(), post::DOCNUMBER), c.number);
        EXPECT_EQ(get_i32(p.data(), post::FULLAMOUNT), c.cents);
        EXPECT_EQ(get_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN), c.account);
        EXPECT_EQ(key_lookup(h_, key_posting_by_doc("T", c.number, false)), n);
        EXPECT_EQ(key_lookup(h_, key_posting_by_account(c.account, "T", c.number, false)), n);
    }
    // The held T1 is untouched: its account, number, type, dates and
    // amounts (the bytes before the running figures of its chain).
    Rec after = post_at(imported);
    // This comparison relies on RUN_BAL lying after the account, number, type, date and amount
    // fields in the record.
    EXPECT_EQ(Rec(after.begin(), after.begin() + post::RUN_BAL),
              Rec(before.begin(), before.begin() + post::RUN_BAL));

    // An order of another account sent under a number a live posting holds
    // (two clients that chose the same number themselves) is refused: the
    // holder keeps its number and its document.
    int64_t records = fs::file_size(dir_ + "/qxbpost");
    EXPECT_EQ(golfer_order("G2", 900, 2), -1);
    EXPECT_EQ(key_lookup(h_, key_posting_by_doc("T", 2, false)), recs[0]);
    EXPECT_EQ(get_i32(post_at(recs[0]).data(), post::FULLAMOUNT), 1000);
    EXPECT_EQ(int64_t(fs::file_size(dir_ + "/qxbpost")), records);

    // A deleted "T" order keeps its number taken.
    Rec del = post_at(recs.back());
    del[post::POSTTYPE] = '-';
    EXPECT_EQ(write_post(-1, del), -1);
    // Number 4 still belongs to the deleted order, so the next free "T" number is 5.
    EXPECT_EQ(number_of(golfer_order("G1", 500)), 5);
    // The site's own numbering goes on from its counter, untouched.
    EXPECT_EQ(number_of(add(posting("G1", 'D', 100))), 100);
    EXPECT_EQ(slurp(dir_ + "/startup.dat"), "101,200,golf,,3\n");
    // The deleted "T" order of 1200 no longer counts toward G1's balance.
    EXPECT_EQ(get_i32(acct_of("G1").data(), acct::BALANCE), 1000 + 1100 + 500 + 100);
    SiteCheckReport r;
    site_check(dir_, &r);
    // gtest streams the message only when the expectation fails, so front() is called only when
    // problems is not empty.
    EXPECT_TRUE(r.problems.empty()) << r.problems.front();
}

TEST_F(Ledger, PaymentTakenInAgainGetsItsArchivedDocumentBackAndIsReapplied) {
    add_account("A1");
    int32_t o = add(posting("A1", 'D', 1000));
    int32_t pay = add(posting("A1", 'C', 600));
    apply(pay, {{o, 600}});
    // The payment's own document is set to the application list. The archive pass stores it and
    // removes the file.
    spit(pay_file(post_at(pay)), slurp(dir_ + "/PAYMENTS/APPLY.PAY"));
    command(kCmdArchive);
    ASSERT_FALSE(exists(pay_file(post_at(pay))));
    // The archived length is the byte size of the copied application file.
    ASSERT_EQ(get_i16(post_at(pay).data(), post::ARCHLENGTH), 29);
    // The same payment arrives again under its number.
    EXPECT_EQ(write_post(0, post_at(pay)), pay);
    EXPECT_EQ(slurp(pay_file(post_at(pay))), slurp(dir_ + "/PAYMENTS/APPLY.PAY"));
    EXPECT_EQ(get_i32(post_at(o).data(), post::APPLIED), 0);  // its application was taken back
    EXPECT_EQ(get_i16(post_at(pay).data(), post::ARCHLENGTH), -1);
    EXPECT_EQ(get_i32(acct_of("A1").data(), acct::BALANCE), 400);
}

TEST_F(Ledger, DeleteUnlinksThePostingAndDropsItsKeys) {
    add_account("A1");
    int32_t o1 = add(posting("A1", 'D', 100));
    int32_t o2 = add(posting("A1", 'D', 200));
    int32_t o3 = add(posting("A1", 'D', 400));
    Rec del = post_at(o2);
    del[post::POSTTYPE] = '-';
    EXPECT_EQ(write_post(-1, del), -1);
    // Deleting o2 joins o1 directly to o3. The record itself stays in the file, marked DELETED
    // with a zero amount.
    Rec a = post_at(o1), b = post_at(o2), c = post_at(o3);
    EXPECT_EQ(get_i32(a.data(), post::POSTNEXT_RECORD), o3);
    EXPECT_EQ(get_i32(c.data(), post::POSTPREVIOUS_RECORD), o1);
    EXPECT_EQ(get_text(b.data(), post::ACCOUNT, post::ACCOUNT_LEN), "DELETED");
    EXPECT_EQ(get_i32(b.data(), post::FULLAMOUNT), 0);
    EXPECT_EQ(key_lookup(h_, key_posting_by_account("A1", "gol", 101, false)), -1);
    EXPECT_EQ(key_lookup(h_, key_posting_by_doc("gol", 101, false)), o2);  // the number stays taken
    // The open total left is 100 + 400.
    EXPECT_EQ(get_i32(c.data(), post::INV_BAL), 500);
    EXPECT_EQ(get_i32(acct_of("A1").data(), acct::BALANCE), 500);

    // The last posting goes: the account's ends move back.
    Rec del3 = post_at(o3);
    // Deleting the last posting moves both ends of the account back to o1 and ends o1's chain.
    del3[post::POSTTYPE] = '-';
    write_post(-1, del3);
    Rec acc = acct_of("A1");
    EXPECT_EQ(get_i32(acc.data(), acct::HISTORYLR), o1);
    EXPECT_EQ(get_i32(acc.data(), acct::POSTLASTRECORD), o1);
    EXPECT_EQ(get_i32(acc.data(), acct::BALANCE), 100);
    EXPECT_EQ(get_i32(post_at(o1).data(), post::POSTNEXT_RECORD), -1);
}

// A number once given is never given again: not after its posting is
// deleted, not even when startup.dat is put back to older counters.
TEST_F(Ledger, DeletedNumbersAreNeverGivenAgain) {
    add_account("A1");
    // These postings use numbers 100, 200 and 201, and then 100 and 201 are deleted.
    int32_t o1 = add(posting("A1", 'D', 300));
    int32_t p1 = add(posting("A1", 'C', 100));
    int32_t p2 = add(posting("A1", 'C', 200));
    ASSERT_EQ(get_i32(post_at(p2).data(), post::DOCNUMBER), 201);
    Rec order = post_at(o1);
    for (int32_t n : {o1, p2}) {
        Rec del = post_at(n);
        del[post::POSTTYPE] = '-';
        EXPECT_EQ(write_post(-1, del), -1);
    }
    // After the restart, startup.dat shows that the host raised the rewound counters past every
    // number ever given: 101 for orders and 202 for payments.
    restart({}, "100,200,golf,,3\n");
    EXPECT_EQ(slurp(dir_ + "/startup.dat"), "101,202,golf,,3\n");
    EXPECT_EQ(get_i32(post_at(add(posting("A1", 'C', 50))).data(), post::DOCNUMBER), 202);
    EXPECT_EQ(get_i32(post_at(add(posting("A1", 'D', 50))).data(), post::DOCNUMBER), 101);
    EXPECT_EQ(get_i32(post_at(p1).data(), post::DOCNUMBER), 200);

    // The deleted order taken in again under its own number owns its key.
    int32_t back = write_post(0, order);
    ASSERT_GT(back, 0);
    EXPECT_NE(back, o1);
    EXPECT_EQ(key_lookup(h_, key_posting_by_doc("gol", 100, false)), back);
    SiteCheckReport r;
    site_check(dir_, &r);
    EXPECT_TRUE(r.problems.empty()) << r.problems.front();
}

// Postings taken in under their own numbers (an import from another site
// with the same prefix) hold those numbers: the next number given here
// passes over them instead of repeating one.
TEST_F(Ledger, NumbersTakenInFromElsewhereAreNotGivenAgain) {
    add_account("A1");
    // These postings arrive with the site's own prefix and numbers 100, 101 and 200, which sit
    // exactly on the counters.
    for (auto [type, number] : {std::pair<uint8_t, int32_t>{'D', 100}, {'D', 101}, {'C', 200}}) {
        Rec p = posting("A1", type, 300);
        put_i32(p.data(), post::DOCNUMBER, number);
        put_text(p.data(), post::DOCPREFIX, post::DOCPREFIX_LEN, "gol");
        ASSERT_GT(add(p), 0);
    }
    // The next numbers given pass over the imported ones: 102 and 201.
    EXPECT_EQ(get_i32(post_at(add(posting("A1", 'D', 50))).data(), post::DOCNUMBER), 102);
    EXPECT_EQ(get_i32(post_at(add(posting("A1", 'C', 50))).data(), post::DOCNUMBER), 201);
    EXPECT_EQ(slurp(dir_ + "/startup.dat"), "103,202,golf,,3\n");
    SiteCheckReport r;
    site_check(dir_, &r);
    EXPECT_TRUE(r.problems.empty()) << r.problems.front();
}

// Deleting an account clears its postings; their numbers stay taken, even
// when startup.dat is put back to the counters from before they were given.
TEST_F(Ledger, NumbersOfADeletedAccountAreNeverGivenAgain) {
    add_account("A1");
    add_account("A2");
    int32_t o1 = add(posting("A1", 'D', 300));
    int32_t p1 = add(posting("A1", 'C', 100));
    int32_t o2 = add(posting("A1", 'D', 400));
    ASSERT_EQ(get_i32(post_at(o2).data(), post::DOCNUMBER), 101);
    ASSERT_EQ(get_i32(post_at(p1).data(), post::DOCNUMBER), 200);
    const std::string key = key_account("A1");
    // A keyed delete of the account reports -1, and each of its postings is left as an all-zero
    // record.
    begin(kFileAccounts, kCmdKeyedDelete);
    std::memcpy(slot() + slot::ARGS, key.c_str(), key.size() + 1);
    EXPECT_EQ(run(), -1);
    for (int32_t n : {o1, p1, o2}) EXPECT_EQ(post_at(n), Rec(post::SIZE, 0)) << n;

    // Numbers 100 and 101 for orders and 200 for payments were given before the delete, so the
    // counters become 102 and 201 again.
    restart({}, "100,200,golf,,3\n");
    EXPECT_EQ(slurp(dir_ + "/startup.dat"), "102,201,golf,,3\n");
    EXPECT_EQ(get_i32(post_at(add(posting("A2", 'D', 50))).data(), post::DOCNUMBER), 102);
    EXPECT_EQ(get_i32(post_at(add(posting("A2", 'C', 50))).data(), post::DOCNUMBER), 201);

    // An order taken in again under a cleared number owns its key.
    Rec again = posting("A2", 'D', 70);
    put_text(again.data(), post::DOCPREFIX, post::DOCPREFIX_LEN, "gol");
    put_i32(again.data(), post::DOCNUMBER, 100);
    // A new order under the cleared number 100 is accepted, and its document key names the new
    // record.
    int32_t back = add(again);
    ASSERT_GT(back, 0);
    EXPECT_EQ(key_lookup(h_, key_posting_by_doc("gol", 100, false)), back);
    SiteCheckReport r;
    site_check(dir_, &r);
    EXPECT_TRUE(r.problems.empty()) << r.problems.front();
}

TEST_F(Ledger, AbortMarkerAsksForTheNotifiedShutdown) {
    add_account("A1");
    Rec p = posting("A1", 'D', 100);
    // This account text is a marker, not an account. Writing it returns -1 and sets the host's
    // shutdown request.
    put_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN, "xxABORTxx");
    EXPECT_FALSE(h_.shutdown_requested);
    EXPECT_EQ(write_post(-1, p), -1);
    EXPECT_TRUE(h_.shutdown_requested);
}

// ---- payments ---------------------------------------------------------------

TEST_F(Ledger, PaymentApplicationWritesHistoryAndUndoRemovesIt) {
    add_account("A1");
    int32_t o = add(posting("A1", 'D', 10000));
    Rec pp = posting("A1", 'C', 2500);
    // The payment's reference is copied to the order and shows in the order's history file.
    put_text(pp.data(), post::POSTREF, post::POSTREF_LEN, "CHK12");
    int32_t pay = add(pp);
    apply(pay, {{o, 2500}});
    Rec order = post_at(o);
    EXPECT_EQ(get_i32(order.data(), post::APPLIED), 2500);
    EXPECT_EQ(get_text(order.data(), post::POSTREF, post::POSTREF_LEN), "CHK12");
    std::string d = date_text(int32_t(now_));
    // The history head shows the order's prefix, number and total in dollars, then 56 '='
    // characters and the column titles.
    std::string head = "INVOICE gol100    TOTAL AMOUNT - $   100.00\n\nPAYMENT HISTORY\n" +
                       std::string(56, '=') +
                       "\nDATE       REF         PAYMENT    TOTAL PAID  BALANCE\n";
    // One line per application: the amount paid (25.00), the total paid so far (25.00) and what
    // remains open (75.00).
    EXPECT_EQ(slurp(mul_file(order)),
              head + d + " CHK12       $    25.00 $    25.00  $    75.00\n");
    // The payment counts once: the order's open amount falls, the payment is applied.
    EXPECT_EQ(get_i32(post_at(pay).data(), post::APPLIED), 2500);
    EXPECT_EQ(get_i32(acct_of("A1").data(), acct::BALANCE), 7500);
    // A second, identical request is not applied again.
    apply(pay, {{o, 2500}});  // sent twice: the orders are not paid twice
    EXPECT_EQ(get_i32(post_at(o).data(), post::APPLIED), 2500);

    // The payment is changed: its earlier application is taken back first.
    spit(pay_file(post_at(pay)), slurp(dir_ + "/PAYMENTS/APPLY.PAY"));
    Rec change = post_at(pay);
    put_i32(change.data(), post::FULLAMOUNT, 3000);
    // The change takes back the old application. The history file goes away, the order's reference
    // is cleared, and the balance follows the new amount: 10000 - 3000.
    EXPECT_EQ(write_post(-1, change), pay);
    EXPECT_FALSE(exists(mul_file(order)));
    order = post_at(o);
    EXPECT_EQ(get_i32(order.data(), post::APPLIED), 0);
    EXPECT_EQ(get_text(order.data(), post::POSTREF, post::POSTREF_LEN), "");
    EXPECT_EQ(get_i32(post_at(pay).data(), post::APPLIED), 0);
    EXPECT_EQ(get_i32(acct_of("A1").data(), acct::BALANCE), 10000 - 3000);
}

// One application naming an order twice: the second line sees the history
// the first one started in the same command, so the head is written once.
TEST_F(Ledger, ApplicationNamingAnOrderTwiceWritesOneHistoryHead) {
    add_account("A1");
    int32_t o = add(posting("A1", 'D', 10000));
    Rec pp = posting("A1", 'C', 3000);
    put_text(pp.data(), post::POSTREF, post::POSTREF_LEN, "CHK7");
    int32_t pay = add(pp);
    // The two lines apply 1000 and then 2000 to the same order, and the running totals in the
    // history show 10.00 then 30.00.
    apply(pay, {{o, 1000}, {o, 2000}});
    Rec order = post_at(o);
    EXPECT_EQ(get_i32(order.data(), post::APPLIED), 3000);
    std::string d = date_text(int32_t(now_));
    std::string head = "INVOICE gol100    TOTAL AMOUNT - $   100.00\n\nPAYMENT HISTORY\n" +
                       std::string(56, '=') +
                       "\nDATE       REF         PAYMENT    TOTAL PAID  BALANCE\n";
    EXPECT_EQ(slurp(mul_file(order)), head + d +
                                          " CHK7        $    10.00 $    10.00  $    90.00\n" + d +
                                          " CHK7        $    20.00 $    30.00  $    70.00\n");
}

TEST_F(Ledger, UndoLeavingSomethingPaidWritesAnAdjustmentLine) {
    add_account("A1");
    int32_t o = add(posting("A1", 'D', 10000));
    int32_t p1 = add(posting("A1", 'C', 1000));
    apply(p1, {{o, 1000}});
    int32_t p2 = add(posting("A1", 'C', 2000));
    apply(p2, {{o, 2000}});
    // Only p2's document is present, so taking p2 back removes its 2000 and leaves p1's 1000 paid.
    spit(pay_file(post_at(p2)), slurp(dir_ + "/PAYMENTS/APPLY.PAY"));
    write_post(-1, post_at(p2));
    Rec order = post_at(o);
    EXPECT_EQ(get_i32(order.data(), post::APPLIED), 1000);
    // Since something stays paid, the history is kept and gets a -ADJ line for the 20.00 taken
    // back, not removed.
    EXPECT_EQ(get_text(order.data(), post::POSTREF, post::POSTREF_LEN), "-ADJ");
    std::string text = slurp(mul_file(order));
    // Searching from size - 2 skips the final newline, so the match starts the last line.
    std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_EQ(last, date_text(int32_t(now_)) + " -ADJ        $   -20.00 $    10.00  $    90.00\n");
}

// An entry naming an order that was paid already pays nothing; taking the
// payment back later must not lower that order's paid amount either.
TEST_F(Ledger, UndoTakesBackOnlyWhatWasApplied) {
    add_account("A1");
    int32_t o = add(posting("A1", 'D', 1000));
    int32_t o2 = add(posting("A1", 'D', 1000));
    int32_t p1 = add(posting("A1", 'C', 1000));
    apply(p1, {{o, 1000}});
    int32_t p2 = add(posting("A1", 'C', 1000));
    // o is already paid in full, so its entry of 500 applies nothing. Only o2's 500 counts, which
    // is the 500 p2 records as applied.
    apply(p2, {{o, 500}, {o2, 500}});
    EXPECT_EQ(get_i32(post_at(o).data(), post::APPLIED), 1000);
    EXPECT_EQ(get_i32(post_at(o2).data(), post::APPLIED), 500);
    EXPECT_EQ(get_i32(post_at(p2).data(), post::APPLIED), 500);
    spit(pay_file(post_at(p2)), slurp(dir_ + "/PAYMENTS/APPLY.PAY"));
    // Taking p2 back returns only what it applied: o2 goes back to 0, and o keeps the 1000 that p1
    // paid.
    EXPECT_EQ(write_post(-1, post_at(p2)), p2);
    EXPECT_EQ(get_i32(post_at(o).data(), post::APPLIED), 1000);
    EXPECT_EQ(get_i32(post_at(o2).data(), post::APPLIED), 0);
    EXPECT_EQ(get_i32(acct_of("A1").data(), acct::BALANCE), 2000 - 1000 - 1000);
}

TEST_F(Ledger, ChangeOfAPaymentNeverAppliedTakesNothingBack) {
    add_account("A1");
    int32_t o = add(posting("A1", 'D', 1000));
    int32_t p1 = add(posting("A1", 'C', 400));
    apply(p1, {{o, 400}});
    // A second payment whose application request never came, and a held one.
    for (uint8_t hold : {0, 1}) {
        Rec pp = posting("A1", 'C', 300);
        pp[post::HOLD] = hold;
        int32_t p2 = add(pp);
        // The copied list still names o with 400, so any take-back of that list would lower o.
        spit(pay_file(post_at(p2)), slurp(dir_ + "/PAYMENTS/APPLY.PAY"));  // names the order
        EXPECT_EQ(write_post(-1, post_at(p2)), p2);
        EXPECT_EQ(get_i32(post_at(o).data(), post::APPLIED), 400) << int(hold);
    }
}

// A new payment has applied nothing yet, whatever its incoming record says,
// so its application request is carried out.
TEST_F(Ledger, NewPaymentStartsWithNothingApplied) {
    add_account("A1");
    int32_t o = add(posting("A1", 'D', 1000));
    Rec pp = posting("A1", 'C', 600);
    // The stored payment starts at 0 whatever this field says, so the later request is carried out
    // in full.
    put_i32(pp.data(), post::APPLIED, 600);  // what the payment screen had applied
    int32_t pay = add(pp);
    EXPECT_EQ(get_i32(post_at(pay).data(), post::APPLIED), 0);
    apply(pay, {{o, 600}});
    EXPECT_EQ(get_i32(post_at(o).data(), post::APPLIED), 600);
    EXPECT_EQ(get_i32(post_at(pay).data(), post::APPLIED), 600);
    EXPECT_EQ(get_i32(acct_of("A1").data(), acct::BALANCE), 400);
}

// Re-posting a payment with its hold flag set (the operator's post and
// hold) keeps its application: the orders stay paid, the payment keeps
// what it applied, and a later re-post without the flag takes it back once.
TEST_F(Ledger, HeldChangeOfAnAppliedPaymentKeepsItsApplication) {
    add_account("A1");
    int32_t o = add(posting("A1", 'D', 1000));
    int32_t pay = add(posting("A1", 'C', 400));
    apply(pay, {{o, 400}});
    spit(pay_file(post_at(pay)), slurp(dir_ + "/PAYMENTS/APPLY.PAY"));
    // With HOLD set, the re-post leaves both the order's 400 and the payment's 400 in place.
    Rec held = post_at(pay);
    held[post::HOLD] = 1;
    EXPECT_EQ(write_post(-1, held), pay);
    EXPECT_EQ(get_i32(post_at(o).data(), post::APPLIED), 400);
    EXPECT_EQ(get_i32(post_at(pay).data(), post::APPLIED), 400);
    EXPECT_EQ(get_i32(acct_of("A1").data(), acct::BALANCE), 600);

    // Without the flag, the re-post takes the application back once. The balance stays 1000 - 400
    // = 600, since an application does not change it.
    Rec again = post_at(pay);
    again[post::HOLD] = 0;
    EXPECT_EQ(write_post(-1, again), pay);
    EXPECT_EQ(get_i32(post_at(o).data(), post::APPLIED), 0);
    EXPECT_EQ(get_i32(post_at(pay).data(), post::APPLIED), 0);
    EXPECT_EQ(get_i32(acct_of("A1").data(), acct::BALANCE), 600);
}

// A payment deleted by its own key takes its application back with it:
// no order stays paid by a payment the books no longer hold.
TEST_F(Ledger, DeletedPaymentTakesItsApplicationBack) {
    add_account("A1");
    int32_t o = add(posting("A1", 'D', 1000));
    int32_t pay = add(posting("A1", 'C', 400));
    apply(pay, {{o, 400}});
    spit(pay_file(post_at(pay)), slurp(dir_ + "/PAYMENTS/APPLY.PAY"));
    Rec del = post_at(pay);
    del[post::POSTTYPE] = '-';
    del[post::HOLD] = 1;  // a delete takes it back whatever the flag says
    // The delete returns -1, takes the application back and removes the order's history, and the
    // balance goes back to the order's 1000.
    EXPECT_EQ(write_post(-1, del), -1);
    EXPECT_EQ(get_i32(post_at(o).data(), post::APPLIED), 0);
    EXPECT_FALSE(exists(mul_file(post_at(o))));
    EXPECT_EQ(get_text(post_at(pay).data(), post::ACCOUNT, post::ACCOUNT_LEN), "DELETED");
    EXPECT_EQ(get_i32(acct_of("A1").data(), acct::BALANCE), 1000);
}

TEST_F(Ledger, ApplicationEntriesOutsideTheAccountOrListAreNotFollowed) {
    add_account("A1");
    add_account("B2");
    int32_t o = add(posting("A1", 'D', 1000));
    int32_t other = add(posting("B2", 'D', 1000));
    int32_t pay = add(posting("A1", 'C', 500));
    // Each line names an order of another account, a record past the file, or a negative record,
    // and none of them is paid.
    apply(pay, {{other, 500}, {9999, 500}, {-3, 1}});
    EXPECT_EQ(get_i32(post_at(other).data(), post::APPLIED), 0);
    EXPECT_EQ(get_i32(post_at(pay).data(), post::APPLIED), 0);
    // A list longer than 300 entries is not applied at all.
    std::vector<std::pair<int32_t, int32_t>> many(301, {o, 1});
    apply(pay, many);
    EXPECT_EQ(get_i32(post_at(o).data(), post::APPLIED), 0);
    // A file name that leaves the site is refused.
    apply(pay, {{o, 100}}, "..\\..\\etc\\APPLY.PAY");
    EXPECT_EQ(get_i32(post_at(o).data(), post::APPLIED), 0);
    // So are a UNC name and a name through a link (confined like every
    // name from the network).
    ASSERT_EQ(0, symlink("APPLY.PAY", (dir_ + "/PAYMENTS/LINK.PAY").c_str()));
    for (const char* name : {"\\\\srv\\share\\APPLY.PAY", "\\PAYMENTS\\LINK.PAY"}) {
        apply(pay, {{o, 100}}, name);
        EXPECT_EQ(get_i32(post_at(o).data(), post::APPLIED), 0) << name;
    }
    // The same line under the plain name is applied, which shows the refusals above came from the
    // names alone.
    apply(pay, {{o, 100}});
    EXPECT_EQ(get_i32(post_at(o).data(), post::APPLIED), 100);
}

// An application never pays an invoice beyond what it has open, nor pays
// invoices with more than the payment holds (its amount plus the credits
// it takes up). The document keeps what each entry applied, so taking the
// payment back returns every order to what it was, and the account's open
// total stays right to the cent.
TEST_F(Ledger, ApplicationPaysNoMoreThanTheInvoiceHasOpenAndThePaymentHolds) {
    struct Case {
        const char* what;
        std::vector<int32_t> orders;                      // totals; negative = a credit
        int32_t paid_before;                              // on the first order
        int32_t payment;                                  // amount of the payment
        std::vector<std::pair<size_t, int32_t>> entries;  // order index, amount
        std::vector<int32_t> paid_after;                  // each order's paid amount
    };
    // Tracing some rows: "beyond the payment" pays the first order 1000 and has 500 left for the
    // second. In "a credit beyond its open", the -800 is held to the credit's -500, so 200 + 500 =
    // 700 reaches the order. Lines whose sign is opposite to their invoice apply nothing.
    const Case cases[] = {
        {"beyond the open amount", {1000}, 0, 1500, {{0, 1500}}, {1000}},
        {"paid in part meanwhile", {1000}, 600, 1000, {{0, 1000}}, {1000}},
        {"paid in full meanwhile", {1000}, 1000, 1000, {{0, 1000}}, {1000}},
        {"one order twice", {1000}, 0, 2000, {{0, 700}, {0, 700}}, {1000}},
        {"beyond the payment", {1000, 1000}, 0, 1500, {{0, 1000}, {1, 1000}}, {1000, 500}},
        {"a credit listed last pays", {1000, -500}, 0, 500, {{0, 1000}, {1, -500}}, {1000, -500}},
        {"a credit beyond its open", {1000, -500}, 0, 200, {{1, -800}, {0, 1000}}, {700, -500}},
        {"against the invoice's sign", {1000, -500}, 0, 1000, {{0, -300}, {1, 400}}, {0, 0}},
        {"within every limit", {1000, 2000}, 0, 2500, {{0, 1000}, {1, 1500}}, {1000, 1500}},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new account for each row keeps the rows from affecting one another.
        const std::string acc = "C" + std::to_string(++k);
        add_account(acc);
        std::vector<int32_t> on;
        int32_t owed = 0;
        for (int32_t total : c.orders) {
            on.push_back(add(posting(acc, 'D', total)));
            owed += total;
        }
        // A separate earlier payment settles paid_before on the first order, so the payment under
        // test sees only what is left open.
        if (c.paid_before != 0) {
            int32_t p0 = add(posting(acc, 'C', c.paid_before));
            apply(p0, {{on[0], c.paid_before}});
            ASSERT_EQ(get_i32(post_at(on[0]).data(), post::APPLIED), c.paid_before);
        }
        int32_t pay = add(posting(acc, 'C', c.payment));
        std::vector<std::pair<int32_t, int32_t>> items;
        for (const auto& [i, amount] : c.entries) items.push_back({on[i], amount});
        apply(pay, items);

        int32_t gained = 0;
        for (size_t i = 0; i < on.size(); ++i) {
            int32_t paid = get_i32(post_at(on[i]).data(), post::APPLIED);
            EXPECT_EQ(paid, c.paid_after[i]) << "order " << i;
            // The payment's gain on the first order leaves out what the earlier payment had
            // already put there.
            gained += paid - (i == 0 ? c.paid_before : 0);
        }
        EXPECT_EQ(get_i32(post_at(pay).data(), post::APPLIED), gained);
        std::string doc = slurp(dir_ + "/PAYMENTS/APPLY.PAY");
        // After applying, the host rewrites the application file with what each line actually
        // applied, and the test checks that their sum equals the payment's APPLIED.
        ASSERT_EQ(doc.size(), items.size() * alloc::SIZE);
        int32_t listed = 0;
        for (size_t i = 0; i < items.size(); ++i)
            listed += get_i32(reinterpret_cast<const uint8_t*>(doc.data()) + i * alloc::SIZE,
                              alloc::AMOUNT);
        EXPECT_EQ(listed, gained) << "the document holds what was applied";
        // The balance is owed minus every payment, however much was actually applied.
        EXPECT_EQ(get_i32(acct_of(acc).data(), acct::BALANCE), owed - c.paid_before - c.payment);

        // Taken back, the payment returns every order to what it was.
        spit(pay_file(post_at(pay)), doc);
        EXPECT_EQ(write_post(-1, post_at(pay)), pay);
        for (size_t i = 0; i < on.size(); ++i)
            EXPECT_EQ(get_i32(post_at(on[i]).data(), post::APPLIED), i == 0 ? c.paid_before : 0)
                << "order " << i << " after the undo";
        EXPECT_EQ(get_i32(acct_of(acc).data(), acct::BALANCE), owed - c.paid_before - c.payment);
    }
}

// ---- open items and aging ---------------------------------------------------

TEST_F(Ledger, AgingBucketsByWholeDays) {
    struct Case {
        int64_t days;
        int bucket;
    };
    // Buckets are 30 days wide, with 120 days and more in the last: 29 days is bucket 0, 30 days
    // is bucket 1, and 400 days is bucket 4.
    for (const Case& c : {Case{0, 0}, Case{29, 0}, Case{30, 1}, Case{59, 1}, Case{60, 2},
                          Case{89, 2}, Case{90, 3}, Case{119, 3}, Case{120, 4}, Case{400, 4}}) {
        std::string name = "AG" + std::to_string(c.days);
        add_account(name);
        add(posting(name, 'D', 1234, 0, c.days, 40));
        open_items(name);
        Rec a = acct_of(name);
        for (int b = 0; b < 5; ++b)
            EXPECT_EQ(aging(a, b), b == c.bucket ? 1234 : 0) << c.days << " days";
    }
}

TEST_F(Ledger, DiscountLapsesAfterItsTerm) {
    struct Case {
        int terms;
        int64_t days;
        bool lapses;
    };
    // As the rows show, terms of 0 keep two percent off for 10 days, and terms of 30 keep it for
    // 35 days. One day more and the discount lapses, so the net becomes the full 10000.
    for (const Case& c : {Case{0, 10, false}, Case{0, 11, true}, Case{1, 11, true},
                          Case{30, 35, false}, Case{30, 36, true}}) {
        std::string name = "T" + std::to_string(c.terms) + "D" + std::to_string(c.days);
        add_account(name);
        int32_t o = add(posting(name, 'D', 10000, 2, c.days, c.terms));
        // The age is exactly whole days, so "more than the term" is checked at its edge.
        open_items(name);
        EXPECT_EQ(get_i32(post_at(o).data(), post::NETAMOUNT), c.lapses ? 10000 : 9800)
            << "terms " << c.terms << " at " << c.days << " days";
        EXPECT_EQ(get_i32(acct_of(name).data(), acct::BALANCE), c.lapses ? 10000 : 9800);
    }
}

TEST_F(Ledger, HoldFlagKeepsTheDiscountOnce) {
    add_account("A1");
    // The order is 20 days old, so its two percent would lapse at the next recompute if held only
    // by age.
    Rec p = posting("A1", 'D', 10000, 2, 20);
    p[post::HOLD] = 1;
    int32_t o = add(p);
    Rec after = post_at(o);  // intake already recomputed once
    // The flag kept the 9800 during intake and was cleared there, so the open-items pass lets the
    // discount lapse.
    EXPECT_EQ(after[post::HOLD], 0);
    EXPECT_EQ(get_i32(after.data(), post::NETAMOUNT), 9800);
    open_items("A1");
    EXPECT_EQ(get_i32(post_at(o).data(), post::NETAMOUNT), 10000);
}

TEST_F(Ledger, PaidOrderIsNoLongerTheFirstOpen) {
    add_account("A1");
    int32_t o1 = add(posting("A1", 'D', 1000, 0, 40));
    int32_t o2 = add(posting("A1", 'D', 500, 0, 5));
    int32_t pay = add(posting("A1", 'C', 1000));
    // Once o1 is paid in full, o2 becomes the oldest open order. The 40-day bucket empties and
    // only o2's 500 stays in bucket 0.
    apply(pay, {{o1, 1000}});
    open_items("A1");
    Rec a = acct_of("A1");
    EXPECT_EQ(get_i32(a.data(), acct::OLDESTOPEN), o2);
    EXPECT_EQ(aging(a, 1), 0);
    EXPECT_EQ(aging(a, 0), 500);
    EXPECT_EQ(get_i32(a.data(), acct::BALANCE), 500);
}

TEST_F(Ledger, BackwardsNextLinkIsCutAndStoredAsMinusOne) {
    add_account("A1");
    int32_t o1 = add(posting("A1", 'D', 100));
    int32_t o2 = add(posting("A1", 'D', 200));
    add(posting("A1", 'D', 400));
    Rec p = post_at(o2);
    // The planted link points back to an earlier record.
    put_i32(p.data(), post::POSTNEXT_RECORD, o1);
    put_post(o2, p);
    open_items("A1");
    EXPECT_EQ(get_i32(post_at(o2).data(), post::POSTNEXT_RECORD), -1);
    // The cut leaves o3 outside the chain, so the balance counts only 100 + 200, and the host logs
    // the cut.
    EXPECT_EQ(get_i32(acct_of("A1").data(), acct::BALANCE), 300);
    EXPECT_FALSE(log_.empty());
}

TEST_F(Ledger, RebuildRelinksOneAccountOrAll) {
    add_account("A1");
    add_account("B2");
    int32_t a1 = add(posting("A1", 'D', 100));
    int32_t b1 = add(posting("B2", 'D', 1000));
    int32_t a2 = add(posting("A1", 'C', 30));
    int32_t b2 = add(posting("B2", 'D', 2000));
    Rec old = post_at(a1);
    // Marking a1 'R' shows that the rebuild writes the type back as 'D'.
    old[post::POSTTYPE] = 'R';
    put_post(a1, old);
    // Break both chains and the account ends.
    for (int32_t n : {a1, a2, b1, b2}) {
        Rec p = post_at(n);
        put_i32(p.data(), post::POSTNEXT_RECORD, 999);
        put_i32(p.data(), post::POSTPREVIOUS_RECORD, 999);
        put_post(n, p);
    }
    Rec acc = acct_of("B2");
    put_i32(acc.data(), acct::HISTORYFR, 55);
    ASSERT_TRUE(record_write(dir_ + "/qxbaccts", acc.data(), key_lookup(h_, key_account("B2")),
                             acct::SIZE, false));

    // A record number in arg rebuilds only that account's chain, so B2's links keep the planted
    // 999.
    command(kCmdRebuildChains, key_lookup(h_, key_account("A1")));
    EXPECT_EQ(get_i32(post_at(a1).data(), post::POSTNEXT_RECORD), a2);
    EXPECT_EQ(get_i32(post_at(a2).data(), post::POSTPREVIOUS_RECORD), a1);
    EXPECT_EQ(post_at(a1)[post::POSTTYPE], 'D');
    // The rebuilt chain carries a1's 100 less a2's 30.
    EXPECT_EQ(get_i32(post_at(a2).data(), post::INV_BAL), 70);
    EXPECT_EQ(get_i32(post_at(b1).data(), post::POSTNEXT_RECORD), 999);  // not this account

    // -1 rebuilds every account, which also rewrites B2's ends, balance and oldest-open from its
    // postings.
    command(kCmdRebuildChains, -1);
    EXPECT_EQ(get_i32(post_at(b1).data(), post::POSTNEXT_RECORD), b2);
    EXPECT_EQ(get_i32(post_at(b2).data(), post::POSTNEXT_RECORD), -1);
    Rec b = acct_of("B2");
    EXPECT_EQ(get_i32(b.data(), acct::HISTORYFR), b1);
    EXPECT_EQ(get_i32(b.data(), acct::HISTORYLR), b2);
    EXPECT_EQ(get_i32(b.data(), acct::BALANCE), 3000);
    EXPECT_EQ(get_i32(b.data(), acct::OLDESTOPEN), b1);
}

// ---- archive and compress ---------------------------------------------------

TEST_F(Ledger, ArchivePassTakesDocumentsAndKeepsClosedFlags) {
    add_account("A1");
    int32_t o = add(posting("A1", 'D', 1000));
    // The payments are 31 and 29 days old, so they fall on either side of a 30-day edge.
    int32_t old_pay = add(posting("A1", 'C', 10, 0, 31));
    int32_t new_pay = add(posting("A1", 'C', 10, 0, 29));
    Rec np = post_at(new_pay);
    np[post::CLOSED] = 1;
    put_post(new_pay, np);
    // Documents are appended to qxbarch in posting order: the order's 216 bytes at offset 0, then
    // the payment's 29 bytes at offset 216.
    spit(order_file(post_at(o)), std::string(216, 'x'));
    spit(pay_file(post_at(old_pay)), std::string(29, 'y'));
    command(kCmdArchive);
    Rec a = post_at(o), b = post_at(old_pay), c = post_at(new_pay);
    EXPECT_EQ(get_i16(a.data(), post::ARCHLENGTH), 216);
    EXPECT_EQ(get_i32(a.data(), post::ARCHOFFSET), 0);
    EXPECT_EQ(get_i16(b.data(), post::ARCHLENGTH), 29);
    EXPECT_EQ(get_i32(b.data(), post::ARCHOFFSET), 216);
    EXPECT_FALSE(exists(order_file(a)));
    EXPECT_EQ(slurp(dir_ + "/qxbarch"), std::string(216, 'x') + std::string(29, 'y'));
    // The 31-day payment comes out closed. The 29-day payment, which had no document, comes out
    // with CLOSED 0 and no archive range.
    EXPECT_EQ(b[post::CLOSED], 1);
    EXPECT_EQ(c[post::CLOSED], 0);
    EXPECT_EQ(get_i16(c.data(), post::ARCHLENGTH), -1);  // no document yet: tried again later

    // Compress only ever sets a payment's flag.
    c[post::CLOSED] = 1;
    put_post(new_pay, c);
    command(kCmdCompress);
    EXPECT_EQ(post_at(new_pay)[post::CLOSED], 1);
    EXPECT_EQ(post_at(old_pay)[post::CLOSED], 1);
    EXPECT_EQ(post_at(o)[post::CLOSED], 0);  // an open order
}

TEST_F(Ledger, ArchivePassClosesNearlyPaidOrders) {
    add_account("A1");
    // The payment covers 950 of 1000. After the pass, the order counts as paid in full and is
    // closed, and the balance reads 0.
    int32_t o = add(posting("A1", 'D', 1000));
    int32_t pay = add(posting("A1", 'C', 950));
    apply(pay, {{o, 950}});
    command(kCmdArchive);
    Rec p = post_at(o);
    EXPECT_EQ(p[post::CLOSED], 1);
    EXPECT_EQ(get_i32(p.data(), post::APPLIED), 1000);
    EXPECT_EQ(get_i32(acct_of("A1").data(), acct::BALANCE), 0 - 0);
}

TEST_F(Ledger, CompressReportsEmptyAndOversizedDocuments) {
    add_account("A1");
    // Postings get numbers in order: orders 100 (missing), 101 (exact), 102 (toolong) and 103
    // (kept), and payment 200 (empty).
    int32_t missing = add(posting("A1", 'D', 100));
    int32_t empty = add(posting("A1", 'C', 100));
    int32_t exact = add(posting("A1", 'D', 100));
    int32_t toolong = add(posting("A1", 'D', 100));
    int32_t kept = add(posting("A1", 'D', 100));
    spit(pay_file(post_at(empty)), "");
    // 21600 bytes is accepted as a whole document, and the 21601 planted below is reported as too
    // large.
    spit(order_file(post_at(exact)), std::string(21600, 'e'));
    spit(order_file(post_at(kept)), "KEPT");
    command(kCmdArchive);
    // A stored length past the largest document.
    Rec t = post_at(toolong);
    put_i32(t.data(), post::ARCHOFFSET, 0);
    put_i16(t.data(), post::ARCHLENGTH, 21601);
    put_post(toolong, t);
    ASSERT_EQ(get_i16(post_at(exact).data(), post::ARCHLENGTH), 21600);
    ASSERT_EQ(get_i16(post_at(missing).data(), post::ARCHLENGTH), -1);

    command(kCmdCompress);
    EXPECT_EQ(slurp(dir_ + "/compress.res"),
              "The following Orders or Payments items were empty or had errors -\n"
              "  gol100.ORD - empty\n"
              "  gol102.ORD - error too large or empty - 102\n");
    // The compress sets every reported or empty document's length to 0, and qxbarch keeps only the
    // live documents packed from offset 0.
    EXPECT_EQ(get_i16(post_at(missing).data(), post::ARCHLENGTH), 0);
    EXPECT_EQ(get_i16(post_at(empty).data(), post::ARCHLENGTH), 0);
    EXPECT_EQ(get_i16(post_at(toolong).data(), post::ARCHLENGTH), 0);
    Rec e = post_at(exact), k = post_at(kept);
    EXPECT_EQ(get_i16(e.data(), post::ARCHLENGTH), 21600);
    EXPECT_EQ(get_i32(e.data(), post::ARCHOFFSET), 0);
    EXPECT_EQ(get_i32(k.data(), post::ARCHOFFSET), 21600);
    EXPECT_EQ(slurp(dir_ + "/qxbarch"), std::string(21600, 'e') + "KEPT");
    // The temporary archive is gone once the compress completes.
    EXPECT_FALSE(exists(dir_ + "/qxbtemp"));

    // Known-empty documents are reported again only with debug.ok.
    command(kCmdCompress);
    EXPECT_EQ(slurp(dir_ + "/compress.res"), "");
    // With debug.ok present, the known-empty documents are listed again, and the archive is left
    // as it was.
    spit(dir_ + "/debug.ok", "");
    command(kCmdCompress);
    std::string log = slurp(dir_ + "/compress.res");
    EXPECT_NE(log.find("  gol100.ORD - error too large or empty - 100\n"), std::string::npos);
    EXPECT_NE(log.find("  Pgol200.PAY - error too large or empty - 200\n"), std::string::npos);
    EXPECT_EQ(slurp(dir_ + "/qxbarch"), std::string(21600, 'e') + "KEPT");
}

TEST_F(Ledger, CompressDropsArchiveRangesOutsideTheArchive) {
    add_account("A1");
    int32_t o = add(posting("A1", 'D', 100));
    spit(dir_ + "/qxbarch", "0123456789");
    Rec p = post_at(o);
    // The range runs from 8 to 13 in a 10-byte archive. It is dropped and reported, and since
    // nothing live remains, the archive is rewritten empty.
    put_i32(p.data(), post::ARCHOFFSET, 8);
    put_i16(p.data(), post::ARCHLENGTH, 5);
    put_post(o, p);
    command(kCmdCompress);
    EXPECT_EQ(get_i16(post_at(o).data(), post::ARCHLENGTH), 0);
    EXPECT_NE(slurp(dir_ + "/compress.res").find("gol100.ORD - error too large or empty"),
              std::string::npos);
    EXPECT_EQ(slurp(dir_ + "/qxbarch"), "");
}

TEST_F(Ledger, FailedCompressLeavesArchiveAndPostingsAsTheyWere) {
    add_account("A1");
    int32_t o = add(posting("A1", 'D', 100));
    add(posting("A1", 'D', 200));
    spit(order_file(post_at(o)), "ORDER-ONE");
    command(kCmdArchive);
    // Four dead bytes are put in front of the archive, and the order's offset is moved past them.
    spit(dir_ + "/qxbarch", "dead" + slurp(dir_ + "/qxbarch"));
    Rec p = post_at(o);
    put_i32(p.data(), post::ARCHOFFSET, 4);
    put_post(o, p);
    const std::string arch = slurp(dir_ + "/qxbarch"), posts = slurp(dir_ + "/qxbpost");
    // A directory with content stands where the temporary archive would go.
    fs::create_directories(dir_ + "/qxbtemp/in-the-way");  // the temporary archive cannot be made
    command(kCmdCompress);
    EXPECT_EQ(slurp(dir_ + "/compress.res"),
              "Compress Failed - Unable to create and access a temporary qxbtemp file\n");
    // The failure leaves both files byte for byte as they were.
    EXPECT_EQ(slurp(dir_ + "/qxbarch"), arch);
    EXPECT_EQ(slurp(dir_ + "/qxbpost"), posts);
    fs::remove_all(dir_ + "/qxbtemp");
    // With the way clear, the next compress drops the four dead bytes and moves the order back to
    // offset 0.
    command(kCmdCompress);
    EXPECT_EQ(slurp(dir_ + "/qxbarch"), "ORDER-ONE");
    EXPECT_EQ(get_i32(post_at(o).data(), post::ARCHOFFSET), 0);
}

TEST_F(Ledger, CompressStoppedPartWayLeavesOneWholeArchive) {
    // Stopped before the swap, the old archive and postings stand; stopped
    // after it, the next start finishes the postings from the map.
    struct Case {
        int stop_after;
        bool swapped;
    };
    for (const Case& c : {Case{1, false}, Case{2, true}}) {
        SCOPED_TRACE(c.stop_after);
        // Every row starts on a new, empty site, so the archive offsets come out the same each
        // time.
        restart({"qxbpost", "qxbarch", "qxbaccts", "qxkkeys"});
        std::string name = "S" + std::to_string(c.stop_after);
        add_account(name);
        int32_t dead = add(posting(name, 'D', 100));
        int32_t live = add(posting(name, 'D', 200));
        int32_t fresh = add(posting(name, 'D', 300));
        spit(order_file(post_at(dead)), "DEAD");
        spit(order_file(post_at(live)), "LIVE");
        command(kCmdArchive);
        Rec d = post_at(dead);
        // A length of 0 marks DEAD's bytes as no longer live.
        put_i16(d.data(), post::ARCHLENGTH, 0);  // its bytes are dead now
        put_post(dead, d);
        // FRESH has a document but was not in the archive pass, so only the compress can take it
        // in.
        spit(order_file(post_at(fresh)), "FRESH");
        const std::string posts = slurp(dir_ + "/qxbpost");

        // stop_after stops the compress partway. With 1 the old archive is still in place; with 2
        // the new archive has replaced it but qxbpost has not been updated.
        compress_archive(h_, c.stop_after);
        EXPECT_TRUE(exists(dir_ + "/qxbtemp.map"));
        SiteCheckReport stopped;
        // The check fails while a compress is left half done.
        EXPECT_FALSE(site_check(dir_, &stopped));
        EXPECT_EQ(slurp(dir_ + "/qxbarch"), c.swapped ? "LIVEFRESH" : "DEADLIVE");
        EXPECT_EQ(slurp(dir_ + "/qxbpost"), posts);  // not touched yet
        EXPECT_TRUE(exists(order_file(post_at(fresh))));

        // Startup either leaves the old archive in place or applies the map to the postings, and
        // in both cases it removes the temporary files.
        restart({});  // the host starts again
        EXPECT_FALSE(exists(dir_ + "/qxbtemp.map"));
        EXPECT_FALSE(exists(dir_ + "/qxbtemp"));
        std::vector<uint8_t> doc;
        Rec l = post_at(live), f = post_at(fresh);
        if (c.swapped) {
            EXPECT_EQ(get_i32(l.data(), post::ARCHOFFSET), 0);
            ASSERT_EQ(read_posting_doc(h_, f.data(), false, &doc), DocStatus::ok);
            EXPECT_EQ(std::string(doc.begin(), doc.end()), "FRESH");
        } else {
            EXPECT_EQ(slurp(dir_ + "/qxbpost"), posts);
            EXPECT_EQ(get_i16(f.data(), post::ARCHLENGTH), -1);
        }
        ASSERT_EQ(read_posting_doc(h_, l.data(), false, &doc), DocStatus::ok);
        EXPECT_EQ(std::string(doc.begin(), doc.end()), "LIVE");
        SiteCheckReport r;
        EXPECT_TRUE(site_check(dir_, &r)) << ::testing::PrintToString(r.problems);
    }
}

TEST_F(Ledger, CompressWithoutPostingFileFails) {
    // The site has no qxbpost yet, because nothing has been posted.
    command(kCmdCompress);
    EXPECT_EQ(slurp(dir_ + "/compress.res"),
              "Compress Failed - Unable to access the qxbpost file\n");
}

// ---- inventory --------------------------------------------------------------

// A priced order line: the copy of the quantity made when the line was
// priced is `qty`; the entry field beside it holds `entered`, as it does
// while the operator is still changing a line.
Rec order_line(const std::string& code, uint32_t ref, float qty, float entered = 0.0f) {
    Rec l(orderline::SIZE, 0);
    put_text(l.data(), orderline::ITEMCODE, orderline::ITEMCODE_LEN, code);
    put_be32(l.data(), orderline::STOCKREF, ref);
    put_f32(l.data(), orderline::QTYCOPY, qty);
    put_f32(l.data(), orderline::QUANTITY, entered);
    return l;
}

TEST_F(Ledger, OrderQuantitiesMoveIntoTheStockTable) {
    add_account("A1");
    int32_t o = add(posting("A1", 'D', 100));
    // The stock entry at offset 40 starts with 50 units live.
    put_u32(inventory_.data(), 40 + stock::LIVE, 50);
    // M1 is booked by its priced quantity (3), not by its entry field (8).
    std::string doc;
    // Only M1 is booked. The other lines have a zero reference, a reference past the table, a
    // reference at offset 41, or no item code.
    for (const Rec& l :
         {order_line("M1", make_stock_ref(40), 3.0f, 8.0f), order_line("M2", 0, 9.0f),
          order_line("BAD", make_stock_ref(400000), 1.0f),
          order_line("ODD", make_stock_ref(41), 1.0f), order_line("", make_stock_ref(40), 100.0f)})
        doc.append(l.begin(), l.end());
    spit(order_file(post_at(o)), doc);
    // Mode 1 books the order: 50 - 3 = 47 live, 3 sold this month, and the sale time is set to
    // now.
    command(kCmdOrderToInventory, o, 1);
    EXPECT_EQ(get_i32(inventory_.data(), 40 + stock::LIVE), 47);
    EXPECT_EQ(get_i32(inventory_.data(), 40 + stock::MONTH), 3);
    EXPECT_EQ(get_i32(inventory_.data(), 40 + stock::SALETIME), int32_t(now_));
    Rec image(stock::TABLE_SIZE);
    // The booked table is also written to INVENTORY.FIL as its third record.
    ASSERT_TRUE(record_read(dir_ + "/INVENTORY.FIL", image.data(), 3, long(stock::TABLE_SIZE)));
    EXPECT_EQ(get_i32(image.data(), 40 + stock::LIVE), 47);
    // Mode 2 reverses the booking and brings the entry back to 50 and 0.
    command(kCmdOrderToInventory, o, 2);
    EXPECT_EQ(get_i32(inventory_.data(), 40 + stock::LIVE), 50);
    EXPECT_EQ(get_i32(inventory_.data(), 40 + stock::MONTH), 0);
}

class Stock : public Ledger {
  public:
    // An item whose stock entry is record 1's, restocked at `restocked`.
    void add_item(const std::string& code, uint32_t received = 0, uint32_t price = 100,
                  uint32_t chop = 200) {
        Rec it(inv::SIZE, 0);
        put_text(it.data(), inv::ITEMNUMBER, inv::ITEMNUMBER_LEN, code);
        put_text(it.data(), inv::DESCRIPTION, inv::DESCRIPTION_LEN, "Oak " + code);
        put_text(it.data(), inv::SHORTTEXT, inv::SHORTTEXT_LEN, "S" + code);
        put_u32(it.data(), inv::RECEIVED, received);
        put_u32(it.data(), inv::LENGTHPRICE, price);
        put_u32(it.data(), inv::CHOPPRICE, chop);
        std::string key = key_item(code);
        begin(kFileInventory, kCmdKeyedWrite);
        std::memcpy(slot() + slot::ARGS, key.c_str(), key.size() + 1);
        std::memcpy(slot() + slot::ARGS + key.size() + 1, it.data(), it.size());
        ASSERT_GT(run(), 0);
    }
    Rec item(const std::string& code) {
        Rec it(inv::SIZE, 0);
        record_read(dir_ + "/qxbinven", it.data(), key_lookup(h_, key_item(code)), inv::SIZE);
        return it;
    }
    // Returns a pointer into inventory_ at the entry the item's STOCKREF names, so changes made
    // through it are what the host sees.
    uint8_t* entry(const std::string& code) {
        return inventory_.data() + stock_ref_offset(get_be32(item(code).data(), inv::STOCKREF));
    }
};

TEST_F(Stock, RestockAddsReceivedQuantitiesOnce) {
    // The items are created 400 days back, earlier than every delivery date in the file.
    now_ -= 400 * kDay;  // the items exist long before the deliveries
    add_item("M1", 5);
    add_item("M2");
    now_ += 400 * kDay;
    put_u32(entry("M1"), stock::PENDING, 10);
    // The file lists items between "Inventory" and "Total Inventory". Each item line is followed
    // by delivery lines of a date and a quantity, and quantities may carry thousands commas, as in
    // "1,200".
    std::string text =
        "heading line\n"
        "Inventory\n"
        "M1\tOak\n"
        "\t\t\t3/02/2026\t\t\t\t1,200\n"
        "\t\t\t3/05/2026\t\t\t\t7\n"
        "Total M1\n"
        "M2\n"
        "\t\t\t3/04/2026\t\t\t\t4\n"
        "Total M2\n"
        "Total Inventory\n";
    spit(dir_ + "/export.txt", text);
    command(kCmdRestockImport);
    // The import file is consumed, and the report goes to export.res.
    EXPECT_FALSE(exists(dir_ + "/export.txt"));
    std::string log = slurp(dir_ + "/export.res");
    EXPECT_EQ(log.substr(0, 36), "\nInventory Received From Quicken on ");
    EXPECT_EQ(log.substr(log.find('\n', 1) + 1),
              "   03-02-2026 - M1 restocked 1200 units\n"
              "   03-05-2026 - M1 restocked 7 units\n"
              "   03-04-2026 - M2 restocked 4 units\n"
              "End of Quicken Import\n");
    EXPECT_EQ(get_u32(entry("M1"), stock::LIVE), 5u + 1200u + 7u);
    EXPECT_EQ(get_i32(entry("M1"), stock::PENDING), 10 - 1200);  // lowered only while positive
    struct tm tm {};
    tm.tm_year = 126;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_isdst = -1;
    // mktime reads the date as local midnight. RESTOCKTIME is set to M1's latest delivery, and
    // SALETIME to one day before it.
    EXPECT_EQ(int64_t(get_u32(entry("M1"), stock::RESTOCKTIME)), int64_t(mktime(&tm)));
    EXPECT_EQ(int64_t(get_u32(entry("M1"), stock::SALETIME)), int64_t(mktime(&tm)) - kDay);

    // The same file again: nothing is added.
    spit(dir_ + "/export.txt", text);
    command(kCmdRestockImport);
    log = slurp(dir_ + "/export.res");
    EXPECT_NE(
        log.find("  03-02-2026 - M1 was already restocked with 1200 units.  NO ACTION TAKEN!\n"),
        std::string::npos);
    EXPECT_NE(log.find("  03-04-2026 - M2 was already restocked with 4 units.  NO ACTION TAKEN!\n"),
              std::string::npos);
    EXPECT_EQ(get_u32(entry("M1"), stock::LIVE), 1212u);
}

TEST_F(Stock, RestockStopsAtTheFirstLineOutOfFormat) {
    now_ -= 400 * kDay;
    add_item("M1");
    now_ += 400 * kDay;
    struct Case {
        std::string body;
        std::string expect;
        uint32_t live;
    };
    // Each row reads until its first bad line. That line is echoed into the report, and the rest
    // of the file is not read. The last row books its first delivery of 2 and stops at the
    // malformed date.
    for (const Case& c : {
             Case{"Inventory\nM1\nTotal Inventory\n", "End of Quicken Import\n", 0},
             Case{"Stock\nM1\n",
                  "File does not contain the proper format for inventory import\nStock\nEnd of "
                  "Quicken Import\n",
                  0},
             Case{"Inventory\nNOPE\n",
                  "File does not contain the proper format for inventory item\nNOPE\nEnd of "
                  "Quicken Import\n",
                  0},
             Case{"Inventory\nM1\n\t\t\t3/02/2026\t\t\t\t2\n\t\t\t12/31/20266\t\t\t\t5\n",
                  "   03-02-2026 - M1 restocked 2 units\nFile does not contain the proper format "
                  "for inventory "
                  "date\n\t\t\t12/31/20266\t\t\t\t5\nEnd of Quicken Import\n",
                  2},
         }) {
        // Resetting the live count and restock time lets each row's deliveries count as new.
        put_u32(entry("M1"), stock::LIVE, 0);
        put_u32(entry("M1"), stock::RESTOCKTIME, 0);
        spit(dir_ + "/export.txt", "head\n" + c.body);
        command(kCmdRestockImport);
        std::string log = slurp(dir_ + "/export.res");
        EXPECT_EQ(log.substr(log.find('\n', 1) + 1), c.expect) << c.body;
        EXPECT_EQ(get_u32(entry("M1"), stock::LIVE), c.live) << c.body;
        Rec image(stock::TABLE_SIZE);
        ASSERT_TRUE(record_read(dir_ + "/INVENTORY.FIL", image.data(), 3, long(stock::TABLE_SIZE)));
        // The stock image written to INVENTORY.FIL carries the same live count as the table in
        // memory.
        EXPECT_EQ(
            get_u32(image.data(), stock_ref_offset(get_be32(item("M1").data(), inv::STOCKREF))),
            c.live);
    }
}

TEST_F(Stock, ImportAddsNewItemsAndUpdatesByMode) {
    add_item("M1", 0, 100, 200);
    add_item("M2", 0, 100, 200);
    auto imported = [](const std::string& code, uint32_t price, uint32_t chop, uint32_t level2) {
        Rec it(inv::SIZE, 0);
        put_text(it.data(), inv::ITEMNUMBER, inv::ITEMNUMBER_LEN, code);
        put_text(it.data(), inv::DESCRIPTION, inv::DESCRIPTION_LEN, "New " + code);
        put_text(it.data(), inv::SHORTTEXT, inv::SHORTTEXT_LEN, "N");
        put_u32(it.data(), inv::LENGTHPRICE, price);
        put_u32(it.data(), inv::LEVELPRICE, level2);
        put_u32(it.data(), inv::CHOPPRICE, chop);
        put_u32(it.data(), inv::RECEIVED, 6);
        return std::string(it.begin(), it.end());
    };
    struct Case {
        int mode;
        std::string m2_desc;
        uint32_t m2_level2;
        const char* m2_line;
    };
    // Mode 1 updates M1 except for its level price and refuses M2 because its price is zero. Mode
    // 2 updates both, level prices included. Each mode also adds a new item with 6 received.
    for (const Case& c :
         {Case{1, "Oak M2", 0,
               "WARNING - Moulding Item M2 NOT Updated - chop or price equals ZERO\n"},
          Case{2, "New M2", 77, "All fields except Bin # updated - Item M2 N New M2 Updated\n"}}) {
        spit(dir_ + "/IMPEXP/qxbinven", imported("M1", 150, 250, 77) + imported("M2", 0, 250, 77) +
                                            imported("N" + std::to_string(c.mode), 1, 1, 1));
        spit(dir_ + "/IMPEXP/inv.zip", "zip");
        // The mode goes in the second ARGS byte.
        command(kCmdInventoryImport, 0, 0, uint8_t(c.mode));
        std::string log = slurp(dir_ + "/report.txt");
        std::string m1 = c.mode == 1
                             ? "Moulding Item M1 N New M1 Updated except for Extended Pricing\n"
                             : "All fields except Bin # updated - Item M1 N New M1 Updated\n";
        std::string added = "New Item N" + std::to_string(c.mode) + " N New N" +
                            std::to_string(c.mode) +
                            " added to Inventory, please update Bin Number\n";
        EXPECT_EQ(log, m1 + c.m2_line + added + "\nItems Added - 1, Items Updated - " +
                           std::to_string(c.mode == 1 ? 1 : 2) + ", \n\nEnd of Log");
        EXPECT_EQ(get_text(item("M2").data(), inv::DESCRIPTION, inv::DESCRIPTION_LEN), c.m2_desc);
        EXPECT_EQ(get_u32(item("M2").data(), inv::LEVELPRICE), c.m2_level2);
        EXPECT_EQ(get_u32(item("M1").data(), inv::LEVELPRICE),
                  c.mode == 1 ? 0u : 77u);  // levels only in mode 2
        EXPECT_EQ(get_u32(item("M1").data(), inv::LENGTHPRICE), 150u);
        EXPECT_EQ(get_u32(entry("N" + std::to_string(c.mode)), stock::LIVE), 6u);
        // Both exchange files are removed after the import.
        EXPECT_FALSE(exists(dir_ + "/IMPEXP/qxbinven"));
        EXPECT_FALSE(exists(dir_ + "/IMPEXP/inv.zip"));
    }
}

TEST_F(Stock, ImportWaitsForTheExchangeFile) {
    int waits = 0;
    ImportWait w;
    w.wait = [&] { ++waits; };
    inventory_import(h_, 1, w);
    // With no exchange file, the import tries 20 times, waits between tries, then reports that
    // there is nothing to import.
    EXPECT_EQ(waits, 19);  // 20 tries, a wait between each two
    EXPECT_EQ(slurp(dir_ + "/report.txt"),
              "There is no file to Import from, please retry this process");

    waits = 0;
    w.wait = [&] {
        // The file appears during the fourth wait, so the fifth try finds it, and an empty file
        // adds and updates nothing.
        if (++waits == 4) spit(dir_ + "/IMPEXP/qxbinven", "");
    };
    inventory_import(h_, 1, w);
    EXPECT_EQ(waits, 4);
    EXPECT_EQ(slurp(dir_ + "/report.txt"), "\nItems Added - 0, Items Updated - 0, \n\nEnd of Log");
}

// ---- damaged files ------------------------------------------------------------

// Postings, documents and application lists of random bytes (a fixed seed):
// every command finishes, reads stay inside their files, and the check
// reports instead of failing.
TEST_F(Ledger, RandomBytesInTheFilesAreNeverFollowedBlindly) {
    // Xorshift steps from a fixed start give the same byte sequence on every run.
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto rnd = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    add_account("A1");
    add_account("B2");
    // There are six valid postings spread over both accounts, and a 300-byte archive for random
    // ranges to point into.
    for (int i = 0; i < 6; ++i) add(posting(i % 2 ? "A1" : "B2", i % 3 ? 'D' : 'C', 1000 + i));
    spit(dir_ + "/qxbarch", std::string(300, 'a'));
    for (int round = 0; round < 30; ++round) {
        Rec p(post::SIZE);
        for (auto& b : p) b = uint8_t(rnd());
        const char* names[] = {"A1", "B2"};
        put_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN, names[rnd() % 2]);
        p[post::POSTTYPE] = "DCR-"[rnd() % 4];
        if (rnd() % 2) put_text(p.data(), post::DOCPREFIX, post::DOCPREFIX_LEN, "gol");
        if (rnd() % 2) put_i32(p.data(), post::DOCNUMBER, int32_t(100 + rnd() % 8));
        // Next links range from -2 to 9 and archive lengths from -1 to 398, so they land in,
        // before and past the real records and archive.
        if (rnd() % 2) put_i32(p.data(), post::POSTNEXT_RECORD, int32_t(rnd() % 12) - 2);
        if (rnd() % 2) put_i16(p.data(), post::ARCHLENGTH, int16_t(rnd() % 400) - 1);
        // The random record overwrites one of records 1 to 10. Only six exist, so this can also
        // add records past the end.
        put_post(int32_t(1 + rnd() % 10), p);
        std::string doc;
        for (size_t i = rnd() % 700; i > 0; --i) doc += char(rnd());
        spit(dir_ + "/ORDERS/gol" + std::to_string(100 + rnd() % 8) + ".ORD", doc);
        spit(dir_ + "/PAYMENTS/Pgol" + std::to_string(200 + rnd() % 4) + ".PAY", doc);
        std::vector<std::pair<int32_t, int32_t>> items;
        for (size_t i = rnd() % 5; i > 0; --i)
            items.push_back({int32_t(rnd() % 14) - 2, int32_t(rnd() % 5000)});
        apply(int32_t(1 + rnd() % 10), items);
        write_post(rnd() % 2 ? -1 : 0, p);
        command(kCmdOrderToInventory, int32_t(1 + rnd() % 10), uint8_t(1 + rnd() % 2));
        open_items(names[rnd() % 2]);
        if (round % 5 == 0) command(kCmdArchive);
        if (round % 7 == 0) command(kCmdCompress);
        if (round % 9 == 0) command(kCmdRebuildChains, -1);
        SiteCheckReport r;
        // The report is only produced, not checked, inside the loop; the check must finish on
        // whatever the round left behind.
        site_check(dir_, &r);
    }
    // A rebuild and a recompute of each account leave the chains sound.
    command(kCmdRebuildChains, -1);
    open_items("A1");
    open_items("B2");
    SiteCheckReport r;
    site_check(dir_, &r);
    for (const std::string& f : r.problems) {
        EXPECT_EQ(f.find("its chain"), std::string::npos) << f;
        EXPECT_EQ(f.find("links back"), std::string::npos) << f;
    }
}

// ---- integrity check --------------------------------------------------------

class Check : public Ledger {
  public:
    // A small site of two accounts with orders, payments, an archive and a
    // deleted order.
    void build() {
        add_account("A1");
        add_account("B2");
        // o1 is 45 days old, with two percent off and zero terms, so its discount has lapsed by
        // the time of the check.
        o1_ = add(posting("A1", 'D', 1000, 2, 45));
        int32_t b1 = add(posting("B2", 'D', 5000, 0, 10));
        int32_t gone = add(posting("A1", 'D', 700));
        p1_ = add(posting("A1", 'C', 500));
        spit(order_file(post_at(o1_)), std::string(108, 'o'));
        spit(pay_file(post_at(p1_)), std::string(29, 'p'));
        apply(p1_, {{o1_, 500}});
        int32_t b2 = add(posting("B2", 'C', 6000));
        apply(b2, {{b1, 5000}});
        Rec del = post_at(gone);
        del[post::POSTTYPE] = '-';
        write_post(-1, del);
        // The archive pass comes after the applications and the delete. One more order, 100 days
        // old, is added afterwards and is not archived.
        command(kCmdArchive);
        add(posting("A1", 'D', 250, 0, 100));
    }
    std::vector<std::string> problems() {
        SiteCheckReport r;
        site_check(dir_, &r);
        return r.problems;
    }
    int32_t o1_ = 0, p1_ = 0;
};

TEST_F(Check, ASiteKeptByTheHostIsSound) {
    build();
    SiteCheckReport r;
    EXPECT_TRUE(site_check(dir_, &r));
    for (const std::string& p : r.problems) ADD_FAILURE() << p;
    EXPECT_EQ(r.accounts, 2);
    // The two accounts together hold six posting records.
    EXPECT_EQ(r.postings, 6);
    EXPECT_GT(r.keys, 10);
    // Compress and a full rebuild must leave the sound site sound.
    command(kCmdCompress);
    command(kCmdRebuildChains, -1);
    EXPECT_EQ(problems(), std::vector<std::string>{});
}

TEST_F(Check, EachKindOfDamageIsReported) {
    struct Case {
        const char* name;
        std::function<void(Check&)> damage;
        const char* finding;
    };
    // Each entry damages one thing on a restored copy of the built site, and names a text that
    // must appear among the findings.
    const std::vector<Case> cases = {
        {"backward link",
         [](Check& t) {
             Rec p = t.post_at(t.p1_);
             put_i32(p.data(), post::POSTPREVIOUS_RECORD, 2);
             t.put_post(t.p1_, p);
         },
         "links back to 2"},
        {"next link backwards",
         [](Check& t) {
             Rec p = t.post_at(t.p1_);
             put_i32(p.data(), post::POSTNEXT_RECORD, t.o1_);
             t.put_post(t.p1_, p);
         },
         "does not rise"},
        {"running balance",
         [](Check& t) {
             Rec p = t.post_at(t.o1_);
             put_i32(p.data(), post::INV_BAL, 1);
             t.put_post(t.o1_, p);
         },
         "holds the balances"},
        {"archive range",
         [](Check& t) {
             Rec p = t.post_at(t.o1_);
             put_i32(p.data(), post::ARCHOFFSET, 100000);
             t.put_post(t.o1_, p);
         },
         "outside qxbarch"},
        {"key text",
         [](Check& t) {
             // The key's text names account ZZZ, but the record it points to holds A1.
             key_insert(t.h_, "0201ZZZ", 1, false);
             key_flush(t.h_);
         },
         "does not carry its text"},
        {"key past the file",
         [](Check& t) {
             // The key names record 999, far past the end of qxbpost.
             key_insert(t.h_, "0601X-gol000000999", 999, false);
             key_flush(t.h_);
         },
         "does not hold"},
        {"partial record",
         [](Check& t) {
             // One stray byte leaves qxbaccts one byte longer than a whole number of records.
             bytes_append(t.dir_ + "/qxbaccts", reinterpret_cast<const uint8_t*>("x"), 1, false);
         },
         "partial record"},
        {"balance",
         [](Check& t) {
             Rec a = t.acct_of("A1");
             put_i32(a.data(), acct::BALANCE, 5);
             // A1 is record 1 and B2 record 2 of qxbaccts, in the order build() added them.
             record_write(t.dir_ + "/qxbaccts", a.data(), 1, acct::SIZE, false);
         },
         "BALANCE 5"},
        {"first open",
         [](Check& t) {
             Rec a = t.acct_of("A1");
             put_i32(a.data(), acct::OLDESTOPEN, -1);
             record_write(t.dir_ + "/qxbaccts", a.data(), 1, acct::SIZE, false);
         },
         "passes the open order"},
        {"aging",
         [](Check& t) {
             Rec a = t.acct_of("B2");
             put_i32(a.data(), acct::AGING90, 77);
             record_write(t.dir_ + "/qxbaccts", a.data(), 2, acct::SIZE, false);
         },
         "aging adds up"},
        {"account without its key",
         [](Check& t) {
             key_delete(t.h_, "0201B2", 2);
             key_flush(t.h_);
         },
         "account B2 (record 2) has no key '0201B2' naming it"},
        {"second account of one number",
         [](Check& t) {
             Rec a = t.acct_of("A1");
             // A copy of A1 written as record 3 has no key of its own, because A1's key names
             // record 1.
             record_write(t.dir_ + "/qxbaccts", a.data(),
                          int32_t(record_count(t.dir_ + "/qxbaccts", acct::SIZE) + 1), acct::SIZE,
                          false);
         },
         "account A1 (record 3) has no key"},
        {"orphan posting",
         [](Check& t) {
             Rec p = t.post_at(t.o1_);
             put_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN, "NOBODY");
             // The posting is appended as a new record naming an account that does not exist.
             t.put_post(int32_t(record_count(t.dir_ + "/qxbpost", post::SIZE) + 1), p);
         },
         "of no account"},
    };
    build();
    ASSERT_EQ(problems(), std::vector<std::string>{});
    const std::string saved = root_ + "/saved";
    // The built site is copied once, and every case starts from that copy so the damages never add
    // up.
    fs::copy(dir_, saved, fs::copy_options::recursive);
    for (const Case& c : cases) {
        // Files are closed before the site folder is swapped, and the host then starts on the
        // restored copy.
        host_close_files(h_);
        fs::remove_all(dir_);
        fs::copy(saved, dir_, fs::copy_options::recursive);
        ASSERT_TRUE(host_startup(h_));
        user_ = host_register(h_, 777, 0);
        put_text(slot(), slot::FOLDER, slot::FOLDER_LEN, "\\golf");
        host_keys_ready(h_);
        c.damage(*this);
        std::vector<std::string> found = problems();
        bool hit = false;
        for (const std::string& f : found) hit = hit || f.find(c.finding) != std::string::npos;
        EXPECT_TRUE(hit) << c.name << ": " << ::testing::PrintToString(found);
    }
}

}  // namespace
}  // namespace pb
