// The one case-insensitive rule: a-z fold to A-Z and nothing else.
#include "base/nocase.h"

#include <gtest/gtest.h>

namespace pb {
namespace {

TEST(NoCase, LettersFoldOtherBytesStandForThemselves) {
    struct Case {
        std::string_view a, b;
        int sign;
    } cases[] = {
        {"abc", "ABC", 0},
        {"", "", 0},
        {"", "a", -1},
        {"ab", "abc", -1},
        {"ABD", "abc", 1},
        // '_' lies between the capitals and the small letters: folding to
        // capitals sorts it after every letter.
        {"a_", "AZ", 1},
        {"\xE9", "\xC9", 1},  // no other alphabets
        {"\x80", "a", 1},     // bytes compare unsigned
    };
    for (const Case& c : cases) {
        int got = compare_nocase(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " / " << c.b;
        EXPECT_EQ(equal_nocase(c.a, c.b), c.sign == 0) << c.a << " / " << c.b;
    }
}

TEST(NoCase, PrefixEndingAndPart) {
    EXPECT_TRUE(starts_with_nocase("LP:queue", "lp:"));
    EXPECT_FALSE(starts_with_nocase("l", "lp:"));
    EXPECT_TRUE(ends_with_nocase("NOTE.EXE", ".exe"));
    EXPECT_FALSE(ends_with_nocase("exe", ".exe"));
    EXPECT_TRUE(contains_nocase("C:\\WIN\\NotePad.exe /p", "notepad.exe"));
    EXPECT_TRUE(contains_nocase("abc", ""));
    EXPECT_FALSE(contains_nocase("notepa", "notepad"));
}

}  // namespace
}  // namespace pb
