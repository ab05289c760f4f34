// server_bench: round trips through the course server against a raw
// loopback TCP ping-pong of the same sizes, in the same run:
//   - op 2 (record read by number, served by the server itself),
//   - op 1 (keyed read, forwarded to the host through the session slot),
//   - connect to completed logon, on a listening server and from a cold
//     start of the program.
// Prints a side-by-side table and the goals (op 2 within 1.3x of the raw
// round trip, op 1 within 2x), and beside each op the floor that a
// bare program doing only the same hops and system calls reaches:
//   - op 2: the echo waits with poll, takes the request, checks the record
//     file's path with stat and reads the record with pread, as the server
//     must (the server waits in poll for its timers as well);
//   - op 1: the echo hands each request over a Unix socket to a second
//     process and waits for its 16-byte answer, as the server does with the
//     host: four wake-ups per round trip where the raw echo has two.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "platform/process.h"
#include "server/client.h"
#include "testsupport/scratch_dir.h"

namespace {

using bench::Clock;

using bench::seconds_since;

using bench::wait_port_file;

bool io_all(int fd, char* p, size_t n, bool out) {
    while (n) {
        ssize_t r = out ? send(fd, p, n, MSG_NOSIGNAL) : recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// How an echo child answers.
enum class EchoMode {
    plain,   // takes the request, sends the answer
    record,  // poll, take the request, stat and pread a record, answer
    relay,   // take the request, hand 16 bytes to a second process over a
             // Unix socket and wait for its 16, answer
};

// A child process that answers every req-byte message with resp bytes, on
// a loopback port the system chose (*port). `record` is the record file the
// record mode reads.
int start_echo(int* port, size_t req, size_t resp, EchoMode mode = EchoMode::plain,
               const std::string& record = "") {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) || listen(ls, 4)) return -1;
    socklen_t len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    int pid = fork();
    if (pid == 0) {
        int c = accept(ls, nullptr, nullptr);
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<char> in(req), out(resp, 'r');
        if (mode == EchoMode::plain) {
            while (io_all(c, in.data(), req, false) && io_all(c, out.data(), resp, true)) {
            }
        } else if (mode == EchoMode::record) {
            int fd = open(record.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st;
            pollfd p{c, POLLIN, 0};
            while (poll(&p, 1, -1) == 1 && io_all(c, in.data(), req, false) &&
                   stat(record.c_str(), &st) == 0 && pread(fd, out.data() + 7, 502, 0) >= 0 &&
                   io_all(c, out.data(), resp, true)) {
            }
        } else {
            int sv[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) _exit(1);
            if (fork() == 0) {
                close(sv[0]);
                char m[16];
                while (recv(sv[1], m, sizeof m, MSG_WAITALL) == ssize_t(sizeof m) &&
                       send(sv[1], m, sizeof m, 0) == ssize_t(sizeof m)) {
                }
                _exit(0);
            }
            close(sv[1]);
            char m[16] = {};
            while (io_all(c, in.data(), req, false) && send(sv[0], m, sizeof m, 0) == 16 &&
                   recv(sv[0], m, sizeof m, MSG_WAITALL) == 16 &&
                   io_all(c, out.data(), resp, true)) {
            }
            close(sv[0]);
            wait(nullptr);
        }
        _exit(0);
    }
    close(ls);
    return pid;
}

// A connection to an echo child answering req bytes with resp bytes.
struct Echo {
    int pid = -1;
    int fd = -1;
    size_t req = 0, resp = 0;
    bool open(size_t rq, size_t rs, EchoMode mode = EchoMode::plain,
              const std::string& record = "") {
        req = rq;
        resp = rs;
        int port = 0;
        pid = start_echo(&port, req, resp, mode, record);
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return pid > 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool step() {
        std::vector<char> out(req, 'q'), in(resp);
        return io_all(fd, out.data(), req, true) && io_all(fd, in.data(), resp, false);
    }
    void close_it() {
        // Shut down rather than only close: a later echo child inherited a
        // copy of this descriptor.
        shutdown(fd, SHUT_RDWR);
        ::close(fd);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

template <class F>
double rate_of(F step, double secs) {
    long n = 0;
    auto t0 = Clock::now();
    while (seconds_since(t0) < secs) {
        for (int i = 0; i < 100; i++)
            if (!step()) return 0;
        n += 100;
    }
    return double(n) / seconds_since(t0);
}

std::string bin(const char* name) { return std::string(PARBOOK_BIN_DIR) + "/" + name; }

}  // namespace

int main(int argc, char** argv) {
    if (int rc = bench::check_args(argc, argv,
                                   "usage: server_bench [SECONDS]\n"
                                   "  round trips through the course server (default 4 seconds)\n",
                                   1);
        rc >= 0)
        return rc;
    // Total seconds spent on the round-trip comparisons.
    double secs = argc > 1 ? std::atof(argv[1]) : 4.0;
    if (secs <= 0) secs = 4.0;
    pb::test::ScratchDir scratch("pbbench");
    const std::string& root = scratch.root();
    setenv("PARBOOK_ROOT", root.c_str(), 1);
    if (pb::wait_process(pb::spawn_process({bin("pbsite"), "create", "bench"})) != 0 ||
        pb::wait_process(
            pb::spawn_process({bin("pbsite"), "adduser", "bench", "ann", "pw", "ADMIN"})) != 0) {
        std::fprintf(stderr, "server_bench: cannot make the site\n");
        return 1;
    }
    pb::SpawnOptions so;
    so.new_session = true;
    int server =
        pb::spawn_process({bin("PBServer"), "--port", "0", "--port-file", root + "/server.port",
                           "--address", "127.0.0.1", "--log", root + "/server.log"},
                          so);
    int port = wait_port_file(root + "/server.port", 10);
    auto cleanup = [&] {
        kill(-server, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };

    pb::Client c;
    pb::LogonReply lr;
    bool up = false;
    for (int i = 0; i < 200 && !up; i++) {
        up = c.connect("127.0.0.1", port, 2000) == pb::ClientStatus::ok;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!up || c.logon("bench", "ann", "pw", &lr) != pb::ClientStatus::ok) {
        std::fprintf(stderr, "server_bench: no logon\n");
        cleanup();
        return 1;
    }
    std::string acct(502, '\0');
    std::memcpy(acct.data(), "BENCH1", 6);
    std::string key = "0201BENCH1";
    int32_t res = 0;
    c.record(2, 16, key + std::string(1, '\0') + acct, &res);
    if (res != 1) {
        std::fprintf(stderr, "server_bench: cannot write the account\n");
        cleanup();
        return 1;
    }

    // Alternating blocks, so that server and raw runs see the same load
    // from the rest of the machine; the median block of each is compared.
    std::string rec;
    std::string kd = key + std::string(1, '\0');
    std::string nd = pb::Client::number_data(1);
    Echo e2, e1, f2, f1;
    std::string accounts = root + "/bench/qxbaccts";
    if (!e2.open(3 + 8, 3 + 4 + 502) || !e1.open(3 + 2 + kd.size(), 3 + 4 + 502) ||
        !f2.open(3 + 8, 3 + 4 + 502, EchoMode::record, accounts) ||
        !f1.open(3 + 2 + kd.size(), 3 + 4 + 502, EchoMode::relay)) {
        std::fprintf(stderr, "server_bench: no echo\n");
        cleanup();
        return 1;
    }
    const int kBlocks = 9;
    double block = secs / kBlocks;
    std::vector<double> op2s, raw2s, op1s, raw1s, floor2s, floor1s;
    for (int b = 0; b < kBlocks; b++) {
        op2s.push_back(rate_of(
            [&] { return c.record(2, 2, nd, &res, &rec) == pb::ClientStatus::ok && res == 1; },
            block / 6));
        raw2s.push_back(rate_of([&] { return e2.step(); }, block / 6));
        floor2s.push_back(rate_of([&] { return f2.step(); }, block / 6));
        op1s.push_back(rate_of(
            [&] { return c.record(2, 1, kd, &res, &rec) == pb::ClientStatus::ok && res == 1; },
            block / 6));
        raw1s.push_back(rate_of([&] { return e1.step(); }, block / 6));
        floor1s.push_back(rate_of([&] { return f1.step(); }, block / 6));
    }
    e2.close_it();
    e1.close_it();
    f2.close_it();
    f1.close_it();
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double op2 = median(op2s), raw2 = median(raw2s), op1 = median(op1s), raw1 = median(raw1s);
    double floor2 = median(floor2s), floor1 = median(floor1s);

    // Connect to completed logon on the listening copy (host running).
    const int kLogons = 20;
    double warm = 0;
    for (int i = 0; i < kLogons; i++) {
        pb::Client d;
        auto t0 = Clock::now();
        if (d.connect("127.0.0.1", port) != pb::ClientStatus::ok ||
            d.logon("bench", "ann", "pw", &lr) != pb::ClientStatus::ok) {
            std::fprintf(stderr, "server_bench: logon failed\n");
            break;
        }
        warm += seconds_since(t0);
        d.bye();
    }
    warm /= kLogons;

    // From starting the program to a completed logon.
    auto t0 = Clock::now();
    int cold_pid =
        pb::spawn_process({bin("PBServer"), "--port", "0", "--port-file", root + "/server2.port",
                           "--address", "127.0.0.1", "--log", root + "/server2.log"},
                          so);
    int port2 = wait_port_file(root + "/server2.port", 10);
    pb::Client e;
    bool ok = false;
    while (!ok && seconds_since(t0) < 10) {
        ok = e.connect("127.0.0.1", port2, 1000) == pb::ClientStatus::ok;
        if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ok = ok && e.logon("bench", "ann", "pw", &lr) == pb::ClientStatus::ok;
    double cold = seconds_since(t0);
    e.bye();
    kill(-cold_pid, SIGTERM);
    c.bye();

    std::printf("%-44s %14s %14s %8s %6s %s\n", "round trip", "server /s", "raw TCP /s", "ratio",
                "goal", "");
    auto row = [](const char* name, double s, double r, double goal) {
        double ratio = s > 0 ? r / s : 0;
        std::printf("%-44s %14.0f %14.0f %7.2fx %5.1fx %s\n", name, s, r, ratio, goal,
                    s > 0 && ratio <= goal ? "met" : "MISSED");
    };
    auto floor_row = [](const char* name, double f, double r) {
        std::printf("%-44s %14.0f %14.0f %7.2fx\n", name, f, r, f > 0 ? r / f : 0);
    };
    row("op 2 read by number (server)", op2, raw2, 1.3);
    floor_row("  floor: echo with poll, stat and pread", floor2, raw2);
    row("op 1 keyed read (through the host)", op1, raw1, 2.0);
    floor_row("  floor: echo relayed over a Unix socket", floor1, raw1);
    std::printf("%-44s %11.2f ms\n", "connect to logon, listening server", warm * 1000);
    std::printf("%-44s %11.2f ms%s\n", "program start to logon", cold * 1000,
                ok ? "" : " (failed)");
    cleanup();
    return 0;
}
