// The desktop client against a real PBServer and ledgerd: the client is
// installed under the scenario's root ("\tradeset" with the compiled
// pages, the engine's files and a golfcourses.txt naming the site) and
// driven headless by scripts; every run must end with the script's result.
#include <sys/stat.h>

#include <fstream>

#include "screen/image_io.h"
#include "tests/server_process.h"
#include "tests/xvfb_display.h"

namespace pb::test {
namespace {

// Enter on the login the command line filled, then the main menu.
const std::string kLogon = "wait-text \"Type your user name\"\ntype \\n\nwait-text \"Select a Feature\"\n";

class ClientScenario : public ServerScenario {
protected:
    void SetUp() override {
        ServerScenario::SetUp();
        ASSERT_EQ(run_tool({bin("pbsite"), "adduser", "demo", "wendy", "pw", "WS"}), 0);
        ASSERT_EQ(run_tool({bin("pbsite"), "adduser", "demo", "otto", "pw", "ADMIN OPERATOR"}), 0);
        // A user whose rights text is empty.
        std::ofstream(site_dir() + "/users.txt", std::ios::app) << "eve_pw*\n";
        // The client's folder as an installation lays it out.
        ASSERT_EQ(run_tool({bin("pbsite"), "install-client"}), 0);
        std::string ts = root + "/tradeset";
        // The editor records what it was given.
        std::string editor = root + "/editor.sh";
        std::ofstream(editor) << "#!/bin/sh\necho \"$@\" >> " << root << "/editor.log\n";
        chmod(editor.c_str(), 0755);
        std::ofstream(ts + "/notepad.alias") << editor;
        shots = root + "/shots";
    }

    // Runs the manager headless with the script; returns its exit status.
    int run_client(const std::string& script, const std::vector<std::string>& words,
                   const std::string& program = "ParbookManager") {
        std::string path = root + "/script.txt";
        std::ofstream(path) << script;
        std::vector<std::string> argv = {bin(program), "--headless", "--script", path, "--shots", shots};
        argv.insert(argv.end(), words.begin(), words.end());
        SpawnOptions so;
        so.env = {"PARBOOK_PORT=" + std::to_string(port), "PARBOOK_ROOT=" + root};
        int pid = spawn_process(argv, so);
        if (pid < 0) return -1;
        return wait_process(pid);
    }

    std::string dump(const std::string& name) { return slurp(root + "/" + name); }
    // The editor runs on its own: its log, once it has written it.
    std::string editor_log() {
        for (int i = 0; i < 250 && slurp(root + "/editor.log").empty(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return slurp(root + "/editor.log");
    }
    // Connections the server took (one serving process each).
    int logons() const { return static_cast<int>(serving_pids().size()); }

    std::string shots;
};

TEST_F(ClientScenario, AcceptedLogonReachesTheMainMenuWithItsTitleLine) {
    start_server();
    int rc = run_client(
        "wait-text \"Type your user name\"\n"
        "type \\n\n"
        "wait-text \"Select a Feature\"\n"
        "wait-text \"Golf Course: DEMO Admin: ann Status: \"\n"
        "shot menu\n"
        "dump-text " + root + "/menu.txt\n",
        {"ann", "pw", "demo"});
    EXPECT_EQ(rc, 0);
    std::string d = dump("menu.txt");
    EXPECT_EQ(d.substr(0, d.find('\n')), "Golf Course: DEMO Admin: ann Status: , MAINMENU.BK Rev 1.9");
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

TEST_F(ClientScenario, WordCountsOtherThanThreeLeaveTheLoginEmpty) {
    start_server();
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"ann", "pw"}, std::vector<std::string>{"ann", "pw", "demo", "x"}}) {
        int rc = run_client(
            "wait-text \"Type your user name\"\n"
            "dump-text " + root + "/login.txt\n"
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
    } cases[] = {
        {"ann", "A", true},    // ADMIN WS: accounts
        {"wendy", "A", true},  // WS: accounts
        {"wendy", "S", false}, // WS: statements need ADMIN
        {"eve", "A", false},   // no rights: nothing
        {"eve", "C", false},   // compress needs ADMIN
        {"eve", "R", true},    // reports have no guard
    };
    for (const Case& c : cases) {
        std::string script = "wait-text \"Type your user name\"\ntype \\n\nwait-text \"Select a Feature\"\n"
                             "type " + std::string(c.key) + "\n";
        if (c.runs) {
            script += "wait-text \"not installed\"\nkey Enter\nwait-text \"by using the Keyboard\"\n";
        } else {
            script += "wait-text \"by using the Keyboard\"\ndump-text " + root + "/after.txt\n";
        }
        int rc = run_client(script, {c.user, "pw", "demo"});
        EXPECT_EQ(rc, 0) << c.user << " " << c.key;
        if (!c.runs) {
            EXPECT_EQ(dump("after.txt").find("not installed"), std::string::npos) << c.user;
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

TEST_F(ClientScenario, IdleDropAndSilentRelogonOnTheNextKey) {
    start_server();
    int rc = run_client(
        kLogon +
        "advance 61\n"
        "type A\n"
        "wait-text \"not installed\"\n"
        "key Enter\n",
        {"ann", "pw", "demo"});
    EXPECT_EQ(rc, 0);
    EXPECT_GE(logons(), 2);
}

TEST_F(ClientScenario, F10WithoutAResponseOpensAnEmptyResponseFile) {
    start_server();
    int rc = run_client(kLogon + "key F10\nwait-text \"Select a Feature\"\n",
                        {"ann", "pw", "demo"});
    EXPECT_EQ(rc, 0);
    EXPECT_NE(editor_log().find("response.txt"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat((root + "/tradeset/response.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(ClientScenario, BatchWithoutABatchFileShowsNoBatchAndExits) {
    start_server();
    int rc = run_client(kLogon + "hot 16\nwait-text \"NO BATCH FILE\"\nshot nobatch\nhot 1\nexpect-exit 0\n",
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
    int rc = run_client(kLogon + "type C\nwait-text \"by using the Keyboard\"\n",
                        {"ann", "pw", "demo"});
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

// The real window under Xvfb shows the login page pixel for pixel as the
// headless run draws it.
TEST_F(ClientScenario, WindowShowsTheHeadlessFrameOfTheLogin) {
    std::string xvfb = screen::find_xvfb();
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_EQ(run_client("wait-text \"Type your user name\"\nshot headless-login\n", {"ann", "pw", "demo"}), 0);
    screen::XvfbDisplay x;
    ASSERT_TRUE(x.start(xvfb));
    SpawnOptions so;
    so.env = {"PARBOOK_ROOT=" + root, "DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11"};
    int pid = spawn_process({bin("ParbookManager"), "--scale", "1", "--window-shot", shots + "/window-login.png",
                             "ann", "pw", "demo"},
                            so);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_process(pid), 0);
    x.stop();
    screen::Framebuffer headless, window;
    ASSERT_TRUE(screen::read_png(shots + "/headless-login.png", &headless));
    ASSERT_TRUE(screen::read_png(shots + "/window-login.png", &window));
    ASSERT_EQ(window.width, 640);
    ASSERT_EQ(window.height, 480);
    int diffs = 0;
    for (size_t i = 0; i < headless.px.size(); i++) diffs += headless.px[i] != window.px[i];
    EXPECT_EQ(diffs, 0);
}

}  // namespace
}  // namespace pb::test
