// documents_bench: the server documents over a site of many accounts and
// postings, side by side with the raw work they cannot avoid (reading the
// same record files front to back, reading every order document once).
//
//   documents_bench [ACCOUNTS] [POSTINGS_PER_ACCOUNT]
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "business/chain.h"
#include "business/documents/exchange.h"
#include "business/documents/iif_export.h"
#include "business/documents/reports.h"
#include "business/documents/statement.h"
#include "business/keys.h"
#include "business/records.h"
#include "engine/engine.h"
#include "testsupport/scratch_dir.h"

namespace {

using namespace pb;

// Wall time of a single call in milliseconds. Each document is timed once, with no repeats.
double ms_of(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// root is initialised from scratch.root(), which works only because scratch is declared before it.
// dir is filled in by build_site, and ctx is handed to every serve_ call.
struct Site {
    pb::test::ScratchDir scratch{"pbdocbench"};
    std::string root = scratch.root(), dir;
    DocContext ctx;
};

// Writes the key file, qxbaccts, qxbpost and one order document for each debit posting, all under
// s->dir.
void build_site(Site* s, int accounts, int per_account, int32_t now) {
    s->dir = s->root + "/BENCH";
    for (const char* d : {"ORDERS", "PAYMENTS", "TOPRINT", "STATEMENTS", "IMPEXP", "QUICKEN"})
        std::filesystem::create_directories(s->dir + "/" + d);
    // The last argument, 1, overwrites any PARBOOK_ROOT already in this process's environment.
    setenv("PARBOOK_ROOT", s->root.c_str(), 1);
    s->ctx.site = "\\BENCH";
    s->ctx.user_key = "bench_pw";
    s->ctx.now = now;
    s->ctx.slot = 1;
    // start_program does nothing, so a document that starts a program adds no work to its timing.
    s->ctx.start_program = [](const std::string&, const std::string&) {};

    // The buffers are 4096 bytes, matching the page size the key file is created with just below.
    kf_init(64, 4096);
    KeyFileHandle* keys = kf_create((s->dir + "/qxkkeys").c_str(), nullptr, 4096);
    std::FILE* acc = std::fopen((s->dir + "/qxbaccts").c_str(), "wb");
    std::FILE* pst = std::fopen((s->dir + "/qxbpost").c_str(), "wb");
    std::vector<uint8_t> posts;  // all postings in memory while chaining
    int32_t n = 0;
    // One order document of three lines, written unchanged for every debit posting. Its three item
    // codes differ in their leading character.
    std::vector<uint8_t> doc(3 * orderline::SIZE, 0);
    for (int i = 0; i < 3; ++i) {
        uint8_t* l = doc.data() + i * orderline::SIZE;
        put_text(l, orderline::ITEMCODE, orderline::ITEMCODE_LEN,
                 i == 0   ? "+D4410"
                 : i == 1 ? "/N220"
                          : "1120");
        put_text(l, orderline::DESCRIPTION, orderline::DESCRIPTION_LEN, "Moulding 2\" scoop");
        put_f32(l, orderline::QUANTITY, 2);
        put_i32(l, orderline::UNITPRICE, 1000);
        put_i32(l, orderline::AMOUNT, 2000);
    }
    for (int a = 1; a <= accounts; ++a) {
        uint8_t rec[acct::SIZE] = {};
        std::string number = "AC" + std::to_string(100000 + a);
        put_text(rec, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN, number);
        put_text(rec, acct::COMPANYNAME, acct::COMPANYNAME_LEN,
                 "Bench Frames " + std::to_string(a));
        // Every chain field starts at -1, as for an account with no postings, before the first
        // chain_add_posting.
        for (size_t off : {acct::POSTFIRSTRECORD, acct::POSTLASTRECORD, acct::HISTORYFR,
                           acct::HISTORYLR, acct::OLDESTOPEN})
            put_i32(rec, off, -1);
        put_i32(rec, acct::LASTCHANGED, now - 3600);
        uint8_t* pred = nullptr;
        // n numbers the postings from 1 across the whole file, so posting n sits at (n - 1) *
        // post::SIZE. With the defaults, 400 accounts of 25 postings give 10000 postings.
        for (int k = 0; k < per_account; ++k) {
            ++n;
            // resize can move the storage of posts, so p and pred are taken fresh from
            // posts.data() after it on every pass.
            posts.resize(size_t(n) * post::SIZE, 0);
            uint8_t* p = posts.data() + size_t(n - 1) * post::SIZE;
            std::memcpy(p, rec, acct::ACCOUNTNUMBER_LEN);
            put_i32(p, post::DOCNUMBER, n);
            put_text(p, post::DOCPREFIX, post::DOCPREFIX_LEN, "BEN");
            // Every fourth posting (k = 3, 7, 11 and so on) is a credit. All the others are
            // debits, and only debits get an order file.
            p[post::POSTTYPE] = k % 4 == 3 ? 'C' : 'D';
            p[post::NETDAYS] = 10;
            p[post::DISCOUNTPCT] = 2;
            // Dates step back three days per posting and rise with k. With per_account 25, k = 0
            // falls 75 days before now and k = 24 falls 3 days before.
            put_i32(p, post::POSTDATE, now - (per_account - k) * 86400 * 3);
            put_i32(p, post::FULLAMOUNT, 6000);
            // A predecessor number above zero is 1-based like n. Otherwise pred is null.
            int32_t pr = chain_predecessor(rec);
            pred = pr > 0 ? posts.data() + size_t(pr - 1) * post::SIZE : nullptr;
            chain_add_posting(rec, p, pred, n, now - (per_account - k) * 86400 * 3);
            if (p[post::POSTTYPE] == 'D') {
                // The file name repeats the posting's DOCPREFIX "BEN" and its DOCNUMBER n.
                std::string name = s->dir + "/ORDERS/BEN" + std::to_string(n) + ".ORD";
                std::FILE* f = std::fopen(name.c_str(), "wb");
                std::fwrite(doc.data(), 1, doc.size(), f);
                std::fclose(f);
            }
        }
        put_i32(rec, acct::AGING30, 1000);
        // Accounts are written in loop order, so account a is the a-th record of qxbaccts, and a
        // is the value stored with its key.
        std::fwrite(rec, 1, acct::SIZE, acc);
        std::string key = key_account(number);
        kf_insert(keys, key.data(), int(key.size()), uint32_t(a), 0);
    }
    // The postings stay in memory until every account is done, because chain_add_posting is handed
    // earlier postings through a non-const pred.
    std::fwrite(posts.data(), 1, posts.size(), pst);
    std::fclose(acc);
    std::fclose(pst);
    kf_close(keys);
}

// Reads a file front to back in records of `size` bytes.
void raw_scan(const std::string& path, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<uint8_t> buf(size);
    volatile uint32_t sum = 0;
    while (std::fread(buf.data(), 1, size, f) == size) sum = sum + buf[0];
    std::fclose(f);
}

// Reads at most MAX_DOC bytes of each file in ORDERS, once each.
void raw_documents(const std::string& dir) {
    std::vector<uint8_t> buf(orderline::MAX_DOC);
    for (const auto& e : std::filesystem::directory_iterator(dir + "/ORDERS")) {
        std::FILE* f = std::fopen(e.path().c_str(), "rb");
        std::fread(buf.data(), 1, buf.size(), f);
        std::fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (int rc =
            bench::check_args(argc, argv,
                              "usage: documents_bench [ACCOUNTS] [POSTINGS_PER_ACCOUNT]\n"
                              "  the server documents over a scratch site (defaults 400 and 25)\n",
                              2);
        rc >= 0)
        return rc;
    // check_args accepts any positive number, so "2.5" is read here as 2.
    int accounts = argc > 1 ? std::atoi(argv[1]) : 400;
    int per_account = argc > 2 ? std::atoi(argv[2]) : 25;
    // now is fixed, so the posting dates are the same on every run.
    const int32_t now = 1773583435;
    Site s;
    build_site(&s, accounts, per_account, now);
    std::vector<uint8_t> reply;
    auto request = [](std::initializer_list<uint8_t> bytes) { return std::vector<uint8_t>(bytes); };

    struct Row {
        const char* what;
        double ms;
        const char* baseline;
        double base_ms;
    };
    std::vector<Row> rows;
    // The raw baselines are measured once, before any document, and each one is reused by every
    // row that names it.
    double scan_posts = ms_of([&] { raw_scan(s.dir + "/qxbpost", post::SIZE); });
    double scan_accts = ms_of([&] { raw_scan(s.dir + "/qxbaccts", acct::SIZE); });
    double docs = ms_of([&] { raw_documents(s.dir); });

    std::vector<uint8_t> r5 = request({5, 0, 30, 0});
    rows.push_back({"report 5 sales activity",
                    ms_of([&] { serve_report(s.ctx, r5.data(), r5.size(), &reply); }),
                    "scan qxbpost", scan_posts});
    std::vector<uint8_t> r2 = request({2, 0});
    rows.push_back({"report 2 aging (scratch order)",
                    ms_of([&] { serve_report(s.ctx, r2.data(), r2.size(), &reply); }),
                    "scan qxbaccts", scan_accts});
    std::vector<uint8_t> r3 = request({3, 0, 0, 0, 0, 0, 0});
    rows.push_back({"report 3 purchases by line",
                    ms_of([&] { serve_report(s.ctx, r3.data(), r3.size(), &reply); }),
                    "scan + read documents", scan_posts + docs});
    std::vector<uint8_t> e5 = request({5, 0, 99, 0});
    rows.push_back({"IIF open invoices",
                    ms_of([&] { serve_iif_export(s.ctx, e5.data(), e5.size(), &reply); }),
                    "scan + read documents", scan_posts + docs});
    std::vector<uint8_t> st = request({0, 0, 0, 0, 0, 0, 0, 0, 0});
    rows.push_back({"statements, all accounts (view)",
                    ms_of([&] { serve_statements(s.ctx, st.data(), st.size(), &reply); }),
                    "scan qxbaccts + qxbpost", scan_accts + scan_posts});
    // x is passed by pointer, so its state would carry over between calls. It is fresh here, so
    // the timed call starts from the empty state.
    ExchangeState x;
    std::vector<uint8_t> ex = request({1, 0, 30, 'W', 'E', 'S', 'T', 0});
    rows.push_back({"exchange phase 1 (30 days)",
                    ms_of([&] { serve_exchange(s.ctx, &x, ex.data(), ex.size(), &reply); }),
                    "scan + read documents", scan_posts + docs});

    std::printf("site: %d accounts, %d postings\n", accounts, accounts * per_account);
    std::printf("%-34s %10s   %-26s %10s %8s\n", "document", "ms", "raw work", "ms", "ratio");
    // The ratio is document time over baseline time. It prints 0 when the baseline measured 0 ms.
    for (const Row& r : rows)
        std::printf("%-34s %10.1f   %-26s %10.1f %8.1f\n", r.what, r.ms, r.baseline, r.base_ms,
                    r.base_ms > 0 ? r.ms / r.base_ms : 0.0);
    return 0;
}
