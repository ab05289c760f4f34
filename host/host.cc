// ledgerd's state, start-up, user slots and the record commands.
#include "host/host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "business/chain.h"
#include "business/keys.h"
#include "business/records.h"
#include "engine/engine.h"
#include "host/ledger.h"
#include "host/posting_intake.h"
#include "host/record_io.h"
#include "host/site_journal.h"
#include "hostlink/protocol.h"
#include "platform/dos_path.h"

namespace pb {

namespace {

// Holds the ledger host's state and serves users through a shared table of fixed-size slots. A
// user registers for a slot and puts a command, file number and arguments in it; host_execute
// answers in the same slot with a result word, a length and data. host_startup must run first: it
// opens the engine and the site journal, reads the startup.dat counters, opens or creates the key
// index, loads the current month's stock table and settles any interrupted compress, publishing
// the host handle last. Record commands read and write fixed-size records by number and keep the
// key index in step. Commands that change files run inside one journaled site change, and
// host_close_files tears down what start-up opened.
constexpr long kMaxCounterAdvance = 1000000;
// Document numbers fill nine digits in their keys.
constexpr int64_t kMaxDocNumber = 999999999;

// Slots lie end to end in the shared table, so slot n starts n times slot::SIZE bytes in.
uint8_t* slot_at(HostState& h, int n) { return h.table + size_t(n) * slot::SIZE; }

bool same_folder(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x == '/') x = '\\';
        if (y == '/') y = '\\';
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
    }
    return true;
}

// The result word packs the result above the low byte of the file number. Result 5 on file 3 gives
// 5*256+3 = 1283, and result -1 gives 0xFFFFFF03 because the multiply wraps in 32 bits.
void set_reply(uint8_t* s, int fileno, int32_t result, int length) {
    put_u32(s, slot::RESULTWORD, uint32_t(result) * 256u + uint32_t(fileno & 0xFF));
    reply_set_length(s + slot::AREA, length);
    put_i32(s, slot::RESULT, result);
}

// An error answers -1 with length 4, the result field alone.
void error_reply(uint8_t* s, int fileno) { set_reply(s, fileno, -1, 4); }

// The key text of a request at `off`: it must end inside the slot and be
// no longer than the index accepts.
bool request_key(const uint8_t* s, size_t off, std::string* key) {
    // The search for the ending NUL stays inside the slot, so a key with no NUL before the slot
    // ends is refused.
    const void* end = std::memchr(s + off, 0, slot::SIZE - off);
    if (end == nullptr) return false;
    size_t len = size_t(static_cast<const uint8_t*>(end) - (s + off));
    if (len == 0 || len > kMaxKeyLength) return false;
    key->assign(reinterpret_cast<const char*>(s + off), len);
    return true;
}

// The live count of an inventory item's stock entry; 0 when the item has
// no valid entry.
uint32_t item_live_count(HostState& h, const uint8_t* item) {
    uint32_t ref = get_be32(item, inv::STOCKREF);
    // Only a reference whose top byte is REF_VALID names a stock entry; its low bits give the
    // offset into the table.
    if ((ref >> 24) != stock::REF_VALID) return 0;
    uint32_t off = stock_ref_offset(ref);
    if (!stock_offset_ok(off)) {
        host_log(h,
                 "stock reference out of range in item " + get_text(item, 0, inv::ITEMNUMBER_LEN));
        return 0;
    }
    // The count is read from the in-memory month table, not from disk.
    return get_u32(h.inventory, off + stock::LIVE);
}

// Deletes an account's secondary keys.
void delete_account_keys(HostState& h, const uint8_t* a, int32_t n) {
    key_delete(h, key_company(get_text(a, acct::COMPANYNAME, acct::COMPANYNAME_LEN)), n);
    key_delete(h, key_phone(get_text(a, acct::PHONE, acct::PHONE_LEN)), n);
}

std::string item_second_key(const uint8_t* item) {
    return get_text(item, inv::SECONDKEY, inv::SECONDKEY_LEN);
}

// ---- command 1 --------------------------------------------------------------
void cmd_keyed_read(HostState& h, uint8_t* s, const RecordFile& f) {
    std::string key;
    if (!request_key(s, slot::ARGS, &key)) return error_reply(s, f.number);
    // For inventory, the reply carries the record plus a 4-byte live count, so both the length and
    // the cleared area grow by 4.
    bool item = f.number == kFileInventory;
    int length = f.size + (item ? 8 : 4);
    std::memset(s + slot::DATA, 0, size_t(f.size) + (item ? 4 : 0));
    // Without an open key index the lookup is skipped and the answer is -1.
    int32_t n = host_keys_ready(h) < 0 ? -1 : key_lookup(h, key);
    // A key that is found but whose record cannot be read still answers -1 with a zeroed data
    // area.
    if (n > 0 && !record_read(host_file(h, f.name), s + slot::DATA, n, f.size)) {
        std::memset(s + slot::DATA, 0, size_t(f.size));
        n = -1;
    }
    if (n > 0 && item) put_u32(s, slot::DATA + size_t(f.size), item_live_count(h, s + slot::DATA));
    set_reply(s, f.number, n > 0 ? n : -1, length);
}

// ---- command 2 --------------------------------------------------------------
void cmd_read(HostState& h, uint8_t* s, const RecordFile& f) {
    // The record number arrives in the request's result field; a number below 1 or a failed read
    // answers -1 with zeroed data.
    int32_t n = get_i32(s, slot::RESULT);
    if (n < 1 || !record_read(host_file(h, f.name), s + slot::DATA, n, f.size)) {
        std::memset(s + slot::DATA, 0, size_t(f.size));
        n = -1;
    }
    set_reply(s, f.number, n, f.size + 4);
}

// ---- command 3 --------------------------------------------------------------
void cmd_write(HostState& h, uint8_t* s, const RecordFile& f) {
    int32_t n = get_i32(s, slot::RESULT);
    uint8_t* rec = s + slot::DATA;
    const std::string& path = host_file(h, f.name);
    // New postings (number 0 or -1) and deletions are handed whole to posting_intake, whose result
    // becomes the reply.
    if (f.number == kFilePostings &&
        (n == 0 || n == -1 || rec[post::POSTTYPE] == post::TYPE_DELETE)) {
        int32_t r = posting_intake(h, rec, n);
        return set_reply(s, f.number, r, f.size + 4);
    }
    long count = record_count(path, f.size);
    // -1 appends: with 10 records it becomes 11. Numbers past count+1 are refused, so the file
    // gets no gaps.
    if (n == -1) n = int32_t(count + 1);
    if (n < 1 || n > count + 1) return error_reply(s, f.number);
    // Only an overwrite of an existing account keeps the host's tail; a new account is stored as
    // sent.
    if (f.number == kFileAccounts && n <= count) {
        // The host keeps the balances, aging and chain fields of an account.
        std::vector<uint8_t> old(acct::SIZE);
        if (record_read(path, old.data(), n, f.size))
            std::memcpy(rec + acct::HOST_KEPT, old.data() + acct::HOST_KEPT,
                        acct::SIZE - acct::HOST_KEPT);
    }
    // A failed write answers -1.
    if (!record_write(path, rec, n, f.size, h.sync_writes)) n = -1;
    set_reply(s, f.number, n, f.size + 4);
}

// ---- command 4 --------------------------------------------------------------
void cmd_insert_key(HostState& h, uint8_t* s, const RecordFile& f) {
    std::string key;
    if (!request_key(s, slot::ARGS, &key)) return error_reply(s, f.number);
    // The record number follows the key's ending NUL, and all four of its bytes must lie inside
    // the slot.
    size_t at = slot::ARGS + key.size() + 1;
    if (at + 4 > slot::SIZE) return error_reply(s, f.number);
    int32_t n = get_i32(s, at);
    int32_t r = -1;
    // Duplicates are not allowed, so an existing key fails with -1; a successful insert is flushed
    // at once.
    if (host_keys_ready(h) >= 0 && key_insert(h, key, n, false)) {
        key_flush(h);
        r = n;
    }
    set_reply(s, f.number, r, f.size + 4);
}

// ---- command 5 --------------------------------------------------------------
void cmd_keyed_delete(HostState& h, uint8_t* s, const RecordFile& f) {
    std::string key;
    if (!request_key(s, slot::ARGS, &key)) return error_reply(s, f.number);
    int32_t n = host_keys_ready(h) < 0 ? -1 : key_lookup(h, key);
    if (n > 0) {
        const std::string& path = host_file(h, f.name);
        std::vector<uint8_t> rec(size_t(f.size), 0);
        bool have = record_read(path, rec.data(), n, f.size);
        // Deleting an account also removes its company and phone keys and clears every posting on
        // its chain, both the by-account key and the record.
        if (have && f.number == kFileAccounts) {
            delete_account_keys(h, rec.data(), n);
            const std::string& ppath = host_file(h, record_file(kFilePostings)->name);
            std::vector<uint8_t> zero(post::SIZE, 0);
            PostingReader reader = [&](int32_t pn, uint8_t* out) {
                return record_read(ppath, out, pn, post::SIZE);
            };
            WalkResult w =
                walk_postings(rec.data(), 7, walk_start(rec.data(), 7), reader,
                              [&](int32_t pn, const uint8_t* p) {
                                  // The document number key stays on the
                                  // cleared record: the number stays taken
                                  // and start-up never hands it out again.
                                  key_delete(h, key_posting_by_account(p), pn);
                                  record_write(ppath, zero.data(), pn, post::SIZE, h.sync_writes);
                                  return true;
                              });
            // A chain that ends early at a bad link is logged, but the account is still deleted.
            if (w.status != WalkStatus::done)
                host_log(h, "posting chain of deleted account " + key + " ends at a bad link");
        }
        if (have && f.number == kFileInventory) {
            std::string k2 = item_second_key(rec.data());
            if (!k2.empty()) key_delete(h, k2, n);
        }
        // The primary key goes after the secondary keys, and the index is flushed before the
        // record is zeroed.
        key_delete(h, key, n);
        key_flush(h);
        std::fill(rec.begin(), rec.end(), 0);
        // Only a record that could be read is overwritten with zeros.
        if (have) record_write(path, rec.data(), n, f.size, h.sync_writes);
    }
    // The reply is -1 whether or not anything was deleted.
    set_reply(s, f.number, -1, f.size + 4);
}

// ---- command 16 -------------------------------------------------------------
void cmd_keyed_write(HostState& h, uint8_t* s, const RecordFile& f) {
    std::string key;
    if (!request_key(s, slot::ARGS, &key)) return error_reply(s, f.number);
    size_t at = slot::ARGS + key.size() + 1;
    // The record follows the key's NUL and must fit wholly inside the slot.
    if (at + size_t(f.size) > slot::SIZE) return error_reply(s, f.number);
    if (host_keys_ready(h) < 0) return set_reply(s, f.number, -1, f.size + 4);
    uint8_t* rec = s + at;
    const std::string& path = host_file(h, f.name);

    int32_t old = key_lookup(h, key);
    // The index compares keys without regard to letter case: a new key that
    // equals a stored one in another spelling could never be inserted, so
    // nothing is written for it.
    uint32_t ignored;
    if (old < 1 && kf_locate(h.keys, key.data(), int(key.size()), &ignored) == KF_LOCATE_EQUAL)
        return set_reply(s, f.number, -1, f.size + 4);
    // An existing key reuses its record number; a new key appends after the last record.
    int32_t n = old > 0 ? old : int32_t(record_count(path, f.size) + 1);
    // Inventory record n owns stock entry n-1, so record 3 uses the entry at 2*ENTRY_SIZE bytes;
    // records past stock::ENTRIES are refused before anything changes.
    uint32_t entry = uint32_t(n - 1) * stock::ENTRY_SIZE;
    if (f.number == kFileInventory && (n > int32_t(stock::ENTRIES) || !stock_offset_ok(entry)))
        return error_reply(s, f.number);  // no stock entry for this item

    std::vector<uint8_t> prev(size_t(f.size), 0);
    bool have_prev = old > 0 && record_read(path, prev.data(), old, f.size);
    // The old record's keys are removed first, so the new keys, which may differ, go in without
    // clashing.
    if (old > 0) {
        if (have_prev && f.number == kFileAccounts) delete_account_keys(h, prev.data(), old);
        if (have_prev && f.number == kFileInventory) {
            std::string k2 = item_second_key(prev.data());
            if (!k2.empty()) key_delete(h, k2, old);
        }
        key_delete(h, key, old);
    }

    if (f.number == kFileInventory) {
        std::string k2 = item_second_key(rec);
        if (!k2.empty()) key_insert(h, k2, n, false);
        // The stored record gets a reference to its own stock entry, written fresh on every save.
        put_be32(rec, inv::STOCKREF, make_stock_ref(entry));
        uint8_t* e = h.inventory + entry;
        // A new item starts a fresh entry; an existing one keeps its counts.
        if (!have_prev) std::memset(e, 0, stock::ENTRY_SIZE);
        // The received quantity is added to live stock and then cleared in the stored record, so
        // the same receipt is not counted again on the next write.
        put_u32(e, stock::LIVE, get_u32(e, stock::LIVE) + get_u32(rec, inv::RECEIVED));
        put_u32(e, stock::RESTOCKTIME, uint32_t(host_now(h)));
        put_u32(rec, inv::RECEIVED, 0);
        write_inventory_month(h);
    }
    // Company and phone keys allow duplicates, since several accounts may share them.
    if (f.number == kFileAccounts) {
        key_insert(h, key_company(get_text(rec, acct::COMPANYNAME, acct::COMPANYNAME_LEN)), n,
                   true);
        key_insert(h, key_phone(get_text(rec, acct::PHONE, acct::PHONE_LEN)), n, true);
        if (have_prev)
            std::memcpy(rec + acct::HOST_KEPT, prev.data() + acct::HOST_KEPT,
                        acct::SIZE - acct::HOST_KEPT);
    }
    int32_t r = n;
    if (!record_write(path, rec, n, f.size, h.sync_writes)) r = -1;
    // The primary key is inserted only after the record is on disk; when that insert fails, the
    // reply is -1 although the record was written.
    if (r > 0 && !key_insert(h, key, n, false)) r = -1;
    key_flush(h);
    set_reply(s, f.number, r, f.size + 4);
}

}  // namespace

// ---------------------------------------------------------------------------
// startup.dat

bool parse_startup(std::string_view text, StartupCounters* out) {
    // Only the first line counts; the rest of the file is ignored.
    size_t eol = text.find_first_of("\r\n");
    if (eol != std::string_view::npos) text = text.substr(0, eol);
    std::vector<std::string> fields;
    size_t pos = 0;
    while (true) {
        size_t c = text.find(',', pos);
        fields.emplace_back(
            text.substr(pos, c == std::string_view::npos ? std::string_view::npos : c - pos));
        if (c == std::string_view::npos) break;
        pos = c + 1;
    }
    // At least three comma fields are needed, and both counters must start with a number.
    if (fields.size() < 3) return false;
    char* end = nullptr;
    StartupCounters c;
    c.next_order = std::strtol(fields[0].c_str(), &end, 10);
    if (end == fields[0].c_str()) return false;
    c.next_payment = std::strtol(fields[1].c_str(), &end, 10);
    if (end == fields[1].c_str()) return false;
    // Names keep only the text before the first space.
    c.site_name = fields[2].substr(0, fields[2].find(' '));
    std::string month_text;
    // Five or more fields carry a second name and the month, and four carry the month in the
    // fourth field. With three fields the month text is empty and strtol gives 0. For example,
    // 12,40,CLUB,5 gives orders 12, payments 40, site CLUB and month 5.
    if (fields.size() >= 5) {
        c.second_name = fields[3].substr(0, fields[3].find(' '));
        month_text = fields[4];
    } else if (fields.size() == 4) {
        month_text = fields[3];
    }
    c.month = int(std::strtol(month_text.c_str(), nullptr, 10));
    *out = c;
    return true;
}

// All five fields are always written, so an empty second name leaves two commas in a row, as in
// 12,40,CLUB,,5 and a newline, which parse_startup reads back the same.
std::string format_startup(const StartupCounters& c) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%ld,%ld,%s,%s,%d\n", c.next_order, c.next_payment,
                  c.site_name.c_str(), c.second_name.c_str(), c.month);
    return buf;
}

// Moves the order or payment counter past numbers that already have a document key under this
// site's prefix, at most kMaxCounterAdvance steps; with counter 40 and keys for 40 and 41, it
// stops at 42.
void skip_taken_numbers(HostState& h, bool payment) {
    long& counter = payment ? h.counters.next_payment : h.counters.next_order;
    long steps = 0;
    while (steps++ < kMaxCounterAdvance &&
           key_lookup(h, key_posting_by_doc(h.prefix, int32_t(counter), payment)) > 0)
        ++counter;
}

// Finds a free document number whose predecessor is held, under the given prefix, or returns 1
// when 1 itself is free.
int32_t free_number_in_prefix(HostState& h, const std::string& prefix, bool payment) {
    auto held = [&](int64_t n) {
        return key_lookup(h, key_posting_by_doc(prefix, int32_t(n), payment)) > 0;
    };
    if (!held(1)) return 1;
    // Doubling while numbers are held, then halving the step between a held
    // number (lo) and a free one (hi): a few look-ups however many there are.
    int64_t lo = 1, hi = 2;
    // With 1 to 5 held, hi goes 2, 4, then 8, which is free; mid 6 is free and mid 5 is held, so 6
    // is returned.
    while (held(hi)) {
        // Stopping before hi passes kMaxDocNumber means no free number was found in range, which
        // is answered with -1.
        if (hi > kMaxDocNumber / 2) return -1;
        lo = hi;
        hi *= 2;
    }
    while (hi - lo > 1) {
        int64_t mid = lo + (hi - lo) / 2;
        (held(mid) ? lo : hi) = mid;
    }
    return int32_t(hi);
}

// site_file_replace is tried first; when it does not take the write, the file is replaced through
// a .new copy and a rename.
bool rewrite_startup(HostState& h) {
    std::string text = format_startup(h.counters);
    std::string path = host_file(h, "startup.dat");
    // Inside a command the counters are part of its change.
    if (site_file_replace(path, text)) return true;
    std::string tmp = path + ".new";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
    if (ok && h.sync_writes) ok = fdatasync(fileno(f)) == 0;
    ok = std::fclose(f) == 0 && ok;
    // Replaced whole, so a crash leaves the old counters or the new ones.
    if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(tmp.c_str());
    return ok;
}

// ---------------------------------------------------------------------------
// Helpers

int64_t host_now(const HostState& h) { return h.clock ? h.clock() : int64_t(std::time(nullptr)); }

// Log lines go to the installed callback, or else to standard error with a ledgerd prefix.
void host_log(const HostState& h, const std::string& line) {
    if (h.log)
        h.log(line);
    else
        std::cerr << "ledgerd: " << line << "\n";
}

// Paths are resolved below the site folder and kept in h.paths until host_close_files clears them.
const std::string& host_file(HostState& h, const std::string& name) {
    auto it = h.paths.find(name);
    if (it != h.paths.end() && it->second.exists) return it->second.path;
    // A name is kept once its file exists; until then it is looked up again,
    // so a file created under another spelling is still found.
    HostState::FilePath& fp = h.paths[name];
    fp.path = resolve_below(h.site_dir, name);
    struct stat st;
    fp.exists = stat(fp.path.c_str(), &st) == 0;
    return fp.path;
}

// Returns 1 when the index is open and -1 otherwise, including on the call that has just created a
// missing index; that call leaves h.keys open for later calls.
int host_keys_ready(HostState& h) {
    if (h.keys) return 1;
    const std::string& path = host_file(h, kKeyFileName);
    h.keys = kf_open_ex(path.c_str(), nullptr, 1, 0);
    if (h.keys) return 1;
    // Only a missing index is made anew. One that is there but cannot be
    // opened (cut short, overwritten, taken by another program) keeps its
    // entries for the operator: an empty index in its place would lose
    // every key and leave a site that checks sound. Until it opens, the
    // commands that need keys fail.
    struct stat st;
    // lstat succeeding, or failing for any reason other than a missing path, counts as an index
    // that exists; it is left untouched and logged once per host.
    if (lstat(path.c_str(), &st) == 0 || errno != ENOENT) {
        if (!h.keys_unusable_logged)
            host_log(h, "key file " + path + " cannot be opened (error " +
                            std::to_string(kf_last_error()) +
                            "); left as it is, pbsite check tells what is wrong");
        h.keys_unusable_logged = true;
        return -1;
    }
    KeyFileHandle* c = kf_create(path.c_str(), nullptr, 0);
    if (c) {
        kf_close(c);
        h.keys = kf_open_ex(path.c_str(), nullptr, 1, 0);
    }
    host_log(h, "key file " + path + (h.keys ? " created" : " cannot be created"));
    return -1;
}

int32_t key_lookup(HostState& h, const std::string& key) {
    // Empty or overlong keys and a closed index answer -1, as does a stored value of 0 or one that
    // is negative as int32.
    if (!h.keys || key.empty() || key.size() > kMaxKeyLength) return -1;
    char buf[256];
    // The key is copied into a NUL-terminated buffer for kf_find.
    std::memcpy(buf, key.data(), key.size());
    buf[key.size()] = 0;
    uint32_t value = 0;
    if (kf_find(h.keys, buf, int(key.size()), &value) != 1) return -1;
    // A key holding a NUL byte, whose C string is shorter than its length, answers -1.
    if (std::strlen(buf) != key.size()) return -1;
    return int32_t(value) > 0 ? int32_t(value) : -1;
}

bool key_insert(HostState& h, const std::string& key, int32_t value, bool duplicates) {
    if (!h.keys || key.size() > kMaxKeyLength) return false;
    // The duplicates flag reaches kf_insert as 1 or 0; only a return of 1 counts as success.
    return kf_insert(h.keys, key.data(), int(key.size()), uint32_t(value), duplicates ? 1 : 0) == 1;
}

bool key_delete(HostState& h, const std::string& key, int32_t value) {
    if (!h.keys) return false;
    return kf_delete(h.keys, key.data(), int(key.size()), uint32_t(value)) == 1;
}

void key_flush(HostState& h) {
    if (h.keys) kf_flush(h.keys);
}

// The whole stock table is one record of INVENTORY.FIL numbered by month, so month 3 is record 3;
// a month outside 1 to 12 writes nothing.
bool write_inventory_month(HostState& h) {
    if (h.month < 1 || h.month > 12) return false;
    return record_write(host_file(h, "INVENTORY.FIL"), h.inventory, h.month,
                        long(stock::TABLE_SIZE), h.sync_writes);
}

// tm_mon counts from 0, so adding 1 gives 1 for January through 12 for December.
int host_today_month(const HostState& h) {
    time_t t = time_t(host_now(h));
    struct tm tm {};
    localtime_r(&t, &tm);
    return tm.tm_mon + 1;
}

// Moving forward, or from December to January, keeps live counts and zeroes each entry's month
// count before saving under the new month. So 3 to 4 and 12 to 1 zero the counts, while 5 to 2
// loads month 2's saved table instead, or a zeroed one if it cannot be read.
void inventory_month_change(HostState& h, int new_month) {
    if (new_month < 1 || new_month > 12 || new_month == h.month) return;
    int stored = h.month;
    h.month = new_month;
    if (stored < new_month || (stored == 12 && new_month == 1)) {
        for (size_t i = 0; i < stock::ENTRIES; ++i)
            put_u32(h.inventory, i * stock::ENTRY_SIZE + stock::MONTH, 0);
        write_inventory_month(h);
    } else if (!record_read(host_file(h, "INVENTORY.FIL"), h.inventory, new_month,
                            long(stock::TABLE_SIZE))) {
        std::memset(h.inventory, 0, stock::TABLE_SIZE);
        write_inventory_month(h);
    }
    // The new month goes to startup.dat, so the next start loads the same table.
    h.counters.month = h.month;
    rewrite_startup(h);
}

// ---------------------------------------------------------------------------
// Start-up, slots, shutdown

bool host_startup(HostState& h) {
    // Start-up fails without the shared table and the stock table.
    if (!h.table || !h.inventory) return false;
    h.engine.emplace();
    if (!h.engine->ok()) {
        h.engine.reset();
        return false;
    }
    // What the last host journaled but did not finish is made first; a
    // host that cannot journal its commands does not serve.
    if (!site_journal_open(h)) {
        h.engine.reset();
        return false;
    }
    // The whole shared area, user slots included, is cleared, and the user count is reset.
    std::memset(h.table, 0, kLedgerShareSize);
    h.users = 0;

    std::string dir = h.site_dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    h.folder_name = dir.substr(dir.find_last_of('/') + 1);
    put_text(h.table, slot::FOLDER, slot::FOLDER_LEN, "\\" + h.folder_name);

    std::ifstream in(host_file(h, "startup.dat"), std::ios::binary);
    std::stringstream ss;
    if (in) ss << in.rdbuf();
    if (!parse_startup(ss.str(), &h.counters)) {
        host_log(h, "startup.dat missing or unreadable; counters start at 1");
        h.counters = StartupCounters{};
    }
    // The site name always follows the folder, whatever startup.dat held.
    h.counters.site_name = h.folder_name;
    h.prefix = site_prefix(h.folder_name);

    host_keys_ready(h);
    // Counters are moved past taken numbers only when an index is open.
    if (h.keys) {
        skip_taken_numbers(h, false);
        skip_taken_numbers(h, true);
    }
    h.month = h.counters.month;
    // The counters are written back at once, so numbers skipped above are not handed out again
    // after a restart.
    rewrite_startup(h);

    // A month outside 1 to 12, or a table that cannot be read, starts from zeros, which are saved
    // at once.
    if (h.month < 1 || h.month > 12 ||
        !record_read(host_file(h, "INVENTORY.FIL"), h.inventory, h.month,
                     long(stock::TABLE_SIZE))) {
        std::memset(h.inventory, 0, stock::TABLE_SIZE);
        write_inventory_month(h);
    }
    // The table is then brought to today's month, which may zero the month counts or load another
    // month's table.
    inventory_month_change(h, host_today_month(h));
    h.files_open = true;
    compress_recover(h);  // a compress the last host did not finish
    // The handle goes in last: users take it as the sign that the host serves.
    put_u32(h.table, slot::HANDLE, h.handle);
    return true;
}

int host_register(HostState& h, uint32_t user_handle, uint16_t tag) {
    // Handle 0 marks a free slot, so it cannot register; 0 is also returned when no slot is free.
    if (user_handle == 0) return 0;
    for (int i = slot::FIRST_USER; i <= slot::LAST_USER; ++i) {
        uint8_t* s = slot_at(h, i);
        if (get_u32(s, slot::HANDLE) != 0) continue;
        // The slot is cleared before the handle is set, so nothing of an earlier user remains.
        std::memset(s, 0, slot::SIZE);
        put_u32(s, slot::HANDLE, user_handle);
        put_u16(s, slot::TAG, tag);
        ++h.users;
        // The title line with the new user count is logged.
        host_log(h, host_title(h, true));
        return i;
    }
    return 0;
}

bool host_unregister(HostState& h, int slot_no) {
    if (slot_no < slot::FIRST_USER || slot_no > slot::LAST_USER) return false;
    uint8_t* s = slot_at(h, slot_no);
    // An empty slot is refused, so the user count is not lowered twice.
    if (get_u32(s, slot::HANDLE) == 0) return false;
    std::memset(s, 0, slot::SIZE);
    if (h.users > 0) --h.users;
    host_log(h, host_title(h, false));
    return true;
}

void host_clear_user_slots(HostState& h) {
    // Zeroes the user slots in one go, without changing h.users or logging.
    std::memset(slot_at(h, slot::FIRST_USER), 0, slot::SIZE * size_t(slot::LAST_USER));
}

// Builds a status line with the current user count, naming the folder when a user has just
// registered.
std::string host_title(const HostState& h, bool registered) {
    char buf[256];
    if (registered)
        std::snprintf(buf, sizeof buf, "%s Golf Course - %d Users", ("\\" + h.folder_name).c_str(),
                      h.users);
    else
        std::snprintf(buf, sizeof buf, "Ledgerd - %d Users", h.users);
    return buf;
}

// The journal is closed first, then the index and the engine; the path cache is cleared so a later
// start resolves names again.
void host_close_files(HostState& h) {
    site_journal_close(h);
    if (h.keys) {
        kf_close(h.keys);
        h.keys = nullptr;
    }
    h.engine.reset();
    rf_forget(nullptr);  // the record files kept open between commands
    h.paths.clear();
    h.files_open = false;
}

bool host_execute(HostState& h, int slot_no) {
    // Returns false only for an out-of-range or empty slot; every other case is answered in the
    // slot and returns true.
    if (slot_no < slot::FIRST_USER || slot_no > slot::LAST_USER) return false;
    uint8_t* s = slot_at(h, slot_no);
    if (get_u32(s, slot::HANDLE) == 0) return false;
    int fileno = s[slot::FILENO];
    int cmd = s[slot::COMMAND];
    std::string folder = get_text(s, slot::FOLDER, slot::FOLDER_LEN);
    // Every user of this host works in the host's own site folder.
    if (!h.files_open || !same_folder(folder, "\\" + h.folder_name)) {
        error_reply(s, fileno);
        return true;
    }
    // Record commands need a usable file number; f is used only by them, and the others are given
    // the postings entry.
    bool record_command = cmd <= kCmdKeyedDelete || cmd == kCmdKeyedWrite || cmd == kCmdTeeTime;
    if (record_command && !record_file_usable(fileno)) {
        error_reply(s, fileno);
        return true;
    }
    const RecordFile& f = record_command ? *record_file(fileno) : *record_file(kFilePostings);
    // Every command that may change files is one change of the site
    // (site_journal.h), except the compress, which keeps its own order of
    // writes: the journal is emptied before it, so no older record is made
    // again over what it writes. The reads change nothing and read the
    // files as the last command left them (written over before it was
    // answered), so they need no change of their own.
    const bool reads = cmd == kCmdKeyedRead || cmd == kCmdRead;
    const bool held = !reads && cmd != kCmdCompress;
    // Reads and the compress run outside a site change; every other command, an unknown one
    // included, is bracketed by begin and commit.
    if (held)
        site_change_begin(h);
    else if (cmd == kCmdCompress)
        site_journal_checkpoint(h);
    switch (cmd) {
        case kCmdKeyedRead:
            cmd_keyed_read(h, s, f);
            break;
        case kCmdRead:
            cmd_read(h, s, f);
            break;
        case kCmdWrite:
            cmd_write(h, s, f);
            break;
        case kCmdInsertKey:
            cmd_insert_key(h, s, f);
            break;
        case kCmdKeyedDelete:
            cmd_keyed_delete(h, s, f);
            break;
        case kCmdKeyedWrite:
            cmd_keyed_write(h, s, f);
            break;
        case kCmdTeeTime:
            tee_time_command(h, s);
            break;
        case kCmdPaymentHistory:
        case kCmdOpenItems:
        case kCmdArchive:
        case kCmdCompress:
        case kCmdRebuildChains:
        case kCmdRestockImport:
        case kCmdOrderToInventory:
        case kCmdInventoryImport:
            ledger_command(h, s, cmd);
            break;
        default:
            error_reply(s, fileno);
            break;
    }
    // A record command's reply is turned into an error; other commands keep the reply they wrote,
    // and every failure is logged.
    if (held && !site_change_commit(h)) {
        // Nothing of the command was made.
        if (record_command) error_reply(s, fileno);
        host_log(h, "command " + std::to_string(cmd) + " could not be made durable; not made");
    }
    return true;
}

}  // namespace pb
