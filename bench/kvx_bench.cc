// kvx_bench: the link server beside the course server on one site, in the
// same run: record reads by number (op 2, served by the server process)
// and keyed reads (op 1, through the host), in alternating blocks, and the
// time from starting each program to a served logon. The two serve with
// the same session code, so the goal is KVX within 1.1x of PBServer.
// Usage: kvx_bench [SECONDS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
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

// Every program started below (pbsite, PBServer, KVX) is looked up in the build's binary directory
// through this path.
std::string bin(const char* name) { return std::string(PARBOOK_BIN_DIR) + "/" + name; }

using bench::wait_port_file;

// A loopback listener for KVX to connect to.
int listen_on(int* port) {
    // Binding port 0 on the loopback address lets the kernel choose a free port, and getsockname
    // then reads that port back into *port. The function returns -1 when bind or listen fails. The
    // listener stays open for the whole run, because every KVX start, the cold starts included,
    // connects to it.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) return -1;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// Starts KVX towards the listener and takes its connection as the peer.
bool start_link(int listener, int port, const std::string& log, pb::Client* c, int* pid) {
    // KVX is given the listener's port and address and connects out, so the roles are reversed
    // from PBServer: this side accepts and hands the socket to the client. KVX starts in a new
    // session so that its pid can serve as the group that cleanup signals with kill(-g).
    pb::SpawnOptions so;
    so.new_session = true;
    *pid = pb::spawn_process({bin("KVX"), std::to_string(port), "127.0.0.1", "--log", log}, so);
    if (*pid < 0) return false;
    pollfd p{listener, POLLIN, 0};
    // poll returns 1 only when a connection is pending. After 10 s, or on an error, this returns
    // false and *pid still holds the spawned process for the caller to record.
    if (poll(&p, 1, 10000) != 1) return false;
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    return fd >= 0 && c->adopt(fd, 10000) == pb::ClientStatus::ok;
}

// Steps run in batches of 100, and the clock is read only between batches. The result is calls per
// second, or 0 as soon as any step fails; the table row then shows a failed step as MISSED.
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

// The vector is taken by value because it is sorted. For an even count this returns the upper
// middle value. The callers check for empty vectors before calling it.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (int rc =
            bench::check_args(argc, argv,
                              "usage: kvx_bench [SECONDS]\n"
                              "  the link server beside the course server (default 4 seconds)\n",
                              1);
        rc >= 0)
        return rc;
    // atof gives 0 for text that is not a number, and the next line turns 0, like any negative
    // value, into the 4-second default.
    double secs = argc > 1 ? std::atof(argv[1]) : 4.0;
    if (secs <= 0) secs = 4.0;
    pb::test::ScratchDir scratch("pbkvxbench");
    const std::string& root = scratch.root();
    setenv("PARBOOK_ROOT", root.c_str(), 1);
    // Each spawned pbsite must exit with 0: one call creates the site and the other adds user ann
    // with password pw as ADMIN.
    if (pb::wait_process(pb::spawn_process({bin("pbsite"), "create", "bench"})) != 0 ||
        pb::wait_process(
            pb::spawn_process({bin("pbsite"), "adduser", "bench", "ann", "pw", "ADMIN"})) != 0) {
        std::fprintf(stderr, "kvx_bench: cannot make the site\n");
        return 1;
    }
    std::vector<int> groups;
    // SIGTERM goes to each recorded process group through its negative pid, and the 200 ms pause
    // gives the processes time to exit.
    auto cleanup = [&] {
        for (int g : groups) kill(-g, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };

    pb::SpawnOptions so;
    so.new_session = true;
    // Port 0 lets the server pick its port and write it to the port file, which wait_port_file
    // reads back.
    int server =
        pb::spawn_process({bin("PBServer"), "--port", "0", "--port-file", root + "/server.port",
                           "--address", "127.0.0.1", "--log", root + "/server.log"},
                          so);
    groups.push_back(server);
    int port = wait_port_file(root + "/server.port", 10);
    pb::Client course, link;
    pb::LogonReply lr;
    bool up = false;
    // Up to 200 connect attempts, 10 ms apart, each with its own 2 s timeout.
    for (int i = 0; i < 200 && !up; i++) {
        up = course.connect("127.0.0.1", port, 2000) == pb::ClientStatus::ok;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int peer_port = 0;
    int listener = listen_on(&peer_port);
    int kvx = -1;
    bool linked = listener >= 0 && start_link(listener, peer_port, root + "/kvx.log", &link, &kvx);
    if (kvx > 0) groups.push_back(kvx);
    // Only the link logon takes the extra number argument. Both logons write into the same lr.
    if (!up || !linked || course.logon("bench", "ann", "pw", &lr) != pb::ClientStatus::ok ||
        link.logon("bench", "ann", "pw", &lr, "5415550101") != pb::ClientStatus::ok) {
        std::fprintf(stderr, "kvx_bench: no logon\n");
        cleanup();
        return 1;
    }
    // A 502-byte zero-padded account record whose first six bytes hold the account number. The key
    // is that same number with a fixed prefix.
    std::string acct(502, '\0');
    std::memcpy(acct.data(), "BENCH1", 6);
    std::string key = "0201BENCH1";
    int32_t res = 0;
    // The account is written once through the course client with code 16, as the key, a NUL byte,
    // then the record. Both clients then read this one record, by number and by key.
    course.record(2, 16, key + std::string(1, '\0') + acct, &res);
    if (res != 1) {
        std::fprintf(stderr, "kvx_bench: cannot write the account\n");
        cleanup();
        return 1;
    }

    std::string rec;
    std::string kd = key + std::string(1, '\0');
    std::string nd = pb::Client::number_data(1);
    const int kBlocks = 9;
    // Each of the 9 blocks runs four measurements, so all of them together take about secs. With
    // the default of 4 s, each measurement gets 4/9/4 ≈ 0.111 s.
    double block = secs / kBlocks / 4;
    std::vector<double> c2, l2, c1, l1;
    // A call counts as a success only when the client status is ok and the result is 1. rec is
    // overwritten on every call.
    auto op = [&](pb::Client& c, int code, const std::string& d) {
        return c.record(2, code, d, &res, &rec) == pb::ClientStatus::ok && res == 1;
    };
    // The four measurements alternate inside each block, so any change in machine load falls on
    // both servers alike. The nine block rates of each kind are compared by their median.
    for (int b = 0; b < kBlocks; b++) {
        c2.push_back(rate_of([&] { return op(course, 2, nd); }, block));
        l2.push_back(rate_of([&] { return op(link, 2, nd); }, block));
        c1.push_back(rate_of([&] { return op(course, 1, kd); }, block));
        l1.push_back(rate_of([&] { return op(link, 1, kd); }, block));
    }
    link.bye();
    course.bye();

    // Program start to a served logon: PBServer (the client connects once
    // it listens) and KVX (the peer listens, KVX connects out).
    const int kStarts = 5;
    std::vector<double> cold_course, cold_link;
    for (int i = 0; i < kStarts; i++) {
        // Each start gets its own port file, so a port left over from an earlier start cannot be
        // read.
        const std::string port_file = root + "/server2-" + std::to_string(i) + ".port";
        // The clock starts before the spawn, so the time covers program start-up through the
        // served logon.
        auto t0 = Clock::now();
        int pid = pb::spawn_process({bin("PBServer"), "--port", "0", "--port-file", port_file,
                                     "--address", "127.0.0.1", "--log", root + "/server2.log"},
                                    so);
        groups.push_back(pid);
        int p2 = wait_port_file(port_file, 10);
        pb::Client e;
        bool ok = false;
        while (!ok && seconds_since(t0) < 10) {
            ok = e.connect("127.0.0.1", p2, 1000) == pb::ClientStatus::ok;
            if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Only starts that reach a logon add a sample, so a failed start just leaves fewer
        // samples.
        if (ok && e.logon("bench", "ann", "pw", &lr) == pb::ClientStatus::ok)
            cold_course.push_back(seconds_since(t0));
        e.bye();

        // start_link both spawns KVX and accepts its connection, so this time covers both before
        // the logon.
        t0 = Clock::now();
        pb::Client k;
        int kpid = -1;
        ok = start_link(listener, peer_port, root + "/kvx2.log", &k, &kpid);
        if (kpid > 0) groups.push_back(kpid);
        if (ok && k.logon("bench", "ann", "pw", &lr, "5415550101") == pb::ClientStatus::ok)
            cold_link.push_back(seconds_since(t0));
        k.bye();
    }
    close(listener);

    std::printf("%-36s %14s %14s %8s %6s\n", "round trip", "PBServer /s", "KVX /s", "ratio",
                "goal");
    // The ratio is PBServer's rate over KVX's rate. For example, 50000/s against 46000/s gives
    // 1.09x, which meets the goal. A KVX rate of 0 gives a ratio of 0 and MISSED.
    auto row = [](const char* name, double c, double l) {
        double ratio = l > 0 ? c / l : 0;
        std::printf("%-36s %14.0f %14.0f %7.2fx %5.1fx %s\n", name, c, l, ratio, 1.1,
                    l > 0 && ratio <= 1.1 ? "met" : "MISSED");
    };
    row("op 2 read by number (server)", median(c2), median(l2));
    row("op 1 keyed read (through the host)", median(c1), median(l1));
    if (!cold_course.empty() && !cold_link.empty())
        std::printf("%-36s %11.2f ms %11.2f ms\n", "program start to served logon",
                    median(cold_course) * 1000, median(cold_link) * 1000);
    else
        std::printf("%-36s failed\n", "program start to served logon");
    // cleanup also stops the PBServer and KVX processes from the cold starts, because every one of
    // their groups was recorded.
    cleanup();
    return 0;
}
