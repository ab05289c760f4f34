// The screen engine in a real window: pagetool opens an SDL window on a
// private Xvfb display, draws the sample page, and its screenshot must be
// the frame the headless backend draws for the same page.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "screen/image_io.h"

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
            pid_ = spawn_process({xvfb, ":" + std::to_string(n), "-screen", "0", "800x600x24",
                                  "-nolisten", "tcp"});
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

int run(const std::vector<std::string>& argv) {
    int pid = spawn_process(argv);
    return pid < 0 ? -1 : wait_process(pid);
}

TEST(ScreenWindow, WindowShowsTheHeadlessFrameOfTheSamplePage) {
    std::string xvfb = find_xvfb();
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    char tmpl[] = "/tmp/screen_window_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string tool = std::string(PARBOOK_BIN_DIR) + "/pagetool";
    ASSERT_EQ(run({tool, "sample", dir}), 0);
    ASSERT_EQ(run({tool, "png", dir + "/sample.bk", "1", dir + "/headless.png"}), 0);

    XvfbDisplay x;
    ASSERT_TRUE(x.start(xvfb));
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    int rc = run({tool, "show", dir + "/sample.bk", "1", "--screenshot", dir + "/window.png"});
    x.stop();
    ASSERT_EQ(rc, 0);

    Framebuffer headless, window;
    ASSERT_TRUE(read_png(dir + "/headless.png", &headless));
    ASSERT_TRUE(read_png(dir + "/window.png", &window));
    ASSERT_EQ(window.width, 640);
    ASSERT_EQ(window.height, 480);
    int diffs = 0;
    for (size_t i = 0; i < headless.px.size(); i++) diffs += headless.px[i] != window.px[i];
    EXPECT_EQ(diffs, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace pb::screen
