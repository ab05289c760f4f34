// The C++ layer: scoped engine starts (nested, around an engine started by
// hand, across kf_shutdown), self-closing handles and the current key.
#include "engine/engine_cpp.h"
#include "engine/test_util.h"

namespace kftest {
namespace {

TEST(EngineScope, NestedScopesStartOnceAndStopAtTheLastEnd) {
    ASSERT_EQ(0u, kf_started());
    {
        kf::EngineScope outer;
        ASSERT_TRUE(outer.ok());
        uint32_t start = kf_started();
        {
            kf::EngineScope inner(64, 1024);
            EXPECT_EQ(start, kf_started());
        }
        EXPECT_EQ(start, kf_started());
    }
    EXPECT_EQ(0u, kf_started());
}

TEST(EngineScope, EngineStartedByHandIsLeftRunning) {
    ASSERT_EQ(1, kf_init(0, 0));
    { kf::EngineScope scope; }
    EXPECT_NE(0u, kf_started());
    EXPECT_EQ(1, kf_shutdown());
}

TEST(EngineScope, ShutdownInsideAScopeIsNoticed) {
    ScratchDir dir;
    std::string path = dir.path("a.idx");
    {
        kf::EngineScope outer;
        kf::KeyFile f = kf::KeyFile::create(path.c_str());
        ASSERT_TRUE(f);
        ASSERT_EQ(1, kf_insert(f.get(), "k", 1, 1, 0));
        // Someone stops the engine: the handle is gone with it.
        ASSERT_EQ(1, kf_shutdown());
        EXPECT_FALSE(f);
        {
            // A later scope starts it again, and ends it again.
            kf::EngineScope again;
            ASSERT_TRUE(again.ok());
            kf::KeyFile g = kf::KeyFile::open(path.c_str());
            ASSERT_TRUE(g);
            uint32_t v = 0;
            EXPECT_EQ(1, kf_first(g.get(), &v));
            EXPECT_EQ(1u, v);
            EXPECT_FALSE(f);  // a handle of the earlier start stays gone
        }
        EXPECT_NE(0u, kf_started());  // the outer scope still holds it
    }                                 // f closes nothing here
    EXPECT_EQ(0u, kf_started());
    // A scope's start stopped by hand and restarted by someone else is not
    // the scope's to stop.
    {
        kf::EngineScope scope;
        ASSERT_EQ(1, kf_shutdown());
        ASSERT_EQ(1, kf_init(0, 0));
    }
    EXPECT_NE(0u, kf_started());
    EXPECT_EQ(1, kf_shutdown());
}

class KeyFileTest : public EngineTest {};

TEST_F(KeyFileTest, HandleClosesItselfAndMoves) {
    std::string path = dir_.path("b.idx");
    {
        kf::KeyFile f = kf::KeyFile::create(path.c_str(), 92);
        ASSERT_TRUE(f);
        ASSERT_EQ(1, kf_insert(f.get(), "abc", 3, 7, 0));
        kf::KeyFile g = std::move(f);
        EXPECT_FALSE(f);
        ASSERT_TRUE(g);
        f = std::move(g);
        ASSERT_TRUE(f);
    }
    // Closed: the file opens in the other sharing mode.
    kf::KeyFile s = kf::KeyFile::open(path.c_str(), 1, 1);
    ASSERT_TRUE(s) << "error " << kf_last_error();
    EXPECT_EQ(1, s.close());
    EXPECT_FALSE(s);
    EXPECT_EQ(1, s.close());  // nothing open
    EXPECT_FALSE(kf::KeyFile::open(dir_.path("none.idx").c_str()));
    EXPECT_EQ(uint32_t(KF_ERR_OPEN), kf_last_error());
    kf::KeyFile r = kf::KeyFile::open(path.c_str());
    KeyFileHandle* h = r.release();
    EXPECT_FALSE(r);
    EXPECT_EQ(1, kf_close(h));
}

TEST_F(KeyFileTest, CurrentKeyAsText) {
    kf::KeyFile f = kf::KeyFile::create(dir_.path("c.idx").c_str());
    ASSERT_TRUE(f);
    std::string key;
    EXPECT_FALSE(kf::current_key(f.get(), &key));
    std::string with_zero("a\0b", 3), long_key(300, 'x');
    ASSERT_EQ(1, kf_insert(f.get(), with_zero.data(), 3, 1, 0));
    ASSERT_EQ(1, kf_insert(f.get(), long_key.data(), 300, 2, 0));
    ASSERT_EQ(1, kf_insert(f.get(), "", 0, 3, 0));
    uint32_t v;
    ASSERT_EQ(1, kf_first(f.get(), &v));
    EXPECT_TRUE(kf::current_key(f.get(), &key));
    EXPECT_EQ("", key);
    ASSERT_EQ(1, kf_next(f.get(), &v));
    EXPECT_EQ(with_zero, kf::current_key(f.get()));
    ASSERT_EQ(1, kf_next(f.get(), &v));
    EXPECT_EQ(long_key, kf::current_key(f.get()));
    EXPECT_EQ(KF_AFTER_LAST, kf_next(f.get(), &v));
    key = "stale";
    EXPECT_FALSE(kf::current_key(f.get(), &key));
    EXPECT_EQ("", key);
    EXPECT_EQ("", kf::current_key(nullptr));
}

TEST_F(KeyFileTest, CurrentKeyTellsWhenItsEntryWentAway) {
    std::string path = dir_.path("m.idx");
    kf::KeyFile a = kf::KeyFile::create(path.c_str());
    ASSERT_TRUE(a);
    ASSERT_EQ(1, kf_insert(a.get(), "a", 1, 1, 0));
    ASSERT_EQ(1, kf_insert(a.get(), "b", 1, 2, 0));
    ASSERT_EQ(1, kf_insert(a.get(), "c", 1, 3, 0));
    kf::KeyFile b = kf::KeyFile::open(path.c_str());
    ASSERT_TRUE(b);
    uint32_t v;
    ASSERT_EQ(KF_LOCATE_EQUAL, kf_locate(a.get(), "b", 1, &v));
    std::string key;
    bool moved = true;
    EXPECT_TRUE(kf::current_key(a.get(), &key, &moved));
    EXPECT_EQ("b", key);
    EXPECT_FALSE(moved);
    // The entry under the handle is deleted through another handle: the
    // key is the one that took its place, and the move is told.
    ASSERT_EQ(1, kf_delete(b.get(), "b", 1, 2));
    EXPECT_TRUE(kf::current_key(a.get(), &key, &moved));
    EXPECT_EQ("c", key);
    EXPECT_TRUE(moved);
    EXPECT_TRUE(kf::current_key(a.get(), &key, &moved));
    EXPECT_FALSE(moved);  // told once
}

}  // namespace
}  // namespace kftest
