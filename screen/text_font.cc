// FreeType rendering of the window font and the built-in text font.
#include "screen/text_font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>

namespace pb::screen {

// Owns the FreeType library and the current face. The destructor frees the face before the library
// it belongs to.
struct TextFont::Impl {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    bool mono = false;
    ~Impl() {
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
};

TextFont::TextFont() : impl_(std::make_unique<Impl>()) {}
TextFont::~TextFont() = default;

bool TextFont::ready() const { return impl_->face != nullptr; }

// Asks fontconfig for a scalable font. An empty face picks monospace when the high nibble of
// pitch_family is 0x30 and sans-serif otherwise, and a weight of 600 or more asks for bold.
// Returns the font file and writes its face index, or returns an empty string when fontconfig
// fails or the match has no file; *index is left alone when there is no match.
std::string TextFont::match_file(const WinFont& desc, int* index) {
    if (!FcInit()) return "";
    FcPattern* pat = FcPatternCreate();
    std::string family = desc.face;
    if (family.empty()) family = (desc.pitch_family & 0xF0) == 0x30 ? "monospace" : "sans-serif";
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pat, FC_WEIGHT, desc.weight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, desc.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res;
    FcPattern* match = FcFontMatch(nullptr, pat, &res);
    std::string file;
    if (match) {
        FcChar8* f = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &f) == FcResultMatch && f)
            file = reinterpret_cast<const char*>(f);
        int idx = 0;
        FcPatternGetInteger(match, FC_INDEX, 0, &idx);
        *index = idx;
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return file;
}

// Clamps the pixel size to 1..400 and skips the reload when the same description and size are
// already loaded. A failure after the old face is freed leaves no face, so ready() is false.
bool TextFont::select(const WinFont& desc, int px) {
    if (px < 1) px = 1;
    if (px > 400) px = 400;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s|%d|%d|%d|%d|%d", desc.face.c_str(), desc.weight, desc.italic,
                  desc.pitch_family, desc.quality, px);
    if (impl_->face && key_ == buf) return true;
    if (!impl_->lib && FT_Init_FreeType(&impl_->lib) != 0) return false;
    int index = 0;
    std::string file = match_file(desc, &index);
    if (file.empty()) return false;
    if (impl_->face) {
        FT_Done_Face(impl_->face);
        impl_->face = nullptr;
    }
    if (FT_New_Face(impl_->lib, file.c_str(), index, &impl_->face) != 0) {
        impl_->face = nullptr;
        return false;
    }
    FT_Set_Pixel_Sizes(impl_->face, 0, static_cast<FT_UInt>(px));
    // Quality 3 asks for no anti-aliasing; the built-in font (quality 2,
    // "proof") is drawn without it too so that its pixels are exact.
    impl_->mono = desc.quality == 3 || desc.quality == 2;
    // FreeType metrics are 26.6 fixed point, so shifting right by 6 gives whole pixels: 1536 gives
    // 24.
    ascent_ = static_cast<int>(impl_->face->size->metrics.ascender >> 6);
    line_height_ = static_cast<int>(impl_->face->size->metrics.height >> 6);
    key_ = buf;
    return true;
}

// Loads with the same mono flag as draw so that measured widths match drawn ones. Returns 0 with
// no face or when the glyph fails to load.
int TextFont::advance(uint8_t ch) {
    if (!impl_->face) return 0;
    FT_Int32 flags = impl_->mono ? FT_LOAD_TARGET_MONO : FT_LOAD_DEFAULT;
    if (FT_Load_Char(impl_->face, ch, flags) != 0) return 0;
    return static_cast<int>(impl_->face->glyph->advance.x >> 6);
}

// The baseline lies ascent_ below top, and bitmap_top lifts the glyph above it. Pixels outside the
// framebuffer are skipped. Returns the pen advance in pixels, or 0 on failure.
int TextFont::draw(Framebuffer& fb, int x, int top, uint8_t ch, Pixel colour) {
    FT_Face face = impl_->face;
    if (!face) return 0;
    FT_Int32 flags = FT_LOAD_RENDER | (impl_->mono ? FT_LOAD_TARGET_MONO : FT_LOAD_DEFAULT);
    if (FT_Load_Char(face, ch, flags) != 0) return 0;
    FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    int ox = x + g->bitmap_left;
    int oy = top + ascent_ - g->bitmap_top;
    for (unsigned r = 0; r < bm.rows; r++) {
        const uint8_t* row = bm.buffer + static_cast<long>(r) * bm.pitch;
        for (unsigned c = 0; c < bm.width; c++) {
            int px = ox + static_cast<int>(c), py = oy + static_cast<int>(r);
            if (!fb.inside(px, py)) continue;
            if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
                // One bit per pixel, most significant bit first, so column c is bit 7 - (c & 7) of
                // byte c >> 3.
                if (row[c >> 3] & (0x80 >> (c & 7))) fb_put(fb, px, py, colour, Mix::copy);
            } else {
                unsigned a = row[c];
                if (a == 0) continue;
                Pixel old = fb.at(px, py);
                auto mixc = [&](int sh) {
                    unsigned o = (old >> sh) & 0xFF, n = (colour >> sh) & 0xFF;
                    // Blends each channel by coverage a: new 255 over old 0 with a = 128 gives
                    // 32640 / 255 = 128.
                    return ((n * a + o * (255 - a)) / 255) << sh;
                };
                fb_put(fb, px, py, mixc(16) | mixc(8) | mixc(0), Mix::copy);
            }
        }
    }
    return static_cast<int>(g->advance.x >> 6);
}

}  // namespace pb::screen

// Leak checking (sanitizer builds): fontconfig keeps parts of its parsed
// configuration unreachable for the life of the process, and the window
// libraries do the same with their connection state. These are not ours.
extern "C" const char* __lsan_default_suppressions() {
    // One pattern per line, naming the libraries whose allocations leak checking should ignore.
    return "leak:libfontconfig.so\nleak:libX11.so\nleak:libSDL2\nleak:libdbus\nleak:libxcb\n";
}
