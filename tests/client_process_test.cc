// The desktop client against a real PBServer and ledgerd: the client is
// installed under the scenario's root ("\tradeset" with the compiled
// pages, the engine's files and a golfcourses.txt naming the site) and
// driven headless by scripts; every run must end with the script's result.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "screen/image_io.h"
#include "tests/client_scenario.h"
#include "tests/xvfb_display.h"

namespace pb::test {
namespace {

TEST_F(ClientScenario, AcceptedLogonReachesTheMainMenuWithItsTitleLine) {
    start_server();
    int rc = run_client(
        "wait-text \"Type your user name\"\n"
        "type \\n\n"
        "wait-text \"Select a Feature\"\n"
        "wait-text \"Golf Course: DEMO Admin: ann Status: \"\n"
        "shot menu\n"
        "dump-text " +
            root + "/menu.txt\n",
        {"ann", "pw", "demo"});
    EXPECT_EQ(rc, 0);
    std::string d = dump("menu.txt");
    EXPECT_EQ(d.substr(0, d.find('\n')),
              "Golf Course: DEMO Admin: ann Status: , MAINMENU.BK Rev 1.9");
    EXPECT_NE(d.find("Accounts"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(shots + "/menu.png"));
}

TEST_F(ClientScenario, RefusedLogonShowsTheLoginAgain) {
    start_server();
    int rc = run_client(
        "wait-text \"Type your user name\"\n"
        "type \\n\n"
        // Shown again after the attempt: the title names the course now.
        "wait-text \"DEMO Golf Course Customer, Status: login\"\n"
        "shot login-again\n"
        // The fields keep the last attempt: the password field is clicked
        // (an entry that ended would connect at once) and typed anew.
        "hot 2\n"
        "key End\n"
        "key Backspace\nkey Backspace\nkey Backspace\nkey Backspace\nkey Backspace\n"
        "type pw\\t\n"
        "wait-text \"Select a Feature\"\n",
        {"ann", "wrong", "demo"});
    EXPECT_EQ(rc, 0);
}

// A course that no line names, or only the prefix of a site key, is
// cleared and the login shown again; the course typed then logs on.
TEST_F(ClientScenario, UnknownCourseOrPrefixShowsTheLoginWithTheCourseCleared) {
    start_server();
    for (const char* course : {"nowhere", "dem"}) {
        int rc = run_client(
            "wait-text \"Type your user name\"\n"
            "type \\n\n"
            "wait-text \"Type your user name\"\n"
            "type \\t\\tdemo\\n\n"
            "wait-text \"Golf Course: DEMO Admin: ann\"\n",
            {"ann", "pw", course});
        EXPECT_EQ(rc, 0) << course;
    }
}

// Nobody listens on the site's port: LOGFAIL.TMP until it is clicked,
// then the login again.
TEST_F(ClientScenario, PortWithoutAServerShowsLogfailThenTheLogin) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    client_port = ntohs(a.sin_port);
    int rc = run_client(
        "wait-text \"Type your user name\"\n"
        "type \\n\n"
        "wait-text \"CANNOT BE REACHED\"\n"
        "shot logfail\n"
        "hot 1\n"
        "wait-text \"Type your user name\"\n"
        "dump-text " +
            root + "/again.txt\n",
        {"ann", "pw", "demo"});
    EXPECT_EQ(rc, 0);
    EXPECT_NE(dump("again.txt").find("DEMO Golf Course Customer, Status: login, login1.tmp"),
              std::string::npos);
}

TEST_F(ClientScenario, WordCountsOtherThanThreeLeaveTheLoginEmpty) {
    start_server();
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"ann", "pw"},
          std::vector<std::string>{"ann", "pw", "demo", "x"}}) {
        int rc = run_client(
            "wait-text \"Type your user name\"\n"
            "dump-text " +
                root +
                "/login.txt\n"
                "type ann\\tpw\\tdemo\\n\n"
                "wait-text \"Admin: ann\"\n",
            words);
        EXPECT_EQ(rc, 0) << words.size() << " words";
        std::string d = dump("login.txt");
        EXPECT_EQ(d.find("ann"), std::string::npos) << words.size() << " words";
    }
}

TEST_F(ClientScenario, ScriptFailureNamesTheLine) {
    start_server();
    int rc = run_client(kLogon + "wait-text \"Never shown\" 1\n", {"ann", "pw", "demo"});
    EXPECT_NE(rc, 0);
}

// The rights table: a guarded command without the level does nothing and
// the menu comes back; with it, the feature's entry runs.
TEST_F(ClientScenario, RightsGuardTheCommands) {
    start_server();
    struct Case {
        const char* user;
        const char* key;  // accelerator
        bool runs;
        // What the feature shows, and the input that leaves it.
        const char* shows = "not installed";
        const char* leave = "key Enter";
    } cases[] = {
        {"ann", "A", true, "Enter an Account or other information",
         "key Escape"},  // ADMIN WS: accounts
        {"wendy", "A", true, "Enter an Account or other information",
         "key Escape"},                                             // WS: accounts
        {"wendy", "S", false},                                      // WS: statements need ADMIN
        {"eve", "A", false},                                        // no rights: nothing
        {"eve", "C", false},                                        // compress needs ADMIN
        {"eve", "R", true, "Select a report", "rclick 5000 5000"},  // reports have no guard
    };
    for (const Case& c : cases) {
        std::string script =
            "wait-text \"Type your user name\"\ntype \\n\nwait-text \"Select a Feature\"\n"
            "type " +
            std::string(c.key) + "\n";
        if (c.runs) {
            script += "wait-text \"" + std::string(c.shows) + "\"\n" + c.leave +
                      "\nwait-text \"by using the Keyboard\"\n";
        } else {
            script += "wait-text \"by using the Keyboard\"\ndump-text " + root + "/after.txt\n";
        }
        int rc = run_client(script, {c.user, "pw", "demo"});
        EXPECT_EQ(rc, 0) << c.user << " " << c.key;
        if (!c.runs) {
            EXPECT_EQ(dump("after.txt").find("not installed"), std::string::npos) << c.user;
            EXPECT_EQ(dump("after.txt").find("Enter an Account"), std::string::npos) << c.user;
        }
    }
}

TEST_F(ClientScenario, OperatorPageNeedsTheOperatorLevel) {
    start_server();
    // The first button is the operator page.
    EXPECT_EQ(run_client(kLogon + "hot 1\nwait-text \"Tools of the operator\"\nshot operator\n",
                         {"otto", "pw", "demo"}),
              0);
    EXPECT_EQ(run_client(kLogon + "hot 1\nexpect-exit 0\n", {"ann", "pw", "demo"}), 0);
}

// Archive only names the activity; the operator page's buttons run
// programs (the pausing one waits for a click) and come back to the menu.
TEST_F(ClientScenario, ArchiveAndTheOperatorPagePrograms) {
    start_server();
    int rc = run_client(
        kLogon +
            "hot 12\n"
            "wait-text \"Golf Course: DEMO Admin: otto Status: archive, MAINMENU.BK Rev 1.9\"\n"
            "hot 1\n"
            "wait-text \"Tools of the operator\"\n"
            "hot 1\n"
            "wait-text \"by using the Keyboard\"\n"
            "hot 1\n"
            "wait-text \"Tools of the operator\"\n"
            "hot 3\n"
            "wait-text \"Press either Mouse Button to return to menu\"\n"
            "shot pause\n"
            "click 5000 5000\n"
            "wait-text \"by using the Keyboard\"\n"
            "type A\n"
            "wait-text \"Enter an Account or other information\"\n",
        {"otto", "pw", "demo"});
    EXPECT_EQ(rc, 0);
    std::string log = editor_log();
    EXPECT_NE(log.find("newuser.txt"), std::string::npos) << log;
    EXPECT_NE(log.find("COMPRESS.RES"), std::string::npos) << log;
}

TEST_F(ClientScenario, IdleDropAndSilentRelogonOnTheNextKey) {
    start_server();
    int rc = run_client(kLogon +
                            "advance 61\n"
                            "type A\n"
                            "wait-text \"Enter an Account or other information\"\n"
                            "key Escape\n",
                        {"ann", "pw", "demo"});
    EXPECT_EQ(rc, 0);
    EXPECT_GE(logons(), 2);
}

// While the connection is idle the user loses the right to log on (the
// "editor" of F11 takes the line out of users.txt): the silent logon on
// the next key is refused, and the login comes back instead of a menu
// whose commands can no longer reach the site.
TEST_F(ClientScenario, RefusedSilentLogonBringsTheLoginBack) {
    start_server();
    std::string editor = root + "/deluser.sh";
    std::ofstream(editor) << "#!/bin/sh\nPARBOOK_ROOT='" << root << "' '" << bin("pbsite")
                          << "' deluser demo ann >/dev/null\n";
    chmod(editor.c_str(), 0755);
    std::ofstream(root + "/tradeset/notepad.alias") << editor;
    int rc = run_client(kLogon +
                            "key F11\n"
                            "wait-text \"your comment has been sent\"\n"
                            "advance 61\n"
                            "type A\n"
                            "wait-text \"Type your user name\"\n"
                            "shot relogon-refused\n",
                        {"ann", "pw", "demo"});
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(logons(), 2);
    EXPECT_NE(slurp(log_path()).find("logon refused: site 'DEMO' user 'ann'"), std::string::npos)
        << slurp(log_path());
}

TEST_F(ClientScenario, F10WithoutAResponseOpensAnEmptyResponseFile) {
    start_server();
    int rc =
        run_client(kLogon + "key F10\nwait-text \"Select a Feature\"\n", {"ann", "pw", "demo"});
    EXPECT_EQ(rc, 0);
    EXPECT_NE(editor_log().find("response.txt"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat((root + "/tradeset/response.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(ClientScenario, BatchWithoutABatchFileShowsNoBatchAndExits) {
    start_server();
    int rc = run_client(
        kLogon + "hot 16\nwait-text \"NO BATCH FILE\"\nshot nobatch\nhot 1\nexpect-exit 0\n",
        {"ann", "pw", "demo"});
    EXPECT_EQ(rc, 0);
}

TEST_F(ClientScenario, BatchWithABatchFileExitsAtOnce) {
    start_server();
    std::ofstream(site_dir() + "/NIGHTLY.BAT") << "del nothing.txt\r\n";
    int rc = run_client(kLogon + "hot 16\nexpect-exit 0\n", {"ann", "pw", "demo"});
    EXPECT_EQ(rc, 0);
}

TEST_F(ClientScenario, CompressThroughTheServerShowsTheResult) {
    start_server();
    int rc =
        run_client(kLogon + "type C\nwait-text \"by using the Keyboard\"\n", {"ann", "pw", "demo"});
    EXPECT_EQ(rc, 0);
    EXPECT_NE(editor_log().find("COMPRESS.RES"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(root + "/tradeset/COMPRESS.RES"));
}

TEST_F(ClientScenario, ExitCopiesTheProgramToBothDesktops) {
    start_server();
    std::filesystem::create_directories(root + "/WINDOWS/All Users/Desktop");
    std::filesystem::create_directories(root + "/Documents and Settings/All Users/Desktop");
    std::ofstream(root + "/WINDOWS/All Users/Desktop/ParbookManager.Exe") << "old";
    int rc = run_client(kLogon + "type X\nexpect-exit 0\n", {"ann", "pw", "demo"});
    EXPECT_EQ(rc, 0);
    for (const char* p : {"/WINDOWS/All Users/Desktop/ParbookManager.Exe",
                          "/Documents and Settings/All Users/Desktop/ParbookManager.Exe"}) {
        struct stat st {};
        ASSERT_EQ(stat((root + p).c_str(), &st), 0) << p;
        EXPECT_GT(st.st_size, 1000) << p;  // the program, not what was there
    }
}

TEST_F(ClientScenario, F11StoresTheCommentOnTheServerAndKeepsEarlierOnes) {
    start_server();
    int rc = run_client(kLogon +
                            "key F11\n"
                            "wait-text \"your comment has been sent\"\n"
                            "key F11\n"
                            "wait-text \"your comment has been sent\"\n",
                        {"ann", "pw", "demo"});
    EXPECT_EQ(rc, 0);
    std::string c = slurp(site_dir() + "/FEEDBACK/annpw.TXT");
    // Each comment: the header line (course, date, activity, time, count),
    // the user's line, and what was written in the editor; the second one
    // is added to the first, fetched back from the server.
    size_t first = c.find("\nDEMO - ");
    ASSERT_NE(first, std::string::npos) << c;
    size_t one = c.find(", 1\nann\n\nThe greens are fast.\n", first);
    size_t two = c.find(", 2\nann\n\nThe greens are fast.\n", one == std::string::npos ? 0 : one);
    EXPECT_NE(one, std::string::npos) << c;
    EXPECT_NE(two, std::string::npos) << c;
    EXPECT_NE(c.find(", Status: , "), std::string::npos) << c;
    EXPECT_NE(editor_log().find("comments.txt"), std::string::npos);
}

TEST_F(ClientScenario, F10ShowsTheResponseFromTheServer) {
    start_server();
    std::ofstream(site_dir() + "/FEEDBACK/annpw.RES") << "We have mown the greens.\n";
    EXPECT_EQ(
        run_client(kLogon + "key F10\nwait-text \"Select a Feature\"\n", {"ann", "pw", "demo"}), 0);
    EXPECT_NE(editor_log().find("response.txt"), std::string::npos);
    EXPECT_EQ(slurp(root + "/tradeset/response.txt"), "We have mown the greens.\n");
}

// The customer edition logs on as "INTERNET" with its fixed password: the
// site's users.txt line for that key is the whole agreement.
TEST_F(ClientScenario, CustomerEditionLogsOnWithItsFixedUser) {
    start_server();
    // Without the line the golfer is refused and the login comes back.
    EXPECT_EQ(run_client("wait-text \"Type the name of your golf course\"\n"
                         "type demo\\n\n"
                         "wait-text \"DEMO Golf Course Customer, Status: login, login.tmp\"\n",
                         {}, "Parbook"),
              0);
    ASSERT_EQ(run_tool({bin("pbsite"), "adduser", "demo", "INTERNET", "TEETIME", "CUSTOMER"}), 0);
    EXPECT_EQ(run_client("wait-text \"Type the name of your golf course\"\n"
                         "shot customer-login\n"
                         "type demo\\n\n"
                         "wait-text \"Golf Course: DEMO Patron: INTERNET Status: acctsman\"\n"
                         "shot customer-start\n",
                         {}, "Parbook"),
              0);
    EXPECT_NE(slurp(log_path()).find("user 'INTERNET', rights 'CUSTOMER'"), std::string::npos)
        << slurp(log_path());
}

// A server of another revision answers the logon with its revision: the
// client shows the update page and ends (no installer can be fetched here).
TEST_F(ClientScenario, RevisionRefusalShowsTheUpdatePageAndEnds) {
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(lfd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    ASSERT_EQ(listen(lfd, 1), 0);
    client_port = ntohs(a.sin_port);
    std::string logon;
    std::thread server([&] {
        // One connection, bounded by a receive time-out.
        pollfd p{lfd, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return;
        int fd = accept(lfd, nullptr, nullptr);
        if (fd < 0) return;
        timeval tv{20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        uint8_t head[3];
        if (recv(fd, head, 3, MSG_WAITALL) == 3) {
            std::string data(size_t(head[0] << 8 | head[1]), '\0');
            if (recv(fd, data.data(), data.size(), MSG_WAITALL) == ssize_t(data.size()))
                logon = data;
            std::string reply = std::string("\0\7\1", 3) + "Rev 2.0";
            send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            char rest[64];
            while (recv(fd, rest, sizeof rest, 0) > 0) {
            }
        }
        close(fd);
    });
    int rc = run_client(
        "wait-text \"Type your user name\"\n"
        "type \\n\n"
        "wait-text \"OLDER THAN THE GOLF COURSE\"\n"
        "shot update\n"
        "hot 1\n"
        "expect-exit 0\n",
        {"ann", "pw", "demo"});
    server.join();
    close(lfd);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(logon, "DEMO,ann,pw,Rev 1.9,");
}

// The real window under Xvfb logs on and shows the main menu pixel for
// pixel as the headless run draws it.
TEST_F(ClientScenario, WindowLogsOnAndShowsTheHeadlessFrameOfTheMenu) {
    std::string xvfb = screen::find_xvfb();
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    start_server();
    ASSERT_EQ(run_client(kLogon + "shot headless-menu\n", {"ann", "pw", "demo"}), 0);
    screen::XvfbDisplay x;
    ASSERT_TRUE(x.start(xvfb));
    SpawnOptions so;
    so.env = {"PARBOOK_ROOT=" + root, "PARBOOK_PORT=" + std::to_string(port),
              "DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11"};
    int pid = spawn_process({bin("ParbookManager"), "--scale", "1", "--window-shot",
                             shots + "/window-menu.png", "ann", "pw", "demo"},
                            so);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_process(pid), 0);
    x.stop();
    screen::Framebuffer headless, window;
    ASSERT_TRUE(screen::read_png(shots + "/headless-menu.png", &headless));
    ASSERT_TRUE(screen::read_png(shots + "/window-menu.png", &window));
    ASSERT_EQ(window.width, 640);
    ASSERT_EQ(window.height, 480);
    int diffs = 0;
    for (size_t i = 0; i < headless.px.size(); i++) diffs += headless.px[i] != window.px[i];
    EXPECT_EQ(diffs, 0);
    // The window logged on: the server served two sessions.
    EXPECT_EQ(logons(), 2);
}

}  // namespace
}  // namespace pb::test
