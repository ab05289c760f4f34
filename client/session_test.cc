// The warehouse session against a small scripted server on loopback: every
// logon outcome, the connect failures, lost connections, the idle drop and
// the silent re-logon, and the request families.
#include "client/session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "client/fake_shell.h"
#include "testsupport/scratch_dir.h"

namespace pb::client {
namespace {

using test::FakeShell;

// One request as the server read it: the frame's code and its data.
struct Frame {
    uint8_t code;
    std::string data;
};

// A server on a loopback port that answers each request frame with what
// `answer` returns (nullopt closes the connection). Accepts connections one
// after another until stopped; every wait is bounded.
class ScriptServer {
  public:
    using Answer = std::function<std::optional<std::string>(const Frame&)>;

    // The bind uses port 0, so the kernel picks a free loopback port, which getsockname then reads
    // back. The thread starts last, after fd_ and port_ are set.
    explicit ScriptServer(Answer answer) : answer_(std::move(answer)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(fd_, 4);
        thread_ = std::thread([this] { run(); });
    }
    // run and read_all poll with short time-outs and check stop_, so the join returns even while a
    // client connection stays open.
    ~ScriptServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }
    // Returns a copy taken under the lock, because the server thread appends frames while tests
    // read them.
    std::vector<Frame> frames() {
        std::lock_guard<std::mutex> g(mu_);
        return frames_;
    }
    // Waits (bounded) until n frames have arrived.
    bool wait_frames(size_t n) {
        // 300 rounds of 10 ms bound the wait at about 3 s.
        for (int i = 0; i < 300; i++) {
            if (frames().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

  private:
    // Returns false when stopped, when the peer closes (recv gives 0) or on an error. Partial
    // reads are collected until n bytes have arrived.
    bool read_all(int c, void* p, size_t n) {
        auto* b = static_cast<uint8_t*>(p);
        while (n > 0) {
            pollfd pf{c, POLLIN, 0};
            if (poll(&pf, 1, 50) != 1) {
                if (stop_) return false;
                continue;
            }
            ssize_t r = recv(c, b, n, 0);
            if (r <= 0) return false;
            b += r;
            n -= size_t(r);
        }
        return true;
    }
    // A request header is three bytes: the length high byte first, then the code. For example, {0,
    // 20, 1} is a 20-byte logon. The reply repeats the request's code.
    void serve(int c) {
        for (;;) {
            uint8_t h[3];
            if (!read_all(c, h, 3)) return;
            Frame f{h[2], std::string(size_t(h[0] << 8 | h[1]), '\0')};
            if (!f.data.empty() && !read_all(c, f.data.data(), f.data.size())) return;
            {
                std::lock_guard<std::mutex> g(mu_);
                frames_.push_back(f);
            }
            // The end notice is recorded before serving stops, so tests can see it as the last
            // frame.
            if (f.code == 0) return;  // end of connection
            std::optional<std::string> reply = answer_(f);
            // nullopt closes the connection without a reply, which is how tests make the server
            // vanish during a reply.
            if (!reply) return;
            std::string out = {char(reply->size() >> 8), char(reply->size() & 0xFF), char(f.code)};
            out += *reply;
            if (send(c, out.data(), out.size(), MSG_NOSIGNAL) != ssize_t(out.size())) return;
        }
    }
    // Connections are served one after another. A second connection is accepted only after the
    // first has closed, and connections_ counts every accept.
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            connections_++;
            serve(c);
            close(c);
        }
    }

    Answer answer_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mu_;
    std::vector<Frame> frames_;
    std::thread thread_;
};

// Low byte first: 7 gives the bytes 07 00 00 00.
std::string le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; i++) s.push_back(char(uint8_t(v >> (8 * i))));
    return s;
}

// An accepted logon reply: the echo, rights from "*", zero, clock, card byte.
std::string accepted_reply(const Frame& f, const std::string& rights = "*ADMIN WS", int card = 1) {
    // For example, "DEMO,ann,pw,Rev 1.9,*ADMIN WS", a zero, four clock bytes and the card byte. A
    // card of -1 leaves the card byte out.
    std::string r = f.data + rights;
    r.push_back('\0');
    r += le32(1700000000u);
    if (card >= 0) r.push_back(char(card));
    return r;
}

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("PARBOOK_SET_CLOCK");
        // No update site: an installer or directory fetch fails at once.
        setenv("PARBOOK_UPDATE_WEB", "", 1);
        // Each test gets its own site file inside the scratch folder.
        sites = dir + "/golfcourses.txt";
    }

    // A session whose directory names DEMO at 127.0.0.1 on `port`.
    std::unique_ptr<Session> make(int port, const std::string& address = "127.0.0.1") {
        // Every call rewrites the directory with a comment line and one line for DEMO.
        std::ofstream(sites) << "* the test sites\n"
                             << make_site_line("DEMO", address, "demodb", "Demo Links", "Pro shop")
                             << "\n";
        // A manager session for user ann, password pw and course DEMO, so its logon text is
        // "DEMO,ann,pw,Rev 1.9,".
        auto s = std::make_unique<Session>(shell, Edition::manager);
        s->set_port(port);
        s->set_site_directory(sites);
        s->identity().user = "ann";
        s->identity().password = "pw";
        s->identity().course = "DEMO";
        return s;
    }

    // Site look-up, connect and logon, as the login and the start-up do.
    LogonResult log_on(Session& s) {
        // A missing site or a failed connect maps to refused, so the tests can compare a single
        // result.
        if (s.choose_site() != SiteChoice::found) return LogonResult::refused;
        if (s.connect() != ConnectResult::connected) return LogonResult::refused;
        return s.logon();
    }

    FakeShell shell;
    ::pb::test::ScratchDir scratch{"pbsess"};
    // dir is declared after scratch, so the scratch root already exists when dir is initialised.
    std::string dir = scratch.root(), sites;
};

TEST_F(SessionTest, AcceptedLogonTakesRightsClockAndCardByte) {
    ScriptServer srv([](const Frame& f) { return accepted_reply(f); });
    auto s = make(srv.port());
    ASSERT_EQ(s->choose_site(), SiteChoice::found);
    EXPECT_EQ(s->site().display, "Demo Links");
    EXPECT_EQ(s->identity().course_title, "DEMO Golf Course");
    ASSERT_EQ(s->connect(), ConnectResult::connected);
    // After a connect, timer 2 is stopped and the idle timer runs.
    EXPECT_FALSE(shell.has_timer(kTimerConnect));
    EXPECT_TRUE(shell.has_timer(kTimerIdle));
    ASSERT_EQ(s->logon(), LogonResult::accepted);

    EXPECT_EQ(s->state(), kStateLoggedOn);
    EXPECT_EQ(s->identity().rights, "ADMIN WS");
    EXPECT_EQ(s->identity().server_clock, 1700000000);
    EXPECT_EQ(s->identity().card_check, 1);
    ASSERT_EQ(srv.frames().size(), 1u);
    EXPECT_EQ(srv.frames()[0].code, kCodeLogon);
    EXPECT_EQ(srv.frames()[0].data, "DEMO,ann,pw,Rev 1.9,");
    // The second message is the first 23 characters of the reply.
    std::vector<std::string> want = {"message Connecting to DEMO Golf Course, Please Wait...",
                                     "message DEMO,ann,pw,Rev 1.9,*AD",
                                     "message LOGON COMPLETE - YOU ARE LOGGED ON", "pause 1000"};
    EXPECT_EQ(shell.log, want);
    EXPECT_EQ(shell.exits, 0);
}

// Without a "*", rights set by an earlier logon are cleared. Without a card byte, card_check stays
// 0.
TEST_F(SessionTest, ReplyWithoutStarLeavesRightsEmpty) {
    ScriptServer srv([](const Frame& f) { return accepted_reply(f, "", -1); });
    auto s = make(srv.port());
    s->identity().rights = "ADMIN";  // from an earlier logon
    ASSERT_EQ(log_on(*s), LogonResult::accepted);
    EXPECT_EQ(s->identity().rights, "");
    EXPECT_EQ(s->identity().card_check, 0);
}

// Forty characters after the "*" are cut to 31.
TEST_F(SessionTest, RightsTextIsCutAt31Characters) {
    ScriptServer srv([](const Frame& f) { return accepted_reply(f, "*" + std::string(40, 'W')); });
    auto s = make(srv.port());
    ASSERT_EQ(log_on(*s), LogonResult::accepted);
    EXPECT_EQ(s->identity().rights, std::string(31, 'W'));
}

// Both timers stopped and fd -1 show the socket is closed. The notice is the second frame, and the
// message line is cleared last.
TEST_F(SessionTest, RefusedLogonClosesAndReturnsToTheLogin) {
    ScriptServer srv([](const Frame&) { return std::string("Refused!"); });
    auto s = make(srv.port());
    EXPECT_EQ(log_on(*s), LogonResult::refused);
    EXPECT_EQ(s->state(), kStateNotConnected);
    EXPECT_EQ(s->fd(), -1);
    EXPECT_EQ(shell.exits, 0);
    EXPECT_FALSE(shell.has_timer(kTimerConnect));
    EXPECT_FALSE(shell.has_timer(kTimerIdle));
    ASSERT_TRUE(srv.wait_frames(2));
    EXPECT_EQ(srv.frames()[1].code, kCodeEnd);
    EXPECT_TRUE(shell.logged("message Refused!"));
    EXPECT_EQ(shell.log.back(), "message ");
}

// With an empty update site the installer cannot start, so the page is waited on before the single
// exit. A request made afterwards returns -1.
TEST_F(SessionTest, RevisionReplyShowsTheUpdatePageAndEnds) {
    ScriptServer srv([](const Frame&) { return std::string("Rev 2.0"); });
    auto s = make(srv.port());
    EXPECT_EQ(log_on(*s), LogonResult::ended);
    EXPECT_EQ(shell.exits, 1);
    EXPECT_TRUE(s->ended());
    EXPECT_TRUE(shell.logged("page update.tmp"));
    EXPECT_TRUE(shell.logged("wait update.tmp"));
    ASSERT_TRUE(srv.wait_frames(2));
    EXPECT_EQ(srv.frames()[1].code, kCodeEnd);
    // Nothing more is sent once the program has ended.
    EXPECT_EQ(s->remote_record_request(2, 1, "0201X"), -1);
}

// The page is waited on first, and the program exits only after that.
TEST_F(SessionTest, NewCustomerShowsItsPageAndEndsAfterAClick) {
    ScriptServer srv([](const Frame&) { return std::string("New Customer!"); });
    auto s = make(srv.port());
    EXPECT_EQ(log_on(*s), LogonResult::ended);
    EXPECT_EQ(shell.exits, 1);
    std::vector<std::string> tail(shell.log.end() - 2, shell.log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"wait newclient.tmp", "exit"}));
}

// The first reply is empty and brings up the prompt. 'x' is ignored and 'r' retries, so two logon
// frames arrive.
TEST_F(SessionTest, EmptyLogonReplyAsksRetryOrAbort) {
    std::atomic<int> n{0};
    ScriptServer srv([&](const Frame& f) { return ++n == 1 ? std::string() : accepted_reply(f); });
    auto s = make(srv.port());
    shell.keys = {'x', 'r'};  // other keys are ignored
    ASSERT_EQ(log_on(*s), LogonResult::accepted);
    EXPECT_TRUE(shell.logged("message Communications failure, Retry, Abort > "));
    EXPECT_EQ(srv.frames().size(), 2u);
    EXPECT_EQ(s->identity().rights, "ADMIN WS");
}

// "DEM" is only a prefix of DEMO and matches nothing. With the file removed and no update site,
// the fetch fails, so nothing is found and nothing is shown.
TEST_F(SessionTest, UnknownCourseAndPrefixOfAKeyFindNoSite) {
    auto s = make(1);
    s->identity().course = "DEM";
    EXPECT_EQ(s->choose_site(), SiteChoice::not_found);
    s->identity().course = "NOWHERE";
    EXPECT_EQ(s->choose_site(), SiteChoice::not_found);
    std::remove(sites.c_str());
    s->identity().course = "DEMO";
    EXPECT_EQ(s->choose_site(), SiteChoice::not_found);
    EXPECT_TRUE(shell.log.empty());
}

// Running the fake clock 20 s past the 10 s time-out shows that no connect timer is left to end
// the program.
TEST_F(SessionTest, NoServerOnThePortShowsLogfailAndReturnsToTheLogin) {
    // A port held by a socket that does not listen refuses connections.
    int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(held, reinterpret_cast<sockaddr*>(&a), &len);
    auto s = make(ntohs(a.sin_port));
    ASSERT_EQ(s->choose_site(), SiteChoice::found);
    EXPECT_EQ(s->connect(), ConnectResult::failed);
    close(held);
    EXPECT_EQ(shell.log, (std::vector<std::string>{"wait LOGFAIL.TMP"}));
    EXPECT_EQ(shell.exits, 0);
    EXPECT_EQ(s->state(), kStateNotConnected);
    // The failed connect leaves no time-out behind to end the program later.
    EXPECT_FALSE(shell.has_timer(kTimerConnect));
    shell.advance(20000);
    EXPECT_EQ(shell.exits, 0);
}

// 300 is out of range for an address octet, so the address does not resolve.
TEST_F(SessionTest, AddressThatDoesNotResolveShowsLogfail) {
    auto s = make(1, "300.1.1.1");
    ASSERT_EQ(s->choose_site(), SiteChoice::found);
    EXPECT_EQ(s->connect(), ConnectResult::failed);
    EXPECT_EQ(shell.log, (std::vector<std::string>{"wait LOGFAIL.TMP"}));
    EXPECT_FALSE(shell.has_timer(kTimerConnect));
}

// With a backlog of 0 and four filler connects queued, the client's connect stays pending.
// quiet_ms lets the fake clock run during the wait, so timer 2 fires.
TEST_F(SessionTest, ConnectNotCompletedIn10SecondsEndsTheProgram) {
    // A listener whose queue is full leaves further connects pending.
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    ASSERT_EQ(listen(lfd, 0), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; i++) {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shell.quiet_ms = 300;
    auto s = make(ntohs(a.sin_port));
    ASSERT_EQ(s->choose_site(), SiteChoice::found);
    ConnectResult r = s->connect();
    for (int c : fillers) close(c);
    close(lfd);
    if (r == ConnectResult::connected) GTEST_SKIP() << "this kernel completed the connect";
    EXPECT_EQ(r, ConnectResult::ended);
    EXPECT_GE(shell.now, kConnectTimeoutMs);
    EXPECT_EQ(shell.log, (std::vector<std::string>{"wait LOGFAIL.TMP", "exit"}));
}

// The second request gets no reply because the server closes. The receive text is shown, followed
// by a 5 s pause and an exit, and the request returns -1.
TEST_F(SessionTest, ServerGoneDuringAReplyEndsWithTheReceiveText) {
    std::atomic<int> n{0};
    ScriptServer srv([&](const Frame& f) -> std::optional<std::string> {
        if (++n == 1) return accepted_reply(f);
        return std::nullopt;
    });
    auto s = make(srv.port());
    ASSERT_EQ(log_on(*s), LogonResult::accepted);
    shell.log.clear();
    EXPECT_EQ(s->remote_record_request(2, 1, "0201X"), -1);
    EXPECT_EQ(shell.log, (std::vector<std::string>{
                             "message Connection to Warehouse Lost...closing down in 5 seconds",
                             "pause 5000", "exit"}));
    EXPECT_EQ(s->state(), kStateNotConnected);
}

TEST_F(SessionTest, IdleDropThenSilentRelogonOnTheNextInput) {
    ScriptServer srv([](const Frame& f) -> std::optional<std::string> {
        if (f.code == kCodeLogon) return accepted_reply(f);
        return le32(7) + "REC";
    });
    auto s = make(srv.port());
    ASSERT_EQ(log_on(*s), LogonResult::accepted);
    // The logon request went at time 0; 60 s later the connection is idle.
    shell.advance(kIdleTimeoutMs - shell.now - 1);
    EXPECT_EQ(s->state(), kStateLoggedOn);
    shell.advance(1);
    EXPECT_EQ(s->state(), kStateIdle);
    ASSERT_TRUE(srv.wait_frames(2));
    EXPECT_EQ(srv.frames()[1].code, kCodeEnd);

    // Requests in state 2 are not sent and read as failures, not as the
    // last reply.
    std::string rec = "stale";
    // In state 2 nothing is sent, the record is cleared and the reply is empty. The frame count
    // staying at 2 confirms this.
    EXPECT_EQ(s->remote_record_request(2, 1, "0201X", &rec), -1);
    EXPECT_EQ(rec, "");
    EXPECT_EQ(s->reply().length(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(srv.frames().size(), 2u);

    shell.log.clear();
    // The re-logon opens a second connection, shows the processing message and sends the
    // remembered logon text, but shows no "LOGON COMPLETE".
    s->before_input();
    EXPECT_EQ(s->state(), kStateLoggedOn);
    EXPECT_EQ(srv.connections(), 2);
    EXPECT_EQ(shell.log.front(), "message Processing Request to DEMO Golf Course, Please Wait...");
    EXPECT_FALSE(shell.logged("message LOGON COMPLETE - YOU ARE LOGGED ON"));
    EXPECT_EQ(s->remote_record_request(2, 1, "0201X", &rec), 7);
    EXPECT_EQ(rec, "REC");
    std::vector<Frame> f = srv.frames();
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[2].data, "DEMO,ann,pw,Rev 1.9,");
    EXPECT_EQ(f[3].code, kCodeRecord);
    // The record frame carries the file number and the operation as one byte each, followed by the
    // key text.
    EXPECT_EQ(f[3].data, std::string("\x02\x01", 2) + "0201X");
}

// The server sleeps 500 ms, and the fake clock passes 60 s during the wait. Because a reply is
// awaited, the idle timer re-arms and the state stays 1.
TEST_F(SessionTest, ASlowReplyIsNotDroppedAsIdle) {
    ScriptServer srv([](const Frame& f) -> std::optional<std::string> {
        if (f.code == kCodeLogon) return accepted_reply(f);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return le32(1);
    });
    auto s = make(srv.port());
    ASSERT_EQ(log_on(*s), LogonResult::accepted);
    shell.quiet_ms = 100;  // the wait moves the clock past 60 s
    EXPECT_EQ(s->remote_record_request(1, 18, ""), 1);
    EXPECT_GE(shell.now, kIdleTimeoutMs);
    EXPECT_EQ(s->state(), kStateLoggedOn);
    EXPECT_EQ(srv.frames().size(), 2u);
}

// The script server reads the block number and the size after the name's zero, both low byte
// first. A store answers with its data length less the name, the zero and 8 bytes; a fetch of
// block b starts at (b-1)*size.
TEST_F(SessionTest, FileBlocksAndWholeFiles) {
    const std::string content(25000, 'x');
    ScriptServer srv([&](const Frame& f) -> std::optional<std::string> {
        if (f.code == kCodeLogon) return accepted_reply(f);
        size_t zero = f.data.find('\0');
        const uint8_t* p = reinterpret_cast<const uint8_t*>(f.data.data()) + zero + 1;
        uint32_t block = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
        int32_t size = int32_t(p[4] | p[5] << 8 | p[6] << 16 | uint32_t(p[7]) << 24);
        if (f.code == kCodeFileStore) return le32(uint32_t(f.data.size() - zero - 9));
        size_t at = size_t(block - 1) * size_t(size);
        std::string part = at < content.size() ? content.substr(at, size_t(size)) : "";
        return le32(uint32_t(part.size())) + part;
    });
    auto s = make(srv.port());
    ASSERT_EQ(log_on(*s), LogonResult::accepted);
    std::string got;
    ASSERT_TRUE(s->fetch_file("\\COMPRESS.RES", 10000, &got));
    EXPECT_EQ(got, content);
    EXPECT_EQ(srv.frames().size(), 4u);  // logon and blocks 1, 2, 3
    std::string buf = "hello world";
    // Size -5 sends "hello" as block 0, with the size written as the 32-bit pattern of -5.
    EXPECT_EQ(s->file_transfer("\\FEEDBACK\\annpw.TXT", kCodeFileStore, &buf, -5, 0), 5);
    Frame last = srv.frames().back();
    EXPECT_EQ(last.code, kCodeFileStore);
    EXPECT_EQ(last.data,
              std::string("\\FEEDBACK\\annpw.TXT") + '\0' + le32(0) + le32(uint32_t(-5)) + "hello");
}

TEST_F(SessionTest, ExitSendsTheEndNoticeOnlyWhenLoggedOn) {
    ScriptServer srv([](const Frame& f) { return accepted_reply(f); });
    auto s = make(srv.port());
    ASSERT_EQ(log_on(*s), LogonResult::accepted);
    s->close_at_exit();
    EXPECT_EQ(s->state(), kStateNotConnected);
    ASSERT_TRUE(srv.wait_frames(2));
    EXPECT_EQ(srv.frames()[1].code, kCodeEnd);
    // The second call finds state 0, so no second notice reaches the server.
    s->close_at_exit();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(srv.frames().size(), 2u);
}

TEST_F(SessionTest, ReconnectSendsTheNoticeAndClosesTheSocket) {
    ScriptServer srv([](const Frame& f) { return accepted_reply(f); });
    auto s = make(srv.port());
    ASSERT_EQ(log_on(*s), LogonResult::accepted);
    s->disconnect();
    EXPECT_EQ(s->state(), kStateNotConnected);
    EXPECT_EQ(s->fd(), -1);
    EXPECT_FALSE(shell.has_timer(kTimerIdle));
    ASSERT_TRUE(srv.wait_frames(2));
    // After the disconnect the same session logs on again through a new connection.
    ASSERT_EQ(log_on(*s), LogonResult::accepted);
    EXPECT_EQ(srv.connections(), 2);
}

}  // namespace
}  // namespace pb::client
