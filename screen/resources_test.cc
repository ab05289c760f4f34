// Character sets, palette, window font record and object tables.
#include "screen/resources.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/byte_order.h"
#include "screen/block_file.h"
#include "screen/screen_test_util.h"

namespace pb::screen {
namespace {

using test::Bytes;

class ResourcesTest : public test::ScreenTest {};

// Each of the kCharsetSize bytes at offset 65152 of a 21-page file holds i*7, and every loaded
// byte must be its bitwise complement: for i = 1 the file holds 7 and the set must hold 0xF8
// (248).
TEST_F(ResourcesTest, CharacterSetIsBlock21ComplementedInMemory) {
    Bytes file(21 * kPageSize, 0);
    for (int i = 0; i < kCharsetSize; i++) file[65152 + i] = static_cast<uint8_t>(i * 7);
    test::write_file(dir + "/set.bk", file);
    std::array<uint8_t, kCharsetSize> set{};
    ASSERT_TRUE(load_charset("set.bk", &set));
    for (int i = 0; i < kCharsetSize; i++) ASSERT_EQ(set[i], static_cast<uint8_t>(~(i * 7))) << i;

    // A file one byte shorter than 21 pages is refused, as is a name with no file behind it; both
    // cases return false.
    test::write_file(dir + "/short.bk", Bytes(21 * kPageSize - 1, 0));
    EXPECT_FALSE(load_charset("short.bk", &set));
    EXPECT_FALSE(load_charset("missing.bk", &set));
}

// A 1027-byte palette.dat, one byte short of the 1028 the loader wants, makes load_palette return
// true and rewrite the file as the header bytes 00 03 00 01 followed by the 1024-byte system
// palette.
TEST_F(ResourcesTest, ShortPaletteIsRebuiltFromTheSystemPalette) {
    test::write_file(dir + "/palette.dat", Bytes(1027, 0x11));
    std::array<uint8_t, kPaletteFileSize> file{};
    std::array<Pixel, 256> colours{};
    EXPECT_TRUE(load_palette(&file, &colours));
    Bytes written = test::read_file(dir + "/palette.dat");
    ASSERT_EQ(written.size(), 1028u);
    EXPECT_EQ(written[0], 0x00);
    EXPECT_EQ(written[1], 0x03);
    EXPECT_EQ(written[2], 0x00);
    EXPECT_EQ(written[3], 0x01);
    // The system palette has 256 four-byte entries, so entry 8 starts at byte 8*4 = 32 and its
    // red, green and blue are sys[32], sys[33] and sys[34].
    uint8_t sys[1024];
    system_palette(sys);
    EXPECT_EQ(0, std::memcmp(written.data() + 4, sys, 1024));
    // Index 16 comes from entry 8.
    EXPECT_EQ(colours[16], rgb(sys[32], sys[33], sys[34]));
}

// Entry i of this well-formed file is (i, 255-i, 9). Indices below 16 must get fixed colours
// whatever the file holds, and index n from 16 up takes entry n-8: index 16 reads entry 8, giving
// (8, 247, 9), and index 255 reads entry 247, giving (247, 8, 9).
TEST_F(ResourcesTest, ColourTableFixedBelow16AndPaletteEntryMinus8Above) {
    Bytes pal(1028, 0);
    pal[1] = 3;
    pal[3] = 1;
    for (int i = 0; i < 256; i++) {
        pal[4 + 4 * i] = static_cast<uint8_t>(i);
        pal[5 + 4 * i] = static_cast<uint8_t>(255 - i);
        pal[6 + 4 * i] = 9;
    }
    test::write_file(dir + "/palette.dat", pal);
    std::array<uint8_t, kPaletteFileSize> file{};
    std::array<Pixel, 256> colours{};
    // With an intact file the loader rewrites nothing and returns false, unlike the rebuild case
    // above.
    EXPECT_FALSE(load_palette(&file, &colours));
    // Index and expected colour pairs, checked one by one so that a failure names its index.
    struct {
        int index;
        Pixel want;
    } cases[] = {
        {0, rgb(0, 0, 0)},      {1, rgb(0, 255, 255)},   {3, rgb(255, 255, 255)},
        {4, rgb(255, 0, 0)},    {8, rgb(128, 128, 128)}, {11, rgb(192, 192, 192)},
        {15, rgb(128, 128, 0)}, {16, rgb(8, 247, 9)},    {255, rgb(247, 8, 9)},
    };
    for (auto c : cases) EXPECT_EQ(colours[c.index], c.want) << c.index;
}

// store_winfont writes vistrel/winfont.dat with the same 60 bytes it leaves in rec: point size in
// byte 0, weight read by get_i32 at offset 17, and the face as a nul-terminated string from offset
// 29.
TEST_F(ResourcesTest, ChosenWindowFontIsStoredWholeAndReadBack) {
    WinFont f;
    f.point_size = 14;
    f.height = -19;
    f.weight = 700;
    f.italic = 1;
    f.quality = 3;
    f.pitch_family = 0x22;
    f.face = "DejaVu Serif";
    uint8_t rec[kWinFontFileSize] = {};
    ASSERT_TRUE(store_winfont(f, rec));
    Bytes file = test::read_file(dir + "/vistrel/winfont.dat");
    ASSERT_EQ(file.size(), 60u);
    EXPECT_EQ(0, std::memcmp(file.data(), rec, 60));
    EXPECT_EQ(file[0], 14);
    EXPECT_EQ(get_i32(file.data(), 17), 700);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 29)), "DejaVu Serif");

    // The engine reads "winfont.dat" from the current directory.
    test::write_file(dir + "/winfont.dat", file);
    // The round trip through load_winfont and decode_winfont must give back each field set above.
    uint8_t back[kWinFontFileSize] = {};
    ASSERT_TRUE(load_winfont(back));
    WinFont g;
    decode_winfont(back, &g);
    EXPECT_EQ(g.point_size, 14);
    EXPECT_EQ(g.height, -19);
    EXPECT_EQ(g.weight, 700);
    EXPECT_EQ(g.italic, 1);
    EXPECT_EQ(g.pitch_family, 0x22);
    EXPECT_EQ(g.face, "DejaVu Serif");

    std::remove((dir + "/winfont.dat").c_str());
    // 0x5A fills the buffer as a marker, so any byte written by a failed load would show.
    uint8_t keep[kWinFontFileSize];
    std::memset(keep, 0x5A, sizeof keep);
    EXPECT_FALSE(load_winfont(keep));
    EXPECT_EQ(keep[0], 0x5A);  // a missing file leaves the record as it was
}

// A moxtbl record: key, name, parts (each 11 + N bytes), two zero bytes.
Bytes mox_record(int key, const std::string& name, std::initializer_list<Bytes> parts) {
    // Records are a fixed 1000 bytes. The zero fill supplies byte 0 and the two zero bytes that
    // end the part list after the last part. The key goes as 16 bits at offset 1, the name length
    // at 3, the name from 4, and the parts straight after it.
    Bytes r(1000, 0);
    put_be16(r.data(), 1, static_cast<uint16_t>(key));
    r[3] = static_cast<uint8_t>(name.size());
    std::memcpy(&r[4], name.data(), name.size());
    size_t at = 4 + name.size();
    for (const Bytes& p : parts) {
        std::memcpy(&r[at], p.data(), p.size());
        at += p.size();
    }
    return r;
}

// The 11-byte part header has the placement as 16 bits at offset 0 and the data length at byte 10,
// so part(7, {1, 2, 3}) is 14 bytes long.
Bytes part(int placement, Bytes data) {
    Bytes p(11, 0);
    put_be16(p.data(), 0, static_cast<uint16_t>(placement));
    p[10] = static_cast<uint8_t>(data.size());
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

// A 320-byte library record with its 16-bit total at offset 3 and data from offset 13. The entry
// length is total - 13, so 13 gives an empty entry and 18 gives 5 bytes of fill.
Bytes lib_record(int total, uint8_t fill) {
    Bytes r(320, 0xEE);
    put_be16(r.data(), 3, static_cast<uint16_t>(total));
    for (int i = 13; i < 320; i++) r[i] = fill;
    return r;
}

// Two 1000-byte records plus 500 bytes of 0x33 padding. The third record is only half present, so
// it is not counted. object_bytes yields the key, the parts and the two zero bytes but not the
// name, and object numbers start at 1.
TEST_F(ResourcesTest, ObjectTableOf2500BytesYieldsTwoObjects) {
    Bytes mox = test::cat({mox_record(0x0102, "ONE", {part(7, {1, 2, 3})}),
                           mox_record(0x0304, "TWO", {part(9, {}), part(5, {4})})});
    mox.resize(2500, 0x33);
    test::write_file(dir + "/moxtbl.dat", mox);
    test::write_file(dir + "/vw.lib", test::cat({lib_record(13, 1), lib_record(13 + 5, 2)}));
    ObjectTables t;
    ASSERT_EQ(load_object_tables(&t), ObjectLoad::loaded);
    EXPECT_EQ(t.object_count, 2);
    const uint8_t *b, *end;
    ASSERT_TRUE(object_bytes(t, 1, &b, &end));
    Bytes one(b, end);
    EXPECT_EQ(one, test::cat({Bytes{1, 2}, part(7, {1, 2, 3}), Bytes{0, 0}}));
    ASSERT_TRUE(object_bytes(t, 2, &b, &end));
    EXPECT_EQ(Bytes(b, end), test::cat({Bytes{3, 4}, part(9, {}), part(5, {4}), Bytes{0, 0}}));
    EXPECT_FALSE(object_bytes(t, 3, &b, &end));  // first unread record: not defined
    EXPECT_FALSE(object_bytes(t, 4, &b, &end));
    EXPECT_FALSE(object_bytes(t, 0, &b, &end));

    // Library: T = 13 gives an empty entry; slots in use = entries + 1.
    EXPECT_EQ(t.library_in_use, 3);
    // The longest entry is the 5 bytes of record 2 (total 18).
    EXPECT_EQ(t.largest_entry, 5);
    ASSERT_TRUE(library_entry(t, 1, &b, &end));
    EXPECT_EQ(end - b, 0);
    ASSERT_TRUE(library_entry(t, 2, &b, &end));
    EXPECT_EQ(Bytes(b, end), Bytes(5, 2));
    // Only two records are present, so entry 3 is out of range.
    EXPECT_FALSE(library_entry(t, 3, &b, &end));
}

// load_object_tables reports missing when either file is absent: first vw.lib is removed, then
// moxtbl.dat.
TEST_F(ResourcesTest, ObjectTableFailures) {
    ObjectTables t;
    std::remove((dir + "/vw.lib").c_str());
    EXPECT_EQ(load_object_tables(&t), ObjectLoad::missing);
    std::remove((dir + "/moxtbl.dat").c_str());
    test::write_file(dir + "/vw.lib", {});
    EXPECT_EQ(load_object_tables(&t), ObjectLoad::missing);

    // Parts running past their record and lengths outside a library record
    // are cut, never read past the record.
    // Four parts of 266 bytes: the fourth would end past the record.
    Bytes p255 = part(0x0102, Bytes(255, 9));
    // Name "X" puts the parts at offset 5, and three full parts fill 3*266 = 798 bytes. The next
    // two lines make a fourth header at 803, with a nonzero placement byte so it is not taken for
    // the end and with length 255, so it would end at 803 + 11 + 255 = 1069, past 1000. Only the
    // three whole parts are kept.
    Bytes r = mox_record(1, "X", {p255, p255, p255});
    r[4 + 1 + 3 * 266] = 0x01;
    r[4 + 1 + 3 * 266 + 10] = 255;
    test::write_file(dir + "/moxtbl.dat", r);
    // A total of 0x7FFF is far larger than the 320-byte record, so the entry length comes out as
    // 0.
    test::write_file(dir + "/vw.lib", lib_record(0x7FFF, 3));
    ASSERT_EQ(load_object_tables(&t), ObjectLoad::loaded);
    const uint8_t *b, *end;
    ASSERT_TRUE(object_bytes(t, 1, &b, &end));
    EXPECT_EQ(end - b, 2 + 3 * 266 + 2);
    ASSERT_TRUE(library_entry(t, 1, &b, &end));
    EXPECT_EQ(end - b, 0);

    // Many objects fill the area: result 1.
    Bytes big;
    // Each of the 120 objects has four parts of 211 bytes, so it is 2 + 844 + 2 = 848 bytes once
    // loaded. Together they make the loader report full.
    for (int i = 0; i < 120; i++) {
        Bytes rec = mox_record(i, "",
                               {part(2, Bytes(200, 1)), part(2, Bytes(200, 1)),
                                part(2, Bytes(200, 1)), part(2, Bytes(200, 1))});
        big.insert(big.end(), rec.begin(), rec.end());
    }
    test::write_file(dir + "/moxtbl.dat", big);
    EXPECT_EQ(load_object_tables(&t), ObjectLoad::full);
}

}  // namespace
}  // namespace pb::screen
