// The account record's fields as text: the table covers every byte once,
// each kind of value goes to text and back unchanged, and bad text leaves
// the record as it was.
#include "client/account_fields.h"

#include <gtest/gtest.h>

#include <cstring>

#include "business/records.h"
#include "client/order_pricing.h"

namespace pb::client {
namespace {

// The table must cover the 0..acct::SIZE range with no gap and no overlap. Every entry also has to
// obey the host_kept and width rules.
TEST(AccountFields, EveryByteOfTheRecordHasOneNamedField) {
    // Counts how many fields claim each byte. Any count other than 1 means a gap or an overlap.
    std::vector<int> owners(acct::SIZE, 0);
    for (const AccountField& f : account_fields()) {
        ASSERT_LE(f.offset + f.size, acct::SIZE) << f.label;
        for (size_t i = 0; i < f.size; i++) owners[f.offset + i]++;
        EXPECT_GT(std::strlen(f.label), 0u);
        // What the host keeps is exactly what starts at its boundary.
        EXPECT_EQ(f.host_kept, f.offset >= acct::HOST_KEPT) << f.label;
        // The entry field holds the whole value.
        if (f.kind == FieldKind::bytes) {
            EXPECT_EQ(size_t(f.width), 2 * f.size) << f.label;
        }
        if (f.kind == FieldKind::text) {
            // A text field's entry width is one less than its size, matching parse_field's refusal
            // of text that leaves no byte for the NUL.
            EXPECT_EQ(size_t(f.width), f.size - 1) << f.label;
        }
    }
    for (size_t i = 0; i < acct::SIZE; i++) EXPECT_EQ(owners[i], 1) << "byte " << i;
}

// A record with a distinct value in every byte.
std::vector<uint8_t> patterned() {
    std::vector<uint8_t> r(acct::SIZE);
    // Fills bytes with i*7+3, wrapping modulo 256, so that neighbouring bytes differ and a field
    // that is off by one shows up.
    for (size_t i = 0; i < r.size(); i++) r[i] = uint8_t(i * 7 + 3);
    put_text(r.data(), acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN, "A100");
    put_text(r.data(), acct::COMPANYNAME, acct::COMPANYNAME_LEN, "ACME FRAMES");
    put_i32(r.data(), acct::LASTCHANGED, 1767268800);  // 01-01-2026 12:00:00 UTC
    put_i32(r.data(), acct::CREDITLIMIT, -123456);
    r[acct::CARDVALID] = 1;
    return r;
}

TEST(AccountFields, TextOfEveryFieldParsesBackToTheSameBytes) {
    std::vector<uint8_t> r = patterned();
    for (const AccountField& f : account_fields()) {
        // The patterned bytes in text and card ranges are not text an operator types. They are
        // checked by exact values below and by the card test.
        if (f.kind == FieldKind::text || f.kind == FieldKind::card) continue;  // see below
        std::vector<uint8_t> copy = r;
        std::string t = format_field(f, r.data());
        // Each field is parsed into a copy. The whole copy must match, so a parse that writes
        // outside its own range also fails the test.
        ASSERT_TRUE(parse_field(f, t, copy.data())) << f.label << " " << t;
        EXPECT_EQ(copy, r) << f.label << " " << t;
    }
    // These lookups index the table by position: 1 is Company name, 17 Last changed, 18 Credit
    // limit and 20 Card valid. Reordering the table means changing these indexes.
    const AccountField* name = &account_fields()[1];
    EXPECT_EQ(format_field(*name, r.data()), "ACME FRAMES");
    EXPECT_EQ(format_field(account_fields()[17], r.data()), "01-01-2026 12:00:00");
    // -123456 cents, as stored by patterned(), is shown as "-1234.56".
    EXPECT_EQ(format_field(account_fields()[18], r.data()), "-1234.56");
    EXPECT_EQ(format_field(account_fields()[20], r.data()), "Y");
}

// Indexes: 3 Price level, 17 Last changed, 18 Credit limit, 20 Card valid, 6 a 4-byte data range,
// 0 Account number, 39 Postings this period. "02-30-2026" passes the range checks, and only the
// mktime day check refuses it.
TEST(AccountFields, BadTextIsRefusedAndChangesNothing) {
    std::vector<uint8_t> r = patterned();
    const auto& fs = account_fields();
    struct Case {
        size_t field;
        const char* text;
    } cases[] = {
        {3, "256"},
        {3, "-1"},
        {3, "x"},  // a byte
        {17, "13-01-2026"},
        {17, "02-30-2026"},
        {17, "yesterday"},
        {18, "12.345"},
        {18, "1e5"},
        {18, "99999999999"},
        {20, "maybe"},
        {6, "0102"},
        {6, "GG0000FF"},  // flag; bytes of the wrong count or digits
        {0, "AN ACCOUNT NUMBER THAT IS TOO LONG"},
        {39, "12x"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> copy = r;
        EXPECT_FALSE(parse_field(fs[c.field], c.text, copy.data()))
            << fs[c.field].label << " " << c.text;
        // Requires that refused text leaves every byte as it was, not just the field itself.
        EXPECT_EQ(copy, r) << c.text;
    }
}

TEST(AccountFields, CardIsStoredWithEachCodeLess32) {
    // Filling with 0xEE shows any write just outside CARDTEXT: the byte before it and CARDVALID
    // must keep 0xEE.
    std::vector<uint8_t> r(acct::SIZE, 0xEE);
    card_to_record("4111 12/29", r.data());
    EXPECT_EQ(r[acct::CARDTEXT], '4' - 32);
    EXPECT_EQ(r[acct::CARDTEXT + 4], 0);   // a blank is stored as 0
    EXPECT_EQ(r[acct::CARDTEXT + 28], 0);  // blank-padded to 29 characters
    EXPECT_EQ(r[acct::CARDTEXT - 1], 0xEE);
    EXPECT_EQ(r[acct::CARDVALID], 0xEE);
    EXPECT_EQ(card_from_record(r.data()), "4111 12/29");
    std::vector<uint8_t> zero(acct::SIZE, 0);
    EXPECT_EQ(card_from_record(zero.data()), "");
}

TEST(AccountFields, DollarsTermsAndBlanks) {
    struct Case {
        const char* text;
        bool ok;
        int32_t cents;
    } cases[] = {
        {"12.5", true, 1250}, {"$1,234.56", true, 123456}, {"-3", true, -300}, {"", true, 0},
        {".07", true, 7},     {"1.234", false, 0},         {"abc", false, 0},  {"1.2.3", false, 0},
    };
    for (const Case& c : cases) {
        int32_t v = -1;
        // The empty case goes through parse_amount's blank branch. The others go through
        // parse_dollars.
        EXPECT_EQ(parse_amount(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.cents) << c.text;
        }
    }
    EXPECT_EQ(dollars(-5), "-0.05");
    int d = -1, p = -1;
    EXPECT_TRUE(parse_terms("30,2", &d, &p));
    EXPECT_EQ(d, 30);
    EXPECT_EQ(p, 2);
    // terms_text writes "10,5%", and parse_terms accepts it through its n==3 branch with the tail
    // "%".
    EXPECT_TRUE(parse_terms(terms_text(10, 5), &d, &p));  // the shown form reads back
    EXPECT_EQ(terms_text(10, 5), "10,5%");
    EXPECT_EQ(d, 10);
    EXPECT_EQ(p, 5);
    EXPECT_TRUE(parse_terms("", &d, &p));
    EXPECT_EQ(d, 0);
    // A lone number gives sscanf n=1 and is not blank, so it is refused. In "300,2" the days do
    // not fit one byte.
    EXPECT_FALSE(parse_terms("30", &d, &p));
    EXPECT_FALSE(parse_terms("300,2", &d, &p));
    // The tab is below 33, so it is cut along with the blanks.
    EXPECT_EQ(cut_trailing("A100  \t"), "A100");
}

}  // namespace
}  // namespace pb::client
