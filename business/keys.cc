// Key strings and document names.
#include "business/keys.h"

#include <cstdio>
#include <ctime>

#include "business/records.h"

namespace pb {

namespace {
// Joins a four-digit file-and-key head with the key text; for example "0201" and "A100" give
// "0201A100".
std::string fmt_key(const char* head, std::string_view text) {
    std::string k(head);
    k.append(text);
    return k;
}

// Pads to nine digits, so 1001 gives "000001001"; for non-negative numbers below one billion,
// string order then matches number order.
std::string nine(int32_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%09ld", long(n));
    return buf;
}

// No padding, so document names read "GRE1001" rather than "GRE000001001".
std::string number(int32_t n) { return std::to_string(long(n)); }
}  // namespace

std::string key_account(std::string_view a) { return fmt_key("0201", a); }
std::string key_company(std::string_view c) { return fmt_key("0202", c); }
std::string key_phone(std::string_view p) { return fmt_key("0203", p); }
std::string key_item(std::string_view i) { return fmt_key("0501", i); }

// For account "A100", prefix "GRE" and number 1001 this gives "0601A100-GRE000001001", or
// "0601A100-PGRE000001001" for a payment.
std::string key_posting_by_account(std::string_view account, std::string_view prefix,
                                   int32_t docnumber, bool payment) {
    std::string k = fmt_key("0601", account);
    k += payment ? "-P" : "-";
    k.append(prefix);
    k += nine(docnumber);
    return k;
}

// The payment mark "P" sits straight after the head: "0602PGRE000001001".
std::string key_posting_by_doc(std::string_view prefix, int32_t docnumber, bool payment) {
    std::string k = payment ? "0602P" : "0602";
    k.append(prefix);
    k += nine(docnumber);
    return k;
}

// Only POSTTYPE 'C' takes the payment form; 'D', 'R' and any other type get the order form.
std::string key_posting_by_account(const uint8_t* p) {
    return key_posting_by_account(get_text(p, post::ACCOUNT, post::ACCOUNT_LEN), posting_prefix(p),
                                  get_i32(p, post::DOCNUMBER),
                                  p[post::POSTTYPE] == post::TYPE_PAYMENT);
}

std::string key_posting_by_doc(const uint8_t* p) {
    return key_posting_by_doc(posting_prefix(p), get_i32(p, post::DOCNUMBER),
                              p[post::POSTTYPE] == post::TYPE_PAYMENT);
}

// 2026, 3, 15 gives "090120260315".
std::string key_tee_day(int year, int month, int day) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0901%04d%02d%02d", year, month, day);
    return buf;
}

// The eight date characters are used as given, in the same form as a tee-time record's DATE field.
std::string key_tee_day(std::string_view date8) { return fmt_key("0901", date8); }

// A month is keyed by its first day, so March 2026 gives "090120260301".
std::string key_tee_month(int year, int month) { return key_tee_day(year, month, 1); }

// Carries no file-and-key head; account "A100" at record 42 gives "A100-000000042".
std::string key_scratch_account(std::string_view account, int32_t recno) {
    std::string k(account);
    k += '-';
    k += nine(recno);
    return k;
}

// %09ld only pads and never cuts, so a ten-digit date such as 1773583435 keeps all ten digits.
std::string key_scratch_date(int32_t date) { return nine(date); }

std::string order_doc_name(std::string_view prefix, int32_t n) {
    return std::string(prefix) + number(n);
}

std::string payment_doc_name(std::string_view prefix, int32_t n) {
    return "P" + std::string(prefix) + number(n);
}

// Both marks have the same width: " GRE1001" for an order, "*PGRE1001" for a payment.
std::string statement_doc_mark(std::string_view prefix, int32_t n, bool payment) {
    return payment ? "*" + payment_doc_name(prefix, n) : " " + order_doc_name(prefix, n);
}

// Folder "\GREENS", prefix "GRE" and number 1001 give "\GREENS\ORDERS\GRE1001.ORD".
std::string order_doc_path(std::string_view folder, std::string_view prefix, int32_t n) {
    return std::string(folder) + "\\ORDERS\\" + order_doc_name(prefix, n) + ".ORD";
}

std::string payment_doc_path(std::string_view folder, std::string_view prefix, int32_t n) {
    return std::string(folder) + "\\PAYMENTS\\" + payment_doc_name(prefix, n) + ".PAY";
}

// The history file takes the order name without "P" but lives in PAYMENTS with the .MUL extension.
std::string payment_history_path(std::string_view folder, std::string_view prefix, int32_t n) {
    return std::string(folder) + "\\PAYMENTS\\" + order_doc_name(prefix, n) + ".MUL";
}

// Converts in local time, so with TZ=UTC the value 1773583435 gives "03-15-2026".
std::string date_text(int32_t seconds) {
    time_t t = seconds;
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
    return buf;
}

}  // namespace pb
