// Shared index files across a machine crash, and the journal's handling of
// files it does not belong to.
//
// The crash is simulated by the disk of volatile_disk.h.
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>

#include "engine/io_layer.h"
#include "engine/test_util.h"
#include "engine/volatile_disk.h"

namespace kftest {
namespace {

struct Op {
    bool insert;
    ModelEntry e;
};

std::vector<ModelEntry> model_list(const Model& m) {
    return std::vector<ModelEntry>(m.begin(), m.end());
}

bool same(const std::vector<ModelEntry>& a, const std::vector<ModelEntry>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].key != b[i].key || a[i].value != b[i].value) return false;
    return true;
}

// Starts the engine, opens the file shared (for reading only when asked),
// walks it and stops the engine again. Empty when it cannot be opened.
std::vector<ModelEntry> entries_after_start(const std::string& path, bool read_only = false) {
    std::vector<ModelEntry> got;
    if (kf_init(0, 512) != 1) return got;
    KeyFileHandle* h = kf_open_ex(path.c_str(), nullptr, 1, read_only ? 1 : 0);
    if (h) {
        got = walk_forward(h);
        kf_close(h);
    }
    kf_shutdown();
    return got;
}

// Inserts and deletes on a shared file until the disk dies at a random
// write, then starts again as after a reboot: the file must hold exactly
// the changes that returned, plus at most the one under way, and be sound.
struct CrashCase {
    int page_size;
    int buffers;
    // How the next start opens the file: 0 exclusively, 1 shared,
    // 2 shared and only for reading.
    int reopen;
};

class PowerLoss : public ::testing::TestWithParam<CrashCase> {};

TEST_P(PowerLoss, FileHoldsEveryFinishedChange) {
    const CrashCase c = GetParam();
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(testing::Message()
                     << "page " << c.page_size << " buffers " << c.buffers << " seed " << seed);
        ScratchDir dir;
        std::string path = dir.path("crash.idx");
        std::mt19937 rng(seed * 7919 + uint32_t(c.page_size));
        ASSERT_EQ(1, kf_init(c.buffers, 512));
        KeyFileHandle* h = kf_create(path.c_str(), nullptr, c.page_size);
        ASSERT_NE(nullptr, h);
        ASSERT_EQ(1, kf_close(h));
        h = kf_open_ex(path.c_str(), nullptr, 1, 0);
        ASSERT_NE(nullptr, h);
        // Enough changes to pass a checkpoint in some runs.
        VolatileDisk::install(&rng, long(rng() % 12000));
        Model done;
        Model under_way;
        uint32_t next_value = 1;
        for (int step = 0; step < 4000 && !VolatileDisk::dead; ++step) {
            under_way = done;
            bool del = !done.empty() && rng() % 3 == 0;
            if (del) {
                auto it = done.begin();
                std::advance(it, long(rng() % done.size()));
                ModelEntry e = *it;
                under_way.erase(under_way.find(e));
                int rc = kf_delete(h, e.key.data(), int(e.key.size()), e.value);
                if (VolatileDisk::dead) break;
                ASSERT_EQ(1, rc);
            } else {
                char key[40];
                int len = snprintf(key, sizeof key, "K%08X%.*s", unsigned(rng()), int(rng() % 20),
                                   "abcdefghijklmnopqrst");
                ModelEntry e{std::string(key, size_t(len)), next_value++};
                under_way.insert(e);
                int rc = kf_insert(h, key, len, e.value, 1);
                if (VolatileDisk::dead) break;
                ASSERT_EQ(1, rc);
            }
            done = under_way;
        }
        if (!VolatileDisk::dead) VolatileDisk::crash();
        kf_shutdown();  // writes go nowhere now

        ASSERT_EQ(1, kf_init(0, 512));
        h = c.reopen == 0 ? kf_open(path.c_str(), nullptr)
                          : kf_open_ex(path.c_str(), nullptr, 1, c.reopen == 2);
        ASSERT_NE(nullptr, h) << "error " << kf_last_error();
        std::vector<ModelEntry> got = walk_forward(h);
        EXPECT_TRUE(same(got, model_list(done)) || same(got, model_list(under_way)))
            << got.size() << " entries, finished " << done.size();
        ASSERT_EQ(1, kf_close(h));
        ASSERT_EQ(1, kf_shutdown());
        EXPECT_EQ("", check_text(path));
    }
}

INSTANTIATE_TEST_SUITE_P(JournalCrash, PowerLoss,
                         ::testing::Values(CrashCase{92, 6, 1}, CrashCase{92, 16, 0},
                                           CrashCase{92, 16, 2}, CrashCase{512, 16, 1},
                                           CrashCase{512, 6, 0}, CrashCase{512, 6, 2}),
                         [](const ::testing::TestParamInfo<CrashCase>& i) {
                             return "page" + std::to_string(i.param.page_size) + "_buffers" +
                                    std::to_string(i.param.buffers) +
                                    (i.param.reopen == 0   ? "_exclusive"
                                     : i.param.reopen == 1 ? "_shared"
                                                           : "_reader");
                         });

// The first changes of a shared file whose journal is new: a file used only
// exclusively so far (no journal yet), or one the check tool has settled
// (an empty journal). The power goes at every write of the first changes in
// turn; the entries the file held before and every change that returned
// must be there after the restart.
struct FirstChangeCase {
    const char* name;
    bool settled_first;
};

class FirstSharedChange : public ::testing::TestWithParam<FirstChangeCase> {};

void first_change_crash(const FirstChangeCase& c, long crash_at, uint32_t seed) {
    ScratchDir dir;
    std::string path = dir.path("first.idx");
    std::mt19937 rng(seed * 104729 + uint32_t(crash_at));
    Model done;
    ASSERT_EQ(1, kf_init(16, 512));
    KeyFileHandle* h = kf_create(path.c_str(), nullptr, 92);
    ASSERT_NE(nullptr, h);
    for (uint32_t i = 0; i < 31; ++i) {
        ModelEntry e{"entry" + std::to_string(100 + i * 3), i};
        ASSERT_EQ(1, kf_insert(h, e.key.data(), int(e.key.size()), e.value, 0));
        done.insert(e);
    }
    ASSERT_EQ(1, kf_close(h));
    if (c.settled_first) {
        ASSERT_EQ(1, kf_settle(path.c_str()));
    }
    h = kf_open_ex(path.c_str(), nullptr, 1, 0);
    ASSERT_NE(nullptr, h);
    VolatileDisk::install(&rng, crash_at);
    Model under_way = done;
    for (uint32_t i = 0; i < 6 && !VolatileDisk::dead; ++i) {
        under_way = done;
        ModelEntry e{"entry" + std::to_string(101 + i * 12), 500 + i};
        under_way.insert(e);
        int rc = kf_insert(h, e.key.data(), int(e.key.size()), e.value, 0);
        if (VolatileDisk::dead) break;
        ASSERT_EQ(1, rc);
        done = under_way;
    }
    if (!VolatileDisk::dead) VolatileDisk::crash();
    kf_shutdown();

    std::vector<ModelEntry> got = entries_after_start(path);
    EXPECT_TRUE(same(got, model_list(done)) || same(got, model_list(under_way)))
        << got.size() << " entries, finished " << done.size();
    EXPECT_EQ("", check_text(path));
}

TEST_P(FirstSharedChange, CrashKeepsEarlierEntriesAndFinishedChanges) {
    for (long crash_at = 0; crash_at < 90; ++crash_at) {
        for (uint32_t seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE(testing::Message() << "crash at write " << crash_at << " seed " << seed);
            first_change_crash(GetParam(), crash_at, seed);
            if (HasFailure()) {
                kf_shutdown();  // the engine may still be started after a failed assertion
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(JournalCrash, FirstSharedChange,
                         ::testing::Values(FirstChangeCase{"used_exclusively", false},
                                           FirstChangeCase{"settled_by_check", true}),
                         [](const ::testing::TestParamInfo<FirstChangeCase>& i) {
                             return std::string(i.param.name);
                         });

// A change whose journal record cannot be synced is not made: the call
// fails, the file keeps its last state (no mark left on its header), and
// the next change goes through.
int (*g_real_flush)(int) = nullptr;
int g_flush_failures = 0;
int failing_flush(int fd) {
    if (g_flush_failures > 0) {
        --g_flush_failures;
        kf_io_set_error(5);
        return -1;
    }
    return g_real_flush(fd);
}

TEST(JournalCrash, ChangeThatCannotBeJournaledIsNotMade) {
    ScratchDir dir;
    std::string path = dir.path("fail.idx");
    ASSERT_EQ(1, kf_init(0, 0));
    KeyFileHandle* h = kf_create(path.c_str(), nullptr, 0);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, kf_close(h));
    h = kf_open_ex(path.c_str(), nullptr, 1, 0);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, kf_insert(h, "first", 5, 1, 0));
    IoLayer* io = kf_io_layer();
    g_real_flush = io->flush;
    io->flush = failing_flush;
    g_flush_failures = 1;
    EXPECT_EQ(-1, kf_insert(h, "second", 6, 2, 0));
    EXPECT_NE(0u, kf_last_error());
    EXPECT_EQ("", check_text(path));  // no interrupted mark either
    uint32_t v = 0;
    EXPECT_EQ(-3, kf_locate(h, "second", 6, &v));
    EXPECT_EQ(KF_LOCATE_EQUAL, kf_locate(h, "first", 5, &v));
    ASSERT_EQ(1, kf_insert(h, "third", 5, 3, 0));
    io->flush = g_real_flush;
    ASSERT_EQ(1, kf_close(h));
    ASSERT_EQ(1, kf_shutdown());
    std::vector<ModelEntry> got = entries_after_start(path, true);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("first", got[0].key);
    EXPECT_EQ("third", got[1].key);
    EXPECT_EQ("", check_text(path));
}

// Leaves a shared file the way a writer killed after `changes` inserts
// leaves it: every change journaled and written over the file, the journal
// not emptied (no close). Runs in a child process, before this process
// starts its engine. Keys are "k0", "k1", ...
void killed_writer(const std::string& path, int changes) {
    pid_t pid = fork();
    if (pid == 0) {
        if (kf_init(0, 0) != 1) _exit(10);
        KeyFileHandle* h = kf_open_ex(path.c_str(), nullptr, 1, 0);
        if (!h) _exit(11);
        for (int i = 0; i < changes; ++i) {
            std::string k = "k" + std::to_string(i);
            if (kf_insert(h, k.data(), int(k.size()), uint32_t(i), 0) != 1) _exit(12);
        }
        _exit(0);
    }
    int st = -1;
    ASSERT_EQ(pid, waitpid(pid, &st, 0));
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

void make_index(const std::string& path, int page_size) {
    ASSERT_EQ(1, kf_init(0, 0));
    KeyFileHandle* h = kf_create(path.c_str(), nullptr, page_size);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, kf_close(h));
    ASSERT_EQ(1, kf_shutdown());
}

// A journal left by another file of the same name (the file was replaced)
// is not replayed into the new one.
TEST(JournalCrash, JournalOfAReplacedFileIsIgnored) {
    ScratchDir dir;
    std::string path = dir.path("swap.idx");
    std::string other = dir.path("other.idx");
    make_index(path, 0);
    make_index(other, 0);
    killed_writer(path, 3);
    // The journal holds the inserts; a rebuilt file takes the name.
    ASSERT_EQ(0, rename(other.c_str(), path.c_str()));
    ASSERT_EQ(1, kf_init(0, 0));
    KeyFileHandle* h = kf_open_ex(path.c_str(), nullptr, 1, 0);
    ASSERT_NE(nullptr, h);
    uint32_t v = 0;
    EXPECT_EQ(-3, kf_locate(h, "k0", 2, &v));
    ASSERT_EQ(1, kf_insert(h, "new", 3, 2, 0));
    ASSERT_EQ(1, kf_close(h));
    ASSERT_EQ(1, kf_shutdown());
    EXPECT_EQ("", check_text(path));
}

// A file created anew under the name of one a writer left records for (the
// new file may even get the old one's inode number) starts empty.
TEST(JournalCrash, FileCreatedAnewDoesNotGetTheOldRecords) {
    ScratchDir dir;
    std::string path = dir.path("again.idx");
    make_index(path, 0);
    killed_writer(path, 3);
    make_index(path, 0);
    EXPECT_TRUE(entries_after_start(path).empty());
    EXPECT_EQ("", check_text(path));
}

// A record damaged in the middle of the journal: replaying the records
// before it would put older pages over newer ones, so the file is not
// opened (error 33) and left as it is; without the journal it opens whole.
TEST(JournalCrash, DamagedJournalIsNotReplayed) {
    ScratchDir dir;
    std::string path = dir.path("rot.idx");
    make_index(path, 92);
    killed_writer(path, 30);
    std::string jnl = path + ".jnl";
    FILE* j = fopen(jnl.c_str(), "r+b");
    ASSERT_NE(nullptr, j);
    fseek(j, 3 * 4096 + 60, SEEK_SET);  // inside the third record's pages
    int c = fgetc(j);
    fseek(j, 3 * 4096 + 60, SEEK_SET);
    fputc(c ^ 0x5A, j);
    fclose(j);
    std::string before = check_text(path);
    ASSERT_EQ(1, kf_init(0, 0));
    kf_set_message_hook([](const char*) {});
    EXPECT_EQ(nullptr, kf_open_ex(path.c_str(), nullptr, 1, 0));
    EXPECT_EQ(uint32_t(KF_ERR_CORRUPT), kf_last_error());
    kf_set_message_hook(nullptr);
    ASSERT_EQ(1, kf_shutdown());
    EXPECT_EQ(before, check_text(path));
    ASSERT_EQ(0, unlink(jnl.c_str()));
    EXPECT_EQ(30u, entries_after_start(path).size());
    EXPECT_EQ("", check_text(path));
}

// A journal forgotten because its records are covered elsewhere (a change
// group's journal after a crash) starts a new generation, with a number of
// its own, in the space the old records still fill. Whatever numbers those
// records carry, the next start must neither take them for a damaged
// journal nor replay them: here every old record left beyond the new
// generation's first is renumbered to follow it.
TEST(JournalCrash, RecordsOfAForgottenJournalNeverCount) {
    ScratchDir dir;
    std::string path = dir.path("forgot.idx");
    make_index(path, 92);
    killed_writer(path, 30);  // 30 records, one block each
    ASSERT_EQ(1, kf_init(0, 0));
    ASSERT_EQ(1, kf_forget_journal(path.c_str()));
    KeyFileHandle* h = kf_open_ex(path.c_str(), nullptr, 1, 0);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, kf_insert(h, "new", 3, 99, 0));
    ASSERT_EQ(1, kf_close(h));
    ASSERT_EQ(1, kf_shutdown());

    FILE* j = fopen((path + ".jnl").c_str(), "r+b");
    ASSERT_NE(nullptr, j);
    unsigned char head[32];
    ASSERT_EQ(1u, fread(head, sizeof head, 1, j));
    const uint32_t next = kf_get_u32(head + 24);  // the generation's next record
    for (long at = 2 * 4096; fseek(j, at, SEEK_SET) == 0 && fread(head, 8, 1, j) == 1; at += 4096) {
        if (memcmp(head, "PBKR", 4) != 0) continue;
        unsigned char number[4];
        kf_put_u32(number, next + 1);
        fseek(j, at + 4, SEEK_SET);
        fwrite(number, 4, 1, j);
    }
    fclose(j);

    std::vector<ModelEntry> got = entries_after_start(path);
    EXPECT_EQ(31u, got.size());
    EXPECT_EQ("", check_text(path));
}

// The last process to close a shared file empties its journal: the next
// start has nothing to replay.
TEST(JournalCrash, LastCloseEmptiesTheJournal) {
    ScratchDir dir;
    std::string path = dir.path("tidy.idx");
    make_index(path, 0);
    ASSERT_EQ(1, kf_init(0, 0));
    KeyFileHandle* h = kf_open_ex(path.c_str(), nullptr, 1, 0);
    ASSERT_NE(nullptr, h);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(1, kf_insert(h, "x", 1, uint32_t(i), 1));
    ASSERT_EQ(1, kf_close(h));
    ASSERT_EQ(1, kf_shutdown());
    // Damage where the records were: an emptied journal does not care.
    FILE* j = fopen((path + ".jnl").c_str(), "r+b");
    ASSERT_NE(nullptr, j);
    fseek(j, 4096 + 60, SEEK_SET);
    fputc(0x77, j);
    fclose(j);
    EXPECT_EQ(5u, entries_after_start(path).size());
}

}  // namespace
}  // namespace kftest
