// The payment-card check.
#include "client/card_check.h"

#include <cctype>
#include <cstring>

namespace pb::client {

namespace {

bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Reads a decimal number at *at (leading blanks skipped); false when there
// is no digit.
bool read_number(std::string_view s, size_t* at, int* out) {
    while (*at < s.size() && s[*at] == ' ') (*at)++;
    if (*at >= s.size() || !digit(s[*at])) return false;
    int v = 0;
    while (*at < s.size() && digit(s[*at]) && v < 100000) v = v * 10 + (s[(*at)++] - '0');
    *out = v;
    return true;
}

int prefix(std::string_view n, size_t len) {
    if (n.size() < len) return -1;
    int v = 0;
    for (size_t i = 0; i < len; i++) v = v * 10 + (n[i] - '0');
    return v;
}

}  // namespace

bool luhn_ok(std::string_view digits) {
    int total = 0;
    bool twice = false;
    for (size_t i = digits.size(); i-- > 0;) {
        int d = digits[i] - '0';
        if (twice) {
            d *= 2;
            if (d > 9) d -= 9;  // the sum of the doubled value's two digits
        }
        total += d;
        twice = !twice;
    }
    return total % 10 == 0;
}

const char* card_type(std::string_view n) {
    int p2 = prefix(n, 2), p3 = prefix(n, 3), p4 = prefix(n, 4);
    if (!n.empty() && n[0] == '4') return kCardVisa;
    if (p2 >= 51 && p2 <= 55) return kCardMasterCard;
    if (p2 == 34 || p2 == 37) return kCardAmex;
    if ((p3 >= 300 && p3 <= 305) || p2 == 36 || p2 == 38) return kCardDiners;
    if (p4 == 6011) return kCardDiscover;
    if ((!n.empty() && n[0] == '3') || p4 == 2131 || p4 == 1800) return kCardJcb;
    return kCardUnknown;
}

int check_payment_card(std::string_view card, char type[kCardTypeSize], std::time_t now) {
    size_t end = 0;
    while (end < card.size() && digit(card[end])) end++;
    std::string_view number = card.substr(0, end);
    // The expiry: one separator after the number, the month, a separator,
    // the two-digit year.
    size_t at = end + 1;
    int month = 0, year = 0;
    bool read = at <= card.size() && read_number(card, &at, &month);
    if (read) {
        at++;  // the separator between month and year
        read = at <= card.size() && read_number(card, &at, &year);
    }
    struct tm lt {};
    localtime_r(&now, &lt);
    int this_year = lt.tm_year - 100;  // years from 1900, less 100
    int this_month = lt.tm_mon;        // counted from 0
    if (!read || year < this_year || (year == this_year && month < this_month)) return 0;
    std::memcpy(type, card_type(number), kCardTypeSize);
    if (number.empty()) return 0;
    return luhn_ok(number) ? 1 : 0;
}

}  // namespace pb::client
