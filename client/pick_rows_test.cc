// Pick list rows: the request data of each list and the parsing of the
// server's replies, paging keys included.
#include "client/pick_rows.h"

#include <gtest/gtest.h>

#include "base/byte_order.h"
#include "business/records.h"

namespace pb::client {
namespace {

// One browse or search entry as the server lays it out.
std::string entry(const std::string& a, const std::string& b, uint32_t recno) {
    // Each entry is two NUL-ended texts followed by the record number as four bytes written by
    // append_u32, the byte order base/byte_order.h uses. Browse records and search and posting
    // entries share this shape.
    std::string s = a + '\0' + b + '\0';
    append_u32(&s, recno);
    return s;
}

// A browse reply of n records named K01.., keyed by the same names.
std::string browse_reply(int n, bool backward) {
    std::string s;
    auto name = [&](int i) {
        // Backward replies count down from 99, so the first record sent is the nearest one: i = 1
        // gives K99 and i = 15 gives K85.
        int k = backward ? 100 - i : i;
        char t[8];
        std::snprintf(t, sizeof t, "K%02d", k);
        return std::string(t);
    };
    // The reply opens with the keyed field of its first record, which becomes top_key of a forward
    // page.
    s += name(1) + '\0';
    // Record numbers are i + 10, so a forward page's first row has 11 and its fifteenth has 25.
    for (int i = 1; i <= n; i++) s += entry(name(i), "second " + name(i), uint32_t(i + 10));
    // Only a page of exactly kPickRows records gets the trailing NUL and keyed field. A shorter
    // reply ends after its last record number, which is why a short page has no bottom_key.
    if (n == kPickRows) s += '\0' + name(n);
    return s;
}

TEST(PickRows, ForwardBrowseGivesRowsAndBothPagingKeys) {
    PickPage p;
    ASSERT_TRUE(parse_browse_reply(browse_reply(15, false), false, &p));
    ASSERT_EQ(p.rows.size(), 15u);
    EXPECT_TRUE(p.full());
    EXPECT_EQ(p.rows[0].name, "K01");
    EXPECT_EQ(p.rows[0].detail, "second K01");
    EXPECT_EQ(p.rows[0].recno, 11);
    EXPECT_EQ(p.rows[14].recno, 25);
    EXPECT_EQ(p.top_key, "K01");
    EXPECT_EQ(p.bottom_key, "K15");
}

// The server sends K99 down to K85. After turning, both the rows and the two keys follow the shown
// order, not the order of the reply.
TEST(PickRows, BackwardBrowseIsTurnedSoTheTopRowComesFirst) {
    // Nearest first from the server: K99, K98, ... K85.
    PickPage p;
    ASSERT_TRUE(parse_browse_reply(browse_reply(15, true), true, &p));
    ASSERT_EQ(p.rows.size(), 15u);
    EXPECT_EQ(p.rows.front().name, "K85");
    EXPECT_EQ(p.rows.back().name, "K99");
    EXPECT_EQ(p.top_key, "K85");
    EXPECT_EQ(p.bottom_key, "K99");
}

TEST(PickRows, ShortPagesEmptyRepliesAndEmptyFirstTexts) {
    PickPage p;
    ASSERT_TRUE(parse_browse_reply(browse_reply(3, false), false, &p));
    EXPECT_EQ(p.rows.size(), 3u);
    EXPECT_FALSE(p.full());
    EXPECT_EQ(p.bottom_key, "");  // a short page carries no key to page on

    // The page still holds three rows from the previous parse, so an empty reply must leave it
    // cleared, with success.
    ASSERT_TRUE(parse_browse_reply("", false, &p));
    EXPECT_TRUE(p.rows.empty());

    // A record whose first text is empty is a row, not the end.
    std::string r = std::string("X") + '\0' + entry("", "B", 7) + entry("C", "", 8);
    ASSERT_TRUE(parse_browse_reply(r, false, &p));
    ASSERT_EQ(p.rows.size(), 2u);
    EXPECT_EQ(p.rows[0].recno, 7);
    EXPECT_EQ(p.rows[1].name, "C");
}

TEST(PickRows, RepliesCutInsideAnEntryAreRefused) {
    std::string full = browse_reply(2, false);
    PickPage p;
    // The two-record reply is 42 bytes: a 4-byte leading key and two 19-byte records. Cut at 41,
    // the last record number is incomplete. Cut at 38, it is missing entirely. Cut at 6, the first
    // record's first text is unfinished.
    for (size_t cut : {full.size() - 1, full.size() - 4, size_t(6)}) {
        EXPECT_FALSE(parse_browse_reply(full.substr(0, cut), false, &p)) << cut;
    }
    std::string e = entry("A", "B", 3) + entry("C", "D", 4);
    // Dropping two bytes leaves half of the second record number.
    EXPECT_FALSE(parse_entry_reply(e.substr(0, e.size() - 2), false, &p));
    // The text lacks the NUL that ends the leading keyed field.
    EXPECT_FALSE(parse_browse_reply("no terminator", false, &p));
}

TEST(PickRows, SearchAndPostingEntries) {
    std::string r =
        entry(" ABC12", "01-02-2026 $     10.00", 5) + entry("*PABC3", "01-03-2026 $ 5.00", 9);
    PickPage p;
    ASSERT_TRUE(parse_entry_reply(r, false, &p));
    ASSERT_EQ(p.rows.size(), 2u);
    EXPECT_EQ(p.rows[0].name, " ABC12");
    EXPECT_EQ(p.rows[1].detail, "01-03-2026 $ 5.00");
    EXPECT_EQ(p.rows[1].recno, 9);
    // The same page is parsed again backward; the rows are reversed, so record 9 comes first.
    ASSERT_TRUE(parse_entry_reply(r, true, &p));
    EXPECT_EQ(p.rows[0].recno, 9);
}

TEST(PickRows, StatementFileGivesOneNumberedRowPerSnapshot) {
    // The 100 trailing bytes are fewer than a snapshot and give no row.
    std::string file(acct::SIZE * 2 + 100, '\0');  // two snapshots and a torn tail
    uint8_t* b = reinterpret_cast<uint8_t*>(file.data());
    put_i32(b, acct::LASTCHANGED, 86400 * 31);  // 02-01-1970 UTC
    // The balance is in cents: 12345 shows as "$    123.45" and -50 as "$     -0.50",
    // right-aligned after the dollar sign.
    put_i32(b, acct::BALANCE, 12345);
    put_i32(b + acct::SIZE, acct::LASTCHANGED, 86400 * 59);  // 03-01-1970
    put_i32(b + acct::SIZE, acct::BALANCE, -50);
    std::vector<PickRow> rows = statement_rows(file);
    ASSERT_EQ(rows.size(), 2u);
    // The number is the snapshot's position counted from 1, not a field of the record.
    EXPECT_EQ(rows[0].recno, 1);
    EXPECT_EQ(rows[0].name, "02-01-1970");
    EXPECT_EQ(rows[0].detail, "$    123.45");
    EXPECT_EQ(rows[1].recno, 2);
    EXPECT_EQ(rows[1].name, "03-01-1970");
    EXPECT_EQ(rows[1].detail, "$     -0.50");
}

TEST(PickRows, RequestData) {
    struct Case {
        int file, key;
        const char* pattern;
        const char* key_text;
        const char* digits;
    } cases[] = {
        {2, 2, "SMI*", "0202SMI*", "0202"},
        {2, 2, "SM?TH", "0202SM*", "0202"},  // the server knows only "*"
        {2, 1, "*", "0201*", "0201"},
        {2, 3, "", "0203", "0203"},
        {5, 1, "", "0501", "0502"},  // the item list walks the second key
        {5, 1, "AB*", "0501AB*", "0501"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table_search_key(c.file, c.key, c.pattern), c.key_text) << c.pattern;
        EXPECT_EQ(table_page_digits(c.file, c.key, c.pattern), c.digits) << c.pattern;
    }
    EXPECT_TRUE(has_wildcard("A*"));
    EXPECT_TRUE(has_wildcard("?"));
    EXPECT_FALSE(has_wildcard("ACME"));

    std::string f = field_search_data(2, 1, "OAK", 158);
    // The layout is 4 digits, "*", the 3-byte text, the NUL and a 2-byte offset, 11 bytes in all.
    ASSERT_EQ(f.size(), 4u + 1 + 3 + 1 + 2);
    EXPECT_EQ(f.substr(0, 8), "0201*OAK");
    EXPECT_EQ(f[8], '\0');
    EXPECT_EQ(get_i16(f.data(), 9), 158);
    // With an empty text there is no "*", no NUL and no offset.
    EXPECT_EQ(field_search_data(2, 1, "", 158), "0201");

    std::string pl = posting_lines_data("A100", 3);
    // The mode follows the NUL as a raw byte (3 is kWalkHistory), not as a digit.
    EXPECT_EQ(pl, std::string("0201A100") + '\0' + '\3');
}

}  // namespace
}  // namespace pb::client
