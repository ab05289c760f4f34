// The rules of payment posting that need no window: applying a payment to
// open invoices (the greedy fast pay and the exact slow pay search), the
// invoice rows, the amounts as typed, the memo's date, and the payment's
// posting record and document.
//
// Open amounts are cents. An entry is "selected" when the payment is
// applied to it; `paid` is the part of this payment applied to the entry
// (the document's AMOUNT field).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pb::client {

// Most invoices one payment screen holds, and per page of the screen.
constexpr size_t kPayMaxEntries = 300;
constexpr size_t kPayPageEntries = 30;
// The mask walk tries 2^n - 1 masks: it runs for at most this many entries.
constexpr size_t kMaskWalkLimit = 22;

// ---- fast pay -----------------------------------------------------------

struct FastPayResult {
    bool ran = false;        // false: payment 0, nothing done
    int32_t applied = 0;     // the payment's applied total afterwards
    int32_t difference = 0;  // payment - applied
};

// The greedy application: applied starts at payment - difference; walks the
// entries from `start` on, skips selected ones, and takes each entry whose
// open amount still fits under the payment (selected, paid += open). An
// entry that does not fit is skipped and smaller later ones are tried.
FastPayResult fast_pay(int32_t payment, int32_t difference, size_t start,
                       std::span<const int32_t> open, std::span<uint8_t> selected,
                       std::span<int32_t> paid);

// ---- slow pay -----------------------------------------------------------

// The exact search over the first open.size() entries, by masks 1 to
// 2^n - 1 in increasing order: for each mask the selection is cleared and
// the mask's entries are taken from the lowest bit while the remainder is
// above 0; a mask whose remainder ends at exactly 0 is the answer. Returns
// 1 with that selection, or 0 with nothing selected. Runs for any n up to
// 31; the screen keeps it to kMaskWalkLimit.
int find_exact_combination(int32_t payment, int count, const int32_t* open, uint8_t* selected);

enum class ExactResult { found, impossible, too_long };

// The same answer as find_exact_combination for entries whose open amounts
// are all above 0 (the first mask in increasing order: the combination
// whose highest entry is earliest, then the next highest, ...), found by a
// subset-sum table over the cents up to the payment, so that hundreds of
// entries are searched. too_long when the table would pass `max_sums`
// sums or the work passes `deadline_ms` of wall time; impossible also for
// any amount at or below 0 (the caller keeps the mask walk for those).
ExactResult find_exact_combination_table(int32_t payment, std::span<const int32_t> open,
                                         std::span<uint8_t> selected, int64_t deadline_ms = 1000,
                                         size_t max_sums = size_t(1) << 26);

// The slow pay search as the screen runs it: with every open amount above
// 0 the table (and the mask walk for up to kMaskWalkLimit entries when
// the table cannot decide); with a credit (an open amount at or below 0)
// the mask walk, only up to kMaskWalkLimit entries (too_long above).
ExactResult slow_pay_search(int32_t payment, std::span<const int32_t> open,
                            std::span<uint8_t> selected, int64_t deadline_ms = 1000);

// ---- amounts, rows, dates -------------------------------------------------

// "$%9.2F" and "$%10.2F" of cents.
std::string dollars9(int64_t cents);
std::string dollars10(int64_t cents);
// An amount typed in dollars ("75", "75.5", "$ 1,234.56", "-3.10") as
// cents; false when the text is not an amount.
bool parse_dollars(std::string_view text, int32_t* cents);

// The text shown for an invoice row instead of its age once it is paid.
constexpr const char* kPaidText = "PAID";

// One invoice row, "%s%ld;$%3.2f %s": prefix, number, open amount in
// dollars, and the age in whole days ((now - date) / 86400), or the paid
// text when nothing is left open.
std::string invoice_row(std::string_view prefix, int32_t number, int32_t open, int32_t date,
                        int64_t now);

// The memo's date rule: when the memo holds "DATE" and the text after it
// reads "%d-%d-%04d" (month, day, year), that day (local midnight) in
// *date; false otherwise.
bool memo_date(std::string_view memo, int32_t* date);

// The posting filter's word: "NEW " (0, 4), "UNMP" (1, 5), "ALL-" (2, 6),
// "ALL " (3, 7).
const char* filter_word(int filter);

// ---- the payment ------------------------------------------------------------

// One line of the payment table: the 29-byte entry as the server sent it
// (or as the payment document holds it), its open amount as loaded
// (NETAMOUNT - APPLIED before this payment), this payment's part, and the
// selection byte.
struct PayEntry {
    uint8_t bytes[29] = {};
    int32_t loaded_open = 0;
    int32_t paid = 0;
    uint8_t selected = 0;
    int32_t open() const { return loaded_open - paid; }
};

// An entry as request 21 returns it (nothing of this payment applied).
PayEntry entry_from_open_invoice(const uint8_t* bytes);
// An entry of an existing payment's document: selected, with its amount.
PayEntry entry_from_document(const uint8_t* bytes);

// The payment document: the selected entries in table order, 29 bytes
// each, with the applied amount at offset 24.
std::string payment_document(std::span<const PayEntry> entries);

// The sum of the amounts a payment document applies.
int64_t document_applied(std::string_view doc);

// Whether a change of an existing payment may be posted held. A held change
// keeps the application on the books (the orders stay paid as its stored
// document says), so when the stored payment is applied the change must
// keep its amount and its list of invoices and amounts: a different
// document would no longer say what was applied, and the next change
// would take back amounts the payment never paid. A payment that applied
// nothing may change freely.
bool held_change_keeps_application(std::string_view stored, std::string_view stored_doc,
                                   std::string_view new_doc, int32_t new_amount);

// What the operator entered for the payment.
struct PaymentInput {
    std::string account;
    int32_t amount = 0;
    std::string reference;  // POSTREF
    std::string memo;       // the description
    std::string entered_by;
    bool hold = false;
};

// The posting record of a new payment: the account, type 'C', document
// number -1 (the host numbers it), the amount, reference, memo, hold byte
// and the posting date (now, or the memo's date).
std::string new_payment_posting(const PaymentInput& in, int64_t now);
// An existing payment's stored record with the operator's changes (amount,
// reference, memo, hold byte; the memo's date rule).
std::string changed_payment_posting(std::string_view stored, const PaymentInput& in);

}  // namespace pb::client
