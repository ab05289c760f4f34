// Open items and aging of an account (command 15, and after every posting
// taken in or changed), and the rebuild of posting chains (command 19).
#include <cstdlib>
#include <map>
#include <vector>

#include "business/records.h"
#include "host/host.h"
#include "host/ledger.h"
#include "host/record_io.h"

namespace pb {

namespace {

constexpr int64_t kDay = 86400;

// Bucket of an age in whole days: under 30, 30-59, 60-89, 90-119, 120+.
size_t aging_field(int64_t days) {
    // Returns a field offset, not an index. Callers turn it into 0 to 4 with (offset - AGING0) /
    // 4, which works only while the five bucket fields sit 4 bytes apart in this order. A posting
    // dated in the future has a negative age and lands in AGING0.
    if (days >= 120) return acct::AGING120;
    if (days >= 90) return acct::AGING90;
    if (days >= 60) return acct::AGING60;
    if (days >= 30) return acct::AGING30;
    return acct::AGING0;
}

// Compares the posting's account text with the name exactly as get_text returns it, with no other
// normalising.
bool same_account(const uint8_t* p, const std::string& name) {
    return get_text(p, post::ACCOUNT, post::ACCOUNT_LEN) == name;
}

}  // namespace

bool recompute_open_items(HostState& h, const std::string& name, int32_t start) {
    // A lookup result of zero or below ends here with false, before any account record is read.
    int32_t an = account_recno(h, name);
    return an > 0 && recompute_account(h, an, start);
}

bool recompute_account(HostState& h, int32_t an, int32_t start) {
    std::vector<uint8_t> a(acct::SIZE);
    if (!read_account(h, an, a.data())) return false;
    const std::string name = get_text(a.data(), acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN);
    const int32_t first_open = get_i32(a.data(), acct::OLDESTOPEN);
    const int64_t now = host_now(h);

    // Postings before the first open order are settled, so the walk may
    // start at the earlier of the two without changing anything before it;
    // starting there keeps the aging of every open order in the sums.
    int32_t cur = start;
    // Example: start 40 with OLDESTOPEN 25 walks from 25. Start 0 with OLDESTOPEN 25 also walks
    // from 25. Start 40 with no open order walks from 40.
    if (cur < 1 || (!recno_none(first_open) && first_open < cur)) cur = first_open;
    if (recno_none(cur)) return true;  // nothing open and no posting given

    std::vector<uint8_t> p(post::SIZE);
    // A start that is not a posting of this account is not followed: the
    // walk then covers the account's whole history.
    if (recno_corrupt(cur) || !read_posting(h, cur, p.data()) || !same_account(p.data(), name)) {
        host_log(h, "open items of " + name + ": start posting " + std::to_string(cur) +
                        " is not one of its postings; walking its whole history");
        cur = get_i32(a.data(), acct::HISTORYFR);
        // If the history's first record is also absent or unreadable, the account is not written
        // and false is returned.
        if (recno_none(cur) || recno_corrupt(cur) || !read_posting(h, cur, p.data())) return false;
    }

    int64_t balance = 0, running = 0;
    // The sums continue from the posting just before the walk, so the stored balances of earlier
    // postings stay valid. If there is no predecessor, or it cannot be read, both sums start at
    // zero.
    int32_t prev = get_i32(p.data(), post::POSTPREVIOUS_RECORD);
    if (!recno_none(prev)) {
        std::vector<uint8_t> pp(post::SIZE);
        if (read_posting(h, prev, pp.data())) {
            balance = get_i32(pp.data(), post::RUN_BAL);
            running = get_i32(pp.data(), post::INV_BAL);
        }
    }

    int64_t aging[5] = {0, 0, 0, 0, 0};
    int32_t new_first_open = -1;
    bool walked_to_end = true;
    while (true) {
        bool changed = false;
        uint8_t type = p[post::POSTTYPE];
        int64_t open = 0;
        if (type == post::TYPE_ORDER) {
            int32_t total = get_i32(p.data(), post::FULLAMOUNT);
            int32_t due = get_i32(p.data(), post::NETAMOUNT);
            int32_t paid = get_i32(p.data(), post::APPLIED);
            int64_t date = get_i32(p.data(), post::POSTDATE);
            int terms = p[post::NETDAYS];
            // Grace period: NETDAYS of 0 or 1 gives 10 days, otherwise NETDAYS plus 5, so 30 gives
            // 35.
            int64_t term_days = terms < 2 ? 10 : terms + 5;
            // An order that still owes more than 100 after its grace period, and whose net amount
            // differs from its full amount, loses its discount: NETAMOUNT is raised to FULLAMOUNT.
            // If HOLD is set, HOLD is cleared instead, so a later recompute under the same
            // conditions raises it.
            if (std::llabs(int64_t(due) - paid) > 100 && now - date > term_days * kDay &&
                due != total) {
                if (p[post::HOLD] != 0)
                    p[post::HOLD] = 0;  // keeps its discount this once
                else {
                    due = total;
                    put_i32(p.data(), post::NETAMOUNT, due);
                }
                changed = true;
            }
            // RUN_BAL adds what each order is due and takes away each payment's full amount.
            // INV_BAL, through running, adds only what is still open: the unpaid part of orders
            // minus the unapplied part of payments.
            balance += due;
            open = int64_t(due) - paid;
            int64_t days = (now - date) / kDay;
            aging[(aging_field(days) - acct::AGING0) / 4] += open;
            // The first order not fully applied becomes the new OLDESTOPEN; postings of other
            // types never set it here.
            if (paid != due && recno_none(new_first_open)) new_first_open = cur;
        } else if (type == post::TYPE_PAYMENT) {
            int32_t total = get_i32(p.data(), post::FULLAMOUNT);
            balance -= total;
            // Example: a payment of 500 with 300 applied lowers the open sum by 200.
            open = -(int64_t(total) - get_i32(p.data(), post::APPLIED));
        }
        running += open;

        int32_t next = get_i32(p.data(), post::POSTNEXT_RECORD);
        // In a sound chain every link points to a higher record number, so a link backward or to
        // itself would loop. Cutting it keeps the walk finite. Example: cur 80 with next 40 is
        // cut.
        bool cut = !recno_none(next) && (next <= cur || recno_corrupt(next));
        if (cut) {
            host_log(h, "posting chain of " + name + " cut at " + std::to_string(cur) +
                            ": its next link " + std::to_string(next) + " does not point forward");
            put_i32(p.data(), post::POSTNEXT_RECORD, -1);
            changed = true;
        }
        // A posting is written back only when its flags, amounts or stored sums differ from what
        // the walk computed.
        if (changed || get_i32(p.data(), post::RUN_BAL) != int32_t(balance) ||
            get_i32(p.data(), post::INV_BAL) != int32_t(running)) {
            put_i32(p.data(), post::RUN_BAL, int32_t(balance));
            put_i32(p.data(), post::INV_BAL, int32_t(running));
            write_posting(h, cur, p.data());
        }
        if (recno_none(next) || cut) break;
        if (!read_posting(h, next, p.data())) {  // past the file's end
            walked_to_end = false;
            break;
        }
        cur = next;
    }

    // The account's BALANCE takes the open sum, not the running balance.
    put_i32(a.data(), acct::BALANCE, int32_t(running));
    // A walk that could not read on has not seen every open order.
    if (walked_to_end || !recno_none(new_first_open))
        put_i32(a.data(), acct::OLDESTOPEN, new_first_open);
    // All five buckets are overwritten with this walk's sums, through the same 4-byte spacing that
    // aging_field relies on.
    for (int i = 0; i < 5; ++i) put_i32(a.data(), acct::AGING0 + size_t(i) * 4, int32_t(aging[i]));
    // Only the account write decides the result; the posting writes above report nothing back.
    return write_account(h, an, a.data());
}

void rebuild_chains(HostState& h, int32_t account_no) {
    const std::string& ppath = postings_file(h);
    const std::string& apath = accounts_file(h);
    long accounts = record_count(apath, acct::SIZE);
    long postings = record_count(ppath, post::SIZE);
    // A negative account_no rebuilds every account; a number past the last account record does
    // nothing.
    if (account_no == 0 || account_no > accounts) return;  // record 0 names no account

    // One pass over the posting file: record numbers by account name.
    std::map<std::string, std::vector<int32_t>> by_name;
    std::vector<uint8_t> p(post::SIZE);
    std::string only;
    std::vector<uint8_t> a(acct::SIZE);
    if (account_no >= 1) {
        if (!read_account(h, account_no, a.data())) return;
        only = get_text(a.data(), acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN);
    }
    // Postings are gathered in ascending record order, so each account's list, and the chain built
    // from it, runs forward, as the cut rule in recompute_account expects. The scan stops at the
    // first unreadable record.
    for (long n = 1; n <= postings && n <= kMaxRecordNumber; ++n) {
        if (!read_posting(h, int32_t(n), p.data())) break;
        std::string name = get_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN);
        // A posting with a blank account name joins no list, so its links are left as stored.
        if (name.empty() || (account_no >= 1 && name != only)) continue;
        by_name[name].push_back(int32_t(n));
    }

    const int64_t now = host_now(h);
    // Visits just the one account, or records 1 to the account count; an unreadable account record
    // ends the loop.
    for (long an = account_no >= 1 ? account_no : 1;
         an <= (account_no >= 1 ? account_no : accounts); ++an) {
        if (!read_account(h, int32_t(an), a.data())) break;
        std::string name = get_text(a.data(), acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN);
        if (name.empty()) continue;
        // These period fields come through the rebuild unchanged, apart from the clamp on
        // POSTLASTRECORD below.
        const int32_t keep_first = get_i32(a.data(), acct::POSTFIRSTRECORD);
        const int32_t keep_last = get_i32(a.data(), acct::POSTLASTRECORD);
        const int32_t keep_count = get_i32(a.data(), acct::PERIODCOUNT);
        const int32_t keep_payments = get_i32(a.data(), acct::PAYMENTCOUNT);
        // Cleared for every account visited, whether or not it has postings.
        put_i32(a.data(), acct::REBUILDCLEARED, 0);
        for (size_t b = 0; b < 5; ++b) put_i32(a.data(), acct::AGING0 + b * 4, 0);

        auto it = by_name.find(name);
        if (it == by_name.end()) {
            // An account with no postings gets -1 chain ends and zero counts and balance.
            for (size_t f : {acct::POSTFIRSTRECORD, acct::HISTORYFR, acct::POSTLASTRECORD,
                             acct::HISTORYLR, acct::OLDESTOPEN})
                put_i32(a.data(), f, -1);
            for (size_t f :
                 {acct::PERIODCOUNT, acct::HISTORYCOUNT, acct::PAYMENTCOUNT, acct::BALANCE})
                put_i32(a.data(), f, 0);
            write_account(h, int32_t(an), a.data());
            continue;
        }
        const std::vector<int32_t>& list = it->second;
        int64_t balance = 0, running = 0;
        int32_t first_open = -1;
        int64_t aging[5] = {0, 0, 0, 0, 0};
        for (size_t i = 0; i < list.size(); ++i) {
            int32_t n = list[i];
            // A posting that cannot be read ends the relinking, yet the history ends and count
            // below still come from the whole list.
            if (!read_posting(h, n, p.data())) break;
            // Old-style orders are converted to the current order type, and the change is saved
            // when the posting is written below.
            if (p[post::POSTTYPE] == post::TYPE_OLD_ORDER) p[post::POSTTYPE] = post::TYPE_ORDER;
            // Unlike recompute_account, OLDESTOPEN here is the first posting of any type that
            // posting_settled does not accept.
            if (recno_none(first_open) && !posting_settled(p.data())) first_open = n;
            int32_t total = get_i32(p.data(), post::FULLAMOUNT);
            int32_t paid = get_i32(p.data(), post::APPLIED);
            // These are the same sums as in recompute_account, but without the discount
            // withdrawal, so NETAMOUNT is used as stored.
            if (p[post::POSTTYPE] == post::TYPE_ORDER) {
                int32_t due = get_i32(p.data(), post::NETAMOUNT);
                balance += due;
                running += int64_t(due) - paid;
                int64_t days = (now - get_i32(p.data(), post::POSTDATE)) / kDay;
                aging[(aging_field(days) - acct::AGING0) / 4] += int64_t(due) - paid;
            } else if (p[post::POSTTYPE] == post::TYPE_PAYMENT) {
                balance -= total;
                running -= int64_t(total) - paid;
            }
            // Example: the list {12, 30, 47} links 30 back to 12 and forward to 47, with -1 at
            // both ends.
            put_i32(p.data(), post::POSTPREVIOUS_RECORD, i == 0 ? -1 : list[i - 1]);
            put_i32(p.data(), post::POSTNEXT_RECORD, i + 1 < list.size() ? list[i + 1] : -1);
            put_i32(p.data(), post::RUN_BAL, int32_t(balance));
            put_i32(p.data(), post::INV_BAL, int32_t(running));
            // Each posting's number is set to its own record number.
            put_i32(p.data(), post::POSTNUMBER, n);
            write_posting(h, n, p.data());
        }
        put_i32(a.data(), acct::HISTORYFR, list.front());
        put_i32(a.data(), acct::HISTORYLR, list.back());
        put_i32(a.data(), acct::OLDESTOPEN, first_open);
        put_i32(a.data(), acct::HISTORYCOUNT, int32_t(list.size()));
        put_i32(a.data(), acct::BALANCE, int32_t(running));
        put_i32(a.data(), acct::POSTFIRSTRECORD, keep_first);
        // Example: a stored last record of 900, when the list ends at 850, becomes 850; a smaller
        // stored value is kept.
        put_i32(a.data(), acct::POSTLASTRECORD, keep_last > list.back() ? list.back() : keep_last);
        put_i32(a.data(), acct::PERIODCOUNT, keep_count);
        put_i32(a.data(), acct::PAYMENTCOUNT, keep_payments);
        for (size_t b = 0; b < 5; ++b) put_i32(a.data(), acct::AGING0 + b * 4, int32_t(aging[b]));
        write_account(h, int32_t(an), a.data());
    }
}

}  // namespace pb
