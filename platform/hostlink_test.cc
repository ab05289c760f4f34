// The shared data library's object list and partitions, the user slot
// search, and the host message frames.
#include "platform/hostlink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/host_ipc.h"

namespace pb {
namespace {

namespace fs = std::filesystem;

// Each line of the list gives one entry in order, the blank line included (empty name, size 0);
// names are cut to 32 characters; a missing or empty size gives 0; a tab or "=" before the size is
// accepted and a trailing CR is ignored; IC:YES gives flag 1, CONSTANT:YES gives 2 whether or not
// IC:YES is also there and wherever it stands; a last line without a newline still counts.
TEST(SharedList, ParsesNamesSizesAndFlags) {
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
    auto got = parse_shared_list(text);
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name) << i;
        EXPECT_EQ(got[i].size, want[i].size) << i;
        EXPECT_EQ(got[i].flag, want[i].flag) << i;
    }
    // Empty text yields no entries at all, not one empty entry.
    EXPECT_TRUE(parse_shared_list("").empty());
    // Only the first 253 characters of a line count.
    std::string longline = "X " + std::string(260, ' ') + "IC:YES\n";
    ASSERT_EQ(parse_shared_list(longline).size(), 1u);
    EXPECT_EQ(parse_shared_list(longline)[0].flag, 0);
}

// Each test gets a fresh folder under /tmp holding an EXE subfolder; TearDown removes it with
// everything the test wrote.
class SiteBlocks : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/pbblocksXXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::create_directories(dir_ + "/EXE");  // found without regard to case
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Writes shared.txt in binary mode so the test's bytes, CRs included, reach the file
    // unchanged.
    void list(const std::string& text) {
        std::ofstream(dir_ + "/EXE/shared.txt", std::ios::binary) << text;
    }
    std::string dir_;
};

TEST_F(SiteBlocks, PartitionsFollowTheListAndMissingObjectsAreNull) {
    {
        std::ofstream f(dir_ + "/EXE/POINTS.blk", std::ios::binary);
        f << std::string(100, 'p');
    }
    list(
        "LEDGERDSHARE SIZE(BYTES): 1002870\nMISSING SIZE(BYTES): 64\nPOINTS SIZE(BYTES): 100 "
        "IC:YES\n"
        "POINTS SIZE(BYTES): 0\nINVENTORY SIZE(BYTES): 5\n");
    SharedPartitions p;
    ASSERT_TRUE(p.load(dir_));
    const auto& parts = p.partitions();
    ASSERT_EQ(parts.size(), 5u);
    ASSERT_NE(parts[0].data, nullptr);
    EXPECT_EQ(parts[0].size, kLedgerShareSize);
    EXPECT_EQ(parts[1].data, nullptr);
    ASSERT_NE(parts[2].data, nullptr);
    EXPECT_EQ(parts[2].data[99], 'p');
    EXPECT_EQ(parts[2].flag, 1);
    EXPECT_EQ(parts[3].data, nullptr);  // a size of 0 maps nothing
    EXPECT_EQ(parts[4].size, kInventorySize);
    // Loading does not create the file of an object that has none.
    EXPECT_FALSE(fs::exists(dir_ + "/EXE/MISSING.blk"));

    // Partition 1 is the same memory as the host's table.
    SharedBlock table;
    ASSERT_TRUE(open_shared_block(dir_, kLedgerShareName, kLedgerShareSize, true, &table));
    // A byte written at slot 5 through the separately opened block shows up in partition 0, so
    // both map one memory.
    table.data()[5 * slot::SIZE] = 0x5A;
    EXPECT_EQ(parts[0].data[5 * slot::SIZE], 0x5A);
}

// Without shared.txt load fails; an empty shared.txt loads but yields no partitions.
TEST_F(SiteBlocks, EmptyOrMissingListGivesNoPartitions) {
    SharedPartitions p;
    EXPECT_FALSE(p.load(dir_));
    EXPECT_TRUE(p.partitions().empty());
    list("");
    EXPECT_TRUE(p.load(dir_));
    EXPECT_TRUE(p.partitions().empty());
}

// Zero-filled table of kLedgerShareSize bytes; set writes a 4-byte handle and a 2-byte tag at a
// slot's offsets in native byte order.
TEST(HostSlots, OwnSlotIsTheFirstWithTheHandleAndTagZero) {
    std::vector<uint8_t> table(kLedgerShareSize, 0);
    auto set = [&](int s, uint32_t handle, uint16_t tag) {
        uint8_t* p = table.data() + size_t(s) * slot::SIZE;
        std::memcpy(p + slot::HANDLE, &handle, 4);
        std::memcpy(p + slot::TAG, &tag, 2);
    };
    set(0, 500, 0);  // the host's slot never counts
    // With the handle only in slot 0 the search finds nothing.
    EXPECT_EQ(find_own_slot(table.data(), 500), -1);
    set(3, 500, 9);
    set(7, 500, 0);
    set(9, 500, 0);
    // Slot 3 has the handle but tag 9, so it is skipped; slots 7 and 9 both qualify and the lower
    // one is returned.
    EXPECT_EQ(find_own_slot(table.data(), 500), 7);
    EXPECT_EQ(find_own_slot(table.data(), 501), -1);  // no fallback onto a stranger's slot

    uint32_t gone = 0x7FFFFFF0;  // above any pid the kernel hands out
    std::memcpy(table.data(), &gone, 4);
    // The first 4 bytes of the table hold a process id: a pid of no process gives false, this
    // test's own pid gives true, zero gives false.
    EXPECT_FALSE(host_running(table.data()));
    uint32_t me = uint32_t(getpid());
    std::memcpy(table.data(), &me, 4);
    EXPECT_TRUE(host_running(table.data()));
    std::memset(table.data(), 0, 4);
    EXPECT_FALSE(host_running(table.data()));
}

// Same frame check as in host_ipc_test: little-endian type at bytes 0–1, parameters at 4 and 8, -1
// result ending in 0xFF.
TEST(HostMessages, FramesRoundTripLittleEndian) {
    HostMsg m{kHostMsgOperation, 17, 0x01020304, -1};
    uint8_t buf[kHostMsgSize];
    host_msg_encode(m, buf);
    EXPECT_EQ(buf[0], 0x02);
    EXPECT_EQ(buf[1], 0x04);
    EXPECT_EQ(buf[4], 17);
    EXPECT_EQ(buf[8], 0x04);
    EXPECT_EQ(buf[15], 0xFF);
    HostMsg d = host_msg_decode(buf);
    EXPECT_EQ(d.type, m.type);
    EXPECT_EQ(d.a, m.a);
    EXPECT_EQ(d.b, m.b);
    EXPECT_EQ(d.result, m.result);
}

// Same socket check as in host_ipc_test, using a folder from mkdtemp that is removed at the end.
TEST(HostMessages, OneSocketPerSiteFolder) {
    char tmpl[] = "/tmp/pbsockXXXXXX";
    std::string dir = mkdtemp(tmpl);
    fs::create_directories(dir + "/a");
    fs::create_directories(dir + "/b");
    EXPECT_EQ(host_socket_name(dir + "/a"), host_socket_name(dir + "/a/"));
    EXPECT_EQ(host_socket_name(dir + "/a"), host_socket_name(dir + "/b/../a"));
    EXPECT_NE(host_socket_name(dir + "/a"), host_socket_name(dir + "/b"));
    int l = host_listen(dir + "/a");
    ASSERT_GE(l, 0);
    EXPECT_LT(host_listen(dir + "/a"), 0);  // the site is taken
    int lb = host_listen(dir + "/b");
    EXPECT_GE(lb, 0);
    EXPECT_LT(host_connect(dir + "/nothing-listens"), 0);
    int c = host_connect(dir + "/a");
    ASSERT_GE(c, 0);
    int s = -1;
    for (int i = 0; i < 100 && s < 0; ++i) {
        s = host_accept(l);
        if (s < 0) usleep(1000);
    }
    ASSERT_GE(s, 0);
    ASSERT_TRUE(host_send(c, HostMsg{kHostMsgRegister, 1, 2, 0}));
    HostMsg got;
    ASSERT_EQ(host_recv(s, &got, 2000), 1);
    EXPECT_EQ(got.type, kHostMsgRegister);
    close(c);
    EXPECT_EQ(host_recv(s, &got, 2000), 0);
    close(s);
    close(l);
    close(lb);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace pb
