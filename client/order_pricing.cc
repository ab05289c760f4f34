// Order pricing and the line rules of order entry.
#include "client/order_pricing.h"

#include <cstdio>
#include <cstring>

namespace pb::client {

// The width is matched by its two-decimal text against the 21 half steps from "0.00" to "10.00".
// Widths off the steps, such as 1.25 or 0.40, find none and get no allowance, while a width that
// prints as a step, such as 1.499, still matches "1.50".
int frame_footage(int count, float quantity, float width) {
    (void)quantity;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(width));
    int allowance = 0;
    for (int i = 0; i <= 20; i++) {
        char step[16];
        // Step i is i/2 whole units, with "50" for odd i. i = 3 gives "1.50", worth 12 inches, and
        // i = 20 gives "10.00", worth 80.
        std::snprintf(step, sizeof step, "%d.%s", i / 2, i % 2 ? "50" : "00");
        if (std::strcmp(text, step) == 0) {
            allowance = 4 * i;
            break;
        }
    }
    int inches = 2 * count + allowance;
    // 84 inches is 7 feet with rest 0, so 70 tenths. 76 inches is 6 feet with rest 4, rounded up
    // to 65. 20 inches gives 15, which the floor raises to 30.
    int feet = inches / 12, rest = inches % 12;
    int tenths = 10 * feet;
    if (rest >= 1 && rest <= 6) tenths += 5;
    if (rest >= 7) tenths += 10;
    return tenths < 30 ? 30 : tenths;
}

bool is_area_item(std::string_view code) { return code == "AC" || code == "RVAC"; }

std::string item_of_code(std::string_view code) {
    // Only one leading mark is removed, so "+OAK1" and "/OAK1" both look up "OAK1", and a plain
    // code passes through as it is.
    if (is_chop_code(code) || is_rail_code(code)) code.remove_prefix(1);
    return std::string(code);
}

namespace {

std::string line_code(const uint8_t* line) {
    return get_text(line, orderline::ITEMCODE, orderline::ITEMCODE_LEN);
}

// Whole inches plus the fraction, counted only when both parts are set.
double dimension(const uint8_t* line, size_t whole, size_t num, size_t den) {
    double d = get_i16(line, whole);
    // A numerator with a zero denominator, or the reverse, adds nothing, which also keeps the
    // division away from zero: 12 with 1/0 stays 12.0.
    if (line[num] != 0 && line[den] != 0) d += double(line[num]) / double(line[den]);
    return d;
}

// Whole inches, plus one for any fraction.
int whole_up(const uint8_t* line, size_t whole, size_t num) {
    // Any nonzero numerator adds an inch whatever the denominator holds, so 15 1/2 counts as 16
    // while 16 0/4 stays 16.
    return get_i16(line, whole) + (line[num] != 0 ? 1 : 0);
}

}  // namespace

int32_t price_line(uint8_t* line) {
    std::string code = line_code(line);
    // Returning before any write leaves a stale amount on an empty line untouched.
    if (code.empty()) return 0;
    int pct = get_i16(line, orderline::LINEDISCOUNT);
    double discount = pct != 0 ? pct * 0.01 : 0.0;
    double price = get_i32(line, orderline::UNITPRICE) * 0.01;
    float qty_f = get_f32(line, orderline::QUANTITY);
    double quantity = qty_f;
    float width = get_f32(line, orderline::WIDTH);
    double amount;
    // The mark picks the kind first; a plain code is a rail line if it has a rail length, else a
    // chop line if it has a first chop size. A rail of 10 inches passes 20 to frame_footage, which
    // doubles it to 40 inches, or 35 tenths. That is (35 + 3) / 4 = 9 units, and at 1.00 a unit 9
    // x 1.00 x 0.1 = 0.90.
    if (is_rail_code(code) || get_i16(line, orderline::RAIL_WHOLE) > 0) {
        int n = whole_up(line, orderline::RAIL_WHOLE, orderline::RAIL_NUM);
        int f = frame_footage(2 * n, qty_f, width);
        int units = (f + 3) / 4;
        amount = units * price * quantity * 0.1;
    } else if (is_chop_code(code) || get_i16(line, orderline::CHOP1_WHOLE) > 0) {
        if (is_area_item(code)) {
            double w =
                dimension(line, orderline::CHOP1_WHOLE, orderline::CHOP1_NUM, orderline::CHOP1_DEN);
            double h =
                dimension(line, orderline::CHOP2_WHOLE, orderline::CHOP2_NUM, orderline::CHOP2_DEN);
            amount = w * h * quantity * price * (1.0 / 144.0);
        } else {
            // Both sides are rounded up to whole inches and doubled by frame_footage into the
            // perimeter. A 16 by 20 frame at width 1.50 is 84 inches, or 70 tenths, and at 2.50
            // that gives 70 x 2.50 x 0.1 = 17.50.
            int n = whole_up(line, orderline::CHOP1_WHOLE, orderline::CHOP1_NUM) +
                    whole_up(line, orderline::CHOP2_WHOLE, orderline::CHOP2_NUM);
            int f = frame_footage(n, qty_f, width);
            amount = f * price * quantity * 0.1;
        }
    } else {
        amount = quantity * price;
    }
    amount = amount - amount * discount;
    // The cast truncates toward zero, so the nudge away from zero is applied evenly to credits.
    // 9.00 becomes 9.009 and then 900, -9.00 becomes -900, and 0 becomes -0.009 and still 0.
    amount = amount > 0 ? amount + 0.009 : amount - 0.009;
    int32_t cents = static_cast<int32_t>(amount * 100.0);
    put_i32(line, orderline::AMOUNT, cents);
    put_f32(line, orderline::QTYCOPY, qty_f);
    return cents;
}

int32_t price_order(uint8_t* lines) {
    uint32_t total = 0;  // a 32-bit sum that wraps rather than overflows
    for (size_t i = 0; i < kOrderLines; i++)
        total += static_cast<uint32_t>(price_line(lines + i * orderline::SIZE));
    return static_cast<int32_t>(total);
}

int32_t item_unit_price(const uint8_t* item, std::string_view code, int level) {
    if (is_chop_code(code) || is_area_item(code)) {
        int32_t chop = get_i32(item, inv::CHOPPRICE);
        return chop != 0 ? chop : get_i32(item, inv::LENGTHPRICE);
    }
    if (level < 1 || level > 4) level = 1;  // levels 0 and above 4 take the first price
    // The level prices sit at 4-byte steps from the first price: level 1 at its offset, level 4
    // twelve bytes past it.
    return get_i32(item, inv::LENGTHPRICE - 4 + 4 * static_cast<size_t>(level));
}

std::string item_line_description(const uint8_t* item) {
    std::string desc = get_text(item, inv::DESCRIPTION, inv::DESCRIPTION_LEN);
    std::string shortt = get_text(item, inv::SHORTTEXT, inv::SHORTTEXT_LEN);
    if (!shortt.empty()) {
        char buf[80];
        // The short text is padded to seven characters and then a space, so "OK" leads the
        // description with six spaces after it.
        std::snprintf(buf, sizeof buf, "%-7s %s", shortt.c_str(), desc.c_str());
        desc = buf;
    }
    if (desc.size() > orderline::DESCRIPTION_LEN - 1) desc.resize(orderline::DESCRIPTION_LEN - 1);
    return desc;
}

void fill_line_from_item(uint8_t* line, const uint8_t* item, int level) {
    // The code is read first because it chooses the unit price and whether the sizes survive.
    std::string code = line_code(line);
    put_text(line, orderline::DESCRIPTION, orderline::DESCRIPTION_LEN, item_line_description(item));
    put_f32(line, orderline::QUANTITY, 1.0f);
    std::memcpy(line + orderline::WIDTH, item + inv::WIDTH, 4);
    std::memcpy(line + orderline::STOCKREF, item + inv::STOCKREF, 4);
    put_i32(line, orderline::UNITPRICE, item_unit_price(item, code, level));
    // Clearing matters for pricing, because price_line treats any line with a rail or first chop
    // length above 0 as a rail or chop line, whatever its code.
    if (!is_chop_code(code) && !is_area_item(code)) {
        std::memset(line + orderline::CHOP1_WHOLE, 0,
                    orderline::LINEDISCOUNT - orderline::CHOP1_WHOLE);
        std::memset(line + orderline::RAIL_WHOLE, 0, 4);
    }
}

std::string terms_text(const uint8_t* account) {
    int days = account[acct::NETDAYS];
    if (days == 0) return "COD";
    char buf[40];
    // The percent sign is passed as a character: 30 days and 2 give "Net 30, 2%".
    std::snprintf(buf, sizeof buf, "Net %d, %d%c", days, account[acct::DISCOUNTPCT], '%');
    return buf;
}

std::string dollars(int32_t cents, const char* format) {
    char buf[48];
    // The format is the caller's and receives a double: 250 cents with "%3.2F" gives "2.50".
    std::snprintf(buf, sizeof buf, format, cents / 100.0);
    return buf;
}

}  // namespace pb::client
