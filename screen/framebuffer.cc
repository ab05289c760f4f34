// Software drawing primitives of the engine's back buffer.
#include "screen/framebuffer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pb::screen {

// Coordinates outside the buffer are dropped silently. With the xor mix, drawing the same colour
// twice on one pixel restores it, which is why the line and ellipse code below take care to touch
// each pixel only once.
void fb_put(Framebuffer& fb, int x, int y, Pixel c, Mix mix) {
    if (!fb.inside(x, y)) return;
    Pixel& p = fb.px[static_cast<size_t>(y) * fb.width + x];
    p = mix == Mix::copy ? c : (p ^ c);
}

void fb_fill_rect(Framebuffer& fb, int x1, int y1, int x2, int y2, Pixel c, Mix mix) {
    // Corners are put in order first, then clipped; a box lying wholly outside the buffer ends up
    // with x1 > x2 or y1 > y2 and draws nothing.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, fb.width - 1);
    y2 = std::min(y2, fb.height - 1);
    if (x1 > x2 || y1 > y2) return;
    for (int y = y1; y <= y2; y++) {
        Pixel* row = fb.px.data() + static_cast<size_t>(y) * fb.width;
        if (mix == Mix::copy) {
            std::fill(row + x1, row + x2 + 1, c);
        } else {
            for (int x = x1; x <= x2; x++) row[x] ^= c;
        }
    }
}

void fb_line(Framebuffer& fb, int x1, int y1, int x2, int y2, Pixel c, Mix mix, bool include_end) {
    int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
    int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
    // Bresenham error term, with dy kept negative. For (0,0) to (3,1): dx=3, dy=-1, err=2, giving
    // (0,0), (1,0), (2,1), and then (3,1) only with include_end.
    int err = dx + dy;
    int x = x1, y = y1;
    for (;;) {
        bool end = x == x2 && y == y2;
        if (end) {
            if (include_end) fb_put(fb, x, y, c, mix);
            return;
        }
        fb_put(fb, x, y, c, mix);
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

namespace {

// Outline points of the ellipse in the box, each once, with their angle.
std::vector<std::pair<int, int>> ellipse_points(int left, int top, int right, int bottom) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    std::vector<std::pair<int, int>> pts;
    double a = (right - left) / 2.0, b = (bottom - top) / 2.0;
    double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
    // A box of zero width or height has no ellipse, so every pixel of the box counts as outline
    // and it draws as a line or a single point.
    if (a <= 0 || b <= 0) {
        for (int y = top; y <= bottom; y++)
            for (int x = left; x <= right; x++) pts.emplace_back(x, y);
        return pts;
    }
    // Sampling once per column and once per row closes the gaps on the steep parts of the curve.
    // The sort and unique at the end keep each pixel once, so xor drawing does not cancel itself.
    for (int x = left; x <= right; x++) {
        double t = (x - cx) / a;
        double d = b * std::sqrt(std::max(0.0, 1 - t * t));
        pts.emplace_back(x, static_cast<int>(std::lround(cy - d)));
        pts.emplace_back(x, static_cast<int>(std::lround(cy + d)));
    }
    for (int y = top; y <= bottom; y++) {
        double t = (y - cy) / b;
        double d = a * std::sqrt(std::max(0.0, 1 - t * t));
        pts.emplace_back(static_cast<int>(std::lround(cx - d)), y);
        pts.emplace_back(static_cast<int>(std::lround(cx + d)), y);
    }
    std::sort(pts.begin(), pts.end());
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    return pts;
}

}  // namespace

void fb_ellipse(Framebuffer& fb, int left, int top, int right, int bottom, Pixel c, Mix mix) {
    for (auto [x, y] : ellipse_points(left, top, right, bottom)) fb_put(fb, x, y, c, mix);
}

void fb_arc(Framebuffer& fb, int left, int top, int right, int bottom, int start_deg, int end_deg,
            Pixel c, Mix mix) {
    double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
    // Both angles are reduced to 0..359. Equal angles give a span of 360, the whole ellipse. For
    // start 350 and end 10 the span is 20, and a point at 5 degrees has rel 15, so it is drawn.
    double s = ((start_deg % 360) + 360) % 360;
    double e = ((end_deg % 360) + 360) % 360;
    double span = e - s;
    if (span <= 0) span += 360;
    for (auto [x, y] : ellipse_points(left, top, right, bottom)) {
        // The y difference is taken as cy - y because screen y grows downward; this makes the
        // angles run counter-clockwise.
        double ang = std::atan2(cy - y, x - cx) * 180.0 / M_PI;
        double rel = ang - s;
        while (rel < 0) rel += 360;
        while (rel >= 360) rel -= 360;
        if (rel <= span) fb_put(fb, x, y, c, mix);
    }
}

void fb_flood_fill(Framebuffer& fb, int x, int y, Pixel c) {
    if (!fb.inside(x, y)) return;
    Pixel old = fb.at(x, y);
    // Filling with the colour already there would leave filled pixels still matching old, so the
    // loop would never run out of seeds.
    if (old == c) return;
    std::vector<std::pair<int, int>> stack{{x, y}};
    auto px = [&](int xx, int yy) -> Pixel& {
        return fb.px[static_cast<size_t>(yy) * fb.width + xx];
    };
    while (!stack.empty()) {
        auto [sx, sy] = stack.back();
        stack.pop_back();
        // A seed may already have been filled by another span pushed after it.
        if (px(sx, sy) != old) continue;
        int l = sx, r = sx;
        while (l > 0 && px(l - 1, sy) == old) l--;
        while (r < fb.width - 1 && px(r + 1, sy) == old) r++;
        for (int i = l; i <= r; i++) px(i, sy) = c;
        // Only one seed is pushed per run of matching pixels in the rows above and below, which
        // keeps the stack small.
        for (int ny : {sy - 1, sy + 1}) {
            if (ny < 0 || ny >= fb.height) continue;
            bool in_run = false;
            for (int i = l; i <= r; i++) {
                bool match = px(i, ny) == old;
                if (match && !in_run) stack.emplace_back(i, ny);
                in_run = match;
            }
        }
    }
}

void fb_glyph8(Framebuffer& fb, int x, int y, const uint8_t rows[8], Pixel fg, Pixel bg,
               bool opaque) {
    for (int r = 0; r < 8; r++) {
        for (int b = 0; b < 8; b++) {
            // The set is complemented: a zero bit is ink.
            bool ink = (rows[r] & (0x80 >> b)) == 0;
            if (ink) {
                fb_put(fb, x + b, y + r, fg, Mix::copy);
            } else if (opaque) {
                fb_put(fb, x + b, y + r, bg, Mix::copy);
            }
        }
    }
}

void fb_blit(Framebuffer& dst, const Framebuffer& src, int x, int y, Mix mix) {
    for (int sy = 0; sy < src.height; sy++) {
        int dy = y + sy;
        if (dy < 0 || dy >= dst.height) continue;
        for (int sx = 0; sx < src.width; sx++) {
            int dx = x + sx;
            if (dx < 0 || dx >= dst.width) continue;
            // Each pixel goes through fb_put so that the xor mix applies per pixel.
            fb_put(dst, dx, dy, src.px[static_cast<size_t>(sy) * src.width + sx], mix);
        }
    }
}

}  // namespace pb::screen
