// The course server as separate processes on loopback: one process per
// client, the limit on clients served at once, the idle end and the logon
// deadline, the host's end, logon cases, refused sessions, large frames
// and file transfer through the client library.
#include "tests/server_process.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>

#include "business/records.h"

namespace pb::test {
namespace {

TEST_F(ServerScenario, TwoClientsAreServedByTwoProcesses) {
    start_server();
    Client a, b;
    LogonReply ra, rb;
    ASSERT_EQ(connect_logon(&a, &ra), ClientStatus::ok);
    ASSERT_EQ(connect_logon(&b, &rb), ClientStatus::ok);
    // Both sessions go on working side by side.
    std::string x, y;
    ASSERT_EQ(a.fetch_file("startup.dat", &x), ClientStatus::ok);
    ASSERT_EQ(b.fetch_file("startup.dat", &y), ClientStatus::ok);
    EXPECT_EQ(x.substr(0, 8), "1,1,demo");
    EXPECT_EQ(x, y);
    std::vector<int> pids = serving_pids();
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_NE(pids[0], pids[1]);
    EXPECT_NE(pids[0], 0);
    EXPECT_TRUE(log_has("visit 0 serving"));
    EXPECT_TRUE(log_has("visit 1 serving"));
    // The copy started by the second accept takes over listening.
    for (int i = 0; i < 250 && !log_has("Voze DidoZezuvad - 2 Visits"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(log_has("Voze DidoZezuvad - 2 Visits"));
}

// True when the server ends the connection within `ms` (an orderly end or
// a reset) without sending anything.
bool ends_within(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return false;
    char b;
    ssize_t n = recv(fd, &b, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Connects and logs on, trying again (bounded) while the server closes the
// connection because its places are still taken.
ClientStatus logon_when_place_free(Client* c, int port) {
    ClientStatus st = ClientStatus::not_connected;
    for (int i = 0; i < 250; i++) {
        c->close();
        LogonReply r;
        st = c->connect("127.0.0.1", port, 5000);
        if (st == ClientStatus::ok) st = c->logon("demo", "ann", "pw", &r, "Rev 1.9");
        if (st == ClientStatus::ok) return st;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return st;
}

TEST_F(ServerScenario, ConnectionsOverTheLimitAreClosedAtOnce) {
    start_server({"--max-clients", "2"});
    Client a, b;
    LogonReply r;
    ASSERT_EQ(connect_logon(&a, &r), ClientStatus::ok);
    ASSERT_EQ(connect_logon(&b, &r), ClientStatus::ok);
    // Both places are taken: further connections are closed by the
    // listener itself, which starts no copy for them.
    for (int i = 0; i < 3; i++) {
        Client over;
        ASSERT_EQ(over.connect("127.0.0.1", port), ClientStatus::ok);
        EXPECT_TRUE(ends_within(over.fd(), 5000)) << i;
    }
    EXPECT_TRUE(log_has("all 2 client places taken"));
    EXPECT_EQ(serving_pids().size(), 2u);
    // The two served clients go on working.
    std::string x;
    ASSERT_EQ(a.fetch_file("startup.dat", &x), ClientStatus::ok);
    ASSERT_EQ(b.fetch_file("startup.dat", &x), ClientStatus::ok);

    // A client that leaves frees its place for the next connection.
    a.bye();
    Client c;
    ASSERT_EQ(logon_when_place_free(&c, port), ClientStatus::ok);
    ASSERT_EQ(c.fetch_file("startup.dat", &x), ClientStatus::ok);
    Client over;
    ASSERT_EQ(over.connect("127.0.0.1", port), ClientStatus::ok);
    EXPECT_TRUE(ends_within(over.fd(), 5000));

    // So does a serving process killed without its orderly exit.
    std::vector<int> pids = serving_pids();
    ASSERT_EQ(pids.size(), 3u);
    ASSERT_EQ(kill(pids[1], SIGKILL), 0);  // b's process (visit 1)
    EXPECT_TRUE(b.peer_closed(5000));
    Client d;
    ASSERT_EQ(logon_when_place_free(&d, port), ClientStatus::ok);
    ASSERT_EQ(d.fetch_file("startup.dat", &x), ClientStatus::ok);
    ASSERT_EQ(c.fetch_file("startup.dat", &x), ClientStatus::ok);
}

// The pid of the process that listens as visit n (waited for, bounded);
// 0 when it did not start.
int listener_of_visit(const std::string& log, int n) {
    std::string title = ": Voze DidoZezuvad - " + std::to_string(n) + " Visits";
    for (int i = 0; i < 250; i++) {
        std::istringstream in(slurp(log));
        std::string line;
        while (std::getline(in, line))
            if (line.compare(0, 4, "pid ") == 0 && line.find(title) != std::string::npos)
                return std::atoi(line.c_str() + 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// The descriptors a listening process holds open, as the targets they
// name, once it has opened its count file (waited for, bounded).
std::vector<std::string> listener_descriptors(int pid, const std::string& count_file) {
    std::vector<std::string> out;
    for (int i = 0; i < 250; i++) {
        out.clear();
        std::error_code ec;
        for (const auto& e :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
            out.push_back(std::filesystem::read_symlink(e.path(), ec).string());
        if (std::count(out.begin(), out.end(), count_file) > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return out;
}

// Every accepted connection starts the next listening copy: the copy must
// not inherit the descriptors of the one before (its log file once), or
// after some thousand connections the listener has none left to accept with.
TEST_F(ServerScenario, ListeningCopiesDoNotPileUpDescriptors) {
    start_server();
    std::string count_file = root + "/PBServer." + std::to_string(port) + ".clients";
    Client first;
    ASSERT_EQ(first.connect("127.0.0.1", port), ClientStatus::ok);
    int one = listener_of_visit(log_path(), 1);
    ASSERT_GT(one, 0);
    std::vector<std::string> at_one = listener_descriptors(one, count_file);
    EXPECT_EQ(std::count(at_one.begin(), at_one.end(), log_path()), 1) << log_path();
    first.close();
    for (int i = 2; i <= 6; i++) {
        Client c;
        LogonReply r;
        ASSERT_EQ(connect_logon(&c, &r), ClientStatus::ok);
        ASSERT_GT(listener_of_visit(log_path(), i), 0);
        c.bye();
    }
    int six = listener_of_visit(log_path(), 6);
    ASSERT_GT(six, 0);
    std::vector<std::string> at_six = listener_descriptors(six, count_file);
    EXPECT_EQ(std::count(at_six.begin(), at_six.end(), log_path()), 1) << log_path();
    EXPECT_EQ(at_six.size(), at_one.size());
}

// A connection that does not log on ends at the logon deadline; a logged-on
// or refused one stays.
TEST_F(ServerScenario, ConnectionWithoutLogonEndsAtTheDeadline) {
    start_server({"--logon-ms", "400"});
    Client logged, refused, silent;
    LogonReply r;
    ASSERT_EQ(connect_logon(&logged, &r), ClientStatus::ok);
    ASSERT_EQ(connect_logon(&refused, &r, "ann", "nope"), ClientStatus::refused);
    auto connected = std::chrono::steady_clock::now();
    ASSERT_EQ(silent.connect("127.0.0.1", port), ClientStatus::ok);
    EXPECT_TRUE(ends_within(silent.fd(), 10000));
    EXPECT_GE(std::chrono::steady_clock::now() - connected, std::chrono::milliseconds(350));
    for (int i = 0; i < 100 && !log_has("no logon in 400 ms, ending"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(log_has("no logon in 400 ms, ending"));
    // The other two are past their deadline as well and still served.
    EXPECT_FALSE(ends_within(refused.fd(), 300));
    std::string x;
    ASSERT_EQ(logged.fetch_file("startup.dat", &x), ClientStatus::ok);
    EXPECT_EQ(x.substr(0, 8), "1,1,demo");
}

TEST_F(ServerScenario, SilentClientEndsAfterTwoIdleTicks) {
    start_server({"--idle-ms", "150"});
    Client c;
    ASSERT_EQ(c.connect("127.0.0.1", port), ClientStatus::ok);
    EXPECT_TRUE(closes_silently(c.fd(), 10000));
    for (int i = 0; i < 100 && !log_has("idle, ending"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(log_has("idle, ending"));
}

TEST_F(ServerScenario, RequestsPostponeTheIdleEnd) {
    start_server({"--idle-ms", "500"});
    Client c;
    LogonReply r;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(connect_logon(&c, &r), ClientStatus::ok);
    // A request every 150 ms for longer than two idle ticks: each one starts
    // the idle time afresh, so the session stays. The last one comes just
    // before the third tick of a timer that ran on from the connection: the
    // silence after it lasts two whole ticks all the same.
    std::string rec;
    for (int i = 1; i <= 9; i++) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(150 * i));
        ASSERT_EQ(c.record(kFileAccounts, 2, Client::number_data(1), nullptr, &rec),
                  ClientStatus::ok)
            << "request " << i;
    }
    EXPECT_FALSE(log_has("idle, ending"));
    // Silent from here: two ticks after the last request end the process,
    // never sooner.
    auto last = std::chrono::steady_clock::now();
    EXPECT_TRUE(closes_silently(c.fd(), 10000));
    EXPECT_GE(std::chrono::steady_clock::now() - last, std::chrono::milliseconds(900));
    for (int i = 0; i < 100 && !log_has("idle, ending"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(log_has("idle, ending"));
}

// The server keeps record files open between reads; a file changed under
// its path by another program between two requests is read as it stands
// at the second one, however it was changed.
TEST_F(ServerScenario, ReadByNumberSeesTheRecordFileAsItStandsNow) {
    start_server();
    Client c;
    LogonReply r;
    ASSERT_EQ(connect_logon(&c, &r), ClientStatus::ok);
    const RecordFile* rf = record_file(kFileAccounts);
    std::string name = rf->name;
    std::string path = site.path(name);
    auto records = [&](char fill) { return std::string(size_t(rf->size), fill); };
    auto put = [&](const std::string& at, const std::string& bytes) {
        std::ofstream(at, std::ios::binary | std::ios::trunc) << bytes;
    };
    struct Case {
        const char* how;
        char fill;
        void (*change)(const std::string& path, const std::string& tmp,
                       const std::function<void(const std::string&, const std::string&)>& put,
                       const std::string& bytes);
    } cases[] = {
        {"renamed over", 'B',
         [](const std::string& path, const std::string& tmp, const auto& put,
            const std::string& bytes) {
             put(tmp, bytes);
             std::filesystem::rename(tmp, path);
         }},
        {"removed and made again", 'C',
         [](const std::string& path, const std::string&, const auto& put,
            const std::string& bytes) {
             std::filesystem::remove(path);
             put(path, bytes);
         }},
        {"written in place", 'D',
         [](const std::string& path, const std::string&, const auto& put,
            const std::string& bytes) { put(path, bytes); }},
    };
    put(path, records('A'));
    std::string got;
    ASSERT_EQ(c.record(kFileAccounts, 2, Client::number_data(1), nullptr, &got), ClientStatus::ok);
    EXPECT_EQ(got, records('A'));
    for (const Case& k : cases) {
        k.change(path, site.path("qxbtemp"), put, records(k.fill));
        ASSERT_EQ(c.record(kFileAccounts, 2, Client::number_data(1), nullptr, &got),
                  ClientStatus::ok)
            << k.how;
        EXPECT_EQ(got, records(k.fill)) << k.how;
    }
}

TEST_F(ServerScenario, EndingTheHostEndsEveryServerOfTheSite) {
    start_server();
    Client a, b;
    LogonReply r;
    ASSERT_EQ(connect_logon(&a, &r), ClientStatus::ok);
    ASSERT_EQ(connect_logon(&b, &r), ClientStatus::ok);
    int host = host_pid();
    ASSERT_GT(host, 0);
    EXPECT_FALSE(a.peer_closed());
    ASSERT_EQ(kill(host, SIGTERM), 0);
    EXPECT_TRUE(a.peer_closed(5000));
    EXPECT_TRUE(b.peer_closed(5000));
    EXPECT_FALSE(a.connected());
}

// A host that dies without a word (no destroy notice, slot 0 still naming
// it) is noticed by its servers through their channel to it.
TEST_F(ServerScenario, AKilledHostEndsEveryServerOfTheSite) {
    start_server();
    Client a, b;
    LogonReply r;
    ASSERT_EQ(connect_logon(&a, &r), ClientStatus::ok);
    ASSERT_EQ(connect_logon(&b, &r), ClientStatus::ok);
    int host = host_pid();
    ASSERT_GT(host, 0);
    ASSERT_EQ(kill(host, SIGKILL), 0);
    EXPECT_TRUE(a.peer_closed(5000));
    EXPECT_TRUE(b.peer_closed(5000));
}

TEST_F(ServerScenario, TerminatedServerReleasesItsSlot) {
    start_server();
    Client c;
    LogonReply r;
    ASSERT_EQ(connect_logon(&c, &r), ClientStatus::ok);
    std::vector<int> pids = serving_pids();
    ASSERT_EQ(pids.size(), 1u);
    int host = host_pid();
    ASSERT_GT(host, 0);
    // The orderly exit unregisters; the host, left without users, ends.
    ASSERT_EQ(kill(pids[0], SIGTERM), 0);
    EXPECT_TRUE(closes_silently(c.fd(), 5000));
    bool host_ended = false;
    for (int i = 0; i < 250 && !host_ended; i++) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        host_ended = !process_alive(host);
        if (!host_ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(host_ended);
}

TEST_F(ServerScenario, LogonCases) {
    start_server();
    struct Case {
        const char* user;
        const char* pw;
        const char* rev;
        ClientStatus want;
        const char* text;
    } cases[] = {
        {"ann", "pw", "Rev 1.8", ClientStatus::revision, "Rev 1.9"},
        {"bob", "pw", "Rev 1.9", ClientStatus::refused, "Refused!"},
        {"ann", "nope", "Rev 1.9", ClientStatus::refused, "Refused!"},
    };
    for (const auto& c : cases) {
        Client cl;
        LogonReply r;
        auto sent = std::chrono::steady_clock::now();
        EXPECT_EQ(connect_logon(&cl, &r, c.user, c.pw, c.rev), c.want) << c.user;
        EXPECT_EQ(r.text, c.text);
        // A refusal is answered only after a pause, so that guessing
        // passwords is slow.
        EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(800))
            << c.user;
        // A refused session gets nothing else: the next request has no
        // reply, and code 0 then ends the process.
        std::string req("users.txt\0\1\0\0\0\144\0\0\0", 18);
        ASSERT_EQ(cl.send(18, req.data(), req.size()), ClientStatus::ok);
        ASSERT_EQ(cl.send(0, nullptr, 0), ClientStatus::ok);
        EXPECT_TRUE(closes_silently(cl.fd(), 5000)) << c.user;
    }
    // While a refused client waits, the next one's logon is served at once.
    Client waiting;
    ASSERT_EQ(waiting.connect("127.0.0.1", port), ClientStatus::ok);
    std::string wrong = "demo,ann,nope,Rev 1.9,";
    ASSERT_EQ(waiting.send(1, wrong.data(), wrong.size()), ClientStatus::ok);
    Client ok;
    LogonReply r;
    int32_t before = int32_t(std::time(nullptr));
    ASSERT_EQ(connect_logon(&ok, &r), ClientStatus::ok);
    EXPECT_EQ(r.rights, "*ADMIN WS");
    EXPECT_GE(r.clock, before);
    EXPECT_LE(r.clock, int32_t(std::time(nullptr)));
    EXPECT_EQ(r.card_byte, 0);
    ASSERT_EQ(waiting.receive(), ClientStatus::ok);
    std::string_view refusal = waiting.reply().view();
    EXPECT_EQ(refusal.substr(0, refusal.find('\0')), "Refused!");
}

TEST_F(ServerScenario, FirstRequestOtherThanLogonEndsTheProcess) {
    start_server();
    Client c;
    ASSERT_EQ(c.connect("127.0.0.1", port), ClientStatus::ok);
    std::string req("users.txt\0\1\0\0\0\144\0\0\0", 18);
    ASSERT_EQ(c.send(18, req.data(), req.size()), ClientStatus::ok);
    EXPECT_TRUE(closes_silently(c.fd(), 5000));
}

TEST_F(ServerScenario, CodeZeroAndBadLengthsEndTheSession) {
    start_server();
    {
        Client c;
        LogonReply r;
        ASSERT_EQ(connect_logon(&c, &r), ClientStatus::ok);
        ASSERT_EQ(c.send(0, nullptr, 0), ClientStatus::ok);
        EXPECT_TRUE(closes_silently(c.fd(), 5000));
    }
    {
        Client c;
        LogonReply r;
        ASSERT_EQ(connect_logon(&c, &r), ClientStatus::ok);
        const uint8_t bad[3] = {0x80, 0x00, 18};  // length -32768
        ASSERT_EQ(::send(c.fd(), bad, 3, 0), 3);
        EXPECT_TRUE(closes_silently(c.fd(), 5000));
    }
    {
        // Codes 39 and above are read and ignored; the session goes on.
        Client c;
        LogonReply r;
        ASSERT_EQ(connect_logon(&c, &r), ClientStatus::ok);
        ASSERT_EQ(c.send(39, "abc", 3), ClientStatus::ok);
        ASSERT_EQ(c.send(250, nullptr, 0), ClientStatus::ok);
        std::string bytes;
        ASSERT_EQ(c.read_block("startup.dat", 1, 100, &bytes), ClientStatus::ok);
        EXPECT_EQ(bytes.substr(0, 8), "1,1,demo");
    }
}

TEST_F(ServerScenario, FramesAroundOnePieceTravelWhole) {
    start_server();
    Client c;
    LogonReply r;
    ASSERT_EQ(connect_logon(&c, &r), ClientStatus::ok);
    // Request data of 32050 and 32051 bytes (name, NUL, 8 bytes, payload),
    // and replies of the same sizes (count + bytes).
    for (int total : {32050, 32051, kFrameMaxData}) {
        std::string name = "big.bin";
        size_t payload = size_t(total) - name.size() - 1 - 8;
        std::string bytes(payload, '\0');
        for (size_t i = 0; i < payload; i++) bytes[i] = char(i * 7 + total);
        uint32_t written = 0;
        ASSERT_EQ(c.write_block(name, 1, int32_t(payload), bytes, &written), ClientStatus::ok);
        EXPECT_EQ(written, payload);
        std::string tail(100, 't');
        ASSERT_EQ(c.write_block(name, uint32_t(payload), -100, tail, &written), ClientStatus::ok);
        EXPECT_EQ(written, 100u);
        bytes += tail;
        std::string back;
        ASSERT_EQ(c.read_block(name, 0, -int32_t(total - 4), &back), ClientStatus::ok);
        EXPECT_EQ(c.reply().length(), total);
        EXPECT_EQ(back, bytes.substr(0, size_t(total - 4)));
    }
}

TEST_F(ServerScenario, ServerWaitsOutAFullConnectionAndServesOn) {
    start_server();
    Client c;
    LogonReply r;
    ASSERT_EQ(connect_logon(&c, &r), ClientStatus::ok);
    std::string big(32000, '\0');
    for (size_t i = 0; i < big.size(); i++) big[i] = char(i % 253);
    std::ofstream(site_dir() + "/big.bin", std::ios::binary) << big;
    // Requests for far more reply bytes than the connection holds (its
    // buffers grow to some megabytes at most), sent without reading: the
    // server must wait for room to send, then go on taking the requests
    // queued meanwhile.
    const int kRequests = 500;
    std::string req = Client::block_request("big.bin", 1, 32000);
    for (int i = 0; i < kRequests; i++)
        ASSERT_EQ(c.send(18, req.data(), req.size()), ClientStatus::ok) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < kRequests; i++) {
        ASSERT_EQ(c.receive(), ClientStatus::ok) << i;
        ASSERT_EQ(c.reply().length(), 4 + 32000) << i;
        ASSERT_EQ(std::string(c.reply().view().substr(4)), big) << i;
    }
    // And the session serves the next request as before.
    std::string bytes;
    ASSERT_EQ(c.read_block("big.bin", 1, 100, &bytes), ClientStatus::ok);
    EXPECT_EQ(bytes, big.substr(0, 100));
}

TEST_F(ServerScenario, FilesMoveWholeAndStayInTheSite) {
    start_server();
    Client c;
    LogonReply r;
    ASSERT_EQ(connect_logon(&c, &r), ClientStatus::ok);
    std::string big(70000, 'x');
    for (size_t i = 0; i < big.size(); i++) big[i] = char(i % 251);
    ASSERT_EQ(c.store_file("IMPEXP\\data.bin", big), ClientStatus::ok);
    std::string back;
    ASSERT_EQ(c.fetch_file("impexp/DATA.BIN", &back), ClientStatus::ok);
    EXPECT_EQ(back, big);
    ASSERT_EQ(c.store_file("IMPEXP\\data.bin", "short"), ClientStatus::ok);
    ASSERT_EQ(c.fetch_file("impexp/DATA.BIN", &back), ClientStatus::ok);
    EXPECT_EQ(back, "short");
    // An order document of 216 bytes as block 1 replaces a longer one.
    std::string order(216, 'o');
    ASSERT_EQ(c.write_block("\\ORDERS\\DEM1.ORD", 1, 1000, std::string(1000, 'L')),
              ClientStatus::ok);
    ASSERT_EQ(c.write_block("ORDERS\\DEM1.ORD", 1, 216, order), ClientStatus::ok);
    EXPECT_EQ(slurp(site_dir() + "/ORDERS/DEM1.ORD"), order);

    for (const char* bad :
         {"../escape.txt", "..\\escape.txt", "/tmp/escape.txt", "C:\\escape.txt"}) {
        uint32_t written = 99;
        ASSERT_EQ(c.write_block(bad, 1, 3, "bad", &written), ClientStatus::ok);
        EXPECT_EQ(written, 0u) << bad;
        std::string got;
        ASSERT_EQ(c.read_block(bad, 1, 10, &got), ClientStatus::ok);
        EXPECT_EQ(got, "") << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(root + "/escape.txt"));
    // The batch runner refuses what is not in the site.
    std::string d;
    ASSERT_EQ(c.request(24, "../../bin/true", 14, &d), ClientStatus::ok);
    EXPECT_EQ(d, std::string(1, '\0'));
}

// Runs pbcli with arguments (and stdin text); returns its exit status.
int pbcli(int port, const std::string& args, const std::string& input, std::string* out) {
    std::string in_path = std::string(std::getenv("PARBOOK_ROOT")) + "/pbcli.in";
    std::ofstream(in_path) << input;
    std::string cmd = std::string(PARBOOK_BIN_DIR) + "/pbcli --port " + std::to_string(port) + " " +
                      args + " < " + in_path + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    out->clear();
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(ServerScenario, CommandLineClientRunsRequestsAndReportsFailures) {
    start_server();
    // Each pbcli run is a session of its own: the host ends after one and
    // the next one's logon starts a fresh host, or joins one that is ending.
    struct Case {
        const char* args;
        const char* input;
        int status;
        const char* shows;
    } cases[] = {
        {"demo ann pw fetch startup.dat", "", 0, "1,1,demo"},
        {"demo ann wrong fetch users.txt", "", 1, "Refused!"},
        {"demo ann pw account NOPE", "", 1, "not found: 0201NOPE"},
        {"demo ann pw", "new-account C1 \"Club One\" 555-1\norder C1 10.00\npostings C1 7\n", 0,
         "$     10.00"},
        {"demo ann pw", "account C1\nbogus\n", 1, "company:  Club One"},
        {"demo ann pw fetch ../escape", "", 1, "../escape is not in the site"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(pbcli(port, c.args, c.input, &out), c.status) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.shows), std::string::npos) << c.args << "\n" << out;
    }
    // The password file is neither fetched nor stored, however it is named.
    std::string hostile = root + "/users.in";
    std::ofstream(hostile) << "eve_x*ADMIN\n";
    const std::string users = slurp(site_dir() + "/users.txt");
    for (const char* name : {"users.txt", "'\\USERS.TXT'", "/Users.txt", "'.\\users.txt'"}) {
        std::string out;
        pbcli(port, std::string("demo ann pw fetch ") + name, "", &out);
        EXPECT_EQ(out.find("ann_pw"), std::string::npos) << name << "\n" << out;
        pbcli(port, std::string("demo ann pw store ") + name + " " + hostile, "", &out);
        EXPECT_EQ(slurp(site_dir() + "/users.txt"), users) << name;
    }
}

// The client names every server file with a leading backslash; such a name
// is the site folder's top, for fetch and store alike.
TEST_F(ServerScenario, CommandLineClientStoresAndFetchesTheClientsNames) {
    start_server();
    std::string doc = root + "/doc.in";
    std::ofstream(doc) << "order document";
    std::ofstream(site_dir() + "/report.txt") << "the report";
    struct Case {
        std::string args;
        const char* shows;
    } cases[] = {
        {"demo ann pw store '\\ORDERS\\DEM5.ORD' " + doc, "stored 14 bytes"},
        {"demo ann pw fetch '\\ORDERS\\DEM5.ORD'", "order document"},
        {"demo ann pw store /PAYMENTS/PDEM5.PAY " + doc, "stored 14 bytes"},
        {"demo ann pw fetch '\\payments\\pdem5.pay'", "order document"},
        {"demo ann pw fetch '\\report.txt'", "the report"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(pbcli(port, c.args, "", &out), 0) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.shows), std::string::npos) << c.args << "\n" << out;
    }
    EXPECT_EQ(slurp(site_dir() + "/ORDERS/DEM5.ORD"), "order document");
    EXPECT_EQ(slurp(site_dir() + "/PAYMENTS/PDEM5.PAY"), "order document");
}

// A batch file stored by a client and run with request 24 stays in the
// site and runs only the system's programs; a folder cannot be run.
TEST_F(ServerScenario, StoredBatchFilesStayInTheSite) {
    start_server();
    Client c;
    LogonReply r;
    ASSERT_EQ(connect_logon(&c, &r), ClientStatus::ok);
    std::ofstream(root + "/outside.txt") << "outside";
    ASSERT_EQ(c.store_file("\\a.txt", "A"), ClientStatus::ok);
    ASSERT_EQ(c.store_file("\\evil.bat", "cd \\IMPEXP\nsh -c \"echo x > pwned.txt\"\n"),
              ClientStatus::ok);
    ASSERT_EQ(c.store_file("\\steal.bat", "copy C:\\outside.txt \\IMPEXP\\stolen.txt\n"),
              ClientStatus::ok);
    ASSERT_EQ(c.store_file("\\climb.bat", "copy \\..\\outside.txt \\IMPEXP\\climbed.txt\n"),
              ClientStatus::ok);
    ASSERT_EQ(c.store_file("\\pw.bat", "copy \\users.txt \\IMPEXP\\pw.txt\n"), ClientStatus::ok);
    // The database host's files are not the batch's to delete or copy over.
    ASSERT_EQ(c.store_file("\\keys.bat", "del \\QXKKEYS\n"), ClientStatus::ok);
    ASSERT_EQ(c.store_file("\\over.bat", "copy \\a.txt \\startup.dat\n"), ClientStatus::ok);
    ASSERT_EQ(c.store_file("\\jnl.bat", "cd \\ORDERS\ndel \\*.jnl\n"), ClientStatus::ok);
    ASSERT_EQ(c.store_file("\\good.bat", "copy \\a.txt \\IMPEXP\\good.txt\n"), ClientStatus::ok);
    std::string d;
    for (std::string name : {"\\evil.bat", "\\steal.bat", "\\climb.bat", "\\pw.bat", "\\keys.bat",
                             "\\over.bat", "\\jnl.bat", "\\good.bat"}) {
        ASSERT_EQ(c.request(24, name.data(), name.size(), &d), ClientStatus::ok);
        EXPECT_EQ(d, name);
    }
    for (int i = 0; i < 250 && !std::filesystem::exists(site_dir() + "/IMPEXP/good.txt"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(slurp(site_dir() + "/IMPEXP/good.txt"), "A");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const char* f : {"pwned.txt", "stolen.txt", "climbed.txt", "pw.txt"})
        EXPECT_FALSE(std::filesystem::exists(site_dir() + "/IMPEXP/" + f)) << f;
    EXPECT_TRUE(std::filesystem::exists(site_dir() + "/qxkkeys"));
    EXPECT_TRUE(std::filesystem::exists(site_dir() + "/ledgerd.jnl"));
    EXPECT_NE(slurp(site_dir() + "/startup.dat"), "A");
    // A folder, the programs and a missing file cannot be run.
    for (std::string name : {"\\IMPEXP", "IMPEXP", "\\", "\\exe\\z", "\\missing.bat"}) {
        ASSERT_EQ(c.request(24, name.data(), name.size(), &d), ClientStatus::ok);
        EXPECT_EQ(d, std::string(1, '\0')) << name;
    }
}

}  // namespace
}  // namespace pb::test
