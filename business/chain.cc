// Posting chain rules and walk modes.
#include "business/chain.h"

#include <vector>

#include "business/records.h"

namespace pb {

// A new posting can only follow a chain that has started (HISTORYFR set) and whose recorded end
// (HISTORYLR) is neither none nor corrupt. Otherwise this returns -1 and the posting starts
// unlinked.
int32_t chain_predecessor(const uint8_t* account) {
    if (recno_none(get_i32(account, acct::HISTORYFR))) return -1;
    int32_t last = get_i32(account, acct::HISTORYLR);
    if (recno_none(last) || recno_corrupt(last)) return -1;
    return last;
}

void chain_add_posting(uint8_t* account, uint8_t* posting, uint8_t* predecessor, int32_t n,
                       int32_t now) {
    int32_t pred = chain_predecessor(account);
    if (predecessor == nullptr) pred = -1;

    // The first-ever posting of an account sets both ends of the history, the period end and
    // OLDESTOPEN to n. It has nothing before it, so pred drops to -1. Example: n = 7 on a new
    // account gives HISTORYFR = HISTORYLR = OLDESTOPEN = POSTLASTRECORD = 7 and
    // POSTPREVIOUS_RECORD = -1.
    if (recno_none(get_i32(account, acct::POSTLASTRECORD))) {
        put_i32(account, acct::POSTLASTRECORD, n);
        if (recno_none(get_i32(account, acct::HISTORYFR))) {
            put_i32(account, acct::HISTORYFR, n);
            put_i32(account, acct::HISTORYLR, n);
            put_i32(account, acct::OLDESTOPEN, n);
            pred = -1;
        }
    }
    // The first posting after close_period zeroes the period range becomes the new period's first
    // record.
    if (recno_none(get_i32(account, acct::POSTFIRSTRECORD)))
        put_i32(account, acct::POSTFIRSTRECORD, n);
    // Only a posting with a nonzero FULLAMOUNT can become the oldest open item, and only when none
    // is recorded.
    if (recno_none(get_i32(account, acct::OLDESTOPEN)) && get_i32(posting, post::FULLAMOUNT) != 0)
        put_i32(account, acct::OLDESTOPEN, n);

    // The running balance continues from the account's BALANCE. The open amount continues from the
    // predecessor's INV_BAL when there is a linked predecessor, and otherwise from 0.
    int64_t running = get_i32(account, acct::BALANCE);
    int64_t open = 0;
    if (pred > 0) {
        put_i32(predecessor, post::POSTNEXT_RECORD, n);
        open = get_i32(predecessor, post::INV_BAL);
    }

    // The new posting is always the tail. ARCHLENGTH -1 marks its document as not yet archived, so
    // read_posting_document reads it from the .ORD/.PAY file.
    put_i32(posting, post::POSTNEXT_RECORD, -1);
    put_i32(posting, post::POSTPREVIOUS_RECORD, pred > 0 ? pred : -1);
    put_i16(posting, post::ARCHLENGTH, -1);
    put_i32(posting, post::POSTNUMBER, n);
    put_i32(posting, post::LASTCHANGED, now);

    uint8_t type = posting[post::POSTTYPE];
    // An order adds its net amount (net_amount of FULLAMOUNT and DISCOUNTPCT) to both sums.
    // Example: BALANCE 100, predecessor INV_BAL 100, net 40 gives RUN_BAL 140 and INV_BAL 140. A
    // payment lowers only the running sum and takes the next PAYSEQ, numbering the account's
    // payments from PAYMENTCOUNT + 1. Any other type changes no amount.
    if (type == post::TYPE_ORDER) {
        int32_t net = net_amount(get_i32(posting, post::FULLAMOUNT), posting[post::DISCOUNTPCT]);
        put_i32(posting, post::NETAMOUNT, net);
        running += net;
        open += net;
    } else if (type == post::TYPE_PAYMENT) {
        running -= get_i32(posting, post::FULLAMOUNT);
        int32_t count = get_i32(account, acct::PAYMENTCOUNT) + 1;
        put_i32(account, acct::PAYMENTCOUNT, count);
        put_i32(posting, post::PAYSEQ, count);
    }

    // Both sums are 64-bit while computed and are narrowed to 32 bits when stored.
    put_i32(posting, post::RUN_BAL, int32_t(running));
    put_i32(posting, post::INV_BAL, int32_t(open));
    // PERIODCOUNT counts the postings added since the last close; close_period folds it into
    // HISTORYCOUNT.
    put_i32(account, acct::PERIODCOUNT, get_i32(account, acct::PERIODCOUNT) + 1);
    put_i32(account, acct::POSTLASTRECORD, n);
    put_i32(account, acct::HISTORYLR, n);
    put_i32(account, acct::BALANCE, int32_t(open));
}

void close_period(uint8_t* account) {
    // PREVBALANCE keeps the balance at the close. The period range is then zeroed, so the next
    // chain_add_posting restarts POSTFIRSTRECORD.
    put_i32(account, acct::PREVBALANCE, get_i32(account, acct::BALANCE));
    int32_t first = get_i32(account, acct::POSTFIRSTRECORD);
    int32_t last = get_i32(account, acct::POSTLASTRECORD);
    if (recno_none(get_i32(account, acct::HISTORYFR)) && !recno_none(first))
        put_i32(account, acct::HISTORYFR, first);
    // A period without postings leaves the history's end where it is.
    if (!recno_none(last)) put_i32(account, acct::HISTORYLR, last);
    put_i32(account, acct::POSTFIRSTRECORD, 0);
    put_i32(account, acct::POSTLASTRECORD, 0);
    // The period's postings are counted into the history once, because PERIODCOUNT is reset right
    // after. A second close with no new postings adds 0.
    put_i32(account, acct::HISTORYCOUNT,
            get_i32(account, acct::HISTORYCOUNT) + get_i32(account, acct::PERIODCOUNT));
    put_i32(account, acct::PERIODCOUNT, 0);
}

// Modes 4 to 7 run along POSTNEXT_RECORD; every other value, negatives included, runs backward.
bool walk_forward(int mode) { return mode >= 4; }

bool walk_skips_settled(int mode) { return mode == 1 || mode == 2 || mode == 5 || mode == 6; }

// A fallback applies only when the preferred field is none. Example: mode 5 with no OLDESTOPEN
// starts at POSTFIRSTRECORD. Any mode outside 0 to 7 yields -1.
int32_t walk_start(const uint8_t* account, int mode) {
    switch (mode) {
        case 0:
            return get_i32(account, acct::POSTLASTRECORD);
        case 1: {
            int32_t last = get_i32(account, acct::POSTLASTRECORD);
            return recno_none(last) ? get_i32(account, acct::HISTORYLR) : last;
        }
        case 2:
        case 3:
            return get_i32(account, acct::HISTORYLR);
        case 4:
            return get_i32(account, acct::POSTFIRSTRECORD);
        case 5: {
            int32_t open = get_i32(account, acct::OLDESTOPEN);
            return recno_none(open) ? get_i32(account, acct::POSTFIRSTRECORD) : open;
        }
        case 6:
        case 7:
            return get_i32(account, acct::HISTORYFR);
        default:
            return -1;
    }
}

WalkResult walk_postings(const uint8_t* account, int mode, int32_t start, const PostingReader& read,
                         const PostingVisitor& visit) {
    WalkResult r;
    // The mode is checked before the account is read, so a bad mode visits nothing and leaves `at`
    // at 0.
    if (mode < 0 || mode >= kWalkModes) {
        r.status = WalkStatus::bad_mode;
        return r;
    }
    const bool forward = walk_forward(mode);
    // Only the backward modes 0 and 1 have a lower bound; 0 lets every other mode run to the list
    // end. Example: mode 0 with POSTFIRSTRECORD 50 over 60 → 55 → 48 visits 60 and 55, then ends
    // done with at = 48.
    int32_t stop_below = 0;
    if (mode == 0) stop_below = get_i32(account, acct::POSTFIRSTRECORD);
    if (mode == 1) stop_below = get_i32(account, acct::OLDESTOPEN);

    // A single buffer is reused for every posting, so the visitor's pointer is only good during
    // its call.
    std::vector<uint8_t> buf(post::SIZE);
    int32_t cur = start;
    while (true) {
        // `at` is set before every exit check, so it always names the record where the walk ended
        // and can be passed back as `start` to resume.
        r.at = cur;
        if (recno_none(cur)) return r;
        if (recno_corrupt(cur)) {
            r.status = WalkStatus::corrupt;
            r.bad_link = cur;
            return r;
        }
        if (cur < stop_below) return r;
        if (!read(cur, buf.data())) {
            r.status = WalkStatus::read_failed;
            return r;
        }
        // Settled postings skipped by modes 1, 2, 5 and 6 are still followed for their links but
        // are not counted in `visited`.
        if (!(walk_skips_settled(mode) && posting_settled(buf.data()))) {
            ++r.visited;
            // When the visitor stops the walk, `at` is the posting just visited, so resuming from
            // it visits that posting again.
            if (!visit(cur, buf.data())) return r;
        }
        int32_t next =
            get_i32(buf.data(), forward ? post::POSTNEXT_RECORD : post::POSTPREVIOUS_RECORD);
        if (recno_none(next)) {
            // Reaching the list end reports the end marker itself in `at`.
            r.at = next;
            return r;
        }
        // Record numbers grow along the list: a link that does not move on
        // would loop or jump out of the chain.
        if (recno_corrupt(next) || (forward ? next <= cur : next >= cur)) {
            r.status = WalkStatus::corrupt;
            r.bad_link = next;
            return r;
        }
        cur = next;
    }
}

}  // namespace pb
