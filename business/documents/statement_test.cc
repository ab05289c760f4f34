// Customer statements: golden files of each mode, the discount window, the
// snapshots and period close, reprints, page breaks and request names.
#include "business/documents/statement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "business/chain.h"
#include "business/documents/test_site.h"
#include "business/records.h"

namespace {

using namespace doctest;
using namespace pb;

// Builds a single-account request: the record number as a 32-bit value at offset 0, the mode at
// byte 4 and an optional statement name from byte 5, followed by a zero byte left by the
// zero-filled vector; for example a name of "A1" gives 5 + 2 + 1 = 8 bytes.
std::vector<uint8_t> one_request(int32_t recno, int mode, const std::string& name = "") {
    std::vector<uint8_t> d(5 + name.size() + 1, 0);
    put_i32(d.data(), 0, recno);
    d[4] = uint8_t(mode);
    std::memcpy(d.data() + 5, name.data(), name.size());
    return d;
}

// Builds an all-accounts request: the first four bytes stay zero, the mode sits at byte 4, the
// limit is a 16-bit value at offset 6 and the zero-terminated start account begins at byte 8.
// Judging by these tests, a limit of 0 puts no cap on the run.
std::vector<uint8_t> all_request(int mode, int limit = 0, const std::string& start = "") {
    std::vector<uint8_t> d(8 + start.size() + 1, 0);
    d[4] = uint8_t(mode);
    put_u16(d.data(), 6, uint16_t(limit));
    std::memcpy(d.data() + 8, start.data(), start.size());
    return d;
}

int serve(TestSite& site, const std::vector<uint8_t>& req) {
    // The reply is seeded with one byte, so the emptiness check proves that serve_statements
    // cleared it and did not just leave an untouched vector alone.
    std::vector<uint8_t> reply{7};
    int n = serve_statements(site.ctx(), req.data(), req.size(), &reply);
    EXPECT_TRUE(reply.empty());
    return n;
}

// Writes the amounts as consecutive 32-bit values from acct::AGING0. Five values fill AGING0
// through AGING0 + 16.
void set_aging(TestSite& site, int32_t recno, std::initializer_list<int32_t> amounts) {
    std::vector<uint8_t> a = site.account(recno);
    size_t off = acct::AGING0;
    for (int32_t v : amounts) {
        put_i32(a.data(), off, v);
        off += 4;
    }
    site.put_account(recno, a);
}

// Closing the period here makes every posting added so far count as before the statement period.
void close_account_period(TestSite& site, int32_t recno) {
    std::vector<uint8_t> a = site.account(recno);
    close_period(a.data());
    site.put_account(recno, a);
}

// An account with an unpaid invoice and a paid one from before the period,
// then a period with a past-due invoice, one inside its window, a payment,
// a void and a tee time.
int32_t busy_account(TestSite& site, const std::string& number = "CASC01") {
    // The aging set at the end is written by hand. It is not computed from these postings, so the
    // goldens depend on both.
    int32_t a = site.add_account(number, "Cascade Frame Shop");
    PostingSpec old_open;
    old_open.full = 12000;
    old_open.date = kNow - 45 * kDay;
    old_open.ref = "PO 11";
    site.add_posting(a, old_open);
    PostingSpec old_paid;
    old_paid.full = 3000;
    old_paid.date = kNow - 40 * kDay;
    old_paid.applied = 3000;
    site.add_posting(a, old_paid);
    // old_open (unpaid) and old_paid now fall before the period, which gives the golden its
    // prior-unpaid section.
    close_account_period(site, a);

    PostingSpec late;
    late.full = 10000;
    late.discount_pct = 2;
    late.net_days = 10;
    // Eleven days old with a 10-day discount window, so the discount has lapsed. fresh, three days
    // old with a 30-day window, still earns it.
    late.date = kNow - 11 * kDay;
    late.ref = "PO 12";
    site.add_posting(a, late);
    PostingSpec fresh;
    fresh.full = 5000;
    fresh.discount_pct = 2;
    fresh.net_days = 30;
    fresh.date = kNow - 3 * kDay;
    site.add_posting(a, fresh);
    PostingSpec pay;
    pay.type = 'C';
    pay.full = 3000;
    pay.applied = 2000;
    pay.date = kNow - 2 * kDay;
    pay.ref = "CHK 455";
    site.add_posting(a, pay);
    PostingSpec voided;
    voided.full = 0;
    voided.date = kNow - 2 * kDay;
    site.add_posting(a, voided);
    PostingSpec tee;
    tee.full = 4500;
    tee.date = kNow - 1 * kDay;
    tee.desc = "Tee Time";
    site.add_posting(a, tee);
    set_aging(site, a, {17400, 10000, 12000, 0, 0});
    return a;
}

// In this file, mode 0 views into a .TXT file, mode 1 prints to .STA and mode 2 reprints.
TEST(StatementGolden, ViewPrintAndAllAccounts) {
    TestSite site;
    int32_t a = busy_account(site);
    ASSERT_EQ(serve(site, one_request(a, 0)), 1);
    expect_golden("statement_view.golden", site.read("TOPRINT/CASC01.TXT"));

    TestSite site2;
    int32_t b = busy_account(site2);
    site2.add_account("ZERO", "No Balance Ltd");
    // The ZERO account has no balance and gets no statement, so the count is 1, not 2.
    ASSERT_EQ(serve(site2, all_request(1)), 1);
    expect_golden("statement_all.golden", site2.read("TOPRINT/ALL.STA"));
    // The period of the live account is closed.
    std::vector<uint8_t> acc = site2.account(b);
    EXPECT_EQ(get_i32(acc.data(), acct::POSTFIRSTRECORD), 0);
    EXPECT_EQ(get_i32(acc.data(), acct::POSTLASTRECORD), 0);
    // busy_account adds seven postings to an empty posting file, so record 7 is the last one, and
    // it ends the account's history after the close.
    EXPECT_EQ(get_i32(acc.data(), acct::HISTORYLR), 7);
    EXPECT_EQ(site2.read("STATEMENTS/CASC01.STA").size(), acct::SIZE);
}

TEST(StatementGolden, ReprintFromSnapshotWithCurrentSection) {
    TestSite site;
    int32_t a = busy_account(site);
    // Printing in mode 1 closes the period and stores the first snapshot record.
    ASSERT_EQ(serve(site, one_request(a, 1)), 1);
    // The aging moved since the closing statement.
    set_aging(site, a, {4500, 0, 0, 10000, 0});
    // When a name is given, the record number selects a record in STATEMENTS/<name>.STA, so this
    // views snapshot 1 rather than account record 1.
    ASSERT_EQ(serve(site, one_request(1, 0, "CASC01")), 1);
    expect_golden("statement_snapshot_view.golden", site.read("TOPRINT/CASC01.TXT"));
    // Reprint of the last closing statements: from the snapshot, no
    // CURRENT section, no second period close.
    std::vector<uint8_t> closed = site.account(a);
    ASSERT_EQ(serve(site, all_request(2)), 1);
    expect_golden("statement_reprint_all.golden", site.read("TOPRINT/ALL.STA"));
    EXPECT_EQ(site.account(a), closed);
    EXPECT_EQ(site.read("STATEMENTS/CASC01.STA").size(), acct::SIZE);
}

// A 100.00 invoice with a 2% discount within 10 days. On day 9 or 10 the amount due is 98.00. On
// day 11 it is 100.00, marked with an asterisk. A 40.00 payment then leaves 60.00, and a payment
// of exactly 98.00 still settles the invoice to 0.00.
TEST(StatementAmounts, DiscountWindowDecidesTheAmountDue) {
    struct Case {
        int days_ago;
        int32_t applied;
        const char* amount;
        const char* remaining;
    };
    const Case cases[] = {
        {9, 0, " $     98.00 ", " $     98.00"},     {10, 0, " $     98.00 ", " $     98.00"},
        {11, 0, " $    100.00*", " $    100.00"},    {11, 4000, " $    100.00*", " $     60.00"},
        {11, 9800, " $     98.00 ", " $      0.00"},
    };
    for (const Case& c : cases) {
        TestSite site;
        int32_t a = site.add_account("A1", "Alpha");
        PostingSpec s;
        s.full = 10000;
        s.discount_pct = 2;
        s.net_days = 10;
        s.date = kNow - c.days_ago * kDay;
        s.applied = c.applied;
        site.add_posting(a, s);
        ASSERT_EQ(serve(site, one_request(a, 0)), 1) << c.days_ago;
        std::string text = site.read("TOPRINT/A1.TXT");
        // The document reference of the only posting identifies its line. The amount column starts
        // at character 34 of that line and the remaining amount at 48.
        size_t at = text.find(" GRE1001 ");
        ASSERT_NE(at, std::string::npos);
        std::string got = text.substr(at, text.find('\n', at) - at);
        EXPECT_EQ(got.substr(34, std::strlen(c.amount)), c.amount) << c.days_ago << "\n" << got;
        EXPECT_EQ(got.substr(48), c.remaining) << c.days_ago << "\n" << got;
    }
}

TEST(StatementAmounts, NoStatementWithoutABalance) {
    // Only the balance field is set, with no postings, so zero and negative balances alone
    // suppress both the statement and its file.
    for (int32_t balance : {0, -500}) {
        TestSite site;
        int32_t a = site.add_account("A1", "Alpha");
        std::vector<uint8_t> acc = site.account(a);
        put_i32(acc.data(), acct::BALANCE, balance);
        site.put_account(a, acc);
        EXPECT_EQ(serve(site, one_request(a, 1)), 0);
        EXPECT_FALSE(site.exists("TOPRINT/A1.STA"));
    }
}

// The only posting is before the period, so nothing is active within it.
TEST(StatementPeriod, NoActivityLeavesThePeriodOpen) {
    TestSite site;
    int32_t a = site.add_account("A1", "Alpha");
    PostingSpec s;
    s.full = 5000;
    s.date = kNow - 20 * kDay;
    site.add_posting(a, s);
    close_account_period(site, a);
    std::vector<uint8_t> before = site.account(a);
    ASSERT_EQ(serve(site, one_request(a, 1)), 1);
    std::string text = site.read("TOPRINT/A1.STA");
    EXPECT_NE(text.find("****  No activity this statement period  ****\n"), std::string::npos);
    EXPECT_NE(text.find("*P indicates a payment received\n"), std::string::npos);
    EXPECT_NE(text.find("Unpaid Invoices prior to this Statement Period"), std::string::npos);
    EXPECT_EQ(text.find("Activity for this Statement Period"), std::string::npos);
    // The account is unchanged and no snapshot file is created: a print with no activity does not
    // close the period.
    EXPECT_EQ(site.account(a), before);
    EXPECT_FALSE(site.exists("STATEMENTS/A1.STA"));
}

TEST(StatementPeriod, SixteenthSnapshotDropsTheOldest) {
    TestSite site;
    int32_t a = site.add_account("A1", "Alpha");
    for (int i = 1; i <= 16; ++i) {
        PostingSpec s;
        s.full = 100 * i;
        s.date = kNow - (20 - i) * kDay;
        site.add_posting(a, s);
        // Moving the clock one second per print gives each snapshot a distinct LASTCHANGED, so the
        // test can check which ones survive.
        site.ctx().now = kNow + i;
        ASSERT_EQ(serve(site, one_request(a, 1)), 1) << i;
        // The file grows by one record per print until it holds 15. For i = 16 it stays at 15
        // records.
        long expected = std::min(i, 15) * long(acct::SIZE);
        ASSERT_EQ(long(site.read("STATEMENTS/A1.STA").size()), expected) << i;
    }
    std::string snaps = site.read("STATEMENTS/A1.STA");
    const uint8_t* first = reinterpret_cast<const uint8_t*>(snaps.data());
    const uint8_t* last = first + 14 * acct::SIZE;
    // The first snapshot (kNow + 1) was dropped, so record 1 is the second and record 15, at
    // offset 14 * SIZE, is the newest.
    EXPECT_EQ(get_i32(first, acct::LASTCHANGED), kNow + 2);
    EXPECT_EQ(get_i32(last, acct::LASTCHANGED), kNow + 16);
}

TEST(StatementPeriod, OddSizedSnapshotFileIsReadAsWholeRecords) {
    TestSite site;
    int32_t a = busy_account(site, "A1");
    // A file of one record plus 100 stray bytes is read as one whole record. The new snapshot is
    // appended after it, so the file ends at exactly two records.
    site.write("STATEMENTS/A1.STA", std::string(acct::SIZE + 100, '\0'));
    ASSERT_EQ(serve(site, one_request(a, 1)), 1);
    EXPECT_EQ(site.read("STATEMENTS/A1.STA").size(), 2 * acct::SIZE);
    // Record 2 of the snapshot file holds the new snapshot; there is no third.
    EXPECT_EQ(serve(site, one_request(3, 0, "A1")), 0);
    EXPECT_EQ(serve(site, one_request(2, 0, "A1")), 1);
}

TEST(StatementReprint, SkipsSnapshotsOlderThanFifteenDays) {
    TestSite site;
    int32_t a = busy_account(site, "A1");
    int32_t b = busy_account(site, "B2");
    // A1 closes 13 days before kNow and B2 11 days before. Measured from kNow + 3 days, they are
    // 16 and 14 days old against the 15-day window.
    site.ctx().now = kNow - 16 * kDay + 3 * kDay;  // A1's closing statement
    ASSERT_EQ(serve(site, one_request(a, 1)), 1);
    site.ctx().now = kNow - 14 * kDay + 3 * kDay;  // B2's closing statement
    ASSERT_EQ(serve(site, one_request(b, 1)), 1);
    site.ctx().now = kNow + 3 * kDay;
    site.calls.clear();
    ASSERT_EQ(serve(site, all_request(2)), 1);
    std::string all = site.read("TOPRINT/ALL.STA");
    EXPECT_EQ(all.find("       A1       Cascade"), std::string::npos);
    EXPECT_NE(all.find("       B2       Cascade"), std::string::npos);
    // Clearing calls first shows that the reprint run made a single spool call and no host calls.
    ASSERT_EQ(site.calls.size(), 1u);
    EXPECT_EQ(site.calls[0], "spool \\GREENS\\EXE\\AlderPrinter.exe \\GREENS\\TOPRINT\\*.STA");
}

TEST(StatementPaging, LongStatementBreaksAfterFortyLines) {
    // Twenty-four postings. The view (mode 0) must stay on one page, while the print (mode 1) must
    // break after 40 lines and repeat the heading on page 2.
    for (int mode : {0, 1}) {
        TestSite site;
        int32_t a = site.add_account("A1", "Alpha");
        for (int i = 0; i < 24; ++i) {
            PostingSpec s;
            s.full = 1000 + i;
            s.date = kNow - kDay;
            site.add_posting(a, s);
        }
        ASSERT_EQ(serve(site, one_request(a, mode)), 1);
        std::string text = site.read(mode == 0 ? "TOPRINT/A1.TXT" : "TOPRINT/A1.STA");
        std::vector<std::string> pg = pages(text);
        if (mode == 0) {
            EXPECT_EQ(pg.size(), 1u);
            continue;
        }
        ASSERT_GE(pg.size(), 2u);
        EXPECT_EQ(count_lines(pg[0]), 40);
        EXPECT_NE(pg[1].find("Page:2"), std::string::npos);
        EXPECT_NE(pg[1].find("Statement of Account"), std::string::npos);
        EXPECT_NE(pg[1].find("Account Balance - $"), std::string::npos);
    }
}

TEST(StatementAllAccounts, StartAccountLimitAndHostRefresh) {
    TestSite site;
    busy_account(site, "C3");
    busy_account(site, "A1");
    busy_account(site, "B2");
    busy_account(site, "D4");
    // The accounts are stored in the order C3, A1, B2, D4. Starting at B2 with a limit of 2 yields
    // B2 and C3, so the run follows account-number order from the start account rather than record
    // order.
    ASSERT_EQ(serve(site, all_request(0, 2, "B2")), 2);
    EXPECT_FALSE(site.exists("TOPRINT/A1.TXT"));
    EXPECT_TRUE(site.exists("TOPRINT/B2.TXT"));
    EXPECT_TRUE(site.exists("TOPRINT/C3.TXT"));
    EXPECT_FALSE(site.exists("TOPRINT/D4.TXT"));
    // The host was asked to bring each visited account up to date (file 2,
    // operation 15, the account number).
    ASSERT_EQ(site.calls.size(), 2u);
    // 42 32 and 43 33 are the ASCII bytes of "B2" and "C3", each followed by a zero terminator.
    EXPECT_EQ(site.calls[0], "host 02 0f 42 32 00");
    EXPECT_EQ(site.calls[1], "host 02 0f 43 33 00");
}

TEST(StatementRequest, StatementNamesStayInsideTheSite) {
    TestSite site;
    int32_t a = busy_account(site, "A1");
    ASSERT_EQ(serve(site, one_request(a, 1)), 1);
    // A real snapshot is copied outside the site folder. The first name would resolve to that copy
    // from STATEMENTS, so the 0 shows the name is refused, not just missing.
    std::filesystem::create_directories(site.path("../STATEMENTS"));
    site.write("../STATEMENTS/A1.STA", site.read("STATEMENTS/A1.STA"));
    for (const char* name : {"..\\..\\STATEMENTS\\A1", "..\\A1", "x/../../../STATEMENTS/A1"})
        EXPECT_EQ(serve(site, one_request(1, 0, name)), 0) << name;
}

}  // namespace
