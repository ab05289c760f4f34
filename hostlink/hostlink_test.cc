// The shared data library's object list and partitions, the user slot
// search, the forwarded operations and the reply frame.
#include "hostlink/hostlink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/byte_order.h"
#include "platform/host_ipc.h"
#include "testsupport/scratch_dir.h"

namespace pb {
namespace {

namespace fs = std::filesystem;

// Each line of the list gives one entry in order, the blank line included as an empty name of size
// 0. The flag is 1 for IC:YES alone and 2 whenever CONSTANT:YES appears, with or without IC:YES. A
// missing or empty SIZE gives 0, "=" may stand before the number, CRLF reads like LF, and the last
// line needs no newline.
TEST(SharedList, ParsesNamesSizesAndFlags) {
    // Forty characters in, thirty-two expected out: the parser keeps at most 32 characters of a
    // name.
    std::string long_name(40, 'N');
    std::string text =
        "LEDGERDSHARE SIZE(BYTES): 1002870\n"
        "POINTS\tSIZE(BYTES):=4096 IC:YES\r\n"
        "BOTH SIZE(BYTES): 10 IC:YES CONSTANT:YES\n"
        "CONST CONSTANT:YES SIZE(BYTES): 12\n"
        "\n" +
        long_name + " SIZE(BYTES): 8\n" + "NOSIZE\n" + "CUT SIZE(BYTES):\n" + "LAST SIZE(BYTES): 7";
    struct Want {
        std::string name;
        long size;
        int flag;
    } want[] = {
        {"LEDGERDSHARE", 1002870, 0},
        {"POINTS", 4096, 1},
        {"BOTH", 10, 2},
        {"CONST", 12, 2},
        {"", 0, 0},
        {std::string(32, 'N'), 8, 0},
        {"NOSIZE", 0, 0},
        {"CUT", 0, 0},
        {"LAST", 7, 0},
    };
    // The text has nine lines, so nine entries come back, one per line.
    auto got = parse_shared_list(text);
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name) << i;
        EXPECT_EQ(got[i].size, want[i].size) << i;
        EXPECT_EQ(got[i].flag, want[i].flag) << i;
    }
    // Empty text gives no entries, not one empty entry.
    EXPECT_TRUE(parse_shared_list("").empty());
    // Only the first 253 characters of a line count.
    std::string longline = "X " + std::string(260, ' ') + "IC:YES\n";
    // "IC:YES" begins at character 262 (2 + 260 blanks), past the 253-character cut, so the flag
    // stays 0.
    ASSERT_EQ(parse_shared_list(longline).size(), 1u);
    EXPECT_EQ(parse_shared_list(longline)[0].flag, 0);
}

// Each test gets a fresh scratch folder holding an EXE subfolder; list() writes shared.txt in
// binary mode so the text lands byte for byte.
class SiteBlocks : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = scratch_.root();
        fs::create_directories(dir_ + "/EXE");  // found without regard to case
    }
    void list(const std::string& text) {
        std::ofstream(dir_ + "/EXE/shared.txt", std::ios::binary) << text;
    }
    test::ScratchDir scratch_{"pbblocks"};
    std::string dir_;
};

TEST_F(SiteBlocks, PartitionsFollowTheListAndMissingObjectsAreNull) {
    {
        // The .blk file's 100 bytes are expected to show through partition 2, so an existing
        // object's contents are mapped, not cleared.
        std::ofstream f(dir_ + "/EXE/POINTS.blk", std::ios::binary);
        f << std::string(100, 'p');
    }
    // Five lines: a missing object, a duplicate POINTS of size 0, and INVENTORY listed with a size
    // of only 5.
    list(
        "LEDGERDSHARE SIZE(BYTES): 1002870\nMISSING SIZE(BYTES): 64\nPOINTS SIZE(BYTES): 100 "
        "IC:YES\n"
        "POINTS SIZE(BYTES): 0\nINVENTORY SIZE(BYTES): 5\n");
    SharedPartitions p;
    ASSERT_TRUE(p.load(dir_));
    const auto& parts = p.partitions();
    // One partition per listed line, duplicates and missing objects included.
    ASSERT_EQ(parts.size(), 5u);
    ASSERT_NE(parts[0].data, nullptr);
    EXPECT_EQ(parts[0].size, kLedgerShareSize);
    EXPECT_EQ(parts[1].data, nullptr);
    ASSERT_NE(parts[2].data, nullptr);
    EXPECT_EQ(parts[2].data[99], 'p');
    EXPECT_EQ(parts[2].flag, 1);
    EXPECT_EQ(parts[3].data, nullptr);  // a size of 0 maps nothing
    // INVENTORY takes the protocol size (20000 * 20 = 400000), not the listed 5.
    EXPECT_EQ(parts[4].size, kInventorySize);
    // A missing object is left as null, and no file is created for it.
    EXPECT_FALSE(fs::exists(dir_ + "/EXE/MISSING.blk"));

    // Partition 1 is the same memory as the host's table.
    SharedBlock table;
    ASSERT_TRUE(open_shared_block(dir_, kLedgerShareName, kLedgerShareSize, true, &table));
    // Slot 5 starts at 5 * 10130 = 50650; the byte written through the host's mapping is read back
    // through partition 0.
    table.data()[5 * slot::SIZE] = 0x5A;
    EXPECT_EQ(parts[0].data[5 * slot::SIZE], 0x5A);
}

TEST_F(SiteBlocks, EmptyOrMissingListGivesNoPartitions) {
    SharedPartitions p;
    // With no shared.txt, load fails. An empty list loads, but it gives no partitions.
    EXPECT_FALSE(p.load(dir_));
    EXPECT_TRUE(p.partitions().empty());
    list("");
    EXPECT_TRUE(p.load(dir_));
    EXPECT_TRUE(p.partitions().empty());
}

TEST(HostSlots, OwnSlotIsTheFirstWithTheHandleAndTagZero) {
    std::vector<uint8_t> table(kLedgerShareSize, 0);
    // Writes HANDLE (slot offset 0) and TAG (offset 48) of slot s.
    auto set = [&](int s, uint32_t handle, uint16_t tag) {
        uint8_t* p = table.data() + size_t(s) * slot::SIZE;
        put_u32(p, slot::HANDLE, handle);
        put_u16(p, slot::TAG, tag);
    };
    set(0, 500, 0);  // the host's slot never counts
    EXPECT_EQ(find_own_slot(table.data(), 500), -1);
    set(3, 500, 9);
    set(7, 500, 0);
    set(9, 500, 0);
    // Slot 3 has the handle but tag 9, so the search skips it; 7 wins over 9 as the first match.
    EXPECT_EQ(find_own_slot(table.data(), 500), 7);
    EXPECT_EQ(find_own_slot(table.data(), 501), -1);  // no fallback onto a stranger's slot

    put_u32(table.data(), 0, 0x7FFFFFF0);  // above any pid the kernel hands out
    // host_running reads slot 0's HANDLE as a process id.
    EXPECT_FALSE(host_running(table.data()));
    put_u32(table.data(), 0, uint32_t(getpid()));
    EXPECT_TRUE(host_running(table.data()));
    std::memset(table.data(), 0, 4);
    // A zero handle (free slot) is never taken as a running host.
    EXPECT_FALSE(host_running(table.data()));
}

// Keyed reads and every change go to the host; reads by number, browses,
// searches, posting lines and the exchange stay with the server.
TEST(HostProtocol, ForwardedOperationsAreTheHostsRecordWork) {
    // All 256 byte values are checked, so 2, 20, 22 and every undefined value must come out false.
    for (int op = 0; op < 256; ++op) {
        bool want = op == 1 || op == 3 || op == 4 || op == 5 || (op >= 14 && op <= 19) ||
                    op == 21 || op == 23;
        EXPECT_EQ(host_forwarded(op), want) << op;
    }
}

TEST(HostProtocol, ReplyFrameLengthIsBigEndianAndBounded) {
    std::vector<uint8_t> s(slot::SIZE, 0);
    uint8_t* area = s.data() + slot::AREA;
    // 506 = 0x01FA, stored high byte first at slot offset 130.
    reply_set_length(area, 502 + 4);
    EXPECT_EQ(s[slot::REPLY_LEN], 0x01);
    EXPECT_EQ(s[slot::REPLY_LEN + 1], 0xFA);
    // The frame's RESULT (area offset 4) lands on the slot's RESULT: 130 + 4 = 134.
    EXPECT_EQ(slot::AREA + reply_frame::RESULT, slot::RESULT);
    // Size is length + 4. 9996 fills the 10000-byte area exactly; 9997 runs one byte past; 0x7FFF
    // is positive but too long; 0x8000 and 0xFFFF read as negative.
    struct Case {
        int length;
        int size;
    } cases[] = {{0, 4},
                 {506, 510},
                 {int(slot::AREA_LEN) - 4, int(slot::AREA_LEN)},
                 {int(slot::AREA_LEN) - 3, -1},
                 {0x7FFF, -1},
                 {0x8000, -1},
                 {0xFFFF, -1}};
    for (const Case& c : cases) {
        reply_set_length(area, c.length);
        EXPECT_EQ(reply_frame_size(area, slot::AREA_LEN), c.size) << c.length;
    }
}

}  // namespace
}  // namespace pb
