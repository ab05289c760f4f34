// The login screen's rules: first cursor field, moving between fields,
// upper-cased course, when it connects, and the two hot spots.
#include "client/login.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>

#include "client/fake_shell.h"
#include "screen/backend_headless.h"
#include "screen/engine.h"
#include "screen/resources.h"
#include "testsupport/scratch_dir.h"

namespace pb::client {
namespace {

// Each case sets only the user name and password. A "?" anywhere in a field counts, not just a
// lone "?": "a?" with "pw" starts in field 0, and "ann" with "p?w" starts in field 1. Two empty
// fields fall through to the user name.
TEST(LoginRules, QuestionMarksChooseTheFirstField) {
    struct Case {
        const char* user;
        const char* password;
        int field;
    } cases[] = {{"?", "?", 0}, {"ann", "?", 1}, {"ann", "pw", 0},
                 {"", "", 0},   {"a?", "pw", 0}, {"ann", "p?w", 1}};
    for (const Case& c : cases) {
        Identity id;
        id.user = c.user;
        id.password = c.password;
        EXPECT_EQ(first_login_field(id), c.field) << c.user << " " << c.password;
    }
}

// The last case shows that the "?" rule reads only the password: a user name of "a?" still
// completes. A password of "p?", or any one of the three fields left empty, keeps the login from
// connecting.
TEST(LoginRules, CompleteNeedsAllThreeAndNoQuestionMarkInThePassword) {
    struct Case {
        const char* user;
        const char* password;
        const char* course;
        bool complete;
    } cases[] = {{"ann", "pw", "DEMO", true}, {"ann", "p?", "DEMO", false},
                 {"", "pw", "DEMO", false},   {"ann", "", "DEMO", false},
                 {"ann", "pw", "", false},    {"a?", "pw", "DEMO", true}};
    for (const Case& c : cases) {
        Identity id;
        id.user = c.user;
        id.password = c.password;
        id.course = c.course;
        EXPECT_EQ(login_complete(id), c.complete) << c.user << "," << c.password << "," << c.course;
    }
}

// The login screen on the form layer: the installed login pages on a
// headless engine, input injected as a window delivers it, and a listener
// that completes the connect (the logon itself is not run here).
class LoginTest : public ::testing::Test {
  protected:
    // Installs the client folders under a scratch root, opens a loopback listener and writes a
    // two-line site list, then points the session at both. A connect reaches the listener and
    // completes from its backlog without any accept.
    void SetUp() override {
        root = scratch.root();
        setenv("PARBOOK_ROOT", root.c_str(), 1);
        unsetenv("PARBOOK_CLIENT_FILES");
        std::string cmd = std::string(PARBOOK_BIN_DIR) + "/pbsite install-client > '" + root +
                          "/pbsite.out' 2>&1";
        // std::system returns 0 only when the installer ran and exited with 0; its output goes to
        // pbsite.out under the root instead of the test log.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed sin_port asks bind for any free port; getsockname then reads back the one
        // chosen, which the session gets below.
        bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
        listen(lfd, 4);
        sites = root + "/golfcourses.txt";
        // DEMO and DEMOX both begin with "DEM", so a course of "dem" is a prefix of two sites; the
        // prefix test relies on that.
        std::ofstream(sites) << make_site_line("DEMO", "127.0.0.1", "demo", "Demo Links",
                                               "Pro shop")
                             << "\n"
                             << make_site_line("DEMOX", "127.0.0.1", "demox", "Longer", "x")
                             << "\n";
        session = std::make_unique<Session>(shell, Edition::manager);
        // sin_port is in network byte order; ntohs turns it into the host number the session is
        // given.
        session->set_port(ntohs(a.sin_port));
        session->set_site_directory(sites);
    }
    void TearDown() override {
        // The session goes first, before the listener it may be connected to is closed.
        session.reset();
        close(lfd);
        if (!old_cwd.empty()) {
            EXPECT_EQ(chdir(old_cwd.c_str()), 0);
        }
    }
    // The engine as the program of `folder` starts it.
    void start(const std::string& folder) {
        char buf[4096];
        if (getcwd(buf, sizeof buf)) old_cwd = buf;
        std::string dir = root + "/" + folder;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        e.backend = &win;
        e.inbox_on = true;
        e.home_dir = dir;
        e.home_book = "MAINMENU.BK";
        e.on_exit = [](int) {};
        screen::load_winfont(e.winfont_record());
        ASSERT_TRUE(screen::load_resources(e));
        screen::make_back_buffer(e);
        screen::clear_screen(e);
        login = std::make_unique<LoginScreen>(e);
        // Every page the login shows is recorded; the tests compare the list against the pages
        // they expect.
        login->shown = [this](const std::string& p) { pages.push_back(p); };
    }
    // A click on the centre of the page's hot spot whose text is `text`.
    void click_hot(const std::string& page, const std::string& text) {
        // The page is shown only to read its hot spots' coordinates. The click is queued and takes
        // effect when run() later reads input. A spot from x1 10 to x2 30 is clicked at x 20.
        ASSERT_EQ(screen::show_page(e, page, 1), 0);
        for (const screen::HotSpot& h : screen::hot_spots(e)) {
            if (h.text != text) continue;
            win.push_click((h.x1 + h.x2) / 2, (h.y1 + h.y2) / 2);
            return;
        }
        FAIL() << page << " has no hot spot " << text;
    }
    void press(int vk, bool shift = false) { win.push_press(vk, shift); }
    LoginResult run(Edition ed = Edition::manager) { return run_login(*session, *login, ed); }

    test::FakeShell shell;
    std::unique_ptr<Session> session;
    ::pb::test::ScratchDir scratch{"pblogin"};
    std::string root, sites, old_cwd;
    screen::HeadlessBackend win;
    screen::Engine e;
    std::unique_ptr<LoginScreen> login;
    std::vector<std::string> pages;
    int lfd = -1;
};

// All input is queued before run(). "ann" goes into the user name, Tab moves to the password, and
// Return moves to the course. The last Return ends an entry with all three filled, so the login
// connects. Field 3 is the status field, since three fields take input.
TEST_F(LoginTest, TypingAllThreeFieldsConnectsWithTheCourseUpperCased) {
    start("tradeset");
    win.push_text("ann");
    press(screen::kVkTab);
    win.push_text("pw");
    press(screen::kVkReturn);
    win.push_text("demo");
    press(screen::kVkReturn);
    EXPECT_EQ(run(), LoginResult::connected);
    EXPECT_EQ(pages, std::vector<std::string>{"login1.tmp"});
    EXPECT_TRUE(e.screen_text.contains("Warehouse Login"));
    EXPECT_EQ(session->identity().user, "ann");
    EXPECT_EQ(session->identity().password, "pw");
    EXPECT_EQ(session->identity().course, "DEMO");
    EXPECT_EQ(login->field(2), "DEMO");
    EXPECT_EQ(login->field(3), "CONNECTING TO Demo Links");
    EXPECT_TRUE(e.screen_text.contains("CONNECTING TO Demo Links"));
    // The password is not shown.
    EXPECT_TRUE(e.screen_text.contains("**"));
    EXPECT_EQ(session->state(), kStateLoggedOn);
}

// Enter, Tab and Shift+Tab move between the three fields (never into the
// status field); stepping back from the first stays there; nothing
// connects while the password holds "?".
TEST_F(LoginTest, QuestionMarkPasswordKeepsTheLoginUp) {
    // Each case starts from user "ann" and password "?", so the cursor starts in field 1. Return
    // goes from 1 to 2, and Tab from 2 wraps to 0 past the status field. Shift+Tab goes from 2 to
    // 1, and three Shift+Tabs from 2 end at 0 and stay there.
    struct Case {
        std::vector<std::pair<int, bool>> keys;  // key, shift
        int focus;
    } cases[] = {
        {{}, 1},  // the password holds "?"
        {{{screen::kVkReturn, false}}, 2},
        {{{screen::kVkReturn, false}, {screen::kVkTab, false}}, 0},
        {{{screen::kVkReturn, false}, {screen::kVkTab, true}}, 1},
        {{{screen::kVkReturn, false},
          {screen::kVkTab, true},
          {screen::kVkTab, true},
          {screen::kVkTab, true}},
         0},
    };
    start("tradeset");
    for (const Case& c : cases) {
        e.closed = false;  // the input of the case before ran out
        session->identity() = Identity{};
        session->identity().user = "ann";
        session->identity().password = "?";
        session->identity().course = "DEMO";
        for (auto [vk, shift] : c.keys) press(vk, shift);
        // No entry can connect while the password holds "?", so each run ends only when its queued
        // keys run out.
        EXPECT_EQ(run(), LoginResult::ended);  // the input ran out
        EXPECT_EQ(login->form()->focused(), c.focus) << c.keys.size() << " keys";
        EXPECT_EQ(session->state(), kStateNotConnected);
    }
}

// With both fields holding "?" the cursor starts in the user name, and typing into a field that
// holds "?" replaces it. Return moves to the password, where "pw" replaces the second "?". The
// course is already filled, so the second Return connects.
TEST_F(LoginTest, PrefilledQuestionMarksStartInTheUserFieldAndAreTypedOver) {
    start("tradeset");
    session->identity().user = "?";
    session->identity().password = "?";
    session->identity().course = "DEMO";
    win.push_text("ann");  // replaces the "?"
    press(screen::kVkReturn);
    win.push_text("pw");
    press(screen::kVkReturn);
    EXPECT_EQ(run(), LoginResult::connected);
    EXPECT_EQ(session->identity().user, "ann");
    EXPECT_EQ(session->identity().password, "pw");
}

// "Z" connects with the fields as filled in. "dem" is only a prefix of DEMO and DEMOX, and
// "nowhere" names no site, so both return again with the course cleared and no connection.
TEST_F(LoginTest, UnknownCourseOrPrefixClearsTheCourse) {
    start("tradeset");
    for (const char* course : {"dem", "nowhere"}) {
        session->identity().user = "ann";
        session->identity().password = "pw";
        session->identity().course = course;
        click_hot("login1.tmp", "Z");
        EXPECT_EQ(run(), LoginResult::again) << course;
        EXPECT_EQ(session->identity().course, "") << course;
        EXPECT_EQ(session->state(), kStateNotConnected);
    }
}

// No all_courses callback is set here, so "[" falls back to showing getallc.tmp until its OK is
// clicked; the three clicks are queued in the order they are handled.
TEST_F(LoginTest, HotSpots) {
    // "Z" with no course does nothing; "[" shows the course list until its
    // OK is clicked and returns.
    start("tradeset");
    session->identity().user = "ann";
    click_hot("login1.tmp", "Z");
    click_hot("login1.tmp", "[");
    click_hot("getallc.tmp", "OK");
    EXPECT_EQ(run(), LoginResult::again);
    EXPECT_EQ(pages, (std::vector<std::string>{"login1.tmp", "getallc.tmp"}));
    EXPECT_EQ(session->state(), kStateNotConnected);
}

// The customer edition uses login.tmp in the Parbook folder. There the course is the only entered
// field, so field 1 is the status field, and the preset user name is replaced by the fixed
// customer logon.
TEST_F(LoginTest, CustomerEditionEntersOnlyTheCourse) {
    start("Parbook");
    session->identity().user = "ann";
    win.push_text("demo");
    press(screen::kVkReturn);
    EXPECT_EQ(run(Edition::customer), LoginResult::connected);
    EXPECT_EQ(pages, std::vector<std::string>{"login.tmp"});
    EXPECT_EQ(session->identity().user, "INTERNET");
    EXPECT_EQ(session->identity().password, kCustomerPassword);
    EXPECT_EQ(login->field(0), "DEMO");
    EXPECT_EQ(login->field(1), "CONNECTING TO Demo Links");
}

// Forty characters are typed, but the user field keeps 31; Backspace removes one, leaving 30. The
// run ends when input runs out, and the identity still holds what the field held.
TEST_F(LoginTest, FieldsHoldAtMost31Characters) {
    start("tradeset");
    win.push_text(std::string(40, 'u'));
    press(screen::kVkBack);
    EXPECT_EQ(run(), LoginResult::ended);
    EXPECT_EQ(session->identity().user, std::string(30, 'u'));
}

}  // namespace
}  // namespace pb::client
