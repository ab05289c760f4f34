// A private X display for tests that open real windows: Xvfb on a free
// display number, stopped with the test.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/process.h"

namespace pb::screen {
namespace {

std::string find_xvfb() {
    for (const char* p : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

class XvfbDisplay {
  public:
    ~XvfbDisplay() { stop(); }
    // Starts Xvfb on a free display number; false when it does not come up.
    bool start(const std::string& xvfb) {
        for (int n = 40 + getpid() % 150, tries = 0; tries < 20; n++, tries++) {
            std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
            std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (access(sock.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0) continue;
            pid_ = spawn_process(
                {xvfb, ":" + std::to_string(n), "-screen", "0", "800x600x24", "-nolisten", "tcp"});
            if (pid_ < 0) return false;
            for (int i = 0; i < 100; i++) {
                if (access(sock.c_str(), F_OK) == 0) {
                    display_ = ":" + std::to_string(n);
                    return true;
                }
                int status;
                if (poll_process(pid_, &status)) break;  // lost a race for the number
                usleep(50 * 1000);
            }
            stop();
        }
        return false;
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            wait_process(pid_);
            pid_ = -1;
        }
    }
    const std::string& display() const { return display_; }

  private:
    int pid_ = -1;
    std::string display_;
};

}  // namespace
}  // namespace pb::screen
