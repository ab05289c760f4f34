// Key strings of the site's key index and the names of order and payment
// documents. A key string is two digits of file number, two digits of key
// number and the key text; posting keys carry the document number as nine
// zero-padded digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pb {

// Longest key text the host and the servers accept (the index's find reads
// keys into a 100-byte buffer with its terminator).
constexpr size_t kMaxKeyLength = 99;

std::string key_account(std::string_view account_number);  // "0201%s"
std::string key_company(std::string_view company_name);    // "0202%s"
std::string key_phone(std::string_view phone);             // "0203%s"
std::string key_item(std::string_view item_number);        // "0501%s"

// "0601%s-%s%09ld" (order) or "0601%s-P%s%09ld" (payment).
std::string key_posting_by_account(std::string_view account, std::string_view prefix,
                                   int32_t docnumber, bool payment);
// "0602%s%09ld" (order) or "0602P%s%09ld" (payment).
std::string key_posting_by_doc(std::string_view prefix, int32_t docnumber, bool payment);
// Both keys of a posting record, from its own fields.
std::string key_posting_by_account(const uint8_t* posting);
std::string key_posting_by_doc(const uint8_t* posting);

// "0901%04d%02d%02d": a tee-time day; "0901%04d%02d01": a month's first day.
std::string key_tee_day(int year, int month, int day);
std::string key_tee_day(std::string_view date8);
std::string key_tee_month(int year, int month);

// Scratch index keys: accounts in account order, postings in date order.
std::string key_scratch_account(std::string_view account, int32_t recno);  // "%s-%09ld"
std::string key_scratch_date(int32_t date);                                // "%09ld"

// Document names: "%s%ld" order, "P%s%ld" payment; statement list marks
// " %s%ld" and "*P%s%ld".
std::string order_doc_name(std::string_view prefix, int32_t number);
std::string payment_doc_name(std::string_view prefix, int32_t number);
std::string statement_doc_mark(std::string_view prefix, int32_t number, bool payment);
// Document files of a site folder (DOS paths): "%s\ORDERS\%s%ld.ORD",
// "%s\PAYMENTS\P%s%ld.PAY", "%s\PAYMENTS\%s%ld.MUL".
std::string order_doc_path(std::string_view folder, std::string_view prefix, int32_t number);
std::string payment_doc_path(std::string_view folder, std::string_view prefix, int32_t number);
std::string payment_history_path(std::string_view folder, std::string_view prefix, int32_t number);

// Date of a day as "%02d-%02d-%04d" (month, day, year) in local time.
std::string date_text(int32_t seconds);

}  // namespace pb
