// A SessionShell for tests: a virtual clock with one-shot timers, waits
// on the socket with poll(), and a log of what the session showed.
//
// wait_fd() polls the real socket; when nothing has happened for
// `quiet_ms` of real time it moves the virtual clock to the next timer and
// fires it, as if the operator had waited that long. Every wait is bounded.
#pragma once

#include <poll.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/session.h"

namespace pb::client::test {

class FakeShell : public SessionShell {
  public:
    int64_t now = 0;      // virtual milliseconds
    int quiet_ms = 2000;  // real time without events before timers are moved on
    std::vector<std::string> log;
    std::deque<int> keys;
    int exits = 0;

    void start_timer(int id, int ms, std::function<void()> fired) override {
        timers_[id] = Timer{now + ms, std::move(fired)};
    }
    void stop_timer(int id) override { timers_.erase(id); }
    bool has_timer(int id) const { return timers_.count(id) != 0; }

    bool wait_fd(int fd, bool for_write, const std::function<bool()>& give_up) override {
        int quiet = 0;
        for (int rounds = 0; rounds < 3000; rounds++) {
            if (give_up()) return false;
            pollfd p{fd, short(for_write ? POLLOUT : POLLIN), 0};
            if (poll(&p, 1, 10) == 1) return true;
            quiet += 10;
            if (quiet >= quiet_ms && !timers_.empty()) {
                quiet = 0;
                int64_t due = timers_.begin()->second.due;
                for (auto& [id, t] : timers_) due = std::min(due, t.due);
                advance(due - now, true);
            }
        }
        return false;
    }

    void pause(int ms) override {
        log.push_back("pause " + std::to_string(ms));
        advance(ms, false);
    }
    void show_page(const std::string& page) override { log.push_back("page " + page); }
    void show_page_and_wait(const std::string& page) override { log.push_back("wait " + page); }
    void show_message(std::string_view text) override {
        log.push_back("message " + std::string(text));
    }
    void show_warning(std::string_view text) override {
        log.push_back("warning " + std::string(text));
    }
    int read_key() override {
        if (keys.empty()) return -1;
        int k = keys.front();
        keys.pop_front();
        return k;
    }
    void exit_program() override {
        exits++;
        log.push_back("exit");
    }

    // Moves the virtual clock on by ms, firing every timer that falls due
    // (in due order); with `first_only`, only the next one.
    void advance(int64_t ms, bool first_only = false) {
        int64_t end = now + ms;
        for (;;) {
            auto next = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.due <= end &&
                    (next == timers_.end() || it->second.due < next->second.due))
                    next = it;
            if (next == timers_.end()) break;
            now = next->second.due;
            std::function<void()> cb = std::move(next->second.fired);
            timers_.erase(next);
            cb();
            if (first_only) return;
        }
        now = end;
    }

    bool logged(const std::string& line) const {
        for (const std::string& l : log)
            if (l == line) return true;
        return false;
    }

  private:
    struct Timer {
        int64_t due;
        std::function<void()> fired;
    };
    std::map<int, Timer> timers_;
};

}  // namespace pb::client::test
