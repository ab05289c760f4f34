// Posting intake: new postings and posting changes written through the host.
#include "host/posting_intake.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "business/chain.h"
#include "business/keys.h"
#include "business/records.h"
#include "host/host.h"
#include "host/ledger.h"
#include "host/record_io.h"

namespace pb {

namespace {

std::string account_of(const uint8_t* p) { return get_text(p, post::ACCOUNT, post::ACCOUNT_LEN); }

// What a posting adds to its account's balance: an order its net amount, a
// payment its amount taken off.
int64_t balance_share(const uint8_t* p) {
    if (p[post::POSTTYPE] == post::TYPE_ORDER)
        return net_amount(get_i32(p, post::FULLAMOUNT), p[post::DISCOUNTPCT]);
    if (p[post::POSTTYPE] == post::TYPE_PAYMENT) return -int64_t(get_i32(p, post::FULLAMOUNT));
    return 0;
}

// Balances, open totals and aging are kept in 32 bits of cents: a posting
// whose amount would carry its account's balance past them (or an order
// with a discount of more than 100 percent) is refused, rather than taken
// in with balances that wrap around to the other sign. `replaced` is the
// stored posting a change replaces, or nullptr.
bool amount_fits(HostState& h, const uint8_t* account, const uint8_t* p, const uint8_t* replaced) {
    int64_t balance = int64_t(get_i32(account, acct::BALANCE)) + balance_share(p);
    if (replaced) balance -= balance_share(replaced);
    bool fits = balance >= INT32_MIN && balance <= INT32_MAX &&
                get_i32(p, post::FULLAMOUNT) != INT32_MIN &&
                !(p[post::POSTTYPE] == post::TYPE_ORDER && p[post::DISCOUNTPCT] > 100);
    if (!fits)
        host_log(h, "posting intake: amount " + std::to_string(get_i32(p, post::FULLAMOUNT)) +
                        " (discount " + std::to_string(int(p[post::DISCOUNTPCT])) +
                        "%) of account " + account_of(p) +
                        " does not fit its balance of 32 bits; refused");
    return fits;
}

// The record of a posting found by its account key; for a delete request
// (type '-') the order key is tried first, then the payment key.
// A posting sent with number 0 under a prefix of its own asks for the next
// free number in that prefix.
bool numbered_in_its_prefix(const uint8_t* p) {
    return get_i32(p, post::DOCNUMBER) == 0 && !posting_prefix(p).empty();
}

int32_t find_posting(HostState& h, const uint8_t* p) {
    if (p[post::POSTTYPE] != post::TYPE_DELETE) return key_lookup(h, key_posting_by_account(p));
    std::string name = account_of(p), prefix = posting_prefix(p);
    int32_t number = get_i32(p, post::DOCNUMBER);
    int32_t n = key_lookup(h, key_posting_by_account(name, prefix, number, false));
    return n > 0 ? n : key_lookup(h, key_posting_by_account(name, prefix, number, true));
}

// Takes back the application of a stored payment. Returns the lowest order
// record touched, or -1.
int32_t undo_stored_payment(HostState& h, const uint8_t* stored) {
    // A payment whose applied part is 0 has nothing to take back (it was
    // posted held, or its application request never came).
    if (get_i32(stored, post::APPLIED) == 0) return -1;
    std::vector<uint8_t> doc;
    DocStatus st = read_posting_doc(h, stored, true, &doc);
    if (st != DocStatus::ok) {
        if (st != DocStatus::missing && st != DocStatus::empty)
            host_log(h, "payment change: document of payment " +
                            std::to_string(get_i32(stored, post::DOCNUMBER)) +
                            " cannot be read; its application is left as it was");
        return -1;
    }
    return undo_payment(h, stored, doc);
}

// A posting removed on request: its application or its quantities are
// taken back, it is unlinked from its account's chain and kept as a
// "DELETED" order without amounts. Its account key goes; its document
// number key stays on the deleted record, so that the number stays taken
// and start-up never hands it out again.
int32_t posting_delete(HostState& h, int32_t n, uint8_t* stored) {
    const std::string name = account_of(stored);
    int32_t an = account_recno(h, name);
    std::vector<uint8_t> a(acct::SIZE);
    if (an < 1 || !read_account(h, an, a.data())) return -1;

    if (stored[post::POSTTYPE] == post::TYPE_PAYMENT) undo_stored_payment(h, stored);
    if (stored[post::POSTTYPE] == post::TYPE_ORDER) order_to_inventory(h, stored, 2);
    key_delete(h, key_posting_by_account(stored), n);
    key_flush(h);

    const int32_t prev = get_i32(stored, post::POSTPREVIOUS_RECORD);
    const int32_t next = get_i32(stored, post::POSTNEXT_RECORD);
    std::vector<uint8_t> nb(post::SIZE);
    if (!recno_none(prev) && prev < n && read_posting(h, prev, nb.data()) &&
        account_of(nb.data()) == name) {
        put_i32(nb.data(), post::POSTNEXT_RECORD, recno_none(next) ? -1 : next);
        write_posting(h, prev, nb.data());
    }
    if (!recno_none(next) && next > n && read_posting(h, next, nb.data()) &&
        account_of(nb.data()) == name) {
        put_i32(nb.data(), post::POSTPREVIOUS_RECORD, recno_none(prev) ? -1 : prev);
        write_posting(h, next, nb.data());
    }
    const int32_t instead = recno_none(prev) ? (recno_none(next) ? -1 : next) : prev;
    for (size_t f : {acct::HISTORYFR, acct::HISTORYLR, acct::POSTLASTRECORD, acct::OLDESTOPEN})
        if (get_i32(a.data(), f) == n) put_i32(a.data(), f, instead);
    if (get_i32(a.data(), acct::POSTFIRSTRECORD) == n) {
        // The period starts at the next posting, or is empty now.
        if (recno_none(next)) {
            put_i32(a.data(), acct::POSTFIRSTRECORD, 0);
            put_i32(a.data(), acct::POSTLASTRECORD, 0);
        } else {
            put_i32(a.data(), acct::POSTFIRSTRECORD, next);
        }
    }
    if (recno_none(instead)) {
        put_i32(a.data(), acct::BALANCE, 0);
        for (size_t b = 0; b < 5; ++b) put_i32(a.data(), acct::AGING0 + b * 4, 0);
    }

    stored[post::POSTTYPE] = post::TYPE_ORDER;
    put_i32(stored, post::FULLAMOUNT, 0);
    put_i32(stored, post::NETAMOUNT, 0);
    put_text(stored, post::ACCOUNT, post::ACCOUNT_LEN, "DELETED");
    put_i32(stored, post::POSTPREVIOUS_RECORD, -1);
    put_i32(stored, post::POSTNEXT_RECORD, -1);
    put_i32(stored, post::LASTCHANGED, int32_t(host_now(h)));
    write_posting(h, n, stored);
    write_account(h, an, a.data());
    if (!recno_none(instead)) recompute_account(h, an, instead);
    return -1;
}

}  // namespace

int32_t posting_new(HostState& h, uint8_t* p) {
    uint8_t type = p[post::POSTTYPE];
    if (type != post::TYPE_ORDER && type != post::TYPE_PAYMENT) return -1;
    if (host_keys_ready(h) < 0) return -1;
    std::string name = account_of(p);
    int32_t an = account_recno(h, name);
    std::vector<uint8_t> account(acct::SIZE);
    if (an < 1 || !read_account(h, an, account.data())) return -1;
    if (!amount_fits(h, account.data(), p, nullptr)) return -1;

    // A new payment has applied nothing yet: its application request
    // applies it and records what it paid.
    if (type == post::TYPE_PAYMENT) put_i32(p, post::APPLIED, 0);

    bool numbered_here = get_i32(p, post::DOCNUMBER) == -1;
    if (numbered_in_its_prefix(p)) {
        // Numbered here in the posting's own prefix (the golfers' "T"
        // orders): the number is chosen in the same step that takes the
        // posting in, so two clients ordering at once never get the same.
        int32_t t = free_number_in_prefix(h, posting_prefix(p), type == post::TYPE_PAYMENT);
        if (t < 1) return -1;
        put_i32(p, post::DOCNUMBER, t);
    }
    if (numbered_here) {
        bool payment = type == post::TYPE_PAYMENT;
        skip_taken_numbers(h, payment);
        long& counter = payment ? h.counters.next_payment : h.counters.next_order;
        put_i32(p, post::DOCNUMBER, int32_t(counter));
        ++counter;
        put_text(p, post::DOCPREFIX, post::DOCPREFIX_LEN, h.prefix);
    }

    // A posting keeping a number of its own (taken in from elsewhere) is
    // refused when a live posting here holds that number: two postings
    // would share one number and one document file, and the later
    // document would overwrite the earlier order's.
    const std::string doc_key = key_posting_by_doc(p);
    int32_t holder = key_lookup(h, doc_key);
    std::vector<uint8_t> held(post::SIZE);
    bool holder_live = holder > 0 && read_posting(h, holder, held.data()) &&
                       !posting_deleted(held.data()) && !posting_cleared(held.data());
    if (holder_live) {
        host_log(h, "posting intake: number " + posting_prefix(p) +
                        std::to_string(get_i32(p, post::DOCNUMBER)) + " of account " + name +
                        " is held by record " + std::to_string(holder) + "; refused");
        return -1;
    }

    const std::string& ppath = postings_file(h);
    int32_t n = int32_t(record_count(ppath, post::SIZE) + 1);
    int32_t pred_no = chain_predecessor(account.data());
    std::vector<uint8_t> pred(post::SIZE);
    bool have_pred = pred_no > 0 && read_posting(h, pred_no, pred.data());
    chain_add_posting(account.data(), p, have_pred ? pred.data() : nullptr, n,
                      int32_t(host_now(h)));

    if (!write_posting(h, n, p)) return -1;
    if (have_pred) write_posting(h, pred_no, pred.data());
    write_account(h, an, account.data());
    key_insert(h, key_posting_by_account(p), n, false);
    // A posting taken in again under the number of one deleted here (or
    // cleared with its account) takes that number's key over from the
    // deleted record.
    if (holder > 0 && holder != n && read_posting(h, holder, held.data()) &&
        (posting_deleted(held.data()) || posting_cleared(held.data())))
        key_delete(h, doc_key, holder);
    key_insert(h, doc_key, n, false);
    key_flush(h);
    if (numbered_here) rewrite_startup(h);
    recompute_account(h, an, n);
    return n;
}

int32_t posting_change(HostState& h, uint8_t* p) {
    if (get_text(p, post::ACCOUNT, post::ACCOUNT_LEN).find("ABORT") != std::string::npos) {
        host_log(h, "posting marked ABORT: shutting down");
        h.shutdown_requested = true;
        return -1;
    }
    if (host_keys_ready(h) < 0) return -1;
    int32_t n = find_posting(h, p);
    if (n < 1) return -1;
    std::vector<uint8_t> stored(post::SIZE);
    if (!read_posting(h, n, stored.data())) return -1;
    if (p[post::POSTTYPE] == post::TYPE_DELETE) return posting_delete(h, n, stored.data());

    const std::string name = account_of(stored.data());
    {
        std::vector<uint8_t> a(acct::SIZE);
        int32_t an = account_recno(h, name);
        if (an > 0 && read_account(h, an, a.data()) && !amount_fits(h, a.data(), p, stored.data()))
            return -1;
    }
    if (p[post::POSTTYPE] == post::TYPE_ORDER) {
        put_i32(p, post::NETAMOUNT, net_amount(get_i32(p, post::FULLAMOUNT), p[post::DISCOUNTPCT]));
        if (stored[post::POSTTYPE] == post::TYPE_ORDER) order_to_inventory(h, stored.data(), 2);
    } else if (p[post::POSTTYPE] == post::TYPE_PAYMENT) {
        // The hold flag of the incoming record (post and hold) keeps the
        // application the payment has: the orders stay paid and the payment
        // keeps its applied part, so a later change without the flag takes
        // it back once.
        const bool held = p[post::HOLD] != 0;
        const bool was_payment = stored[post::POSTTYPE] == post::TYPE_PAYMENT;
        int32_t lowest = was_payment && !held ? undo_stored_payment(h, stored.data()) : -1;
        int32_t an = account_recno(h, name);
        std::vector<uint8_t> a(acct::SIZE);
        if (!recno_none(lowest) && an > 0 && read_account(h, an, a.data())) {
            int32_t first_open = get_i32(a.data(), acct::OLDESTOPEN);
            if (recno_none(first_open) || lowest < first_open) {
                put_i32(a.data(), acct::OLDESTOPEN, lowest);
                write_account(h, an, a.data());
                recompute_account(h, an, lowest);
            }
        }
        // Its new document is archived again; nothing of it is applied yet
        // unless a held change kept its application.
        put_i32(p, post::ARCHOFFSET, 0);
        put_i16(p, post::ARCHLENGTH, -1);
        p[post::CLOSED] = 0;
        put_i32(p, post::APPLIED, held && was_payment ? get_i32(stored.data(), post::APPLIED) : 0);
    }
    // The chain belongs to the host: a change never moves the posting.
    std::memcpy(p + post::POSTPREVIOUS_RECORD, stored.data() + post::POSTPREVIOUS_RECORD, 8);
    put_i32(p, post::POSTNUMBER, n);
    put_i32(p, post::LASTCHANGED, int32_t(host_now(h)));
    if (!write_posting(h, n, p)) return -1;
    recompute_open_items(h, name, n);
    return n;
}

int32_t posting_intake(HostState& h, uint8_t* p, int32_t recno) {
    if (p[post::POSTTYPE] == post::TYPE_DELETE || recno == -1) return posting_change(h, p);
    if (recno > 0) {
        const std::string& ppath = postings_file(h);
        if (recno > record_count(ppath, post::SIZE)) return -1;
        return write_posting(h, recno, p) ? recno : -1;
    }
    if (recno != 0) return -1;
    if (get_i32(p, post::DOCNUMBER) == -1 || numbered_in_its_prefix(p)) return posting_new(h, p);
    if (host_keys_ready(h) < 0) return -1;
    int32_t n = key_lookup(h, key_posting_by_account(p));
    if (n < 1) return posting_new(h, p);
    std::vector<uint8_t> stored(post::SIZE);
    if (!read_posting(h, n, stored.data())) return -1;
    if (p[post::POSTTYPE] == post::TYPE_ORDER) {
        std::memcpy(p + post::APPLIED, stored.data() + post::APPLIED, 26);
        if (h.counters.site_name != h.counters.second_name)
            put_text(p, post::ENTEREDBY, post::ENTEREDBY_LEN, "IMPORT");
    } else if (p[post::POSTTYPE] == post::TYPE_PAYMENT &&
               get_i16(stored.data(), post::ARCHLENGTH) >= 1) {
        // The archived document becomes its file again for the change below.
        std::vector<uint8_t> doc;
        std::string file = posting_doc_file(h, stored.data());
        if (!file.empty() && read_posting_doc(h, stored.data(), false, &doc) == DocStatus::ok) {
            if (FILE* f = std::fopen(file.c_str(), "wb")) {
                std::fwrite(doc.data(), 1, doc.size(), f);
                std::fclose(f);
            }
        }
    }
    put_i32(p, post::ARCHOFFSET, 0);
    put_i16(p, post::ARCHLENGTH, -1);
    p[post::CLOSED] = 0;
    return posting_change(h, p);
}

}  // namespace pb
