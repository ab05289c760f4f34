// Byte order accessors: every width and order against known bytes, signed
// and float values, and the bytes around a field left as they were.
#include "base/byte_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace pb {
namespace {

using Bytes = std::vector<uint8_t>;

// The field sits at offset 1 of a buffer filled with 0xAA: the neighbours
// must survive every write.
Bytes field(size_t size) { return Bytes(size + 2, 0xAA); }

// Checks only the pad byte on each side of the field: the one at offset 0 and the one at size + 1.
// A write that starts one byte early or runs one byte long changes one of them.
void expect_neighbours(const Bytes& b) {
    EXPECT_EQ(b.front(), 0xAA);
    EXPECT_EQ(b.back(), 0xAA);
}

// Each case gives a value together with its bytes as stored. The last two cases set the top bit of
// the highest byte, so the 24-bit shift of that byte has to end up in an unsigned 32-bit value.
TEST(ByteOrder, UnsignedAgainstKnownBytes) {
    struct Case {
        int width;
        bool big;
        uint64_t value;
        Bytes bytes;
    } cases[] = {
        {2, false, 0x1234, {0x34, 0x12}},
        {2, true, 0x1234, {0x12, 0x34}},
        {4, false, 0x12345678, {0x78, 0x56, 0x34, 0x12}},
        {4, true, 0x12345678, {0x12, 0x34, 0x56, 0x78}},
        {8, false, 0x0102030405060708, {8, 7, 6, 5, 4, 3, 2, 1}},
        {8, true, 0x0102030405060708, {1, 2, 3, 4, 5, 6, 7, 8}},
        {4, false, 0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
        {4, true, 0x80000000, {0x80, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << (c.big ? " be " : " le ") << c.value);
        Bytes b = field(size_t(c.width));
        uint64_t got = 0;
        // The width picks the accessor pair, and the value is narrowed to that width first. For
        // example, 0x1234 is passed as a uint16_t.
        if (c.width == 2) {
            c.big ? put_be16(b.data(), 1, uint16_t(c.value))
                  : put_u16(b.data(), 1, uint16_t(c.value));
            got = c.big ? get_be16(b.data(), 1) : get_u16(b.data(), 1);
        } else if (c.width == 4) {
            c.big ? put_be32(b.data(), 1, uint32_t(c.value))
                  : put_u32(b.data(), 1, uint32_t(c.value));
            got = c.big ? get_be32(b.data(), 1) : get_u32(b.data(), 1);
        } else {
            c.big ? put_be64(b.data(), 1, c.value) : put_u64(b.data(), 1, c.value);
            got = c.big ? get_be64(b.data(), 1) : get_u64(b.data(), 1);
        }
        // Drops the pad byte at each end before comparing. For {4, false, 0x12345678} the whole
        // buffer reads AA 78 56 34 12 AA.
        EXPECT_EQ(Bytes(b.begin() + 1, b.end() - 1), c.bytes);
        EXPECT_EQ(got, c.value);
        expect_neighbours(b);
        // Reading from the field's own start is the same as from an offset.
        EXPECT_EQ(c.width == 2   ? (c.big ? get_be16(b.data() + 1) : get_u16(b.data() + 1))
                  : c.width == 4 ? (c.big ? get_be32(b.data() + 1) : get_u32(b.data() + 1))
                                 : (c.big ? get_be64(b.data() + 1) : get_u64(b.data() + 1)),
                  c.value);
    }
}

// A negative value goes through the unsigned accessors as its two's-complement bits. For example,
// -2 in 16 bits reads back unsigned as 0xFFFE.
TEST(ByteOrder, SignedValuesKeepTheirSign) {
    Bytes b = field(8);
    put_i16(b.data(), 1, -2);
    EXPECT_EQ(get_i16(b.data(), 1), -2);
    EXPECT_EQ(get_u16(b.data(), 1), 0xFFFE);
    put_i32(b.data(), 1, -100000);
    EXPECT_EQ(get_i32(b.data(), 1), -100000);
    put_i64(b.data(), 1, -5000000000LL);
    EXPECT_EQ(get_i64(b.data(), 1), -5000000000LL);
    // b[8] is the top byte of the 64-bit field at offset 1, and it is written by the second
    // put_u32. It is 0xFF only if the sign of -5000000000 reached the upper half.
    EXPECT_EQ(b[8], 0xFF);
    expect_neighbours(b);
}

TEST(ByteOrder, FloatsAsIeeeBitsInEitherOrder) {
    Bytes b = field(8);
    put_f32(b.data(), 1, 1.5f);  // 0x3FC00000
    EXPECT_EQ(Bytes(b.begin() + 1, b.begin() + 5), (Bytes{0x00, 0x00, 0xC0, 0x3F}));
    EXPECT_EQ(get_f32(b.data(), 1), 1.5f);
    put_be_f32(b.data(), 1, 1.5f);
    EXPECT_EQ(Bytes(b.begin() + 1, b.begin() + 5), (Bytes{0x3F, 0xC0, 0x00, 0x00}));
    EXPECT_EQ(get_be_f32(b.data(), 1), 1.5f);
    put_f64(b.data(), 1, -2.25);  // 0xC002000000000000
    // In the little-endian double at offsets 1 to 8, the two top bytes land last: 0x02 at b[7] and
    // 0xC0 at b[8].
    EXPECT_EQ(b[8], 0xC0);
    EXPECT_EQ(b[7], 0x02);
    EXPECT_EQ(get_f64(b.data(), 1), -2.25);
    put_be_f64(b.data(), 1, -2.25);
    // Big-endian puts the top byte first, at the start of the field.
    EXPECT_EQ(b[1], 0xC0);
    EXPECT_EQ(get_be_f64(b.data(), 1), -2.25);
    // NaN is checked with isnan rather than EXPECT_EQ, because a NaN never compares equal, even to
    // itself.
    put_f64(b.data(), 1, std::nan(""));
    EXPECT_TRUE(std::isnan(get_f64(b.data(), 1)));
    expect_neighbours(b);
}

// Each append lands after what the buffer already held ("x", 9), in its own order. For example,
// 0x01020304 little-endian becomes 04 03 02 01, and 0x0506 big-endian becomes 05 06.
TEST(ByteOrder, AppendingGrowsStringsAndVectors) {
    std::string s = "x";
    append_u32(&s, 0x01020304);
    append_be16(&s, 0x0506);
    EXPECT_EQ(s, std::string("x\x04\x03\x02\x01\x05\x06", 7));
    Bytes v = {9};
    append_u16(&v, 0x0102);
    append_be32(&v, 0x03040506);
    EXPECT_EQ(v, (Bytes{9, 2, 1, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace pb
