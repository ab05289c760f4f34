// Order pricing and the rules of an order line that need no window: the
// priced amount of every line and the order total, the frame length of a
// chop or rail line, the unit price an item gives a line, the description
// it gives it, and the terms text of an account. The lines are the 108-byte
// ORDERLINE records of business/records.h; an order in memory holds 200.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "business/records.h"

namespace pb::client {

constexpr size_t kOrderLines = orderline::MAX_LINES;                    // 200
constexpr size_t kOrderBytes = orderline::SIZE * orderline::MAX_LINES;  // 21600

// The frame length in tenths of a foot for `count` inches of frame sides
// and a moulding `width`: 2 * count inches plus the width allowance (4
// inches per half step of the width, looked up by its "%.2f" text among
// "0.00" .. "10.00"; other widths give none), rounded up to the next half
// foot, at least 30. `quantity` does not enter the length.
int frame_footage(int count, float quantity, float width);

// Prices one line in place: its extended amount (offset 104) and the copy
// of its quantity (offset 3). Returns the extended amount in cents; a line
// with an empty item code is left as it is and gives 0.
int32_t price_line(uint8_t* line);

// Prices all 200 lines of `lines` (kOrderBytes bytes) and returns the order
// total, the 32-bit sum of the extended amounts.
int32_t price_order(uint8_t* lines);

// True for the area items, priced by the square foot: the item code exactly
// "AC" or exactly "RVAC".
bool is_area_item(std::string_view code);
// The line kinds by their item code's mark.
inline bool is_chop_code(std::string_view code) { return !code.empty() && code[0] == '+'; }
inline bool is_rail_code(std::string_view code) { return !code.empty() && code[0] == '/'; }
// The item number a line code looks up: the code without its chop or rail mark.
std::string item_of_code(std::string_view code);

// The unit price in cents that an inventory item (177 bytes) gives a line
// with this item code, for an account price level (account byte 89): chop
// lines and area items take the chop price, or the first price when the
// chop price is 0; other lines the price of the level (levels above 4 count
// as 0; levels 0 and 1 are the first price).
int32_t item_unit_price(const uint8_t* item, std::string_view code, int level);

// The description an item gives a line: "%-7s %s" with the short text when
// it is not empty, else the description; at most 45 characters.
std::string item_line_description(const uint8_t* item);

// Fills a line from a found item: description, quantity 1.0, moulding width,
// stock reference, unit price; for lines that are not chop lines or area
// items the chop dimensions and the rail length are cleared.
void fill_line_from_item(uint8_t* line, const uint8_t* item, int level);

// The account's terms as the order header shows them: "Net %d, %d%c" with
// the net days, the discount percent and '%', or "COD" for 0 net days.
std::string terms_text(const uint8_t* account);

// Money in cents as dollars with "%<spec>.2F" forms: "%3.2F" gives "2.50".
std::string dollars(int32_t cents, const char* format = "%3.2F");

}  // namespace pb::client
