// Accounting export: golden files of every export, the row structure the
// accounting product needs, cut-offs, skip/write arguments, exported flags
// and the discount and error rows.
#include "business/documents/iif_export.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "business/documents/test_site.h"
#include "business/records.h"

namespace {

using namespace doctest;
using namespace pb;

// Builds the request as a 16-bit export number at 0, a 16-bit day count at 2, then the argument
// text with one trailing zero byte from the zero-filled vector. The reply starts non-empty so that
// the check below proves serve_iif_export clears it.
int serve(TestSite& site, int number, int days = 0, const std::string& arg = "") {
    std::vector<uint8_t> d(4 + arg.size() + 1, 0);
    put_u16(d.data(), 0, uint16_t(number));
    put_u16(d.data(), 2, uint16_t(days));
    std::memcpy(d.data() + 4, arg.data(), arg.size());
    std::vector<uint8_t> reply{1, 2};
    int r = serve_iif_export(site.ctx(), d.data(), d.size(), &reply);
    EXPECT_TRUE(reply.empty());
    return r;
}

// Keeps empty fields and always returns at least one element: "a\t\tb" gives "a", "", "b", and a
// text ending in the separator ends with an empty string. The paid test relies on this when it
// counts three rows as four pieces.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Checks an IIF file the way the accounting product reads it: every row
// has as many fields as the header row of its kind, and every TRNS block
// ends with ENDTRNS. Returns "" or the first problem.
std::string iif_problem(const std::string& text) {
    // A file must end with a line end; that end is cut off before splitting so it does not make an
    // empty last row.
    if (text.empty() || text.back() != '\n') return "no final line end";
    // Maps each row kind, without its '!', to the field count of its header row; a later header of
    // the same kind replaces the earlier count.
    std::map<std::string, size_t> fields;
    bool in_trns = false;
    std::vector<std::string> rows = split(text.substr(0, text.size() - 1), '\n');
    for (size_t i = 0; i < rows.size(); ++i) {
        std::vector<std::string> f = split(rows[i], '\t');
        // Rows written with a tab before the line end split into one empty field too many.
        // Dropping it lets a row and its header be compared the same way, and the size guard keeps
        // f[0] in place.
        if (f.size() > 1 && f.back().empty()) f.pop_back();  // the tab before the line end
        // split never returns an empty vector, so f[0] always exists, even for an empty row.
        const std::string& kind = f[0];
        if (!kind.empty() && kind[0] == '!') {
            fields[kind.substr(1)] = f.size();
            continue;
        }
        // A data row seen before any header of its kind is an error, not a guess.
        if (fields.count(kind) == 0)
            return "row " + std::to_string(i) + " has no header: " + rows[i];
        if (f.size() != fields[kind])
            return "row " + std::to_string(i) + " has " + std::to_string(f.size()) +
                   " fields, header " + std::to_string(fields[kind]) + ": " + rows[i];
        // TRNS opens a block, SPL is allowed only inside one, ENDTRNS closes it, and a second TRNS
        // before the ENDTRNS is rejected.
        if (kind == "TRNS") {
            if (in_trns) return "TRNS inside TRNS at row " + std::to_string(i);
            in_trns = true;
        } else if (kind == "SPL") {
            if (!in_trns) return "SPL outside TRNS at row " + std::to_string(i);
        } else if (kind == "ENDTRNS") {
            if (!in_trns) return "ENDTRNS without TRNS at row " + std::to_string(i);
            in_trns = false;
        }
    }
    return in_trns ? "TRNS block not closed" : "";
}

// The first line carries the '/' mark and the second the '+' mark with chop sizes 8 X 10. Unit
// prices are a/10 and b/2, so quantity times unit equals the amount when a is a multiple of 10 and
// b is even. The first description holds a double quote and the second a comma, which tests the
// export's quoting.
std::vector<OrderLine> two_lines(int32_t a, int32_t b) {
    return {{"/D4410", "Walnut 12\" scoop", 10, a / 10, a, {}, {}, 0},
            {"+N220", "Silver, bead", 2, b / 2, b, {8, 0, 0, 10, 0, 0}, {}, 0}};
}

// Accounts, items, and postings: open invoices of several ages, a paid
// invoice, a paid payment, a void and an invoice without lines.
struct ExportSite {
    // Postings are numbered from 1 in the order they are added, and the open ones are named
    // GRE1001, GRE1002 and GRE1003 in that order; the tests below use both.
    TestSite site;
    ExportSite() {
        int32_t a = site.add_account("CASC01", "Cascade Frame Shop");
        // The tab in this name has to be kept out of the IIF fields, or the field counts checked
        // by iif_problem would break.
        int32_t b = site.add_account("PINE2", "Pine\tand Oak");  // a tab in a name
        std::vector<uint8_t> acc = site.account(b);
        // A blank billing city on the second account.
        put_text(acc.data(), acct::BILL_CITY, acct::BILL_CITY_LEN, "");
        site.put_account(b, acc);
        site.add_item("D4410", "Walnut 12\" scoop", 245, 310);
        site.add_item("N220", "Silver, bead", 95, 0, 0.75f, "EA");

        // First invoice: 100.00 at 2% for 10 days, 20 days old. Its lines, 6000 and 4000, add up
        // to the full amount, so it balances.
        PostingSpec s;
        s.full = 10000;
        s.discount_pct = 2;
        s.net_days = 10;
        s.date = kNow - 20 * kDay;
        s.card = {4, 1, 1, 1, 2, 2, 2, 2};
        int32_t p1 = site.add_posting(a, s);
        site.write_order(p1, two_lines(6000, 4000));
        // The spec is reused, so the second invoice keeps the 10 net days. It is 5 days old, 50.00
        // with 10.00 applied, and stays open. Its lines add to 4500 against 5000, which the error
        // log reports.
        s.full = 5000;
        s.discount_pct = 0;
        s.date = kNow - 5 * kDay;
        s.applied = 1000;
        int32_t p2 = site.add_posting(b, s);
        site.write_order(p2, two_lines(3000, 1500));  // does not balance
        // Archived, so the export has to find this document through the posting's archive range.
        site.archive(p2);
        // Third invoice: 20.00 fully applied, so it belongs to the paid export and not the open
        // one. Its lines balance at 1000 plus 1000.
        s.full = 2000;
        s.applied = 2000;
        s.date = kNow - 4 * kDay;
        int32_t p3 = site.add_posting(a, s);  // paid in full
        site.write_order(p3, two_lines(1000, 1000));
        std::vector<uint8_t> pp = site.posting(p3);
        pp[post::PRINTCOUNT] = 1;
        site.put_posting(p3, pp);
        // A 'C' posting fully applied; the paid test expects it, posting 4, to be flagged as
        // exported.
        PostingSpec pay;
        pay.type = 'C';
        pay.full = 2000;
        pay.applied = 2000;
        pay.date = kNow - 3 * kDay;
        site.add_posting(a, pay);
        // A zero amount, as a void.
        PostingSpec voided;
        voided.full = 0;
        voided.date = kNow - 2 * kDay;
        site.add_posting(a, voided);
        PostingSpec nolines;
        nolines.full = 700;
        nolines.date = kNow - 1 * kDay;
        site.add_posting(b, nolines);  // no document: skipped
    }
};

// One fixture feeds every export in turn; the open export with 99 days also writes ERRORS.TXT.
// Each IIF file is also checked for row structure, while ERRORS.TXT is plain text and only
// compared.
TEST(IifGolden, EveryExportMatchesItsGoldenFile) {
    ExportSite f;
    ASSERT_EQ(serve(f.site, kIifCustomers), 1);
    ASSERT_EQ(serve(f.site, kIifInventory), 1);
    ASSERT_EQ(serve(f.site, kIifOpen, 99), 1);
    ASSERT_EQ(serve(f.site, kIifPaid), 1);
    const char* files[][2] = {{"QUICKEN/CUSTOMERS.IIF", "iif_customers.golden"},
                              {"QUICKEN/INVENTORY.IIF", "iif_inventory.golden"},
                              {"QUICKEN/OPENINV.IIF", "iif_openinv.golden"},
                              {"QUICKEN/ERRORS.TXT", "iif_errors.golden"},
                              {"QUICKEN/PAIDINV.IIF", "iif_paidinv.golden"}};
    for (auto& file : files) {
        std::string text = f.site.read(file[0]);
        expect_golden(file[1], text);
        if (std::string(file[0]).find(".IIF") != std::string::npos) {
            EXPECT_EQ(iif_problem(text), "") << file[0];
        }
    }
}

TEST(IifRows, InchesAndDiscountRow) {
    ExportSite f;
    ASSERT_EQ(serve(f.site, kIifOpen, 99), 1);
    std::string open = f.site.read("QUICKEN/OPENINV.IIF");
    // The double quote of 12" is written as 'i', and no quote character may appear anywhere in the
    // file.
    EXPECT_NE(open.find("\tWalnut 12i scoop\t"), std::string::npos);
    EXPECT_EQ(open.find('"'), std::string::npos);
    // FULLAMOUNT 10000, NETAMOUNT 9800, lines summing to 10000.
    EXPECT_NE(open.find("\tResale Discounts\tCASC01\t2.00\t\tDISCOUNTS\t"), std::string::npos);
    // The inventory export applies the same replacement to the item's description.
    ASSERT_EQ(serve(f.site, kIifInventory), 1);
    EXPECT_NE(f.site.read("QUICKEN/INVENTORY.IIF").find("\tWalnut 12i scoop\t"), std::string::npos);
}

TEST(IifRows, UnbalancedInvoiceIsExportedAndLogged) {
    ExportSite f;
    // GRE1002's lines add to 4500 against a full amount of 5000; it is logged but still exported.
    ASSERT_EQ(serve(f.site, kIifOpen, 99), 1);
    EXPECT_EQ(f.site.read("QUICKEN/ERRORS.TXT"),
              "Export Open Invoices to Quicken Error Log\n\n"
              "Invoice GRE1002 not balanced, cost 4500, amount 5000, discount 5000\n");
    EXPECT_NE(f.site.read("QUICKEN/OPENINV.IIF").find("\tGRE1002\t"), std::string::npos);
}

TEST(IifOpen, CutOffAndSkipWriteArguments) {
    struct Case {
        int days;
        std::string arg;
        std::vector<std::string> docs;  // exported, oldest first
        bool stores_cutoff;
    };
    // Day count 99 sets no cut-off and stores 0; 10 days keeps only GRE1002, which is 5 days old,
    // and not GRE1001 at 20. The "skip,write" argument selects by position: "0,1" writes the first
    // invoice only, and "1,5" skips one and writes the rest. Any argument leaves OPENINV.DAT
    // unwritten.
    const Case cases[] = {
        {99, "", {"GRE1001", "GRE1002"}, true},
        {10, "", {"GRE1002"}, true},
        {99, "0,1", {"GRE1001"}, false},
        {99, "1,5", {"GRE1002"}, false},
        {99, "0,5", {"GRE1001", "GRE1002"}, false},
    };
    for (const Case& c : cases) {
        ExportSite f;
        ASSERT_EQ(serve(f.site, kIifOpen, c.days, c.arg), 1);
        std::string text = f.site.read("QUICKEN/OPENINV.IIF");
        std::vector<std::string> docs;
        for (const std::string& row : split(text, '\n')) {
            std::vector<std::string> fl = split(row, '\t');
            // Field 8 of a TRNS row holds the invoice name.
            if (fl[0] == "TRNS") docs.push_back(fl[8]);
        }
        EXPECT_EQ(docs, c.docs) << c.days << " " << c.arg;
        EXPECT_EQ(f.site.exists("QUICKEN/OPENINV.DAT"), c.stores_cutoff) << c.arg;
        if (c.stores_cutoff) {
            std::string dat = f.site.read("QUICKEN/OPENINV.DAT");
            ASSERT_EQ(dat.size(), 4u);
            // The stored value is the cut-off date itself, for example kNow minus 10 days, or 0
            // when no cut-off was given.
            int32_t expected = c.days < 99 ? kNow - c.days * kDay : 0;
            EXPECT_EQ(get_i32(reinterpret_cast<const uint8_t*>(dat.data()), 0), expected);
        }
    }
}

TEST(IifOpen, StoredCutOffLimitsTheNextExport) {
    ExportSite f;
    uint8_t b[4];
    // A stored cut-off of 6 days ago limits the export even when the request asks for 99 days:
    // GRE1001 (20 days old) drops out, and GRE1002 (5 days old) stays.
    put_i32(b, 0, kNow - 6 * kDay);
    f.site.write("QUICKEN/OPENINV.DAT", std::string(reinterpret_cast<char*>(b), 4));
    ASSERT_EQ(serve(f.site, kIifOpen, 99), 1);
    std::string text = f.site.read("QUICKEN/OPENINV.IIF");
    EXPECT_EQ(text.find("\tGRE1001\t"), std::string::npos);
    EXPECT_NE(text.find("\tGRE1002\t"), std::string::npos);
}

TEST(IifPaid, SecondExportWritesOnlyTheHeaderRows) {
    ExportSite f;
    ASSERT_EQ(serve(f.site, kIifPaid), 1);
    std::string first = f.site.read("QUICKEN/PAIDINV.IIF");
    EXPECT_NE(first.find("\tGRE1003\t"), std::string::npos);
    // The settled invoice and payment are flagged; open ones are not.
    EXPECT_EQ(f.site.posting(3)[post::EXPORTED], 1);
    EXPECT_EQ(f.site.posting(4)[post::EXPORTED], 1);
    EXPECT_EQ(f.site.posting(1)[post::EXPORTED], 0);
    // Postings flagged by the first run are not written again, so the second file holds only its
    // header rows.
    ASSERT_EQ(serve(f.site, kIifPaidAlso), 1);
    std::string second = f.site.read("QUICKEN/PAIDINV.IIF");
    // split counts the empty piece after the final line end as the fourth element.
    EXPECT_EQ(split(second, '\n').size(), 4u);  // three header rows and the end
    EXPECT_EQ(second.rfind("!TRNS\t", 0), 0u);
}

TEST(IifRequest, RestockGoesToTheHostAndOthersDoNothing) {
    ExportSite f;
    EXPECT_EQ(serve(f.site, kIifRestock), 1);
    ASSERT_EQ(f.site.calls.size(), 1u);
    EXPECT_EQ(f.site.calls[0], "host 02 14 00 00");
    // An unknown export number gives 0, and so does a one-byte request that is too short to hold
    // the number and the days.
    EXPECT_EQ(serve(f.site, 9), 0);
    std::vector<uint8_t> reply;
    uint8_t one = 1;
    EXPECT_EQ(serve_iif_export(f.site.ctx(), &one, 1, &reply), 0);
}

TEST(IifRequest, MissingRecordFilesWriteNothing) {
    // A fresh site has no account, item or posting files. Every export then fails, and no open or
    // paid file is left behind.
    TestSite site;
    for (int n : {kIifCustomers, kIifInventory, kIifOpen, kIifPaid})
        EXPECT_EQ(serve(site, n), 0) << n;
    EXPECT_FALSE(site.exists("QUICKEN/OPENINV.IIF"));
    EXPECT_FALSE(site.exists("QUICKEN/PAIDINV.IIF"));
}

}  // namespace
