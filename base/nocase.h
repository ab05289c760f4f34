// Text compared without regard to case, by the one rule the engine orders
// its keys by: the letters a-z count as A-Z, every other byte stands for
// itself (no locale, no other alphabets). Names of files, programs, users
// and data points all compare this way.
#pragma once

#include <cstddef>
#include <string_view>

namespace pb {

inline unsigned char fold_case(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Negative, zero or positive as a sorts before, with or after b: bytes as
// unsigned after folding; on a common prefix the shorter sorts first.
inline int compare_nocase(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        int x = fold_case(static_cast<unsigned char>(a[i]));
        int y = fold_case(static_cast<unsigned char>(b[i]));
        if (x != y) return x - y;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

inline bool equal_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && compare_nocase(a, b) == 0;
}
inline bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equal_nocase(s.substr(0, prefix.size()), prefix);
}
inline bool ends_with_nocase(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && equal_nocase(s.substr(s.size() - end.size()), end);
}
inline bool contains_nocase(std::string_view s, std::string_view part) {
    for (size_t i = 0; i + part.size() <= s.size(); ++i)
        if (equal_nocase(s.substr(i, part.size()), part)) return true;
    return false;
}

}  // namespace pb
