// Integrity check of a site's index, record files, posting chains, running
// amounts and archive ranges.
#include "host/site_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "business/keys.h"
#include "business/records.h"
#include "engine/check.h"
#include "engine/engine.h"
#include "engine/engine_cpp.h"
#include "host/record_io.h"
#include "host/site_journal.h"
#include "hostlink/hostlink.h"
#include "hostlink/protocol.h"
#include "platform/dos_path.h"
#include "platform/host_ipc.h"
#include "platform/proc_table.h"

namespace pb {

namespace {

int64_t size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// The text of the n-th text field of a record: key number n skips n - 1
// NUL-terminated texts and the runs of NUL bytes between them.
std::string nth_text(const uint8_t* rec, size_t size, int n) {
    size_t i = 0;
    for (int field = 1; i < size; ++field) {
        while (i < size && rec[i] == 0) ++i;
        size_t start = i;
        while (i < size && rec[i] != 0) ++i;
        if (field == n) return std::string(reinterpret_cast<const char*>(rec + start), i - start);
    }
    return "";
}

// The text the record carries for a key number, in the form the key holds.
bool key_matches(int file, int keyno, const std::string& key, const uint8_t* rec, size_t size) {
    // A key starts with two digits of file number and two of key number, so its text begins at
    // offset 4. The caller checks that the key has these four digits before calling.
    const std::string text = key.substr(4);
    switch (file) {
        case kFileAccounts:
        case kFileStatements:
            if (keyno == 1)
                return get_text(rec, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN) == text;
            if (keyno == 2) return get_text(rec, acct::COMPANYNAME, acct::COMPANYNAME_LEN) == text;
            if (keyno == 3) return get_text(rec, acct::PHONE, acct::PHONE_LEN) == text;
            break;
        case kFileInventory:
            if (keyno == 1) return get_text(rec, inv::ITEMNUMBER, inv::ITEMNUMBER_LEN) == text;
            // The second inventory key is compared whole against the stored text, not from offset
            // 4.
            if (keyno == 2) return get_text(rec, inv::SECONDKEY, inv::SECONDKEY_LEN) == key;
            break;
        case kFilePostings:
            // Posting keys are rebuilt from the record and compared whole.
            if (keyno == 1) return key_posting_by_account(rec) == key;
            // A deleted posting keeps the key of its number (as an order,
            // whatever it was), and so does a posting cleared with its
            // account, so that the number is never given again.
            if (keyno == 2)
                return key_posting_by_doc(rec) == key || posting_cleared(rec) ||
                       (posting_deleted(rec) &&
                        key_posting_by_doc(posting_prefix(rec), get_i32(rec, post::DOCNUMBER),
                                           true) == key);
            return false;
        case kFileTeeTimes:
            return get_text(rec, tee::DATE, tee::DATE_LEN + 1).substr(0, tee::DATE_LEN) == text;
        default:
            break;
    }
    // Any other file or key number is matched against the record's n-th text field.
    return nth_text(rec, size, keyno) == text;
}

// The account number keys of the index with the records they name, for
// the check that every account can be found by its number; not `walked`
// when the index could not be read through.
struct AccountKeys {
    bool walked = false;
    std::set<std::pair<std::string, int32_t>> keys;
};

// Checks the index's structure, then walks every key in order. Each key is decoded into a record
// file and key number, its record is read, and the record's text is compared with the key. Along
// the way it gathers the account number keys for check_accounts.
void check_keys(const std::string& dir, SiteCheckReport* r, AccountKeys* account_keys) {
    auto problem = [&](const std::string& s) { r->problems.push_back(s); };
    const std::string path = resolve_below(dir, kKeyFileName);
    if (size_of(path) < 0) {
        problem(std::string(kKeyFileName) + " is missing");
        return;
    }
    kf::EngineScope engine;
    // A change a crash interrupted is finished first, as the host would.
    kf_settle(path.c_str());
    std::vector<std::string> found;
    if (kf_check_file(path.c_str(), nullptr, &found, nullptr) != 0) {
        for (const std::string& f : found) problem(std::string(kKeyFileName) + ": " + f);
        return;  // its keys are not walked when its structure is damaged
    }
    kf::KeyFile index = kf::KeyFile::open(path.c_str(), 1, 1);
    KeyFileHandle* k = index.get();
    if (!k) {
        problem(std::string(kKeyFileName) + " cannot be opened (error " +
                std::to_string(kf_last_error()) + ")");
        return;
    }
    std::map<int, std::string> paths;
    std::vector<uint8_t> rec;
    uint32_t value = 0;
    const void* kp = nullptr;
    int klen = 0;
    int st;
    // kf_step returns 1 while it yields a key; any other status ends the walk.
    for (st = kf_step(k, KF_STEP_FIRST, &kp, &klen, &value); st == 1;
         st = kf_step(k, KF_STEP_NEXT, &kp, &klen, &value)) {
        ++r->keys;
        const std::string key(static_cast<const char*>(kp), size_t(klen));
        // Keys beginning "0201" (file 2, key number 1 by the decoding below) are gathered for the
        // account check.
        if (key.compare(0, 4, "0201") == 0) account_keys->keys.emplace(key, int32_t(value));
        const RecordFile* f = nullptr;
        int file = -1, keyno = -1;
        if (key.size() >= 4 && std::isdigit(uint8_t(key[0])) && std::isdigit(uint8_t(key[1])) &&
            std::isdigit(uint8_t(key[2])) && std::isdigit(uint8_t(key[3]))) {
            // For example, "0302..." gives file 3 and key number 2.
            file = (key[0] - '0') * 10 + (key[1] - '0');
            keyno = (key[2] - '0') * 10 + (key[3] - '0');
            if (record_file_usable(file)) f = record_file(file);
        }
        if (!f || keyno < 1) {
            problem("key '" + key + "' names no record file");
            continue;
        }
        auto it = paths.find(file);
        // Each record file's path is resolved once and reused for later keys.
        if (it == paths.end()) it = paths.emplace(file, resolve_below(dir, f->name)).first;
        rec.assign(size_t(f->size), 0);
        int32_t n = int32_t(value);
        // The key's value is the record number; 0 or a number past the file's last record is
        // reported.
        if (n < 1 || !record_read(it->second, rec.data(), n, f->size)) {
            problem("key '" + key + "' points at record " + std::to_string(n) + ", which " +
                    f->name + " does not hold");
            continue;
        }
        if (!key_matches(file, keyno, key, rec.data(), rec.size()))
            problem("key '" + key + "' points at record " + std::to_string(n) + " of " + f->name +
                    ", which does not carry its text");
    }
    // Only a walk that reached KF_AFTER_LAST counts as complete; if it stopped on an error,
    // check_accounts skips its missing-key test.
    account_keys->walked = st == KF_AFTER_LAST;
}

// For one account's chain: balance is the order amounts less the payment totals, and running is
// the part still unsettled.
struct Recomputed {
    int64_t balance = 0;
    int64_t running = 0;
};

void check_accounts(const std::string& dir, SiteCheckReport* r, const AccountKeys& account_keys) {
    auto problem = [&](const std::string& s) { r->problems.push_back(s); };
    const std::string apath = resolve_below(dir, record_file(kFileAccounts)->name);
    const std::string ppath = resolve_below(dir, record_file(kFilePostings)->name);
    const std::string archive = resolve_below(dir, kArchiveName);
    // When the archive is missing (-1), every posting with a positive archive length is reported.
    const int64_t arch_size = size_of(archive);
    r->accounts = record_count(apath, acct::SIZE);
    r->postings = record_count(ppath, post::SIZE);

    // Every posting: its archive range, and which account claims it.
    std::map<std::string, std::vector<int32_t>> by_name;
    std::vector<uint8_t> p(post::SIZE);
    // Scanning in ascending order leaves each account's list in rising record numbers, which is
    // the order a valid chain must have.
    for (long n = 1; n <= r->postings && n <= kMaxRecordNumber; ++n) {
        if (!record_read(ppath, p.data(), n, post::SIZE)) break;
        std::string name = get_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN);
        // Deleted postings, and postings with no account number, are neither grouped nor
        // range-checked.
        if (name.empty() || posting_deleted(p.data())) continue;
        by_name[name].push_back(int32_t(n));
        const std::string what = "posting " + std::to_string(n);
        int16_t len = get_i16(p.data(), post::ARCHLENGTH);
        int64_t off = get_i32(p.data(), post::ARCHOFFSET);
        // Lengths from -1 to MAX_DOC are accepted; only lengths of 1 or more name an archive
        // range.
        if (len < -1 || len > int16_t(orderline::MAX_DOC))
            problem(what + " has the archive length " + std::to_string(len));
        else if (len >= 1 && (off < 0 || arch_size < 0 || off + len > arch_size))
            problem(what + " names the archive range " + std::to_string(off) + "+" +
                    std::to_string(len) + " outside " + kArchiveName + " (" +
                    std::to_string(arch_size < 0 ? 0 : arch_size) + " bytes)");
    }

    std::vector<uint8_t> a(acct::SIZE);
    std::set<std::string> seen;
    for (long an = 1; an <= r->accounts; ++an) {
        if (!record_read(apath, a.data(), an, acct::SIZE)) break;
        const std::string name = get_text(a.data(), acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN);
        // Records with a blank account number are skipped and not counted as seen.
        if (name.empty()) continue;
        seen.insert(name);
        const std::string what = "account " + name;
        // An account the index does not name under its number cannot be
        // found by it (and a new account of that number would be a second).
        if (account_keys.walked && !account_keys.keys.count({key_account(name), int32_t(an)}))
            problem(what + " (record " + std::to_string(an) + ") has no key '" + key_account(name) +
                    "' naming it");
        const std::vector<int32_t> expected =
            by_name.count(name) ? by_name[name] : std::vector<int32_t>{};

        // The chain, forward from HISTORYFR.
        std::vector<int32_t> chain;
        Recomputed rc;
        int64_t open_orders = 0;
        int32_t first_unsettled = -1;
        int32_t prev = -1;
        int32_t cur = get_i32(a.data(), acct::HISTORYFR);
        bool broken = false;
        while (!recno_none(cur)) {
            // Requiring each link to rise also keeps a cycle in the chain from looping forever.
            if (recno_corrupt(cur) || cur <= prev) {
                problem(what + ": link " + std::to_string(cur) + " after posting " +
                        std::to_string(prev) + " does not rise");
                broken = true;
                break;
            }
            if (!record_read(ppath, p.data(), cur, post::SIZE)) {
                problem(what + ": its chain names posting " + std::to_string(cur) +
                        ", past the end of qxbpost");
                broken = true;
                break;
            }
            if (get_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN) != name) {
                problem(what + ": its chain runs into posting " + std::to_string(cur) +
                        " of another account");
                broken = true;
                break;
            }
            // The first posting must link back to none, and each later one to the posting before
            // it; any "none" value counts as equal.
            if (get_i32(p.data(), post::POSTPREVIOUS_RECORD) != (recno_none(prev) ? -1 : prev) &&
                !(recno_none(prev) && recno_none(get_i32(p.data(), post::POSTPREVIOUS_RECORD))))
                problem(what + ": posting " + std::to_string(cur) + " links back to " +
                        std::to_string(get_i32(p.data(), post::POSTPREVIOUS_RECORD)) + ", not " +
                        std::to_string(prev));
            chain.push_back(cur);
            uint8_t type = p[post::POSTTYPE];
            int32_t total = get_i32(p.data(), post::FULLAMOUNT);
            int32_t paid = get_i32(p.data(), post::APPLIED);
            // For example, an order due 100 with 40 applied gives balance 100 and running 60. A
            // payment of 40 with 40 applied then gives balance 60 and running 60.
            if (type == post::TYPE_ORDER) {
                int32_t due = get_i32(p.data(), post::NETAMOUNT);
                rc.balance += due;
                rc.running += int64_t(due) - paid;
                open_orders += int64_t(due) - paid;
                // Records the first order of the chain that is not fully settled.
                if (paid != due && recno_none(first_unsettled)) first_unsettled = cur;
            } else if (type == post::TYPE_PAYMENT) {
                rc.balance -= total;
                rc.running -= int64_t(total) - paid;
            }
            // Each posting must hold the totals as they stand after itself, so the first wrong
            // posting shows where the amounts went astray.
            if (get_i32(p.data(), post::RUN_BAL) != int32_t(rc.balance) ||
                get_i32(p.data(), post::INV_BAL) != int32_t(rc.running))
                problem(what + ": posting " + std::to_string(cur) + " holds the balances " +
                        std::to_string(get_i32(p.data(), post::RUN_BAL)) + "/" +
                        std::to_string(get_i32(p.data(), post::INV_BAL)) + ", recomputed " +
                        std::to_string(rc.balance) + "/" + std::to_string(rc.running));
            prev = cur;
            cur = get_i32(p.data(), post::POSTNEXT_RECORD);
        }
        // For a broken chain only the link problem is reported, because its totals would be
        // partial.
        if (broken) continue;
        int32_t last = chain.empty() ? -1 : chain.back();
        int32_t lr = get_i32(a.data(), acct::HISTORYLR);
        // HISTORYLR must name the chain's last posting; "none" on both sides counts as a match.
        if (!(recno_none(lr) && recno_none(last)) && lr != last)
            problem(what + ": HISTORYLR is " + std::to_string(lr) + " but its chain ends at " +
                    std::to_string(last));
        // The chain must hold exactly the account's postings, in the same rising order.
        if (chain != expected)
            problem(what + ": its chain holds " + std::to_string(chain.size()) +
                    " postings of the " + std::to_string(expected.size()) +
                    " that carry its number");
        // The account's BALANCE is compared with the unsettled total, not with the plain balance.
        if (get_i32(a.data(), acct::BALANCE) != int32_t(rc.running))
            problem(what + ": BALANCE " + std::to_string(get_i32(a.data(), acct::BALANCE)) +
                    ", recomputed " + std::to_string(rc.running));
        int32_t first_open = get_i32(a.data(), acct::OLDESTOPEN);
        // OLDESTOPEN may come at or before the first unsettled order, but never after it or as
        // none.
        if (!recno_none(first_unsettled) &&
            (recno_none(first_open) || first_open > first_unsettled))
            problem(what + ": OLDESTOPEN " + std::to_string(first_open) +
                    " passes the open order " + std::to_string(first_unsettled));
        int64_t aged = 0;
        // The five 4-byte aging amounts from AGING0 must add up to the unsettled part of the
        // orders.
        for (size_t b = 0; b < 5; ++b) aged += get_i32(a.data(), acct::AGING0 + b * 4);
        if (aged != open_orders)
            problem(what + ": its aging adds up to " + std::to_string(aged) +
                    ", its open orders to " + std::to_string(open_orders));
    }
    // Reports postings whose account number belongs to no account record.
    for (const auto& [name, list] : by_name)
        if (!seen.count(name))
            problem(std::to_string(list.size()) + " postings carry the number " + name +
                    " of no account");
}

// Whether slot 0 of the site's shared block names a running ledgerd: a
// host of another user of the machine, whose socket this process does not
// see. A process that cannot be looked at counts as a host.
bool shared_block_names_host(const std::string& dir) {
    SharedBlock table;
    if (!open_shared_block(dir, kLedgerShareName, kLedgerShareSize, false, &table)) return false;
    uint32_t pid = get_u32(table.data(), slot::HANDLE);
    // A pid of 0, one outside the int range, or one not running means no host.
    if (pid == 0 || pid > 0x7FFFFFFF || !proc_running(int(pid))) return false;
    std::vector<std::string> words = proc_command_line(int(pid));
    // When the command line cannot be read, a process that still runs counts as a host.
    if (words.empty()) return proc_running(int(pid));
    const std::string& program = words[0];
    // When there is no '/', find_last_of gives npos and npos + 1 wraps to 0, so the whole word is
    // compared.
    return program.substr(program.find_last_of('/') + 1) == "ledgerd";
}

}  // namespace

bool site_check(const std::string& dir, SiteCheckReport* r) {
    // Among record files 1 to 9 that are usable, a nonzero size that is not a multiple of the
    // record size is reported; missing files are skipped.
    for (int no = 1; no <= 9; ++no) {
        if (!record_file_usable(no)) continue;
        const RecordFile* f = record_file(no);
        int64_t size = size_of(resolve_below(dir, f->name));
        if (size > 0 && size % f->size != 0)
            r->problems.push_back(std::string(f->name) + " ends in a partial record (" +
                                  std::to_string(size) + " bytes)");
    }
    r->compress_left = size_of(resolve_below(dir, "qxbtemp.map")) >= 0;
    // A compress left unfinished is put first among the problems.
    if (r->compress_left)
        r->problems.insert(
            r->problems.begin(),
            "qxbtemp.map: a compress was stopped part way; starting the host finishes it");
    AccountKeys account_keys;
    // The key walk runs first because the account check uses the keys it gathers.
    check_keys(dir, r, &account_keys);
    check_accounts(dir, r, account_keys);
    return r->problems.empty();
}

bool site_check_settled(const std::string& dir, SiteJournalUse use, SiteCheckReport* r) {
    // Negative means the journal cannot be read; 0 means no commands are pending.
    int pending = site_journal_pending(dir);
    if (pending < 0) {
        r->journal_note = std::string(kSiteJournalName) + " cannot be read";
        r->problems.push_back(r->journal_note);
    }
    // The site's host socket: while it is held no host starts, and a host
    // that runs holds it.
    int claim = host_listen(dir);
    // errno is read right after host_listen and saved, because the later calls may change it.
    const bool socket_taken = claim < 0 && errno == EADDRINUSE;
    const int claim_errno = errno;
    // While a host serves the site, its journal is left alone and only the checks run; a socket
    // taken here is given back first.
    r->host_serves = socket_taken || shared_block_names_host(dir);
    if (r->host_serves) {
        if (claim >= 0) close(claim);
        return site_check(dir, r);
    }
    // The journal is finished only when asked and while this process holds the socket, so no host
    // can start during it.
    if (pending > 0 && use == SiteJournalUse::finish && claim >= 0) {
        std::vector<std::string> lines;
        bool done = site_journal_finish(dir, [&](const std::string& l) { lines.push_back(l); });
        if (done) {
            r->journal_finished = pending;
        } else {
            r->journal_note = "its commands could not be finished here";
            for (const std::string& l : lines) r->journal_note += "; " + l;
        }
    } else if (pending > 0) {
        r->journal_note = use == SiteJournalUse::leave
                              ? "left as asked"
                              : std::string("the site cannot be held for it (") +
                                    std::strerror(claim_errno) + ")";
    }
    if (claim >= 0) close(claim);
    // When nothing was finished, the pending commands are counted again after the attempt.
    if (r->journal_finished == 0 && pending > 0) r->journal_left = site_journal_pending(dir);
    site_check(dir, r);
    // Commands left in the journal also make the result false, even when no problem was found.
    return r->problems.empty() && r->journal_left == 0;
}

}  // namespace pb
