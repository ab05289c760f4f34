// Event loop with fd watches (an epoll set, or poll() while a watched
// descriptor cannot be in one) and numbered timers.
#include "platform/event_loop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace pb {

// epoll reports readiness with the poll() bits (EPOLLIN is POLLIN, ...).
static_assert(EPOLLIN == POLLIN && EPOLLOUT == POLLOUT && EPOLLPRI == POLLPRI &&
              EPOLLERR == POLLERR && EPOLLHUP == POLLHUP);

EventLoop::EventLoop() { epoll_fd_ = epoll_create1(EPOLL_CLOEXEC); }

EventLoop::~EventLoop() {
    if (timer_fd_ >= 0) close(timer_fd_);
    if (epoll_fd_ >= 0) close(epoll_fd_);
}

int64_t EventLoop::now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void EventLoop::watch(int fd, short events, FdCallback cb) {
    auto it = watches_.find(fd);
    if (it != watches_.end()) {
        Watch& w = it->second;
        // Set again even when the events are the same: the descriptor may
        // have been closed (leaving the set) and its number reused since;
        // then it is added.
        if (w.in_epoll) {
            epoll_event ev{};
            ev.events = uint32_t(uint16_t(events));
            ev.data.fd = fd;
            if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &ev) != 0 &&
                (errno != ENOENT || epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0)) {
                w.in_epoll = false;
                ++polled_;
            }
        }
        w.events = events;
        w.cb = std::move(cb);
        return;
    }
    bool in_epoll = false;
    if (epoll_fd_ >= 0) {
        epoll_event ev{};
        ev.events = uint32_t(uint16_t(events));
        ev.data.fd = fd;
        in_epoll = epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) == 0 ||
                   (errno == EEXIST && epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &ev) == 0);
    }
    if (!in_epoll) ++polled_;
    watches_.emplace(fd, Watch{events, in_epoll, std::move(cb)});
}

void EventLoop::unwatch(int fd) {
    auto it = watches_.find(fd);
    if (it == watches_.end()) return;
    if (it->second.in_epoll) {
        epoll_event ev{};
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, &ev);  // gone already when closed
    } else {
        --polled_;
    }
    watches_.erase(it);
}

void EventLoop::set_timer(int id, int64_t period_ms, bool repeating, TimerCallback cb) {
    if (period_ms < 0) period_ms = 0;
    timers_[id] = Timer{clock_ms() + period_ms, period_ms, repeating, std::move(cb)};
}

void EventLoop::kill_timer(int id) { timers_.erase(id); }

bool EventLoop::has_timer(int id) const { return timers_.count(id) != 0; }

void EventLoop::dispatch(int fd, short revents, int* ran) {
    auto it = watches_.find(fd);
    // The watch may have been removed or replaced by an earlier callback.
    if (it == watches_.end()) return;
    FdCallback cb = it->second.cb;
    cb(fd, revents);
    ++*ran;
}

int EventLoop::run_poll(int wait) {
    // The poll set lives on the stack for the usual few watches (a round
    // may run inside a callback of another, so it cannot be shared).
    constexpr size_t kSmall = 16;
    struct pollfd small[kSmall];
    std::vector<struct pollfd> large;
    size_t count = watches_.size();
    struct pollfd* fds = small;
    if (count > kSmall) {
        large.resize(count);
        fds = large.data();
    }
    size_t k = 0;
    for (auto& [fd, w] : watches_) fds[k++] = {fd, w.events, 0};
    int n = poll(fds, nfds_t(count), wait);
    if (n < 0 && errno != EINTR) return -1;
    int ran = 0;
    for (size_t i = 0; n > 0 && i < count; i++) {
        if (!fds[i].revents) continue;
        dispatch(fds[i].fd, fds[i].revents, &ran);
        if (stopped_) break;
    }
    return ran;
}

int EventLoop::run_epoll(int wait) {
    // On the stack, as a round may run inside a callback of another; more
    // ready descriptors than this are reported by the next round.
    constexpr int kEvents = 32;
    epoll_event evs[kEvents];
    int n = epoll_wait(epoll_fd_, evs, kEvents, wait);
    if (n < 0 && errno != EINTR) return -1;
    int ran = 0;
    for (int i = 0; i < n; i++) {
        if (evs[i].data.fd == timer_fd_ && timer_fd_ >= 0) {
            uint64_t expirations;
            if (read(timer_fd_, &expirations, sizeof expirations) > 0) armed_ = -1;
            timer_fired_ = true;
            continue;
        }
        dispatch(evs[i].data.fd, short(evs[i].events & 0xffff), &ran);
        if (stopped_) break;
    }
    return ran;
}

// Sets the timerfd to the next due time (made and added to the epoll set
// the first time). False when there is none to be had.
bool EventLoop::arm_timer_fd() {
    if (timer_fd_ < 0) {
        timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (timer_fd_ < 0) return false;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = timer_fd_;
        if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, timer_fd_, &ev) != 0) {
            close(timer_fd_);
            timer_fd_ = -1;
            return false;
        }
    }
    int64_t next = -1;
    for (auto& [id, t] : timers_)
        if (next < 0 || t.due < next) next = t.due;
    if (next == armed_) return true;
    itimerspec it{};
    if (next >= 0) {
        // A due time of 0 would disarm the timer: the clock's start is
        // long past, so 1 ns is as good as "now".
        it.it_value.tv_sec = time_t(next / 1000);
        it.it_value.tv_nsec = long(next % 1000) * 1000000L;
        if (next == 0) it.it_value.tv_nsec = 1;
    }
    if (timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &it, nullptr) != 0) return false;
    armed_ = next;
    return true;
}

// Runs the timers that are due. The number run.
int EventLoop::run_timers() {
    int ran = 0;
    int64_t now = clock_ms();
    // Collect due timers first: callbacks may add or kill timers.
    std::vector<int> due;
    for (auto& [id, t] : timers_)
        if (t.due <= now) due.push_back(id);
    for (int id : due) {
        auto it = timers_.find(id);
        if (it == timers_.end() || it->second.due > now) continue;
        TimerCallback cb = it->second.cb;
        if (it->second.repeating) {
            it->second.due = now + (it->second.period > 0 ? it->second.period : 1);
        } else {
            timers_.erase(it);
        }
        cb(id);
        ++ran;
        if (stopped_) break;
    }
    return ran;
}

int EventLoop::run_once(int64_t timeout_ms) {
    bool epoll = epoll_fd_ >= 0 && polled_ == 0;
    if (epoll && timeout_ms < 0 && !clock_ && arm_timer_fd()) {
        // Timers wake the wait through the timerfd; a round without it
        // firing has no timer due (one due at once fired it already).
        timer_fired_ = false;
        int ran = run_epoll(-1);
        if (ran < 0) return 0;
        if (stopped_ || !timer_fired_) return ran;
        return ran + run_timers();
    }
    int64_t now = clock_ms();
    int64_t wait = timeout_ms;
    for (auto& [id, t] : timers_) {
        int64_t left = t.due - now;
        if (left < 0) left = 0;
        if (wait < 0 || left < wait) wait = left;
    }
    int w = wait > INT32_MAX ? INT32_MAX : int(wait);
    int ran = epoll ? run_epoll(w) : run_poll(w);
    if (ran < 0) return 0;
    if (stopped_) return ran;
    return ran + run_timers();
}

void EventLoop::run() {
    stopped_ = false;
    while (!stopped_) {
        if (watches_.empty() && timers_.empty()) break;
        run_once(-1);
    }
}

bool EventLoop::run_until(const std::function<bool()>& cond, int64_t timeout_ms) {
    int64_t end = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    while (!cond()) {
        if (stopped_) return false;
        int64_t wait = -1;
        if (end >= 0) {
            wait = end - now_ms();
            if (wait <= 0) return cond();
        }
        // Re-check the condition at least every 50 ms: it may depend on
        // state that changes without an event of this loop.
        if (wait < 0 || wait > 50) wait = 50;
        run_once(wait);
    }
    return true;
}

bool EventLoop::run_until_set(const bool* flag) {
    while (!*flag) {
        if (stopped_) return false;
        run_once(-1);
    }
    return true;
}

}  // namespace pb
