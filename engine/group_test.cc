// Change groups: the changes of many calls made durable by the caller's
// journal in one step, nothing of a group whose journal write failed, and
// after a machine crash the file holds exactly the groups the caller's
// journal holds once it has replayed them with kf_apply_change.
#include <cstring>
#include <map>
#include <random>

#include "engine/io_layer.h"
#include "engine/test_util.h"
#include "engine/volatile_disk.h"

namespace kftest {
namespace {

// The caller's journal, kept in memory: what the sink was handed, per
// group, as one entry per file.
struct SavedFile {
    std::string path;
    uint32_t page_size;
    std::vector<unsigned char> header;
    std::map<uint32_t, std::vector<unsigned char>> pages;
};
struct MemoryJournal {
    std::vector<std::vector<SavedFile>> groups;
    bool fail = false;
    int calls = 0;
};

int save_group(void* context, const KfGroupFile* files, int count) {
    MemoryJournal* j = static_cast<MemoryJournal*>(context);
    ++j->calls;
    if (j->fail) return -1;
    std::vector<SavedFile> g;
    for (int i = 0; i < count; ++i) {
        SavedFile s{files[i].path,
                    files[i].page_size,
                    std::vector<unsigned char>(files[i].header, files[i].header + 36),
                    {}};
        for (uint32_t p = 0; p < files[i].page_count; ++p)
            s.pages[files[i].pages[p]].assign(files[i].images[p],
                                              files[i].images[p] + files[i].page_size);
        g.push_back(std::move(s));
    }
    j->groups.push_back(std::move(g));
    return 1;
}

// Replays every saved group onto path as one change: the newest image of
// each page and the newest header.
void replay(const MemoryJournal& j, const std::string& path) {
    std::map<uint32_t, std::vector<unsigned char>> pages;
    std::vector<unsigned char> header;
    for (const auto& g : j.groups)
        for (const SavedFile& s : g) {
            if (s.path != path) continue;
            for (const auto& [n, img] : s.pages) pages[n] = img;
            header = s.header;
        }
    if (header.empty()) return;
    // The file's own journal holds unsynced records of the groups, perhaps
    // torn anywhere: the saved groups cover them.
    ASSERT_EQ(1, kf_forget_journal(path.c_str()));
    std::vector<uint32_t> numbers;
    std::vector<unsigned char> images;
    for (const auto& [n, img] : pages) {
        numbers.push_back(n);
        images.insert(images.end(), img.begin(), img.end());
    }
    KeyFileHandle* h = kf_open_ex(path.c_str(), nullptr, 1, 0);
    ASSERT_NE(nullptr, h) << kf_last_error();
    ASSERT_EQ(1, kf_apply_change(h, header.data(), uint32_t(numbers.size()), numbers.data(),
                                 images.data()));
    ASSERT_EQ(1, kf_close(h));
}

std::vector<ModelEntry> entries(const std::string& path) {
    std::vector<ModelEntry> got;
    KeyFileHandle* h = kf_open_ex(path.c_str(), nullptr, 1, 1);
    if (!h) return got;
    got = walk_forward(h);
    kf_close(h);
    return got;
}

bool same(const std::vector<ModelEntry>& got, const Model& m) {
    if (got.size() != m.size()) return false;
    auto it = m.begin();
    for (const ModelEntry& e : got) {
        if (e.key != it->key || e.value != it->value) return false;
        ++it;
    }
    return true;
}

int g_flushes = 0;
int (*g_posix_flush)(int) = nullptr;
int counting_flush(int fd) {
    ++g_flushes;
    return g_posix_flush(fd);
}

class ChangeGroup : public EngineTest {
  protected:
    KeyFileHandle* shared_file(const std::string& name, int page_size = 512) {
        path_ = dir_.path(name);
        KeyFileHandle* c = kf_create(path_.c_str(), nullptr, page_size);
        EXPECT_NE(nullptr, c);
        EXPECT_EQ(1, kf_close(c));
        return kf_open_ex(path_.c_str(), nullptr, 1, 0);
    }
    std::string path_;
};

TEST_F(ChangeGroup, ChangesWaitForTheEndAndAreMadeWithoutASyncOfTheirOwn) {
    KeyFileHandle* h = shared_file("group.idx", 92);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, kf_insert(h, "before", 6, 1, 0));
    IoLayer* io = kf_io_layer();
    g_posix_flush = io->flush;
    io->flush = counting_flush;
    g_flushes = 0;
    MemoryJournal j;
    ASSERT_EQ(1, kf_group_begin());
    Model m{{"before", 1}};
    for (uint32_t i = 0; i < 60; ++i) {
        std::string k = "key" + std::to_string(i * 7919 % 1000);
        ASSERT_EQ(1, kf_insert(h, k.data(), int(k.size()), i + 2, 1));
        m.insert({k, i + 2});
    }
    ASSERT_EQ(1, kf_delete(h, "before", 6, 1));
    m.erase(m.begin());
    // The calls of this process see the group's changes.
    uint32_t v = 0;
    EXPECT_EQ(KF_LOCATE_EQUAL, kf_locate(h, "key0", 4, &v));
    EXPECT_EQ(1, kf_flush(h));
    ASSERT_EQ(1, kf_group_commit(save_group, &j));
    io->flush = g_posix_flush;
    EXPECT_EQ(0, g_flushes);  // the caller's journal is the one sync
    ASSERT_EQ(1u, j.groups.size());
    ASSERT_EQ(1u, j.groups[0].size());
    EXPECT_EQ(path_, j.groups[0][0].path);
    EXPECT_GT(j.groups[0][0].pages.size(), 3u);  // splits over many pages
    EXPECT_EQ(61u + 1u, kf_change_counter(h));
    ASSERT_EQ(1, kf_close(h));
    EXPECT_TRUE(same(entries(path_), m));
    EXPECT_EQ("", check_text(path_));
}

TEST_F(ChangeGroup, NothingOfAGroupIsMadeWhenItsJournalFailsOrItIsAborted) {
    KeyFileHandle* h = shared_file("fail.idx", 92);
    ASSERT_NE(nullptr, h);
    Model m;
    for (uint32_t i = 0; i < 20; ++i) {
        std::string k = "old" + std::to_string(i);
        ASSERT_EQ(1, kf_insert(h, k.data(), int(k.size()), i, 0));
        m.insert({k, i});
    }
    for (int round = 0; round < 2; ++round) {
        MemoryJournal j;
        j.fail = true;
        ASSERT_EQ(1, kf_group_begin());
        for (uint32_t i = 0; i < 40; ++i) {
            std::string k = "new" + std::to_string(i);
            ASSERT_EQ(1, kf_insert(h, k.data(), int(k.size()), i, 0));
        }
        ASSERT_EQ(1, kf_delete(h, "old3", 4, 3));
        if (round == 0)
            EXPECT_EQ(-1, kf_group_commit(save_group, &j));
        else
            kf_group_abort();
        EXPECT_TRUE(same(walk_forward(h), m));
    }
    // The file takes changes as before.
    ASSERT_EQ(1, kf_insert(h, "after", 5, 9, 0));
    m.insert({"after", 9});
    ASSERT_EQ(1, kf_close(h));
    EXPECT_TRUE(same(entries(path_), m));
    EXPECT_EQ("", check_text(path_));
}

// Groups of inserts and deletes until the disk dies at a random write; the
// next start replays the saved groups: the file must hold exactly the groups
// whose journal write returned, and be sound.
TEST(ChangeGroupCrash, FileHoldsEveryJournaledGroup) {
    for (int page_size : {92, 512}) {
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE(testing::Message() << "page " << page_size << " seed " << seed);
            ScratchDir dir;
            std::string path = dir.path("crash.idx");
            std::mt19937 rng(seed * 104729 + uint32_t(page_size));
            ASSERT_EQ(1, kf_init(16, 512));
            KeyFileHandle* h = kf_create(path.c_str(), nullptr, page_size);
            ASSERT_NE(nullptr, h);
            ASSERT_EQ(1, kf_close(h));
            h = kf_open_ex(path.c_str(), nullptr, 1, 0);
            ASSERT_NE(nullptr, h);
            VolatileDisk::install(&rng, long(rng() % 3000));
            MemoryJournal j;
            Model done;
            uint32_t next_value = 1;
            for (int group = 0; group < 400 && !VolatileDisk::dead; ++group) {
                Model under_way = done;
                ASSERT_EQ(1, kf_group_begin());
                int n = 1 + int(rng() % 12);
                for (int step = 0; step < n && !VolatileDisk::dead; ++step) {
                    if (!under_way.empty() && rng() % 3 == 0) {
                        auto it = under_way.begin();
                        std::advance(it, long(rng() % under_way.size()));
                        ModelEntry e = *it;
                        under_way.erase(it);
                        ASSERT_EQ(1, kf_delete(h, e.key.data(), int(e.key.size()), e.value));
                    } else {
                        char key[40];
                        int len = snprintf(key, sizeof key, "K%08X%.*s", unsigned(rng()),
                                           int(rng() % 20), "abcdefghijklmnopqrst");
                        ModelEntry e{std::string(key, size_t(len)), next_value++};
                        under_way.insert(e);
                        ASSERT_EQ(1, kf_insert(h, key, len, e.value, 1));
                    }
                }
                size_t saved = j.groups.size();
                kf_group_commit(save_group, &j);
                if (j.groups.size() > saved) done = under_way;
            }
            if (!VolatileDisk::dead) VolatileDisk::crash();
            kf_shutdown();  // writes go nowhere now
            *kf_io_layer() = VolatileDisk::posix;

            ASSERT_EQ(1, kf_init(0, 512));
            replay(j, path);
            EXPECT_TRUE(same(entries(path), done)) << done.size() << " entries journaled";
            ASSERT_EQ(1, kf_shutdown());
            EXPECT_EQ("", check_text(path));
        }
    }
}

}  // namespace
}  // namespace kftest
