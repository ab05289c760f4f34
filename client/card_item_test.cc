// The payment-card check and the item's second key.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "client/card_check.h"
#include "client/item_key.h"

namespace pb::client {
namespace {

// Noon of a day in local time (the tests run with TZ=UTC).
std::time_t local_day(int year, int month, int day) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST(CardCheck, TableOfCards) {
    const std::time_t march = local_day(2026, 3, 15);
    struct Case {
        const char* card;
        int result;
        const char* type;  // nullptr: left as it was
    } cases[] = {
        {"4111111111111111 12/29 123", 1, kCardVisa},
        {"4111111111111112 12/29", 0, kCardVisa},  // wrong last digit, type still given
        {"5555555555554444 01/27", 1, kCardMasterCard},
        {"378282246310005  07/28", 1, kCardAmex},
        {"340000000000009 07/28", 1, kCardAmex},
        {"30569309025904 05/30", 1, kCardDiners},
        {"36227206271667 05/30", 1, kCardDiners},
        {"38520000023237 05/30", 1, kCardDiners},
        {"6011111111111117 05/30", 1, kCardDiscover},
        {"3530111333300000 05/30", 1, kCardJcb},  // 35: JCB by its first digit
        {"213100000000000 05/30", 0, kCardJcb},
        {"180000000000000 05/30", 0, kCardJcb},
        {"7000000000000005 05/30", 1, kCardUnknown},
        // In March: February of this year still passes, January does not.
        {"4111111111111111 02/26", 1, kCardVisa},
        {"4111111111111111 03/26", 1, kCardVisa},
        {"4111111111111111 01/26", 0, nullptr},
        {"4111111111111111 12/25", 0, nullptr},
        {"4111111111111111 1-27", 1, kCardVisa},  // any separator
        // No expiry, no number.
        {"4111111111111111", 0, nullptr},
        {"4111111111111111 ab/cd", 0, nullptr},
        {" 12/29", 0, kCardUnknown},
        {"", 0, nullptr},
    };
    for (const Case& c : cases) {
        char type[kCardTypeSize] = "unset";
        EXPECT_EQ(check_payment_card(c.card, type, march), c.result) << c.card;
        EXPECT_STREQ(type, c.type ? c.type : "unset") << c.card;
    }
}

TEST(CardCheck, PrefixOrderDecidesBetweenOverlappingTypes) {
    // 300..305 and 36 are Diners before the first-digit-3 rule; 34 and 37
    // AMEX; 306 and 35 fall through to JCB.
    EXPECT_STREQ(card_type("305"), kCardDiners);
    EXPECT_STREQ(card_type("306"), kCardJcb);
    EXPECT_STREQ(card_type("35"), kCardJcb);
    EXPECT_STREQ(card_type("37"), kCardAmex);
    EXPECT_STREQ(card_type("50"), kCardUnknown);
    EXPECT_STREQ(card_type("56"), kCardUnknown);
    EXPECT_STREQ(card_type("6012"), kCardUnknown);
    EXPECT_STREQ(card_type(""), kCardUnknown);
}

TEST(CardCheck, LuhnDigits) {
    EXPECT_TRUE(luhn_ok("79927398713"));
    EXPECT_FALSE(luhn_ok("79927398710"));
    EXPECT_TRUE(luhn_ok("0"));
    EXPECT_TRUE(luhn_ok("18"));  // 1 doubled is 2, 2 + 8 = 10
    EXPECT_TRUE(luhn_ok("59"));  // 5 doubled is 10, counting 1 + 0; 1 + 9 = 10
}

TEST(ItemSecondKey, WorkedExamplesAndEdges) {
    struct Case {
        const char* item;
        const char* key;
    } cases[] = {
        {"12345", "050200000012345"},
        {"AB007X", "0502AB))0000007X"},
        {"ABC", "0502ABC00000000"},
        {"", "050200000000000"},
        {"0", "0502)0000000000"},
        {"A 12", "0502A0000000000 12"},  // white space ends the leading text
        {"OAK-12B", "0502OAK-0000012B"},
        {"ABCDEFGHIJKL5", "0502ABCDEFGHIJKL"},  // p of 11 or more: no digits
        {"99999999999", "050202147483647"},     // past 32 bits
        {"7-2", "050200000000007-2"},
    };
    for (const Case& c : cases) EXPECT_EQ(item_second_key(c.item), c.key) << c.item;
    // Keys order item numbers by their numeric part.
    EXPECT_LT(item_second_key("AB9"), item_second_key("AB10"));
    EXPECT_LT(item_second_key("9"), item_second_key("10"));
}

}  // namespace
}  // namespace pb::client
