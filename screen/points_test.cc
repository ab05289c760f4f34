// Data points: value formats and transforms, and the page walk, update
// cycle, entry dialog and verification of an engine talking to a fake host.
#include "screen/points.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "screen/block_file.h"
#include "screen/page_compile.h"
#include "screen/records.h"
#include "screen/screen_test_util.h"

namespace pb::screen {
namespace {

using test::Bytes;

// Returns the four bytes of v in the order put_u32 writes them; the format cases below read such
// bytes back as the host's value (0xDEADBEEF shows as "deadbeef").
Bytes le32(uint32_t v) {
    Bytes b(4);
    put_u32(b.data(), 0, v);
    return b;
}
// Returns the four bytes of f as put_f32 writes them. These serve both as F and E values from the
// host and as the k1 and k2 constants of stored transformed field records, which the record layout
// gives as little-endian floats.
Bytes float_le(float f) {
    Bytes b(4);
    put_f32(b.data(), 0, f);
    return b;
}

// Each case pairs value bytes with the text the field shows. Signed types take the sign from the
// top bit: 0xFF is -1, and 0x30 0xF8 read low byte first is 0xF830, or -2000. F uses width integer
// digits plus a point and the decimals, so 3 and 2 give six characters (" -1.50"). X and Y hold
// big-endian floats: 0x42F78000 is 123.75. A zero byte in an A value shows as a blank.
TEST(ValueFormat, TypesShowAsTheirFormats) {
    struct Case {
        char type;
        int width, decimals;
        Bytes value;
        std::string shown;
    } cases[] = {
        {'I', 2, 0, {7}, "07"},
        {'I', 3, 0, {7}, "  7"},
        {'I', 1, 0, {0xFF}, "-1"},
        {'I', 4, 0, {0x30, 0xF8}, "-2000"},
        {'I', 6, 0, le32(123456), "123456"},
        {'H', 3, 0, {0x0A, 0x00}, "00a"},
        {'H', 2, 0, {0xFF}, "ff"},
        {'H', 8, 0, le32(0xDEADBEEF), "deadbeef"},
        {'F', 3, 2, float_le(-1.5f), " -1.50"},
        {'F', 3, 2, float_le(123.45f), "123.45"},
        {'X', 3, 2, {0x42, 0xF7, 0x80, 0x00}, "123.75"},  // big-endian
        {'E', 1, 2, float_le(1500.0f), "1.50e+03"},
        {'E', 1, 2, float_le(-1500.0f), "-1.50e+03"},
        {'Y', 1, 2, {0x44, 0xBB, 0x80, 0x00}, "1.50e+03"},
        {'A', 4, 0, {'a', 0, 'b', 'c'}, "a bc"},
    };
    // The byte count of every case must equal value_size for its type and width, so a case with
    // wrong-sized bytes fails before it is formatted. A nullptr transform shows the host value
    // unchanged.
    for (const Case& c : cases) {
        EXPECT_EQ(value_size(c.type, c.width), static_cast<int>(c.value.size())) << c.shown;
        EXPECT_EQ(format_value(c.type, c.width, c.decimals, c.value.data(),
                               static_cast<int>(c.value.size()), nullptr),
                  c.shown);
    }
    // An 8-byte D value of 2.5 under '*' with k1 = 2 becomes 5.0 before formatting, shown in
    // exponent form with one decimal.
    Bytes dv(8);
    put_f64(dv.data(), 0, 2.5);
    Transform twice{'*', 2, 0};
    EXPECT_EQ(format_value('D', 1, 1, dv.data(), 8, &twice), "5.0e+00");
}

// For I, widths up to 3 fit in 1 byte, 4 and 5 in 2, and 6 in 4. For H, width 2 takes 1 byte, 3
// and 4 take 2, and 5 takes 4. A takes its width, D always takes 8, and the unknown letter Q gives
// 0.
TEST(ValueFormat, ValueSizesByWidth) {
    struct Case {
        char type;
        int width, size;
    } cases[] = {{'I', 3, 1}, {'I', 4, 2}, {'I', 5, 2},   {'I', 6, 4}, {'H', 2, 1}, {'H', 3, 2},
                 {'H', 4, 2}, {'H', 5, 4}, {'A', 12, 12}, {'D', 3, 8}, {'Q', 3, 0}};
    for (const Case& c : cases) EXPECT_EQ(value_size(c.type, c.width), c.size) << c.type << c.width;
}

// Worked values: '*' with k1 = 2 maps 10 to 20; '+' with 5 maps 10 to 15; 'I' with 3 and 1 maps 10
// to 31, that is 3 x 10 + 1; 'L' with 0.5 and -2 maps 10 to 3; 'P' with 2 maps -4 to -8. 'S' and
// 'Q' leave the value as it is, even with non-zero constants.
TEST(Transforms, ForwardAndInverseAreEachOthersUndoing) {
    struct Case {
        Transform t;
        double host, shown;
    } cases[] = {
        {{'*', 2, 0}, 10, 20},    {{'+', 5, 0}, 10, 15}, {{'I', 3, 1}, 10, 31},
        {{'L', 0.5f, -2}, 10, 3}, {{'P', 2, 0}, -4, -8}, {{'S', 9, 9}, 10, 10},
        {{'Q', 9, 9}, 10, 10},
    };
    // Both directions are checked for every case, so each inverse must return the host value from
    // the shown one.
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(transform_forward(c.t, c.host), c.shown) << c.t.letter;
        EXPECT_DOUBLE_EQ(transform_inverse(c.t, c.shown), c.host) << c.t.letter;
    }
    // C shows unchanged but enters with k1 taken off.
    Transform c{'C', 4, 0};
    EXPECT_DOUBLE_EQ(transform_forward(c, 10), 10);
    EXPECT_DOUBLE_EQ(transform_inverse(c, 10), 6);
}

// When the lengths are equal, the result keeps only the characters that differ and puts NUL in the
// others. Identical texts give "", not a run of NULs. A change of length ("" to "  7", "99" to
// "100") returns the whole new text.
TEST(ChangedCells, OnlyChangedCharactersRemain) {
    // The literal is split so that the last "\0" and "6" are not read as a single octal escape.
    // The explicit length of 6 keeps the embedded NULs in the std::string.
    EXPECT_EQ(changed_cells("123.45", "123.46"), std::string("\0\0\0\0\0"
                                                             "6",
                                                             6));
    EXPECT_EQ(changed_cells("123.45", "123.45"), "");
    EXPECT_EQ(changed_cells("", "  7"), "  7");
    EXPECT_EQ(changed_cells("99", "100"), "100");
}

// ---------------------------------------------------------------------------
// An engine with points and a fake host.

class FakeHost : public HostChannel {
  public:
    // Logs every command with its data before anything else, so even failed exchanges can be
    // counted. With fail set, every exchange returns 0xFF. Otherwise the reply carries scan for
    // command 6, info for command 10, and for command 3 the id looked up by name, with four 0xFF
    // bytes for a name that is not known.
    int exchange(uint8_t command, const uint8_t* data, size_t n, bool want_reply, HostReply* reply,
                 int) override {
        sent.emplace_back(command, Bytes(data, data + n));
        if (fail) return 0xFF;
        if (!want_reply) return 0;
        Bytes d;
        if (command == kHostScan) d = scan;
        if (command == kHostResolve) {
            // Point names arrive blank-padded, so only the text before the first blank is used as
            // the lookup key.
            std::string name(reinterpret_cast<const char*>(data), n);
            name = name.substr(0, name.find(' '));
            auto it = ids.find(name);
            d = it != ids.end() ? it->second : Bytes{0xFF, 0xFF, 0xFF, 0xFF};
        }
        if (command == kHostInfo) d = info;
        // Replies are four header bytes with the big-endian data length at offset 0, followed by
        // the data.
        if (reply) {
            reply->assign(4, 0);
            put_be16(reply->data(), 0, uint16_t(d.size()));
            reply->insert(reply->end(), d.begin(), d.end());
        }
        return 0;
    }
    // According to host_request's contract, a false result here makes the next failed exchange
    // show the IO FAILURE message and end the program.
    bool reset() override { return resets_ok; }
    // Returns the payloads of all logged exchanges of one command, in the order they were sent.
    std::vector<Bytes> of(uint8_t cmd) const {
        std::vector<Bytes> out;
        for (const auto& s : sent)
            if (s.first == cmd) out.push_back(s.second);
        return out;
    }
    std::vector<std::pair<uint8_t, Bytes>> sent;
    Bytes scan, info;
    std::map<std::string, Bytes> ids;
    bool fail = false;
    bool resets_ok = true;
};

// Builds a stored 0xDC record: the operation byte, the 32-bit identifier in big-endian order, the
// name length and the name as given. Padding of the name is left to the caller.
Bytes point(uint32_t id, const std::string& name) {
    Bytes b = {kOpPointId};
    append_be32(&b, id);
    b.push_back(static_cast<uint8_t>(name.size()));
    for (char c : name) b.push_back(static_cast<uint8_t>(c));
    return b;
}

// Builds an 11-byte stored 0xC9 record. Its font byte is 0xFF, which is above 0x80 and so keeps
// the current font. Element 1 is the default, so address offsets only come from elements given
// explicitly.
Bytes field(int x, int y, char type, int width, int decimals, int element = 1, int colour = 3) {
    Bytes b = {kOpField};
    test::be(b, {x, y});
    b.insert(b.end(), {uint8_t(colour), uint8_t(type), uint8_t(width), uint8_t(decimals),
                       uint8_t(element), 0xFF});
    return b;
}

// Builds a 0xCA record with colour 3, element 1, font 0xFF and n = 2 constants after the transform
// letter, which gives 13 + 4 x 2 = 21 bytes.
Bytes xfield(int x, int y, char type, int width, int decimals, char letter, float k1, float k2) {
    Bytes b = {kOpFieldTransformed};
    test::be(b, {x, y});
    b.insert(b.end(),
             {3, uint8_t(type), uint8_t(width), uint8_t(decimals), 1, 0xFF, 2, uint8_t(letter)});
    Bytes a = float_le(k1), c = float_le(k2);
    b.insert(b.end(), a.begin(), a.end());
    b.insert(b.end(), c.begin(), c.end());
    return b;
}

class PointsTest : public test::ScreenTest {
  protected:
    // The host and the hooks must be in place before start(), so that every page opened by a test
    // goes through the data point walk and reaches the fake host.
    void SetUp() override {
        ScreenTest::SetUp();
        pts.host = &host;
        install_points(e, &pts);
        start();
    }
    // The live field records of the hot list.
    std::vector<const uint8_t*> fields() const {
        std::vector<const uint8_t*> out;
        for (size_t i = 0; i < e.hot.size(); i++) {
            const uint8_t* r = e.hot.record(i);
            if (r[0] == kOpField || r[0] == kOpFieldTransformed || r[0] == kOpFieldSequenced)
                out.push_back(r);
        }
        return out;
    }
    // The address is the first four bytes of an entry block, in big-endian order.
    uint32_t address(const Bytes& block) const { return get_be32(block.data()); }
    FakeHost host;
    Points pts;
};

TEST_F(PointsTest, OffsetRecordAddsToThePointAddress) {
    put_page("p.bk", 1,
             test::cat({{0x81},
                        point(0x01000100, "TEMP    "),
                        field(100, 100, 'I', 3, 0),
                        point(16, "*OFFSET*"),
                        field(100, 500, 'I', 3, 0, 3)}));
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayLive), 0);
    auto lists = host.of(kHostScanList);
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].size(), 16u);
    // The single command 5 payload holds one 8-byte entry block per live field, in page order.
    Bytes first(lists[0].begin(), lists[0].begin() + 8),
        second(lists[0].begin() + 8, lists[0].end());
    EXPECT_EQ(address(first), 0x01000100u);
    // Element 3 of a 1-byte value adds 2 more.
    EXPECT_EQ(address(second), 0x01000100u + 16 + 2);
    EXPECT_EQ(second[4], 1);
    EXPECT_EQ(second[5], 3);
    EXPECT_EQ(second[7], 'I');
    // The page start went to the host first, in the registering mode.
    EXPECT_EQ(host.sent.front().first, kHostPageStart);
    // The info text is the trimmed point name with its reference in page order, plus the offset
    // sum when offset records came before the field.
    EXPECT_EQ(info_text(pts, fields()[1]), "TEMP (1) with OFFSET of 16 BYTES");
    EXPECT_EQ(info_text(pts, fields()[0]), "TEMP (1)");
}

// The point record with a blank name ends the live part. Neither the field after it nor the page
// target reaches the hot list, and the scan list holds a single 8-byte block.
TEST_F(PointsTest, BlankNamedPointEndsTheLivePart) {
    put_page("p.bk", 1,
             test::cat({{0x81},
                        point(0x01000000, "A"),
                        field(100, 100, 'I', 3, 0),
                        point(0, "  "),
                        field(100, 500, 'I', 3, 0),
                        test::page_target(0, 0, 100, 100, 2)}));
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayLive), 0);
    EXPECT_EQ(fields().size(), 1u);
    EXPECT_EQ(host.of(kHostScanList).at(0).size(), 8u);
    for (size_t i = 0; i < e.hot.size(); i++) EXPECT_NE(e.hot.record(i)[0], kOpPageTarget);
}

// This page has no 0x81 page start. The second open must not add to the first one's records, so
// the hot list still has the size of one walk and the last scan list holds one block.
TEST_F(PointsTest, ReopeningAPageWithoutPageStartKeepsOneHotList) {
    put_page("p.bk", 1, test::cat({point(0x01000000, "A"), field(100, 100, 'I', 3, 0)}));
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayCompile), 0);
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayCompile), 0);
    EXPECT_EQ(e.hot.size(), 2u);
    EXPECT_EQ(host.of(kHostScanList).back().size(), 8u);
}

// Draw mode sends command 14 and no scan list, so an update has no field to fill and returns 0. A
// later compile-mode open of the same page does register it, exactly once.
TEST_F(PointsTest, DrawingOnlyModeRegistersNothing) {
    put_page("p.bk", 1, test::cat({{0x81}, point(0x01000000, "A"), field(100, 100, 'I', 3, 0)}));
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayDraw), 0);
    EXPECT_TRUE(host.of(kHostScanList).empty());
    EXPECT_EQ(host.sent.front().first, kHostPageStartOther);
    host.scan = {5};
    EXPECT_EQ(update_values(e, pts, 1000), 0);  // no field takes a value
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayCompile), 0);
    EXPECT_EQ(host.of(kHostScanList).size(), 1u);
}

TEST_F(PointsTest, UpdateRedrawsOnlyTheChangedCell) {
    put_page("p.bk", 1, test::cat({{0x81}, point(0x01000000, "T"), field(0, 0, 'F', 3, 2)}));
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayLive), 0);
    host.scan = float_le(123.45f);
    ASSERT_EQ(update_values(e, pts, 1000), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fields()[0] + field::TEXT), 6), "123.45");
    // The same second does nothing; the same value draws nothing.
    EXPECT_EQ(update_values(e, pts, 1500), -1);
    EXPECT_EQ(update_values(e, pts, 2000), 0);
    Framebuffer before = e.back;
    host.scan = float_le(123.46f);
    ASSERT_EQ(update_values(e, pts, 3000), 1);
    // Compares the top 20 rows and first 100 columns with the copy of the back buffer taken before
    // the change, recording how many pixels changed and the leftmost one.
    int min_x = 1000, changed = 0;
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 100; x++)
            if (px(x, y) != before.at(x, y)) {
                changed++;
                min_x = std::min(min_x, x);
            }
    EXPECT_GT(changed, 0);
    EXPECT_GE(min_x, 5 * 8);  // only the sixth 8-pixel cell was drawn
}

TEST_F(PointsTest, TransformedFieldShowsForwardAndEntersInverse) {
    put_page("p.bk", 1,
             test::cat({{0x81}, point(0x01000000, "T"), xfield(0, 0, 'I', 3, 0, '*', 2, 0)}));
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayLive), 0);
    host.scan = {10};
    ASSERT_EQ(update_values(e, pts, 1000), 1);
    // The host value 10 times k1 = 2 shows as 20, right-aligned in width 3.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fields()[0] + field::TEXT), 3), " 20");
    // F1, then 20 and Return: the host gets 10.
    win.push_key(kVkF1);
    for (char c : std::string("20\r")) win.push_char(static_cast<uint8_t>(c));
    enter_value(e, pts, fields()[0]);
    auto sets = host.of(kHostSetValues);
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(sets[0].size(), 9u);
    EXPECT_EQ(address(sets[0]), 0x01000000u);
    // The payload is one 8-byte entry block followed by one value byte. That byte is 10, because
    // the typed 20 went through the inverse of '*' 2.
    EXPECT_EQ(sets[0][8], 10);
    // The next entry first ends the pending sequence with command 7.
    win.push_click(5, 5, true);
    enter_value(e, pts, fields()[0]);
    EXPECT_EQ(host.of(kHostEndEntries).size(), 1u);
}

// A go-to-page record run from the page's list (0xA2 passes the walk)
// builds the new page with the walk: its fields are registered with the
// host and take the values of the next update.
TEST_F(PointsTest, PageChangeFromTheListWalksTheNewPage) {
    put_page(
        "p.bk", 1,
        test::cat({{0x81}, point(0x01000000, "A"), field(0, 0, 'I', 3, 0), {kOpGotoPage2, 2}}));
    put_page("p.bk", 2,
             test::cat({{0x81},
                        point(0x02000000, "B"),
                        field(0, 100, 'I', 3, 0),
                        field(0, 600, 'I', 3, 0, 2)}));
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayLive), 0);
    EXPECT_EQ(e.page, 2);
    auto lists = host.of(kHostScanList);
    ASSERT_FALSE(lists.empty());
    ASSERT_EQ(lists.back().size(), 16u);
    EXPECT_EQ(address(lists.back()), 0x02000000u);
    auto f = fields();
    ASSERT_EQ(f.size(), 2u);
    // The reply bytes go to the fields in entry-block order: 7 to element 1 and 42 to element 2,
    // each one byte wide.
    host.scan = {7, 42};
    EXPECT_EQ(update_values(e, pts, 1000), 2);
    f = fields();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f[0] + field::TEXT), 3), "  7");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f[1] + field::TEXT), 3), " 42");
}

// A click on a transformed field starts value entry on it; the entered
// value goes to the host through the inverse transform.
TEST_F(PointsTest, ClickOnATransformedFieldEntersThroughTheInverse) {
    // The events are queued before the open because the pause record handles them while open_page
    // is still running. The click at (10, 5) falls on the field, F1 and "20" followed by Return
    // make the entry, and the last click ends the pause.
    put_page("p.bk", 1,
             test::cat({{0x81},
                        point(0x01000000, "T"),
                        xfield(0, 0, 'I', 3, 0, '*', 2, 0),
                        {kOpPause, 0xFF}}));
    win.push_click(10, 5);
    win.push_key(kVkF1);
    for (char c : std::string("20\r")) win.push_char(static_cast<uint8_t>(c));
    win.push_click(5, 5, true);
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayLive), 0);
    auto sets = host.of(kHostSetValues);
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(sets[0].size(), 9u);
    EXPECT_EQ(sets[0][8], 10);
}

// Object fields: object 1 shows library entry 2 (colour 4) while bit 0 of
// its point's byte is clear and entry 3 (colour 5) while it is set.
class ObjectFieldTest : public PointsTest {
  protected:
    // Three full-screen rectangles in colours 6, 4 and 5 make up the object library. rec is the
    // object table, and its entries at offsets 4 and 15 name library entries 2 and 3.
    void SetUp() override {
        PointsTest::SetUp();
        Bytes rec(1000, 0);
        Bytes clear = {0, 2, '-', '-', '-', '-', '-', '-', '-', 'R', 0};
        Bytes set = {0, 3, '-', '-', '-', '-', '-', '-', '-', 'S', 0};
        std::copy(clear.begin(), clear.end(), rec.begin() + 4);
        std::copy(set.begin(), set.end(), rec.begin() + 15);
        objects({test::fill_rect(6, 0, 0, 10000, 10000), test::fill_rect(4, 0, 0, 10000, 10000),
                 test::fill_rect(5, 0, 0, 10000, 10000)},
                {rec});
    }
    // A 0xD2 object field on bit 0 of element 2, box (64,48)-(192,144).
    static Bytes object_field() {
        // A stored 0xD2 record of 13 bytes: the operation, mask 0x01, element 2, four big-endian
        // box coordinates in frame units, and object number 1.
        Bytes d2 = {kOpObjectEntry, 0x01, 2};
        test::be(d2, {1000, 1000, 3000, 3000, 1});
        return d2;
    }
};

TEST_F(ObjectFieldTest, UpdateShowsThePartTheBitsSelect) {
    put_page("p.bk", 1, test::cat({{0x81}, point(0x01000000, "PUMP"), object_field()}));
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayLive), 0);
    EXPECT_EQ(px(100, 100), colour(4));
    auto lists = host.of(kHostScanList);
    ASSERT_EQ(lists.size(), 1u);
    // The block is address 0x01000001 (the point plus (2 - 1) x 1), value size 1, 3 digits, mask
    // 0x01 and type code 'B'.
    EXPECT_EQ(lists[0], Bytes({0x01, 0, 0, 1, 1, 3, 0x01, 'B'}));
    struct Step {
        uint8_t bits;
        int drawn;
        int colour;
    } steps[] = {
        {0x01, 1, 5},  // bit set: the second part
        {0x03, 0, 5},  // the same part stays
        {0x02, 1, 4},  // bit clear; bit 1 is outside the mask
    };
    // now moves forward 1000 ms per step, so each update falls in a new second and is not skipped.
    int64_t now = 1000;
    for (const Step& s : steps) {
        host.scan = {s.bits};
        EXPECT_EQ(update_values(e, pts, now += 1000), s.drawn) << int(s.bits);
        EXPECT_EQ(px(100, 100), colour(s.colour)) << int(s.bits);
    }
}

// The click at (20, 20) lies outside the object's box and must start nothing. The click at (100,
// 100) starts entry, and the typed 1 follows the entry block as a single value byte.
TEST_F(ObjectFieldTest, ClickOnTheObjectEntersItsByte) {
    put_page("p.bk", 1,
             test::cat({{0x81}, point(0x01000000, "PUMP"), object_field(), {kOpPause, 0xFF}}));
    win.push_click(20, 20);    // outside the box
    win.push_click(100, 100);  // inside
    win.push_key(kVkF1);
    for (char c : std::string("1\r")) win.push_char(static_cast<uint8_t>(c));
    win.push_click(5, 5, true);
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayLive), 0);
    auto sets = host.of(kHostSetValues);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0], Bytes({0x01, 0, 0, 1, 1, 3, 0x01, 'B', 1}));
}

TEST_F(PointsTest, IncrementSendsTheEntryBlockPerClick) {
    put_page("p.bk", 1, test::cat({{0x81}, point(0x02000010, "T"), field(0, 0, 'I', 5, 0)}));
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayLive), 0);
    win.push_key(kVkF1 + 2);
    win.push_click(5, 5);
    win.push_click(5, 5);
    win.push_click(5, 5, true);
    enter_value(e, pts, fields()[0]);
    auto ups = host.of(kHostIncrement);
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[0], Bytes({0x02, 0, 0, 0x10, 2, 5, 0, 'I'}));
}

// While the reset succeeds, a failed info request only shows its retry message. Once the reset
// fails as well, the IO FAILURE message appears and the engine ends.
TEST_F(PointsTest, FailedExchangesShowTheirMessages) {
    put_page("p.bk", 1,
             test::cat({{0x81},
                        point(0x01000000, "T"),
                        field(0, 0, 'I', 3, 0),
                        point(0, " "),
                        field(0, 100, 'I', 3, 0)}));
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayLive), 0);
    host.fail = true;
    point_information(e, pts, fields()[0]);
    EXPECT_EQ(e.text_shadow(), "Communications Error for INFO...Please Retry");
    // A link that does not recover ends the program.
    host.resets_ok = false;
    point_information(e, pts, fields()[0]);
    EXPECT_EQ(e.text_shadow(), "IO FAILURE to HOST Computer");
    EXPECT_TRUE(e.ended);
}

// Opening the page needs no reply, so it does not end the program. The first update asks for
// values, gets none and ends it, with an exit code of 0.
TEST_F(PointsTest, WithoutTransportTheFirstReplyEndsTheProgram) {
    NullChannel none;
    pts.host = &none;
    put_page("p.bk", 1, test::cat({{0x81}, point(0x01000000, "T"), field(0, 0, 'I', 3, 0)}));
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayLive), 0);
    EXPECT_FALSE(e.ended);
    update_values(e, pts, 1000);
    EXPECT_EQ(e.text_shadow(), "IO FAILURE to HOST Computer");
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(exit_code, 0);
}

// A field with no point record before it has point reference 0. The message appears and no command
// 10 goes to the host.
TEST_F(PointsTest, FieldWithoutPointHasNoInformation) {
    put_page("p.bk", 1, test::cat({{0x81}, field(0, 0, 'I', 3, 0)}));
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayLive), 0);
    point_information(e, pts, fields()[0]);
    EXPECT_EQ(e.text_shadow(), "Point ID is not defined for this field");
    EXPECT_TRUE(host.of(kHostInfo).empty());
}

// The reply starts with 2, followed by two 72-character lines. The one left click moves from the
// 'a' line to the 'b' line, and the last click ends the display. The request is the name and its
// reference, "TEMP (1)".
TEST_F(PointsTest, InformationLinesCycleOnClicks) {
    put_page("p.bk", 1, test::cat({{0x81}, point(0x01000000, "TEMP"), field(0, 0, 'I', 3, 0)}));
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayLive), 0);
    host.info = {2};
    host.info.resize(1 + 72, 'a');
    host.info.resize(1 + 144, 'b');
    win.push_click(5, 5);
    win.push_click(5, 5, true);
    point_information(e, pts, fields()[0]);
    EXPECT_EQ(host.of(kHostInfo).at(0), Bytes({'T', 'E', 'M', 'P', ' ', '(', '1', ')'}));
    EXPECT_EQ(e.text_shadow(), std::string(72, 'b'));
}

// Points whose identifier is 0xFFFFFFFF send the page to verification while it opens. GOOD
// resolves to 0x01000008, while BAD stays unknown and is listed as invalid.
TEST_F(PointsTest, VerificationWritesTheListingAndThePageBack) {
    host.ids["GOOD"] = {0x01, 0x00, 0x00, 0x08};
    put_page("p.bk", 1,
             test::cat({{0x81},
                        point(0xFFFFFFFF, "GOOD    "),
                        field(0, 0, 'I', 3, 0),
                        point(0xFFFFFFFF, "BAD     "),
                        field(0, 100, 'I', 3, 0)}));
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayLive), 0);
    std::string listing;
    for (uint8_t b : test::read_file(dir + "/error.fil")) listing.push_back(static_cast<char>(b));
    EXPECT_EQ(listing,
              "POINT IDENTIFIER DIAGNOSTIC LISTING:\r\n\r\n"
              "  ERROR - LINE 3, BAD IS INVALID\r\n"
              "\r\n  END OF ERRORS...\r\n");
    Bytes page = test::read_file(dir + "/p.bk");
    ASSERT_GE(page.size(), 20u);
    // Byte 0 is the 0x81 page start and byte 1 the first 0xDC operation, so bytes 2 to 5 hold
    // GOOD's identifier as it was written back.
    EXPECT_EQ(Bytes(page.begin() + 2, page.begin() + 6), Bytes({0x01, 0x00, 0x00, 0x08}));
    int end = find_page_end(page.data(), kPageSize);
    ASSERT_GT(end, 0);
    // The byte following the page-end marker holds the checksum of the bytes before it.
    EXPECT_EQ(page[static_cast<size_t>(end) + 1],
              page_checksum(page.data(), static_cast<size_t>(end)));
    // The page was reopened in mode 3: the list went to the host once, and
    // the next update shows the warning instead of values.
    EXPECT_EQ(host.of(kHostScanList).size(), 1u);
    // The reopened page registers the resolved identifier rather than the unknown one.
    EXPECT_EQ(address(host.of(kHostScanList)[0]), 0x01000008u);
    update_values(e, pts, 1000);
    EXPECT_EQ(e.text_shadow(), "This graphic contains INVALID DATABASE IDs...edit with VWINDOW");
}

// A failed verify exchange shows its message, lowers reply_timeout (here from 9 to 4) and leaves
// the program running. page[2] is still the first 0xFF of the unknown identifier, which shows the
// page was not rewritten.
TEST_F(PointsTest, FailedVerificationIsAbandoned) {
    put_page("p.bk", 1, test::cat({{0x81}, point(0xFFFFFFFF, "GOOD"), field(0, 0, 'I', 3, 0)}));
    pts.reply_timeout = 9;
    host.fail = true;
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayLive), 0);
    EXPECT_EQ(e.text_shadow(), "Communications Error during VERIFY, please retry...Press any key");
    EXPECT_EQ(pts.reply_timeout, 4);
    EXPECT_FALSE(e.ended);
    // The page was not written back.
    Bytes page = test::read_file(dir + "/p.bk");
    EXPECT_EQ(page[2], 0xFF);
}

// With every name resolved, the listing contains only NO ERRORS and invalid_ids stays false.
TEST_F(PointsTest, CleanVerificationSaysNoErrors) {
    host.ids["GOOD"] = {0x01, 0x00, 0x00, 0x08};
    put_page("p.bk", 1, test::cat({{0x81}, point(0xFFFFFFFF, "GOOD"), field(0, 0, 'I', 3, 0)}));
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayLive), 0);
    Bytes f = test::read_file(dir + "/error.fil");
    EXPECT_EQ(std::string(f.begin(), f.end()),
              "POINT IDENTIFIER DIAGNOSTIC LISTING:\r\n\r\n  NO ERRORS!\r\n");
    EXPECT_FALSE(pts.invalid_ids);
}

// ---------------------------------------------------------------------------
// The walk: runs, limits, recording files, external files.

Bytes rects(int n) {
    Bytes b;
    for (int i = 0; i < n; i++) {
        Bytes r = test::fill_rect(i % 16, 0, 0, 100, 100);
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

// Page 1 goes past 3100 bytes and so fills the first run, and the go-to-page starts the second
// run. A compile-mode reopen reports 0 runs but builds the same list.
TEST_F(PointsTest, FourThousandBytesAreDrawnInTwoRuns) {
    // 3110 bytes on page 1 (more than 3100: the first run), then 890 more
    // on page 2 reached by a go-to-page.
    put_page("p.bk", 1, test::cat({rects(311), {kOpGotoPage, 2}}));
    put_page("p.bk", 2, rects(89));
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayDraw), 0);
    EXPECT_EQ(pts.runs, 2);
    EXPECT_EQ(e.list.size(), 4001u);
    EXPECT_EQ(e.page, 2);
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayCompile), 0);
    EXPECT_EQ(pts.runs, 0);
    EXPECT_EQ(e.list.size(), 4001u);
}

// The overflow message appears, but the fields that fit are still registered: the scan list holds
// one 8-byte block per hot record. Three pages of 390 slot records overflow the hot list, which
// stops one short of kHotListMax.
TEST_F(PointsTest, HotListLimitsStopTheWalkButStillRegister) {
    // 159 fields of 82 run-time bytes pass the dynamic table.
    Bytes many = {0x81};
    for (int i = 0; i < 159; i++) {
        Bytes f = field(0, i * 10, 'I', 3, 0);
        many.insert(many.end(), f.begin(), f.end());
    }
    put_page("p.bk", 1, many);
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayLive), 0);
    EXPECT_EQ(e.text_shadow(), "DYNAMIC TABLES OVERFLOW...Vistrel Abort");
    EXPECT_LE(e.hot.table.size(), kDynamicTableMax);
    EXPECT_EQ(host.of(kHostScanList).at(0).size(), 8 * e.hot.size());
    // 1000 records over three pages of 0xD9 records.
    Bytes slots;
    for (int i = 0; i < 390; i++) slots.insert(slots.end(), {kOpSlotPosition, 0, 1, 0, 1, 0, 0, 0});
    put_page("q.bk", 1, test::cat({{0x81}, slots, {kOpGotoPage, 2}}));
    put_page("q.bk", 2, test::cat({slots, {kOpGotoPage, 3}}));
    put_page("q.bk", 3, slots);
    ASSERT_EQ(open_page(e, "q.bk", 1, kDisplayDraw), 0);
    EXPECT_EQ(e.text_shadow(), "DYNAMIC ADDRESS TABLE OVERFLOW");
    EXPECT_EQ(e.hot.size(), kHotListMax - 1);
}

// The name 009 steps up to 010 and that file receives the drawn page bytes. At the next open, 011
// already exists, so 012 is used. The sample file steps from 000 to 001 and holds the book name
// and page number, each followed by a NUL.
TEST_F(PointsTest, RecordingCountsItsFileNameUp) {
    std::filesystem::create_directories(dir + "/KESTREL");
    pts.record_on = true;
    pts.record_name = "\\KESTREL\\RECORD.009";
    put_page("p.bk", 1, test::cat({{0x81}, test::fill_rect(4, 0, 0, 100, 100)}));
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayDraw), 0);
    EXPECT_EQ(pts.record_name, "\\KESTREL\\RECORD.010");
    std::fflush(pts.record_file);
    Bytes rec = test::read_file(dir + "/KESTREL/RECORD.010");
    EXPECT_EQ(rec, test::cat({{0x81}, test::fill_rect(4, 0, 0, 100, 100)}));
    // An existing file is passed over.
    test::write_file(dir + "/KESTREL/RECORD.011", {1});
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayDraw), 0);
    EXPECT_EQ(pts.record_name, "\\KESTREL\\RECORD.012");
    // The sample file names book and page.
    pts.sample_on = true;
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayDraw), 0);
    std::fflush(pts.sample_file);
    Bytes s = test::read_file(dir + "/SAMFILE.001");
    EXPECT_EQ(std::string(s.begin(), s.end()), std::string("p.bk\0"
                                                           "1\0",
                                                           7));
}

// Carry runs through all three digits, and 999 wraps around to 000.
TEST(NumberedNames, CountUpWithCarry) {
    struct Case {
        const char *in, *out;
    } cases[] = {{"RECORD.001", "RECORD.002"},
                 {"RECORD.009", "RECORD.010"},
                 {"RECORD.099", "RECORD.100"},
                 {"RECORD.999", "RECORD.000"},
                 {"SAMFILE.001", "SAMFILE.002"}};
    for (const Case& c : cases) EXPECT_EQ(next_numbered_name(c.in), c.out);
}

// A missing external file shows its message and turns later fields into 0xDE records with their
// own sequence numbers; the second field gets 2. A point record naming a file has separate
// messages for a missing file and an existing one, and a file that exists is opened and recorded.
TEST_F(PointsTest, MissingExternalFileIsReportedAndLaterFieldsAreSequenced) {
    Bytes ext = {kOpExternalFile, 8};
    for (char c : std::string("nofile.x")) ext.push_back(static_cast<uint8_t>(c));
    put_page("p.bk", 1, test::cat({{0x81}, ext, field(0, 0, 'I', 3, 0), field(0, 50, 'I', 3, 0)}));
    ASSERT_EQ(open_page(e, "p.bk", 1, kDisplayLive), 0);
    EXPECT_EQ(e.text_shadow(), "External file 'nofile.x' not found, press any key");
    auto f = fields();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0][0], kOpFieldSequenced);
    EXPECT_EQ(get_be16(f[1], field::SEQUENCE), 2);
    // A point record naming a missing file has its own message.
    Bytes missing = {kOpPointId, '*', 'F', 0, 0, 6, 'g', 'o', 'n', 'e', '.', 'x'};
    put_page("p.bk", 3, test::cat({{0x81}, missing}));
    ASSERT_EQ(open_page(e, "p.bk", 3, kDisplayLive), 0);
    EXPECT_EQ(e.text_shadow(), "External file 'gone.x' not found");
    // A point record naming a file that exists opens it.
    test::write_file(dir + "/there.dat", {1, 2});
    Bytes named = {kOpPointId, '*', 'F', 0, 0, 9};
    for (char c : std::string("there.dat")) named.push_back(static_cast<uint8_t>(c));
    put_page("p.bk", 2, test::cat({{0x81}, named}));
    ASSERT_EQ(open_page(e, "p.bk", 2, kDisplayLive), 0);
    EXPECT_EQ(pts.external_files.size(), 1u);
    EXPECT_EQ(e.hot.record(0)[0], kOpExternalFile);
}

}  // namespace
}  // namespace pb::screen
