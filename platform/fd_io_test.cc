// Whole writes: everything arrives through a pipe in pieces, a write to a
// closed reader fails with its reason, and a signal mid-write is ridden out;
// a file copy replaces its destination and refuses to copy a file onto itself.
#include "platform/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "testsupport/scratch_dir.h"

namespace pb {
namespace {

TEST(WriteAll, LargeWriteThroughAPipeArrivesWhole) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // More than a pipe holds: the writer is held up until the reader drains.
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = char('a' + i % 26);
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    });
    EXPECT_TRUE(write_all(p[1], data.data(), data.size()));
    close(p[1]);
    reader.join();
    close(p[0]);
    EXPECT_EQ(got, data);
    EXPECT_TRUE(write_all(-1, "", 0));  // nothing to write: nothing fails
}

TEST(WriteAll, FailureKeepsItsReason) {
    EXPECT_FALSE(write_all(-1, "x", 1));
    EXPECT_EQ(errno, EBADF);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    struct sigaction ign {
    }, old{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
    EXPECT_FALSE(write_all(p[1], "x", 1));
    EXPECT_EQ(errno, EPIPE);
    sigaction(SIGPIPE, &old, nullptr);
    close(p[1]);
}

TEST(CopyAll, CopiesFromWhereTheInputStandsAndNamesTheFailingSide) {
    char tmpl[] = "/tmp/pbcopyXXXXXX";
    int in = mkstemp(tmpl);
    ASSERT_GE(in, 0);
    unlink(tmpl);
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 7);
    ASSERT_TRUE(write_all(in, data.data(), data.size()));
    ASSERT_EQ(lseek(in, 10, SEEK_SET), 10);
    char t2[] = "/tmp/pbcopyXXXXXX";
    int out = mkstemp(t2);
    ASSERT_GE(out, 0);
    unlink(t2);
    EXPECT_EQ(copy_all(in, out), CopyResult::ok);
    std::string got(data.size() - 10, '\0');
    ASSERT_EQ(pread(out, got.data(), got.size(), 0), ssize_t(got.size()));
    EXPECT_EQ(got, data.substr(10));
    ASSERT_EQ(lseek(in, 0, SEEK_SET), 0);
    EXPECT_EQ(copy_all(in, -1), CopyResult::write_failed);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(copy_all(-1, out), CopyResult::read_failed);
    EXPECT_EQ(errno, EBADF);
    close(in);
    close(out);
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(CopyFile, ReplacesTheDestinationAndNamesTheFailingStep) {
    test::ScratchDir dir("pbcopyfile");
    std::string data(150000, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 13);
    put(dir.path("src"), data);
    put(dir.path("dst"), std::string(400000, 'x'));  // longer: must be cut
    EXPECT_EQ(copy_file(dir.path("src"), dir.path("dst")), FileCopy::ok);
    EXPECT_EQ(slurp(dir.path("dst")), data);

    EXPECT_EQ(copy_file(dir.path("missing"), dir.path("dst")), FileCopy::source_failed);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(copy_file(dir.path("src"), dir.path("no/such/dst")), FileCopy::dest_failed);
    EXPECT_EQ(errno, ENOENT);

    // Onto itself, also by another name: refused, and the file keeps its bytes.
    ASSERT_EQ(link(dir.path("src").c_str(), dir.path("alias").c_str()), 0);
    EXPECT_EQ(copy_file(dir.path("src"), dir.path("src")), FileCopy::same_file);
    EXPECT_EQ(copy_file(dir.path("src"), dir.path("alias")), FileCopy::same_file);
    EXPECT_EQ(slurp(dir.path("src")), data);

    // With O_NOFOLLOW a link is neither read nor written through.
    ASSERT_EQ(symlink(dir.path("src").c_str(), dir.path("link").c_str()), 0);
    EXPECT_EQ(copy_file(dir.path("link"), dir.path("dst2"), O_NOFOLLOW), FileCopy::source_failed);
    EXPECT_EQ(errno, ELOOP);
    put(dir.path("other"), "abc");
    EXPECT_EQ(copy_file(dir.path("other"), dir.path("link"), O_NOFOLLOW), FileCopy::dest_failed);
    EXPECT_EQ(slurp(dir.path("src")), data);
}

void on_alarm(int) {}

TEST(WriteAll, InterruptedWriteGoesOn) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // A handler without SA_RESTART: the blocked write returns EINTR or a
    // short count when the signal lands.
    struct sigaction sa {
    }, old{};
    sa.sa_handler = on_alarm;
    sigaction(SIGUSR1, &sa, &old);
    std::string data(200000, 'q');
    pthread_t writer_thread = pthread_self();
    bool ok = false;
    std::thread reader([&] {
        usleep(50000);  // the writer is blocked on a full pipe by now
        pthread_kill(writer_thread, SIGUSR1);
        char buf[4096];
        size_t total = 0;
        ssize_t n;
        while (total < data.size() && (n = read(p[0], buf, sizeof buf)) > 0) total += size_t(n);
        EXPECT_EQ(total, data.size());
    });
    ok = write_all(p[1], data.data(), data.size());
    reader.join();
    EXPECT_TRUE(ok);
    sigaction(SIGUSR1, &old, nullptr);
    close(p[0]);
    close(p[1]);
}

}  // namespace
}  // namespace pb
