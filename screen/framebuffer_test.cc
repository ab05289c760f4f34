// Drawing primitives of the software framebuffer.
#include "screen/framebuffer.h"

#include <gtest/gtest.h>

namespace pb::screen {
namespace {

constexpr Pixel kRed = 0xFF0000, kBg = 0x102030;

Framebuffer canvas(int w = 64, int h = 48) {
    Framebuffer fb;
    fb.resize(w, h, kBg);
    return fb;
}

int count(const Framebuffer& fb, Pixel c) {
    int n = 0;
    for (Pixel p : fb.px) n += p == c;
    return n;
}

// Each case is the two corners, then the expected red count. Both corners are inclusive and may
// come in either order, so (2,3)-(5,7) gives 4×5 = 20 either way. Corners off the canvas are
// clipped: (-10,-10)-(1,1) keeps 2×2 = 4, (60,40)-(100,100) keeps x 60..63 and y 40..47 = 32, and
// a box wholly to the right draws nothing.
TEST(Framebuffer, FillRectIncludesBothCornersInAnyOrderAndClips) {
    struct {
        int x1, y1, x2, y2, want;
    } cases[] = {
        {2, 3, 5, 7, 4 * 5}, {5, 7, 2, 3, 4 * 5},       {0, 0, 0, 0, 1},
        {-10, -10, 1, 1, 4}, {60, 40, 100, 100, 4 * 8}, {70, 0, 80, 10, 0},
    };
    for (auto c : cases) {
        // Each case gets a fresh canvas, so counts from an earlier rectangle never carry over.
        Framebuffer fb = canvas();
        fb_fill_rect(fb, c.x1, c.y1, c.x2, c.y2, kRed, Mix::copy);
        EXPECT_EQ(count(fb, kRed), c.want) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    }
}

// With the last argument false, a line stops short of its end point: (0,0)-(10,0) paints x 0..9,
// which is 10 pixels. That lets a second XOR line start at (10,0) and toggle that pixel exactly
// once. With true, the 0..5 diagonal paints all 6 of its points.
TEST(Framebuffer, LinesLeaveTheirEndPointSoJoinsAreDrawnOnce) {
    Framebuffer fb = canvas();
    fb_line(fb, 0, 0, 10, 0, kRed, Mix::copy, false);
    EXPECT_EQ(count(fb, kRed), 10);
    EXPECT_EQ(fb.at(10, 0), kBg);
    fb_line(fb, 10, 0, 10, 5, kRed, Mix::xor_, false);  // joins without cancelling (10, 0)
    EXPECT_EQ(fb.at(10, 0), kBg ^ kRed);
    Framebuffer d = canvas();
    fb_line(d, 0, 0, 5, 5, kRed, Mix::copy, true);
    for (int i = 0; i <= 5; i++) EXPECT_EQ(d.at(i, i), kRed) << i;
    EXPECT_EQ(count(d, kRed), 6);
}

TEST(Framebuffer, XorTwiceRestoresForEveryPrimitive) {
    Framebuffer fb = canvas();
    // The canvas gets a varied 24-bit pattern, so a pixel XOR-ed in one round but not the other
    // shows up as a difference.
    for (int i = 0; i < 64 * 48; i++) fb.px[i] = static_cast<Pixel>(i * 2654435761u) & 0xFFFFFF;
    const Framebuffer before = fb;
    // XOR is its own inverse, so two identical rounds must give back the seeded pixels. This holds
    // only if every primitive in XOR mode changes pixels solely by XOR, and in the same places on
    // each call.
    for (int round = 0; round < 2; round++) {
        fb_fill_rect(fb, 3, 3, 30, 20, 0x00FF00, Mix::xor_);
        fb_ellipse(fb, 5, 5, 40, 30, 0x0000FF, Mix::xor_);
        fb_arc(fb, 5, 5, 40, 30, 10, 200, 0xABCDEF, Mix::xor_);
        fb_line(fb, 0, 47, 63, 0, 0x777777, Mix::xor_, true);
    }
    EXPECT_EQ(fb.px, before.px);
}

// The box 10..30 on both axes is a circle of radius 10 about (20,20). It reaches the midpoint of
// each side, leaves its centre unpainted, and paints nothing outside the box. Pairing x with 40 -
// x mirrors the picture about the column x = 20.
TEST(Framebuffer, CircleTouchesItsBoxAndIsSymmetric) {
    Framebuffer fb = canvas();
    fb_ellipse(fb, 10, 10, 30, 30, kRed, Mix::copy);
    EXPECT_EQ(fb.at(10, 20), kRed);
    EXPECT_EQ(fb.at(30, 20), kRed);
    EXPECT_EQ(fb.at(20, 10), kRed);
    EXPECT_EQ(fb.at(20, 30), kRed);
    EXPECT_EQ(fb.at(20, 20), kBg);
    EXPECT_EQ(fb.at(9, 20), kBg);
    for (int y = 10; y <= 30; y++)
        for (int x = 10; x <= 30; x++) EXPECT_EQ(fb.at(x, y), fb.at(40 - x, y)) << x << "," << y;
}

TEST(Framebuffer, ArcKeepsOnlyItsAngleRange) {
    Framebuffer fb = canvas();
    // Angle 0 lies at the right point (30,20) and 90 at the top (20,10), so angles grow
    // counter-clockwise on a screen whose y runs downward.
    fb_arc(fb, 10, 10, 30, 30, 0, 90, kRed, Mix::copy);  // upper right quarter
    EXPECT_EQ(fb.at(30, 20), kRed);
    EXPECT_EQ(fb.at(20, 10), kRed);
    EXPECT_EQ(fb.at(10, 20), kBg);
    EXPECT_EQ(fb.at(20, 30), kBg);
}

TEST(Framebuffer, FloodFillStopsAtOtherColours) {
    Framebuffer fb = canvas();
    fb_fill_rect(fb, 10, 10, 20, 20, kRed, Mix::copy);
    fb_fill_rect(fb, 12, 12, 18, 18, kBg, Mix::copy);
    fb_fill_rect(fb, 15, 12, 15, 18, kRed, Mix::copy);  // splits the hole in two
    fb_flood_fill(fb, 13, 13, 0x00FF00);
    EXPECT_EQ(count(fb, 0x00FF00), 3 * 7);
    EXPECT_EQ(fb.at(16, 13), kBg);
    EXPECT_EQ(fb.at(0, 0), kBg);
    fb_flood_fill(fb, 0, 0, kBg);  // same colour: nothing to do
    fb_flood_fill(fb, -1, 5, 0);   // outside: nothing
    EXPECT_EQ(fb.at(0, 0), kBg);
}

TEST(Framebuffer, GlyphInkIsTheZeroBitsOfTheComplementedSet) {
    uint8_t rows[8];
    // Row r has only bit 0x80 >> r cleared, so the zero bits form a diagonal from column 0 to
    // column 7.
    for (int r = 0; r < 8; r++) rows[r] = static_cast<uint8_t>(~(0x80 >> r));  // a diagonal
    Framebuffer fb = canvas();
    fb_glyph8(fb, 4, 4, rows, kRed, 0, false);
    EXPECT_EQ(count(fb, kRed), 8);
    for (int r = 0; r < 8; r++) EXPECT_EQ(fb.at(4 + r, 4 + r), kRed);
    // With the last argument true, the background colour is also painted on the set bits: 64 - 8 =
    // 56 pixels.
    fb_glyph8(fb, 20, 4, rows, kRed, 0x000001, true);
    EXPECT_EQ(count(fb, 0x000001), 56);
}

}  // namespace
}  // namespace pb::screen
