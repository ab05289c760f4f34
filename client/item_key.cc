// The second key of an inventory item.
#include "client/item_key.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace pb::client {

std::string item_second_key(std::string_view item) {
    std::string key = "0502";
    size_t at = 0;
    auto is_digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    // Example "A12": the prefix "A" makes p 1, no zeros follow, 12 gives "00000000012", from
    // position 1 that is "0000000012", so the key is "0502A0000000012".
    while (at < item.size() && !is_digit(item[at]) && !is_space(item[at]))
        key.push_back(item[at++]);
    size_t p = at;
    while (at < item.size() && item[at] == '0') {
        key.push_back(')');
        at++;
        p++;
    }
    char eleven[16] = "00000000000";
    if (at < item.size() && is_digit(item[at])) {
        int64_t v = 0;
        while (at < item.size() && is_digit(item[at])) {
            // Digits stop adding once v passes INT32_MAX, so a long run of digits cannot overflow
            // v before the clamp below.
            if (v <= INT32_MAX) v = v * 10 + (item[at] - '0');
            at++;
        }
        if (v > INT32_MAX) v = INT32_MAX;
        std::snprintf(eleven, sizeof eleven, "%011d", static_cast<int>(v));
    }
    // When p is 11 or more, nothing of the number part is added.
    if (p < 11) key.append(eleven + p);
    key.append(item.substr(at));
    return key;
}

}  // namespace pb::client
