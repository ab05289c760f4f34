// Starting programs, waiting with and without the loop, inherited fds.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "platform/event_loop.h"
#include "testsupport/scratch_dir.h"

namespace pb {
namespace {

// A helper program whose path the build defines; each test passes it a mode word and arguments.
const std::string kChild = PLATFORM_TEST_CHILD;

TEST(Process, ExitStatusIsReported) {
    for (int code : {0, 3, 42}) {
        int pid = spawn_process({kChild, "exit", std::to_string(code)});
        ASSERT_GT(pid, 0);
        EXPECT_EQ(code, wait_process(pid));
    }
}

TEST(Process, MissingProgramFailsAtStart) {
    // The child's execve error travels back through the error pipe, so errno is ENOENT here.
    EXPECT_EQ(-1, spawn_process({"/nonexistent/program"}));
    EXPECT_EQ(ENOENT, errno);
}

TEST(Process, WorkingDirectoryIsSet) {
    test::ScratchDir scratch("pbproc");
    const std::string& dir = scratch.root();
    SpawnOptions opt;
    opt.cwd = dir;
    int pid = spawn_process({kChild, "pwd", "out.txt"}, opt);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(0, wait_process(pid));
    std::string got;
    // The child writes its working folder to out.txt, a path relative to that folder.
    std::ifstream(dir + "/out.txt") >> got;
    EXPECT_EQ(dir, got);
}

// A child that lives until the parent closes the write end of a pipe;
// `write_fd` is that end.
int spawn_pipe_child(int* write_fd) {
    // Both ends are close-on-exec and only the read end is kept, so the child sees end-of-file
    // just when the parent closes the write end.
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    SpawnOptions keep;
    keep.keep_fds = {p[0]};
    int pid = spawn_process({kChild, "pipe", std::to_string(p[0])}, keep);
    close(p[0]);
    *write_fd = p[1];
    return pid;
}

TEST(Process, WaitingPumpsTheLoop) {
    // The child ends only when the loop's fifth tick lets it go, so the
    // wait returns only if it served the loop meanwhile.
    EventLoop loop;
    int ticks = 0;
    int release = -1;
    int pid = spawn_pipe_child(&release);
    ASSERT_GT(pid, 0);
    // The fifth tick closes the write end, which lets the child end.
    loop.set_timer(1, 10, true, [&](int) {
        if (++ticks == 5) {
            close(release);
            release = -1;
        }
    });
    EXPECT_EQ(0, wait_process(pid, &loop));
    EXPECT_GE(ticks, 5);
    // Closes the write end only if the timer has not already done so.
    if (release >= 0) close(release);
}

TEST(Process, NotWaitingLeavesItRunning) {
    int release = -1;
    int pid = spawn_pipe_child(&release);
    ASSERT_GT(pid, 0);
    int st;
    // Before release the child is running: poll reports nothing and the process is alive.
    EXPECT_FALSE(poll_process(pid, &st));
    EXPECT_TRUE(process_alive(pid));
    close(release);
    EXPECT_EQ(0, wait_process(pid));
    EXPECT_FALSE(process_alive(pid));
    // The first wait erased the cached status, so a second wait finds no child and returns -1.
    EXPECT_EQ(-1, wait_process(pid));
}

TEST(Process, ReapedChildrenKeepTheirStatusForTheirWaiter) {
    int a = spawn_process({kChild, "exit", "5"});
    int b = spawn_process({kChild, "exit", "6"});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // reap_children collects both children, checking up to 200 times at 10 ms intervals.
    for (int i = 0; i < 200 && (process_alive(a) || process_alive(b)); ++i) {
        usleep(10000);
        reap_children();
    }
    // A child whose status is cached counts as not alive, yet poll_process still reports 6 and
    // leaves it for wait_process.
    EXPECT_FALSE(process_alive(a));
    int st = -1;
    EXPECT_TRUE(poll_process(b, &st));
    EXPECT_EQ(6, st);
    EXPECT_EQ(5, wait_process(a));
    EXPECT_EQ(6, wait_process(b));
}

// The kept read end is open in the child (exit 0); the write end, not kept, is closed at exec
// (exit 1).
TEST(Process, OnlyKeptDescriptorsAreInherited) {
    int p[2];
    ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
    SpawnOptions keep;
    keep.keep_fds = {p[0]};
    int pid = spawn_process({kChild, "fd", std::to_string(p[0])}, keep);
    EXPECT_EQ(0, wait_process(pid));
    pid = spawn_process({kChild, "fd", std::to_string(p[1])});
    EXPECT_EQ(1, wait_process(pid));
    close(p[0]);
    close(p[1]);
}

int g_hook_sig = 0;
void hook(int sig) { g_hook_sig = sig; }

TEST(Process, TerminationReachesTheHookThroughTheLoop) {
    EventLoop loop;
    install_exit_signals(hook, &loop);
    g_hook_sig = 0;
    kill(getpid(), SIGTERM);
    // The handler only writes the signal to the pipe; the hook runs when the loop reads it, which
    // must happen within 2000.
    EXPECT_TRUE(loop.run_until([] { return g_hook_sig != 0; }, 2000));
    EXPECT_EQ(SIGTERM, g_hook_sig);
    // Restores default handling so later tests are not routed to this hook.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
}

TEST(ProcessDeathTest, FaultRunsHookThenEnds) {
    // The threadsafe style runs the death test in a fresh run of the test program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // raise runs the fault handler at once: the hook writes to stderr, then the re-raised SIGFPE
    // ends the process.
    EXPECT_EXIT(
        {
            install_exit_signals([](int) { (void)!write(2, "orderly-exit\n", 13); });
            raise(SIGFPE);
        },
        ::testing::KilledBySignal(SIGFPE), "orderly-exit");
}

}  // namespace
}  // namespace pb
