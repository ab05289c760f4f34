// Event loop: timers by id, fd watches, run_until.
#include "platform/event_loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

namespace pb {
namespace {

TEST(EventLoop, OneShotAndRepeatingTimersFireInOrder) {
    EventLoop loop;
    std::vector<int> fired;
    loop.set_timer(200, 30, false, [&](int id) { fired.push_back(id); });
    loop.set_timer(1, 10, true, [&](int id) {
        fired.push_back(id);
        if (std::count(fired.begin(), fired.end(), 1) == 5) loop.kill_timer(1);
    });
    ASSERT_TRUE(loop.run_until([&] { return !loop.has_timer(1) && !loop.has_timer(200); }, 2000));
    EXPECT_EQ(5, std::count(fired.begin(), fired.end(), 1));
    EXPECT_EQ(1, std::count(fired.begin(), fired.end(), 200));
    // The 30 ms one-shot fired after the first two 10 ms ticks.
    auto pos = std::find(fired.begin(), fired.end(), 200) - fired.begin();
    EXPECT_GE(pos, 2);
}

TEST(EventLoop, RestartingATimerPostponesIt) {
    EventLoop loop;
    int hits = 0;
    loop.set_timer(7, 40, false, [&](int) { ++hits; });
    int64_t start = EventLoop::now_ms();
    loop.run_until([] { return false; }, 20);
    loop.set_timer(7, 40, false, [&](int) { ++hits; });
    loop.run_until([&] { return hits > 0; }, 1000);
    EXPECT_EQ(1, hits);
    EXPECT_GE(EventLoop::now_ms() - start, 55);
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

}  // namespace
}  // namespace pb
