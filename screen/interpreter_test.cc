// The display list interpreter: pixels drawn by each operation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "screen/block_file.h"
#include "screen/image_io.h"
#include "screen/records.h"
#include "screen/screen_test_util.h"

namespace pb::screen {
namespace {

using test::be;
using test::Bytes;
using test::cat;
using namespace test;

// Checks the interpreter by running small lists through a started engine and reading back pixels
// of the back buffer, the presented frame, or engine fields. SetUp calls start(), records are
// built with helpers such as fill_rect, frame, text, lib_object and named_target, and objects()
// and put_page() supply libraries, object tables and book pages. In the whole-screen frame units 0
// to 10000 map onto pixels 0 to 639 and 0 to 479, so 5000 is 320 across and 240 down, which most
// expected coordinates follow. StartTest leaves start() out so engine_start can be checked against
// missing files and a full object area.
class InterpreterTest : public test::ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        start();
    }
};

TEST_F(InterpreterTest, FullScreenFillCoversEveryPixel) {
    // The buffer is preset to another value so any pixel the fill misses lowers the count.
    std::fill(e.back.px.begin(), e.back.px.end(), 0x123456);
    const Bytes list = {0xAA, 0, 0, 0, 0, 0, 0x27, 0x10, 0x27, 0x10, 0xFF};
    run_list(e, list.data(), list.size());
    EXPECT_EQ(count(colour(0), 0, 0, 639, 479), 640 * 480);
}

// Units 0 and 1 map to pixel 0, and both 9999 and 10000 to the last pixel on each axis.
TEST_F(InterpreterTest, FrameUnitsMapWithA9000Bias) {
    struct {
        int unit, x, y;
    } cases[] = {
        {0, 0, 0},        {1, 0, 0},        {2, 1, 0},         {3, 1, 1},
        {5000, 320, 240}, {9999, 639, 479}, {10000, 639, 479},
    };
    for (auto c : cases) {
        EXPECT_EQ(unit_x(e, c.unit), c.x) << c.unit;
        EXPECT_EQ(unit_y(e, c.unit), c.y) << c.unit;
    }
    // A box whose corners coincide fills exactly one pixel, (320,240).
    run(fill_rect(4, 5000, 5000, 5000, 5000));
    EXPECT_EQ(px(320, 240), colour(4));
    EXPECT_EQ(count(colour(4), 0, 0, 639, 479), 1);
}

TEST_F(InterpreterTest, PolylinesAndVectorFigures) {
    Bytes poly{0x83, 4, 3};
    be(poly, {0, 0, 1000, 0, 1000, 1000});
    run(poly);
    // Points (0,0), (1000,0), (1000,1000) give 64 pixels along row 0 and 48 down column 64; each
    // line leaves out its end point, so (64,48) stays 0 and the corner is drawn once.
    EXPECT_EQ(count(colour(4), 0, 0, 639, 479), 64 + 48);
    EXPECT_EQ(px(63, 0), colour(4));
    EXPECT_EQ(px(64, 47), colour(4));
    EXPECT_EQ(px(64, 48), colour(0));

    clear_screen(e);
    // Four points give three segments; the middle one is skipped.
    Bytes dashed{0x87, 5, 4};
    be(dashed, {0, 5000, 1000, 5000, 2000, 5000, 3000, 5000});
    run(dashed);
    EXPECT_EQ(px(10, 240), colour(5));   // segment 1 drawn
    EXPECT_EQ(px(100, 240), colour(0));  // segment 2 left out
    EXPECT_EQ(px(150, 240), colour(5));  // segment 3 drawn

    clear_screen(e);
    // The two bytes after the colour are not read; the words set steps of 1000 and a start of
    // (1000,1000), and 0x17 holds codes 1 and 7.
    Bytes vec{0x82, 6, 0, 1};
    be(vec, {1000, 1000, 1000, 1000});
    vec.push_back(0x17);  // east, then south
    run(vec);
    EXPECT_EQ(px(64, 48), colour(6));
    EXPECT_EQ(px(100, 48), colour(6));
    EXPECT_EQ(px(128, 70), colour(6));
    EXPECT_EQ(px(128, 96), colour(0));
}

TEST_F(InterpreterTest, CirclesEllipsesAndArcs) {
    Bytes c{0x84, 4};
    // x from 1000 to 3000 is 128 pixels wide, and the aspect factor makes the y radius match the
    // 64-pixel x radius.
    be(c, {1000, 5000, 3000, 5000});
    run(c);
    // Round on screen: radius 64 pixels both ways around (128, 240).
    EXPECT_EQ(px(64, 240), colour(4));
    EXPECT_EQ(px(192, 240), colour(4));
    EXPECT_EQ(px(128, 176), colour(4));
    EXPECT_EQ(px(128, 304), colour(4));
    EXPECT_EQ(px(128, 240), colour(0));

    clear_screen(e);
    Bytes el{0x85, 5};
    // The word at 12 sets the vertical radius: 6000 - 5000 = 1000 units, 48 pixels, so the ellipse
    // reaches rows 192 and 288 while the x radius stays 64.
    be(el, {1000, 5000, 3000, 5000, 0, 6000});
    run(el);
    EXPECT_EQ(px(128, 192), colour(5));
    EXPECT_EQ(px(128, 288), colour(5));
    EXPECT_EQ(px(64, 240), colour(5));

    clear_screen(e);
    Bytes arc{0x86, 6};
    // Angles 0 to 90 from the words at 10 and 12 take in three and twelve o'clock, so angles run
    // anticlockwise from three o'clock.
    be(arc, {1000, 1000, 3000, 3000, 0, 90});
    run(arc);
    EXPECT_EQ(px(192, 96), colour(6));  // three o'clock
    EXPECT_EQ(px(128, 48), colour(6));  // twelve o'clock
    EXPECT_EQ(px(64, 96), colour(0));   // nine o'clock is outside the range
}

TEST_F(InterpreterTest, FramesAndButtonsColourTheirSides) {
    // Box (1000,1000)-(3000,3000) = pixels (64,48)-(192,144); 100 units = 6 px.
    struct {
        uint8_t op;
        Pixel top, bottom, inner_bottom_right, inner_top_left;
    } cases[] = {
        {0xBD, 0xFF0000, 0xFF0000, 0x808000, 0x808000},
        {0xBE, 0xFF0000, 0x000000, 0x808000, 0x808000},
        {0xBF, 0x000000, 0xFF0000, 0x808000, 0x808000},
        {0xC0, 0xFF0000, 0xFF0000, 0x000000, 0x808000},
        {0xC1, 0xFF0000, 0xFF0000, 0x808000, 0x000000},
    };
    // Each case refills the screen with colour 15, wiping the last frame, then draws colour 4 six
    // pixels thick: rows 48 to 53 are the top band and row 54 the first inside. Row 138 is just
    // above the bottom band (139 to 144), where 0xC0 adds its inner band; 0xC1 adds its band from
    // row 54 instead.
    for (auto c : cases) {
        run(fill_rect(15, 0, 0, 10000, 10000));
        run(frame(c.op, 4, 1000, 1000, 3000, 3000, 100));
        EXPECT_EQ(px(100, 48), c.top) << std::hex << int(c.op);
        EXPECT_EQ(px(100, 53), c.top) << std::hex << int(c.op);
        EXPECT_EQ(px(100, 54), c.op == 0xC1 ? c.inner_top_left : 0x808000) << std::hex << int(c.op);
        EXPECT_EQ(px(64, 100), c.top) << std::hex << int(c.op);
        EXPECT_EQ(px(100, 144), c.bottom) << std::hex << int(c.op);
        EXPECT_EQ(px(192, 100), c.bottom) << std::hex << int(c.op);
        EXPECT_EQ(px(100, 138), c.inner_bottom_right) << std::hex << int(c.op);
        EXPECT_EQ(px(100, 100), 0x808000) << std::hex << int(c.op);
        // Column 63 is just left of the box.
        EXPECT_EQ(px(63, 100), 0x808000) << std::hex << int(c.op);
    }
}

TEST_F(InterpreterTest, FloodFillFillsTheAreaOfTheColourFound) {
    // 10 units round to 0 pixels and are drawn 1 pixel thick, giving a closed border around the
    // fill point.
    run(cat({frame(0xBD, 4, 1000, 1000, 3000, 3000, 10), Bytes{0xAC, 5}}));
    Bytes ff{0xAC, 5};
    be(ff, {2000, 2000});
    run(ff);
    EXPECT_EQ(px(128, 96), colour(5));
    // The fill reaches the inside corner (65,49) but not the border or the area outside.
    EXPECT_EQ(px(65, 49), colour(5));
    EXPECT_EQ(px(64, 48), colour(4));
    EXPECT_EQ(px(10, 10), colour(0));
}

TEST_F(InterpreterTest, SignalAndTextStateRecordsDrawNothing) {
    const Framebuffer before = e.back;
    // 0xA0 with 20 gives signal 20 - 16 = 4, and 0xB2 sets classes 2 and 3.
    run(Bytes{0xA0, 20, 0xB2, 2, 3, 0xB3, 0, 1, 0, 0, 0xB4, 0xFE});
    EXPECT_EQ(e.signal_value, 4);
    EXPECT_EQ(e.class_h, 2);
    EXPECT_EQ(e.class_v, 3);
    EXPECT_EQ(e.design_w, 0);  // a zero design size switches scaling off
    EXPECT_TRUE(e.opaque);
    EXPECT_EQ(e.back.px, before.px);
}

TEST_F(InterpreterTest, InvertingObjectTwiceRestoresTheScreen) {
    // The object fills its box with colour 4 and its middle with colour 5, over a screen whose
    // left half is colour 6. The box 2000..6000 spans pixels 128 to 384 across: (140,100) lies on
    // colour 6, (350,100) on background and (100,100) left of the box.
    objects({cat({fill_rect(4, 0, 0, 10000, 10000), fill_rect(5, 2500, 2500, 7500, 7500)})}, {});
    run(fill_rect(6, 0, 0, 5000, 10000));
    const Framebuffer before = e.back;
    run(lib_object(0xBC, 1, 2000, 2000, 6000, 6000));
    // Inside the object the fills mix with each other by XOR too.
    EXPECT_EQ(px(140, 100), colour(6) ^ colour(4));
    EXPECT_EQ(px(255, 200), colour(6) ^ colour(4) ^ colour(5));
    EXPECT_EQ(px(350, 100), colour(0) ^ colour(4));
    EXPECT_EQ(px(100, 100), colour(6));
    // A second run XORs the same bitmap again and restores the screen exactly.
    run(lib_object(0xBC, 1, 2000, 2000, 6000, 6000));
    EXPECT_EQ(e.back.px, before.px);
}

TEST_F(InterpreterTest, LibraryObjectDrawsInsideItsBox) {
    // The second library entry is empty, so the library holds entries 1 and 2 only.
    objects({fill_rect(4, 0, 0, 5000, 5000), Bytes{}}, {});
    run(lib_object(0xB9, 1, 0, 0, 5000, 5000));
    // The box is pixels 0..320; half of it is 0..160.
    EXPECT_EQ(px(160, 120), colour(4));
    EXPECT_EQ(px(161, 120), colour(0));
    EXPECT_EQ(px(160, 121), colour(0));
    EXPECT_TRUE(e.whole_screen());  // the frame is restored
    // Number 0 and numbers past the library draw nothing.
    const Framebuffer before = e.back;
    run(cat({lib_object(0xB9, 0, 0, 0, 10000, 10000), lib_object(0xB9, 9, 0, 0, 10000, 10000)}));
    EXPECT_EQ(e.back.px, before.px);
}

TEST_F(InterpreterTest, ObjectTableObjectsUseTheirPlacementNumber) {
    // Each object record is 1000 bytes with its parts from byte 4; byte 1 of a part is its
    // placement.
    auto mox = [](Bytes parts) {
        Bytes r(1000, 0);
        r[3] = 0;
        std::copy(parts.begin(), parts.end(), r.begin() + 4);
        return r;
    };
    Bytes direct(11, 0);
    direct[1] = 2;  // placement: library entry 2
    Bytes indirect(11, 0);
    indirect[1] = 1;  // placement 1: the number follows the part's data
    indirect[10] = 2;
    indirect.insert(indirect.end(), {0xEE, 0xEE, 0, 3});
    objects({fill_rect(4, 0, 0, 10000, 10000), fill_rect(5, 0, 0, 10000, 10000),
             fill_rect(6, 0, 0, 10000, 10000)},
            {mox(direct), mox(indirect)});
    Bytes d5{0xD5};
    be(d5, {0, 0, 1000, 1000, 1});
    run(d5);
    // Object 1 is the direct record: library entry 2, the colour 5 fill.
    EXPECT_EQ(px(30, 30), colour(5));
    // 0xD4 has two bytes before its box, so the box starts at 3 and the object number, 2, at 11.
    Bytes d4{0xD4, 0, 0};
    be(d4, {2000, 2000, 3000, 3000, 2});
    run(d4);
    // Object 2 resolves to library entry 3, the colour 6 fill.
    EXPECT_EQ(px(150, 120), colour(6));

    // Object 3 is not defined: message, and the list goes on.
    Bytes d6{0xD6};
    be(d6, {0, 0, 1000, 1000, 3});
    run(cat({d6, fill_rect(7, 9000, 9000, 10000, 10000)}));
    EXPECT_EQ(e.text_shadow(), "MOXTBL File does not exist for this display");
    // The fill after the missing object still runs.
    EXPECT_EQ(px(600, 470), colour(7));
}

TEST_F(InterpreterTest, EmbeddedPageDrawsInItsFrameAndSkipsText) {
    Bytes begin{0xBA, 0};
    be(begin, {5000, 5000, 10000, 10000});
    // The box 5000..10000 is pixels 320 to 639 and 240 to 479; the full-frame fill covers only
    // that quarter, and the text is skipped because the frame is not the whole screen.
    run(cat({begin, fill_rect(5, 0, 0, 10000, 10000), text(0x98, 4, 0, 0, "XX"), Bytes{0xBB},
             fill_rect(4, 0, 0, 0, 0)}));
    EXPECT_EQ(px(320, 240), colour(5));
    EXPECT_EQ(px(639, 479), colour(5));
    EXPECT_EQ(px(319, 240), colour(0));
    EXPECT_EQ(count(colour(4), 320, 240, 639, 479), 0);
    EXPECT_EQ(px(0, 0), colour(4));  // frame back to the whole screen
}

// Pixels of character ch of a complemented set at (x, y) in colour c.
void expect_glyph(const test::ScreenTest& t, const Framebuffer& fb, const uint8_t* set, uint8_t ch,
                  int x, int y, Pixel ink, Pixel paper) {
    // Bits are read high bit first, and a clear bit is ink.
    for (int r = 0; r < 8; r++)
        for (int b = 0; b < 8; b++) {
            bool on = (set[8 * ch + r] & (0x80 >> b)) == 0;
            ASSERT_EQ(fb.at(x + b, y + r), on ? ink : paper)
                << "char " << ch << " row " << r << " bit " << b;
        }
    (void)t;
}

TEST_F(InterpreterTest, TextFromEachCharacterSet) {
    // Size classes below 2: the second set ("char1x1"), 8 pixels a cell.
    run(text(0x98, 4, 0, 0, std::string("A^\0B", 4)));
    expect_glyph(*this, e.back, e.charset2(), 'A', 0, 0, colour(4), colour(0));
    expect_glyph(*this, e.back, e.charset2(), ' ', 8, 0, colour(4), colour(0));
    // The zero byte keeps its cell blank, so B lands at 24, three cells in.
    expect_glyph(*this, e.back, e.charset2(), 'B', 24, 0, colour(4), colour(0));
    // Classes 2 and 2: the first set (the home book's), here the bold one.
    run(cat({Bytes{0xB2, 2, 2}, text(0x98, 5, 0, 5000, "A")}));
    // Classes 2 and 2 pick the first set; y 5000 is row 240.
    expect_glyph(*this, e.back, e.charset1(), 'A', 0, 240, colour(5), colour(0));
    EXPECT_NE(0, std::memcmp(e.charset1() + 8 * 'A', e.charset2() + 8 * 'A', 8));
    // 0x99: the character in colour 0 one pixel right and down, then itself.
    run(fill_rect(3, 0, 0, 10000, 10000));
    // Classes 1 and 1 pick the second set for shadowed text at pixel 320 over colour 3, so ink and
    // colour-0 shadow pixels both appear in the 10 by 10 square.
    run(cat({Bytes{0xB2, 1, 1}, text(0x99, 4, 5000, 0, "H")}));
    int ink = 0, shadow = 0;
    for (int y = 0; y < 10; y++)
        for (int x = 320; x < 330; x++) {
            ink += px(x, y) == colour(4);
            shadow += px(x, y) == colour(0);
        }
    EXPECT_GT(ink, 10);
    EXPECT_GT(shadow, 0);
    // Text inside a library object frame is not drawn.
    objects({text(0x98, 4, 0, 0, "W")}, {});
    const Framebuffer before = e.back;
    run(lib_object(0xB9, 1, 0, 0, 1000, 1000));
    EXPECT_EQ(e.back.px, before.px);
}

TEST_F(InterpreterTest, WindowFontRecordsSwitchFontModeOnAndOff) {
    // Length 0x34, a zero float at 3 that falls back to design height 480, and a zero byte 7, then
    // the 51 encoded font bytes, make the first special form.
    Bytes special{0x99, 0, 0x34, 0, 0, 0, 0, 0};
    WinFont f;
    f.point_size = 24;
    f.weight = 400;
    f.quality = 3;
    f.face = "DejaVu Sans";
    uint8_t rec[60];
    encode_winfont(f, rec);
    special.insert(special.end(), rec, rec + 51);
    ASSERT_EQ(special.size(), 59u);
    const Framebuffer before = e.back;
    run(special);
    EXPECT_TRUE(e.winfont_mode);
    EXPECT_EQ(e.design_height, 480.0f);
    EXPECT_EQ(e.back.px, before.px);  // nothing drawn
    // With font mode on, text uses the 24-point window font, 32 pixels high.
    run(text(0x98, 3, 0, 0, "W"));
    // A 32-pixel W is far wider than an 8 by 8 cell.
    EXPECT_GT(count(colour(3), 8, 0, 40, 40), 20);

    // The reset form reloads "winfont.dat" and switches the mode off.
    WinFont small;
    test::write_file(dir + "/winfont.dat", Bytes(60, 0));
    // Colour 0xFF, length 1 and byte 7 0xFF make the reset form, after which text falls back to
    // the second set.
    run(Bytes{0x99, 0xFF, 1, 0, 0, 0, 0, 0xFF});
    EXPECT_FALSE(e.winfont_mode);
    EXPECT_EQ(e.winfont_record()[0], 0);
    clear_screen(e);
    run(text(0x98, 3, 0, 0, "W"));
    expect_glyph(*this, e.back, e.charset2(), 'W', 0, 0, colour(3), colour(0));
    (void)small;
}

TEST_F(InterpreterTest, UnknownOperationStopsTheListWithAMessage) {
    int64_t t0 = win.now_ms();
    run(cat({Bytes{0x90}, fill_rect(4, 0, 0, 10000, 10000)}));
    EXPECT_EQ(e.text_shadow(), "Invalid VWINDOW Event 144, encountered");
    // The message holds the clock for 2000 ms, and the list stops, so the fill after the bad
    // record never reaches the screen.
    EXPECT_EQ(win.now_ms() - t0, 2000);
    EXPECT_EQ(px(320, 400), colour(0));
    // A stored-only record is invalid in a run-time list too.
    run(cat({Bytes{0xA5, 0, 0}, fill_rect(4, 0, 0, 10000, 10000)}));
    EXPECT_EQ(e.text_shadow(), "Invalid VWINDOW Event 165, encountered");
    // So is a record cut by the end of the list.
    Bytes cut = fill_rect(4, 0, 0, 10000, 10000);
    // Six bytes are too few for a fill record.
    cut.resize(6);
    run_list(e, cut.data(), cut.size());
    EXPECT_EQ(e.text_shadow(), "Invalid VWINDOW Event 170, encountered");
}

TEST_F(InterpreterTest, OneTransferPerOutermostList) {
    objects({cat({fill_rect(4, 0, 0, 10000, 10000), lib_object(0xB9, 2, 0, 0, 5000, 5000)}),
             fill_rect(5, 0, 0, 10000, 10000)},
            {});
    int before = win.presents();
    // Object 1 itself runs object 2, and object 2 also runs inverted, yet the whole list presents
    // once.
    run(cat({lib_object(0xB9, 1, 0, 0, 10000, 10000), lib_object(0xBC, 2, 0, 0, 10000, 10000)}));
    EXPECT_EQ(win.presents(), before + 1);
    EXPECT_EQ(win.frame().px, e.back.px);
}

// Object 1 runs object 1; recursion ends at the depth limit and both counters return to 0.
TEST_F(InterpreterTest, ObjectsReferringToThemselvesEnd) {
    objects({lib_object(0xB9, 1, 0, 0, 10000, 10000)}, {});
    run(lib_object(0xB9, 1, 0, 0, 10000, 10000));
    EXPECT_EQ(e.nesting, 0);
    EXPECT_EQ(e.depth, 0);
}

TEST_F(InterpreterTest, PicturesFromBitmapFilesAndBookPages) {
    Framebuffer bmp;
    // Every pixel of the 4 by 3 bitmap differs, so a shift or flip would show.
    bmp.resize(4, 3, 0);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) bmp.px[y * 4 + x] = rgb(x * 60, y * 100, 7);
    ASSERT_TRUE(write_bmp(dir + "/logo.bmp", bmp));
    // Box (5000,5000)-(5030,5030) is 3 by 2 pixels: the picture is cut.
    run(named_target(0xEA, 0, 5000, 5000, 5030, 5030, 0, "logo.bmp"));
    // Box 5000..5030 covers pixels 320 to 322 and 240 to 241.
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) EXPECT_EQ(px(320 + x, 240 + y), bmp.px[y * 4 + x]);
    EXPECT_EQ(px(323, 240), colour(0));

    // A missing file writes the failure notice in colour 3 from (100,100).
    run(named_target(0xEA, 0, 0, 0, 100, 100, 0, "nothere.bmp"));
    EXPECT_GT(count(colour(3), 100, 100, 250, 120), 10);  // "LoadBitmap Failed"

    // Rectangles and text are left out of a picture page; frames are drawn.
    put_page("pics.bk", 3,
             cat({frame(0xBD, 6, 0, 0, 10000, 10000, 2000), fill_rect(4, 0, 0, 10000, 10000),
                  text(0x98, 4, 0, 0, "X")}));
    // Code 3 is page 3 of pics.bk, drawn in a box 320 pixels wide from (0,240); thickness 2000 is
    // 64 pixels there, so the frame reaches (0,240) and (320,479) but not the middle.
    run(named_target(0xEA, 0, 0, 5000, 5000, 10000, 3, "pics.bk"));
    EXPECT_EQ(px(0, 240), colour(6));
    EXPECT_EQ(px(320, 479), colour(6));
    EXPECT_EQ(px(160, 360), colour(0));
    EXPECT_EQ(px(321, 479), colour(0));
    EXPECT_EQ(count(colour(4), 0, 240, 8, 248), 0);  // text left out of embedded pages
    EXPECT_FALSE(e.embedded);
    EXPECT_TRUE(e.whole_screen());
}

TEST_F(InterpreterTest, PageChangeRestartsAtTheNewPage) {
    // Page 1 fills colour 4, goes to page 2 and would then fill colour 7; page 2 fills the
    // top-left quarter with colour 5.
    put_page(
        "home.bk", 1,
        cat({fill_rect(4, 0, 0, 10000, 10000), Bytes{0xA1, 2}, fill_rect(7, 0, 0, 10000, 10000)}));
    put_page("home.bk", 2, fill_rect(5, 0, 0, 5000, 5000));
    ASSERT_EQ(open_page(e, "home.bk", 1), 0);
    EXPECT_EQ(px(0, 0), colour(5));
    EXPECT_EQ(px(639, 479), colour(4));  // never yellow: the rest of page 1 is not run
    EXPECT_EQ(e.page, 2);

    // A page that goes to itself is given up after a bounded number of turns.
    put_page("home.bk", 3, Bytes{0xA2, 3});
    // Page 3 changes to itself until the page-change limit ends the list, and open_page still
    // returns 0.
    EXPECT_EQ(open_page(e, "home.bk", 3), 0);
}

TEST_F(InterpreterTest, OpeningAMissingBookKeepsThePreviousOne) {
    put_page("home.bk", 1, fill_rect(4, 0, 0, 10000, 10000));
    ASSERT_EQ(open_page(e, "home.bk", 1), 0);
    // A missing book returns 1 with its message and keeps home.bk current; page 2 of a one-page
    // book, page 21 and page 0 also return 1.
    EXPECT_EQ(open_page(e, "nobook.bk", 1), 1);
    EXPECT_EQ(e.text_shadow(), "Selected Book not found, press any key");
    EXPECT_EQ(e.current_book(), "home.bk");
    put_page("one.bk", 1, fill_rect(4, 0, 0, 10000, 10000));
    EXPECT_EQ(open_page(e, "one.bk", 2), 1);  // past the end of the book
    EXPECT_EQ(open_page(e, "home.bk", 21), 1);
    EXPECT_EQ(open_page(e, "home.bk", 0), 1);
}

TEST_F(InterpreterTest, TextOnlyRunDrawsOnlyALeadingEngineText) {
    // The engine-text record leads the list, so it runs; the fill after it ends the run.
    Bytes list = cat({text(0x97, 4, 0, 0, "X"), fill_rect(5, 0, 0, 10000, 10000), Bytes{0xFF}});
    run_list(e, list.data(), list.size(), true);
    EXPECT_EQ(count(colour(5), 0, 0, 639, 479), 0);
    EXPECT_GT(count(colour(4), 0, 0, 15, 15), 0);
    // A list that does not start with engine text draws nothing in text-only mode.
    Bytes other = cat({fill_rect(5, 0, 0, 10000, 10000), Bytes{0xFF}});
    run_list(e, other.data(), other.size(), true);
    EXPECT_EQ(count(colour(5), 0, 0, 639, 479), 0);
}

TEST_F(InterpreterTest, BookInAFolderMakesThatFolderCurrent) {
    // The object files are copied into Sub alongside the book.
    std::filesystem::create_directories(dir + "/Sub");
    for (const char* f : {"moxtbl.dat", "vw.lib"})
        std::filesystem::copy_file(dir + "/" + f, dir + "/Sub/" + f);
    put_page("Sub/book.bk", 1, fill_rect(4, 0, 0, 10000, 10000));
    // The backslash name matches Sub/book.bk regardless of case; the folder becomes current and
    // the book is named without it.
    ASSERT_EQ(open_page(e, "sub\\book.bk", 1), 0);
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir + "/Sub"));
    EXPECT_EQ(e.current_book(), "book.bk");
    // A name from the root keeps its folders.
    ASSERT_EQ(open_page(e, "\\SUB\\BOOK.BK", 1), 0);
    EXPECT_EQ(e.current_book(), "\\SUB\\BOOK.BK");
    EXPECT_EQ(px(5, 5), colour(4));
}

TEST_F(InterpreterTest, ChosenFontIsWhatTheFontReloadReads) {
    WinFont f;
    f.point_size = 16;
    f.weight = 700;
    f.face = "DejaVu Serif";
    ASSERT_TRUE(choose_window_font(e, f));
    // The chosen font's file is copied to where the reload reads it, and the record in memory is
    // cleared so only the reload can bring the values back.
    std::filesystem::copy_file(dir + "/vistrel/winfont.dat", dir + "/winfont.dat");
    std::memset(e.winfont_record(), 0, kWinFontFileSize);
    run(Bytes{0x80});
    WinFont g;
    decode_winfont(e.winfont_record(), &g);
    EXPECT_EQ(g.point_size, 16);
    EXPECT_EQ(g.weight, 700);
    EXPECT_EQ(g.face, "DejaVu Serif");
    EXPECT_FALSE(e.winfont_mode);
}

TEST_F(InterpreterTest, RecordingAppendsTheRecordsRunButNotWhatObjectsExpandTo) {
    objects({fill_rect(4, 0, 0, 10000, 10000)}, {});
    std::string path = dir + "/RECORD.001";
    // Record slot 0 gets a fresh file; slot 1 stays closed.
    e.record_fd[0] = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(e.record_fd[0], 0);
    e.record_on[0] = true;
    Bytes list = cat({fill_rect(5, 0, 0, 100, 100), lib_object(0xB9, 1, 0, 0, 5000, 5000),
                      text(0x98, 3, 0, 0, "R")});
    run(list);
    e.record_on[0] = false;
    run(fill_rect(6, 0, 0, 100, 100));  // record-on off: nothing more
    ::close(e.record_fd[0]);
    e.record_fd[0] = -1;
    // The file holds exactly the three top-level records: the object record but not the fill it
    // expanded to, and nothing from the run after recording was switched off.
    EXPECT_EQ(read_file(path), list);
    EXPECT_EQ(px(300, 200), colour(4));  // the object was drawn all the same
}

class StartTest : public test::ScreenTest {};

TEST_F(StartTest, MissingFilesEndTheProgramWithTheirMessage) {
    // A home book that does not exist ends start with exit code 1.
    e.home_book = "other.bk";
    EXPECT_EQ(engine_start(e), 1);
    EXPECT_EQ(exit_code, 1);
    EXPECT_EQ(e.text_shadow(), "File other.bk, not found");
}

TEST_F(StartTest, MissingCharOneByOne) {
    std::remove((dir + "/vistrel/char1x1").c_str());
    EXPECT_EQ(engine_start(e), 1);
    EXPECT_EQ(e.text_shadow(), "File CHAR1X1, not found");
    EXPECT_EQ(exit_code, 1);
}

TEST_F(StartTest, MissingObjectFilesEndTheProgram) {
    put_page("home.bk", 1, fill_rect(4, 0, 0, 10000, 10000));
    std::remove((dir + "/vw.lib").c_str());
    EXPECT_EQ(engine_start(e), 1);
    EXPECT_EQ(e.text_shadow(), "MOXTBL.DAT or VW.LIB files do not exist");
    EXPECT_EQ(exit_code, 1);
}

TEST_F(StartTest, FullObjectAreaEndsTheProgram) {
    put_page("home.bk", 1, fill_rect(4, 0, 0, 10000, 10000));
    // 120 objects of 800 part bytes do not fit into the area.
    Bytes mox;
    for (int i = 0; i < 120; i++) {
        Bytes r(1000, 0);
        for (int p = 0; p < 4; p++) {
            r[4 + p * 211 + 1] = 2;
            r[4 + p * 211 + 10] = 200;
        }
        mox.insert(mox.end(), r.begin(), r.end());
    }
    write_file(dir + "/moxtbl.dat", mox);
    EXPECT_EQ(engine_start(e), 1);
    EXPECT_EQ(e.text_shadow(), "MOX/OBJECT Tables Overflow");
    EXPECT_EQ(exit_code, 1);
}

TEST_F(StartTest, StartDrawsPageOneOfTheHomeBook) {
    put_page("home.bk", 1, fill_rect(4, 0, 0, 10000, 10000));
    EXPECT_EQ(engine_start(e), 0);
    // exit_code stays -1 when start succeeds, and the presented frame already shows page 1.
    EXPECT_EQ(exit_code, -1);
    EXPECT_EQ(win.frame().at(320, 240), colour(4));
    EXPECT_EQ(e.current_book(), "home.bk");
}

}  // namespace
}  // namespace pb::screen
