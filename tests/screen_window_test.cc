// The screen engine in a real window: pagetool opens an SDL window on a
// private Xvfb display, draws the sample page, and its screenshot must be
// the frame the headless backend draws for the same page.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "screen/backend_sdl.h"
#include "screen/engine.h"
#include "screen/image_io.h"
#include "tests/xvfb_display.h"
#include "testsupport/scratch_dir.h"

namespace pb::screen {
namespace {

// Spawns argv and waits for it. Returns -1 when the spawn fails, so a missing binary fails the
// exit-code assertions.
int run(const std::vector<std::string>& argv) {
    int pid = spawn_process(argv);
    return pid < 0 ? -1 : wait_process(pid);
}

TEST(ScreenWindow, WindowShowsTheHeadlessFrameOfTheSamplePage) {
    std::string xvfb = find_xvfb();
    // Without an Xvfb binary there is no display to open a window on, so the test is skipped
    // rather than failed.
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    pb::test::ScratchDir scratch("screen_window");
    const std::string& dir = scratch.root();
    std::string tool = std::string(PARBOOK_BIN_DIR) + "/pagetool";
    ASSERT_EQ(run({tool, "sample", dir}), 0);
    // The reference frame is drawn by the headless path before any display is started.
    ASSERT_EQ(run({tool, "png", dir + "/sample.bk", "1", dir + "/headless.png"}), 0);

    XvfbDisplay x;
    ASSERT_TRUE(x.start(xvfb));
    // setenv overwrites, and the spawned tool inherits this process's environment, so it connects
    // to the private display with the x11 driver.
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    int rc = run({tool, "show", dir + "/sample.bk", "1", "--screenshot", dir + "/window.png"});
    // Xvfb is stopped before rc is asserted, because a failing ASSERT returns from the test and
    // would leave the display running.
    x.stop();
    ASSERT_EQ(rc, 0);

    Framebuffer headless, window;
    ASSERT_TRUE(read_png(dir + "/headless.png", &headless));
    ASSERT_TRUE(read_png(dir + "/window.png", &window));
    ASSERT_EQ(window.width, 640);
    ASSERT_EQ(window.height, 480);
    int diffs = 0;
    // Counts the pixel positions where the two frames differ. A single differing pixel fails the
    // test.
    for (size_t i = 0; i < headless.px.size(); i++) diffs += headless.px[i] != window.px[i];
    EXPECT_EQ(diffs, 0);
}

// A page shown in a window ends on SIGTERM, with the tool's own status.
TEST(ScreenWindow, ShownPageEndsOnTerminate) {
    std::string xvfb = find_xvfb();
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    pb::test::ScratchDir scratch("screen_window");
    const std::string& dir = scratch.root();
    std::string tool = std::string(PARBOOK_BIN_DIR) + "/pagetool";
    ASSERT_EQ(run({tool, "sample", dir}), 0);
    XvfbDisplay x;
    ASSERT_TRUE(x.start(xvfb));
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    int pid = spawn_process({tool, "show", dir + "/sample.bk", "1"});
    ASSERT_GT(pid, 0);
    usleep(1500 * 1000);  // the window is up and waiting for input
    kill(pid, SIGTERM);
    int status = -1;
    bool ended = false;
    // Polls up to 100 times with 100 ms between polls, about ten seconds, for the tool to end
    // after SIGTERM.
    for (int i = 0; i < 100 && !ended; i++) {
        ended = poll_process(pid, &status);
        if (!ended) usleep(100 * 1000);
    }
    // A tool that ignored SIGTERM is killed and reaped, so no process outlives the test. The
    // EXPECT below still fails it.
    if (!ended) {
        kill(pid, SIGKILL);
        wait_process(pid);
    }
    x.stop();
    EXPECT_TRUE(ended);
}

// Window events as SDL delivers them reach the mailbox and the keyboard
// queue as the desktop's keys would.
TEST(ScreenWindow, WindowInputReachesTheKeyboardQueue) {
    std::string xvfb = find_xvfb();
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbDisplay x;
    ASSERT_TRUE(x.start(xvfb));
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    {
        SdlBackend win;
        ASSERT_TRUE(win.open(640, 480, "input test")) << win.error();
        Engine e;
        e.backend = &win;
        e.on_exit = [](int) {};
        make_back_buffer(e);
        // The clipboard text is what Ctrl+Insert later yields as the bytes 'a', 'b', 'c'.
        ASSERT_EQ(SDL_SetClipboardText("abc"), 0);

        // Pushes a synthetic key-down straight into SDL's event queue, without going through the X
        // server.
        auto key = [](SDL_Keycode k, Uint16 mod) {
            SDL_Event ev{};
            ev.type = SDL_KEYDOWN;
            ev.key.keysym.sym = k;
            ev.key.keysym.mod = mod;
            SDL_PushEvent(&ev);
        };
        key(SDLK_F6, 0);
        key(SDLK_F2, KMOD_LCTRL);
        key(SDLK_LEFT, 0);
        SDL_Event text{};
        text.type = SDL_TEXTINPUT;
        std::strcpy(text.text.text, "x\xc3\xa9");  // x and e-acute
        SDL_PushEvent(&text);
        key(SDLK_INSERT, KMOD_LCTRL);
        key(SDLK_RETURN, 0);
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
        pump(e, 2);  // handles everything queued
        EXPECT_TRUE(e.closed);
        std::vector<int> got;
        // key_queue_get returns a negative value once the queue is empty.
        for (int b; (b = key_queue_get(e)) >= 0;) got.push_back(b);
        // Traced: F6 gives 0,0x40; Ctrl+F2 gives 0,0x5F; Left gives 0,0x4B. The UTF-8 text x,é
        // arrives as 'x',0xE9, one byte per character. Ctrl+Insert pastes 'a','b','c' and Return
        // gives 13. The quit event sets closed without adding bytes.
        EXPECT_EQ(got, (std::vector<int>{0, 0x40, 0, 0x5F, 0, 0x4B, 'x', 0xE9, 'a', 'b', 'c', 13}));

        SDL_Event click{};
        click.type = SDL_MOUSEBUTTONDOWN;
        click.button.button = SDL_BUTTON_LEFT;
        click.button.x = 33;
        click.button.y = 44;
        SDL_PushEvent(&click);
        SDL_PushEvent(&quit);
        // closed is cleared so the second pump's effect on it can be told apart from the first.
        e.closed = false;
        pump(e, 2);  // stops at the click
        EXPECT_EQ(e.pointer_code, 1);
        EXPECT_EQ(e.pointer_x, 33);
        EXPECT_EQ(e.pointer_y, 44);
        EXPECT_FALSE(e.closed);
        // The quit pushed after the click is still queued and is handled only by this second pump.
        pump(e, 2);
        EXPECT_TRUE(e.closed);
    }
    x.stop();
}

// The keys a client needs arrive in the inbox with their Shift state; the
// title and a doubled window come through; clicks come back in frame pixels.
TEST(ScreenWindow, ClientKeysTitleAndScaledWindow) {
    std::string xvfb = find_xvfb();
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbDisplay x;
    ASSERT_TRUE(x.start(xvfb));
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    {
        SdlBackend win;
        // The last argument doubles the window: 640x480 frame pixels in a 1280x960 window, as
        // checked below.
        ASSERT_TRUE(win.open(640, 480, "scaled", 2)) << win.error();
        Engine e;
        e.backend = &win;
        e.on_exit = [](int) {};
        make_back_buffer(e);
        auto key = [](SDL_Keycode k, Uint16 mod) {
            SDL_Event ev{};
            ev.type = SDL_KEYDOWN;
            ev.key.keysym.sym = k;
            ev.key.keysym.mod = mod;
            SDL_PushEvent(&ev);
        };
        key(SDLK_TAB, KMOD_LSHIFT);
        key(SDLK_TAB, 0);
        key(SDLK_PAGEUP, 0);
        key(SDLK_PAGEDOWN, 0);
        key(SDLK_HOME, 0);
        key(SDLK_END, 0);
        key(SDLK_F9, 0);
        key(SDLK_F12, 0);
        SDL_Event click{};
        click.type = SDL_MOUSEBUTTONDOWN;
        click.button.button = SDL_BUTTON_LEFT;
        click.button.x = 100;  // already in frame pixels, as SDL reports them
        click.button.y = 50;
        SDL_PushEvent(&click);
        std::vector<std::pair<int, bool>> keys;
        InputEvent ev;
        int clicks = 0;
        // The loop ends when next_input returns false, on a closed event, on the click, or after
        // 100 events.
        for (int n = 0; n < 100 && next_input(e, &ev, 200); n++) {
            if (ev.kind == InputEvent::closed) break;
            if (ev.kind == InputEvent::key_down) keys.push_back({ev.key, ev.shift});
            if (ev.kind == InputEvent::left_button) {
                clicks++;
                EXPECT_EQ(ev.x, 100);
                EXPECT_EQ(ev.y, 50);
                break;
            }
        }
        EXPECT_EQ(clicks, 1);
        // Only the first Tab carries Shift. Function key Fn maps to kVkF1 plus n minus one, so F9
        // is kVkF1 + 8 and F12 is kVkF1 + 11.
        EXPECT_EQ(keys, (std::vector<std::pair<int, bool>>{{kVkTab, true},
                                                           {kVkTab, false},
                                                           {kVkPageUp, false},
                                                           {kVkPageDown, false},
                                                           {kVkHome, false},
                                                           {kVkEnd, false},
                                                           {kVkF1 + 8, false},
                                                           {kVkF1 + 11, false}}));

        set_title(e, "Golf Course: DEMO Admin: ann");
        SDL_Window* sw = SDL_GetKeyboardFocus();
        // When no window holds keyboard focus, the window is looked up by ID 1 instead.
        if (!sw) sw = SDL_GetWindowFromID(1);
        ASSERT_NE(sw, nullptr);
        EXPECT_STREQ(SDL_GetWindowTitle(sw), "Golf Course: DEMO Admin: ann");
        int w = 0, h = 0;
        SDL_GetWindowSize(sw, &w, &h);
        EXPECT_EQ(w, 1280);
        EXPECT_EQ(h, 960);
        // The doubled window shows the frame pixel for pixel.
        fb_fill_rect(e.back, 10, 10, 20, 20, 0xFF0000, Mix::copy);
        win.present(e.back);
        Framebuffer shown;
        ASSERT_TRUE(win.read_window(&shown));
        EXPECT_EQ(shown.at(15, 15), 0xFF0000u);
        // The pixel at (21,21) is compared against the back buffer rather than a fixed colour, so
        // the check holds whichever way fb_fill_rect reads its last two arguments.
        EXPECT_EQ(shown.at(21, 21), e.back.at(21, 21));
        beep(e);
        // beep reaches the backend, which counts it.
        EXPECT_EQ(win.beeps(), 1);
    }
    x.stop();
}

}  // namespace
}  // namespace pb::screen
