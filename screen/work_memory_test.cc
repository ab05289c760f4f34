// Work memory and the shared table of client windows.
#include "screen/work_memory.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/byte_order.h"

namespace pb::screen {
namespace {

// Reads the zero-terminated title field of the client's own slot.
std::string title(const ClientSlots& c) {
    return reinterpret_cast<const char*>(c.my_slot() + kSlotTitle);
}
int16_t role(const ClientSlots& c) { return get_i16(c.my_slot(), kSlotRole); }

class ClientTableTest : public ::testing::Test {
  protected:
    // The process id in the prefix keeps concurrent test runs apart. Unlinking first removes
    // leftovers, so each test creates CLIENTS afresh.
    void SetUp() override {
        prefix = "pbtest" + std::to_string(getpid()) + "_";
        unlink_client_areas(prefix);
    }
    void TearDown() override { unlink_client_areas(prefix); }
    std::string prefix;
};

TEST(WorkMemory, IsOneClearedBlockWithTheAreasInPlace) {
    // Starting with ten 0xAA bytes shows that initdbuf both resizes and clears.
    std::vector<uint8_t> mem(10, 0xAA);
    ASSERT_TRUE(initdbuf(&mem));
    ASSERT_EQ(mem.size(), 65440u);
    for (uint8_t b : mem) ASSERT_EQ(b, 0);
    // Each area ends where the next begins.
    EXPECT_EQ(wm::kOpenBuffer, 4 * 3200);
    EXPECT_EQ(wm::kPictureBuffer, 3 * 3200);
    EXPECT_EQ(wm::kRunList + wm::kRunListSize, wm::kSecondList);
    EXPECT_EQ(wm::kCharset1 + 2048, wm::kCharset2);
    EXPECT_EQ(wm::kCharset2 + 2048, wm::kTextShadow);
    EXPECT_EQ(wm::kWinFont + 60, wm::kWork4);
    // The six short tables end at 53040; 400 bytes lie unused before the
    // entry addresses.
    EXPECT_EQ(wm::kShortTables + 6 * 400 + 400, wm::kEntryAddresses1);
    EXPECT_EQ(wm::kFieldAddresses + 4000, kWorkMemorySize);
}

TEST_F(ClientTableTest, FirstClientMastersAndAChildSharesItsSummary) {
    ClientSlots master;
    // The table is new, so the first free slot is 1, and a master's summary number is its own
    // slot.
    ASSERT_EQ(genbuffs(&master, prefix, "first", -1, 111), GenStatus::ok);
    EXPECT_EQ(master.slot, 1);
    EXPECT_EQ(master.summary_number, 1);
    EXPECT_EQ(role(master), -1);
    EXPECT_EQ(title(master), "SCENARIO VIEW - MASTER");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(master.my_slot() + kSlotName)), "first");
    // Slot addresses at the start of the table.
    EXPECT_EQ(get_u32(master.clients, 4), 80u + 192);
    // A newly created summary area is cleared, its last flag byte included.
    EXPECT_EQ(master.summary[kSummaryFlag], 0);
    EXPECT_EQ(master.summary_data - master.summary, 2000);

    ClientSlots child;
    // Role 1 makes a child of slot 1. It takes slot 2 but shares summary area 1.
    ASSERT_EQ(genbuffs(&child, prefix, "second", 1, 222), GenStatus::ok);
    EXPECT_EQ(child.slot, 2);
    EXPECT_EQ(child.summary_number, 1);
    EXPECT_EQ(role(child), 1);
    EXPECT_EQ(title(child), "SCENARIO VIEW - CHILD");
    // Both map the same summary bytes.
    master.summary_data[10] = 0x5C;
    EXPECT_EQ(child.summary_data[10], 0x5C);

    ClientSlots single;
    // A single client maps its own area 3, newly created and cleared, so the byte written through
    // area 1 does not show here.
    ASSERT_EQ(genbuffs(&single, prefix, "third", 0, 333), GenStatus::ok);
    EXPECT_EQ(single.slot, 3);
    EXPECT_EQ(title(single), "IC VIEW - MASTER");
    EXPECT_EQ(single.summary_number, 3);
    EXPECT_EQ(single.summary_data[10], 0);
}

TEST_F(ClientTableTest, FullTableAndReleasedOrAbandonedSlots) {
    // Nineteen clients fill slots 1 to 19. Slot 0 is never claimed, so the next one gets no_slot.
    ClientSlots slots[19];
    for (int i = 0; i < 19; i++)
        ASSERT_EQ(genbuffs(&slots[i], prefix, "c", 0, 1), GenStatus::ok) << i;
    ClientSlots extra;
    EXPECT_EQ(genbuffs(&extra, prefix, "c", 0, 1), GenStatus::no_slot);

    release_client_slot(&slots[4]);  // slot 5 free again
    ClientSlots again;
    ASSERT_EQ(genbuffs(&again, prefix, "c", 0, 1), GenStatus::ok);
    EXPECT_EQ(again.slot, 5);

    // A slot whose owner process is gone counts as free.
    pid_t pid = fork();
    // The child exits at once and is reaped, so its process id names no process. Writing it as
    // slot 9's owner makes that slot look abandoned.
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    uint8_t* s9 = slots[8].my_slot();
    put_i32(s9, kSlotSummary, pid);
    ClientSlots reuse;
    ASSERT_EQ(genbuffs(&reuse, prefix, "c", 0, 1), GenStatus::ok);
    // Slots 1 to 8 are owned by this live process, so 9 is the first free one.
    EXPECT_EQ(reuse.slot, 9);
}

TEST_F(ClientTableTest, ChildOfAFreeSlotIsRefused) {
    ClientSlots child;
    // Slot 7 is not in use in a new table, and 40 lies beyond the 20 slots; both are refused.
    EXPECT_EQ(genbuffs(&child, prefix, "orphan", 7, 1), GenStatus::no_master);
    ClientSlots bad;
    EXPECT_EQ(genbuffs(&bad, prefix, "orphan", 40, 1), GenStatus::no_master);
}

}  // namespace
}  // namespace pb::screen
