// Event loop: timers by id, fd watches, run_until.
#include "platform/event_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace pb {
namespace {

TEST(EventLoop, OneShotAndRepeatingTimersFireNoEarlierThanDue) {
    // Only lower bounds on the clock are checked: a busy machine may run a
    // timer late, never early.
    EventLoop loop;
    int64_t start = EventLoop::now_ms();
    std::vector<int> fired;
    std::vector<int64_t> at;
    loop.set_timer(200, 30, false, [&](int id) {
        fired.push_back(id);
        at.push_back(EventLoop::now_ms() - start);
    });
    loop.set_timer(1, 10, true, [&](int id) {
        fired.push_back(id);
        at.push_back(EventLoop::now_ms() - start);
        if (std::count(fired.begin(), fired.end(), 1) == 5) loop.kill_timer(1);
    });
    ASSERT_TRUE(loop.run_until([&] { return !loop.has_timer(1) && !loop.has_timer(200); }, 5000));
    EXPECT_EQ(5, std::count(fired.begin(), fired.end(), 1));
    EXPECT_EQ(1, std::count(fired.begin(), fired.end(), 200));
    int ticks = 0;
    for (size_t i = 0; i < fired.size(); i++) {
        if (fired[i] == 1) {
            ++ticks;
            EXPECT_GE(at[i], 10 * ticks) << "tick " << ticks;
        } else {
            EXPECT_GE(at[i], 30) << "one-shot";
        }
    }
    // Killed and fired timers stay quiet.
    loop.run_once(30);
    EXPECT_EQ(6u, fired.size());
}

TEST(EventLoop, RestartingATimerReplacesItsDueTime) {
    EventLoop loop;
    int hits = 0;
    auto hit = [&](int) { ++hits; };
    // Restarted with a far due time before it could fire: the earlier due
    // time is gone, however long the loop runs.
    loop.set_timer(7, 20, false, hit);
    loop.set_timer(7, 600000, false, hit);
    loop.run_until([] { return false; }, 80);
    EXPECT_EQ(0, hits);
    EXPECT_TRUE(loop.has_timer(7));
    // Restarted again with a near one: one timer, fired once.
    loop.set_timer(7, 5, false, hit);
    ASSERT_TRUE(loop.run_until([&] { return hits > 0; }, 5000));
    loop.run_once(30);
    EXPECT_EQ(1, hits);
    EXPECT_FALSE(loop.has_timer(7));
}

TEST(EventLoop, FdWatchDeliversReadableData) {
    EventLoop loop;
    int p[2];
    ASSERT_EQ(0, pipe(p));
    std::string got;
    loop.watch(p[0], POLLIN, [&](int fd, short) {
        char buf[16];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, n);
    });
    loop.set_timer(3, 5, false, [&](int) { ASSERT_EQ(3, write(p[1], "abc", 3)); });
    EXPECT_TRUE(loop.run_until([&] { return got == "abc"; }, 2000));
    loop.unwatch(p[0]);
    ASSERT_EQ(1, write(p[1], "d", 1));
    loop.run_once(10);
    EXPECT_EQ("abc", got);
    close(p[0]);
    close(p[1]);
}

TEST(EventLoop, WatchesFollowReplacedEventsReusedNumbersAndRegularFiles) {
    EventLoop loop;
    int p[2];
    ASSERT_EQ(0, pipe(p));
    short seen = 0;
    auto note = [&](int, short ev) { seen |= ev; };
    // The write end is writable at once; watched for reading it is quiet.
    loop.watch(p[1], POLLIN, note);
    loop.run_once(20);
    EXPECT_EQ(0, seen);
    loop.watch(p[1], POLLOUT, note);
    loop.run_once(20);
    EXPECT_TRUE(seen & POLLOUT);

    // Both ends closed without unwatching, and a new pipe made: its ends
    // get the lowest free numbers, those of the old one. Watching the
    // number again watches the new descriptor.
    close(p[0]);
    close(p[1]);
    int q[2];
    ASSERT_EQ(0, pipe(q));
    ASSERT_EQ(p[1], q[1]);
    seen = 0;
    loop.watch(q[1], POLLOUT, note);
    loop.run_once(1000);
    EXPECT_TRUE(seen & POLLOUT);
    loop.unwatch(q[1]);
    int r = q[0];
    seen = 0;
    loop.watch(r, POLLIN, note);
    loop.run_once(20);
    EXPECT_EQ(0, seen);
    ASSERT_EQ(1, write(q[1], "x", 1));
    loop.run_once(1000);
    EXPECT_TRUE(seen & POLLIN);

    // A regular file cannot be in an epoll set; it is always readable, as
    // poll() reports it, and the pipe is still served beside it.
    char name[] = "/tmp/pb_event_loop_XXXXXX";
    int f = mkstemp(name);
    ASSERT_GE(f, 0);
    unlink(name);
    bool file_ready = false;
    loop.watch(f, POLLIN, [&](int, short) { file_ready = true; });
    EXPECT_TRUE(loop.run_until([&] { return file_ready; }, 2000));
    char c;
    ASSERT_EQ(1, read(r, &c, 1));
    seen = 0;
    loop.run_once(20);
    EXPECT_EQ(0, seen & POLLIN);
    ASSERT_EQ(1, write(q[1], "y", 1));
    loop.run_once(1000);
    EXPECT_TRUE(seen & POLLIN);
    // Unwatched, the file no longer holds the loop to poll().
    loop.unwatch(f);
    close(f);
    ASSERT_EQ(1, read(r, &c, 1));
    close(q[1]);
    seen = 0;
    loop.run_once(1000);
    EXPECT_TRUE(seen & POLLHUP);  // the write end closed
    loop.unwatch(r);
    close(r);
}

TEST(EventLoop, RunUntilSetWaitsForACallbackWhileTimersRun) {
    EventLoop loop;
    // A guard that ends the waits below if no timer wakes them: a pipe
    // written after 5 s by a thread of its own, unless told to stop.
    int g[2], stop[2];
    ASSERT_EQ(0, pipe(g));
    ASSERT_EQ(0, pipe(stop));
    bool guard = false;
    loop.watch(g[0], POLLIN, [&](int, short) {
        guard = true;
        loop.stop();
    });
    std::thread guard_thread([&] {
        pollfd p{stop[0], POLLIN, 0};
        if (poll(&p, 1, 5000) == 0) {
            EXPECT_EQ(1, write(g[1], "g", 1));
        }
    });
    int ticks = 0;
    bool done = false;
    loop.set_timer(1, 5, true, [&](int) {
        if (++ticks == 3) done = true;
    });
    EXPECT_TRUE(loop.run_until_set(&done));
    EXPECT_EQ(3, ticks);
    EXPECT_FALSE(guard);
    loop.kill_timer(1);
    // A far timer is what the wait holds; restarted nearer, it fires at its
    // new time. One killed never fires.
    int k[2];
    ASSERT_EQ(0, pipe(k));
    bool poked = false;
    loop.watch(k[0], POLLIN, [&](int fd, short) {
        char c;
        poked = read(fd, &c, 1) == 1;
    });
    bool fired = false, killed_fired = false;
    loop.set_timer(7, 600000, false, [&](int) { fired = true; });
    ASSERT_EQ(1, write(k[1], "k", 1));
    EXPECT_TRUE(loop.run_until_set(&poked));
    loop.set_timer(7, 30, false, [&](int) { fired = true; });
    loop.set_timer(8, 10, false, [&](int) { killed_fired = true; });
    loop.kill_timer(8);
    auto t0 = std::chrono::steady_clock::now();
    loop.run_until_set(&fired);
    EXPECT_TRUE(fired);
    EXPECT_FALSE(guard);
    EXPECT_FALSE(killed_fired);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25));
    bool never = false;
    loop.set_timer(2, 5, false, [&](int) { loop.stop(); });
    EXPECT_FALSE(loop.run_until_set(&never));
    ASSERT_EQ(1, write(stop[1], "s", 1));
    guard_thread.join();
    loop.unwatch(g[0]);
    loop.unwatch(k[0]);
    for (int fd : {g[0], g[1], stop[0], stop[1], k[0], k[1]}) close(fd);
}

TEST(EventLoop, RunUntilTimesOutAndStopEndsRun) {
    EventLoop loop;
    EXPECT_FALSE(loop.run_until([] { return false; }, 30));
    loop.set_timer(1, 5, true, [&](int) { loop.stop(); });
    loop.run();
    EXPECT_TRUE(loop.stopped());
}

TEST(EventLoop, TimersFollowAGivenClockAndFireOnlyWhenItMoves) {
    // A headless program's virtual time: an hour-long timer fires as soon
    // as the clock is moved past it, and not a moment of that clock before.
    EventLoop loop;
    int64_t virtual_ms = 1000;
    loop.set_clock([&] { return virtual_ms; });
    std::vector<int> fired;
    loop.set_timer(200, 3600 * 1000, false, [&](int id) { fired.push_back(id); });
    loop.set_timer(1, 1000, true, [&](int id) { fired.push_back(id); });
    loop.run_once(5);
    EXPECT_TRUE(fired.empty());
    virtual_ms += 999;
    loop.run_once(5);
    EXPECT_TRUE(fired.empty());
    virtual_ms += 1;
    loop.run_once(5);
    EXPECT_EQ(fired, std::vector<int>{1});
    virtual_ms += 3600 * 1000;
    loop.run_once(5);
    EXPECT_EQ(fired, (std::vector<int>{1, 1, 200}));
    EXPECT_FALSE(loop.has_timer(200));
    EXPECT_EQ(loop.clock_ms(), virtual_ms);
}

}  // namespace
}  // namespace pb
