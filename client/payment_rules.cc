// Payment posting rules without a window.
#include "client/payment_rules.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <numeric>

#include "base/byte_order.h"
#include "business/records.h"

namespace pb::client {

// ---- fast pay -----------------------------------------------------------

FastPayResult fast_pay(int32_t payment, int32_t difference, size_t start,
                       std::span<const int32_t> open, std::span<uint8_t> selected,
                       std::span<int32_t> paid) {
    FastPayResult r;
    // A payment of 0 returns with ran false and leaves selected and paid untouched.
    if (payment == 0) return r;
    r.ran = true;
    // The running total starts from what is already applied: a payment of 9000 with a difference
    // of 6500 starts at 2500. It is kept in 64 bits so that adding open amounts cannot overflow.
    int64_t applied = int64_t(payment) - difference;
    // The walk covers only as many entries as all three spans hold, and never more than
    // kPayMaxEntries.
    size_t n = std::min({open.size(), selected.size(), paid.size(), kPayMaxEntries});
    for (size_t i = start; i < n; i++) {
        if (selected[i]) continue;
        applied += open[i];
        // An entry that would overshoot is taken back out and the walk goes on. For 6000/4000/4000
        // against 8000: 6000 fits, then 10000 is too much twice, leaving a difference of 2000. A
        // credit (negative open) lowers the total, so later entries may fit.
        if (applied > payment) {
            applied -= open[i];
            continue;
        }
        selected[i] = 1;
        paid[i] += open[i];
    }
    r.applied = int32_t(applied);
    r.difference = int32_t(int64_t(payment) - applied);
    return r;
}

// ---- slow pay -----------------------------------------------------------

int find_exact_combination(int32_t payment, int count, const int32_t* open, uint8_t* selected) {
    if (count <= 0) return 0;
    // The masks are uint32_t, so the count is capped at 31 to keep the shift below 32.
    if (count > 31) count = 31;
    const uint32_t last = (uint32_t(1) << count) - 1;
    for (uint32_t mask = 1; mask <= last; mask++) {
        // Each mask starts from a cleared selection, so only the current mask's entries are marked
        // when it succeeds.
        std::memset(selected, 0, size_t(count));
        int64_t remaining = payment;
        uint32_t m = mask;
        // The inner walk stops once the remainder reaches 0 or below. Entries after that point are
        // never marked, so a credit after an overshoot cannot bring the sum back.
        for (int j = 0; remaining > 0 && j < count && m != 0; j++, m >>= 1) {
            if (m & 1) {
                selected[j] = 1;
                remaining -= open[j];
            }
        }
        // With a payment of 0 the inner loop never runs, so mask 1 succeeds with nothing selected.
        if (remaining == 0) return 1;
        if (mask == last) break;  // 2^31 - 1 would wrap
    }
    // Nothing found: no entry stays marked by the last mask tried.
    std::memset(selected, 0, size_t(count));
    return 0;
}

ExactResult find_exact_combination_table(int32_t payment, std::span<const int32_t> open,
                                         std::span<uint8_t> selected, int64_t deadline_ms,
                                         size_t max_sums) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(deadline_ms);
    const size_t n = std::min(open.size(), selected.size());
    // The selection is cleared before any return, so every result other than found leaves nothing
    // selected.
    std::fill(selected.begin(), selected.begin() + ptrdiff_t(n), uint8_t(0));
    if (n == 0 || payment < 0) return ExactResult::impossible;
    int64_t total = 0;
    int64_t g = payment;
    for (size_t i = 0; i < n; i++) {
        // Amounts at or below 0 are refused here; slow_pay_search sends those lists to the mask
        // walk.
        if (open[i] <= 0) return ExactResult::impossible;
        total += open[i];
        // The payment is included in the gcd so that payment / g is exact. For {10000, 20000} and
        // 15050, g is 50, the target is 301 and the amounts become {200, 400}, so the target is
        // unreachable.
        g = std::gcd(g, int64_t(open[i]));
    }
    // Mask 1 already ends with nothing left of a payment of 0.
    if (payment == 0) return ExactResult::found;
    if (payment > total) return ExactResult::impossible;
    // Every sum is a multiple of the amounts' common divisor: the table
    // counts in that unit.
    const size_t target = size_t(payment / g);
    // The table needs target + 1 slots. For {3, 5, 7} and 12, a max_sums of 12 gives too_long and
    // 13 finds {5, 7}.
    if (target + 1 > max_sums) return ExactResult::too_long;
    std::vector<size_t> a(n);
    for (size_t i = 0; i < n; i++) a[i] = size_t(open[i] / g);

    // first[s]: 1 + the index of the entry at which the sum s first became
    // reachable walking the entries in table order (0xFFFF not reachable,
    // 0 for the empty sum). Every entry's index fits: at most 300 entries.
    constexpr uint16_t kNone = 0xFFFF;
    std::vector<uint16_t> first(target + 1, kNone);
    // This is a bitset of reachable sums 0..target, one bit per sum in (target + 64) / 64 words.
    std::vector<uint64_t> reach((target + 64) / 64, 0);
    first[0] = 0;
    reach[0] = 1;
    size_t top = 0;  // the highest reachable sum so far, at most target
    size_t work = 0;
    // The loop ends as soon as the target is reached, so no later entry can claim it.
    for (size_t i = 0; i < n && first[target] == kNone; i++) {
        const size_t ai = a[i];
        // An entry larger than the target can never be part of the sum and never appears in first.
        if (ai > target) continue;
        // New sums can reach no higher than top + ai, so words above that are not scanned.
        const size_t hi = std::min(target, top + ai);
        const size_t q = ai / 64, r = ai % 64;
        // Sums reachable with entry i that were not before: (reach << ai)
        // & ~reach, from the highest word down so that each word is shifted
        // from words not yet changed in this round.
        for (size_t w = hi / 64 + 1; w-- > q;) {
            uint64_t shifted = reach[w - q] << r;
            // Both guards avoid a shift by 64 and a word index below 0. The low bits come from the
            // next lower word.
            if (r != 0 && w > q) shifted |= reach[w - q - 1] >> (64 - r);
            uint64_t fresh = shifted & ~reach[w];
            // Bits above hi in the top word are masked off so that no sum above hi, including
            // above the target, is marked. When hi % 64 is 63 the whole word is kept, which avoids
            // a shift by 64.
            if (w == hi / 64 && (hi % 64) != 63) fresh &= (uint64_t(1) << (hi % 64 + 1)) - 1;
            reach[w] |= fresh;
            while (fresh) {
                first[w * 64 + size_t(std::countr_zero(fresh))] = uint16_t(i + 1);
                fresh &= fresh - 1;
            }
            // The clock is read once every 65536 words, which keeps the time checks cheap on large
            // tables.
            if ((++work & 0xFFFF) == 0 && Clock::now() > deadline) return ExactResult::too_long;
        }
        top = hi;
        if (Clock::now() > deadline) return ExactResult::too_long;
    }
    if (first[target] == kNone) return ExactResult::impossible;
    // The sum's earliest entry is the highest entry of the first mask; the
    // rest of the sum was reachable before it, and so on down.
    for (size_t s = target; s > 0;) {
        // first[s - a[k-1]] was set by an entry before k-1, so each step moves to a strictly
        // earlier entry until s reaches 0.
        size_t k = first[s];
        selected[k - 1] = 1;
        s -= a[k - 1];
    }
    return ExactResult::found;
}

ExactResult slow_pay_search(int32_t payment, std::span<const int32_t> open,
                            std::span<uint8_t> selected, int64_t deadline_ms) {
    const size_t n = std::min(open.size(), selected.size());
    bool credit = false;
    for (size_t i = 0; i < n; i++) credit = credit || open[i] <= 0;
    auto walk = [&] {
        return find_exact_combination(payment, int(n), open.data(), selected.data())
                   ? ExactResult::found
                   : ExactResult::impossible;
    };
    // When there is a credit, the table is never used.
    if (credit) return n > kMaskWalkLimit ? ExactResult::too_long : walk();
    ExactResult r =
        find_exact_combination_table(payment, open.first(n), selected.first(n), deadline_ms);
    // When the table runs out of time or size, the mask walk still decides small lists.
    if (r == ExactResult::too_long && n <= kMaskWalkLimit) return walk();
    return r;
}

// ---- amounts, rows, dates -------------------------------------------------

std::string dollars9(int64_t cents) {
    char b[48];
    // The amount is converted through double. For example, 123456 prints as "$  1234.56".
    std::snprintf(b, sizeof b, "$%9.2F", double(cents) / 100.0);
    return b;
}

std::string dollars10(int64_t cents) {
    char b[48];
    std::snprintf(b, sizeof b, "$%10.2F", double(cents) / 100.0);
    return b;
}

bool parse_dollars(std::string_view text, int32_t* cents) {
    std::string t;
    for (char c : text)
        if (c != '$' && c != ' ' && c != ',') t += c;
    bool negative = !t.empty() && t[0] == '-';
    if (negative) t.erase(0, 1);
    if (t.empty()) return false;
    int64_t whole = 0, frac = 0;
    int frac_digits = -1;
    for (char c : t) {
        if (c == '.') {
            if (frac_digits >= 0) return false;
            frac_digits = 0;
            continue;
        }
        if (c < '0' || c > '9') return false;
        if (frac_digits < 0) {
            whole = whole * 10 + (c - '0');
            // Capping the whole part at 21474836 keeps whole * 100 within 2147483600. The fraction
            // can still push the value past INT32_MAX, which the check below catches.
            if (whole > 21474836) return false;
        } else {
            if (++frac_digits > 2) return false;
            frac = frac * 10 + (c - '0');
        }
    }
    // A single fraction digit means tenths: "75.5" gives 50 cents.
    if (frac_digits == 1) frac *= 10;
    int64_t v = whole * 100 + frac;
    if (v > INT32_MAX) return false;
    *cents = int32_t(negative ? -v : v);
    return true;
}

std::string invoice_row(std::string_view prefix, int32_t number, int32_t open, int32_t date,
                        int64_t now) {
    char age[24];
    // Integer division truncates the age. Three days minus five seconds shows 3.
    std::snprintf(age, sizeof age, "%ld", long((now - date) / 86400));
    char b[96];
    // %.*s prints the prefix by its length, because a string_view need not end in a null.
    std::snprintf(b, sizeof b, "%.*s%ld;$%3.2f %s", int(prefix.size()), prefix.data(), long(number),
                  double(open) / 100.0, open == 0 ? kPaidText : age);
    return b;
}

bool memo_date(std::string_view memo, int32_t* date) {
    size_t at = memo.find("DATE");
    if (at == std::string_view::npos) return false;
    // The text after "DATE" is copied so that sscanf gets a null-terminated string. %d skips
    // leading spaces, so both "DATE 03-15-2026" and "DATE3-1-2026" read.
    std::string rest(memo.substr(at + 4));
    int month = 0, day = 0, year = 0;
    if (std::sscanf(rest.c_str(), "%d-%d-%04d", &month, &day, &year) != 3) return false;
    if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1970 || year > 2037) return false;
    // The zeroed struct sets the hours to 0, giving local midnight. tm_isdst of -1 lets mktime
    // decide daylight time.
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_isdst = -1;
    // mktime rolls an overflowing day into the next month, for example 02-30 into March. The month
    // check below catches this.
    time_t s = mktime(&t);
    // A day the month does not have (02-30) is no date.
    if (s == time_t(-1) || t.tm_mday != day || t.tm_mon != month - 1) return false;
    *date = int32_t(s);
    return true;
}

const char* filter_word(int filter) {
    static const char* const kWords[4] = {"NEW ", "UNMP", "ALL-", "ALL "};
    // Masking with 7 and then taking the remainder by 4 maps 4..7 onto the same words as 0..3.
    return kWords[(filter & 7) % 4];
}

// ---- the payment ------------------------------------------------------------

PayEntry entry_from_open_invoice(const uint8_t* bytes) {
    PayEntry e;
    std::memcpy(e.bytes, bytes, alloc::SIZE);
    // The open amount is the net amount less what was applied when the entry was loaded.
    e.loaded_open = get_i32(bytes, alloc::NETAMOUNT) - get_i32(bytes, alloc::APPLIED);
    return e;
}

PayEntry entry_from_document(const uint8_t* bytes) {
    PayEntry e = entry_from_open_invoice(bytes);
    // paid comes from the document's AMOUNT, so open() is loaded_open - paid. For NETAMOUNT 5000,
    // APPLIED 1000 and AMOUNT 1500, that is 2500.
    e.paid = get_i32(bytes, alloc::AMOUNT);
    e.selected = 1;
    return e;
}

std::string payment_document(std::span<const PayEntry> entries) {
    std::string doc;
    for (const PayEntry& e : entries) {
        if (!e.selected) continue;
        uint8_t b[alloc::SIZE];
        // A copy is patched, so the entry's own bytes keep their loaded AMOUNT.
        std::memcpy(b, e.bytes, alloc::SIZE);
        put_i32(b, alloc::AMOUNT, e.paid);
        doc.append(reinterpret_cast<const char*>(b), alloc::SIZE);
        // Appending stops once the document has reached alloc::MAX_DOC bytes.
        if (doc.size() >= alloc::MAX_DOC) break;
    }
    return doc;
}

int64_t document_applied(std::string_view doc) {
    int64_t sum = 0;
    // A trailing piece shorter than one entry is not counted.
    for (size_t at = 0; at + alloc::SIZE <= doc.size(); at += alloc::SIZE)
        sum += get_i32(reinterpret_cast<const uint8_t*>(doc.data()) + at, alloc::AMOUNT);
    return sum;
}

bool held_change_keeps_application(std::string_view stored, std::string_view stored_doc,
                                   std::string_view new_doc, int32_t new_amount) {
    // A stored record shorter than a posting refuses the change.
    if (stored.size() < post::SIZE) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(stored.data());
    if (get_i32(p, post::APPLIED) == 0) return true;
    if (new_amount != get_i32(p, post::FULLAMOUNT)) return false;
    // The entry counts must match, so adding or dropping an invoice fails even when the amounts
    // agree.
    if (stored_doc.size() / alloc::SIZE != new_doc.size() / alloc::SIZE) return false;
    // Entries are compared in order and only by INVOICE and AMOUNT. Other bytes, such as
    // NETAMOUNT, may differ.
    for (size_t at = 0; at + alloc::SIZE <= new_doc.size(); at += alloc::SIZE) {
        const auto* a = reinterpret_cast<const uint8_t*>(stored_doc.data()) + at;
        const auto* b = reinterpret_cast<const uint8_t*>(new_doc.data()) + at;
        if (get_i32(a, alloc::INVOICE) != get_i32(b, alloc::INVOICE) ||
            get_i32(a, alloc::AMOUNT) != get_i32(b, alloc::AMOUNT))
            return false;
    }
    return true;
}

namespace {

void fill_payment(uint8_t* p, const PaymentInput& in) {
    put_i32(p, post::FULLAMOUNT, in.amount);
    put_text(p, post::POSTREF, post::POSTREF_LEN, in.reference);
    put_text(p, post::DESCRIPTION, post::DESCRIPTION_LEN, in.memo);
    p[post::HOLD] = in.hold ? 1 : 0;
    int32_t d = 0;
    // POSTDATE is overwritten only when the memo holds a valid date. Otherwise the value already
    // in the record stays: now for a new posting, the stored date for a change.
    if (memo_date(in.memo, &d)) put_i32(p, post::POSTDATE, d);
}

}  // namespace

std::string new_payment_posting(const PaymentInput& in, int64_t now) {
    // The record starts zero-filled, so fields not written here, such as APPLIED, read as 0.
    std::string rec(post::SIZE, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(rec.data());
    put_text(p, post::ACCOUNT, post::ACCOUNT_LEN, in.account);
    put_i32(p, post::DOCNUMBER, -1);
    p[post::POSTTYPE] = post::TYPE_PAYMENT;
    put_i32(p, post::POSTDATE, int32_t(now));
    put_i32(p, post::LASTCHANGED, int32_t(now));
    put_i32(p, post::POSTNUMBER, -1);
    put_i32(p, post::POSTPREVIOUS_RECORD, -1);
    put_i32(p, post::POSTNEXT_RECORD, -1);
    put_text(p, post::ENTEREDBY, post::ENTEREDBY_LEN, in.entered_by);
    put_i16(p, post::ARCHLENGTH, -1);
    // fill_payment runs after POSTDATE is set to now, so a date in the memo takes its place.
    fill_payment(p, in);
    return rec;
}

std::string changed_payment_posting(std::string_view stored, const PaymentInput& in) {
    std::string rec(stored.substr(0, post::SIZE));
    // A stored record shorter than a posting is padded with zeros, and a longer one is cut to
    // post::SIZE.
    rec.resize(post::SIZE, '\0');
    fill_payment(reinterpret_cast<uint8_t*>(rec.data()), in);
    return rec;
}

}  // namespace pb::client
