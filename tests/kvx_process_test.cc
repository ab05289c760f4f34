// The link server KVX as a separate process against a test peer on
// loopback that listens and speaks the client side: connecting out by
// number and by name, a peer that never accepts, the start-up failures,
// the three logon outcomes, and requests served like the course server
// (with the link server's own posting lines and accounting memo).
#include <cstring>
#include <filesystem>

#include "business/keys.h"
#include "business/records.h"
#include "tests/server_process.h"

namespace pb::test {
namespace {

// Four bytes of v in put_i32's layout, the form the requests below use for 32-bit numbers.
std::string le32(int32_t v) {
    uint8_t b[4];
    put_i32(b, 0, v);
    return std::string(reinterpret_cast<char*>(b), 4);
}

// Only the low 16 bits of v are kept.
std::string le16(int v) {
    uint8_t b[2];
    put_u16(b, 0, uint16_t(v));
    return std::string(reinterpret_cast<char*>(b), 2);
}

// Splits a posting-line reply into its line texts ("mark NUL date amount
// balance"), dropping the record numbers.
std::vector<std::string> posting_lines(const std::string& d) {
    // Each entry is a mark ending in NUL, a text ending in NUL, and 4 more bytes. The kept string
    // runs from the mark through the text, so it holds the first NUL but not the second. For
    // "X\0line\0" plus 4 bytes it keeps "X\0line" and moves on 5 bytes past the second NUL.
    std::vector<std::string> out;
    size_t at = 0;
    while (at < d.size()) {
        size_t n1 = d.find('\0', at);
        if (n1 == std::string::npos) break;
        size_t n2 = d.find('\0', n1 + 1);
        // A missing NUL, or fewer than 4 bytes after the second one, ends the walk and drops the
        // partial tail.
        if (n2 == std::string::npos || n2 + 5 > d.size()) break;
        out.push_back(d.substr(at, n2 - at));
        at = n2 + 5;
    }
    return out;
}

// Adds a loopback test peer beside ServerScenario's course server. The peer socket is bound but
// does not listen until listen_peer, so connects to it are refused until then.
class KvxScenario : public ServerScenario {
  protected:
    void SetUp() override {
        ServerScenario::SetUp();
        // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then
        // reads back.
        peer_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(peer_fd, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(peer_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(peer_fd, reinterpret_cast<sockaddr*>(&a), &len);
        peer_port = ntohs(a.sin_port);
    }
    void TearDown() override {
        // KVX is ended first, then the filler connections and the peer socket are closed.
        end_kvx();
        for (int f : fillers) close(f);
        if (peer_fd >= 0) close(peer_fd);
        ServerScenario::TearDown();
    }

    // A backlog of 0 keeps the accept queue as short as the kernel allows, so a few connects fill
    // it.
    void listen_peer() { ASSERT_EQ(listen(peer_fd, 0), 0); }

    // Fills the peer's accept queue until a connect is left unanswered.
    bool fill_backlog() {
        // Each filler is a non-blocking connect. One that is not writable within 200 ms was left
        // unanswered, which shows the queue is full. Every filler stays open until TearDown, and
        // the result is false if all 16 were answered.
        for (int i = 0; i < 16; i++) {
            int f = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(peer_port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(f);
            pollfd p{f, POLLOUT, 0};
            if (poll(&p, 1, 200) == 0) return true;
        }
        return false;
    }

    void start_kvx(const std::vector<std::string>& args) {
        end_kvx();  // a run that overstayed its case is not left behind
        // The caller's arguments follow the KVX path, and "--log" with log_path() always comes
        // last.
        std::vector<std::string> argv = {bin("KVX")};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--log", log_path()});
        SpawnOptions so;
        so.new_session = true;  // its own process group, ended as a whole
        kvx_pid = spawn_process(argv, so);
        ASSERT_GT(kvx_pid, 0);
    }
    void start_kvx_to(const std::string& address) {
        // KVX takes the peer's port first and the address second.
        start_kvx({std::to_string(peer_port), address});
    }

    // The peer accepts the link server's connection (bounded wait).
    bool accept_link(Client* c) {
        // Waits up to 5000 ms for KVX to connect, then hands the accepted descriptor to the Client
        // with a 10000 ms limit. Returns false if either step fails.
        pollfd p{peer_fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return false;
        int fd = accept4(peer_fd, nullptr, nullptr, SOCK_CLOEXEC);
        return fd >= 0 && c->adopt(fd, 10000) == ClientStatus::ok;
    }

    // Exit code of KVX once it has ended within `ms`, else -1.
    int wait_kvx(int ms) {
        // Checks every 20 ms, so 5000 ms gives 250 checks. Once KVX has ended, kvx_pid becomes -1
        // so end_kvx does not signal a pid that was already reaped.
        for (int i = 0; i < ms / 20; i++) {
            int status = 0;
            if (poll_process(kvx_pid, &status)) {
                kvx_pid = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    void end_kvx() {
        if (kvx_pid <= 0) return;
        // The negative pid signals the whole process group that new_session gave KVX.
        kill(-kvx_pid, SIGTERM);
        // If 2000 ms pass without an exit, the group is killed and KVX reaped. kvx_pid > 0 means
        // wait_kvx did not see it end.
        if (wait_kvx(2000) < 0 && kvx_pid > 0) {
            kill(-kvx_pid, SIGKILL);
            waitpid(kvx_pid, nullptr, 0);
        }
        kvx_pid = -1;
    }

    ClientStatus link_logon(Client* c, LogonReply* r, const std::string& user,
                            const std::string& pw, const std::string& phone) {
        // Every link logon is for site "demo", with the phone passed last.
        return c->logon("demo", user, pw, r, phone);
    }

    int peer_fd = -1;
    int peer_port = 0;
    int kvx_pid = -1;
    std::vector<int> fillers;
};

TEST_F(KvxScenario, ConnectsOutByNumericAddressAndByName) {
    listen_peer();
    // Each address gets its own KVX run, which is ended with bye before the next one starts.
    for (const char* address : {"127.0.0.1", "localhost"}) {
        start_kvx_to(address);
        Client c;
        ASSERT_TRUE(accept_link(&c)) << address;
        LogonReply r;
        ASSERT_EQ(link_logon(&c, &r, "ann", "pw", "5415550101"), ClientStatus::ok) << address;
        EXPECT_EQ(r.rights, "*ADMIN WS");
        EXPECT_EQ(r.card_byte, -1);  // the link logon has no credit-card byte
        std::string bytes;
        ASSERT_EQ(c.read_block("startup.dat", 1, 100, &bytes), ClientStatus::ok);
        // "1,1,demo" is the first 8 bytes of the demo site's startup.dat, read through the link.
        EXPECT_EQ(bytes.substr(0, 8), "1,1,demo");
        EXPECT_TRUE(
            log_has("KVXServer - " + std::to_string(peer_port) + " " + address + " serving"));
        // No copy of the program was started and nothing listens.
        EXPECT_FALSE(log_has("Visits"));
        // Code 0 ends the link in order.
        c.bye();
        EXPECT_EQ(wait_kvx(5000), 0) << address;
    }
}

TEST_F(KvxScenario, PeerClosingTheLinkEndsIt) {
    listen_peer();
    start_kvx_to("127.0.0.1");
    Client c;
    ASSERT_TRUE(accept_link(&c));
    LogonReply r;
    ASSERT_EQ(link_logon(&c, &r, "ann", "pw", ""), ClientStatus::ok);
    // Closing the peer's end also ends KVX with exit code 0.
    c.close();
    EXPECT_EQ(wait_kvx(5000), 0);
}

TEST_F(KvxScenario, EndingTheHostEndsTheLink) {
    listen_peer();
    start_kvx_to("127.0.0.1");
    Client c;
    ASSERT_TRUE(accept_link(&c));
    LogonReply r;
    ASSERT_EQ(link_logon(&c, &r, "ann", "pw", ""), ClientStatus::ok);
    // The host pid comes from ServerScenario.
    int host = host_pid();
    ASSERT_GT(host, 0);
    ASSERT_EQ(kill(host, SIGTERM), 0);
    // The link is closed without a reply within 7000 ms, and KVX then exits with 0.
    EXPECT_TRUE(closes_silently(c.fd(), 7000));
    EXPECT_EQ(wait_kvx(5000), 0);
}

TEST_F(KvxScenario, PeerThatNeverAcceptsEndsTheProgram) {
    listen_peer();
    ASSERT_TRUE(fill_backlog());
    // With the queue full, KVX's connect stays pending until the 300 ms of --connect-ms run out.
    // It then exits with 1 and logs the time-out text.
    start_kvx({std::to_string(peer_port), "127.0.0.1", "--connect-ms", "300"});
    EXPECT_EQ(wait_kvx(5000), 1);
    EXPECT_TRUE(log_has("no connection within the connect time-out"));
}

TEST_F(KvxScenario, StartUpFailuresEndWithTheirTexts) {
    // The peer's port is bound but nobody listens.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string text;
    } cases[] = {
        {{std::to_string(peer_port), "127.0.0.1"},
         1,
         "TcpConnect: connect() failed, errno=" + std::to_string(ECONNREFUSED)},
        {{std::to_string(peer_port), "1.2.3.999"},
         1,
         "TcpConnect: Address 1.2.3.999 Not Found ??? , err = "},
        {{std::to_string(peer_port), std::string(70, 'a') + ".example"},
         1,
         "Not Found ??? , err = "},
        {{std::to_string(peer_port)}, 2, ""},
    };
    for (const auto& c : cases) {
        start_kvx(c.args);
        // A failing case is labelled with its last argument.
        EXPECT_EQ(wait_kvx(5000), c.code) << c.args.back();
        if (!c.text.empty()) {
            EXPECT_TRUE(log_has(c.text)) << c.text;
        }
    }
    // None of the runs got as far as serving.
    EXPECT_FALSE(log_has("serving"));
}

// Only the phone differs between the two joe cases. The 9-digit phone gets "Refused!", while the
// 10-digit one gets "New Customer!" and a file named from user, password and phone. ann is
// accepted with the 9-digit phone.
TEST_F(KvxScenario, LogonOutcomes) {
    listen_peer();
    struct Case {
        const char* user;
        const char* phone;
        ClientStatus want;
        const char* text;  // reply data when refused
        const char* file;  // new-client file below the site, "" for none
    } cases[] = {
        {"ann", "541555010", ClientStatus::ok, "", ""},
        {"joe", "541555010", ClientStatus::refused, "Refused!", ""},
        {"joe", "5415550101", ClientStatus::refused, "New Customer!",
         "NEWCLIENTS/joe_pw_5415550101.txt"},
    };
    for (const auto& c : cases) {
        start_kvx_to("127.0.0.1");
        Client cl;
        ASSERT_TRUE(accept_link(&cl)) << c.user;
        LogonReply r;
        ASSERT_EQ(link_logon(&cl, &r, c.user, "pw", c.phone), c.want) << c.user << " " << c.phone;
        if (c.want != ClientStatus::ok) {
            EXPECT_EQ(r.text, c.text);
            // The link stays, but serves nothing more: a request has no
            // reply, and code 0 ends it.
            std::string req("users.txt\0\1\0\0\0\144\0\0\0", 18);
            ASSERT_EQ(cl.send(18, req.data(), req.size()), ClientStatus::ok);
            // An empty code 0 message ends the link.
            ASSERT_EQ(cl.send(0, nullptr, 0), ClientStatus::ok);
            EXPECT_TRUE(closes_silently(cl.fd(), 5000)) << c.phone;
        } else {
            EXPECT_EQ(r.rights, "*ADMIN WS");
            cl.bye();
        }
        EXPECT_EQ(wait_kvx(5000), 0) << c.user << " " << c.phone;
        if (*c.file) {
            // The file holds one line: the user and password joined by '_', then the phone.
            EXPECT_EQ(slurp(site_dir() + "/" + c.file), "Name: joe_pw Phone: 5415550101\n");
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(site_dir() + "/NEWCLIENTS"));
    // Only the New Customer case leaves a file, so the folder holds exactly one entry.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(site_dir() + "/NEWCLIENTS"),
                            std::filesystem::directory_iterator()),
              1);
}

// One account with an order (card digits stored as digit values, with its
// document) and a tee-time posting, written the way the host leaves them.
class KvxRecords : public KvxScenario {
  protected:
    // The fixture files are written before the course server starts. Both logons come before the
    // key is entered.
    void SetUp() override {
        KvxScenario::SetUp();
        write_fixture();
        listen_peer();
        start_server();
        start_kvx_to("127.0.0.1");
        ASSERT_TRUE(accept_link(&link));
        LogonReply r;
        ASSERT_EQ(link_logon(&link, &r, "ann", "pw", "5415550101"), ClientStatus::ok);
        ASSERT_EQ(connect_logon(&course, &r), ClientStatus::ok);
        // The account's key goes in through the host, here from the link.
        int32_t result = 0;
        // Code 4 on the accounts file carries the key, a NUL and record number 1; the expected
        // result is 1.
        ASSERT_EQ(link.record(kFileAccounts, 4, key_account("A1") + '\0' + le32(1), &result),
                  ClientStatus::ok);
        ASSERT_EQ(result, 1);
    }

    void write_fixture() {
        // The time is read once at setup, and both postings are dated one day (86400 s) before it.
        int32_t now = int32_t(std::time(nullptr));
        uint8_t a[acct::SIZE] = {};
        put_text(a, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN, "A1");
        put_text(a, acct::COMPANYNAME, acct::COMPANYNAME_LEN, "Alder Frames");
        put_i32(a, acct::LASTCHANGED, now);
        // The balance 13500 is the sum of the two postings, 9000 + 4500.
        // PostingLinesShowTeeTimesLikeAnyOrder shows 4500 as "45.00" and 13500 as "135.00", so
        // amounts count cents.
        put_i32(a, acct::BALANCE, 13500);
        put_i32(a, acct::POSTFIRSTRECORD, 1);
        put_i32(a, acct::HISTORYFR, 1);
        put_i32(a, acct::OLDESTOPEN, 1);
        put_i32(a, acct::POSTLASTRECORD, 2);
        put_i32(a, acct::HISTORYLR, 2);
        uint8_t p[2][post::SIZE] = {};
        for (int i = 0; i < 2; i++) {
            uint8_t* q = p[i];
            int32_t amount = i == 0 ? 9000 : 4500;
            put_text(q, post::ACCOUNT, post::ACCOUNT_LEN, "A1");
            put_i32(q, post::DOCNUMBER, i + 1);
            put_text(q, post::DOCPREFIX, post::DOCPREFIX_LEN, "dem");
            q[post::POSTTYPE] = 'D';
            put_i32(q, post::POSTDATE, now - 86400);
            put_i32(q, post::LASTCHANGED, now - 86400);
            put_i32(q, post::FULLAMOUNT, amount);
            put_i32(q, post::NETAMOUNT, amount);
            put_i32(q, post::POSTNUMBER, i + 1);
            // The two postings chain to each other, with -1 for none: posting 1 has no previous
            // and next 2, posting 2 has previous 1 and no next. INV_BAL runs 9000, then 13500.
            put_i32(q, post::POSTPREVIOUS_RECORD, i == 0 ? -1 : 1);
            put_i32(q, post::POSTNEXT_RECORD, i == 0 ? 2 : -1);
            put_i32(q, post::INV_BAL, i == 0 ? 9000 : 13500);
            put_i16(q, post::ARCHLENGTH, -1);
        }
        const uint8_t card[] = {4, 1, 1, 1};
        std::memcpy(p[0] + post::CARDDIGITS, card, sizeof card);
        put_text(p[1], post::DESCRIPTION, post::DESCRIPTION_LEN,
                 "Tee Time - 05-02-2026 at 08:10 AM Party of 4");
        // The order document for posting 1 (prefix "dem", number 1, so ORDERS/dem1.ORD) holds one
        // line: quantity 2 at 4500, making 9000.
        std::string doc(orderline::SIZE, '\0');
        auto* l = reinterpret_cast<uint8_t*>(doc.data());
        put_text(l, orderline::ITEMCODE, orderline::ITEMCODE_LEN, "+D4410");
        put_text(l, orderline::DESCRIPTION, orderline::DESCRIPTION_LEN, "Walnut scoop");
        put_f32(l, orderline::QUANTITY, 2);
        put_i32(l, orderline::UNITPRICE, 4500);
        put_i32(l, orderline::AMOUNT, 9000);
        std::ofstream(site_dir() + "/qxbaccts", std::ios::binary)
            .write(reinterpret_cast<char*>(a), acct::SIZE);
        std::ofstream(site_dir() + "/qxbpost", std::ios::binary)
            .write(reinterpret_cast<char*>(p), sizeof p);
        std::ofstream(site_dir() + "/ORDERS/dem1.ORD", std::ios::binary) << doc;
        // One inventory item, whose number matches the order line's code without its leading '+'.
        uint8_t item[inv::SIZE] = {};
        put_text(item, inv::ITEMNUMBER, inv::ITEMNUMBER_LEN, "D4410");
        put_text(item, inv::DESCRIPTION, inv::DESCRIPTION_LEN, "Walnut scoop");
        put_i32(item, inv::LENGTHPRICE, 245);
        std::ofstream(site_dir() + "/qxbinven", std::ios::binary)
            .write(reinterpret_cast<char*>(item), inv::SIZE);
    }

    std::string ask(Client& c, uint8_t code, const std::string& data) {
        std::string out;
        // Any status other than ok is reported with the code, and the test goes on with whatever
        // data came back.
        EXPECT_EQ(c.request(code, data.data(), data.size(), &out), ClientStatus::ok) << int(code);
        return out;
    }

    // The MEMO column of the first TRNS row of the open-invoice export.
    std::string export_memo(Client& c) {
        // Request 26 with two 16-bit values must return no data; the export is then fetched as a
        // file.
        EXPECT_EQ(ask(c, 26, le16(5) + le16(30)), "");
        std::string text;
        EXPECT_EQ(c.fetch_file("QUICKEN\\OPENINV.IIF", &text), ClientStatus::ok);
        // Searching for "\nTRNS\t" only matches a row that follows a newline.
        size_t row = text.find("\nTRNS\t");
        if (row == std::string::npos) return "<no row>";
        std::string line = text.substr(row + 1, text.find('\n', row + 1) - row - 1);
        size_t at = 0;
        // Skipping 9 tabs lands on the 10th column. With fewer tabs, at ends as npos and "<short
        // row>" is returned instead.
        for (int col = 0; col < 9 && at != std::string::npos; col++) {
            at = line.find('\t', at);
            if (at != std::string::npos) at++;
        }
        if (at == std::string::npos) return "<short row>";
        return line.substr(at, line.find('\t', at) - at);
    }

    Client link, course;
};

TEST_F(KvxRecords, RecordRequestsAreServedLikeTheCourseServer) {
    struct Req {
        const char* what;
        uint8_t code;
        std::string data;
    } reqs[] = {
        {"read account by number", 16,
         std::string{char(kFileAccounts), 2} + Client::number_data(1)},
        {"read posting by number", 16,
         std::string{char(kFilePostings), 2} + Client::number_data(2)},
        {"read past the end", 16, std::string{char(kFilePostings), 2} + Client::number_data(9)},
        {"keyed read through the host", 16,
         std::string{char(kFileAccounts), 1} + key_account("A1")},
        {"browse accounts", 16, std::string{char(kFileAccounts), 6} + key_account("*")},
        {"open invoices", 21, le32(1) + std::string(1, '\1')},
        {"file block", 18, std::string("startup.dat\0", 12) + le32(1) + le32(100)},
    };
    // Each request goes to both servers. The replies must match byte for byte and must not be
    // empty, including the read of posting 9 past the end.
    for (const auto& r : reqs) {
        std::string from_link = ask(link, r.code, r.data);
        std::string from_course = ask(course, r.code, r.data);
        EXPECT_EQ(from_link, from_course) << r.what;
        EXPECT_FALSE(from_link.empty()) << r.what;
    }
}

TEST_F(KvxRecords, PostingLinesShowTeeTimesLikeAnyOrder) {
    // A postings request with subcode 12, the account key, a NUL and a byte 4.
    std::string walk = std::string{char(kFilePostings), 12} + key_account("A1") + '\0' + '\4';
    std::vector<std::string> from_link = posting_lines(ask(link, 16, walk));
    std::vector<std::string> from_course = posting_lines(ask(course, 16, walk));
    ASSERT_EQ(from_link.size(), 2u);
    ASSERT_EQ(from_course.size(), 2u);
    EXPECT_EQ(from_link[0], from_course[0]);  // an ordinary order reads the same
    EXPECT_NE(from_course[1].find("TEE TIME"), std::string::npos) << from_course[1];
    // Over the link, the tee-time posting carries no "TEE" text, but it shows its 45.00 amount and
    // the 135.00 balance.
    EXPECT_EQ(from_link[1].find("TEE"), std::string::npos) << from_link[1];
    EXPECT_NE(from_link[1].find("$     45.00                       $    135.00"), std::string::npos)
        << from_link[1];
}

TEST_F(KvxRecords, AccountingMemoKeepsTheStoredCardBytes) {
    // The course server writes the card bytes as the digits "4111" followed by 25 zeros. The link
    // server puts the stored bytes 4, 1, 1, 1 into the memo as they are.
    EXPECT_EQ(export_memo(course), "4111" + std::string(25, '0'));
    EXPECT_EQ(export_memo(link), std::string("\4\1\1\1", 4));
}

}  // namespace
}  // namespace pb::test
