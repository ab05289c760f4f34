// Side-by-side timings of the host path that the servers use:
//  - a keyed read through ledgerd (slot, message, reply) against a raw Unix
//    socket ping-pong of the same message size, in the same run;
//  - durable keyed writes through ledgerd against one raw write + fdatasync;
//  - durable new orders through ledgerd (posting intake: numbering, chain,
//    account update, keys) against the same raw write + fdatasync.
// Usage: host_bench [reads] [writes]
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "business/records.h"
#include "host/host.h"
#include "hostlink/hostlink.h"
#include "platform/host_ipc.h"
#include "testsupport/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double raw_round_trip(int n) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        close(sv[0]);
        uint8_t buf[pb::kHostMsgSize];
        while (recv(sv[1], buf, sizeof buf, MSG_WAITALL) == ssize_t(sizeof buf))
            if (send(sv[1], buf, sizeof buf, 0) != ssize_t(sizeof buf)) break;
        _exit(0);
    }
    close(sv[1]);
    uint8_t buf[pb::kHostMsgSize] = {};
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        send(sv[0], buf, sizeof buf, 0);
        recv(sv[0], buf, sizeof buf, MSG_WAITALL);
    }
    double s = seconds_since(t0);
    close(sv[0]);
    waitpid(child, nullptr, 0);
    return s / n;
}

double raw_write_sync(const std::string& path, int n) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    std::vector<uint8_t> rec(pb::acct::SIZE, 'r');
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        if (pwrite(fd, rec.data(), rec.size(), off_t(i) * off_t(rec.size())) != ssize_t(rec.size()))
            break;
        fdatasync(fd);
    }
    double s = seconds_since(t0);
    close(fd);
    return s / n;
}

void request(pb::HostLink& l, int cmd, const std::string& key, const std::vector<uint8_t>* rec) {
    uint8_t* s = l.slot();
    s[pb::slot::FILENO] = pb::kFileAccounts;
    s[pb::slot::COMMAND] = uint8_t(cmd);
    std::memcpy(s + pb::slot::ARGS, key.c_str(), key.size() + 1);
    if (rec) std::memcpy(s + pb::slot::ARGS + key.size() + 1, rec->data(), rec->size());
    if (l.operate() != pb::HostLinkStatus::ok || pb::get_i32(s, pb::slot::RESULT) < 1) {
        std::fprintf(stderr, "host_bench: request %d on %s failed\n", cmd, key.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (int rc = bench::check_args(
            argc, argv,
            "usage: host_bench [READS] [WRITES]\n"
            "  keyed reads and durable writes through ledgerd (defaults 20000 and 300)\n",
            2);
        rc >= 0)
        return rc;
    int reads = argc > 1 ? std::atoi(argv[1]) : 20000;
    int writes = argc > 2 ? std::atoi(argv[2]) : 300;
    pb::test::ScratchDir scratch("pbhostbench");
    const std::string& root = scratch.root();
    setenv("PARBOOK_ROOT", root.c_str(), 1);
    std::string cmd = std::string(PARBOOK_BIN_DIR) + "/pbsite create bench >/dev/null";
    if (std::system(cmd.c_str()) != 0) return 1;

    pb::HostLink link;
    pb::HostLinkOptions opt;
    opt.program = std::string(PARBOOK_BIN_DIR) + "/ledgerd";
    opt.wait_step_ms = 20;
    opt.max_wait_steps = 250;
    if (link.open("bench", "bench_bench", opt) != pb::HostLinkStatus::ok) {
        std::fprintf(stderr, "host_bench: cannot join the host\n");
        return 1;
    }
    std::vector<uint8_t> rec(pb::acct::SIZE, 0);
    pb::put_text(rec.data(), pb::acct::ACCOUNTNUMBER, pb::acct::ACCOUNTNUMBER_LEN, "BENCH");
    request(link, pb::kCmdKeyedWrite, "0201BENCH", &rec);

    // Alternating blocks, so that both sides see the same machine load; the
    // median block of each side is compared.
    const int blocks = 10, per_block = reads / blocks > 0 ? reads / blocks : 1;
    std::vector<double> raw_blocks, host_blocks;
    for (int b = 0; b < blocks; ++b) {
        raw_blocks.push_back(raw_round_trip(per_block));
        auto t0 = Clock::now();
        for (int i = 0; i < per_block; ++i) request(link, pb::kCmdKeyedRead, "0201BENCH", nullptr);
        host_blocks.push_back(seconds_since(t0) / per_block);
    }
    std::sort(raw_blocks.begin(), raw_blocks.end());
    std::sort(host_blocks.begin(), host_blocks.end());
    double raw = raw_blocks[blocks / 2], host_read = host_blocks[blocks / 2];

    double raw_sync = raw_write_sync(root + "/bench/rawsync", writes);
    auto t0 = Clock::now();
    for (int i = 0; i < writes; ++i) {
        std::string no = "W" + std::to_string(i);
        pb::put_text(rec.data(), pb::acct::ACCOUNTNUMBER, pb::acct::ACCOUNTNUMBER_LEN, no);
        request(link, pb::kCmdKeyedWrite, "0201" + no, &rec);
    }
    double host_write = seconds_since(t0) / writes;

    // New orders of the account: each is one posting intake.
    std::vector<uint8_t> order(pb::post::SIZE, 0);
    pb::put_text(order.data(), pb::post::ACCOUNT, pb::post::ACCOUNT_LEN, "BENCH");
    order[pb::post::POSTTYPE] = pb::post::TYPE_ORDER;
    pb::put_i32(order.data(), pb::post::FULLAMOUNT, 12345);
    pb::put_i32(order.data(), pb::post::NETAMOUNT, 12345);
    t0 = Clock::now();
    for (int i = 0; i < writes; ++i) {
        uint8_t* s = link.slot();
        pb::put_i32(order.data(), pb::post::DOCNUMBER, -1);
        pb::put_i32(order.data(), pb::post::POSTDATE, int32_t(time(nullptr)));
        s[pb::slot::FILENO] = pb::kFilePostings;
        s[pb::slot::COMMAND] = pb::kCmdWrite;
        pb::put_i32(s, pb::slot::RESULT, 0);
        std::memcpy(s + pb::slot::DATA, order.data(), order.size());
        if (link.operate() != pb::HostLinkStatus::ok || pb::get_i32(s, pb::slot::RESULT) < 1) {
            std::fprintf(stderr, "host_bench: new order failed\n");
            return 1;
        }
    }
    double host_order = seconds_since(t0) / writes;
    link.close();

    std::printf("%-44s %12s %12s\n", "measure", "per op (us)", "ops/s");
    std::printf("%-44s %12.2f %12.0f\n", "raw unix socket round trip, median block", raw * 1e6,
                1 / raw);
    std::printf("%-44s %12.2f %12.0f\n", "keyed read through ledgerd, median block",
                host_read * 1e6, 1 / host_read);
    std::printf("%-44s %12.2f %12.0f\n", "raw write + fdatasync (502 bytes)", raw_sync * 1e6,
                1 / raw_sync);
    std::printf("%-44s %12.2f %12.0f\n", "durable keyed write through ledgerd", host_write * 1e6,
                1 / host_write);
    std::printf("%-44s %12.2f %12.0f\n", "durable new order through ledgerd", host_order * 1e6,
                1 / host_order);
    std::printf("keyed read / raw round trip: %.2fx (goal at most 3x)\n", host_read / raw);
    std::printf("durable keyed write / raw write+sync: %.2fx (goal at most 1.5x)\n",
                host_write / raw_sync);
    std::printf("durable new order / raw write+sync: %.2fx\n", host_order / raw_sync);
    return 0;
}
