// Management reports: golden files of every report, day boundaries, the
// product-line split, program qualification and the chain checks.
#include "business/documents/reports.h"

#include <gtest/gtest.h>

#include <cstring>

#include "business/documents/test_site.h"
#include "business/records.h"

namespace {

using namespace doctest;
using namespace pb;

// Passes a reply that already holds one byte, so the check that it comes back empty shows
// serve_report clears it. It then returns the text of the report file that the test site's user
// key names. Each report replaces that file, so the text must be read before the next request.
std::string report(TestSite& site, std::vector<uint8_t> req) {
    std::vector<uint8_t> reply{3};
    EXPECT_EQ(serve_report(site.ctx(), req.data(), req.size(), &reply), 1);
    EXPECT_TRUE(reply.empty());
    return site.read("ann_secret.txt");
}

// Builds the 4-byte request of reports 1, 5 and 6: the report number as u16 at 0 and the days as
// u16 at 2.
std::vector<uint8_t> days_request(int number, int days) {
    std::vector<uint8_t> d(4, 0);
    put_u16(d.data(), 0, uint16_t(number));
    put_u16(d.data(), 2, uint16_t(days));
    return d;
}

// Builds the 7-byte request of report 3: the number at 0, the account record as i32 at 2 (0 means
// all accounts), and the variant byte at 6 (0 purchase, 1 activity).
std::vector<uint8_t> twelve_request(int32_t account, int variant) {
    std::vector<uint8_t> d(7, 0);
    put_u16(d.data(), 0, kReportTwelveMonth);
    put_i32(d.data(), 2, account);
    d[6] = uint8_t(variant);
    return d;
}

// Three bytes: the report number as the low byte of the u16 at 0 (its high byte is 0), then the
// argument byte at 2. Report 7 reads that byte as its update flag.
std::vector<uint8_t> program_request(int number, int update) {
    return {uint8_t(number), 0, uint8_t(update)};
}

// Writes the given cents as consecutive i32 values, 4 bytes apart, starting at AGING0. For
// example, {5000, 15000, 0, 0, 0} puts $50.00 in the first bucket and $150.00 in the second.
void set_aging(TestSite& site, int32_t recno, std::initializer_list<int32_t> amounts) {
    std::vector<uint8_t> a = site.account(recno);
    size_t off = acct::AGING0;
    for (int32_t v : amounts) {
        put_i32(a.data(), off, v);
        off += 4;
    }
    site.put_account(recno, a);
}

// Builds one 42-byte program.dat entry at the header's offsets. Concatenating several of these
// strings lays the table out in file order, which must be in rising requirements.
std::string program_entry(const std::string& name, double avg, double month, int months, int pct) {
    std::vector<uint8_t> e(program::ENTRY_SIZE, 0);
    put_text(e.data(), program::NAME, program::NAME_LEN, name);
    put_f64(e.data(), program::MINAVERAGE, avg);
    put_f64(e.data(), program::MINMONTH, month);
    put_i16(e.data(), program::MONTHS, int16_t(months));
    put_i16(e.data(), program::PERCENT, int16_t(pct));
    return std::string(e.begin(), e.end());
}

// Three accounts: one with an invoice exactly 30 days old, one 29 days old,
// one with old aging and a corrupt chain end; sales today, yesterday and in
// the past month, payments, a tee time and a void.
struct ReportSite {
    TestSite site;
    // The record numbers that add_account returned for the three fixture accounts.
    int32_t a = 0, b = 0, c = 0;
    ReportSite() {
        a = site.add_account("A100", "Alder Frames", "541-555-0111-EXT9");
        b = site.add_account("B200", "Birch Gallery");
        c = site.add_account("C300", "Cedar Art Supply");
        PostingSpec s;
        s.full = 20000;
        // This invoice is dated exactly 30 days before kNow, so the whole-day tests of report 1
        // can put the cut-off on either side of it.
        s.date = kNow - 30 * kDay;
        int32_t p = site.add_posting(a, s);
        site.write_order(p, {{"+D4410", "Walnut", 1, 12000, 12000, {8, 0, 0, 10, 0, 0}, {}, 0},
                             {"1120", "Oak", 1, 8000, 8000, {}, {}, 0}});
        s.date = kNow - 30 * kDay + 1;  // 29 days and change
        s.full = 15000;
        s.discount_pct = 2;
        p = site.add_posting(b, s);
        site.write_order(p, {{"N220", "Silver", 1, 15000, 15000, {}, {}, 0}});
        s.discount_pct = 0;
        s.full = 4500;
        s.desc = "Tee Time";
        s.date = local_midnight(kNow) + 60;  // today
        site.add_posting(c, s);
        s.desc = "";
        s.full = 7000;
        s.date = local_midnight(kNow) - 60;  // yesterday
        p = site.add_posting(c, s);
        site.write_order(p, {{"M9", "Metal", 2, 3500, 7000, {}, {}, 0}});
        s.full = 0;
        s.date = kNow - kDay;
        site.add_posting(c, s);  // a void
        PostingSpec pay;
        // A 'C' posting is a payment. Here it is fully applied; the second payment below is left
        // unapplied.
        pay.type = 'C';
        pay.full = 5000;
        pay.applied = 5000;
        pay.date = kNow - 2 * 3600;
        site.add_posting(a, pay);
        pay.full = 2500;
        pay.applied = 0;
        pay.date = kNow - 3 * kDay;
        site.add_posting(b, pay);
        // The aging buckets are set directly, because the report reads them from the account and
        // does not compute them from the postings.
        set_aging(site, a, {5000, 15000, 0, 0, 0});
        set_aging(site, c, {11500, 0, 0, 0, 2000});
        std::vector<uint8_t> acc = site.account(c);
        // Gives account c the corrupt chain value that the fixture comment above describes.
        put_i32(acc.data(), acct::HISTORYFR, 1000001);
        site.put_account(c, acc);
    }
};

TEST(ReportGolden, EveryReportMatchesItsGoldenFile) {
    ReportSite f;
    // Two program entries, SILVER before GOLD, so the table is in rising order. Reports 4 and 7
    // need the table.
    f.site.write("program.dat", program_entry("SILVER", 50.0, 10.0, 1, 3) +
                                    program_entry("GOLD", 150.0, 100.0, 2, 5));
    expect_golden("report1_delinquent.golden", report(f.site, days_request(1, 30)));
    // Report 2 takes no argument, so its request is the 2-byte number alone.
    expect_golden("report2_aging.golden", report(f.site, {2, 0}));
    expect_golden("report3_purchase_all.golden", report(f.site, twelve_request(0, 0)));
    expect_golden("report3_activity_one.golden", report(f.site, twelve_request(f.a, 1)));
    expect_golden("report4_check.golden", report(f.site, program_request(4, 0)));
    expect_golden("report5_sales.golden", report(f.site, days_request(5, 7)));
    expect_golden("report6_postings.golden", report(f.site, days_request(6, 7)));
    expect_golden("report7_program.golden", report(f.site, program_request(7, 0)));
}

TEST(ReportDays, DelinquentAgeIsCountedInWholeDays) {
    ReportSite f;
    struct Case {
        int days;
        bool a, b;
    };
    // The cases trace whole-day ageing. A's invoice is exactly 30 days old, so it is listed at 30
    // and 29 days but not at 31. B's invoice is 29 days and one second old, so it is listed only
    // at 29.
    for (Case c : {Case{30, true, false}, Case{29, true, true}, Case{31, false, false}}) {
        std::string text = report(f.site, days_request(1, c.days));
        EXPECT_EQ(text.find("\nA100 ") != std::string::npos, c.a) << c.days;
        EXPECT_EQ(text.find("\nB200 ") != std::string::npos, c.b) << c.days;
    }
    // No invoice is 90 days old. The expected message is matched exactly as the report spells it.
    std::string none = report(f.site, days_request(1, 90));
    EXPECT_NE(none.find("  No Deliquent Accounts Found!\n"), std::string::npos);
}

TEST(ReportDays, ActivityOfOneDayStartsAtMidnight) {
    ReportSite f;
    // One day means the report starts at today's local midnight, not 24 hours back. Posting 3 is
    // 60 seconds after midnight and is listed; posting 4 is 60 seconds before midnight and is left
    // out.
    std::string one = report(f.site, days_request(5, 1));
    EXPECT_NE(one.find("GRE1003"), std::string::npos);  // today after midnight
    EXPECT_EQ(one.find("GRE1004"), std::string::npos);  // yesterday before midnight
    EXPECT_NE(one.find("  * Tee Time\n"), std::string::npos);
    std::string two = report(f.site, days_request(5, 2));
    EXPECT_NE(two.find("GRE1004"), std::string::npos);
    // Payments carry a P before the document number. Only the payment made two hours ago falls
    // inside one day; its $50.00 is the whole receipts total.
    std::string pays = report(f.site, days_request(6, 1));
    EXPECT_NE(pays.find("PGRE1006"), std::string::npos);
    EXPECT_EQ(pays.find("PGRE1007"), std::string::npos);
    EXPECT_NE(pays.find("Total Receipts for this period $     50.00\n"), std::string::npos);
}

TEST(ReportSales, BadRecordsAreReportedAndCounted) {
    ReportSite f;
    // Three records are damaged. Posting 3 gets a next link of 2000000, posting 5 gets the unknown
    // type 'X', and posting 2 gets a date five days in the future. The 40-day window reaches all
    // of them.
    std::vector<uint8_t> p = f.site.posting(3);
    put_i32(p.data(), post::POSTNEXT_RECORD, 2000000);
    f.site.put_posting(3, p);
    p = f.site.posting(5);
    p[post::POSTTYPE] = 'X';
    f.site.put_posting(5, p);
    p = f.site.posting(2);
    put_i32(p.data(), post::POSTDATE, kNow + 5 * kDay);
    f.site.put_posting(2, p);
    std::string text = report(f.site, days_request(5, 40));
    EXPECT_NE(text.find("POSTNEXT_RECORD = 2000000 in Posting DGRE1003\n"), std::string::npos);
    EXPECT_NE(text.find("\nRecord Errors Begin in Record 5\n"), std::string::npos);
    EXPECT_NE(text.find("Invalid Record Found DATE is improper\n"), std::string::npos);
    // Only one record is counted in the error total, even though three are damaged.
    EXPECT_NE(text.find("Deleted Records or Errors in Posting Database found - 1\n"),
              std::string::npos);
    // The report ends with a form feed.
    EXPECT_EQ(text.back(), '\f');
}

// The host keeps a deleted posting as an order of nothing under the account
// "DELETED": the report lists it at $0.00 and does not count it as a bad
// record; a record marked deleted with any other type is passed over.
TEST(ReportSales, DeletedPostingsAreListedAtZeroAndNotCounted) {
    ReportSite f;
    // The void posting becomes a DELETED order with no links. It is listed at $0.00 and is not
    // counted as an error.
    std::vector<uint8_t> p = f.site.posting(5);
    put_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN, "DELETED");
    put_i32(p.data(), post::POSTPREVIOUS_RECORD, -1);
    put_i32(p.data(), post::POSTNEXT_RECORD, -1);
    f.site.put_posting(5, p);
    // Posting 7, the unapplied payment, is marked DELETED with type '-', so the report skips it
    // entirely.
    p = f.site.posting(7);
    put_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN, "DELETED");
    p[post::POSTTYPE] = '-';
    f.site.put_posting(7, p);
    std::string text = report(f.site, days_request(5, 7));
    EXPECT_NE(text.find("  GRE1005   DELETED            03-14-2026   $      0.00  $    115.00\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Deleted Records or Errors"), std::string::npos) << text;
    EXPECT_EQ(text.find("Record Errors Begin"), std::string::npos) << text;
    // The sales total is the $45.00 tee time plus the $70.00 sale of the previous day: 4500 + 7000
    // = 11500 cents.
    EXPECT_NE(text.find("Total Sales for this period $    115.00\n"), std::string::npos);
}

TEST(ReportTwelveMonth, SpringPurchasesQualifyForAProgram) {
    struct Case {
        int32_t feb, mar, apr;
        const char* expected;  // "" = no program
    };
    const Case cases[] = {
        {180000, 180000, 250000, "\nAccount Qualifies for Program 3\n"},
        {160000, 160000, 160000, "\nAccount Qualifies for Program 2\n"},
        {80000, 80000, 140000, "\nAccount Qualifies for Program 1\n"},
        {60000, 80000, 140000, ""},
        {300000, 300000, 100000, ""},
    };
    const int32_t june15 = 1781532000;  // Mon 15 Jun 2026 14:00:00 UTC
    for (const Case& c : cases) {
        // Each case gets a fresh site, so the postings of earlier cases do not add to the monthly
        // sums.
        TestSite site;
        site.ctx().now = june15;
        int32_t a = site.add_account("A1", "Alpha");
        const int32_t dates[3] = {1771156800, 1773576000, 1776254400};  // 15 Feb, Mar, Apr 2026
        const int32_t amounts[3] = {c.feb, c.mar, c.apr};
        for (int i = 0; i < 3; ++i) {
            PostingSpec s;
            s.full = amounts[i];
            s.date = dates[i];
            site.add_posting(a, s);
        }
        std::string text = report(site, twelve_request(a, 1));
        for (const char* q : {"Program 1", "Program 2", "Program 3"}) {
            // A program name is wanted only if the case's expected text contains it. An empty
            // expected text therefore requires that no program be named.
            bool want = std::string(c.expected).find(q) != std::string::npos;
            EXPECT_EQ(text.find(q) != std::string::npos, want) << c.feb << " " << q << "\n" << text;
        }
        // The month row shows whole dollars, 7 wide. For example, 250000 cents becomes "$   2500".
        EXPECT_NE(text.find("\n  04-2026      " + strf("$%7ld", long(c.apr / 100)) + " "),
                  std::string::npos)
            << text;
    }
}

TEST(ReportTwelveMonth, ProductLinesFollowTheItemCode) {
    struct Case {
        const char* code;
        int column;  // 0 Wood .. 6 Other
    };
    // The item code picks the column. A leading '+' or '-' does not change the column ("+D44" and
    // "D44" both give column 1), but "/D4" falls into Other.
    const Case cases[] = {{"1120", 0}, {"+D44", 1}, {"D44", 1}, {"-N2", 2}, {"M7", 3},
                          {"B1", 4},   {"C5", 5},   {"/D4", 6}, {"Z9", 6}};
    // The start positions of the seven 7-character cells in the month row.
    static const int kCols[7] = {21, 31, 39, 46, 56, 63, 71};
    for (const Case& c : cases) {
        TestSite site;
        int32_t a = site.add_account("A1", "Alpha");
        PostingSpec s;
        s.full = 10000;
        s.discount_pct = 10;
        s.date = kNow - kDay;
        int32_t p = site.add_posting(a, s);
        site.write_order(p, {{c.code, "x", 1, 10000, 10000, {}, {}, 0}});
        // A $100.00 sale with a 10% discount must show 90 in its own column and 0 in every other
        // column.
        std::string text = report(site, twelve_request(0, 0));
        size_t at = text.find("\n  03-2026");
        ASSERT_NE(at, std::string::npos);
        std::string row = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
        for (int col = 0; col < 7; ++col) {
            // A row too short to hold the cell yields "", which fails the comparison.
            std::string cell =
                row.size() >= size_t(kCols[col] + 7) ? row.substr(kCols[col], 7) : "";
            EXPECT_EQ(cell, col == c.column ? "     90" : "      0")
                << c.code << " col " << col << "\n"
                << row;
        }
    }
}

TEST(ReportProgram, QualificationAndUpdate) {
    TestSite site;
    // The all-zero third entry ends the table, because its first byte is not above 32. HIDDEN
    // comes after it and is never read.
    site.write("program.dat", program_entry("SILVER", 50.0, 10.0, 2, 3) +
                                  program_entry("GOLD", 300.0, 200.0, 2, 5) +
                                  std::string(program::ENTRY_SIZE, '\0') +
                                  program_entry("HIDDEN", 0.0, 0.0, 1, 9));
    // Months back from March 2026: February and January count, March not.
    const int32_t dec15 = 1765800000, jan15 = 1768478400, feb15 = 1771156800;
    // Makes an account with the given DISCOUNTPCT byte as its held discount, plus one sale per
    // (date, cents) pair.
    auto account = [&](const std::string& number, int held,
                       std::vector<std::pair<int32_t, int32_t>> sales) {
        int32_t n = site.add_account(number, number + " Co");
        std::vector<uint8_t> acc = site.account(n);
        acc[acct::DISCOUNTPCT] = uint8_t(held);
        site.put_account(n, acc);
        for (auto [date, amount] : sales) {
            PostingSpec s;
            s.full = amount;
            s.date = date;
            site.add_posting(n, s);
        }
        return n;
    };
    // GOLD1 has a $1.00 sale before the two-month window. Its two months are $400 and $300: the
    // average of $350 reaches GOLD's 300 and each month reaches GOLD's 200.
    int32_t gold = account("GOLD1", 0, {{dec15, 100}, {jan15, 40000}, {feb15, 30000}});
    // SILV1's months are $60 and $50: the average of $55 and each month meet SILVER's minimums but
    // not GOLD's.
    int32_t silver = account("SILV1", 5, {{dec15, 100}, {jan15, 6000}, {feb15, 5000}});
    // NEW1 has no sale before January, and despite its large sums no program appears in its row.
    int32_t young = account("NEW1", 3, {{jan15, 90000}, {feb15, 90000}});
    // NONE1 averages well above GOLD, but its January of $5.00 fails every per-month minimum.
    int32_t none = account("NONE1", 7, {{dec15, 100}, {jan15, 500}, {feb15, 90000}});

    std::string text = report(site, program_request(7, 0));
    EXPECT_NE(text.find("\n  GOLD1    -0 PCT.  GOLD         GOLD1 Co\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\n  SILV1    GOLD     SILVER       SILV1 Co\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\n  NEW1     -3 PCT.               NEW1 Co\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  NONE1    -7 PCT.               NONE1 Co\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("HIDDEN"), std::string::npos);
    EXPECT_EQ(site.account(gold)[acct::DISCOUNTPCT], 0);  // report only

    // With the update byte set, each account's DISCOUNTPCT becomes the percent of the program it
    // qualifies for, or 0 when it qualifies for none. LASTCHANGED is set to now.
    report(site, program_request(7, 1));
    EXPECT_EQ(site.account(gold)[acct::DISCOUNTPCT], 5);
    EXPECT_EQ(site.account(silver)[acct::DISCOUNTPCT], 3);
    EXPECT_EQ(site.account(young)[acct::DISCOUNTPCT], 0);
    EXPECT_EQ(site.account(none)[acct::DISCOUNTPCT], 0);
    EXPECT_EQ(get_i32(site.account(gold).data(), acct::LASTCHANGED), kNow);
}

TEST(ReportProgram, MissingTablesAccountsAndPostings) {
    TestSite site;
    // An empty account file with no program.dat gives the no-program message. Adding the table and
    // then an account moves the report on to the next message each time.
    site.write("qxbaccts", "");
    EXPECT_NE(
        report(site, program_request(7, 0)).find("\n  There is no Program Information available\n"),
        std::string::npos);
    site.write("program.dat", program_entry("SILVER", 50.0, 10.0, 2, 3));
    EXPECT_NE(report(site, program_request(7, 0))
                  .find("\n  There are no customers for this warehouse.\n"),
              std::string::npos);
    site.add_account("A1", "Alpha");
    EXPECT_NE(report(site, program_request(7, 0))
                  .find("\n  This warehouse has done no business yet - no orders found.\n"),
              std::string::npos);
}

TEST(ReportCheck, ChainOrderTypesAndDates) {
    TestSite site;
    int32_t a = site.add_account("A1", "Alpha");
    PostingSpec s;
    s.full = 100;
    // Four linked postings, records 1 to 4. Then three faults are set: record 2 gets an unknown
    // type, record 3 gets a zero date, and record 4 gets a previous link pointing forward.
    for (int i = 0; i < 4; ++i) site.add_posting(a, s);
    std::vector<uint8_t> p = site.posting(2);
    p[post::POSTTYPE] = 'Q';
    site.put_posting(2, p);
    p = site.posting(3);
    put_i32(p.data(), post::POSTDATE, 0);
    site.put_posting(3, p);
    p = site.posting(4);
    put_i32(p.data(), post::POSTPREVIOUS_RECORD, 9);  // points forward: a loop
    site.put_posting(4, p);
    std::string text = report(site, program_request(4, 0));
    EXPECT_NE(
        text.find("** WARNING ACCOUNT A1 - Posting GRE1004 in error Record 4 < PREVIOUS 9**\n"),
        std::string::npos)
        << text;
    // The walk stopped at the bad link: the postings behind it are not read.
    EXPECT_EQ(text.find("TYPE NOT C OR D"), std::string::npos);
    // p still holds record 4, so only its link is restored. The walk then reaches records 3 and 2
    // and reports their date and type.
    put_i32(p.data(), post::POSTPREVIOUS_RECORD, 3);
    site.put_posting(4, p);
    text = report(site, program_request(4, 0));
    EXPECT_NE(
        text.find("** Update DATE in ACCOUNT A1 - Posting GRE1003 Record 3 using ARRECORD **\n"),
        std::string::npos);
    EXPECT_NE(
        text.find("** WARNING ACCOUNT A1 - Posting GRE1002 in error Record 2 TYPE NOT C OR D **\n"),
        std::string::npos);
}

TEST(ReportRequest, MissingFilesAndUnknownReportsWriteNothing) {
    TestSite site;
    std::vector<uint8_t> reply;
    // On an empty site, reports 1, 2 and 5 cannot open their files, 9 is not a report, and a
    // one-byte request is too short. Each returns 0, and no report file appears.
    for (std::vector<uint8_t> req :
         {days_request(1, 30), std::vector<uint8_t>{2, 0}, days_request(5, 1), days_request(9, 1),
          std::vector<uint8_t>{1}}) {
        EXPECT_EQ(serve_report(site.ctx(), req.data(), req.size(), &reply), 0);
    }
    EXPECT_FALSE(site.exists("ann_secret.txt"));
    // Even with an account present, a user key that climbs out of the site folder gives 0.
    site.ctx().user_key = "../../escape";
    site.add_account("A1", "Alpha");
    std::vector<uint8_t> req = {2, 0};
    EXPECT_EQ(serve_report(site.ctx(), req.data(), req.size(), &reply), 0);
}

}  // namespace
