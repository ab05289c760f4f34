// Build-time generator of the engine's data files: the 8 by 8 character
// sets (from a packaged PC console font, PSF version 1) placed in block 21
// of a block file, and the default "palette.dat".
//
//   screen_fontgen charset PSF OUT [bold]   set in block 21 of OUT (kept
//                                           blocks are not touched)
//   screen_fontgen palette OUT              default palette file
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "screen/block_file.h"
#include "screen/resources.h"

using namespace pb::screen;
using pb::get_u16;
using pb::put_u16;

namespace {

bool read_gz(const char* path, std::vector<uint8_t>* out) {
    gzFile f = gzopen(path, "rb");
    if (!f) return false;
    uint8_t buf[4096];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out->insert(out->end(), buf, buf + n);
    gzclose(f);
    return n == 0;
}

// Glyph rows for Latin-1 codes 0..255 from a PSF1 font of 8-pixel-wide
// glyphs; codes the font does not have stay blank.
bool latin1_set(const std::vector<uint8_t>& psf, uint8_t set[kCharsetSize]) {
    if (psf.size() < 4 || psf[0] != 0x36 || psf[1] != 0x04) return false;
    int glyphs = (psf[2] & 1) ? 512 : 256;
    int height = psf[3];
    if (height < 8 || psf.size() < 4 + static_cast<size_t>(glyphs) * height) return false;
    std::vector<int> glyph_of(256, -1);
    if (psf[2] & 2) {
        size_t at = 4 + static_cast<size_t>(glyphs) * height;
        for (int g = 0; g < glyphs && at + 1 < psf.size(); g++) {
            bool in_seq = false;
            while (at + 1 < psf.size()) {
                int u = get_u16(psf.data(), at);
                at += 2;
                if (u == 0xFFFF) break;
                if (u == 0xFFFE) in_seq = true;
                if (!in_seq && u < 256 && glyph_of[u] < 0) glyph_of[u] = g;
            }
        }
    } else {
        for (int c = 0; c < 256; c++) glyph_of[c] = c;
    }
    std::memset(set, 0, kCharsetSize);
    // Control codes have no picture; the rest take the glyph's top 8 rows,
    // centred when the glyph is taller.
    int skip = (height - 8) / 2;
    for (int c = 32; c < 256; c++) {
        if (c >= 0x7F && c < 0xA0) continue;
        if (glyph_of[c] < 0) continue;
        const uint8_t* g = psf.data() + 4 + static_cast<size_t>(glyph_of[c]) * height + skip;
        std::memcpy(set + 8 * c, g, 8);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: screen_fontgen charset PSF OUT [bold] | palette OUT\n");
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "charset") == 0) {
        std::vector<uint8_t> psf;
        if (!read_gz(argv[2], &psf)) {
            std::fprintf(stderr, "screen_fontgen: cannot read %s\n", argv[2]);
            return 1;
        }
        uint8_t set[kCharsetSize];
        if (!latin1_set(psf, set)) {
            std::fprintf(stderr, "screen_fontgen: %s is not an 8-pixel PSF1 font\n", argv[2]);
            return 1;
        }
        if (argc >= 5 && std::strcmp(argv[4], "bold") == 0)
            for (uint8_t& row : set) row = static_cast<uint8_t>(row | (row >> 1));
        std::vector<uint8_t> block(kPageSize, 0);
        std::memcpy(block.data() + kCharsetOffset, set, kCharsetSize);
        // Block files take host paths through the DOS layer; an absolute
        // host path maps to itself only under the root, so write directly.
        FILE* f = std::fopen(argv[3], "r+b");
        if (!f) f = std::fopen(argv[3], "w+b");
        if (!f || std::fseek(f, static_cast<long>(kCharsetBlock - 1) * kPageSize, SEEK_SET) != 0 ||
            std::fwrite(block.data(), 1, block.size(), f) != block.size()) {
            std::fprintf(stderr, "screen_fontgen: cannot write %s\n", argv[3]);
            if (f) std::fclose(f);
            return 1;
        }
        std::fclose(f);
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "palette") == 0) {
        uint8_t buf[kPaletteFileSize] = {};
        put_u16(buf, 0, kPaletteVersion);
        buf[3] = 1;
        system_palette(buf + 4);
        FILE* f = std::fopen(argv[2], "wb");
        if (!f || std::fwrite(buf, 1, sizeof buf, f) != sizeof buf) {
            std::fprintf(stderr, "screen_fontgen: cannot write %s\n", argv[2]);
            if (f) std::fclose(f);
            return 1;
        }
        std::fclose(f);
        return 0;
    }
    std::fprintf(stderr, "usage: screen_fontgen charset PSF OUT [bold] | palette OUT\n");
    return 2;
}
