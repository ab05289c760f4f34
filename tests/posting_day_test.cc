// A day of business at one site, driven through ledgerd by two users of the
// host link library: accounts, an inventory item, orders with documents and
// stock lines, payments applied, an order deleted, the archive pass and the
// compress. Afterwards every account's chain, balances and aging are
// recomputed here from the posting file alone, every archived document is
// compared with what was stored, and the site check must find nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "business/keys.h"
#include "business/records.h"
#include "host/host.h"
#include "host/record_io.h"
#include "hostlink/hostlink.h"
#include "platform/process.h"
#include "platform/test_files.h"
#include "testsupport/test_site.h"

namespace pb {
namespace {

namespace fs = std::filesystem;
using Rec = std::vector<uint8_t>;
constexpr int64_t kDay = 86400;

// Polls the condition every 10 ms until max_ms has elapsed, then makes one last check. With the
// default of 10000 that is about ten seconds before it gives up.
bool eventually(const std::function<bool()>& cond, int max_ms = 10000) {
    for (int waited = 0; waited < max_ms; waited += 10) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

using pb_test::slurp;

using pb_test::spit;

class PostingDay : public ::testing::Test {
  public:
    void SetUp() override {
        // PARBOOK_ROOT must point at the temporary root before the site is installed and before
        // any ledgerd is started, so both use the same tree.
        setenv("PARBOOK_ROOT", root_.c_str(), 1);
        ASSERT_EQ(site.install(), 0);
        opt_.program = std::string(PARBOOK_BIN_DIR) + "/ledgerd";
        // 250 steps of 20 ms give the link about five seconds of waiting. Replies separately get
        // twenty seconds.
        opt_.wait_step_ms = 20;
        opt_.max_wait_steps = 250;
        opt_.reply_timeout_ms = 20000;
        now_ = time(nullptr);
    }
    // The links are dropped first. Then any host that a link started and that has not exited is
    // killed and reaped, so no ledgerd outlives the test.
    void TearDown() override {
        links_.clear();
        for (int pid : pids_) {
            if (poll_process(pid, nullptr)) continue;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Every link opens the same "links" site. Only a link that reports a started process id adds
    // it to pids_, which the tests use as the host to watch.
    HostLink* join() {
        links_.push_back(std::make_unique<HostLink>());
        HostLink* l = links_.back().get();
        EXPECT_EQ(l->open("links", "ann_pw", opt_), HostLinkStatus::ok);
        if (l->started_pid() > 0) pids_.push_back(l->started_pid());
        return l;
    }

    // One request: the file, command, arguments and record; the result value.
    int32_t request(HostLink* l, int file, int cmd, const std::function<void(uint8_t*)>& fill) {
        // A null slot returns -3 and a failed operate returns -2. Otherwise the result is the
        // RESULT field the host wrote back into the slot. The argument area is zeroed first, so
        // fill only sets what a command uses.
        uint8_t* s = l->slot();
        if (!s) return -3;
        std::memset(s + slot::AREA, 0, slot::AREA_LEN);
        s[slot::FILENO] = uint8_t(file);
        s[slot::COMMAND] = uint8_t(cmd);
        fill(s);
        if (l->operate() != HostLinkStatus::ok) return -2;
        return get_i32(s, slot::RESULT);
    }
    int32_t keyed_write(HostLink* l, int file, const std::string& key, const Rec& rec) {
        return request(l, file, kCmdKeyedWrite, [&](uint8_t* s) {
            // The key is copied with its terminating NUL, and the record starts at the byte right
            // after it.
            std::memcpy(s + slot::ARGS, key.c_str(), key.size() + 1);
            std::memcpy(s + slot::ARGS + key.size() + 1, rec.data(), rec.size());
        });
    }
    int32_t add_account(HostLink* l, const std::string& no) {
        Rec a(acct::SIZE, 0);
        put_text(a.data(), acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN, no);
        put_text(a.data(), acct::COMPANYNAME, acct::COMPANYNAME_LEN, no + " Frames");
        put_text(a.data(), acct::PHONE, acct::PHONE_LEN, "555-0100");
        // All five record links start at -1, meaning the new account has no postings yet.
        for (size_t off : {acct::POSTFIRSTRECORD, acct::HISTORYFR, acct::POSTLASTRECORD,
                           acct::HISTORYLR, acct::OLDESTOPEN})
            put_i32(a.data(), off, -1);
        return keyed_write(l, kFileAccounts, key_account(no), a);
    }
    int32_t write_posting(HostLink* l, int32_t recno, const Rec& p, Rec* stored = nullptr) {
        int32_t n = request(l, kFilePostings, kCmdWrite, [&](uint8_t* s) {
            // The record number goes in the RESULT field. post passes 0 for a new posting, and the
            // deletion and abort calls pass -1. The record the host stored is read back from the
            // slot's data area after the reply.
            put_i32(s, slot::RESULT, recno);
            std::memcpy(s + slot::DATA, p.data(), p.size());
        });
        if (stored) stored->assign(l->slot() + slot::DATA, l->slot() + slot::DATA + post::SIZE);
        return n;
    }
    // A new order or payment; its stored record comes back in *stored.
    int32_t post(HostLink* l, const std::string& account, uint8_t type, int32_t full, int pct,
                 double age_days, Rec* stored, int terms = 0) {
        Rec p(post::SIZE, 0);
        put_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN, account);
        put_i32(p.data(), post::DOCNUMBER, -1);
        p[post::POSTTYPE] = type;
        p[post::DISCOUNTPCT] = uint8_t(pct);
        p[post::NETDAYS] = uint8_t(terms);
        // The posting date is the test's start time minus the age. For example, 5.5 days puts it
        // 475200 seconds back.
        put_i32(p.data(), post::POSTDATE, int32_t(now_ - int64_t(age_days * kDay)));
        put_i32(p.data(), post::FULLAMOUNT, full);
        put_text(p.data(), post::POSTREF, post::POSTREF_LEN, "REF" + std::to_string(full));
        return write_posting(l, 0, p, stored);
    }
    Rec read_post(int32_t n) {
        Rec p(post::SIZE, 0);
        EXPECT_TRUE(record_read(site_ + "/qxbpost", p.data(), n, post::SIZE));
        return p;
    }
    std::string doc_path(const Rec& p) {
        std::string prefix = posting_prefix(p.data());
        int32_t n = get_i32(p.data(), post::DOCNUMBER);
        // Payments ('C') live under PAYMENTS with a P before the prefix and a .PAY ending. Every
        // other type is an .ORD under ORDERS. Both use the posting's prefix and document number.
        return p[post::POSTTYPE] == 'C'
                   ? site_ + "/PAYMENTS/P" + prefix + std::to_string(n) + ".PAY"
                   : site_ + "/ORDERS/" + prefix + std::to_string(n) + ".ORD";
    }
    // The client's part of an order: its document with one stock line.
    void store_order_doc(int32_t n, uint32_t stock_offset, float qty) {
        Rec line(orderline::SIZE, 0);
        put_text(line.data(), orderline::ITEMCODE, orderline::ITEMCODE_LEN, "OAK1");
        put_be32(line.data(), orderline::STOCKREF, make_stock_ref(stock_offset));
        put_f32(line.data(), orderline::QUANTITY, qty);
        put_f32(line.data(), orderline::QTYCOPY, qty);  // copied when the line is priced
        // The line's amount is the order's full amount as read back from the posting file. The
        // document text is kept in docs_ so the archived copy can be compared with it later.
        put_i32(line.data(), orderline::AMOUNT, get_i32(read_post(n).data(), post::FULLAMOUNT));
        std::string doc(line.begin(), line.end());
        spit(doc_path(read_post(n)), doc);
        docs_[n] = doc;
    }
    // The client's part of a payment: its application list, stored, then
    // applied and the account recomputed.
    void pay(HostLink* l, int32_t payment, const std::vector<std::pair<int32_t, int32_t>>& items) {
        std::string doc;
        for (const auto& [order, amount] : items) {
            // One allocation entry is written per order, built from that order's stored posting
            // and then given the applied amount. The entries are concatenated into the payment
            // document.
            Rec e(alloc::SIZE, 0);
            alloc_from_invoice(e.data(), read_post(order).data(), order);
            put_i32(e.data(), alloc::AMOUNT, amount);
            doc.append(e.begin(), e.end());
        }
        Rec p = read_post(payment);
        spit(doc_path(p), doc);
        docs_[payment] = doc;
        // The payment history command takes the document name in backslash form with its NUL,
        // followed directly by the payment's record number. An open items request for the
        // payment's account then follows.
        std::string name = "\\PAYMENTS\\P" + posting_prefix(p.data()) +
                           std::to_string(get_i32(p.data(), post::DOCNUMBER)) + ".PAY";
        request(l, kFilePostings, kCmdPaymentHistory, [&](uint8_t* s) {
            std::memcpy(s + slot::ARGS, name.c_str(), name.size() + 1);
            put_i32(s, slot::ARGS + name.size() + 1, payment);
        });
        std::string account = get_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN);
        request(l, kFileAccounts, kCmdOpenItems, [&](uint8_t* s) {
            std::memcpy(s + slot::ARGS, account.c_str(), account.size() + 1);
        });
    }
    // b132 goes into the first argument byte and arg into the RESULT field. Most callers leave
    // both at zero.
    void simple(HostLink* l, int cmd, int32_t arg = 0, uint8_t b132 = 0) {
        request(l, kFilePostings, cmd, [&](uint8_t* s) {
            s[slot::ARGS] = b132;
            put_i32(s, slot::RESULT, arg);
        });
    }

    pb::test::TempSite site{"links", "pbday"};
    std::string root_ = site.root(), site_ = site.dir();
    HostLinkOptions opt_;
    std::vector<std::unique_ptr<HostLink>> links_;
    std::vector<int> pids_;
    int64_t now_ = 0;
    std::map<int32_t, std::string> docs_;
};

TEST_F(PostingDay, ADayOfBusinessLeavesEveryAccountConsistent) {
    HostLink* desk = join();
    HostLink* web = join();
    ASSERT_TRUE(desk->is_open() && web->is_open());
    int host = desk->started_pid();
    ASSERT_GT(host, 0);

    ASSERT_GT(add_account(desk, "ACME"), 0);
    ASSERT_GT(add_account(web, "BETA"), 0);
    ASSERT_GT(add_account(desk, "CORA"), 0);
    Rec item(inv::SIZE, 0);
    put_text(item.data(), inv::ITEMNUMBER, inv::ITEMNUMBER_LEN, "OAK1");
    put_u32(item.data(), inv::RECEIVED, 100);
    int32_t item_no = keyed_write(desk, kFileInventory, key_item("OAK1"), item);
    ASSERT_GT(item_no, 0);
    // Each inventory item's stock entry is ENTRY_SIZE bytes, placed by record number. Item record
    // 1, for example, gives stock offset 0.
    const uint32_t stock = uint32_t(item_no - 1) * stock::ENTRY_SIZE;

    // Orders of both users, interleaved; ages avoid whole-day edges.
    Rec r;
    int32_t a1 = post(desk, "ACME", 'D', 1999, 2, 5.5, &r);
    // A 2% discount on 1999 gives 1959.02. The stored net amount is 1959.
    EXPECT_EQ(get_i32(r.data(), post::NETAMOUNT), 1959);
    int32_t b1 = post(web, "BETA", 'D', 50000, 0, 95.5, &r);
    int32_t a2 = post(desk, "ACME", 'D', 12000, 5, 40.5, &r);  // its discount lapses
    int32_t c1 = post(web, "CORA", 'D', 800, 0, 130.5, &r);
    int32_t a3 = post(desk, "ACME", 'D', 3000, 0, 2.5, &r);
    int32_t b2 = post(web, "BETA", 'D', 7000, 0, 61.5, &r, 30);
    for (int32_t n : {a1, b1, a2, c1, a3, b2}) ASSERT_GT(n, 0);
    EXPECT_EQ(slurp(site_ + "/startup.dat").substr(0, 5), "7,1,l");
    // Only these four orders are booked into stock, at 2 units each.
    for (int32_t n : {a1, a2, a3, b1}) {
        store_order_doc(n, stock, 2.0f);
        simple(desk, kCmdOrderToInventory, n, 1);
    }
    for (int32_t n : {c1, b2}) store_order_doc(n, stock, 5.0f);  // documents never booked

    // Payments: partial, exact, and one spread over two orders.
    int32_t pa = post(desk, "ACME", 'C', 5000, 0, 1, &r);
    pay(desk, pa, {{a1, 1959}, {a2, 3041}});
    int32_t pb = post(web, "BETA", 'C', 50000, 0, 1, &r);
    pay(web, pb, {{b1, 50000}});
    int32_t pc = post(web, "CORA", 'C', 300, 0, 0.5, &r);
    pay(web, pc, {{c1, 300}});

    // The last order of ACME is deleted: its stock comes back.
    Rec del = read_post(a3);
    del[post::POSTTYPE] = '-';
    // Writing a posting with record number -1 and type '-' deletes it, and the request's result is
    // -1.
    EXPECT_EQ(write_posting(desk, -1, del), -1);

    simple(desk, kCmdArchive);
    simple(web, kCmdCompress);
    simple(desk, kCmdOpenItems);  // no account named: nothing happens
    for (const char* acc : {"ACME", "BETA", "CORA"})
        request(desk, kFileAccounts, kCmdOpenItems,
                [&](uint8_t* s) { std::memcpy(s + slot::ARGS, acc, std::strlen(acc) + 1); });
    // An empty compress.res is the expected result of the compress pass.
    EXPECT_EQ(slurp(site_ + "/compress.res"), "");

    desk->close();
    web->close();
    // Once both users have closed, the host must exit. A process that can no longer be found
    // counts as exited.
    ASSERT_TRUE(eventually([&] {
        int st;
        return poll_process(host, &st) || !process_alive(host);
    }));

    // ---- independent recomputation from the posting file -------------------
    long postings = record_count(site_ + "/qxbpost", post::SIZE);
    std::map<std::string, std::vector<int32_t>> by_account;
    // Record numbers start at 1. Deleted postings are left out, so each list holds one account's
    // live postings in file order.
    for (int32_t n = 1; n <= postings; ++n) {
        Rec p = read_post(n);
        if (!posting_deleted(p.data()))
            by_account[get_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN)].push_back(n);
    }
    EXPECT_EQ(by_account["ACME"], (std::vector<int32_t>{a1, a2, pa}));
    EXPECT_EQ(get_text(read_post(a3).data(), post::ACCOUNT, post::ACCOUNT_LEN), "DELETED");
    EXPECT_EQ(get_i32(read_post(a2).data(), post::NETAMOUNT), 12000);  // lapsed after 15 days
    EXPECT_EQ(get_i32(read_post(a1).data(), post::NETAMOUNT), 1959);

    const int64_t now = time(nullptr);
    // ACME owes a1 (1959 net) plus a2 (12000, its discount lapsed) minus the 5000 payment, giving
    // 8959, which is 12000 - 3041. BETA owes 50000 + 7000 - 50000 = 7000, and CORA owes 800 - 300
    // = 500.
    std::map<std::string, int32_t> want_balance = {
        {"ACME", 12000 - 3041}, {"BETA", 7000}, {"CORA", 500}};
    for (long an = 1; an <= record_count(site_ + "/qxbaccts", acct::SIZE); ++an) {
        Rec a(acct::SIZE);
        ASSERT_TRUE(record_read(site_ + "/qxbaccts", a.data(), an, acct::SIZE));
        std::string name = get_text(a.data(), acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN);
        const std::vector<int32_t>& list = by_account[name];
        ASSERT_FALSE(list.empty()) << name;
        EXPECT_EQ(get_i32(a.data(), acct::HISTORYFR), list.front()) << name;
        EXPECT_EQ(get_i32(a.data(), acct::HISTORYLR), list.back()) << name;
        // balance adds each order's net and subtracts each payment's full amount. running adds
        // only what is still unpaid. For ACME, after a1 they are 1959 and 0, after a2 they are
        // 13959 and 8959, and after pa both are 8959.
        int64_t balance = 0, running = 0, aging[5] = {0, 0, 0, 0, 0};
        int32_t first_open = -1;
        for (size_t i = 0; i < list.size(); ++i) {
            Rec p = read_post(list[i]);
            EXPECT_EQ(get_i32(p.data(), post::POSTPREVIOUS_RECORD), i == 0 ? -1 : list[i - 1])
                << name;
            EXPECT_EQ(get_i32(p.data(), post::POSTNEXT_RECORD),
                      i + 1 < list.size() ? list[i + 1] : -1)
                << name;
            int32_t total = get_i32(p.data(), post::FULLAMOUNT),
                    paid = get_i32(p.data(), post::APPLIED);
            if (p[post::POSTTYPE] == 'D') {
                int32_t due = get_i32(p.data(), post::NETAMOUNT);
                balance += due;
                running += due - paid;
                // Whole days are counted from the posting date, and the half-day ages keep each
                // order clear of a boundary. Unpaid amounts go into buckets: under 30, 30-59,
                // 60-89, 90-119, and 120 or more. CORA's 130-day order puts 500 in the last
                // bucket, BETA's 61-day order puts 7000 in the third, and ACME's 40-day order puts
                // 8959 in the second.
                int64_t days = (now - get_i32(p.data(), post::POSTDATE)) / kDay;
                aging[days >= 120  ? 4
                      : days >= 90 ? 3
                      : days >= 60 ? 2
                      : days >= 30 ? 1
                                   : 0] += due - paid;
                // This records the first order in chain order that still has an unpaid amount.
                if (due != paid && first_open < 1) first_open = list[i];
            } else {
                balance -= total;
                running -= total - paid;
                EXPECT_EQ(paid, total) << name << ": the whole payment is applied";
            }
            EXPECT_EQ(get_i32(p.data(), post::RUN_BAL), balance) << name << " posting " << list[i];
            EXPECT_EQ(get_i32(p.data(), post::INV_BAL), running) << name << " posting " << list[i];
            // The archived document is the one stored.
            if (docs_.count(list[i])) {
                int16_t len = get_i16(p.data(), post::ARCHLENGTH);
                ASSERT_GT(len, 0) << name;
                // A stored document must appear in qxbarch at the posting's offset and length,
                // byte for byte, and its loose file must be gone.
                EXPECT_EQ(slurp(site_ + "/qxbarch")
                              .substr(size_t(get_i32(p.data(), post::ARCHOFFSET)), size_t(len)),
                          docs_[list[i]]);
                EXPECT_FALSE(fs::exists(doc_path(p)));
            }
        }
        EXPECT_EQ(get_i32(a.data(), acct::BALANCE), running) << name;
        EXPECT_EQ(get_i32(a.data(), acct::BALANCE), want_balance[name]) << name;
        EXPECT_EQ(get_i32(a.data(), acct::OLDESTOPEN), first_open) << name;
        for (int b = 0; b < 5; ++b)
            EXPECT_EQ(get_i32(a.data(), acct::AGING0 + size_t(b) * 4), aging[b]) << name;
    }
    // A partly paid order keeps its history; fully paid ones have none.
    std::string mul =
        slurp(site_ + "/PAYMENTS/lin" +
              std::to_string(get_i32(read_post(a2).data(), post::DOCNUMBER)) + ".MUL");
    EXPECT_NE(mul.find("TOTAL AMOUNT - $   120.00"), std::string::npos);
    EXPECT_NE(mul.find("$    30.41 $    30.41  $    89.59\n"), std::string::npos);

    // Stock: three orders sold 2 each (the deleted one came back).
    Rec image(stock::TABLE_SIZE);
    struct tm tm {};
    time_t t = time_t(now);
    localtime_r(&t, &tm);
    // The stock image is read as the record for the current month, so January is record 1.
    ASSERT_TRUE(record_read(site_ + "/INVENTORY.FIL", image.data(), tm.tm_mon + 1,
                            long(stock::TABLE_SIZE)));
    // Four orders took 2 each, and the deleted a3 returned its 2, leaving 94 live and 6 for the
    // month.
    EXPECT_EQ(get_i32(image.data(), stock + stock::LIVE), 100 - 6);
    EXPECT_EQ(get_i32(image.data(), stock + stock::MONTH), 6);

    // pbsite check must exit with 0 on the undamaged site. Its output is shown if it does not.
    std::string check =
        std::string(PARBOOK_BIN_DIR) + "/pbsite check links > " + root_ + "/check.out";
    EXPECT_EQ(std::system(check.c_str()), 0) << slurp(root_ + "/check.out");

    // One damaged running amount: the check says where and fails.
    Rec bad = read_post(pa);
    // Setting the payment's running amount to 1 makes it disagree with the chain. The check must
    // then fail and name ACME and that posting number.
    put_i32(bad.data(), post::INV_BAL, 1);
    ASSERT_TRUE(record_write(site_ + "/qxbpost", bad.data(), pa, post::SIZE, false));
    EXPECT_NE(std::system(check.c_str()), 0);
    EXPECT_NE(slurp(root_ + "/check.out")
                  .find("account ACME: posting " + std::to_string(pa) + " holds the balances"),
              std::string::npos)
        << slurp(root_ + "/check.out");
}

TEST_F(PostingDay, AbortPostingEndsTheHostOnceItsUsersLeave) {
    HostLink* a = join();
    HostLink* b = join();
    ASSERT_TRUE(a->is_open() && b->is_open());
    int host = a->started_pid();
    ASSERT_GT(add_account(a, "ACME"), 0);
    // A posting to the account "ABORT", written with record number -1, returns -1. Both links must
    // then see the host gone, and the host process must end after they close.
    Rec p(post::SIZE, 0);
    put_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN, "ABORT");
    p[post::POSTTYPE] = 'D';
    EXPECT_EQ(write_posting(a, -1, p), -1);
    EXPECT_TRUE(eventually([&] { return a->host_gone() && b->host_gone(); }));
    a->close();
    b->close();
    ASSERT_TRUE(eventually([&] {
        int st;
        return poll_process(host, &st) || !process_alive(host);
    }));
}

}  // namespace
}  // namespace pb
