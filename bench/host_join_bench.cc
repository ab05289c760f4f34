// Side-by-side timings of joining a site's database host, per logon:
//  - joining a host that is running (another user keeps it up);
//  - a session that finds no host: it starts one, and the host ends after it;
//  - sessions back to back: each logon meets the previous session's host
//    while it is ending, waits it out and starts a fresh one.
// Usage: host_join_bench [joins] [sessions]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/bench_util.h"
#include "hostlink/hostlink.h"
#include "platform/process.h"
#include "testsupport/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Waits (bounded) until slot 0 of the site's table is empty.
bool host_ended(const std::string& site_dir) {
    pb::SharedBlock share;
    if (!pb::open_shared_block(site_dir, pb::kLedgerShareName, pb::kLedgerShareSize, true, &share))
        return false;
    for (int i = 0; i < 1000; ++i) {
        if (!pb::host_running(share.data())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (int rc = bench::check_args(argc, argv,
                                   "usage: host_join_bench [JOINS] [SESSIONS]\n"
                                   "  joining a site's database host (defaults 200 and 30)\n",
                                   2);
        rc >= 0)
        return rc;
    int joins = argc > 1 ? std::atoi(argv[1]) : 200;
    int sessions = argc > 2 ? std::atoi(argv[2]) : 30;
    if (joins < 1 || sessions < 1) {
        std::fprintf(stderr, "usage: host_join_bench [joins] [sessions]\n");
        return 2;
    }
    pb::test::ScratchDir scratch("pbjoinbench");
    const std::string& root = scratch.root();
    setenv("PARBOOK_ROOT", root.c_str(), 1);
    std::string cmd = std::string(PARBOOK_BIN_DIR) + "/pbsite create bench >/dev/null";
    if (std::system(cmd.c_str()) != 0) return 1;
    std::string site = root + "/bench";
    pb::HostLinkOptions opt;
    opt.program = std::string(PARBOOK_BIN_DIR) + "/ledgerd";
    opt.wait_step_ms = 20;
    opt.max_wait_steps = 500;
    int failures = 0;

    // Joining a running host.
    double running_ms = 0;
    {
        pb::HostLink keep;
        if (keep.open("bench", "ann_pw", opt) != pb::HostLinkStatus::ok) return 1;
        auto t0 = Clock::now();
        for (int i = 0; i < joins; ++i) {
            pb::HostLink l;
            if (l.open("bench", "ann_pw", opt) != pb::HostLinkStatus::ok) ++failures;
        }
        running_ms = ms_since(t0) / joins;
        int host = keep.started_pid();
        keep.close();
        if (host > 0) pb::wait_process(host);
    }
    host_ended(site);

    // A session that starts its host, which ends after it.
    double fresh_ms = 0;
    {
        double total = 0;
        for (int i = 0; i < sessions; ++i) {
            auto t0 = Clock::now();
            pb::HostLink l;
            if (l.open("bench", "ann_pw", opt) != pb::HostLinkStatus::ok) ++failures;
            total += ms_since(t0);
            int host = l.started_pid();
            l.close();
            if (host > 0) pb::wait_process(host);
            host_ended(site);
        }
        fresh_ms = total / sessions;
    }

    // Sessions back to back, each meeting the previous one's host ending.
    double chained_ms = 0;
    {
        auto t0 = Clock::now();
        for (int i = 0; i < sessions; ++i) {
            pb::HostLink l;
            if (l.open("bench", "ann_pw", opt) != pb::HostLinkStatus::ok) ++failures;
            l.close();
        }
        chained_ms = ms_since(t0) / sessions;
        host_ended(site);
    }

    std::printf("%-52s %12s\n", "logon joins the host", "ms / logon");
    std::printf("%-52s %12.3f\n", "host running (another user keeps it up)", running_ms);
    std::printf("%-52s %12.3f\n", "no host: start it (the host ends after the session)", fresh_ms);
    std::printf("%-52s %12.3f\n", "back to back: previous session's host ending", chained_ms);
    std::printf("failed logons: %d\n", failures);
    // Hosts started by the chained sessions were children of this process.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return failures == 0 ? 0 : 1;
}
