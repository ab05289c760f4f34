// The fields of the 502-byte account record as an operator sees them: every
// byte range of the record by its name, its value as text in its own
// format (text, dollars, dates, flags, counts, record numbers, the
// payment card), and the way back from the text into the record. The
// account record editor and the account manager show and take fields
// through this table; the offsets are those of business/records.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pb::client {

enum class FieldKind {
    text,   // NUL-terminated text of the field's bytes
    card,   // payment card text, each character stored less 32
    cents,  // i32 cents shown as dollars "%3.2F"
    date,   // i32 seconds shown as "MM-DD-YYYY HH:MM:SS" local time (0: empty)
    count,  // i32 number
    recno,  // i32 record number (below 1: empty, shown as "none")
    byte,   // u8 number 0..255
    flag,   // u8 shown as "Y" (1) or "N" (0); other values as their number
    bytes,  // bytes without a meaning of their own: two hex digits each
};

struct AccountField {
    const char* label;  // the name shown
    size_t offset;
    size_t size;
    FieldKind kind;
    bool host_kept;  // kept by the database host: not written by a client
    int width;       // characters of the entry field
};

// Every byte of the record from 0 to 501, in record order, each once.
const std::vector<AccountField>& account_fields();

// The field's value as text.
std::string format_field(const AccountField& f, const uint8_t* rec);

// Stores text into the field; false (record unchanged) when the text is
// not a value of the field's kind.
bool parse_field(const AccountField& f, std::string_view text, uint8_t* rec);

// Payment card text: stored with each character code less 32 (29 bytes);
// shown with each code plus 32, trailing blanks cut.
std::string card_from_record(const uint8_t* rec);
void card_to_record(std::string_view card, uint8_t* rec);

// An amount field in dollars ("12.50", "-3", "$1,234.5") as cents, an
// empty field counting as 0 (the dollar reading of payment_rules.h);
// false when it is not an amount.
bool parse_amount(std::string_view text, int32_t* cents);
// Amounts are shown with dollars() of order_pricing.h ("%3.2F").

// Terms: "%d,%d" (net days, discount percent) in, "%d,%d%%" out.
bool parse_terms(std::string_view text, int* days, int* percent);
std::string terms_text(int days, int percent);

// Cuts trailing blanks (and other characters below 33).
std::string cut_trailing(std::string_view s);

}  // namespace pb::client
