// Side-by-side timings of the host's ledger commands on a scratch site,
// each beside the plain file work underneath it:
//  - recomputing an account of N open postings against reading its N
//    posting records once;
//  - taking in a new order when the account has N open orders against an
//    account whose orders are all paid (the recompute walks from the first
//    open order, so open orders cost every intake);
//  - compressing an archive of N documents against copying the same bytes.
// Usage: posting_bench [N]   (default 2000)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "business/keys.h"
#include "business/records.h"
#include "engine/engine.h"
#include "host/host.h"
#include "host/ledger.h"
#include "host/posting_intake.h"
#include "host/record_io.h"
#include "hostlink/hostlink.h"
#include "testsupport/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Rec = std::vector<uint8_t>;

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Host state built over plain in-memory buffers for the table and the inventory. h keeps raw
// pointers into their storage, so a Site must stay where it was built and not be copied.
struct Site {
    std::string dir;
    Rec table, inventory;
    pb::HostState h;
    explicit Site(const std::string& root) {
        dir = root + "/bench";
        fs::create_directories(dir + "/ORDERS");
        fs::create_directories(dir + "/PAYMENTS");
        std::ofstream(dir + "/startup.dat") << "1,1,bench,,1\n";
        table.assign(pb::kLedgerShareSize, 0);
        inventory.assign(pb::kInventorySize, 0);
        h.site_dir = dir;
        h.table = table.data();
        h.inventory = inventory.data();
        h.handle = uint32_t(getpid());
        // Writes are not synced, as the printed header says, and log messages are discarded.
        h.sync_writes = false;
        h.log = [](const std::string&) {};
        // If startup fails, the whole bench exits with 1.
        if (!pb::host_startup(h)) std::exit(1);
        pb::host_keys_ready(h);
    }
    ~Site() { pb::host_close_files(h); }

    // The account's first/last posting, first/last history and oldest-open fields are set to -1.
    // The record is appended at record_count + 1, so numbering starts at 1, and it is indexed
    // under its account key.
    void account(const std::string& no) {
        Rec a(pb::acct::SIZE, 0);
        pb::put_text(a.data(), pb::acct::ACCOUNTNUMBER, pb::acct::ACCOUNTNUMBER_LEN, no);
        for (size_t off : {pb::acct::POSTFIRSTRECORD, pb::acct::HISTORYFR, pb::acct::POSTLASTRECORD,
                           pb::acct::HISTORYLR, pb::acct::OLDESTOPEN})
            pb::put_i32(a.data(), off, -1);
        int32_t n = int32_t(pb::record_count(pb::accounts_file(h), pb::acct::SIZE) + 1);
        pb::write_account(h, n, a.data());
        pb::key_insert(h, pb::key_account(no), n, false);
    }
    // Adds a 'D' posting of 1000 with document number -1. When paid is set, APPLIED equals the
    // full amount. The return value of posting_new is used later as the record number to read
    // back.
    int32_t order(const std::string& no, bool paid) {
        Rec p(pb::post::SIZE, 0);
        pb::put_text(p.data(), pb::post::ACCOUNT, pb::post::ACCOUNT_LEN, no);
        pb::put_i32(p.data(), pb::post::DOCNUMBER, -1);
        p[pb::post::POSTTYPE] = 'D';
        pb::put_i32(p.data(), pb::post::POSTDATE, int32_t(time(nullptr)));
        pb::put_i32(p.data(), pb::post::FULLAMOUNT, 1000);
        if (paid) pb::put_i32(p.data(), pb::post::APPLIED, 1000);
        return pb::posting_new(h, p.data());
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (int rc = bench::check_args(argc, argv,
                                   "usage: posting_bench [N]\n"
                                   "  the host's ledger commands over N postings (default 2000)\n",
                                   1);
        rc >= 0)
        return rc;
    int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    // Any N below 10, including text that is not a number, becomes 10.
    if (n < 10) n = 10;
    pb::test::ScratchDir scratch("pbpostbench");
    const std::string& root = scratch.root();
    std::printf("posting_bench: %d postings per account, files unsynced\n\n", n);
    std::printf("%-44s %14s %14s\n", "operation", "host", "raw files");

    {
        Site s(root + "/a");
        s.account("OPEN");
        s.account("PAID");
        // OPEN and PAID orders alternate. The raw read below therefore takes OPEN's postings at
        // the odd record numbers 1, 3, …, 2n−1; for n = 2000 that is 1 through 3999.
        for (int i = 0; i < n; ++i) {
            s.order("OPEN", false);
            s.order("PAID", true);
        }
        // Recompute of the open account against one read of its records.
        auto t0 = Clock::now();
        pb::recompute_open_items(s.h, "OPEN", -1);
        double host = since(t0);
        Rec p(pb::post::SIZE);
        t0 = Clock::now();
        for (int32_t r = 1; r <= 2 * n; r += 2) pb::read_posting(s.h, r, p.data());
        double raw = since(t0);
        std::printf("%-44s %11.3f ms %11.3f ms\n",
                    ("recompute account of " + std::to_string(n) + " open").c_str(), host * 1e3,
                    raw * 1e3);

        // One more order on each account.
        const int k = 20;
        t0 = Clock::now();
        // Each figure is the average of 20 intakes. The settled account's earlier orders are all
        // paid, while the 20 orders added to it here are open.
        for (int i = 0; i < k; ++i) s.order("OPEN", false);
        double open_each = since(t0) / k;
        t0 = Clock::now();
        for (int i = 0; i < k; ++i) s.order("PAID", false);
        double paid_each = since(t0) / k;
        std::printf("%-44s %11.3f ms %11.3f ms\n", "new order: open account vs settled account",
                    open_each * 1e3, paid_each * 1e3);
    }
    {
        Site s(root + "/b");
        s.account("ARCH");
        std::string doc(1080, 'd');
        std::string all;
        for (int i = 0; i < n; ++i) {
            int32_t r = s.order("ARCH", true);
            Rec p(pb::post::SIZE);
            pb::read_posting(s.h, r, p.data());
            // Each document goes to the file the host names for that posting.
            std::ofstream(pb::posting_doc_file(s.h, p.data()), std::ios::binary) << doc;
            all += doc;
        }
        // archive_pass runs before the timer starts, so only compress_archive is timed.
        pb::archive_pass(s.h);
        auto t0 = Clock::now();
        pb::compress_archive(s.h);
        double host = since(t0);
        t0 = Clock::now();
        {
            std::ifstream in(s.dir + "/qxbarch", std::ios::binary);
            std::ofstream out(s.dir + "/copy", std::ios::binary);
            out << in.rdbuf();
        }
        double raw = since(t0);
        std::printf("%-44s %11.3f ms %11.3f ms\n",
                    ("compress " + std::to_string(n) + " documents of 1080 bytes").c_str(),
                    host * 1e3, raw * 1e3);
    }
    return 0;
}
