// The payment-card check: expiry, the check digit (the published Luhn
// test) and the card type by the number's prefix.
//
// The card text is the card number (digits up to the first character that
// is not a digit), one separator, the expiry month, a separator and a
// two-digit year: "4111111111111111 12/29 ...".
#pragma once

#include <ctime>
#include <string_view>

namespace pb::client {

constexpr int kCardTypeSize = 7;  // six characters and a terminating zero

// Card types, six characters each.
constexpr const char* kCardVisa = "VISA  ";
constexpr const char* kCardMasterCard = "MC    ";
constexpr const char* kCardAmex = "AMEX  ";
constexpr const char* kCardDiners = "DC    ";
constexpr const char* kCardDiscover = "DISC  ";
constexpr const char* kCardJcb = "JCB   ";
constexpr const char* kCardUnknown = "????  ";

// Returns 1 when the card has not expired and its number passes the check
// digit test, else 0. An expired card (or one whose expiry cannot be read)
// returns 0 at once and leaves `type` as it was; otherwise `type` gets the
// card's type even when the check digit is wrong. A card number without
// digits never passes. `now` is the time whose local month and year the
// expiry is compared with (tests fix it).
int check_payment_card(std::string_view card, char type[kCardTypeSize],
                       std::time_t now = std::time(nullptr));

// The card type of a card number by its prefix, tested in this order:
// 4 VISA; 51..55 MC; 34, 37 AMEX; 300..305, 36, 38 DC; 6011 DISC;
// 3, 2131, 1800 JCB; anything else "????  ".
const char* card_type(std::string_view number);

// True when the digits pass the Luhn test (the rightmost digit and every
// second one before it count as they are; the others doubled, counting the
// sum of the doubled value's digits; the total a multiple of 10).
bool luhn_ok(std::string_view digits);

}  // namespace pb::client
