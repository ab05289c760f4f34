// The display list interpreter: one handler per operation, drawing into
// the engine's back buffer (or an inverting object's own bitmap).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "platform/dos_path.h"
#include "platform/fd_io.h"
#include "screen/block_file.h"
#include "screen/engine.h"
#include "screen/image_io.h"
#include "screen/records.h"
#include "screen/work_memory.h"

namespace pb::screen {

namespace {

// Objects, pictures and embedded pages may refer to each other; deeper
// nesting than this is a loop in the data and is not followed.
constexpr int kMaxDepth = 16;
// Page changes in a row without operator input; more is a loop of pages.
constexpr int kMaxPageChanges = 64;
// One time unit of a 0xA3 pause.
constexpr int kPauseUnitMs = 100;

// Interprets compiled display lists: run_list steps through the records, measuring each with
// record_length, and dispatch either draws it into e.target or changes engine state such as text
// class, opacity or font mode. Coordinates are frame units that unit_x and unit_y map into the
// pixel frame set by set_frame, so library objects, object-table objects and pictures can rerun
// run_list inside a box after saving the frame, target and mix, and restore them afterwards.
// dispatch answers with Next: go_on moves to the following record, stop ends the list, and restart
// reruns from the start of the freshly compiled e.list or e.embedded_list after a page change.
// e.depth bounds the recursion, and e.nesting lets only the outermost run_list present the back
// buffer.
enum class Next { go_on, stop, restart };

// Only the low byte of c indexes the palette, so a colour byte from a record and an int from code
// select entries the same way.
Pixel colour_of(const Engine& e, int c) { return e.colours[c & 0xFF]; }
// xor_mix is switched on while an inverting object runs, so the primitives that take their mix
// from here combine by XOR instead of overwriting.
Mix mix_of(const Engine& e) { return e.xor_mix ? Mix::xor_ : Mix::copy; }

// Pixel corners after frame mapping; they are not ordered, which frame_record and library_object
// each deal with.
struct Box {
    int x1, y1, x2, y2;
};

// Reads four big-endian words at b, x1, y1, x2, y2 in frame units, and maps each into pixels; in
// the whole-screen frame 5000 maps to 320 across and 240 down.
Box box_at(const Engine& e, const uint8_t* b) {
    return {unit_x(e, get_be16(b)), unit_y(e, get_be16(b, 2)), unit_x(e, get_be16(b, 4)),
            unit_y(e, get_be16(b, 6))};
}

// Sets the pixel origin and extent that frame units are mapped into; callers that nest a frame
// save the four values first and call this again to restore them, which also recomputes aspect.
// E.g. the whole-screen frame 639 by 479 gives aspect 1024 * 639 / 479 = 1366, and a zero fy keeps
// 1024 rather than dividing by zero.
void set_frame(Engine& e, int x0, int y0, int fx, int fy) {
    e.x0 = x0;
    e.y0 = y0;
    e.fx = fx;
    e.fy = fy;
    // Circles stay round in every frame: radii are taken in x units and
    // scaled to the y axis by this factor (1024 = 1).
    e.aspect = fy > 0 ? static_cast<int>(1024LL * fx / fy) : 1024;
}

// Presents the back buffer only when painting is on, transfer is not suppressed and a backend
// exists, counting each present; run_list calls it when the outermost list ends, and a timed pause
// calls it so the drawing so far is seen during the sleep.
void transfer(Engine& e) {
    if (!e.painting || e.suppress_transfer || !e.backend) return;
    e.backend->present(e.back);
    e.transfers++;
}

// Frames of 0xBD..0xC1 and the target buttons: outer box, thickness t.
void draw_frame(Engine& e, const Box& b, int t, Pixel top_left, Pixel bottom_right) {
    // Four bands: top and bottom span the full width, left and right only the rows between them,
    // so the top-right corner takes top_left and the bottom-left corner takes bottom_right. The
    // corners must already be ordered.
    Framebuffer& fb = *e.target;
    Mix m = mix_of(e);
    fb_fill_rect(fb, b.x1, b.y1, b.x2, b.y1 + t - 1, top_left, m);
    fb_fill_rect(fb, b.x1, b.y1 + t, b.x1 + t - 1, b.y2 - t, top_left, m);
    fb_fill_rect(fb, b.x1, b.y2 - t + 1, b.x2, b.y2, bottom_right, m);
    fb_fill_rect(fb, b.x2 - t + 1, b.y1 + t, b.x2, b.y2 - t, bottom_right, m);
}

// r: the frame record layout (colour b[1], box 2-9, thickness 10-11).
void frame_record(Engine& e, uint8_t op, const uint8_t* r) {
    Box b = box_at(e, r + 2);
    // Corners may come in either order; they are swapped so the band arithmetic sees x1 <= x2 and
    // y1 <= y2.
    if (b.x1 > b.x2) std::swap(b.x1, b.x2);
    if (b.y1 > b.y2) std::swap(b.y1, b.y2);
    // Thickness is in units of the frame width: 100 units in a 639-pixel frame is 100 * 639 /
    // 10000 = 6 pixels, and 10 units round to 0 and are drawn 1 pixel thick so the frame never
    // vanishes.
    int t = static_cast<int>(static_cast<long long>(get_be16(r, 10)) * e.fx / 10000);
    if (t < 1) t = 1;
    Pixel c = colour_of(e, r[1]);
    // Palette entry 0 shades the dark sides of raised and sunken frames and the inner bands of
    // buttons.
    Pixel black = colour_of(e, 0);
    Mix m = mix_of(e);
    Framebuffer& fb = *e.target;
    switch (op) {
        case kOpFrame:
            draw_frame(e, b, t, c, c);
            break;
        case kOpFrameRaised:
            draw_frame(e, b, t, c, black);
            break;
        case kOpFrameSunken:
            draw_frame(e, b, t, black, c);
            break;
        // A button adds a second, colour-0 band just inside its bottom and right sides, one
        // thickness wide; the pressed form puts that band inside the top and left instead.
        case kOpButton:
            draw_frame(e, b, t, c, c);
            fb_fill_rect(fb, b.x1 + t, b.y2 - 2 * t + 1, b.x2 - t, b.y2 - t, black, m);
            fb_fill_rect(fb, b.x2 - 2 * t + 1, b.y1 + t, b.x2 - t, b.y2 - 2 * t, black, m);
            break;
        case kOpButtonPressed:
            draw_frame(e, b, t, c, c);
            fb_fill_rect(fb, b.x1 + t, b.y1 + t, b.x2 - t, b.y1 + 2 * t - 1, black, m);
            fb_fill_rect(fb, b.x1 + t, b.y1 + 2 * t, b.x1 + 2 * t - 1, b.y2 - t, black, m);
            break;
        default:
            break;
    }
}

// r[1] is the colour, words at 4 and 6 the x and y step, words at 8 and 10 the start. From byte 12
// each byte holds two direction codes, high nibble first; codes 1 to 8 go east, north-east, north
// and on round anticlockwise, with y growing downward, and 0 and 9 to 15 are skipped. E.g. start
// (1000,1000), steps 1000, byte 0x17: east to (2000,1000), then south to (2000,2000).
void vector_figure(Engine& e, const uint8_t* r, int len) {
    Pixel c = colour_of(e, r[1]);
    int step_x = get_be16(r, 4), step_y = get_be16(r, 6);
    int x = get_be16(r, 8), y = get_be16(r, 10);
    static const int kDx[9] = {0, 1, 1, 0, -1, -1, -1, 0, 1};
    static const int kDy[9] = {0, 0, -1, -1, -1, 0, 1, 1, 1};
    for (int i = 12; i < len; i++) {
        for (int half = 0; half < 2; half++) {
            int code = half == 0 ? r[i] >> 4 : r[i] & 0x0F;
            if (code < 1 || code > 8) continue;
            int nx = x + kDx[code] * step_x, ny = y + kDy[code] * step_y;
            fb_line(*e.target, unit_x(e, x), unit_y(e, y), unit_x(e, nx), unit_y(e, ny), c,
                    mix_of(e), false);
            x = nx;
            y = ny;
        }
    }
}

void polyline(Engine& e, const uint8_t* r, bool every_other) {
    Pixel c = colour_of(e, r[1]);
    int n = r[2];
    for (int i = 0; i + 1 < n; i++) {
        if (every_other && (i % 2) == 1) continue;
        const uint8_t* a = r + 3 + 4 * i;
        const uint8_t* b = a + 4;
        fb_line(*e.target, unit_x(e, get_be16(a)), unit_y(e, get_be16(a, 2)),
                unit_x(e, get_be16(b)), unit_y(e, get_be16(b, 2)), c, mix_of(e), false);
    }
}

// The box handed to fb_ellipse is x1..x2 across and y1 - rad to y2 + rad down; rad is the distance
// from y1 to the word at 12 for an ellipse, or half the x width scaled by aspect for a circle.
// E.g. x 1000 to 3000 in the whole screen: 1000 * 1366 / 1024 = 1333, so y 5000 becomes 3667 to
// 6333.
void circle(Engine& e, const uint8_t* r, bool ellipse) {
    int x1 = get_be16(r, 2), y1 = get_be16(r, 4), x2 = get_be16(r, 6), y2 = get_be16(r, 8);
    long long rad;
    if (ellipse) {
        int y3 = get_be16(r, 12);
        rad = y3 > y1 ? y3 - y1 : y1 - y3;
    } else {
        rad = static_cast<long long>(x2 - x1) / 2 * e.aspect / 1024;
        if (rad < 0) rad = -rad;
    }
    fb_ellipse(*e.target, unit_x(e, x1), unit_y(e, static_cast<int>(y1 - rad)), unit_x(e, x2),
               unit_y(e, static_cast<int>(y2 + rad)), colour_of(e, r[1]), mix_of(e));
}

// The engine's text font (0x97): each character centred in its text cell
// on the background found at the first cell.
void text_engine(Engine& e, const uint8_t* r) {
    // Text is drawn only in the whole-screen frame, so text inside objects and embedded pages is
    // skipped.
    if (!e.whole_screen()) return;
    int x = unit_x(e, get_be16(r, 3)), y = unit_y(e, get_be16(r, 5));
    // The background under the first cell is read once and used for every cell, whatever colour
    // later cells lay on.
    Pixel bg = e.target->at(x, y);
    Pixel fg = colour_of(e, r[1]);
    bool font = e.builtin_font.select(builtin_text_font(), 13);
    int cell_h = static_cast<int>(e.grid.cell_h);
    note_text(e, x, y, r + 7, r[2]);
    for (int i = 0; i < r[2]; i++) {
        uint8_t ch = r[7 + i];
        // Cell edges are computed from i each time rather than summed, so rounding does not
        // accumulate along the line.
        int cx = x + static_cast<int>(i * e.grid.cell_w);
        int nx = x + static_cast<int>((i + 1) * e.grid.cell_w);
        // A zero byte leaves its cell as it was but still takes its width; characters up to the
        // space clear the cell without drawing a glyph.
        if (ch == 0) continue;
        fb_fill_rect(*e.target, cx, y, nx - 1, y + cell_h - 1, bg, Mix::copy);
        if (font && ch > ' ') {
            int adv = e.builtin_font.advance(ch);
            // The glyph is centred across by its advance and down by the font's line height.
            e.builtin_font.draw(*e.target, cx + (nx - cx - adv) / 2,
                                y + (cell_h - e.builtin_font.line_height()) / 2, ch, fg);
        }
    }
}

// Where text glyphs come from: a scaled window font, one of two 8-by-8 character sets, or the
// built-in font.
enum class Face { window, set1, set2, builtin };

// Text of 0x98 and 0x99 in the character sets or a font.
void text_record(Engine& e, const uint8_t* r, bool shadowed) {
    if (!e.whole_screen()) return;
    WinFont wf;
    decode_winfont(e.winfont_record(), &wf);
    Face face;
    // With a point size set, the window font wins when the screen is not 640 by 480, either size
    // class is 3 or more, the font height is below -13, or font mode is on. Otherwise classes
    // below 2 on either axis use the second set, classes 2 and 2 the first, and anything else,
    // e.g. 2 and 3 without a point size, the built-in font.
    bool odd_screen = e.max_x != 639 || e.max_y != 479;
    if (wf.point_size != 0 &&
        (odd_screen || e.class_h >= 3 || e.class_v >= 3 || wf.height < -13 || e.winfont_mode)) {
        face = Face::window;
    } else if (e.class_h < 2 || e.class_v < 2) {
        face = Face::set2;
    } else if (e.class_h == 2 && e.class_v == 2) {
        face = Face::set1;
    } else {
        face = Face::builtin;
    }
    TextFont* font = nullptr;
    if (face == Face::window) {
        // Points to pixels at 96 per inch: 24 points give 32 pixels. In font mode this is scaled
        // by the screen height over the design height, so 480 lines with a design height of 480
        // keep 32.
        int px = wf.point_size * 96 / 72;
        if (e.winfont_mode && e.design_height > 0)
            px = static_cast<int>(px * (e.max_y + 1) / e.design_height);
        if (e.window_font.select(wf, px)) font = &e.window_font;
    } else if (face == Face::builtin) {
        if (e.builtin_font.select(builtin_text_font(), 12 * 96 / 72)) font = &e.builtin_font;
    }
    // A font that cannot be selected falls back to the second character set.
    if ((face == Face::window || face == Face::builtin) && !font) face = Face::set2;
    // set is read only when no font is in use.
    const uint8_t* set = face == Face::set1 ? e.charset1() : e.charset2();

    int x = unit_x(e, get_be16(r, 3)), y = unit_y(e, get_be16(r, 5));
    Pixel fg = colour_of(e, r[1]), black = colour_of(e, 0);
    int n = r[2];
    note_text(e, x, y, r + 7, n);
    // xs[i] is the left edge of character i and xs[n] the end of the text. A '^' stands for a
    // space, a zero byte is measured as a space, and without a font each cell is 8 pixels, so A,
    // ^, zero, B puts B at x 24.
    std::vector<int> xs(static_cast<size_t>(n) + 1);
    xs[0] = x;
    for (int i = 0; i < n; i++) {
        uint8_t ch = r[7 + i] == '^' ? ' ' : r[7 + i];
        int adv = font ? font->advance(ch == 0 ? ' ' : ch) : 8;
        xs[i + 1] = xs[i] + adv;
    }
    int h = font ? font->line_height() : 8;
    // Shadowed text runs two passes: pass 0 draws each character in colour 0 one pixel right and
    // down, pass 1 in its own colour; plain text runs pass 1 only.
    for (int pass = shadowed ? 0 : 1; pass < 2; pass++) {
        for (int i = 0; i < n; i++) {
            uint8_t ch = r[7 + i] == '^' ? ' ' : r[7 + i];
            if (r[7 + i] == 0) continue;
            int cx = xs[i] + (pass == 0 ? 1 : 0), cy = y + (pass == 0 ? 1 : 0);
            Pixel c = pass == 0 ? black : fg;
            // Opaque text clears each cell to colour 0 on the first pass only, so the shadow from
            // pass 0 is not erased by pass 1.
            if (pass == (shadowed ? 0 : 1) && e.opaque)
                fb_fill_rect(*e.target, xs[i], y, xs[i + 1] - 1, y + h - 1, black, Mix::copy);
            if (font) {
                font->draw(*e.target, cx, cy, ch, c);
            } else {
                fb_glyph8(*e.target, cx, cy, set + 8 * ch, c, black, false);
            }
        }
    }
}

// The two special forms of 0x99; true when the record was one of them.
bool special_font_record(Engine& e, const uint8_t* r) {
    // The first form (text length 0x34, byte 7 zero) holds a design height as a float at 3,
    // replaced by 480 outside (0, 100000), and 51 window-font bytes from byte 8; the rest of the
    // record is zeroed and font mode goes on. The second form (colour 0xFF, length 1, byte 7 0xFF)
    // reloads the record and turns font mode off. Neither draws anything.
    if (r[2] == 0x34 && r[7] == 0) {
        float h = get_f32(r, 3);
        e.design_height = (h > 0 && h < 100000) ? h : 480.0f;
        std::memcpy(e.winfont_record(), r + 8, 51);
        std::memset(e.winfont_record() + 51, 0, kWinFontFileSize - 51);
        e.winfont_mode = true;
        return true;
    }
    if (r[2] == 1 && r[7] == 0xFF && r[1] == 0xFF) {
        load_winfont(e.winfont_record());
        e.winfont_mode = false;
        return true;
    }
    return false;
}

// Shows the operation in decimal, e.g. 0x90 as 144.
void message_invalid(Engine& e, int op) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "Invalid VWINDOW Event %d, encountered", op);
    engine_message(e, msg, 2);
}

// Runs library entry `number` (or an object built at run time) inside box.
void library_object(Engine& e, const uint8_t* r, bool inverting) {
    // The number is the big-endian word at 1, and 0 draws nothing. Library numbers run their
    // entry, numbers from library_in_use on index the objects built at run time, and any other
    // number is ignored. The body is copied before it runs.
    int number = get_be16(r, 1);
    if (number == 0) return;
    std::vector<uint8_t> body;
    const uint8_t *b = nullptr, *end = nullptr;
    if (library_entry(e.objects, number, &b, &end)) {
        body.assign(b, end);
    } else if (number >= e.objects.library_in_use &&
               static_cast<size_t>(number - e.objects.library_in_use) < e.runtime_objects.size()) {
        body = e.runtime_objects[static_cast<size_t>(number - e.objects.library_in_use)];
    } else {
        return;
    }
    // Entries carry no end record: the list is run from a copy ending in one.
    body.push_back(kOpEnd);
    Box bx = box_at(e, r + 3);
    // Frame, mix and target are saved here and restored at the end, after nested lists have
    // changed them.
    int sx0 = e.x0, sy0 = e.y0, sfx = e.fx, sfy = e.fy;
    bool sxor = e.xor_mix;
    Framebuffer* starget = e.target;
    int w = bx.x2 - bx.x1, h = bx.y2 - bx.y1;
    // A box with x2 < x1 or y2 < y1 draws nothing; this return comes before any state has been
    // changed.
    if (w < 0 || h < 0) return;
    // An inverting object draws into its own zeroed bitmap the size of the box, with XOR inside it
    // too, and the bitmap is then XORed onto the target, so running the same object twice leaves
    // the screen as it was.
    if (inverting) {
        Framebuffer own;
        own.resize(w + 1, h + 1, 0);
        e.target = &own;
        e.xor_mix = true;
        set_frame(e, 0, 0, w, h);
        run_list(e, body.data(), body.size());
        // The target must point back before the blit, and before own goes out of scope at the end
        // of this block.
        e.target = starget;
        fb_blit(*e.target, own, bx.x1, bx.y1, Mix::xor_);
    } else {
        // A plain object draws straight into the current target, with the box as its frame.
        set_frame(e, bx.x1, bx.y1, w, h);
        run_list(e, body.data(), body.size());
    }
    e.target = starget;
    e.xor_mix = sxor;
    set_frame(e, sx0, sy0, sfx, sfy);
}

// Object-table objects: a one-record 0xB9 list for the object's placement.
void table_object(Engine& e, const uint8_t* box, int number) {
    // The object's first part is drawn by running a one-record library-object list, so its
    // placement number goes through library_object's lookup and the usual nesting. A missing
    // object shows a message and returns, and the calling list goes on; a failed placement lookup
    // leaves number 0, which library_object ignores.
    const uint8_t *b = nullptr, *end = nullptr;
    if (!object_bytes(e.objects, number, &b, &end)) {
        engine_message(e, "MOXTBL File does not exist for this display", 0, 4);
        return;
    }
    // The first part is the object as the page shows it.
    int placement = 0;
    if (!object_placement(e.objects, number, 0, &placement)) placement = 0;
    // Layout as library_object reads it: op, placement word at 1, the 8-byte box at 3.
    uint8_t rec[12] = {kOpLibObject};
    put_be16(rec, 1, placement);
    std::memcpy(rec + 3, box, 8);
    rec[11] = kOpEnd;
    run_list(e, rec, sizeof rec);
}

// Pictures: a bitmap file, or a page of a display book drawn in the box.
void picture(Engine& e, const uint8_t* r) {
    // Pictures are not drawn inside an embedded page.
    if (e.embedded) return;
    Box bx = box_at(e, r + 2);
    int code = r[12];
    std::string name(reinterpret_cast<const char*>(r + 14), r[13]);
    // Code 0 or above 20 names a bitmap file, whose name must contain .bmp or .BMP; codes 1 to 20
    // name a page of the book given by name.
    if (code == 0 || code > 20) {
        if (name.find(".bmp") == std::string::npos && name.find(".BMP") == std::string::npos)
            return;
        Framebuffer bmp;
        if (!read_bmp(host_path(name), &bmp)) {
            // A failed read writes its notice at (100,100) on the back buffer in colour 3,
            // whatever the target.
            if (e.builtin_font.select(builtin_text_font(), 13)) {
                int x = 100;
                for (char ch : std::string("LoadBitmap Failed"))
                    x += e.builtin_font.draw(e.back, x, 100, static_cast<uint8_t>(ch),
                                             colour_of(e, 3));
            }
            return;
        }
        // The bitmap is copied unscaled from its top-left corner and cut to the box: a 4 by 3
        // picture in a 3 by 2 box keeps its top-left 3 by 2 pixels.
        int w = std::min(bmp.width, bx.x2 - bx.x1 + 1), h = std::min(bmp.height, bx.y2 - bx.y1 + 1);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                fb_put(*e.target, bx.x1 + x, bx.y1 + y,
                       bmp.px[static_cast<size_t>(y) * bmp.width + x], Mix::copy);
        return;
    }
    // The page is read into the picture buffer of work memory and zero-padded to a full page
    // before it is compiled as an embedded page.
    uint8_t* buf = e.mem.data() + wm::kPictureBuffer;
    int got = read_block(name, buf, code, kPageSize);
    if (got < 1) return;
    std::memset(buf + got, 0, static_cast<size_t>(kPageSize - got));
    std::vector<uint8_t> list;
    compile_page(buf, kPageSize, true, &list, nullptr);
    int sx0 = e.x0, sy0 = e.y0, sfx = e.fx, sfy = e.fy;
    set_frame(e, bx.x1, bx.y1, bx.x2 - bx.x1, bx.y2 - bx.y1);
    // embedded_book is set so a page change inside the picture reads from this book; it and the
    // frame are restored afterwards.
    std::string saved_book = e.embedded_book;
    e.embedded_book = name;
    e.embedded = true;
    run_list(e, list.data(), list.size());
    e.embedded = false;
    e.embedded_book = saved_book;
    set_frame(e, sx0, sy0, sfx, sfy);
}

Next go_to_page(Engine& e, int n) {
    uint8_t* buf = e.mem.data() + wm::kOpenBuffer;
    std::string book = e.embedded ? e.embedded_book : e.current_book();
    int got = (n >= 1 && n <= kMaxPage) ? read_block(book, buf, n, kPageSize) : -1;
    if (got < 1) return Next::stop;
    std::memset(buf + got, 0, static_cast<size_t>(kPageSize - got));
    if (e.embedded) {
        compile_page(buf, kPageSize, true, &e.embedded_list, nullptr);
        return Next::restart;
    }
    e.page = n;
    if (e.walk_page) {
        // The installed walk builds the run-time field records the update
        // and the selection loop read, and registers the new page's fields
        // with the host; interpretation then restarts at its list, which
        // draws it.
        e.walk_page(e, buf, kPageSize, kDisplayCompile);
    } else {
        compile_page(buf, kPageSize, false, &e.list, &e.hot);
    }
    return Next::restart;
}

Next dispatch(Engine& e, const uint8_t* r, int len) {
    uint8_t op = r[0];
    switch (op) {
        case kOpFontReload:
            load_winfont(e.winfont_record());
            e.winfont_mode = false;
            return Next::go_on;
        // Clearing is skipped inside an embedded page, but the font record is reloaded either way.
        case kOpClearPage:
            if (!e.embedded) {
                clear_screen(e);
                e.screen_cleared = true;
            }
            load_winfont(e.winfont_record());
            e.winfont_mode = false;
            return Next::go_on;
        case kOpVector:
            vector_figure(e, r, len);
            return Next::go_on;
        case kOpPolyline:
            polyline(e, r, false);
            return Next::go_on;
        case kOpDashedPolyline:
            polyline(e, r, true);
            return Next::go_on;
        case kOpCircle:
            circle(e, r, false);
            return Next::go_on;
        case kOpEllipse:
            circle(e, r, true);
            return Next::go_on;
        case kOpArc: {
            Box b = box_at(e, r + 2);
            fb_arc(*e.target, b.x1, b.y1, b.x2, b.y2, get_be16(r, 10), get_be16(r, 12),
                   colour_of(e, r[1]), mix_of(e));
            return Next::go_on;
        }
        case kOpTextEngine:
            text_engine(e, r);
            return Next::go_on;
        case kOpText:
            text_record(e, r, false);
            return Next::go_on;
        case kOpTextShadow:
            if (!special_font_record(e, r)) text_record(e, r, true);
            return Next::go_on;
        case kOpSignal:
            // The signal value is the byte less 16: 20 gives 4.
            e.signal_value = r[1] - 16;
            return Next::go_on;
        case kOpGotoPage:
        case kOpGotoPage2:
            return go_to_page(e, r[1]);
        case kOpPause:
            if (e.embedded) return Next::go_on;
            // 0xFF waits in the selection loop and restarts only when it reports a change; any
            // other value presents the drawing and sleeps that many 100 ms units.
            if (r[1] == 0xFF) return selection_loop(e) ? Next::restart : Next::go_on;
            transfer(e);
            if (e.backend) e.backend->sleep_ms(r[1] * kPauseUnitMs);
            return Next::go_on;
        case kOpFillRect: {
            Box b = box_at(e, r + 2);
            fb_fill_rect(*e.target, b.x1, b.y1, b.x2, b.y2, colour_of(e, r[1]), mix_of(e));
            // Fills drawn in XOR mode are not noted.
            if (!e.xor_mix) note_fill(e, b.x1, b.y1, b.x2, b.y2);
            return Next::go_on;
        }
        case kOpFloodFill:
            if (!e.embedded)
                fb_flood_fill(*e.target, unit_x(e, get_be16(r, 2)), unit_y(e, get_be16(r, 4)),
                              colour_of(e, r[1]));
            return Next::go_on;
        case kOpTextClass:
            e.class_h = r[1];
            e.class_v = r[2];
            return Next::go_on;
        case kOpTextScale:
            e.design_w = get_be16(r, 1);
            e.design_h = get_be16(r, 3);
            // A zero in either design size switches both off.
            if (e.design_w == 0 || e.design_h == 0) e.design_w = e.design_h = 0;
            return Next::go_on;
        case kOpTextOpaque:
            e.opaque = true;
            return Next::go_on;
        case kOpTextTransparent:
            e.opaque = false;
            return Next::go_on;
        case kOpLibObject:
            library_object(e, r, false);
            return Next::go_on;
        case kOpLibObjectXor:
            library_object(e, r, true);
            return Next::go_on;
        // The embedded frame lasts until kOpEmbedEnd, which returns to the whole-screen frame
        // rather than to any frame active before.
        case kOpEmbedBegin: {
            Box b = box_at(e, r + 2);
            set_frame(e, b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1);
            e.embedded = true;
            return Next::go_on;
        }
        case kOpEmbedEnd:
            set_frame(e, 0, 0, e.max_x, e.max_y);
            e.embedded = false;
            return Next::go_on;
        case kOpFrame:
        case kOpFrameRaised:
        case kOpFrameSunken:
        case kOpButton:
        case kOpButtonPressed:
            frame_record(e, op, r);
            return Next::go_on;
        // Target records draw as raised frames and page or book buttons as buttons, from the same
        // record layout.
        case kOpPageTargetFramed:
        case kOpButtonTarget:
            frame_record(e, kOpFrameRaised, r);
            return Next::go_on;
        case kOpPageButton:
        case kOpBookButton:
            frame_record(e, kOpButton, r);
            return Next::go_on;
        // Entry and state records carry the box at 3 and the object number at 11; the plain object
        // records carry them at 1 and 9.
        case kOpObjectEntry:
        case kOpObjectState:
            table_object(e, r + 3, get_be16(r, 11));
            return Next::go_on;
        case kOpObject:
        case kOpObject2:
            table_object(e, r + 1, get_be16(r, 9));
            return Next::go_on;
        case kOpPicture:
            picture(e, r);
            return Next::go_on;
        default:
            // Fields, targets, data records and the no-operation record are
            // not drawn here.
            return Next::go_on;
    }
}

}  // namespace

// Returns at once when the engine has ended or depth has reached kMaxDepth, which is what stops an
// object that includes itself. The first call sizes the back buffer to the screen and sets the
// whole-screen frame.
void run_list(Engine& e, const uint8_t* list, size_t size, bool text_only) {
    if (e.ended || e.depth >= kMaxDepth) return;
    if (e.back.px.empty()) {
        e.back.resize(e.max_x + 1, e.max_y + 1, 0);
        e.target = &e.back;
        set_frame(e, 0, 0, e.max_x, e.max_y);
    }
    // nesting decides the single present when the outermost call ends; depth bounds recursion.
    e.nesting++;
    e.depth++;
    std::vector<uint8_t> owned;
    std::vector<uint8_t> recorded;
    // Records are collected only while recording is on and no object or picture expansion is under
    // way, so a list's own records are written but not what objects expand to.
    bool record = e.recording() && e.record_suspended == 0;
    const uint8_t* p = list;
    size_t n = size;
    size_t at = 0;
    int page_changes = 0;
    while (!e.ended && at < n) {
        uint8_t op = p[at];
        if (op == kOpEnd) break;
        // In text-only mode only an engine-text record at the very start runs; anything else ends
        // the list.
        if (text_only && !(at == 0 && op == kOpTextEngine)) break;
        int len = record_length(p + at, n - at, RecordSet::runtime);
        // Length 0 covers unknown operations, records allowed only in stored lists, and records
        // cut by the end of the list; each shows a message and ends the list.
        if (len == 0) {
            message_invalid(e, op);
            break;
        }
        if (record) recorded.insert(recorded.end(), p + at, p + at + len);
        bool suspend = op == kOpLibObject || op == kOpLibObjectXor || op == kOpPicture;
        if (suspend) e.record_suspended++;
        Next next = dispatch(e, p + at, len);
        if (suspend) e.record_suspended--;
        if (next == Next::stop) break;
        // After a page change the new list is copied into owned, so a later rebuild of e.list
        // cannot move the bytes under p. Restarts from a pause's selection loop reset the count;
        // more than kMaxPageChanges other restarts in a row end the list, e.g. a page that goes to
        // itself.
        if (next == Next::restart) {
            if (op == kOpPause) {
                page_changes = 0;
            } else if (++page_changes > kMaxPageChanges) {
                break;
            }
            owned = e.embedded ? e.embedded_list : e.list;
            p = owned.data();
            n = owned.size();
            at = 0;
            continue;
        }
        at += static_cast<size_t>(len);
    }
    e.depth--;
    // Collected records are written once the list ends, to each of the two record files that is
    // open and switched on.
    if (record && !recorded.empty()) {
        for (int s = 0; s < 2; s++) {
            if (e.record_fd[s] < 0 || !e.record_on[s]) continue;
            write_all(e.record_fd[s], recorded.data(), recorded.size());
        }
    }
    // Only the outermost list presents, so nested objects cause no extra presents.
    if (--e.nesting == 0) transfer(e);
}

}  // namespace pb::screen
