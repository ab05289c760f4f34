// Record lengths, the page checksum and the page store.
#include "screen/records.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "screen/block_file.h"
#include "screen/page_dump.h"
#include "screen/page_source.h"
#include "screen/screen_test_util.h"

namespace pb::screen {
namespace {

using test::Bytes;

// One record_length case: the record's bytes, then the length expected under the runtime table and
// under the stored table, where 0 means no length is accepted.
struct LengthCase {
    const char* what;
    Bytes rec;
    int runtime;
    int stored;
};

TEST(RecordLength, FixedAndVariableLengthsOfEachTable) {
    // The last three cases show that 0 also comes back for an op in neither table, for a fill
    // record shorter than its 10 bytes, and for a text record that stops before its length byte at
    // offset 2.
    const LengthCase cases[] = {
        {"end", {0xFF}, 1, 1},
        {"fill", Bytes(10, 0xAA), 10, 10},
        {"vector: 12 + 16-bit count",
         [] {
             // The count is read from b[2] and b[3] as high then low byte, so 1 and 2 give 0x0102
             // = 258 and the buffer is exactly 12 + 258 = 270 bytes.
             Bytes b(12 + 0x0102, 0);
             b[0] = 0x82;
             b[2] = 1;
             b[3] = 2;
             return b;
         }(),
         12 + 0x102, 12 + 0x102},
        {"polyline: 3 + 4n",
         [] {
             // b[2] = 2 points of 4 bytes each: 3 + 4 * 2 = 11.
             Bytes b(3 + 8, 0);
             b[0] = 0x83;
             b[2] = 2;
             return b;
         }(),
         11, 11},
        {"text: 7 + n",
         [] {
             // b[2] = 5 characters after the 7-byte fixed part: 7 + 5 = 12.
             Bytes b(7 + 5, 'x');
             b[0] = 0x98;
             b[2] = 5;
             return b;
         }(),
         12, 12},
        {"book target: 12 + b[11]",
         [] {
             // 12 + b[11] = 12 + 3 = 15.
             Bytes b(12 + 3, 0);
             b[0] = 0xCE;
             b[11] = 3;
             return b;
         }(),
         15, 15},
        {"value list: 5 + 2 b[3] + 4 b[4]",
         [] {
             // b[3] = 2 two-byte values and b[4] = 1 four-byte value: 5 + 2 * 2 + 4 * 1 = 13.
             Bytes b(5 + 4 + 4, 0);
             b[0] = 0xD7;
             b[3] = 2;
             b[4] = 1;
             return b;
         }(),
         13, 13},
        {"point id: 6 + b[5]",
         [] {
             Bytes b(6 + 4, ' ');
             b[0] = 0xDC;
             b[5] = 4;
             return b;
         }(),
         10, 10},
        {"external file: 2 + b[1]",
         [] {
             // Here the length byte is b[1], not b[2]: 2 + 3 = 5.
             Bytes b(2 + 3, 'a');
             b[0] = 0xDD;
             b[1] = 3;
             return b;
         }(),
         5, 5},
        {"button target: 14 + b[13]",
         [] {
             Bytes b(14 + 2, 0);
             b[0] = 0xE7;
             b[13] = 2;
             return b;
         }(),
         16, 16},
        {"transformed field: 13 + 4 b[11]",
         [] {
             // b[11] = 2 entries of 4 bytes: 13 + 4 * 2 = 21.
             Bytes b(13 + 8, 0);
             b[0] = 0xCA;
             b[11] = 2;
             return b;
         }(),
         21, 21},
        {"stored only 0xA4: 3 + b[2]",
         [] {
             // 0xA4 has a length only in the stored table, so the runtime table gives 0 while the
             // stored one gives 3 + 4 = 7.
             Bytes b(3 + 4, 0);
             b[0] = 0xA4;
             b[2] = 4;
             return b;
         }(),
         0, 7},
        {"stored only 0xB6: 11 + b[2]",
         [] {
             Bytes b(11 + 2, 0);
             b[0] = 0xB6;
             b[2] = 2;
             return b;
         }(),
         0, 13},
        {"stored only 0xCC", Bytes(22, 0xCC), 0, 22},
        {"stored only 0xB0", Bytes(15, 0xB0), 0, 15},
        {"unknown 0x90", Bytes(4, 0x90), 0, 0},
        {"cut record", Bytes(5, 0xAA), 0, 0},
        {"length byte missing", Bytes{0x98, 3}, 0, 0},
    };
    // Each case runs under both tables, and its name is streamed into any failure so the failing
    // entry can be found.
    for (const auto& c : cases) {
        EXPECT_EQ(record_length(c.rec.data(), c.rec.size(), RecordSet::runtime), c.runtime)
            << c.what;
        EXPECT_EQ(record_length(c.rec.data(), c.rec.size(), RecordSet::stored), c.stored) << c.what;
    }
}

// One table entry per operation, one name per entry: the name finds its
// entry again, and the dumps and the page source call a record alike.
TEST(RecordTable, OneEntryAndOneNamePerOperation) {
    // insert(...).second is false on a repeated name, which fails the uniqueness check.
    std::set<std::string> names;
    // last starts below any op so the first entry passes; each later op must be strictly greater,
    // so the table is sorted by op with no repeats.
    int last = -1;
    for (const RecordInfo& r : record_table()) {
        EXPECT_GT(r.op, last) << r.name;
        last = r.op;
        EXPECT_TRUE(names.insert(r.name).second) << r.name;
        // Lookups by op and by name must return the address of this very table entry.
        EXPECT_EQ(record_info(r.op), &r);
        EXPECT_EQ(record_named(r.name), &r);
        for (const RecordField& f : r.fields) {
            // Fields lie inside the fixed part.
            size_t size = 1;
            // Each field's end, off plus its kind's width, must not pass r.base, the length of the
            // record's fixed part.
            if (f.kind == FieldKind::box) size = 8;
            if (f.kind == FieldKind::at || f.kind == FieldKind::id) size = 4;
            if (f.kind == FieldKind::u16) size = 2;
            if (f.kind == FieldKind::hex) size = f.size;
            EXPECT_LE(f.off + size, r.base) << r.name << " " << f.name;
        }
    }
    EXPECT_EQ(record_info(0x90), nullptr);
    // A name that only begins with an existing name finds nothing.
    EXPECT_EQ(record_named("goto-page3"), nullptr);
    // Each goto record has its own name in the dump and the source.
    const uint8_t a1[] = {kOpGotoPage, 2}, a2[] = {kOpGotoPage2, 2};
    // The dump gives the op in hex, the name, the length and the decoded fields; the source form
    // keeps only the name and the fields.
    EXPECT_EQ(describe_record(a1, 2), "A1 goto-page len=2 page=2");
    EXPECT_EQ(describe_record(a2, 2), "A2 goto-page2 len=2 page=2");
    EXPECT_EQ(record_to_source(a2, 2), "goto-page2 page=2");
}

TEST(PageChecksum, SumOfByteTimesIndexWithFFStoredAsFE) {
    const uint8_t one[] = {7};
    EXPECT_EQ(page_checksum(one, 1), 0);  // index 0 weighs nothing
    const uint8_t two[] = {0xAA, 3};
    // 0xAA * 0 + 3 * 1 = 3.
    EXPECT_EQ(page_checksum(two, 2), 3);
    const uint8_t wraps[] = {0, 0x80, 0x40};  // 0x80 + 0x80 = 0x100
    EXPECT_EQ(page_checksum(wraps, 3), 0);
    const uint8_t ff[] = {0, 0xFF};  // a sum of 0xFF is stored as 0xFE
    EXPECT_EQ(page_checksum(ff, 2), 0xFE);
}

TEST(PageStore, SealedPageHoldsListChecksumAndZeros) {
    Bytes page(kPageSize, 0x55);
    page[0] = 0xFF;
    // The end mark at byte 0 leaves no record bytes, so the checksum at byte 1 is 0 and everything
    // after it is cleared.
    ASSERT_TRUE(seal_page(page.data()));
    EXPECT_EQ(page[0], 0xFF);
    EXPECT_EQ(page[1], 0x00);
    for (int i = 2; i < kPageSize; i++) ASSERT_EQ(page[i], 0) << i;

    // The end is the first 0xFF at a record boundary, not a 0xFF inside a
    // record; stored-only records are walked over by their lengths.
    Bytes p2(kPageSize, 0);
    // The 10-byte fill record and the 3-byte 0xA5 record both hold 0xFF bytes; the end mark lies
    // at 10 + 3 = 13.
    Bytes recs =
        test::cat({test::fill_rect(0xFF, 0xFFFF, 0, 0, 0), Bytes{0xA5, 0xFF, 0xFF}, Bytes{0xFF}});
    std::copy(recs.begin(), recs.end(), p2.begin());
    EXPECT_EQ(find_page_end(p2.data(), p2.size()), 13);
    ASSERT_TRUE(seal_page(p2.data()));
    // The checksum goes right after the end mark and covers only the 13 record bytes.
    EXPECT_EQ(p2[14], page_checksum(p2.data(), 13));

    // 0x90 has no length in either table, so no end can be found and sealing fails.
    Bytes bad(kPageSize, 0x90);
    EXPECT_FALSE(seal_page(bad.data()));
}

class BlockFileTest : public test::ScreenTest {};

TEST_F(BlockFileTest, BlocksAreReadAndWrittenInPlace) {
    Bytes a(100, 1), b(100, 2);
    // Block 3 is written first, so the file already reaches past block 1 when block 1 is written.
    EXPECT_EQ(write_block("blocks.dat", b.data(), 3, 100), 100);
    EXPECT_EQ(write_block("blocks.dat", a.data(), 1, 100), 100);  // no truncation
    Bytes got(100);
    EXPECT_EQ(read_block("blocks.dat", got.data(), 3, 100), 100);
    EXPECT_EQ(got, b);
    EXPECT_EQ(read_block("blocks.dat", got.data(), 4, 100), 0);  // past the end
    EXPECT_EQ(read_block("missing.dat", got.data(), 1, 100), -1);
    // Block numbers start at 1; block 0 gives -1, as a missing file does.
    EXPECT_EQ(read_block("blocks.dat", got.data(), 0, 100), -1);
    // Names match without regard to case.
    EXPECT_EQ(read_block("BLOCKS.DAT", got.data(), 1, 100), 100);
    EXPECT_EQ(got, a);
}

TEST_F(BlockFileTest, WritePageSealsAndStoresPageN) {
    Bytes page(kPageSize, 0);
    Bytes recs = test::fill_rect(4, 0, 0, 100, 100);
    std::copy(recs.begin(), recs.end(), page.begin());
    page[recs.size()] = 0xFF;
    page[recs.size() + 5] = 0x77;  // junk after the end goes
    ASSERT_TRUE(write_page("book.bk", 2, page.data()));
    Bytes file = test::read_file(dir + "/book.bk");
    // Page 2 starts at kPageSize, so the file holds exactly two pages.
    ASSERT_EQ(file.size(), 2u * kPageSize);
    EXPECT_EQ(file[kPageSize + recs.size()], 0xFF);
    EXPECT_EQ(file[kPageSize + recs.size() + 1], page_checksum(recs.data(), recs.size()));
    EXPECT_EQ(file[kPageSize + recs.size() + 5], 0);
    EXPECT_FALSE(write_page("book.bk", 21, page.data()));
}

}  // namespace
}  // namespace pb::screen
