// The login screen's rules: first cursor field, moving between fields,
// upper-cased course, when it connects, and the two hot spots.
#include "client/login.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <fstream>

#include "client/fake_shell.h"
#include "testsupport/scratch_dir.h"

namespace pb::client {
namespace {

class FakeView : public LoginView {
public:
    int fields = 4;
    std::deque<LoginEvent> events;
    std::vector<std::string> values = std::vector<std::string>(4);
    std::vector<int> focus_log;
    std::string page, message, other_page;

    void show(const std::string& p, std::string_view m) override {
        page = p;
        message = m;
    }
    int entry_fields() const override { return fields; }
    void set_field(int i, std::string_view text) override { values[size_t(i)] = text; }
    void set_focus(int i) override { focus_log.push_back(i); }
    LoginEvent next_event() override {
        if (events.empty()) return LoginEvent{};
        LoginEvent e = events.front();
        events.pop_front();
        return e;
    }
    void show_page(const std::string& p) override { other_page = p; }

    void type(const std::string& s) {
        for (char c : s) events.push_back({LoginEvent::character, c, ""});
    }
    void key(LoginEvent::Kind k) { events.push_back({k, 0, ""}); }
    void hot(const std::string& t) { events.push_back({LoginEvent::hot, 0, t}); }
};

TEST(LoginRules, QuestionMarksChooseTheFirstField) {
    struct Case {
        const char* user;
        const char* password;
        int field;
    } cases[] = {{"?", "?", 0}, {"ann", "?", 1}, {"ann", "pw", 0}, {"", "", 0}, {"a?", "pw", 0}, {"ann", "p?w", 1}};
    for (const Case& c : cases) {
        Identity id;
        id.user = c.user;
        id.password = c.password;
        EXPECT_EQ(first_login_field(id), c.field) << c.user << " " << c.password;
    }
}

TEST(LoginRules, CompleteNeedsAllThreeAndNoQuestionMarkInThePassword) {
    struct Case {
        const char* user;
        const char* password;
        const char* course;
        bool complete;
    } cases[] = {{"ann", "pw", "DEMO", true}, {"ann", "p?", "DEMO", false}, {"", "pw", "DEMO", false},
                 {"ann", "", "DEMO", false},  {"ann", "pw", "", false},     {"a?", "pw", "DEMO", true}};
    for (const Case& c : cases) {
        Identity id;
        id.user = c.user;
        id.password = c.password;
        id.course = c.course;
        EXPECT_EQ(login_complete(id), c.complete) << c.user << "," << c.password << "," << c.course;
    }
}

class LoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A listener that completes connects (the logon itself is not run here).
        lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
        listen(lfd, 4);
        std::ofstream(dir + "/golfcourses.txt")
            << make_site_line("DEMO", "127.0.0.1", "demo", "Demo Links", "Pro shop") << "\n"
            << make_site_line("DEMOX", "127.0.0.1", "demox", "Longer", "x") << "\n";
        session = std::make_unique<Session>(shell, Edition::manager);
        session->set_port(ntohs(a.sin_port));
        session->set_site_directory(dir + "/golfcourses.txt");
    }
    void TearDown() override {
        session.reset();
        close(lfd);
    }
    test::FakeShell shell;
    std::unique_ptr<Session> session;
    FakeView view;
    ::pb::test::ScratchDir scratch{"pblogin"};
    std::string dir = scratch.root();
    int lfd = -1;
};

TEST_F(LoginTest, TypingAllThreeFieldsConnectsWithTheCourseUpperCased) {
    view.type("ann");
    view.key(LoginEvent::next);
    view.type("pw");
    view.key(LoginEvent::next);
    view.type("demo");
    view.key(LoginEvent::next);
    EXPECT_EQ(run_login(*session, view, Edition::manager), LoginResult::connected);
    EXPECT_EQ(view.page, "login1.tmp");
    EXPECT_EQ(view.message, "Warehouse Login");
    EXPECT_EQ(session->identity().user, "ann");
    EXPECT_EQ(session->identity().password, "pw");
    EXPECT_EQ(session->identity().course, "DEMO");
    EXPECT_EQ(view.values[2], "DEMO");
    EXPECT_EQ(view.values[3], "CONNECTING TO Demo Links");
    EXPECT_EQ(session->state(), kStateLoggedOn);
}

TEST_F(LoginTest, QuestionMarkPasswordKeepsTheLoginUp) {
    session->identity() = Identity{};
    session->identity().user = "ann";
    session->identity().password = "?";
    session->identity().course = "DEMO";
    view.key(LoginEvent::next);  // the password still holds "?"
    view.key(LoginEvent::previous);
    view.key(LoginEvent::previous);
    view.key(LoginEvent::previous);  // back from field 1 stays there
    EXPECT_EQ(run_login(*session, view, Edition::manager), LoginResult::ended);
    EXPECT_EQ(view.focus_log, (std::vector<int>{1, 2, 1, 0, 0}));
    EXPECT_EQ(session->state(), kStateNotConnected);
}

TEST_F(LoginTest, PrefilledQuestionMarksStartInTheUserField) {
    session->identity().user = "?";
    session->identity().password = "?";
    session->identity().course = "DEMO";
    view.type("ann");  // replaces the "?"
    view.key(LoginEvent::next);
    view.type("pw");
    view.key(LoginEvent::next);
    EXPECT_EQ(run_login(*session, view, Edition::manager), LoginResult::connected);
    EXPECT_EQ(view.focus_log.front(), 0);
    EXPECT_EQ(session->identity().user, "ann");
    EXPECT_EQ(session->identity().password, "pw");
}

TEST_F(LoginTest, UnknownCourseOrPrefixClearsTheCourse) {
    for (const char* course : {"dem", "nowhere"}) {
        session->identity().user = "ann";
        session->identity().password = "pw";
        session->identity().course = course;
        view.hot("Z");
        EXPECT_EQ(run_login(*session, view, Edition::manager), LoginResult::again) << course;
        EXPECT_EQ(session->identity().course, "") << course;
        EXPECT_EQ(session->state(), kStateNotConnected);
    }
}

TEST_F(LoginTest, HotSpots) {
    // "Z" with no course does nothing; "[" shows the course list and returns.
    session->identity().user = "ann";
    view.hot("Z");
    view.hot("[");
    EXPECT_EQ(run_login(*session, view, Edition::manager), LoginResult::again);
    EXPECT_EQ(view.other_page, "getallc.tmp");
    EXPECT_EQ(session->state(), kStateNotConnected);
}

TEST_F(LoginTest, CustomerEditionEntersOnlyTheCourse) {
    view.fields = 2;
    view.type("demo");
    view.key(LoginEvent::next);
    session->identity().user = "ann";
    EXPECT_EQ(run_login(*session, view, Edition::customer), LoginResult::connected);
    EXPECT_EQ(view.page, "login.tmp");
    EXPECT_EQ(session->identity().user, "INTERNET");
    EXPECT_EQ(session->identity().password, kCustomerPassword);
    EXPECT_EQ(view.values[0], "DEMO");
    EXPECT_EQ(view.values[1], "CONNECTING TO Demo Links");
}

TEST_F(LoginTest, FieldsHoldAtMost31Characters) {
    view.type(std::string(40, 'u'));
    view.key(LoginEvent::backspace);
    EXPECT_EQ(run_login(*session, view, Edition::manager), LoginResult::ended);
    EXPECT_EQ(session->identity().user, std::string(30, 'u'));
}

}  // namespace
}  // namespace pb::client
