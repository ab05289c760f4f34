// The link server's own pieces: its command line, the peer's address
// (numeric without a look-up, names looked up), the connect out with its
// time-out and failure texts, and its logon with the phone number and the
// new-client file.
#include "linkserver/link_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "business/records.h"
#include "testsupport/test_site.h"

namespace pb {
namespace {

// ---- command line ------------------------------------------------------------

TEST(LinkCommandLine, PortAndAddress) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        int port;
        const char* address;
        const char* title;
    } cases[] = {
        {{"2345", "127.0.0.1"}, true, 2345, "127.0.0.1", "KVXServer - 2345 127.0.0.1"},
        {{"2345", "peer.example"}, true, 2345, "peer.example", "KVXServer - 2345 peer.example"},
        // The whole command line as one string, as a shortcut might pass it.
        {{"4000 10.0.0.7"}, true, 4000, "10.0.0.7", "KVXServer - 4000 10.0.0.7"},
        {{"--connect-ms", "250", "2345", "localhost"},
         true,
         2345,
         "localhost",
         "KVXServer - 2345 localhost"},
        {{"2345"}, false, 0, "", ""},
        {{}, false, 0, "", ""},
        {{"peer", "2345"}, false, 0, "", ""},
        {{"0", "127.0.0.1"}, false, 0, "", ""},
        {{"65536", "127.0.0.1"}, false, 0, "", ""},
        {{"2345", "127.0.0.1", "--bogus"}, false, 0, "", ""},
        {{"2345", "127.0.0.1", "--connect-ms", "x"}, false, 0, "", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = {"KVX"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        LinkOptions o;
        bool help = true;
        std::string err;
        bool ok = parse_link_options(int(argv.size()), argv.data(), &o, &help, &err);
        std::string what = words.size() > 1 ? words[1] : "(none)";
        ASSERT_EQ(ok, c.ok) << what << " " << err;
        EXPECT_FALSE(help);
        if (!ok) {
            EXPECT_FALSE(err.empty());
            continue;
        }
        EXPECT_EQ(o.port, c.port) << what;
        EXPECT_EQ(o.address, c.address) << what;
        EXPECT_EQ(link_title(o), c.title) << what;
    }
}

TEST(LinkCommandLine, ConnectTimeOutDefaultsToFiveSeconds) {
    std::string a0 = "KVX", a1 = "2345", a2 = "127.0.0.1", a3 = "--connect-ms", a4 = "150";
    char* with[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data()};
    LinkOptions o;
    bool help = false;
    std::string err;
    ASSERT_TRUE(parse_link_options(3, with, &o, &help, &err));
    EXPECT_EQ(o.connect_ms, 5000);
    ASSERT_TRUE(parse_link_options(5, with, &o, &help, &err));
    EXPECT_EQ(o.connect_ms, 150);
}

TEST(LinkCommandLine, ServesWithoutIdleTimerTeeTextsOrCardConversion) {
    LinkOptions o;
    o.port = 2345;
    o.address = "127.0.0.1";
    o.command_line = "2345 127.0.0.1";
    ServerOptions so = link_server_options(o, 7);
    EXPECT_EQ(so.conn_fd, 7);
    EXPECT_EQ(so.idle_ms, 0);
    EXPECT_FALSE(so.tee_variants);
    EXPECT_TRUE(so.card_memo_as_stored);
    EXPECT_EQ(so.title, "KVXServer - 2345 127.0.0.1");
    // The course server keeps its own behaviour by default.
    ServerOptions course;
    EXPECT_EQ(course.conn_fd, -1);
    EXPECT_TRUE(course.tee_variants);
    EXPECT_FALSE(course.card_memo_as_stored);
}

// ---- the peer's address --------------------------------------------------------

TEST(LinkPeerAddress, NumericAddressesAreNotLookedUp) {
    std::string long_name(70, 'a');  // a label no name server is asked about
    long_name += ".example";
    struct Case {
        std::string address;
        bool ok;
        PeerLookup how;
        const char* want;  // dotted result, or the start of the failure text
    } cases[] = {
        {"127.0.0.1", true, PeerLookup::numeric, "127.0.0.1"},
        {"127.1", true, PeerLookup::numeric, "127.0.0.1"},
        {"10.1.2.3", true, PeerLookup::numeric, "10.1.2.3"},
        {"localhost", true, PeerLookup::name, "127.0.0.1"},
        {"1.2.3.999", false, PeerLookup::numeric, "Address 1.2.3.999 Not Found ??? , err = "},
        // Begins with a digit: numeric, even though a name would resolve.
        {"1localhost", false, PeerLookup::numeric, "Address 1localhost Not Found ??? , err = "},
        {long_name, false, PeerLookup::name, "Address aaaa"},
    };
    for (const auto& c : cases) {
        uint32_t addr = 0;
        PeerLookup how = c.how == PeerLookup::numeric ? PeerLookup::name : PeerLookup::numeric;
        std::string text;
        bool ok = resolve_peer(c.address, &addr, &how, &text);
        ASSERT_EQ(ok, c.ok) << c.address << " " << text;
        EXPECT_EQ(how, c.how) << c.address;
        if (ok) {
            in_addr a{};
            a.s_addr = addr;
            EXPECT_STREQ(inet_ntoa(a), c.want) << c.address;
        } else {
            EXPECT_EQ(text.rfind(c.want, 0), 0u) << text;
            EXPECT_NE(text.find(" Not Found ??? , err = "), std::string::npos) << text;
        }
    }
}

// ---- connecting out ------------------------------------------------------------

// A loopback listener; `backlog_full` fills its accept queue so that a
// further connect is never answered.
class Peer {
  public:
    explicit Peer(bool listening = true) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (listening) {
            EXPECT_EQ(listen(fd_, 0), 0);
        }
    }
    ~Peer() {
        for (int f : fillers_) close(f);
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    int fd() const { return fd_; }

    // Connects until one connect is left unanswered (bounded).
    bool fill_backlog() {
        for (int i = 0; i < 16; i++) {
            int f = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port_));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers_.push_back(f);
            pollfd p{f, POLLOUT, 0};
            if (poll(&p, 1, 200) == 0) return true;
        }
        return false;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

TEST(LinkConnect, ConnectsToAListeningPeerByNumberAndByName) {
    for (const char* address : {"127.0.0.1", "localhost"}) {
        Peer peer;
        int fd = -1;
        std::string text;
        PeerLookup how;
        ASSERT_EQ(connect_peer(address, peer.port(), 2000, &fd, &text, &how), ConnectStatus::ok)
            << address << " " << text;
        EXPECT_EQ(how, address[0] == '1' ? PeerLookup::numeric : PeerLookup::name);
        int c = accept4(peer.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        ASSERT_GE(c, 0);
        // The link carries bytes both ways.
        ASSERT_EQ(write(fd, "x", 1), 1);
        pollfd p{c, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        char b = 0;
        EXPECT_EQ(read(c, &b, 1), 1);
        EXPECT_EQ(b, 'x');
        close(c);
        close(fd);
    }
}

TEST(LinkConnect, FailuresGiveTheirStartUpTexts) {
    Peer closed(false);  // bound, not listening: the connect is refused
    int fd = -1;
    std::string text;
    EXPECT_EQ(connect_peer("127.0.0.1", closed.port(), 2000, &fd, &text), ConnectStatus::refused);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(text, "connect() failed, errno=" + std::to_string(ECONNREFUSED) + "\n");

    EXPECT_EQ(connect_peer("300.1.1.1", 2345, 2000, &fd, &text), ConnectStatus::not_found);
    EXPECT_EQ(text.rfind("Address 300.1.1.1 Not Found ??? , err = ", 0), 0u) << text;
    EXPECT_EQ(fd, -1);
}

TEST(LinkConnect, APeerThatNeverAcceptsEndsAtTheTimeOut) {
    Peer peer;
    ASSERT_TRUE(peer.fill_backlog());
    int fd = -1;
    std::string text = "stale";
    EXPECT_EQ(connect_peer("127.0.0.1", peer.port(), 200, &fd, &text), ConnectStatus::timeout);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(text, "");
}

// ---- logon -----------------------------------------------------------------------

class LinkLogon : public ::testing::Test {
  protected:
    void SetUp() override {
        site.write("users.txt", "ann_pw*ADMIN WS\nbob_pw\nann_pwx*OPERATOR\n");
        // The course server's card byte must not appear in a link logon.
        site.write("creditcardsmustbevalid.txt", "");
        session_init(&s, &link_handlers(), nullptr);
    }

    // Sends "site,user,password,phone," and returns the reply data.
    std::string logon(const std::string& text) {
        req->assign(1, text.data(), text.size());
        EXPECT_TRUE(session_handle(&s, req.get()));
        return std::string(s.reply.view());
    }

    std::vector<std::string> new_client_files() const {
        std::vector<std::string> out;
        if (!site.exists("NEWCLIENTS")) return out;
        for (auto& e : std::filesystem::directory_iterator(site.path("NEWCLIENTS")))
            out.push_back(e.path().filename().string());
        return out;
    }

    test::TempSite site;
    Session s;
    std::unique_ptr<FrameBuffer> req = std::make_unique<FrameBuffer>();
};

TEST_F(LinkLogon, KnownUserGetsRightsAndClockWithoutRevisionCheckOrCardByte) {
    // The fourth field is a phone number: "Rev 1.8" or a number is no
    // reason to refuse.
    for (const char* phone : {"5415550101", "Rev 1.8", ""}) {
        session_init(&s, &link_handlers(), nullptr);
        std::string text = std::string("demo,ann,pw,") + phone + ",";
        int32_t before = int32_t(std::time(nullptr));
        std::string r = logon(text);
        int32_t after = int32_t(std::time(nullptr));
        ASSERT_EQ(r.size(), text.size() + std::strlen("*ADMIN WS") + 1 + 4) << phone;
        EXPECT_EQ(r.substr(0, text.size()), text);
        EXPECT_EQ(r.substr(text.size(), 10), std::string("*ADMIN WS\0", 10));
        int32_t clock = get_i32(reinterpret_cast<const uint8_t*>(r.data()), r.size() - 4);
        EXPECT_GE(clock, before);
        EXPECT_LE(clock, after);
        EXPECT_TRUE(s.logged_on);
        EXPECT_EQ(s.state, kStateServing);
        EXPECT_EQ(s.folder_text, "\\demo");
        EXPECT_EQ(s.user_key, "ann_pw");
        EXPECT_TRUE(new_client_files().empty());
    }
}

TEST_F(LinkLogon, UnknownUserIsRefusedOrRecordedByThePhoneLength) {
    struct Case {
        const char* request;
        const char* reply;
        const char* file;  // expected new-client file, "" for none
        const char* line;
    } cases[] = {
        {"demo,joe,pw,541555010,", "Refused!", "", ""},
        {"demo,joe,pw,5415550101,", "New Customer!", "joe_pw_5415550101.txt",
         "Name: joe_pw Phone: 5415550101\n"},
        {"demo,joe,pw,+1 541 555 0101,", "New Customer!", "joe_pw_+1 541 555 0101.txt",
         "Name: joe_pw Phone: +1 541 555 0101\n"},
        // A user line without '*' does not match: the user is unknown.
        {"demo,bob,pw,5415550101,", "New Customer!", "bob_pw_5415550101.txt",
         "Name: bob_pw Phone: 5415550101\n"},
        // A wrong password with a short number.
        {"demo,ann,nope,123,", "Refused!", "", ""},
        // No such site: nowhere to record the request.
        {"nosuch,joe,pw,5415550101,", "Refused!", "", ""},
        {"..,joe,pw,5415550101,", "Refused!", "", ""},
        // Names that would leave NEWCLIENTS are refused and write nothing.
        {"demo,../../outside/x,pw,5415550101,", "Refused!", "", ""},
        {"demo,..\\..\\x,pw,5415550101,", "Refused!", "", ""},
        {"demo,joe,pw,541555/0101/x,", "Refused!", "", ""},
        {"demo,joe,pw,5415550101\nName: admin,", "Refused!", "", ""},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(site.path("NEWCLIENTS"));
        session_init(&s, &link_handlers(), nullptr);
        EXPECT_EQ(logon(c.request), c.reply) << c.request;
        EXPECT_FALSE(s.logged_on) << c.request;
        EXPECT_EQ(s.state, kStateRefused) << c.request;
        std::vector<std::string> files = new_client_files();
        if (*c.file) {
            ASSERT_EQ(files.size(), 1u) << c.request;
            EXPECT_EQ(files[0], c.file);
            EXPECT_EQ(site.read(std::string("NEWCLIENTS/") + c.file), c.line);
        } else {
            EXPECT_TRUE(files.empty()) << c.request;
        }
        EXPECT_EQ(site.entries_outside(), 0u) << c.request;
        // A refused or new-customer session gets nothing more, but the
        // connection stays until the peer closes it.
        std::string users("users.txt\0\1\0\0\0\144\0\0\0", 18);
        req->assign(18, users.data(), users.size());
        EXPECT_TRUE(session_handle(&s, req.get())) << c.request;
        EXPECT_TRUE(s.reply.suppressed()) << c.request;
    }
}

TEST_F(LinkLogon, NewClientGoesIntoTheExistingFolderWhateverItsCase) {
    std::filesystem::create_directories(site.path("newclients"));
    EXPECT_EQ(logon("demo,joe,pw,5415550101,"), "New Customer!");
    EXPECT_EQ(site.read("newclients/joe_pw_5415550101.txt"), "Name: joe_pw Phone: 5415550101\n");
    EXPECT_FALSE(site.exists("NEWCLIENTS"));
    // A second request of the same client replaces its file.
    session_init(&s, &link_handlers(), nullptr);
    EXPECT_EQ(logon("demo,joe,pw,5415550101,"), "New Customer!");
    EXPECT_EQ(site.read("newclients/joe_pw_5415550101.txt"), "Name: joe_pw Phone: 5415550101\n");
}

TEST_F(LinkLogon, NewClientThatCannotBeWrittenIsRefused) {
    // A file where the folder should be: the request cannot be recorded,
    // so the peer is not told it was.
    site.write("NEWCLIENTS", "not a folder");
    EXPECT_EQ(logon("demo,joe,pw,5415550101,"), "Refused!");
}

TEST_F(LinkLogon, NewClientNeverGoesThroughALink) {
    // NEWCLIENTS, or the client's file in it, leading out of the site.
    std::filesystem::create_directory_symlink(site.root() + "/outside", site.path("NEWCLIENTS"));
    EXPECT_EQ(logon("demo,joe,pw,5415550101,"), "Refused!");
    std::filesystem::remove(site.path("NEWCLIENTS"));
    std::filesystem::create_directories(site.path("NEWCLIENTS"));
    std::filesystem::create_symlink(site.root() + "/outside/joe.txt",
                                    site.path("NEWCLIENTS/joe_pw_5415550101.txt"));
    session_init(&s, &link_handlers(), nullptr);
    EXPECT_EQ(logon("demo,joe,pw,5415550101,"), "Refused!");
    EXPECT_EQ(site.entries_outside(), 0u);
}

TEST(LinkHandlers, OnlyTheLogonDiffersFromTheCourseServer) {
    const HandlerTable& link = link_handlers();
    const HandlerTable& course = course_handlers();
    EXPECT_EQ(link.h[1], &handle_link_logon);
    EXPECT_EQ(course.h[1], &handle_logon);
    for (int code = 2; code < kRequestCodes; code++)
        EXPECT_EQ(link.h[code], course.h[code]) << code;
}

}  // namespace
}  // namespace pb
