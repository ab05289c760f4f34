// Shared blocks: created zero-filled, seen by two mappings at once.
#include "platform/shared_block.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "testsupport/scratch_dir.h"

namespace pb {
namespace {

TEST(SharedBlock, CreatedZeroFilledAndSharedBetweenMappings) {
    test::ScratchDir scratch("pbblk");
    const std::string& dir = scratch.root();
    std::string path = dir + "/LEDGERDSHARE";
    SharedBlock a, b;
    // The second mapping uses create=false, so it only succeeds because the first open created the
    // file.
    ASSERT_TRUE(a.open(path, 99 * 10130));
    ASSERT_TRUE(b.open(path, 99 * 10130, false));
    // Every 997th byte is sampled to show the new file starts zero-filled.
    for (size_t i = 0; i < a.size(); i += 997) ASSERT_EQ(0, a.data()[i]);
    a.data()[10130 * 5 + 7] = 0x5a;
    // Byte 50657 (10130 * 5 + 7) written through one mapping is read through the other, since both
    // map the same file pages.
    EXPECT_EQ(0x5a, b.data()[10130 * 5 + 7]);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // 99 * 10130 = 1002870 bytes: the file has exactly the requested size.
    EXPECT_EQ(99 * 10130, st.st_size);
    SharedBlock c;
    EXPECT_FALSE(c.open(dir + "/missing", 20, false));
    a.close();
    b.close();
}

}  // namespace
}  // namespace pb
