// Single-threaded event loop: file descriptor watches and numbered timers on
// the monotonic clock. Every program runs one; "pumping messages while
// waiting" is run_until(). The watches stand in an epoll set that lives as
// long as they do, so a wait costs the same however often it is repeated; a
// descriptor that epoll cannot watch (a regular file) makes the loop wait
// with poll() while it is watched, with the same meaning.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace pb {

class EventLoop {
  public:
    using FdCallback = std::function<void(int fd, short revents)>;
    using TimerCallback = std::function<void(int timer_id)>;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Watches fd for the poll() events given (POLLIN, POLLOUT); the callback
    // gets the poll() events that happened (POLLHUP and POLLERR as well). A
    // second call for the same fd replaces the watch. A descriptor is
    // unwatched before it is closed.
    void watch(int fd, short events, FdCallback cb);
    void unwatch(int fd);

    // Starts (or restarts) timer `id`, firing every period_ms when
    // repeating, else once. Ids are the programs' own timer numbers.
    void set_timer(int id, int64_t period_ms, bool repeating, TimerCallback cb);
    void kill_timer(int id);
    bool has_timer(int id) const;

    // Runs one round: waits at most timeout_ms (-1: until an event) and
    // dispatches what is ready. Returns the number of callbacks run.
    int run_once(int64_t timeout_ms);

    // Runs until stop() is called.
    void run();
    void stop() { stopped_ = true; }
    bool stopped() const { return stopped_; }

    // Runs the loop until cond() holds or timeout_ms passes (-1: no limit).
    // Returns true when cond() held. cond() is checked again at least every
    // 50 ms, for conditions that change without an event of this loop.
    bool run_until(const std::function<bool()>& cond, int64_t timeout_ms = -1);

    // Runs rounds until *flag is set by a callback or stop() is called,
    // waiting only for events and timers. True when *flag was set.
    bool run_until_set(const bool* flag);

    // Monotonic milliseconds.
    static int64_t now_ms();

    // The clock that timers follow: the monotonic clock unless a program
    // gives another one, such as the virtual time of a headless run, where
    // timers fire when that clock is moved on (fd waits stay real).
    void set_clock(std::function<int64_t()> clock) { clock_ = std::move(clock); }
    int64_t clock_ms() const { return clock_ ? clock_() : now_ms(); }

  private:
    struct Watch {
        short events;
        bool in_epoll;  // false: epoll refused it, the loop polls
        FdCallback cb;
    };
    int run_poll(int wait);
    int run_epoll(int wait);
    void dispatch(int fd, short revents, int* ran);
    bool arm_timer_fd();
    int run_timers();
    struct Timer {
        int64_t due;
        int64_t period;
        bool repeating;
        TimerCallback cb;
    };
    std::map<int, Watch> watches_;
    std::map<int, Timer> timers_;
    int epoll_fd_ = -1;
    int polled_ = 0;  // watches that epoll refused
    // A wait without a limit has the timers' next due time in a timerfd
    // of the epoll set rather than in the wait's time-out: no clock reads
    // and no kernel timer per wait. armed_ is the due time it holds.
    int timer_fd_ = -1;
    int64_t armed_ = -1;  // -1: disarmed
    bool timer_fired_ = false;
    bool stopped_ = false;
    std::function<int64_t()> clock_;
};

}  // namespace pb
