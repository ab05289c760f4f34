// Posting intake: new postings and posting changes written through the host.
#include "host/posting_intake.h"

#include <cstring>
#include <vector>

#include "business/chain.h"
#include "business/keys.h"
#include "business/records.h"
#include "host/host.h"
#include "host/record_io.h"

namespace pb {

namespace {
const std::string& postings_path(HostState& h) { return host_file(h, record_file(kFilePostings)->name); }
const std::string& accounts_path(HostState& h) { return host_file(h, record_file(kFileAccounts)->name); }
}  // namespace

int32_t posting_new(HostState& h, uint8_t* p) {
    uint8_t type = p[post::POSTTYPE];
    if (type != post::TYPE_ORDER && type != post::TYPE_PAYMENT) return -1;
    if (host_keys_ready(h) < 0) return -1;
    std::string name = get_text(p, post::ACCOUNT, post::ACCOUNT_LEN);
    int32_t an = key_lookup(h, key_account(name));
    std::vector<uint8_t> account(acct::SIZE);
    if (an < 1 || !record_read(accounts_path(h), account.data(), an, acct::SIZE)) return -1;

    bool numbered_here = get_i32(p, post::DOCNUMBER) == -1;
    if (numbered_here) {
        long& counter = type == post::TYPE_ORDER ? h.counters.next_order : h.counters.next_payment;
        put_i32(p, post::DOCNUMBER, int32_t(counter));
        ++counter;
        put_text(p, post::DOCPREFIX, post::DOCPREFIX_LEN, h.prefix);
    }

    const std::string& ppath = postings_path(h);
    int32_t n = int32_t(record_count(ppath, post::SIZE) + 1);
    int32_t pred_no = chain_predecessor(account.data());
    std::vector<uint8_t> pred(post::SIZE);
    bool have_pred = pred_no > 0 && record_read(ppath, pred.data(), pred_no, post::SIZE);
    chain_add_posting(account.data(), p, have_pred ? pred.data() : nullptr, n, int32_t(host_now(h)));

    if (!record_write(ppath, p, n, post::SIZE, h.sync_writes)) return -1;
    if (have_pred) record_write(ppath, pred.data(), pred_no, post::SIZE, h.sync_writes);
    record_write(accounts_path(h), account.data(), an, acct::SIZE, h.sync_writes);
    key_insert(h, key_posting_by_account(p), n, false);
    key_insert(h, key_posting_by_doc(p), n, false);
    key_flush(h);
    if (numbered_here) rewrite_startup(h);
    return n;
}

int32_t posting_change(HostState& h, uint8_t* p) {
    if (host_keys_ready(h) < 0) return -1;
    if (p[post::POSTTYPE] == post::TYPE_ORDER)
        put_i32(p, post::NETAMOUNT, net_amount(get_i32(p, post::FULLAMOUNT), p[post::DISCOUNTPCT]));
    int32_t n = key_lookup(h, key_posting_by_account(p));
    if (n < 1) return -1;
    const std::string& ppath = postings_path(h);
    std::vector<uint8_t> stored(post::SIZE);
    if (!record_read(ppath, stored.data(), n, post::SIZE)) return -1;
    // The chain belongs to the host: a change never moves the posting.
    std::memcpy(p + post::POSTPREVIOUS_RECORD, stored.data() + post::POSTPREVIOUS_RECORD, 8);
    put_i32(p, post::POSTNUMBER, n);
    put_i32(p, post::LASTCHANGED, int32_t(host_now(h)));
    return record_write(ppath, p, n, post::SIZE, h.sync_writes) ? n : -1;
}

int32_t posting_intake(HostState& h, uint8_t* p, int32_t recno) {
    if (p[post::POSTTYPE] == post::TYPE_DELETE) return -1;  // deletion: not taken here yet
    if (recno == -1) return posting_change(h, p);
    if (recno > 0) {
        const std::string& ppath = postings_path(h);
        if (recno > record_count(ppath, post::SIZE)) return -1;
        return record_write(ppath, p, recno, post::SIZE, h.sync_writes) ? recno : -1;
    }
    if (recno != 0) return -1;
    if (get_i32(p, post::DOCNUMBER) == -1) return posting_new(h, p);
    if (host_keys_ready(h) < 0) return -1;
    int32_t n = key_lookup(h, key_posting_by_account(p));
    if (n < 1) return posting_new(h, p);
    std::vector<uint8_t> stored(post::SIZE);
    if (!record_read(postings_path(h), stored.data(), n, post::SIZE)) return -1;
    if (p[post::POSTTYPE] == post::TYPE_ORDER)
        std::memcpy(p + post::APPLIED, stored.data() + post::APPLIED, 26);
    put_i32(p, post::ARCHOFFSET, 0);
    put_i16(p, post::ARCHLENGTH, -1);
    p[post::CLOSED] = 0;
    return posting_change(h, p);
}

}  // namespace pb
