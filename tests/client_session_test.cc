// The client's session logs on to a real PBServer of a test site, moves
// files through it, is dropped as idle and logs on again silently.
#include <ctime>
#include <fstream>

#include "client/fake_shell.h"
#include "client/session.h"
#include "tests/server_process.h"

namespace pb::test {
namespace {

using client::Session;
using client::test::FakeShell;

// Each test gets a golfcourses.txt with one DEMO line on the loopback address; make builds
// sessions against it and log_on runs site choice, connect and logon in that order.
class ClientSession : public ServerScenario {
  protected:
    void SetUp() override {
        ServerScenario::SetUp();
        // Unset before the server starts; the accepted logon then expects the session's server
        // clock within five seconds of the local time.
        unsetenv("PARBOOK_SET_CLOCK");
        sites = root + "/golfcourses.txt";
        std::ofstream(sites) << client::make_site_line("DEMO", "127.0.0.1", "demo", "Demo Links",
                                                       "Pro shop")
                             << "\n";
    }
    // Each session shares the fixture's FakeShell, so tests read its log and exit count and
    // advance its clock.
    std::unique_ptr<Session> make(const std::string& user, const std::string& pw) {
        auto s = std::make_unique<Session>(shell, client::Edition::manager);
        s->set_port(port);
        s->set_site_directory(sites);
        s->identity().user = user;
        s->identity().password = pw;
        s->identity().course = "DEMO";
        return s;
    }
    // A failed site choice or connect is recorded, but logon is still attempted.
    client::LogonResult log_on(Session& s) {
        EXPECT_EQ(s.choose_site(), client::SiteChoice::found);
        EXPECT_EQ(s.connect(), client::ConnectResult::connected);
        return s.logon();
    }
    FakeShell shell;
    std::string sites;
};

TEST_F(ClientSession, AcceptedLogonThenFilesThroughTheServer) {
    start_server();
    auto s = make("ann", "pw");
    ASSERT_EQ(log_on(*s), client::LogonResult::accepted);
    EXPECT_EQ(s->identity().rights, "ADMIN WS");
    EXPECT_LE(std::llabs(s->identity().server_clock - int64_t(std::time(nullptr))), 5);
    EXPECT_EQ(s->identity().card_check, 0);

    std::string text = "feedback from the pro shop\n";
    // The length goes in negated; the result must be the positive byte count, 27 here.
    EXPECT_EQ(
        s->file_transfer("\\NOTES.TXT", client::kCodeFileStore, &text, -int32_t(text.size()), 0),
        int32_t(text.size()));
    std::string back;
    // A lower-case name finds the upper-case file, and a second argument of 10, below the 27
    // bytes, still returns the whole text.
    ASSERT_TRUE(s->fetch_file("\\notes.txt", 10, &back));
    EXPECT_EQ(back, text);
    EXPECT_EQ(slurp(site_dir() + "/NOTES.TXT"), text);
    // A file the server does not have comes back empty.
    ASSERT_TRUE(s->fetch_file("\\FEEDBACK\\annpw.RES", 32000, &back));
    EXPECT_EQ(back, "");
    EXPECT_EQ(shell.exits, 0);
}

TEST_F(ClientSession, WrongPasswordIsRefusedAndTheClientGoesOn) {
    start_server();
    auto s = make("ann", "nope");
    // Refusal leaves the state not connected, so the same session logs on again once the password
    // is corrected.
    EXPECT_EQ(log_on(*s), client::LogonResult::refused);
    EXPECT_EQ(s->state(), client::kStateNotConnected);
    EXPECT_TRUE(shell.logged("message Refused!"));
    EXPECT_EQ(shell.exits, 0);
    s->identity().password = "pw";
    EXPECT_EQ(log_on(*s), client::LogonResult::accepted);
}

TEST_F(ClientSession, IdleDropAndSilentRelogon) {
    start_server();
    auto s = make("ann", "pw");
    ASSERT_EQ(log_on(*s), client::LogonResult::accepted);
    // Advancing the fake clock by exactly the idle timeout is enough for the drop.
    shell.advance(client::kIdleTimeoutMs);
    ASSERT_EQ(s->state(), client::kStateIdle);
    std::string back = "x";
    // While idle a fetch fails rather than reconnecting.
    EXPECT_FALSE(s->fetch_file("\\NOTES.TXT", 100, &back));
    // The silent logon happens here, before the next input.
    s->before_input();
    ASSERT_EQ(s->state(), client::kStateLoggedOn);
    std::string text = "after the idle drop";
    EXPECT_EQ(
        s->file_transfer("\\NOTES.TXT", client::kCodeFileStore, &text, -int32_t(text.size()), 0),
        int32_t(text.size()));
    ASSERT_TRUE(s->fetch_file("\\NOTES.TXT", 100, &back));
    EXPECT_EQ(back, text);
    // Closing at exit must not make the shell exit.
    s->close_at_exit();
    EXPECT_EQ(shell.exits, 0);
}

}  // namespace
}  // namespace pb::test
