// Record files and key index access of the document writers.
#include "business/documents/doc_common.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "business/documents/test_site.h"
#include "business/records.h"
#include "engine/engine.h"

namespace {

using namespace doctest;
using namespace pb;

// The index look-ups of a request work whatever became of the engine
// before: an earlier request's start, a shutdown in between, or none.
TEST(DocumentIndexes, WorkAfterTheEngineWasShutDown) {
    TestSite site;
    int32_t an = site.add_account("ACME", "Acme Moulding");
    {
        AccountIndex first(site.ctx());
        EXPECT_EQ(first.find("ACME"), an);
    }
    kf_shutdown();
    for (int round = 0; round < 2; ++round) {
        AccountIndex index(site.ctx());
        EXPECT_EQ(index.find("ACME"), an) << "round " << round;
        EXPECT_EQ(index.find("ACM"), -1);
        ScratchIndex scratch(site.ctx());
        scratch.add("B", 2);
        scratch.add("a", 1);
        std::vector<std::string> keys;
        scratch.walk([&](const std::string& k, int32_t) {
            keys.push_back(k);
            return true;
        });
        EXPECT_EQ(keys, (std::vector<std::string>{"a", "B"}));
        EXPECT_TRUE(site.exists("key3"));
    }
    EXPECT_FALSE(site.exists("key3"));
    kf_init(0, 0);  // as the other tests of this program expect it
}

// A record the document writers store (a print count, a period close, an
// export flag) goes to a file only its owner can read, like the host's.
TEST(DocumentRecords, WrittenRecordsReadBackAndNewFilesAreOwnerOnly) {
    TestSite site;
    const std::string path = site.path("qxbtest");
    std::vector<uint8_t> rec(post::SIZE, 0x5a), back(post::SIZE, 0);
    EXPECT_EQ(rf_count(path.c_str(), long(post::SIZE)), -1);  // missing
    ASSERT_TRUE(write_record(path, 2, post::SIZE, rec.data()));
    EXPECT_EQ(rf_count(path.c_str(), long(post::SIZE)), 2);
    ASSERT_TRUE(read_record(path, 2, post::SIZE, back.data()));
    EXPECT_EQ(back, rec);
    EXPECT_FALSE(read_record(path, 3, post::SIZE, back.data()));
    EXPECT_FALSE(write_record(path, 0, post::SIZE, rec.data()));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
