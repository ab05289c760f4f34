// server_bench: round trips through the course server against a raw
// loopback TCP ping-pong of the same sizes, in the same run:
//   - op 2 (record read by number, served by the server itself),
//   - op 1 (keyed read, forwarded to the host through the session slot),
//   - connect to completed logon, on a listening server and from a cold
//     start of the program.
// Prints a side-by-side table and the goals (op 2 within 1.3x of the raw
// round trip, op 1 within 2x), and beside each op the floor that a
// bare program doing only the same hops and system calls reaches.
//
// What each row does, per round trip:
//   - raw TCP: the client sends the request's bytes and reads the reply's
//     bytes on a loopback connection (no delay, buffers reused); the echo
//     child waits in recv and answers with send. Two processes, two
//     wake-ups: the least any server of this protocol can cost.
//   - op 2 / op 1: the protocol client (server/client.h) against PBServer,
//     and for op 1 PBServer's hop to ledgerd and back.
//   - op 2 floor: the echo waits with poll, takes the request, checks the
//     record file's path with stat and reads the record with pread (the
//     server's wait also watches its host channel, signal pipe, timers and
//     the change notices of its record files, which stand in for the stat).
//   - op 1 floor: the echo hands each request over a Unix socket to a
//     second process and waits for its 16-byte answer, as the server does
//     with the host: four wake-ups per round trip where the raw echo has
//     two.
// Beside the rates, the CPU time per round trip of the serving side (the
// server, plus the host or the relay for op 1) and of the client, taken
// from the kernel's run-time accounting of each process
// (/proc/PID/schedstat): unlike the rates it changes little when the
// machine is busy with other work, and it shows what a row's processes
// spend beyond the raw echo's.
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
#include <fstream>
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

// The CPU time a process has run, in nanoseconds (0 when unknown).
long long cpu_ns(int pid) {
    if (pid <= 0) return 0;
    std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = 0;
    return f >> ns ? ns : 0;
}

// A child process that answers every req-byte message with resp bytes, on
// a loopback port the system chose (*port). `record` is the record file the
// record mode reads; in relay mode *relay_pid is the second process.
int start_echo(int* port, size_t req, size_t resp, EchoMode mode, const std::string& record,
               int* relay_pid) {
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
    int sv[2] = {-1, -1};
    *relay_pid = 0;
    if (mode == EchoMode::relay) {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
        *relay_pid = fork();
        if (*relay_pid == 0) {
            close(sv[0]);
            close(ls);
            char m[16];
            while (recv(sv[1], m, sizeof m, MSG_WAITALL) == ssize_t(sizeof m) &&
                   send(sv[1], m, sizeof m, 0) == ssize_t(sizeof m)) {
            }
            _exit(0);
        }
    }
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
            close(sv[1]);
            char m[16] = {};
            while (io_all(c, in.data(), req, false) && send(sv[0], m, sizeof m, 0) == 16 &&
                   recv(sv[0], m, sizeof m, MSG_WAITALL) == 16 &&
                   io_all(c, out.data(), resp, true)) {
            }
        }
        _exit(0);
    }
    // The relay's ends belong to the two children alone: the relay sees its
    // end close when the echo child ends.
    if (sv[0] >= 0) close(sv[0]);
    if (sv[1] >= 0) close(sv[1]);
    close(ls);
    return pid;
}

// A connection to an echo child answering req bytes with resp bytes.
struct Echo {
    int pid = -1;
    int relay_pid = 0;
    int fd = -1;
    size_t req = 0, resp = 0;
    std::vector<char> out, in;  // reused, as the protocol client reuses its buffers
    bool open(size_t rq, size_t rs, EchoMode mode = EchoMode::plain,
              const std::string& record = "") {
        req = rq;
        resp = rs;
        out.assign(req, 'q');
        in.assign(resp, 0);
        int port = 0;
        pid = start_echo(&port, req, resp, mode, record, &relay_pid);
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return pid > 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool step() { return io_all(fd, out.data(), req, true) && io_all(fd, in.data(), resp, false); }
    // The serving side's CPU time: the echo child and its relay.
    long long cpu() const { return cpu_ns(pid) + cpu_ns(relay_pid); }
    void close_it() {
        // Shut down rather than only close: a later echo child inherited a
        // copy of this descriptor.
        shutdown(fd, SHUT_RDWR);
        ::close(fd);
        if (pid > 0) waitpid(pid, nullptr, 0);
        if (relay_pid > 0) waitpid(relay_pid, nullptr, 0);
    }
};

// One row's measure, summed over its blocks: round trips, seconds, and the
// CPU nanoseconds of its serving processes and of this (client) process.
struct Tally {
    std::vector<double> rates;
    long trips = 0;
    long long serve_ns = 0, client_ns = 0;
    double serve_us() const { return trips ? serve_ns / 1e3 / double(trips) : 0; }
    double client_us() const { return trips ? client_ns / 1e3 / double(trips) : 0; }
};

// Runs step() in rounds of 100 for secs; adds the rate and the CPU time of
// the serving processes (serve_cpu()) and of this process to t. False when
// a step failed.
template <class F, class C>
bool measure(F step, C serve_cpu, double secs, Tally* t) {
    long n = 0;
    long long s0 = serve_cpu(), c0 = cpu_ns(getpid());
    auto t0 = Clock::now();
    while (seconds_since(t0) < secs) {
        for (int i = 0; i < 100; i++)
            if (!step()) return false;
        n += 100;
    }
    double el = seconds_since(t0);
    t->rates.push_back(double(n) / el);
    t->trips += n;
    t->serve_ns += serve_cpu() - s0;
    t->client_ns += cpu_ns(getpid()) - c0;
    return true;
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
    std::string rec(512, '\0');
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
    // The serving processes: PBServer serves this connection itself (the
    // copy it started listens); ledgerd names its pid in its log.
    int host_pid = 0;
    {
        std::ifstream log(root + "/bench/ledgerd.log");
        std::string line;
        while (std::getline(log, line)) {
            size_t at = line.find("pid ");
            if (at != std::string::npos && line.find("serving") != std::string::npos)
                host_pid = std::atoi(line.c_str() + at + 4);
        }
    }
    auto server_cpu = [&] { return cpu_ns(server); };
    auto server_host_cpu = [&] { return cpu_ns(server) + cpu_ns(host_pid); };
    const int kBlocks = 9;
    double block = secs / kBlocks;
    Tally op2, raw2, floor2, op1, raw1, floor1;
    bool ran = true;
    for (int b = 0; b < kBlocks && ran; b++) {
        ran =
            measure(
                [&] { return c.record(2, 2, nd, &res, &rec) == pb::ClientStatus::ok && res == 1; },
                server_cpu, block / 6, &op2) &&
            measure([&] { return e2.step(); }, [&] { return e2.cpu(); }, block / 6, &raw2) &&
            measure([&] { return f2.step(); }, [&] { return f2.cpu(); }, block / 6, &floor2) &&
            measure(
                [&] { return c.record(2, 1, kd, &res, &rec) == pb::ClientStatus::ok && res == 1; },
                server_host_cpu, block / 6, &op1) &&
            measure([&] { return e1.step(); }, [&] { return e1.cpu(); }, block / 6, &raw1) &&
            measure([&] { return f1.step(); }, [&] { return f1.cpu(); }, block / 6, &floor1);
    }
    e2.close_it();
    e1.close_it();
    f2.close_it();
    f1.close_it();
    if (!ran) {
        std::fprintf(stderr, "server_bench: a round trip failed\n");
        cleanup();
        return 1;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };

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

    // Rates are the median block of each row; CPU is per round trip over
    // all blocks (serving side: the server or echo, with the host or relay
    // for op 1; client: this process).
    std::printf("%-42s %10s %10s %7s %5s %6s  %s\n", "round trip", "server /s", "raw TCP /s",
                "ratio", "goal", "", "CPU us/trip: serving, client (raw)");
    auto row = [&](const char* name, const Tally& t, const Tally& raw, double goal) {
        double s = median(t.rates), r = median(raw.rates);
        double ratio = s > 0 ? r / s : 0;
        std::printf("%-42s %10.0f %10.0f %6.2fx %4.1fx %6s  %5.2f %5.2f (%.2f %.2f)\n", name, s, r,
                    ratio, goal, s > 0 && ratio <= goal ? "met" : "MISSED", t.serve_us(),
                    t.client_us(), raw.serve_us(), raw.client_us());
    };
    auto floor_row = [&](const char* name, const Tally& f, const Tally& raw) {
        double s = median(f.rates), r = median(raw.rates);
        std::printf("%-42s %10.0f %10.0f %6.2fx %4s  %6s  %5.2f %5.2f\n", name, s, r,
                    s > 0 ? r / s : 0, "", "", f.serve_us(), f.client_us());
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
