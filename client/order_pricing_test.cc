// Order pricing: the frame length, the line amounts with their rounding,
// the area items, the unit price by line kind and price level, the
// description and the terms text.
#include "client/order_pricing.h"

#include <gtest/gtest.h>

#include <vector>

namespace pb::client {
namespace {

using Line = std::vector<uint8_t>;

// The fields come in aggregate order: code, unit price in cents, quantity, then the whole,
// numerator and denominator of the first chop size, the second chop size and the rail length, then
// the width and the discount percent. The cases fill them by position.
struct LineSpec {
    const char* code;
    int32_t price;
    float qty;
    int c1 = 0, c1n = 0, c1d = 0, c2 = 0, c2n = 0, c2d = 0;
    int rail = 0, railn = 0, raild = 0;
    float width = 0;
    int discount = 0;
};

// The line starts zeroed, so unset fields, the amount and the quantity copy included, read 0 until
// price_line writes them.
Line make_line(const LineSpec& s) {
    Line l(orderline::SIZE, 0);
    put_text(l.data(), orderline::ITEMCODE, orderline::ITEMCODE_LEN, s.code);
    put_i32(l.data(), orderline::UNITPRICE, s.price);
    put_f32(l.data(), orderline::QUANTITY, s.qty);
    put_i16(l.data(), orderline::CHOP1_WHOLE, int16_t(s.c1));
    l[orderline::CHOP1_NUM] = uint8_t(s.c1n);
    l[orderline::CHOP1_DEN] = uint8_t(s.c1d);
    put_i16(l.data(), orderline::CHOP2_WHOLE, int16_t(s.c2));
    l[orderline::CHOP2_NUM] = uint8_t(s.c2n);
    l[orderline::CHOP2_DEN] = uint8_t(s.c2d);
    put_i16(l.data(), orderline::RAIL_WHOLE, int16_t(s.rail));
    l[orderline::RAIL_NUM] = uint8_t(s.railn);
    l[orderline::RAIL_DEN] = uint8_t(s.raild);
    put_f32(l.data(), orderline::WIDTH, s.width);
    put_i16(l.data(), orderline::LINEDISCOUNT, int16_t(s.discount));
    return l;
}

// Every case passes quantity 1.0. The remainder rounding is shown at 6 inches (half a foot) and at
// 8 inches (a whole foot). Widths off the half steps, or past 10.00, add nothing.
TEST(FrameFootage, LengthInTenthsOfAFootWithTheWidthAllowance) {
    struct Case {
        int count;
        float width;
        int tenths;
        const char* why;
    } cases[] = {
        {36, 1.50f, 70, "16 by 20 at width 1.50: 84 inches, 7 feet"},
        {10, 0.00f, 30, "5 by 5 at width 0: 20 inches, 20 raised to 30"},
        {21, 0.00f, 35, "42 inches: remainder 6 adds 5"},
        {22, 0.00f, 40, "44 inches: remainder 8 adds 10"},
        {19, 0.50f, 35, "38 + 4 inches: remainder 6 adds 5"},
        {36, 1.25f, 60, "width 1.25 is not a half step: no allowance"},
        {36, 10.00f, 130, "width 10.00, the last step: 80 inches allowance"},
        {36, 10.50f, 60, "width 10.50 is past the list: no allowance"},
        {0, 0.00f, 30, "nothing at all is still 3 feet"},
        {30, 2.00f, 65, "60 + 16 inches: 6 feet 4 inches, rounded up to 6.5 feet"},
        {30, 0.40f, 50, "width 0.40 is between steps: no allowance"},
    };
    for (const Case& c : cases) EXPECT_EQ(frame_footage(c.count, 1.0f, c.width), c.tenths) << c.why;
    // The quantity does not enter the length.
    EXPECT_EQ(frame_footage(36, 7.0f, 1.50f), 70);
}

// A chop line enters frame_footage with the sum of its rounded sides, a rail line with twice its
// length. Area codes match only "AC" and "RVAC" exactly, so "ACX", "RVACX" and "XAC" price as chop
// lines of 48 inches: 40 tenths x 5.00 x 0.1 = 20.00.
TEST(PriceLine, AmountsByLineKindWithTheirRounding) {
    struct Case {
        LineSpec line;
        int32_t cents;
        const char* why;
    } cases[] = {
        {{"+OAK1", 250, 1, 16, 0, 0, 20, 0, 0, 0, 0, 0, 1.50f},
         1750,
         "worked example: 70 x 2.50 x 1 x 0.1"},
        {{"+OAK1", 250, 2, 16, 0, 0, 20, 0, 0, 0, 0, 0, 1.50f}, 3500, "two frames"},
        {{"+OAK1", 100, 1, 5, 0, 0, 5, 0, 0, 0, 0, 0, 0.0f}, 300, "5 by 5: 3 feet at least"},
        {{"OAK1", 100, 1, 5, 0, 0, 5, 0, 0, 0, 0, 0, 0.0f},
         300,
         "dimensions make a chop line without the mark"},
        {{"+OAK1", 100, 1, 15, 1, 2, 19, 0, 0, 0, 0, 0, 0.0f},
         600,
         "a fraction counts a whole inch: 16 + 19, 70 inches -> 60"},
        {{"+OAK1", 100, 1, 16, 0, 4, 20, 0, 0, 0, 0, 0, 1.50f},
         700,
         "a denominator without numerator adds nothing"},
        {{"/OAK1", 100, 1, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0.0f},
         90,
         "rail: F 35, 9 units x 1.00 x 0.1"},
        {{"OAK1", 100, 1, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0.0f}, 90, "a rail length makes a rail line"},
        {{"/OAK1", 100, 1, 0, 0, 0, 0, 0, 0, 9, 1, 2, 0.0f}, 90, "9 1/2 counts as 10"},
        {{"/OAK1", 100, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0f},
         80,
         "rail without length: 30 -> 8 units"},
        {{"AC", 500, 1, 12, 0, 0, 12, 0, 0, 0, 0, 0, 0.0f}, 500, "area: 1 square foot"},
        {{"RVAC", 144, 1, 12, 1, 2, 24, 0, 0, 0, 0, 0, 0.0f},
         300,
         "area with a fraction: 12.5 x 24 / 144 x 1.44"},
        {{"AC", 144, 1, 12, 1, 0, 12, 0, 0, 0, 0, 0, 0.0f},
         144,
         "area: a fraction needs both parts"},
        {{"ACX", 500, 1, 12, 0, 0, 12, 0, 0, 0, 0, 0, 0.0f},
         2000,
         "a longer code is no area item: 48 inches"},
        {{"RVACX", 500, 1, 12, 0, 0, 12, 0, 0, 0, 0, 0, 0.0f}, 2000, "nor is RVACX"},
        {{"XAC", 500, 1, 12, 0, 0, 12, 0, 0, 0, 0, 0, 0.0f}, 2000, "nor a code ending in AC"},
        {{"GLASS", 1000, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0f, 10},
         900,
         "discount 10 of 10.00: 9.009 cut to 900"},
        {{"GLASS", 1000, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0f, 10},
         -900,
         "a credit line rounds the same way"},
        {{"GLASS", 333, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0f}, 999, "3 x 3.33"},
        {{"GLASS", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0f}, 0, "nothing: 0 - 0.009 cut to 0"},
        {{"GLASS", 1, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0f}, 1, "half a cent: 0.005 + 0.009 -> 1"},
    };
    // Each line is built fresh. Checking both the returned value and the stored amount shows that
    // the two agree.
    for (const Case& c : cases) {
        Line l = make_line(c.line);
        EXPECT_EQ(price_line(l.data()), c.cents) << c.why;
        EXPECT_EQ(get_i32(l.data(), orderline::AMOUNT), c.cents) << c.why;
        // Exact float equality holds because price_line copies the quantity without arithmetic.
        EXPECT_EQ(get_f32(l.data(), orderline::QTYCOPY), c.line.qty) << c.why;
    }
}

TEST(PriceOrder, TotalsEveryLineWithACodeAndLeavesEmptyOnes) {
    std::vector<uint8_t> order(kOrderBytes, 0);
    auto put = [&](size_t i, const LineSpec& s) {
        Line l = make_line(s);
        // Each line is placed at i * orderline::SIZE in the zeroed 200-line order.
        std::copy(l.begin(), l.end(), order.begin() + long(i * orderline::SIZE));
    };
    put(0, {"+OAK1", 250, 1, 16, 0, 0, 20, 0, 0, 0, 0, 0, 1.50f});  // 1750
    put(1, {"GLASS", 1000, 2});                                     // 2000
    // An empty code with an amount left in it: not priced, not counted.
    put(2, {"", 1000, 1});
    put_i32(order.data() + 2 * orderline::SIZE, orderline::AMOUNT, 777);
    // Index 199, the last of the 200 lines, shows that the loop reaches the end.
    put(199, {"GLASS", 1000, -1});  // the last line counts too: -1000
    EXPECT_EQ(price_order(order.data()), 1750 + 2000 - 1000);
    EXPECT_EQ(get_i32(order.data() + 2 * orderline::SIZE, orderline::AMOUNT), 777);
    EXPECT_EQ(get_i32(order.data() + 199 * orderline::SIZE, orderline::AMOUNT), -1000);
}

// Levels 2 to 4 go at LEVELPRICE and the next two 4-byte steps. The stock reference is written
// with put_be32, and fill_line_from_item copies it raw, so get_be32 reads it back equal.
std::vector<uint8_t> make_item(int32_t first, int32_t l2, int32_t l3, int32_t l4, int32_t chop) {
    std::vector<uint8_t> item(inv::SIZE, 0);
    put_text(item.data(), inv::ITEMNUMBER, inv::ITEMNUMBER_LEN, "OAK1");
    put_text(item.data(), inv::DESCRIPTION, inv::DESCRIPTION_LEN, "OAK MOULDING 1 1/2");
    put_i32(item.data(), inv::LENGTHPRICE, first);
    put_i32(item.data(), inv::LEVELPRICE, l2);
    put_i32(item.data(), inv::LEVELPRICE + 4, l3);
    put_i32(item.data(), inv::LEVELPRICE + 8, l4);
    put_i32(item.data(), inv::CHOPPRICE, chop);
    put_f32(item.data(), inv::WIDTH, 1.5f);
    put_be32(item.data(), inv::STOCKREF, make_stock_ref(40));
    return item;
}

// Chop lines and area items ignore the level and fall back to the first price when the chop price
// is 0. Other codes, rail codes included, take levels 2 to 4 by offset, and levels 0 and 5 take
// the first price. "ACX" is no area item, so at level 2 it gives 200.
TEST(ItemUnitPrice, ChopAndAreaTakeTheChopPriceOthersTheLevel) {
    auto item = make_item(100, 200, 300, 400, 250);
    auto no_chop = make_item(100, 200, 300, 400, 0);
    struct Case {
        const std::vector<uint8_t>* item;
        const char* code;
        int level;
        int32_t price;
    } cases[] = {
        {&item, "+OAK1", 3, 250}, {&no_chop, "+OAK1", 3, 100}, {&item, "AC", 2, 250},
        {&item, "RVAC", 0, 250},  {&item, "OAK1", 0, 100},     {&item, "OAK1", 1, 100},
        {&item, "OAK1", 2, 200},  {&item, "OAK1", 3, 300},     {&item, "OAK1", 4, 400},
        {&item, "OAK1", 5, 100},  {&item, "/OAK1", 4, 400},    {&item, "ACX", 2, 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(item_unit_price(c.item->data(), c.code, c.level), c.price)
            << c.code << " level " << c.level;
}

// The plain line starts with both chop sizes and a 30 1/4 rail length. Filling it at level 2
// clears them all and sets the level-2 price of 200.
TEST(FillLine, DescriptionQuantityWidthStockAndClearedDimensions) {
    auto item = make_item(100, 200, 300, 400, 250);
    Line plain = make_line({"OAK1", 0, 5, 16, 1, 2, 20, 0, 0, 30, 1, 4, 0.0f});
    fill_line_from_item(plain.data(), item.data(), 2);
    EXPECT_EQ(get_text(plain.data(), orderline::DESCRIPTION, orderline::DESCRIPTION_LEN),
              "OAK MOULDING 1 1/2");
    EXPECT_EQ(get_f32(plain.data(), orderline::QUANTITY), 1.0f);
    EXPECT_EQ(get_f32(plain.data(), orderline::WIDTH), 1.5f);
    EXPECT_EQ(get_be32(plain.data(), orderline::STOCKREF), make_stock_ref(40));
    EXPECT_EQ(get_i32(plain.data(), orderline::UNITPRICE), 200);
    // Every byte from the first chop size up to, but not including, the discount must be zero, and
    // so must the four rail bytes.
    for (size_t off = orderline::CHOP1_WHOLE; off < orderline::LINEDISCOUNT; off++)
        EXPECT_EQ(plain[off], 0) << off;
    for (size_t off = orderline::RAIL_WHOLE; off < orderline::RAIL_WHOLE + 4; off++)
        EXPECT_EQ(plain[off], 0) << off;

    // A chop line keeps its size; the short text leads the description.
    put_text(item.data(), inv::SHORTTEXT, inv::SHORTTEXT_LEN, "OK");
    // A chop code keeps its sizes and takes the chop price of 250 despite level 2.
    Line chop = make_line({"+OAK1", 0, 5, 16, 1, 2, 20});
    fill_line_from_item(chop.data(), item.data(), 2);
    EXPECT_EQ(get_text(chop.data(), orderline::DESCRIPTION, orderline::DESCRIPTION_LEN),
              "OK      OAK MOULDING 1 1/2");
    EXPECT_EQ(get_i16(chop.data(), orderline::CHOP1_WHOLE), 16);
    EXPECT_EQ(chop[orderline::CHOP1_NUM], 1);
    EXPECT_EQ(get_i32(chop.data(), orderline::UNITPRICE), 250);
}

// An all-zero account has 0 net days, hence "COD". Setting 30 days and 2 percent gives the Net
// form.
TEST(OrderText, TermsAndMoney) {
    std::vector<uint8_t> a(acct::SIZE, 0);
    EXPECT_EQ(terms_text(a.data()), "COD");
    a[acct::NETDAYS] = 30;
    a[acct::DISCOUNTPCT] = 2;
    EXPECT_EQ(terms_text(a.data()), "Net 30, 2%");
    EXPECT_EQ(item_of_code("+OAK1"), "OAK1");
    EXPECT_EQ(item_of_code("/OAK1"), "OAK1");
    EXPECT_EQ(item_of_code("OAK1"), "OAK1");
    EXPECT_EQ(dollars(250), "2.50");
    // "%-6.2F" left-justifies the amount in six characters; "-19.99" fills them exactly, so no
    // padding shows.
    EXPECT_EQ(dollars(-1999, "%-6.2F"), "-19.99");
}

}  // namespace
}  // namespace pb::client
