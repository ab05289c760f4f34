// The account record's fields as text.
#include "client/account_fields.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "business/records.h"
#include "client/order_pricing.h"
#include "client/payment_rules.h"

namespace pb::client {

// Builds the table once, on the first call, as a function-local static, and hands every caller the
// same vector. Entries run in record order. host_kept turns true from "Previous balance" on, and
// every later entry keeps it. Ranges without a named constant in records.h appear as "bytes"
// entries with literal offsets, so that no byte of the record goes unnamed.
const std::vector<AccountField>& account_fields() {
    using K = FieldKind;
    static const std::vector<AccountField> fields = {
        {"Account number", acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN, K::text, false, 19},
        {"Company name", acct::COMPANYNAME, acct::COMPANYNAME_LEN, K::text, false, 30},
        {"Phone", acct::PHONE, acct::PHONE_LEN, K::text, false, 37},
        {"Price level (0-4)", acct::PRICELEVEL, 1, K::byte, false, 3},
        {"Terms: net days", acct::NETDAYS, 1, K::byte, false, 3},
        {"Terms: discount %", acct::DISCOUNTPCT, 1, K::byte, false, 3},
        {"Account data 92-95", 92, 4, K::bytes, false, 8},
        {"Billing address 1", acct::BILL_ADDR1, acct::BILL_ADDR_LEN, K::text, false, 30},
        {"Billing address 2", acct::BILL_ADDR2, acct::BILL_ADDR_LEN, K::text, false, 30},
        {"Billing city", acct::BILL_CITY, acct::BILL_CITY_LEN, K::text, false, 18},
        {"Billing state", acct::BILL_STATE, acct::BILL_STATE_LEN, K::text, false, 2},
        {"Billing zip", acct::BILL_ZIP, acct::BILL_ZIP_LEN, K::text, false, 9},
        {"Shipping address 1", acct::SHIP_ADDR1, acct::SHIP_ADDR_LEN, K::text, false, 30},
        {"Shipping address 2", acct::SHIP_ADDR2, acct::SHIP_ADDR_LEN, K::text, false, 30},
        {"Shipping city", acct::SHIP_CITY, acct::SHIP_CITY_LEN, K::text, false, 18},
        {"Shipping state", acct::SHIP_STATE, acct::SHIP_STATE_LEN, K::text, false, 2},
        {"Shipping zip", acct::SHIP_ZIP, acct::SHIP_ZIP_LEN, K::text, false, 33},
        {"Last changed", acct::LASTCHANGED, 4, K::date, false, 19},
        {"Credit limit $", acct::CREDITLIMIT, 4, K::cents, false, 12},
        {"Payment card", acct::CARDTEXT, acct::CARDTEXT_LEN, K::card, false, 29},
        {"Card valid (Y/N)", acct::CARDVALID, 1, K::flag, false, 3},
        {"Account data 346-365", 346, 20, K::bytes, false, 40},
        {"Account data 366-385", 366, 20, K::bytes, false, 40},
        {"Previous balance $", acct::PREVBALANCE, 4, K::cents, true, 12},
        {"Balance $", acct::BALANCE, 4, K::cents, true, 12},
        {"Account data 394-409", 394, 16, K::bytes, true, 32},
        {"Account data 410-425", 410, 16, K::bytes, true, 32},
        {"Account data 426-441", 426, 16, K::bytes, true, 32},
        {"Aging 0-29 days $", acct::AGING0, 4, K::cents, true, 12},
        {"Aging 30-59 days $", acct::AGING30, 4, K::cents, true, 12},
        {"Aging 60-89 days $", acct::AGING60, 4, K::cents, true, 12},
        {"Aging 90-119 days $", acct::AGING90, 4, K::cents, true, 12},
        {"Aging 120+ days $", acct::AGING120, 4, K::cents, true, 12},
        {"Cleared by relink", acct::REBUILDCLEARED, 4, K::count, true, 11},
        {"Period first posting", acct::POSTFIRSTRECORD, 4, K::recno, true, 11},
        {"History first posting", acct::HISTORYFR, 4, K::recno, true, 11},
        {"Period last posting", acct::POSTLASTRECORD, 4, K::recno, true, 11},
        {"History last posting", acct::HISTORYLR, 4, K::recno, true, 11},
        {"Oldest open invoice", acct::OLDESTOPEN, 4, K::recno, true, 11},
        {"Postings this period", acct::PERIODCOUNT, 4, K::count, true, 11},
        {"Postings in history", acct::HISTORYCOUNT, 4, K::count, true, 11},
        {"Account data 494-497", 494, 4, K::bytes, true, 8},
        {"Payment postings", acct::PAYMENTCOUNT, 4, K::count, true, 11},
    };
    return fields;
}

// Reverses card_to_record: each stored byte gets 32 added back, wrapping in uint8_t. A stored 0
// comes back as a blank, and trailing blanks are then cut.
std::string card_from_record(const uint8_t* rec) {
    std::string s;
    for (size_t i = 0; i < acct::CARDTEXT_LEN; i++)
        s.push_back(static_cast<char>(static_cast<uint8_t>(rec[acct::CARDTEXT + i] + 32)));
    return cut_trailing(s);
}

// Writes exactly CARDTEXT_LEN bytes and nothing outside them. Text shorter than that is padded
// with blanks, which are stored as 0. Text longer than that is silently cut here, which is why
// parse_field checks the length first.
void card_to_record(std::string_view card, uint8_t* rec) {
    for (size_t i = 0; i < acct::CARDTEXT_LEN; i++) {
        uint8_t c = i < card.size() ? static_cast<uint8_t>(card[i]) : ' ';
        rec[acct::CARDTEXT + i] = static_cast<uint8_t>(c - 32);
    }
}

// Cuts blanks, tabs, NULs and any other code below 33 from the end only. Leading characters stay.
std::string cut_trailing(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && static_cast<unsigned char>(s[n - 1]) < 33) n--;
    return std::string(s.substr(0, n));
}

bool parse_amount(std::string_view text, int32_t* cents) {
    // Blank or all-space text counts as 0 cents and never reaches parse_dollars.
    if (cut_trailing(text).find_first_not_of(' ') == std::string::npos) {
        *cents = 0;
        return true;
    }
    return parse_dollars(text, cents);
}

bool parse_terms(std::string_view text, int* days, int* percent) {
    std::string s(text);
    int d = 0, p = 0;
    char tail[4] = "";
    // The blank before ',' in the format lets whitespace come before the comma. n is 3 only when
    // something follows the percent number, and that must be exactly "%". For example, "30,2"
    // gives n=2, and "10,5%" (the form terms_text writes) gives n=3 with tail "%".
    int n = std::sscanf(s.c_str(), "%d ,%d%3s", &d, &p, tail);
    if (n < 2 || (n == 3 && std::string(tail) != "%")) {
        // A blank entry makes sscanf return EOF. It means no terms (0,0) rather than an error,
        // while text such as "30" (n=1) is refused.
        if (cut_trailing(s).empty()) {
            *days = *percent = 0;
            return true;
        }
        return false;
    }
    // Days must fit the one-byte NETDAYS field. The percent is held to 0..100.
    if (d < 0 || d > 255 || p < 0 || p > 100) return false;
    *days = d;
    *percent = p;
    return true;
}

std::string terms_text(int days, int percent) {
    char t[32];
    std::snprintf(t, sizeof t, "%d,%d%%", days, percent);
    return t;
}

namespace {

// Reads one base-10 integer within lo..hi. Leading and trailing blanks are allowed, and an
// all-blank entry reads as 0.
bool parse_long(std::string_view text, long long lo, long long hi, long long* out) {
    std::string s = cut_trailing(text);
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) {
        *out = 0;
        return true;
    }
    s = s.substr(a);
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    // errno catches overflow of long long. Because *end must be the terminator, trailing junk such
    // as "12x" is refused rather than read as 12.
    if (errno != 0 || end == s.c_str() || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

}  // namespace

// Produces the text that parse_field reads back for each kind, so that a round trip leaves the
// bytes unchanged. Text and card are the kinds that do not always do this.
std::string format_field(const AccountField& f, const uint8_t* rec) {
    char t[64];
    switch (f.kind) {
        case FieldKind::text:
            return get_text(rec, f.offset, f.size);
        case FieldKind::card:
            return card_from_record(rec);
        case FieldKind::cents:
            return dollars(get_i32(rec, f.offset));
        case FieldKind::date: {
            int32_t v = get_i32(rec, f.offset);
            // A zero date is shown as an empty field. parse_field stores an empty field as 0
            // again.
            if (v == 0) return "";
            time_t tt = v;
            struct tm lt {};
            // The time is shown in local time. parse_field turns it back with mktime, which is
            // also local.
            localtime_r(&tt, &lt);
            std::snprintf(t, sizeof t, "%02d-%02d-%04d %02d:%02d:%02d", lt.tm_mon + 1, lt.tm_mday,
                          lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec);
            return t;
        }
        case FieldKind::count:
        case FieldKind::recno:
            return std::to_string(get_i32(rec, f.offset));
        case FieldKind::byte:
            return std::to_string(rec[f.offset]);
        case FieldKind::flag:
            // Values other than 0 and 1 are shown as their number, so that parse_field can store
            // them back unchanged.
            if (rec[f.offset] == 1) return "Y";
            if (rec[f.offset] == 0) return "N";
            return std::to_string(rec[f.offset]);
        case FieldKind::bytes: {
            std::string s;
            for (size_t i = 0; i < f.size; i++) {
                // Each byte becomes two uppercase hex digits. A 4-byte range therefore becomes 8
                // characters, which matches its width in the table.
                std::snprintf(t, sizeof t, "%02X", rec[f.offset + i]);
                s += t;
            }
            return s;
        }
    }
    // Reached only if kind holds a value outside the enumerators.
    return "";
}

// Every branch checks the whole text before it writes anything. A refused text therefore leaves
// rec exactly as it was.
bool parse_field(const AccountField& f, std::string_view text, uint8_t* rec) {
    long long v = 0;
    switch (f.kind) {
        case FieldKind::text:
            // Refuses text of size bytes or more, which leaves room for the terminating NUL of a
            // text field.
            if (text.size() >= f.size) return false;
            put_text(rec, f.offset, f.size, text);
            return true;
        case FieldKind::card:
            // Card text has no terminator, so it may fill all of the field's bytes.
            if (text.size() > f.size) return false;
            card_to_record(text, rec);
            return true;
        case FieldKind::cents: {
            int32_t c = 0;
            if (!parse_amount(text, &c)) return false;
            put_i32(rec, f.offset, c);
            return true;
        }
        case FieldKind::date: {
            std::string s = cut_trailing(text);
            if (s.empty()) {
                put_i32(rec, f.offset, 0);
                return true;
            }
            struct tm lt {};
            int mon = 0, day = 0, year = 0, hh = 0, mm = 0, ss = 0;
            // n is 3 for a date alone and 6 for a date with a time. A partial time, such as
            // "01-02-2026 12" (n=4), is refused.
            int n = std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &mon, &day, &year, &hh, &mm, &ss);
            if (n != 3 && n != 6) return false;
            // Years are held to 1970..2037 so that the seconds fit in an int32. The day bound of
            // 31 is only a rough one.
            if (mon < 1 || mon > 12 || day < 1 || day > 31 || year < 1970 || year > 2037 ||
                hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 59)
                return false;
            lt.tm_year = year - 1900;
            lt.tm_mon = mon - 1;
            lt.tm_mday = day;
            lt.tm_hour = hh;
            lt.tm_min = mm;
            lt.tm_sec = ss;
            // -1 lets mktime decide whether daylight saving applies at that local time.
            lt.tm_isdst = -1;
            time_t tt = mktime(&lt);
            // mktime normalises impossible dates. For example, 02-30-2026 becomes March 2, so
            // tm_mday (2) no longer equals day (30) and the date is refused.
            if (tt < 0 || tt > INT32_MAX || lt.tm_mday != day) return false;
            put_i32(rec, f.offset, static_cast<int32_t>(tt));
            return true;
        }
        case FieldKind::count:
        case FieldKind::recno:
            if (!parse_long(text, INT32_MIN, INT32_MAX, &v)) return false;
            put_i32(rec, f.offset, static_cast<int32_t>(v));
            return true;
        case FieldKind::byte:
            if (!parse_long(text, 0, 255, &v)) return false;
            rec[f.offset] = static_cast<uint8_t>(v);
            return true;
        case FieldKind::flag: {
            std::string s = cut_trailing(text);
            if (s == "Y" || s == "y") {
                rec[f.offset] = 1;
                return true;
            }
            // An empty flag reads as "N". Any other entry must be a number from 0 to 255.
            if (s == "N" || s == "n" || s.empty()) {
                rec[f.offset] = 0;
                return true;
            }
            if (!parse_long(s, 0, 255, &v)) return false;
            rec[f.offset] = static_cast<uint8_t>(v);
            return true;
        }
        case FieldKind::bytes: {
            std::string s = cut_trailing(text);
            // The text must hold exactly two hex digits per byte. For a 4-byte range that is 8
            // characters.
            if (s.size() != f.size * 2) return false;
            // Decodes into a scratch buffer, so that a bad pair found late leaves the record
            // untouched.
            std::vector<uint8_t> b(f.size);
            for (size_t i = 0; i < f.size; i++) {
                unsigned x = 0;
                char pair[3] = {s[2 * i], s[2 * i + 1], 0};
                // isxdigit is checked first because "%x" on its own would also accept a sign or
                // leading whitespace, such as "+f" or " f".
                if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
                    !std::isxdigit(static_cast<unsigned char>(pair[1])) ||
                    std::sscanf(pair, "%x", &x) != 1)
                    return false;
                b[i] = static_cast<uint8_t>(x);
            }
            std::copy(b.begin(), b.end(), rec + f.offset);
            return true;
        }
    }
    // Reached only for a kind outside the enumerators: nothing is written.
    return false;
}

}  // namespace pb::client
