// Index files opened shared by several processes. Child processes are
// forked before this process starts its own engine, run engine code, and
// report through pipes and a shared counter; every child is reaped (and
// killed at the latest when the test ends).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/check.h"
#include "engine/engine.h"
#include "engine/io_layer.h"
#include "testsupport/scratch_dir.h"

namespace {

struct Scratch : pb::test::ScratchDir {
    Scratch() : ScratchDir("kfshared") {}
};

// A forked child that is killed and reaped when it goes out of scope.
class Child {
  public:
    template <typename F>
    explicit Child(F body) {
        pid_ = fork();
        if (pid_ == 0) {
            int rc = body();
            _exit(rc);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Exit status, or -signal.
    int wait() {
        int st = 0;
        if (pid_ <= 0 || waitpid(pid_, &st, 0) != pid_) return -1000;
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    }
    void kill9() {
        if (pid_ > 0) kill(pid_, SIGKILL);
    }
    bool ok() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (pipe(fd) != 0) fd[0] = fd[1] = -1;
    }
    ~Pipe() {
        if (fd[0] >= 0) close(fd[0]);
        if (fd[1] >= 0) close(fd[1]);
    }
    void send(char c) { (void)!write(fd[1], &c, 1); }
    // Next byte, or 0 after 20 s without one (a child that died).
    char receive() {
        struct pollfd p = {fd[0], POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return 0;
        char c = 0;
        return read(fd[0], &c, 1) == 1 ? c : 0;
    }
};

std::string key_for(uint32_t i) {
    // Scattered order, account-shaped keys of varying length.
    uint32_t h = i * 2654435761u;
    char buf[48];
    snprintf(buf, sizeof buf, "01%02u%08X%.*s", i % 7, h, int(i % 13), "ABCDEFGHIJKLM");
    return buf;
}

std::string check_report(const std::string& path) {
    std::vector<std::string> problems;
    kf_check_file(path.c_str(), nullptr, &problems, nullptr);
    std::string s;
    for (const std::string& p : problems) s += p + "\n";
    return s;
}

void make_file(const std::string& path, int page_size) {
    ASSERT_EQ(1, kf_init(0, 512));
    KeyFileHandle* h = kf_create(path.c_str(), nullptr, page_size);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, kf_close(h));
    ASSERT_EQ(1, kf_shutdown());
}

// Leaves the engine stopped whatever the test did.
class SharedIndex : public ::testing::Test {
  protected:
    void TearDown() override { kf_shutdown(); }
};

// Each process sees the other's changes at its next operation, and a
// position whose entry the other process deleted reports warning 31.
TEST_F(SharedIndex, EachProcessSeesTheOthersChanges) {
    Scratch dir;
    std::string path = dir.path("shared.idx");
    make_file(path, 92);
    Pipe to_child, to_parent;
    Child child([&]() {
        if (kf_init(0, 0) != 1) return 10;
        KeyFileHandle* h = kf_open_ex(path.c_str(), nullptr, 1, 0);
        if (!h) return 11;
        uint32_t v = 0;
        if (to_child.receive() != 'a') return 12;
        if (kf_locate(h, "alpha", 5, &v) != KF_LOCATE_EQUAL || v != 1) return 13;
        if (kf_delete(h, "alpha", 5, 1) != 1) return 14;
        if (kf_insert(h, "beta", 4, 2, 0) != 1) return 15;
        to_parent.send('b');
        if (to_child.receive() != 'm') return 16;
        if (kf_delete(h, "key050", 6, 50) != 1) return 17;
        to_parent.send('d');
        kf_close(h);
        kf_shutdown();
        return 0;
    });
    ASSERT_TRUE(child.ok());
    ASSERT_EQ(1, kf_init(0, 0));
    KeyFileHandle* h = kf_open_ex(path.c_str(), nullptr, 1, 0);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, kf_insert(h, "alpha", 5, 1, 0));
    for (uint32_t i = 0; i < 100; ++i) {
        char k[8];
        snprintf(k, sizeof k, "key%03u", i);
        ASSERT_EQ(1, kf_insert(h, k, 6, i, 0));
    }
    to_child.send('a');
    ASSERT_EQ('b', to_parent.receive());
    uint32_t v = 0;
    EXPECT_EQ(KF_LOCATE_GREATER, kf_locate(h, "alpha", 5, &v));
    EXPECT_EQ(2u, v);
    ASSERT_EQ(KF_LOCATE_EQUAL, kf_locate(h, "key050", 6, &v));
    to_child.send('m');
    ASSERT_EQ('d', to_parent.receive());
    EXPECT_EQ(1, kf_next(h, &v));
    EXPECT_EQ(uint32_t(KF_WARN_MOVED), kf_last_error());
    EXPECT_EQ(51u, v);
    EXPECT_EQ(1, kf_next(h, &v));
    EXPECT_EQ(52u, v);
    EXPECT_EQ(0, child.wait());
    ASSERT_EQ(1, kf_close(h));
    ASSERT_EQ(1, kf_shutdown());
    EXPECT_EQ("", check_report(path));
}

// A file open exclusively in one process cannot be opened by another, in
// either mode; shared opens coexist.
TEST_F(SharedIndex, ExclusiveOpenKeepsOtherProcessesOut) {
    Scratch dir;
    std::string path = dir.path("excl.idx");
    make_file(path, 0);
    struct Case {
        int holder_shared, other_shared;
        bool other_gets_in;
    } cases[] = {{0, 1, false}, {0, 0, false}, {1, 0, false}, {1, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.holder_shared) + "/" + std::to_string(c.other_shared));
        Pipe opened, release;
        Child holder([&]() {
            if (kf_init(0, 0) != 1) return 10;
            KeyFileHandle* h = kf_open_ex(path.c_str(), nullptr, c.holder_shared, 0);
            if (!h) return 11;
            opened.send('o');
            if (release.receive() != 'r') return 12;
            kf_close(h);
            kf_shutdown();
            return 0;
        });
        ASSERT_TRUE(holder.ok());
        ASSERT_EQ('o', opened.receive());
        ASSERT_EQ(1, kf_init(0, 0));
        KeyFileHandle* h = kf_open_ex(path.c_str(), nullptr, c.other_shared, 0);
        EXPECT_EQ(c.other_gets_in, h != nullptr);
        if (!h) {
            EXPECT_EQ(uint32_t(KF_ERR_OPEN), kf_last_error());
        }
        if (h) kf_close(h);
        release.send('r');
        EXPECT_EQ(0, holder.wait());
        // Once the holder is gone the file opens in either mode.
        h = kf_open_ex(path.c_str(), nullptr, c.other_shared, 0);
        EXPECT_NE(nullptr, h);
        if (h) kf_close(h);
        ASSERT_EQ(1, kf_shutdown());
    }
}

// A reader walking while another process inserts sees a sound ordered
// index that holds every entry acknowledged before the walk began.
TEST_F(SharedIndex, ReaderWalksWhileWriterInserts) {
    Scratch dir;
    std::string path = dir.path("walk.idx");
    make_file(path, 92);
    const uint32_t total = 600;
    auto* acked = static_cast<std::atomic<uint32_t>*>(mmap(nullptr, sizeof(std::atomic<uint32_t>),
                                                           PROT_READ | PROT_WRITE,
                                                           MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void*>(acked));
    new (acked) std::atomic<uint32_t>(0);
    Child writer([&]() {
        if (kf_init(0, 0) != 1) return 10;
        KeyFileHandle* h = kf_open_ex(path.c_str(), nullptr, 1, 0);
        if (!h) return 11;
        for (uint32_t i = 0; i < total; ++i) {
            std::string k = key_for(i);
            if (kf_insert(h, k.data(), int(k.size()), i, 0) != 1) return 12;
            acked->store(i + 1);
        }
        kf_close(h);
        kf_shutdown();
        return 0;
    });
    ASSERT_TRUE(writer.ok());
    ASSERT_EQ(1, kf_init(0, 0));
    KeyFileHandle* h = kf_open_ex(path.c_str(), nullptr, 1, 1);
    ASSERT_NE(nullptr, h);
    int walks = 0;
    for (; walks < 400; ++walks) {
        uint32_t before = acked->load();
        std::vector<bool> seen(total, false);
        std::string prev;
        bool first = true;
        uint32_t v;
        int r = kf_first(h, &v);
        while (r == 1) {
            int len = 0;
            ASSERT_EQ(1, kf_key_length(h, &len));
            std::string k(size_t(len), '\0');
            ASSERT_EQ(1, kf_key(h, k.data(), len));
            if (!first) {
                ASSERT_LT(kf_default_compare(prev.data(), int(prev.size()), k.data(), len), 0)
                    << "walk " << walks << ": " << prev << " then " << k;
            }
            ASSERT_LT(v, total);
            ASSERT_EQ(key_for(v), k);
            seen[v] = true;
            prev = k;
            first = false;
            r = kf_next(h, &v);
        }
        ASSERT_EQ(KF_AFTER_LAST, r) << "walk " << walks << " error " << kf_last_error();
        for (uint32_t i = 0; i < before; ++i)
            ASSERT_TRUE(seen[i]) << "walk " << walks << " lost " << i;
        if (before == total) break;
    }
    EXPECT_EQ(0, writer.wait());
    EXPECT_GT(walks, 1);
    ASSERT_EQ(1, kf_close(h));
    ASSERT_EQ(1, kf_shutdown());
    EXPECT_EQ("", check_report(path));
    munmap(acked, sizeof(std::atomic<uint32_t>));
}

// A writer killed at a random point of its inserts, 30 times on one file.
// What it leaves is either sound or carries the mark of the interrupted
// change; the next process to open the file (for writing, or only for
// reading) finishes or undoes that change, after which the file is sound,
// holds every entry whose insert returned, and at most the one in flight.
TEST_F(SharedIndex, WriterKilledInTheMiddleOfInserts) {
    Scratch dir;
    std::string path = dir.path("crash.idx");
    auto* acked = static_cast<std::atomic<uint32_t>*>(mmap(nullptr, sizeof(std::atomic<uint32_t>),
                                                           PROT_READ | PROT_WRITE,
                                                           MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void*>(acked));
    std::mt19937 rng(7);
    uint32_t next_key = 0;
    int interrupted = 0;
    make_file(path, 92);
    std::vector<uint32_t> present;  // keys whose insert returned
    for (int round = 0; round < 30; ++round) {
        new (acked) std::atomic<uint32_t>(0);
        uint32_t start = next_key;
        Pipe ready;
        Child writer([&]() {
            if (kf_init(0, 0) != 1) return 10;
            KeyFileHandle* h = kf_open_ex(path.c_str(), nullptr, 1, 0);
            if (!h) return 11;
            ready.send('r');
            for (uint32_t i = start; i < start + 100000; ++i) {
                std::string k = key_for(i);
                if (kf_insert(h, k.data(), int(k.size()), i, 0) != 1) return 12;
                acked->store(i - start + 1);
            }
            return 0;
        });
        ASSERT_TRUE(writer.ok());
        ASSERT_EQ('r', ready.receive());
        usleep(2000 + rng() % 40000);
        writer.kill9();
        int st = writer.wait();
        ASSERT_EQ(-SIGKILL, st) << "writer ended on its own";
        uint32_t n = acked->load();
        next_key = start + n + 1;
        std::string report = check_report(path);
        if (!report.empty()) {
            ++interrupted;
            EXPECT_EQ(0u, report.find("header: a change was interrupted")) << report;
        }
        for (uint32_t i = 0; i < n; ++i) present.push_back(start + i);
        // Every third round a process that only reads comes first.
        int read_only = round % 3 == 0;
        ASSERT_EQ(1, kf_init(0, 0));
        KeyFileHandle* h = kf_open_ex(path.c_str(), nullptr, 1, read_only);
        ASSERT_NE(nullptr, h) << "round " << round << " error " << kf_last_error();
        for (uint32_t i : present) {
            std::string k = key_for(i);
            uint32_t v = 0;
            ASSERT_EQ(KF_LOCATE_EQUAL, kf_locate(h, k.data(), int(k.size()), &v))
                << "round " << round << " key " << i;
            ASSERT_EQ(i, v);
        }
        size_t entries = 0;
        uint32_t v = 0;
        for (int r = kf_first(h, &v); r == 1; r = kf_next(h, &v)) ++entries;
        ASSERT_GE(entries, present.size());
        ASSERT_LE(entries, present.size() + 1) << "round " << round;
        if (entries > present.size()) present.push_back(start + n);  // the one in flight
        ASSERT_EQ(1, kf_close(h));
        ASSERT_EQ(1, kf_shutdown());
        ASSERT_EQ("", check_report(path)) << "round " << round;
    }
    RecordProperty("interrupted", interrupted);
    munmap(acked, sizeof(std::atomic<uint32_t>));
}

// The writing process dies right after its change reached the journal,
// before it touched the index file. Another process that has the file open
// reads the state before that change; its own next change finishes the
// dead one's first, so both are there and the file is sound.
int g_journal_fd = -1, g_journal_syncs_left = 0;
IoLayer g_posix;
int open_noting_journal(const char* path, int writable, int shared) {
    int fd = g_posix.open(path, writable, shared);
    std::string p = path;
    if (fd >= 0 && p.size() > 4 && p.compare(p.size() - 4, 4, ".jnl") == 0) g_journal_fd = fd;
    return fd;
}
int create_noting_journal(const char* path) {
    int fd = g_posix.create_new(path);
    std::string p = path;
    if (fd >= 0 && p.size() > 4 && p.compare(p.size() - 4, 4, ".jnl") == 0) g_journal_fd = fd;
    return fd;
}
int flush_then_die(int fd) {
    int rc = g_posix.flush(fd);
    if (fd == g_journal_fd && --g_journal_syncs_left == 0) _exit(0);
    return rc;
}

TEST_F(SharedIndex, WriterDeadAfterJournalingIsFinishedByTheNextWriter) {
    Scratch dir;
    std::string path = dir.path("dead.idx");
    make_file(path, 92);
    const int n = 40;
    Pipe go;
    Child writer([&]() {
        if (go.receive() != 'g') return 10;
        if (kf_init(0, 0) != 1) return 11;
        g_posix = *kf_io_layer();
        kf_io_layer()->open = open_noting_journal;
        kf_io_layer()->create_new = create_noting_journal;
        kf_io_layer()->flush = flush_then_die;
        // One sync more: the journal's new space is synced before the
        // first record goes into it.
        g_journal_syncs_left = n + 1;
        KeyFileHandle* h = kf_open_ex(path.c_str(), nullptr, 1, 0);
        if (!h) return 12;
        for (int i = 0; i < n + 5; ++i) {
            std::string k = key_for(uint32_t(i));
            if (kf_insert(h, k.data(), int(k.size()), uint32_t(i), 0) != 1) return 13;
        }
        return 14;  // should have died at the n-th change
    });
    ASSERT_TRUE(writer.ok());
    ASSERT_EQ(1, kf_init(0, 0));
    KeyFileHandle* h = kf_open_ex(path.c_str(), nullptr, 1, 0);
    ASSERT_NE(nullptr, h);
    go.send('g');
    ASSERT_EQ(0, writer.wait());
    auto present = [&](int i) {
        std::string k = key_for(uint32_t(i));
        uint32_t v = 0;
        return kf_locate(h, k.data(), int(k.size()), &v) == KF_LOCATE_EQUAL && v == uint32_t(i);
    };
    for (int i = 0; i < n - 1; ++i) EXPECT_TRUE(present(i)) << i;
    EXPECT_FALSE(present(n - 1)) << "not yet written over the file";
    ASSERT_EQ(1, kf_insert(h, "zz", 2, 999, 0));
    for (int i = 0; i < n; ++i) EXPECT_TRUE(present(i)) << i;
    uint32_t v = 0;
    EXPECT_EQ(KF_LOCATE_EQUAL, kf_locate(h, "zz", 2, &v));
    ASSERT_EQ(1, kf_close(h));
    ASSERT_EQ(1, kf_shutdown());
    EXPECT_EQ("", check_report(path));
}

// Two processes inserting into one shared file at the same time: each
// change goes into the journal after the other's, and the file ends with
// every entry of both and sound. One of them is then killed in the middle
// of more inserts, and the survivor's next change still lands on a whole
// file.
TEST_F(SharedIndex, TwoWritersInterleaveTheirChanges) {
    Scratch dir;
    std::string path = dir.path("two.idx");
    make_file(path, 92);
    const uint32_t per = 300;
    Pipe go_a, go_b, done_a;
    auto writer = [&](Pipe& go, uint32_t first, bool keep_going) {
        return [&go, &path, first, keep_going, &done_a, per]() {
            if (go.receive() != 'g') return 10;
            if (kf_init(0, 0) != 1) return 11;
            KeyFileHandle* h = kf_open_ex(path.c_str(), nullptr, 1, 0);
            if (!h) return 12;
            for (uint32_t i = first; i < first + per; ++i) {
                std::string k = key_for(i);
                if (kf_insert(h, k.data(), int(k.size()), i, 0) != 1) return 13;
            }
            if (!keep_going) return kf_close(h) == 1 && kf_shutdown() == 1 ? 0 : 14;
            done_a.send('d');
            for (uint32_t i = first + per; i < first + 100 * per; ++i) {
                std::string k = key_for(i);
                if (kf_insert(h, k.data(), int(k.size()), i, 0) != 1) return 15;
            }
            return 0;
        };
    };
    Child a(writer(go_a, 0, true));
    Child b(writer(go_b, 100000, false));
    ASSERT_TRUE(a.ok() && b.ok());
    go_a.send('g');
    go_b.send('g');
    ASSERT_EQ(0, b.wait());
    ASSERT_EQ('d', done_a.receive());
    a.kill9();
    ASSERT_EQ(-SIGKILL, a.wait());
    ASSERT_EQ(1, kf_init(0, 0));
    KeyFileHandle* h = kf_open_ex(path.c_str(), nullptr, 1, 0);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, kf_insert(h, "last", 4, 7, 0));
    for (uint32_t i = 0; i < per; ++i) {
        for (uint32_t first : {0u, 100000u}) {
            std::string k = key_for(first + i);
            uint32_t v = 0;
            ASSERT_EQ(KF_LOCATE_EQUAL, kf_locate(h, k.data(), int(k.size()), &v)) << first + i;
            ASSERT_EQ(first + i, v);
        }
    }
    ASSERT_EQ(1, kf_close(h));
    ASSERT_EQ(1, kf_shutdown());
    EXPECT_EQ("", check_report(path));
}

}  // namespace
