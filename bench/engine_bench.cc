// engine_bench: the index engine side by side with LMDB, SQLite and
// Berkeley DB on one set of keys, printing each figure and the engine's
// ratio to each peer.
//
//   engine_bench [--keys N] [--durable N] [--lookups N] [--dir DIR]
//
// Workloads (operations per second, higher is better):
//   1. bulk insert in random order into a fresh file, default cache and a
//      cache sized to the working set (the engine's file closed = on disk)
//   2. random point lookups of present keys (working-set cache)
//   3. full ordered scan (working-set cache; best of three, each key copied out)
//   4. durable single inserts: each one on disk before the next (engine
//      file opened shared: one synced journal record a change, pages
//      written over the file unsynced; SQLite WAL synchronous=FULL; Berkeley DB
//      transactions with synchronous commit; LMDB default commit), beside
//      the raw limit of one 512-byte write + fdatasync per insert.
// Beside the default-cache bulk insert, in the raw column: the page I/O
// its 16-buffer cache forces, alone: the same 512-byte preads and pwrites
// of the same pages in the same order as the engine made in that run,
// replayed on a file of the same size. Below the table: the CPU time of
// each default-cache bulk insert, split between the kernel (where the page
// I/O is spent) and the program.
// Each database runs in its own child process so that the peak resident
// memory it adds can be reported too.
#include <db.h>
#include <fcntl.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/io_layer.h"
#include "testsupport/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Config {
    size_t keys = 1000000;
    size_t durable = 2000;
    size_t lookups = 1000000;
    std::string dir;
};

enum Figure { BULK_DEFAULT, BULK_WS, LOOKUP, SCAN, DURABLE, FIGURES };
const char* kFigureNames[FIGURES] = {"bulk insert, default cache", "bulk insert, working-set cache",
                                     "random lookups", "ordered scan", "durable single inserts"};

struct Result {
    double ops[FIGURES];  // per second; 0 = not run; -1 = failed
    long rss_kb;          // peak resident memory added by the run
    // The engine's default-cache bulk insert: page reads and writes it made.
    long page_reads, page_writes;
    // CPU time of the default-cache bulk insert per key, in microseconds:
    // in the program itself and in the kernel (system calls, page faults).
    double user_us, system_us;
};

bool g_durable_only = false;         // run only the durable inserts
bool g_skip_durable = false;         // run everything but the durable inserts
std::vector<std::string> g_keys;     // insertion order
std::vector<uint32_t> g_lookup;      // indexes into g_keys
std::vector<std::string> g_durable;  // keys of the durable inserts

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// User and system CPU time of this process so far, in microseconds.
void cpu_now(double* user, double* system) {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    *user = ru.ru_utime.tv_sec * 1e6 + ru.ru_utime.tv_usec;
    *system = ru.ru_stime.tv_sec * 1e6 + ru.ru_stime.tv_usec;
}

// Runs a default-cache bulk insert and notes its CPU time per key.
template <typename F>
double default_bulk(Result* r, F run) {
    double u0, s0, u1, s1;
    cpu_now(&u0, &s0);
    double rate = run();
    cpu_now(&u1, &s1);
    r->user_us = (u1 - u0) / double(g_keys.size());
    r->system_us = (s1 - s0) / double(g_keys.size());
    return rate;
}

void make_keys(const Config& c) {
    std::mt19937_64 rng(42);
    static const char* names[] = {"SMITH",  "JONES",     "BROWN",    "TAYLOR",  "WILSON",
                                  "DAVIES", "EVANS",     "THOMAS",   "JOHNSON", "ROBERTS",
                                  "WALKER", "WRIGHT",    "GREEN",    "HALL",    "WOOD",
                                  "CLARKE", "MOULDINGS", "GOLF CLUB"};
    g_keys.reserve(c.keys);
    char buf[64];
    for (size_t i = 0; i < c.keys; ++i) {
        if (i % 4 == 0) {
            // Account key: file 01, key 01, name and number (14 to 40 bytes).
            snprintf(buf, sizeof buf, "0101%s %s %07zu", names[rng() % 18], names[rng() % 18], i);
        } else {
            // Posting key: file 02, key 03, account number, date, posting number (26 bytes)
            // or a short reference key (10 bytes).
            if (i % 4 == 3)
                snprintf(buf, sizeof buf, "0204%06zu", i);
            else
                snprintf(buf, sizeof buf, "0203%06u%010u%06zu", unsigned(rng() % 100000),
                         unsigned(1600000000 + rng() % 100000000), i % 1000000);
        }
        g_keys.emplace_back(buf);
    }
    std::shuffle(g_keys.begin(), g_keys.end(), rng);
    g_lookup.resize(c.lookups);
    for (uint32_t& x : g_lookup) x = uint32_t(rng() % c.keys);
    for (size_t i = 0; i < c.durable; ++i) {
        snprintf(buf, sizeof buf, "0203%06u%010u%06zu", unsigned(rng() % 100000),
                 unsigned(1600000000 + rng() % 100000000), i);
        g_durable.emplace_back(buf);
    }
}

long rss_now_kb() {
    FILE* f = fopen("/proc/self/statm", "r");
    long pages = 0, rss = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
        fclose(f);
    }
    return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

// Every scan hands each key and value to the caller the same way: the key
// copied into the caller's buffer and folded, with the value, into a sum
// the compiler cannot drop. (A cursor that only steps, never looking at
// the key, does not scan the keys.)
uint64_t g_scan_sum = 0;
inline void consume(const void* key, size_t len, uint32_t value) {
    char kb[64];
    size_t n = len < sizeof kb ? len : sizeof kb;
    memcpy(kb, key, n);
    g_scan_sum += uint64_t(n ? uint8_t(kb[0]) : 0) + value;
    asm volatile("" : : "r"(kb) : "memory");
}

// The best rate of three full scans: the machine is shared, and a scan is
// short enough for one slow stretch to decide a single run. -1 when a scan
// does not see every key.
template <typename F>
double best_scan(F scan) {
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        auto t = Clock::now();
        size_t n = scan();
        double rate = double(n) / seconds_since(t);
        if (n != g_keys.size()) return -1;
        best = std::max(best, rate);
    }
    return best;
}

// ---- the engine -------------------------------------------------------------------

uint64_t file_size(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// Page reads and writes through the engine's platform table, in order:
// the page number, with the top bit set for a write.
std::vector<uint32_t> g_page_trace;
int (*g_read_page)(int, uint32_t, uint32_t, void*);
int (*g_write_page)(int, uint32_t, uint32_t, const void*);

void trace_page_io() {
    IoLayer* io = kf_io_layer();
    g_read_page = io->read_page;
    g_write_page = io->write_page;
    io->read_page = [](int f, uint32_t pg, uint32_t size, void* b) {
        g_page_trace.push_back(pg);
        return g_read_page(f, pg, size, b);
    };
    io->write_page = [](int f, uint32_t pg, uint32_t size, const void* b) {
        g_page_trace.push_back(pg | 0x80000000u);
        return g_write_page(f, pg, size, b);
    };
}

double engine_bulk(const std::string& path, int buffers) {
    if (kf_init(buffers, 512) != 1) return -1;
    if (buffers == 0) trace_page_io();
    auto t = Clock::now();
    KeyFileHandle* h = kf_create(path.c_str(), nullptr, 512);
    if (!h) return -1;
    for (size_t i = 0; i < g_keys.size(); ++i)
        if (kf_insert(h, g_keys[i].data(), int(g_keys[i].size()), uint32_t(i), 0) != 1) return -1;
    if (kf_close(h) != 1) return -1;
    double s = seconds_since(t);
    kf_shutdown();
    return g_keys.size() / s;
}

void engine_durable(const Config& c, Result* r);

void run_engine(const Config& c, Result* r) {
    if (g_durable_only) return engine_durable(c, r);
    std::string a = c.dir + "/engine_default.idx", b = c.dir + "/engine_ws.idx";
    g_page_trace.reserve(g_keys.size() * 8);
    r->ops[BULK_DEFAULT] = default_bulk(r, [&] { return engine_bulk(a, 0); });
    for (uint32_t x : g_page_trace) ++(x & 0x80000000u ? r->page_writes : r->page_reads);
    // The trace goes to a file for the floor's run.
    std::string tp = c.dir + "/page_trace";
    FILE* tf = fopen(tp.c_str(), "wb");
    if (tf) {
        fwrite(g_page_trace.data(), sizeof(uint32_t), g_page_trace.size(), tf);
        fclose(tf);
    }
    std::vector<uint32_t>().swap(g_page_trace);
    int ws = int(file_size(a) / 512 + 64);
    r->ops[BULK_WS] = engine_bulk(b, ws);
    if (kf_init(ws, 512) != 1) return;
    KeyFileHandle* h = kf_open(b.c_str(), nullptr);
    if (!h) return;
    uint32_t v;
    // Warm the cache with one full scan, as the peers are warmed.
    for (int rc = kf_first(h, &v); rc == 1; rc = kf_next(h, &v)) {
    }
    auto t = Clock::now();
    size_t hits = 0;
    for (uint32_t k : g_lookup)
        hits +=
            kf_locate(h, g_keys[k].data(), int(g_keys[k].size()), &v) == KF_LOCATE_EQUAL && v == k;
    r->ops[LOOKUP] = hits == g_lookup.size() ? g_lookup.size() / seconds_since(t) : -1;
    r->ops[SCAN] = best_scan([&]() {
        size_t n = 0;
        const void* k;
        int len;
        for (int rc = kf_step(h, KF_STEP_FIRST, &k, &len, &v); rc == 1;
             rc = kf_step(h, KF_STEP_NEXT, &k, &len, &v)) {
            consume(k, size_t(len), v);
            ++n;
        }
        return n;
    });
    kf_close(h);
    kf_shutdown();
    if (!g_skip_durable) engine_durable(c, r);
}

void engine_durable(const Config& c, Result* r) {
    std::string d = c.dir + "/engine_durable.idx";
    if (kf_init(0, 0) != 1) return;
    KeyFileHandle* h = kf_create(d.c_str(), nullptr, 512);
    kf_close(h);
    h = kf_open_ex(d.c_str(), nullptr, 1, 0);
    auto t = Clock::now();
    for (size_t i = 0; i < g_durable.size(); ++i)
        if (kf_insert(h, g_durable[i].data(), int(g_durable[i].size()), uint32_t(i), 0) != 1) {
            r->ops[DURABLE] = -1;
            kf_shutdown();
            return;
        }
    r->ops[DURABLE] = g_durable.size() / seconds_since(t);
    kf_close(h);
    kf_shutdown();
}

// ---- SQLite -------------------------------------------------------------------------

bool sql(sqlite3* db, const char* s) {
    return sqlite3_exec(db, s, nullptr, nullptr, nullptr) == SQLITE_OK;
}

double sqlite_bulk(const std::string& path, const char* cache_pragma) {
    sqlite3* db;
    auto t = Clock::now();
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return -1;
    sql(db, "PRAGMA journal_mode=WAL");
    sql(db, "PRAGMA synchronous=NORMAL");
    sql(db, cache_pragma);
    sql(db, "CREATE TABLE kv(k BLOB PRIMARY KEY, v INTEGER) WITHOUT ROWID");
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "INSERT INTO kv VALUES(?,?)", -1, &st, nullptr);
    sql(db, "BEGIN");
    for (size_t i = 0; i < g_keys.size(); ++i) {
        sqlite3_bind_blob(st, 1, g_keys[i].data(), int(g_keys[i].size()), SQLITE_STATIC);
        sqlite3_bind_int64(st, 2, int64_t(i));
        if (sqlite3_step(st) != SQLITE_DONE) return -1;
        sqlite3_reset(st);
    }
    sql(db, "COMMIT");
    sqlite3_finalize(st);
    sqlite3_close(db);
    return g_keys.size() / seconds_since(t);
}

void sqlite_durable(const Config& c, Result* r);

void run_sqlite(const Config& c, Result* r) {
    if (g_durable_only) return sqlite_durable(c, r);
    std::string a = c.dir + "/sqlite_default.db", b = c.dir + "/sqlite_ws.db";
    r->ops[BULK_DEFAULT] =
        default_bulk(r, [&] { return sqlite_bulk(a, "PRAGMA cache_size=-2000"); });
    r->ops[BULK_WS] = sqlite_bulk(b, "PRAGMA cache_size=-1000000");
    sqlite3* db;
    sqlite3_open(b.c_str(), &db);
    sql(db, "PRAGMA cache_size=-1000000");
    sql(db, "SELECT count(*) FROM kv");
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "SELECT v FROM kv WHERE k=?", -1, &st, nullptr);
    sql(db, "BEGIN");
    auto t = Clock::now();
    size_t hits = 0;
    for (uint32_t k : g_lookup) {
        sqlite3_bind_blob(st, 1, g_keys[k].data(), int(g_keys[k].size()), SQLITE_STATIC);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int64(st, 0) == k) ++hits;
        sqlite3_reset(st);
    }
    r->ops[LOOKUP] = hits == g_lookup.size() ? g_lookup.size() / seconds_since(t) : -1;
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "SELECT k, v FROM kv ORDER BY k", -1, &st, nullptr);
    r->ops[SCAN] = best_scan([&]() {
        size_t n = 0;
        sqlite3_reset(st);
        while (sqlite3_step(st) == SQLITE_ROW) {
            consume(sqlite3_column_blob(st, 0), size_t(sqlite3_column_bytes(st, 0)),
                    uint32_t(sqlite3_column_int64(st, 1)));
            ++n;
        }
        return n;
    });
    sqlite3_finalize(st);
    sql(db, "COMMIT");
    sqlite3_close(db);
    if (!g_skip_durable) sqlite_durable(c, r);
}

void sqlite_durable(const Config& c, Result* r) {
    std::string d = c.dir + "/sqlite_durable.db";
    std::filesystem::remove(d);
    std::filesystem::remove(d + "-wal");
    std::filesystem::remove(d + "-shm");
    sqlite3* db;
    sqlite3_stmt* st;
    sqlite3_open(d.c_str(), &db);
    sql(db, "PRAGMA journal_mode=WAL");
    sql(db, "PRAGMA synchronous=FULL");
    sql(db, "CREATE TABLE kv(k BLOB PRIMARY KEY, v INTEGER) WITHOUT ROWID");
    sqlite3_prepare_v2(db, "INSERT INTO kv VALUES(?,?)", -1, &st, nullptr);
    auto t = Clock::now();
    for (size_t i = 0; i < g_durable.size(); ++i) {
        sqlite3_bind_blob(st, 1, g_durable[i].data(), int(g_durable[i].size()), SQLITE_STATIC);
        sqlite3_bind_int64(st, 2, int64_t(i));
        if (sqlite3_step(st) != SQLITE_DONE) r->ops[DURABLE] = -1;
        sqlite3_reset(st);
    }
    if (r->ops[DURABLE] == 0) r->ops[DURABLE] = g_durable.size() / seconds_since(t);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// ---- Berkeley DB ------------------------------------------------------------------

double bdb_bulk(const std::string& path, uint32_t cache_bytes) {
    DB* db;
    auto t = Clock::now();
    if (db_create(&db, nullptr, 0) != 0) return -1;
    if (cache_bytes) db->set_cachesize(db, cache_bytes / (1u << 30), cache_bytes % (1u << 30), 1);
    if (db->open(db, nullptr, path.c_str(), nullptr, DB_BTREE, DB_CREATE, 0644) != 0) return -1;
    for (size_t i = 0; i < g_keys.size(); ++i) {
        DBT k = {}, v = {};
        uint32_t val = uint32_t(i);
        k.data = const_cast<char*>(g_keys[i].data());
        k.size = uint32_t(g_keys[i].size());
        v.data = &val;
        v.size = 4;
        if (db->put(db, nullptr, &k, &v, 0) != 0) return -1;
    }
    db->close(db, 0);
    return g_keys.size() / seconds_since(t);
}

void bdb_durable(const Config& c, Result* r);

void run_bdb(const Config& c, Result* r) {
    if (g_durable_only) return bdb_durable(c, r);
    std::string a = c.dir + "/bdb_default.db", b = c.dir + "/bdb_ws.db";
    const uint32_t ws = 512u << 20;
    r->ops[BULK_DEFAULT] = bdb_bulk(a, 0);
    r->ops[BULK_WS] = bdb_bulk(b, ws);
    DB* db;
    db_create(&db, nullptr, 0);
    db->set_cachesize(db, 0, ws, 1);
    db->open(db, nullptr, b.c_str(), nullptr, DB_BTREE, DB_RDONLY, 0);
    DBC* cur;
    DBT k = {}, v = {};
    db->cursor(db, nullptr, &cur, 0);
    while (cur->get(cur, &k, &v, DB_NEXT) == 0) {
    }
    cur->close(cur);
    auto t = Clock::now();
    size_t hits = 0;
    for (uint32_t i : g_lookup) {
        DBT kk = {}, vv = {};
        kk.data = const_cast<char*>(g_keys[i].data());
        kk.size = uint32_t(g_keys[i].size());
        uint32_t got = 0;
        vv.data = &got;
        vv.ulen = 4;
        vv.flags = DB_DBT_USERMEM;
        if (db->get(db, nullptr, &kk, &vv, 0) == 0 && got == i) ++hits;
    }
    r->ops[LOOKUP] = hits == g_lookup.size() ? g_lookup.size() / seconds_since(t) : -1;
    r->ops[SCAN] = best_scan([&]() {
        size_t n = 0;
        db->cursor(db, nullptr, &cur, 0);
        while (cur->get(cur, &k, &v, DB_NEXT) == 0) {
            uint32_t val = 0;
            if (v.size >= 4) memcpy(&val, v.data, 4);
            consume(k.data, k.size, val);
            ++n;
        }
        cur->close(cur);
        return n;
    });
    db->close(db, 0);
    if (!g_skip_durable) bdb_durable(c, r);
}

void bdb_durable(const Config& c, Result* r) {
    std::string envdir = c.dir + "/bdb_env";
    std::error_code ec;
    std::filesystem::remove_all(envdir, ec);
    std::filesystem::create_directories(envdir);
    DB* db;
    DB_ENV* env;
    db_env_create(&env, 0);
    if (env->open(env, envdir.c_str(),
                  DB_CREATE | DB_INIT_TXN | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_LOCK,
                  0644) != 0) {
        r->ops[DURABLE] = -1;
        return;
    }
    db_create(&db, env, 0);
    db->open(db, nullptr, "durable.db", nullptr, DB_BTREE, DB_CREATE | DB_AUTO_COMMIT, 0644);
    auto t = Clock::now();
    for (size_t i = 0; i < g_durable.size(); ++i) {
        DB_TXN* txn;
        env->txn_begin(env, nullptr, &txn, 0);
        DBT kk = {}, vv = {};
        uint32_t val = uint32_t(i);
        kk.data = const_cast<char*>(g_durable[i].data());
        kk.size = uint32_t(g_durable[i].size());
        vv.data = &val;
        vv.size = 4;
        if (db->put(db, txn, &kk, &vv, 0) != 0 || txn->commit(txn, 0) != 0) r->ops[DURABLE] = -1;
    }
    if (r->ops[DURABLE] == 0) r->ops[DURABLE] = g_durable.size() / seconds_since(t);
    db->close(db, 0);
    env->close(env, 0);
}

// ---- LMDB ----------------------------------------------------------------------------

MDB_env* lmdb_env(const std::string& dir) {
    std::filesystem::create_directories(dir);
    MDB_env* env;
    mdb_env_create(&env);
    mdb_env_set_mapsize(env, size_t(4) << 30);
    if (mdb_env_open(env, dir.c_str(), 0, 0644) != 0) return nullptr;
    return env;
}

void lmdb_durable(const Config& c, Result* r);

void run_lmdb(const Config& c, Result* r) {
    if (g_durable_only) return lmdb_durable(c, r);
    std::string dir = c.dir + "/lmdb";
    MDB_env* env = lmdb_env(dir);
    if (!env) return;
    MDB_dbi dbi;
    MDB_txn* txn;
    auto t = Clock::now();
    mdb_txn_begin(env, nullptr, 0, &txn);
    mdb_dbi_open(txn, nullptr, 0, &dbi);
    for (size_t i = 0; i < g_keys.size(); ++i) {
        uint32_t val = uint32_t(i);
        MDB_val k{g_keys[i].size(), const_cast<char*>(g_keys[i].data())}, v{4, &val};
        if (mdb_put(txn, dbi, &k, &v, 0) != 0) {
            r->ops[BULK_DEFAULT] = -1;
            break;
        }
    }
    mdb_txn_commit(txn);
    if (r->ops[BULK_DEFAULT] == 0) r->ops[BULK_DEFAULT] = g_keys.size() / seconds_since(t);
    r->ops[BULK_WS] = r->ops[BULK_DEFAULT];  // no cache of its own: the OS maps the file
    mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
    t = Clock::now();
    size_t hits = 0;
    for (uint32_t i : g_lookup) {
        MDB_val k{g_keys[i].size(), const_cast<char*>(g_keys[i].data())}, v;
        if (mdb_get(txn, dbi, &k, &v) == 0 && v.mv_size == 4 && memcmp(v.mv_data, &i, 4) == 0)
            ++hits;
    }
    r->ops[LOOKUP] = hits == g_lookup.size() ? g_lookup.size() / seconds_since(t) : -1;
    MDB_cursor* cur;
    mdb_cursor_open(txn, dbi, &cur);
    MDB_val k, v;
    r->ops[SCAN] = best_scan([&]() {
        size_t n = 0;
        for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == 0;
             rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
            uint32_t val = 0;
            if (v.mv_size >= 4) memcpy(&val, v.mv_data, 4);
            consume(k.mv_data, k.mv_size, val);
            ++n;
        }
        return n;
    });
    mdb_cursor_close(cur);
    mdb_txn_abort(txn);
    mdb_env_close(env);
    if (!g_skip_durable) lmdb_durable(c, r);
}

void lmdb_durable(const Config& c, Result* r) {
    std::error_code ec;
    std::filesystem::remove_all(c.dir + "/lmdb_durable", ec);
    MDB_env* env = lmdb_env(c.dir + "/lmdb_durable");
    if (!env) return;
    MDB_txn* txn;
    MDB_dbi dbi;
    auto t = Clock::now();
    for (size_t i = 0; i < g_durable.size(); ++i) {
        mdb_txn_begin(env, nullptr, 0, &txn);
        if (i == 0) mdb_dbi_open(txn, nullptr, 0, &dbi);
        uint32_t val = uint32_t(i);
        MDB_val kk{g_durable[i].size(), const_cast<char*>(g_durable[i].data())}, vv{4, &val};
        if (mdb_put(txn, dbi, &kk, &vv, 0) != 0 || mdb_txn_commit(txn) != 0) r->ops[DURABLE] = -1;
    }
    if (r->ops[DURABLE] == 0) r->ops[DURABLE] = g_durable.size() / seconds_since(t);
    mdb_env_close(env);
}

// ---- the raw limit ----------------------------------------------------------------------

void run_raw(const Config& c, Result* r, bool append) {
    std::string p = c.dir + (append ? "/raw_append" : "/raw_overwrite");
    int fd = open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    char block[512];
    memset(block, 'x', sizeof block);
    if (!append) {
        (void)!pwrite(fd, block, 512, 0);
        fdatasync(fd);
    }
    auto t = Clock::now();
    for (size_t i = 0; i < g_durable.size(); ++i) {
        off_t at = append ? off_t(i) * 512 : 0;
        if (pwrite(fd, block, 512, at) != 512 || fdatasync(fd) != 0) r->ops[DURABLE] = -1;
    }
    if (r->ops[DURABLE] == 0) r->ops[DURABLE] = g_durable.size() / seconds_since(t);
    close(fd);
}

// The default cache's page I/O: the engine's page reads and writes alone,
// replayed from its trace on a file of the engine's size (in the page
// cache, as the engine's file is), rated per key of the bulk insert.
void run_page_io(const Config& c, Result* r) {
    std::vector<uint32_t> trace;
    FILE* tf = fopen((c.dir + "/page_trace").c_str(), "rb");
    if (!tf) return;
    uint32_t chunk[4096];
    for (size_t n; (n = fread(chunk, sizeof(uint32_t), 4096, tf)) > 0;)
        trace.insert(trace.end(), chunk, chunk + n);
    fclose(tf);
    uint64_t pages = file_size(c.dir + "/engine_default.idx") / 512;
    std::string p = c.dir + "/raw_pages";
    int fd = open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || pages == 0) return;
    char block[512];
    memset(block, 'x', sizeof block);
    for (uint64_t pg = 0; pg < pages; ++pg)
        if (pwrite(fd, block, 512, off_t(pg * 512)) != 512) r->ops[BULK_DEFAULT] = -1;
    auto t = Clock::now();
    for (uint32_t x : trace) {
        off_t at = off_t(x & 0x7FFFFFFFu) * 512;
        ssize_t n = x & 0x80000000u ? pwrite(fd, block, 512, at) : pread(fd, block, 512, at);
        if (n != 512) r->ops[BULK_DEFAULT] = -1;
    }
    if (r->ops[BULK_DEFAULT] == 0) r->ops[BULK_DEFAULT] = g_keys.size() / seconds_since(t);
    close(fd);
}

// Runs one contender in a child process.
Result run_child(const Config& c, void (*body)(const Config&, Result*)) {
    Result r = {};
    int p[2];
    if (pipe(p) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        Result mine = {};
        long base = rss_now_kb();
        body(c, &mine);
        struct rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        mine.rss_kb = ru.ru_maxrss - base;
        (void)!write(p[1], &mine, sizeof mine);
        _exit(0);
    }
    close(p[1]);
    if (read(p[0], &r, sizeof r) != sizeof r) r = {};
    close(p[0]);
    waitpid(pid, nullptr, 0);
    return r;
}

void print_cell(double v) {
    if (v == 0)
        printf(" %12s", "-");
    else if (v < 0)
        printf(" %12s", "failed");
    else
        printf(" %12.0f", v);
}

void print_ratio(double a, double b) {
    if (a > 0 && b > 0)
        printf(" %9.2fx", a / b);
    else
        printf(" %10s", "-");
}

}  // namespace

int main(int argc, char** argv) {
    Config c;
    const char* usage =
        "usage: engine_bench [--keys N] [--durable N] [--lookups N] [--dir DIR]\n"
        "  the record file engine beside SQLite, Berkeley DB, LMDB and raw file writes\n";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            fputs(usage, stdout);
            return 0;
        }
        bool known = a == "--keys" || a == "--durable" || a == "--lookups" || a == "--dir";
        if (!known) {
            fprintf(stderr, "engine_bench: unknown %s %s\n%s", a[0] == '-' ? "option" : "argument",
                    a.c_str(), usage);
            return 2;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "engine_bench: %s needs a value\n%s", a.c_str(), usage);
            return 2;
        }
        const char* v = argv[++i];
        if (a == "--dir") {
            c.dir = v;
            continue;
        }
        char* end = nullptr;
        unsigned long long n = strtoull(v, &end, 10);
        if (!*v || *end || (n < 1 && a != "--durable")) {
            fprintf(stderr, "engine_bench: %s %s is not a %s number\n%s", a.c_str(), v,
                    a == "--durable" ? "whole" : "positive", usage);
            return 2;
        }
        (a == "--keys" ? c.keys : a == "--durable" ? c.durable : c.lookups) = size_t(n);
    }
    bool own_dir = c.dir.empty();
    std::unique_ptr<pb::test::ScratchDir> scratch;
    if (own_dir) {
        scratch = std::make_unique<pb::test::ScratchDir>("engine_bench");
        c.dir = scratch->root();
    }
    if (c.keys < 1 || c.lookups < 1) return 2;
    std::filesystem::create_directories(c.dir);
    make_keys(c);
    printf(
        "%zu keys (10 to 40 bytes, account and posting shaped), %zu lookups, %zu durable inserts\n",
        c.keys, c.lookups, c.durable);
    printf("files in %s\n\n", c.dir.c_str());
    fflush(stdout);
    g_skip_durable = true;
    Result engine = run_child(c, run_engine);
    Result sqlite = run_child(c, run_sqlite);
    Result bdb = run_child(c, run_bdb);
    Result lmdb = run_child(c, run_lmdb);
    Result page_io = run_child(c, run_page_io);
    Result raw = {}, raw_append = {};
    // Durable inserts: the disk is shared and noisy, so the contenders take
    // turns over several rounds and each reports its median rate.
    g_skip_durable = false;
    g_durable_only = true;
    // The bulk runs leave some hundred megabytes to be written back; that
    // writeback is their cost, not the durable inserts', so it is done first.
    if (int dfd = open(c.dir.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
        syncfs(dfd);
        close(dfd);
    }
    const int rounds = 5;
    size_t total = g_durable.size();
    g_durable.resize(std::max<size_t>(1, total / rounds));
    std::vector<double> rates[6];
    for (int round = 0; round < rounds; ++round) {
        void (*bodies[6])(const Config&, Result*) = {
            run_engine,
            run_sqlite,
            run_bdb,
            run_lmdb,
            [](const Config& cc, Result* r) { run_raw(cc, r, false); },
            [](const Config& cc, Result* r) { run_raw(cc, r, true); }};
        for (int i = 0; i < 6; ++i) rates[i].push_back(run_child(c, bodies[i]).ops[DURABLE]);
    }
    Result* slots[6] = {&engine, &sqlite, &bdb, &lmdb, &raw, &raw_append};
    for (int i = 0; i < 6; ++i) {
        std::sort(rates[i].begin(), rates[i].end());
        slots[i]->ops[DURABLE] = rates[i][rates[i].size() / 2];
    }

    printf("%-32s %12s %12s %12s %12s %12s | %10s %10s %10s %10s\n", "operations per second",
           "engine", "SQLite", "BerkeleyDB", "LMDB", "raw 512B", "/SQLite", "/BDB", "/LMDB",
           "/raw");
    for (int f = 0; f < FIGURES; ++f) {
        printf("%-32s", kFigureNames[f]);
        print_cell(engine.ops[f]);
        print_cell(sqlite.ops[f]);
        print_cell(bdb.ops[f]);
        print_cell(lmdb.ops[f]);
        print_cell(f == DURABLE ? raw.ops[f] : f == BULK_DEFAULT ? page_io.ops[f] : 0);
        printf(" |");
        print_ratio(engine.ops[f], sqlite.ops[f]);
        print_ratio(engine.ops[f], bdb.ops[f]);
        print_ratio(engine.ops[f], lmdb.ops[f]);
        print_ratio(f == DURABLE || f == BULK_DEFAULT ? engine.ops[f] : 0,
                    f == DURABLE ? raw.ops[f] : page_io.ops[f]);
        printf("\n");
    }
    printf("%-32s", "  (raw write+fdatasync, append)");
    print_cell(0);
    print_cell(0);
    print_cell(0);
    print_cell(0);
    print_cell(raw_append.ops[DURABLE]);
    printf("\n%-32s", "peak memory added (KiB)");
    for (const Result* r : {&engine, &sqlite, &bdb, &lmdb}) printf(" %12ld", r->rss_kb);
    printf("\n");
    uint64_t sizes[] = {file_size(c.dir + "/engine_ws.idx"), file_size(c.dir + "/sqlite_ws.db"),
                        file_size(c.dir + "/bdb_ws.db"), file_size(c.dir + "/lmdb/data.mdb")};
    printf("%-32s", "file size (KiB)");
    for (uint64_t s : sizes) printf(" %12llu", (unsigned long long)(s / 1024));
    printf("\n");
    double keys = double(g_keys.size());
    if (page_io.ops[BULK_DEFAULT] > 0 && sqlite.ops[BULK_DEFAULT] > 0)
        printf(
            "\ndefault cache (16 x 512 B): %.2f page reads and %.2f page writes per insert; those\n"
            "alone (raw 512B column) run at %.2fx SQLite's whole insert with its 2 MB cache\n",
            double(engine.page_reads) / keys, double(engine.page_writes) / keys,
            page_io.ops[BULK_DEFAULT] / sqlite.ops[BULK_DEFAULT]);
    if (engine.user_us > 0 && sqlite.user_us > 0)
        printf(
            "CPU per insert, default cache: engine %.2f us in the kernel + %.2f us in the "
            "program;\n"
            "SQLite %.2f us in the kernel + %.2f us in the program\n",
            engine.system_us, engine.user_us, sqlite.system_us, sqlite.user_us);
    return 0;
}
