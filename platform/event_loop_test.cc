// Event loop: timers by id, fd watches, run_until.
#include "platform/event_loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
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
