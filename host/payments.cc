// Payment application (command 14), its undo when a payment is changed,
// and the payment histories of orders (".MUL" files).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "business/keys.h"
#include "business/records.h"
#include "host/host.h"
#include "host/ledger.h"
#include "host/record_io.h"
#include "host/site_journal.h"

namespace pb {

namespace {

// Reference text padded with spaces to 11 characters.
std::string ref11(const std::string& ref) {
    std::string r = ref;
    if (r.size() < 11) r.append(11 - r.size(), ' ');
    return r;
}

std::string history_line(int32_t date, const std::string& ref, double payment, double paid,
                         double balance) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s %s $% 9.2f $% 9.2f  $% 9.2f\n", date_text(date).c_str(),
                  ref11(ref).c_str(), payment, paid, balance);
    return buf;
}

bool append_text(const std::string& path, const std::string& text) {
    return bytes_append(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
}

bool file_exists(const std::string& path) { return site_file_exists(path); }

// The application list of a payment document: whole 29-byte entries of at
// most 8700 bytes. A list that is longer or holds a broken entry is not
// used at all.
bool application_entries(HostState& h, const std::vector<uint8_t>& doc, const std::string& what,
                         size_t* count) {
    if (doc.size() > alloc::MAX_DOC || doc.size() % alloc::SIZE != 0) {
        host_log(h, what + ": application list of " + std::to_string(doc.size()) +
                        " bytes is not a list of at most 300 entries; not applied");
        return false;
    }
    *count = doc.size() / alloc::SIZE;
    return true;
}

// The order an entry names, when it is an order of the payment's account.
bool entry_order(HostState& h, const uint8_t* payment, int32_t n, uint8_t* order) {
    if (!read_posting(h, n, order)) return false;
    return order[post::POSTTYPE] == post::TYPE_ORDER &&
           get_text(order, post::ACCOUNT, post::ACCOUNT_LEN) ==
               get_text(payment, post::ACCOUNT, post::ACCOUNT_LEN);
}

// The part of an entry's `amount` that is applied to an invoice with
// `open` cents open while the payment has `left` cents to give: an invoice
// is never paid beyond what it has open, a credit (negative open amount)
// never taken up beyond it, and invoices never take more than the payment
// holds. An entry whose sign differs from its invoice's open amount applies
// nothing.
int32_t application_share(int32_t amount, int64_t open, int64_t left) {
    if (amount > 0 && open > 0)
        return int32_t(std::max<int64_t>(0, std::min({int64_t(amount), open, left})));
    if (amount < 0 && open < 0) return int32_t(std::max(int64_t(amount), open));
    return 0;
}

std::string cents_text(int64_t cents) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "$%.2f", double(cents) / 100.0);
    return buf;
}

}  // namespace

void apply_payment(HostState& h, const std::string& doc_path, int32_t payment_no) {
    std::vector<uint8_t> pay(post::SIZE);
    if (!read_posting(h, payment_no, pay.data()) || pay[post::POSTTYPE] != post::TYPE_PAYMENT) {
        host_log(h, "apply payment: record " + std::to_string(payment_no) + " is not a payment");
        return;
    }
    if (get_i32(pay.data(), post::APPLIED) != 0) {
        // Applied already: a second application would pay the orders twice.
        // A changed payment has its application taken back first.
        host_log(h, "apply payment: record " + std::to_string(payment_no) + " is applied already");
        return;
    }
    std::vector<uint8_t> doc;
    FILE* f = std::fopen(doc_path.c_str(), "rb");
    if (!f) {
        host_log(h, "apply payment: no application file " + doc_path);
        return;
    }
    doc.resize(alloc::MAX_DOC + 1);
    doc.resize(std::fread(doc.data(), 1, doc.size(), f));
    std::fclose(f);
    size_t count = 0;
    if (!application_entries(h, doc, "apply payment " + doc_path, &count)) return;

    const std::string pay_ref = get_text(pay.data(), post::POSTREF, post::POSTREF_LEN);
    const int32_t pay_date = get_i32(pay.data(), post::POSTDATE);
    std::vector<uint8_t> order(post::SIZE);
    int64_t applied = 0;
    int32_t lowest = -1;
    bool doc_changed = false;
    // What the payment has left to pay invoices with: its amount, plus the
    // credits it takes up. Credits (negative entries) are taken first, so
    // an invoice listed before the credit that pays for it is still paid.
    int64_t left = get_i32(pay.data(), post::FULLAMOUNT);
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* e = doc.data() + i * alloc::SIZE;
            int32_t on = get_i32(e, alloc::INVOICE);
            int32_t amount = get_i32(e, alloc::AMOUNT);
            if ((amount < 0) != (pass == 0)) continue;
            if (!entry_order(h, pay.data(), on, order.data())) {
                host_log(h, "apply payment: entry " + std::to_string(i + 1) + " names record " +
                                std::to_string(on) + ", not an order of the account; skipped");
                continue;
            }
            int32_t due = get_i32(order.data(), post::NETAMOUNT);
            int32_t paid = get_i32(order.data(), post::APPLIED);
            int32_t take = application_share(amount, int64_t(due) - paid, left);
            if (take != amount) {
                // The entry asks for more than the invoice has open (paid
                // already, or paid meanwhile by another payment), or more
                // than the payment has left: it applies only what fits. The
                // entry's amount in the document becomes what it applied, so
                // the document says what was applied and a later undo takes
                // back only that.
                host_log(h, "apply payment: entry " + std::to_string(i + 1) + " names order " +
                                std::to_string(on) + " with " + cents_text(amount) + "; applied " +
                                cents_text(take));
                put_i32(doc.data() + i * alloc::SIZE, alloc::AMOUNT, take);
                doc_changed = true;
                amount = take;
                if (amount == 0) continue;
            }
            if (paid == due) continue;
            if (amount < due) {
                std::string mul = order_history_file(h, order.data());
                if (!mul.empty()) {
                    double total = get_i32(order.data(), post::FULLAMOUNT) / 100.0;
                    if (!file_exists(mul)) {
                        char head[128];
                        std::snprintf(head, sizeof head,
                                      "INVOICE %s%ld    TOTAL AMOUNT - $% 9.2f\n\n",
                                      posting_prefix(order.data()).c_str(),
                                      long(get_i32(order.data(), post::DOCNUMBER)), total);
                        append_text(mul, std::string(head) + "PAYMENT HISTORY\n" +
                                             std::string(56, '=') + "\n" +
                                             "DATE       REF         PAYMENT    TOTAL PAID  "
                                             "BALANCE\n");
                    }
                    append_text(mul, history_line(pay_date, pay_ref, amount / 100.0,
                                                  (int64_t(paid) + amount) / 100.0,
                                                  (get_i32(order.data(), post::FULLAMOUNT) -
                                                   int64_t(paid) - amount) /
                                                      100.0));
                }
            }
            put_i32(order.data(), post::APPLIED, int32_t(int64_t(paid) + amount));
            put_text(order.data(), post::POSTREF, post::POSTREF_LEN, pay_ref);
            write_posting(h, on, order.data());
            applied += amount;
            left -= amount;
            if (recno_none(lowest) || on < lowest) lowest = on;
        }
    }
    if (doc_changed && !record_write(doc_path, doc.data(), 1, long(doc.size()), true))
        host_log(h, "apply payment: " + doc_path + " could not be rewritten");
    // The payment carries the part of it applied, so that the account's
    // open total counts each cent once.
    put_i32(pay.data(), post::APPLIED, int32_t(applied));
    write_posting(h, payment_no, pay.data());
    int32_t start = lowest;
    if (recno_none(start) || payment_no < start) start = payment_no;
    recompute_open_items(h, get_text(pay.data(), post::ACCOUNT, post::ACCOUNT_LEN), start);
}

int32_t undo_payment(HostState& h, const uint8_t* payment, const std::vector<uint8_t>& doc) {
    size_t count = 0;
    if (!application_entries(h, doc, "undo payment", &count)) return -1;
    std::vector<uint8_t> order(post::SIZE);
    const int32_t today = int32_t(host_now(h));
    int32_t lowest = -1;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = doc.data() + i * alloc::SIZE;
        int32_t on = get_i32(e, alloc::INVOICE);
        int32_t amount = get_i32(e, alloc::AMOUNT);
        if (!entry_order(h, payment, on, order.data())) continue;
        int32_t due = get_i32(order.data(), post::NETAMOUNT);
        int32_t paid = get_i32(order.data(), post::APPLIED);
        int32_t now_paid = int32_t(int64_t(paid) - amount);
        std::string mul = order_history_file(h, order.data());
        if (file_exists(mul)) {
            double balance = (int64_t(due) - paid + amount) / 100.0;
            if (balance > -0.009 && balance < 0) balance = 0;
            append_text(mul,
                        history_line(today, "-ADJ", -amount / 100.0, now_paid / 100.0, balance));
        }
        put_i32(order.data(), post::APPLIED, now_paid);
        if (now_paid == 0) {
            if (!mul.empty()) site_file_remove(mul);
            put_text(order.data(), post::POSTREF, post::POSTREF_LEN, "");
        } else {
            put_text(order.data(), post::POSTREF, post::POSTREF_LEN, "-ADJ");
        }
        write_posting(h, on, order.data());
        if (recno_none(lowest) || on < lowest) lowest = on;
    }
    return lowest;
}

}  // namespace pb
