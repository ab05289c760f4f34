// The engine's software framebuffer and its drawing primitives. Pixels are
// 32-bit 0x00RRGGBB, row-major, (0, 0) top-left. Every primitive clips to
// the buffer; coordinates outside it are not an error.
#pragma once

#include <cstdint>
#include <vector>

#include "screen/resources.h"

namespace pb::screen {

struct Framebuffer {
    int width = 0;
    int height = 0;
    std::vector<Pixel> px;

    void resize(int w, int h, Pixel fill = 0) {
        width = w;
        height = h;
        px.assign(static_cast<size_t>(w) * static_cast<size_t>(h), fill);
    }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    Pixel at(int x, int y) const {
        return inside(x, y) ? px[static_cast<size_t>(y) * width + x] : 0;
    }
};

enum class Mix { copy, xor_ };

void fb_put(Framebuffer& fb, int x, int y, Pixel c, Mix mix);

// Filled rectangle with both corners included, in any corner order.
void fb_fill_rect(Framebuffer& fb, int x1, int y1, int x2, int y2, Pixel c, Mix mix);

// Line from (x1, y1) towards (x2, y2); the end point itself is drawn only
// when include_end is set, so joined segments never touch a pixel twice.
void fb_line(Framebuffer& fb, int x1, int y1, int x2, int y2, Pixel c, Mix mix, bool include_end);

// Outline of the ellipse inscribed in the box (corners included); each
// pixel is touched once. With an angle range (degrees, counter-clockwise
// from three o'clock, start to end), only the points inside it.
void fb_ellipse(Framebuffer& fb, int left, int top, int right, int bottom, Pixel c, Mix mix);
void fb_arc(Framebuffer& fb, int left, int top, int right, int bottom, int start_deg, int end_deg,
            Pixel c, Mix mix);

// Fills the 4-connected area of the colour found at (x, y) with c.
void fb_flood_fill(Framebuffer& fb, int x, int y, Pixel c);

// Draws an 8 by 8 cell of a complemented character set at (x, y): rows
// whose bit is 0 are ink in fg; the others are bg when opaque.
void fb_glyph8(Framebuffer& fb, int x, int y, const uint8_t rows[8], Pixel fg, Pixel bg,
               bool opaque);

// Copies src (w by h from its top-left) to (x, y) in dst, clipped.
void fb_blit(Framebuffer& dst, const Framebuffer& src, int x, int y, Mix mix);

}  // namespace pb::screen
