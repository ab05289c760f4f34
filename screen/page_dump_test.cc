// The text form of pages ("pagetool dump").
#include "screen/page_dump.h"

#include <gtest/gtest.h>

#include "screen/block_file.h"
#include "screen/screen_test_util.h"

namespace pb::screen {
namespace {

using namespace test;

// The records are laid from offset 0. Their lengths 10, 11, 18, 3 and 1 put the end record at 42,
// so seal_page's checksum byte is at 43.
TEST(PageDump, OneLinePerRecordAndTheChecksum) {
    Bytes page(kPageSize, 0);
    Bytes recs = cat({fill_rect(4, 0, 0, 10000, 10000), text(0x98, 7, 100, 200, "Hi\"\x01"),
                      book_target(1, 2, 3, 4, 30, "run me"), Bytes{0xA5, 1, 2}, Bytes{0xFF}});
    std::copy(recs.begin(), recs.end(), page.begin());
    ASSERT_TRUE(seal_page(page.data()));
    EXPECT_EQ(
        dump_page(page.data(), page.size()),
        "0000 AA fill len=10 colour=red box=(0,0)-(10000,10000)\n"
        "0010 98 text len=11 colour=yellow at=(100,200) \"Hi\\\"\\x01\"\n"
        "0021 CE book-target len=18 box=(1,2)-(3,4) code=30 b10=0 \"run me\"\n"
        "0039 A5 stored-a5 len=3 b1=1 b2=2\n"
        "0042 FF end len=1\n"
        "checksum " +
            [&] {
                char b[8];
                std::snprintf(b, sizeof b, "%02X", page[43]);
                return std::string(b);
            }() +
            " ok\n");
    // Flipping one bit of the checksum byte must turn the verdict to bad.
    page[43] ^= 1;
    EXPECT_NE(dump_page(page.data(), page.size()).find("bad"), std::string::npos);
}

TEST(PageDump, UnreadableRecordEndsTheDump) {
    // 0x90 with only one byte after it cannot be read, so the dump stops at offset 1 after the
    // one-byte record.
    Bytes page = cat({Bytes{0xB4}, Bytes{0x90, 0xFF}});
    EXPECT_EQ(dump_page(page.data(), page.size()),
              "0000 B4 text-opaque len=1\n"
              "0001 unreadable record 90: the page ends here\n");
    // A fill record cut to 5 of its 10 bytes is unreadable at offset 0.
    Bytes cut = fill_rect(1, 0, 0, 0, 0);
    cut.resize(5);
    EXPECT_EQ(dump_page(cut.data(), cut.size()), "0000 unreadable record AA: the page ends here\n");
}

}  // namespace
}  // namespace pb::screen
