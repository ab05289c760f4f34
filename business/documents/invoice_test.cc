// Invoice print file: layout against golden files, paging, line kinds,
// totals and terms, print counts, and names and ranges from outside.
#include "business/documents/invoice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "business/documents/test_site.h"
#include "business/records.h"

namespace {

using namespace doctest;
using namespace pb;

// The name is appended without a trailing zero byte, and an empty name sends just the nine fixed
// bytes.
std::vector<uint8_t> request(int32_t account, int32_t posting, bool print,
                             const std::string& name) {
    std::vector<uint8_t> d(9 + name.size(), 0);
    put_i32(d.data(), 0, account);
    put_i32(d.data(), 4, posting);
    d[8] = print ? 1 : 0;
    std::memcpy(d.data() + 9, name.data(), name.size());
    return d;
}

int serve(TestSite& site, const std::vector<uint8_t>& req) {
    // Starts non-empty so that the check below proves the reply is cleared.
    std::vector<uint8_t> reply{9};
    int r = serve_print_invoice(site.ctx(), req.data(), req.size(), &reply);
    EXPECT_TRUE(reply.empty());
    return r;
}

std::vector<OrderLine> plain_lines(int n) {
    std::vector<OrderLine> lines;
    for (int i = 1; i <= n; ++i)
        lines.push_back({"1120", strf("Line %02d", i), 2, 450, 900, {}, {}, 0});
    return lines;
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    // The search steps one character at a time, so overlapping matches are counted too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The fixture order: plain, chop and rail lines, a line discount, ship-to
// block and both order texts.
struct InvoiceFixture {
    TestSite site;
    int32_t acct = 0;
    int32_t order = 0;
    // The amounts 3750 + 1140 + 11466 + 9274 add to the 25630 full amount. The chop and rail lines
    // take two slots each and the plain lines one, six slots in all. The third line also carries a
    // 10% line discount.
    InvoiceFixture() {
        acct = site.add_account("CASC01", "Cascade Frame Shop");
        PostingSpec s;
        s.full = 25630;
        s.discount_pct = 2;
        s.net_days = 10;
        s.date = kNow - 2 * kDay;
        s.text1 = "PO 7781";
        s.text2 = "Deliver to back door";
        s.ship1 = "55 Mill Road";
        s.ship2 = "Unit 4";
        s.ship_city = "Sisters";
        s.ship_state = "OR";
        s.ship_zip = "97759";
        order = site.add_posting(acct, s);
        OrderLine chop{"+D4410", "Walnut scoop 2\"", 2, 1875, 3750, {16, 1, 2, 20, 0, 0}, {}, 0};
        OrderLine rail{"/N220", "Silver bead", 12, 95, 1140, {}, {8, 3, 4}, 0};
        OrderLine plain{"M100", "Glazing points", 10, 1274, 11466, {}, {}, 10};
        OrderLine plain2{"B7", "Hanging wire", 3, 3758, 9274, {}, {}, 0};
        site.write_order(order, {chop, rail, plain, plain2});
    }
    std::string doc_name() const { return "ORDERS\\GRE1001.ORD"; }
};

TEST(InvoiceGolden, PrintAndViewMatchTheLayout) {
    InvoiceFixture f;
    // The four address lines become the company header of the view layout; the print layout
    // ignores them.
    f.site.write("address.txt",
                 "Greens Moulding Company of the Pacific Northwest\n"
                 "1 Tee Lane\nBend, OR 97701\nPhone: 541-555-0100\n");
    ASSERT_EQ(serve(f.site, request(f.acct, f.order, true, f.doc_name())), 1);
    expect_golden("invoice_print.golden", f.site.read("TOPRINT/GRE1001.ORD"));
    ASSERT_EQ(serve(f.site, request(f.acct, f.order, false, f.doc_name())), 1);
    expect_golden("invoice_view.golden", f.site.read("TOPRINT/GRE1001.TXT"));
}

TEST(InvoiceGolden, ArchivedDocumentWithCreditAndBuiltInHeader) {
    InvoiceFixture f;
    std::vector<uint8_t> p = f.site.posting(f.order);
    // 50.00 applied puts the credit line on the first page. Archiving it, together with an empty
    // name, makes the request read the archive range.
    put_i32(p.data(), post::APPLIED, 5000);
    f.site.put_posting(f.order, p);
    f.site.archive(f.order);
    ASSERT_EQ(serve(f.site, request(f.acct, f.order, false, "")), 1);
    expect_golden("invoice_view_credit.golden", f.site.read("TOPRINT/GRE1001.TXT"));
}

TEST(InvoicePaging, FortyFiveLinesBreakAtTheSlotsOfEachMode) {
    struct Case {
        bool print;
        int first, second;
    };
    // Print pages hold 39 slots and view pages 31, so 45 lines split as 39 + 6 and 31 + 14.
    for (Case c : {Case{true, 39, 6}, Case{false, 31, 14}}) {
        TestSite site;
        int32_t a = site.add_account("A1", "Alpha");
        PostingSpec s;
        s.full = 45 * 900;
        int32_t p = site.add_posting(a, s);
        site.write_order(p, plain_lines(45));
        ASSERT_EQ(serve(site, request(a, p, c.print, "ORDERS\\GRE1001.ORD")), 1);
        std::string text = site.read(c.print ? "TOPRINT/GRE1001.ORD" : "TOPRINT/GRE1001.TXT");
        std::vector<std::string> pg = pages(text);
        ASSERT_EQ(pg.size(), 2u) << "print=" << c.print;
        EXPECT_EQ(count_of(pg[0], "Line "), c.first);
        EXPECT_EQ(count_of(pg[1], "Line "), c.second);
        EXPECT_EQ(text.back(), '\f');
        // The last page is filled to its slots, so the total lands in place.
        EXPECT_EQ(count_lines(pg[1]), count_lines(pg[0]) + 1) << "print=" << c.print;
    }
}

TEST(InvoicePaging, ChopLineDoesNotSplitAcrossPages) {
    TestSite site;
    int32_t a = site.add_account("A1", "Alpha");
    PostingSpec s;
    s.full = 100;
    int32_t p = site.add_posting(a, s);
    // 38 plain lines leave one print slot, too few for the two-slot chop line, so the whole chop
    // line with its size text moves to page two.
    std::vector<OrderLine> lines = plain_lines(38);
    lines.push_back({"+D1", "Chop at the edge", 1, 100, 100, {8, 0, 0, 10, 0, 0}, {}, 0});
    site.write_order(p, lines);
    ASSERT_EQ(serve(site, request(a, p, true, "ORDERS\\GRE1001.ORD")), 1);
    std::vector<std::string> pg = pages(site.read("TOPRINT/GRE1001.ORD"));
    ASSERT_EQ(pg.size(), 2u);
    EXPECT_EQ(count_of(pg[0], "Line "), 38);
    EXPECT_NE(pg[1].find("Chop at the edge"), std::string::npos);
    EXPECT_NE(pg[1].find("CHOP 8 X 10"), std::string::npos);
}

TEST(InvoicePaging, DocumentStopsAtTwoHundredLines) {
    TestSite site;
    int32_t a = site.add_account("A1", "Alpha");
    int32_t p = site.add_posting(a, PostingSpec{});
    // Only the first 200 of the 230 lines are read: 5 full print pages of 39 and 5 lines on a
    // sixth.
    site.write_order(p, plain_lines(230));
    ASSERT_EQ(serve(site, request(a, p, true, "ORDERS\\GRE1001.ORD")), 1);
    std::string text = site.read("TOPRINT/GRE1001.ORD");
    EXPECT_EQ(count_of(text, "Line "), 200);
    EXPECT_NE(text.find("Line 200"), std::string::npos);
    EXPECT_EQ(pages(text).size(), 6u);  // 5 x 39 + 5
}

TEST(InvoiceRequest, ArchivedDocumentUsesExactlyItsRange) {
    TestSite site;
    int32_t a = site.add_account("A1", "Alpha");
    int32_t p1 = site.add_posting(a, PostingSpec{});
    int32_t p2 = site.add_posting(a, PostingSpec{});
    site.write_order(p1, {{"X1", "First order", 1, 1, 1, {}, {}, 0}});
    site.write_order(p2, {{"X2", "Second order", 1, 1, 1, {}, {}, 0}});
    // Both documents are archived, one after the other. Each request must read exactly its own
    // range, so " order" appears once per file.
    site.archive(p1);
    site.archive(p2);
    for (int32_t p : {p1, p2}) {
        ASSERT_EQ(serve(site, request(a, p, false, "")), 1);
        std::string text = site.read(p == p1 ? "TOPRINT/GRE1001.TXT" : "TOPRINT/GRE1002.TXT");
        EXPECT_EQ(count_of(text, " order"), 1) << p;
        EXPECT_NE(text.find(p == p1 ? "First order" : "Second order"), std::string::npos);
    }
}

TEST(InvoiceLines, SizeTextsOfChopAndRailLines) {
    struct Case {
        OrderLine line;
        const char* size_line_start;  // the text at column 19 of the second line
    };
    const Case cases[] = {
        {{"+D4", "d", 1, 1, 1, {16, 1, 2, 20, 0, 0}, {}, 0}, "CHOP 16 1/2 X 20"},
        {{"+D4", "d", 1, 1, 1, {16, 1, 2, 20, 3, 8}, {}, 0}, "CHOP 16 1/2 X 20 3/8"},
        {{"+D4", "d", 1, 1, 1, {16, 0, 0, 20, 3, 8}, {}, 0}, "CHOP 16 X 20 3/8"},
        {{"+D4", "d", 1, 1, 1, {16, 0, 0, 20, 0, 0}, {}, 0}, "CHOP 16 X 20"},
        {{"D4", "d", 1, 1, 1, {11, 0, 0, 14, 0, 0}, {}, 0}, "CHOP 11 X 14"},
        {{"/N2", "r", 1, 1, 1, {}, {8, 3, 4}, 0}, "RAIL 8 3/4"},
        {{"/N2", "r", 1, 1, 1, {}, {8, 0, 0}, 0}, "RAIL 8"},
        {{"N2", "r", 1, 1, 1, {}, {9, 0, 0}, 0}, "RAIL 9"},
    };
    for (const Case& c : cases) {
        TestSite site;
        int32_t a = site.add_account("A1", "Alpha");
        int32_t p = site.add_posting(a, PostingSpec{});
        site.write_order(p, {c.line});
        std::string text = invoice_text(site.ctx(), site.account(a).data(), site.posting(p).data(),
                                        TestSite::order_bytes({c.line}), true);
        // The second line of a chop or rail line starts with its size text at column 19.
        std::string expected = std::string(19, ' ') + c.size_line_start + " ";
        EXPECT_NE(text.find("\n" + expected), std::string::npos) << c.size_line_start;
        // The mark is not printed: the code stands at column 10.
        std::string code =
            c.line.code[0] == '+' || c.line.code[0] == '/' ? c.line.code.substr(1) : c.line.code;
        // The quantity "     1" after a leading space and three more spaces puts the unmarked code
        // at column 10.
        EXPECT_NE(text.find("\n" + std::string(6, ' ') + "1   " + code + " "), std::string::npos)
            << text;
    }
}

TEST(InvoiceTotals, TermsAndTotalLines) {
    struct Case {
        int net_days, pct;
        int32_t full, applied;
        const char* terms_start;  // at column 1 of the terms line
        const char* total;        // "" = empty total line
        const char* discount;     // "" = no discount line
    };
    // The last case applies 9800, the net after 2% of 10000. That leaves an empty total line and
    // the paid-in-full text with $0.00.
    const Case cases[] = {
        {0, 0, 10000, 0, " COD", "$  100.00", ""},
        {30, 0, 10000, 2500, " Net 30 Days", "$   75.00", ""},
        {10, 2, 10000, 0, " Net 10 Days", "$  100.00",
         "If paid within 10 days price is discounted 02 percent -          $   98.00"},
        {10, 2, 10000, 9800, " Net 10 Days", "",
         "This Invoice has been paid in full, Thank You!        -          $    0.00"},
    };
    for (const Case& c : cases) {
        TestSite site;
        int32_t a = site.add_account("A1", "Alpha");
        PostingSpec s;
        s.full = c.full;
        s.net_days = c.net_days;
        s.discount_pct = c.pct;
        s.applied = c.applied;
        int32_t p = site.add_posting(a, s);
        std::vector<OrderLine> lines = {{"X1", "Thing", 1, c.full, c.full, {}, {}, 0}};
        std::string text = invoice_text(site.ctx(), site.account(a).data(), site.posting(p).data(),
                                        TestSite::order_bytes(lines), true);
        EXPECT_NE(text.find("\n" + std::string(c.terms_start) + " "), std::string::npos)
            << c.terms_start;
        // The text ends with the total line, then the discount line when there is one, then the
        // form feed.
        std::string tail = text.substr(0, text.size() - 1);  // without the closing form feed
        std::string discount_line = *c.discount ? std::string(5, ' ') + c.discount + "\n" : "";
        std::string total_line = *c.total ? std::string(70, ' ') + c.total + "\n" : "\n";
        EXPECT_TRUE(tail.size() >= total_line.size() + discount_line.size());
        EXPECT_EQ(tail.substr(tail.size() - total_line.size() - discount_line.size()),
                  total_line + discount_line)
            << c.terms_start;
    }
}

TEST(InvoiceRequest, PrintCountsAndSpoolerOnlyWhenPrinting) {
    InvoiceFixture f;
    // Viewing neither counts a print nor starts the spooler.
    ASSERT_EQ(serve(f.site, request(f.acct, f.order, false, f.doc_name())), 1);
    EXPECT_EQ(f.site.posting(f.order)[post::PRINTCOUNT], 0);
    EXPECT_TRUE(f.site.calls.empty());
    ASSERT_EQ(serve(f.site, request(f.acct, f.order, true, f.doc_name())), 1);
    // Two prints give a count of 2 and one spooler start each.
    ASSERT_EQ(serve(f.site, request(f.acct, f.order, true, f.doc_name())), 1);
    EXPECT_EQ(f.site.posting(f.order)[post::PRINTCOUNT], 2);
    ASSERT_EQ(f.site.calls.size(), 2u);
    EXPECT_EQ(f.site.calls[0], "spool \\GREENS\\EXE\\AlderPrinter.exe \\GREENS\\TOPRINT\\*.ORD");
    // Fields outside PRINTCOUNT are kept.
    std::vector<uint8_t> p = f.site.posting(f.order);
    EXPECT_EQ(get_i32(p.data(), post::FULLAMOUNT), 25630);
    EXPECT_EQ(get_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN), "CASC01");
}

TEST(InvoiceRequest, NamesAndRangesFromOutsideReadNothingBeyondTheSite) {
    InvoiceFixture f;
    // A document outside the site folder, reachable only by climbing out.
    std::vector<uint8_t> doc =
        TestSite::order_bytes({{"EVIL", "Outside line", 1, 1, 1, {}, {}, 0}});
    // Planted one folder above the site, where only a climbing or absolute name could reach it.
    f.site.write("../outside.ORD", std::string(doc.begin(), doc.end()));
    // An archive range that runs past the archive's end.
    std::vector<uint8_t> p = f.site.posting(f.order);
    // The range starts far past the end of the 50-byte archive, so none of its 'x' bytes may reach
    // the text.
    put_i32(p.data(), post::ARCHOFFSET, 100000);
    put_i16(p.data(), post::ARCHLENGTH, 216);
    f.site.put_posting(f.order, p);
    f.site.write("qxbarch", std::string(50, 'x'));
    // Each name tries a different way out: climbing, an absolute path, a drive-relative path, and
    // climbing back out of a subfolder. Each request still succeeds, but without the planted line
    // or any archive bytes.
    for (const char* name : {"..\\outside.ORD", "\\GREENS\\..\\outside.ORD", "C:outside.ORD",
                             "ORDERS\\..\\..\\outside.ORD"}) {
        ASSERT_EQ(serve(f.site, request(f.acct, f.order, false, name)), 1) << name;
        std::string text = f.site.read("TOPRINT/GRE1001.TXT");
        EXPECT_EQ(text.find("Outside line"), std::string::npos) << name;
        EXPECT_EQ(text.find("xxxx"), std::string::npos) << name;
    }
}

TEST(InvoiceRequest, ShortOrMissingRecordsWriteNothing) {
    TestSite site;
    int32_t a = site.add_account("A1", "Alpha");
    std::vector<uint8_t> reply;
    // Three bytes are fewer than the nine fixed ones.
    std::vector<uint8_t> shortreq = {1, 0, 0};
    EXPECT_EQ(serve_print_invoice(site.ctx(), shortreq.data(), shortreq.size(), &reply), 0);
    // No posting file yet.
    std::vector<uint8_t> req = request(a, 1, true, "");
    EXPECT_EQ(serve_print_invoice(site.ctx(), req.data(), req.size(), &reply), 0);
    EXPECT_TRUE(site.calls.empty());
}

TEST(InvoiceTime, PrintedTimeUsesTheTwelveHourClock) {
    struct Case {
        int32_t t;
        const char* text;
    };
    const int32_t midnight = 1773532800;  // Sun 15 Mar 2026 00:00:00 UTC
    const Case cases[] = {
        {midnight + 5 * 60, "Sun Mar 15 12:05 AM 2026"},
        {midnight + 9 * 3600 + 7 * 60, "Sun Mar 15 09:07 AM 2026"},
        {midnight + 12 * 3600, "Sun Mar 15 12:00 PM 2026"},
        {midnight + 14 * 3600 + 3 * 60 + 55, "Sun Mar 15 02:03 PM 2026"},
        {midnight + 23 * 3600 + 59 * 60, "Sun Mar 15 11:59 PM 2026"},
    };
    // Midnight and noon both show as 12, with AM before noon and PM from noon on.
    for (const Case& c : cases) EXPECT_EQ(printed_time_text(c.t), c.text);
    EXPECT_EQ(time_text24(kNow), "Sun Mar 15 14:03:55 2026");
}

}  // namespace

namespace {

TEST(InvoiceSpooler, StartedFromTheSiteWithTheJobPattern) {
    InvoiceFixture f;
    // Clears start_program so that the script under EXE is what receives the job pattern.
    f.site.ctx().start_program = nullptr;
    f.site.write("EXE/AlderPrinter",
                 "#!/bin/sh\necho \"$1\" > spooled.tmp && mv spooled.tmp spooled.txt\n");
    std::filesystem::permissions(f.site.path("EXE/AlderPrinter"),
                                 std::filesystem::perms::owner_all);
    ASSERT_EQ(serve(f.site, request(f.acct, f.order, true, f.doc_name())), 1);
    // Polls for up to 500 times 10 ms, that is 5 seconds.
    for (int i = 0; i < 500 && !f.site.exists("spooled.txt"); ++i) usleep(10000);
    EXPECT_EQ(f.site.read("spooled.txt"), "\\GREENS\\TOPRINT\\*.ORD\n");
}

}  // namespace
