// poll() event loop with fd watches and numbered timers.
#include "platform/event_loop.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

namespace pb {

EventLoop::EventLoop() = default;
EventLoop::~EventLoop() = default;

int64_t EventLoop::now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void EventLoop::watch(int fd, short events, FdCallback cb) {
    watches_[fd] = Watch{events, std::move(cb)};
}

void EventLoop::unwatch(int fd) { watches_.erase(fd); }

void EventLoop::set_timer(int id, int64_t period_ms, bool repeating, TimerCallback cb) {
    if (period_ms < 0) period_ms = 0;
    timers_[id] = Timer{clock_ms() + period_ms, period_ms, repeating, std::move(cb)};
}

void EventLoop::kill_timer(int id) { timers_.erase(id); }

bool EventLoop::has_timer(int id) const { return timers_.count(id) != 0; }

int EventLoop::run_once(int64_t timeout_ms) {
    int64_t now = clock_ms();
    int64_t wait = timeout_ms;
    for (auto& [id, t] : timers_) {
        int64_t left = t.due - now;
        if (left < 0) left = 0;
        if (wait < 0 || left < wait) wait = left;
    }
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
    int n = poll(fds, nfds_t(count), wait > INT32_MAX ? INT32_MAX : int(wait));
    if (n < 0 && errno != EINTR) return 0;
    int ran = 0;
    if (n > 0) {
        for (size_t i = 0; i < count; i++) {
            const struct pollfd& p = fds[i];
            if (!p.revents) continue;
            auto it = watches_.find(p.fd);
            // The watch may have been removed or replaced by an earlier callback.
            if (it == watches_.end()) continue;
            FdCallback cb = it->second.cb;
            cb(p.fd, p.revents);
            ++ran;
            if (stopped_) return ran;
        }
    }
    now = clock_ms();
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
        if (stopped_) return ran;
    }
    return ran;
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

}  // namespace pb
