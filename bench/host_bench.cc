// Side-by-side timings of the host path that the servers use:
//  - a keyed read through ledgerd (slot, message, reply) against a raw Unix
//    socket ping-pong of the same message size, in the same run;
//  - durable keyed writes through ledgerd against one raw write + fdatasync;
//  - durable new orders through ledgerd (posting intake: numbering, chain,
//    account update, keys) against the same raw write + fdatasync;
//  - durable payment applications through ledgerd (the order paid in part,
//    its .MUL history line, the payment and the account's open items
//    updated) against the same raw write + fdatasync.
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

// Hands the request standing in the slot to the host; ends the run when it
// fails. Returns the command's result word.
int32_t operate(pb::HostLink& l, const char* what, bool need_result = true) {
    uint8_t* s = l.slot();
    if (l.operate() != pb::HostLinkStatus::ok ||
        (need_result && pb::get_i32(s, pb::slot::RESULT) < 1)) {
        std::fprintf(stderr, "host_bench: %s failed\n", what);
        std::exit(1);
    }
    return pb::get_i32(s, pb::slot::RESULT);
}

uint8_t* begin(pb::HostLink& l, int file, int cmd) {
    uint8_t* s = l.slot();
    if (!s) {
        std::fprintf(stderr, "host_bench: no slot\n");
        std::exit(1);
    }
    std::memset(s + pb::slot::AREA, 0, pb::slot::AREA_LEN);
    s[pb::slot::FILENO] = uint8_t(file);
    s[pb::slot::COMMAND] = uint8_t(cmd);
    return s;
}

// A new posting of the account through the host's intake; its record number.
int32_t new_posting(pb::HostLink& l, const std::string& account, uint8_t type, int32_t amount) {
    uint8_t* s = begin(l, pb::kFilePostings, pb::kCmdWrite);
    uint8_t* p = s + pb::slot::DATA;
    pb::put_text(p, pb::post::ACCOUNT, pb::post::ACCOUNT_LEN, account);
    pb::put_i32(p, pb::post::DOCNUMBER, -1);
    p[pb::post::POSTTYPE] = type;
    pb::put_i32(p, pb::post::POSTDATE, int32_t(time(nullptr)));
    pb::put_i32(p, pb::post::FULLAMOUNT, amount);
    pb::put_i32(s, pb::slot::RESULT, 0);
    return operate(l, "new posting");
}

// Applies `amount` of payment `payment` to order `order` (command 14),
// through the application file the client leaves in the PAYMENTS folder.
void apply_payment(pb::HostLink& l, const std::string& site_dir, int32_t payment, int32_t order,
                   int32_t amount) {
    uint8_t entry[pb::alloc::SIZE] = {};
    pb::put_i32(entry, pb::alloc::INVOICE, order);
    pb::put_i32(entry, pb::alloc::AMOUNT, amount);
    std::string path = site_dir + "/PAYMENTS/BENCH.PAY";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(entry, 1, sizeof entry, f) != sizeof entry || std::fclose(f) != 0) {
        std::fprintf(stderr, "host_bench: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    const std::string name = "\\PAYMENTS\\BENCH.PAY";
    uint8_t* s = begin(l, pb::kFilePostings, pb::kCmdPaymentHistory);
    std::memcpy(s + pb::slot::ARGS, name.c_str(), name.size() + 1);
    pb::put_i32(s, pb::slot::ARGS + name.size() + 1, payment);
    operate(l, "payment application", false);
}

// The APPLIED field of a posting, read back through the host.
int32_t applied_of(pb::HostLink& l, int32_t posting) {
    uint8_t* s = begin(l, pb::kFilePostings, pb::kCmdRead);
    pb::put_i32(s, pb::slot::RESULT, posting);
    operate(l, "posting read");
    return pb::get_i32(s + pb::slot::DATA, pb::post::APPLIED);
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

    // Payment applications on an account of its own: each order is paid in
    // two parts by two payments, so every application pays part of an
    // order (a .MUL history line) and the account holds at most one open
    // order, and the figure does not grow with the run. Only the
    // applications are timed.
    std::vector<uint8_t> payer(pb::acct::SIZE, 0);
    pb::put_text(payer.data(), pb::acct::ACCOUNTNUMBER, pb::acct::ACCOUNTNUMBER_LEN, "PAYER");
    for (size_t off : {pb::acct::POSTFIRSTRECORD, pb::acct::HISTORYFR, pb::acct::POSTLASTRECORD,
                       pb::acct::HISTORYLR, pb::acct::OLDESTOPEN})
        pb::put_i32(payer.data(), off, -1);
    request(link, pb::kCmdKeyedWrite, "0201PAYER", &payer);
    const int paid_orders = writes / 2 > 0 ? writes / 2 : 1;
    double apply_time = 0;
    for (int i = 0; i < paid_orders; ++i) {
        int32_t order_no = new_posting(link, "PAYER", pb::post::TYPE_ORDER, 1000);
        for (int32_t part : {600, 400}) {
            int32_t payment = new_posting(link, "PAYER", pb::post::TYPE_PAYMENT, part);
            t0 = Clock::now();
            apply_payment(link, root + "/bench", payment, order_no, part);
            apply_time += seconds_since(t0);
        }
        if (i == 0 && applied_of(link, order_no) != 1000) {
            std::fprintf(stderr, "host_bench: the payments were not applied\n");
            return 1;
        }
    }
    double host_apply = apply_time / (2 * paid_orders);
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
    std::printf("%-44s %12.2f %12.0f\n", "durable payment application through ledgerd",
                host_apply * 1e6, 1 / host_apply);
    std::printf("keyed read / raw round trip: %.2fx (goal at most 3x)\n", host_read / raw);
    std::printf("durable keyed write / raw write+sync: %.2fx (goal at most 1.5x)\n",
                host_write / raw_sync);
    std::printf("durable new order / raw write+sync: %.2fx\n", host_order / raw_sync);
    std::printf("durable payment application / raw write+sync: %.2fx\n", host_apply / raw_sync);
    return 0;
}
