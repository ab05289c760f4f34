// Bitmap and PNG files.
#include "screen/image_io.h"

#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/byte_order.h"

namespace pb::screen {

bool read_bmp(const std::string& path, Framebuffer* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 54 bytes is the 14-byte file header plus the smallest (40-byte) information header, and
    // every fixed offset read below falls inside it.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
    uint32_t data_at = get_u32(b.data(), 10);
    uint32_t info = get_u32(b.data(), 14);
    int32_t w = static_cast<int32_t>(get_u32(b.data(), 18));
    int32_t h = static_cast<int32_t>(get_u32(b.data(), 22));
    int bits = get_u16(b.data(), 28);
    // The width must be 1..8192. The height must be nonzero with magnitude at most 8192; its sign
    // only chooses the row order.
    if (info < 40 || get_u32(b.data(), 30) != 0 || w <= 0 || h == 0 || w > 8192 || h > 8192 ||
        h < -8192)
        return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
    bool top_down = h < 0;
    int rows = top_down ? -h : h;
    // The colour table follows the information header, so its offset comes from the header's own
    // size rather than a fixed 54.
    size_t table_at = 14 + static_cast<size_t>(info);
    // Palette formats have 2^bits entries of 4 bytes each; 4 bits gives 16 entries, which is 64
    // bytes.
    size_t table_n = bits <= 8 ? (1u << bits) : 0;
    if (table_at + 4 * table_n > b.size()) return false;
    // Each row is rounded up to whole 32-bit words. For example, width 10 at 24 bits is 240 bits,
    // that is (240+31)/32 = 8 words, or 32 bytes.
    size_t stride = ((static_cast<size_t>(w) * bits + 31) / 32) * 4;
    // data_at is checked first, so b.size() - data_at cannot wrap below zero.
    if (data_at > b.size() || stride * rows > b.size() - data_at) return false;
    out->resize(w, rows);
    for (int r = 0; r < rows; r++) {
        const uint8_t* row = b.data() + data_at + stride * r;
        // Bottom-up files store the lowest screen row first.
        int y = top_down ? r : rows - 1 - r;
        for (int x = 0; x < w; x++) {
            Pixel p;
            if (bits >= 24) {
                // 24- and 32-bit pixels take bits/8 bytes, stored blue, green, red. The fourth
                // byte of a 32-bit pixel is ignored.
                const uint8_t* q = row + static_cast<size_t>(x) * (bits / 8);
                p = rgb(q[2], q[1], q[0]);
            } else {
                unsigned idx;
                if (bits == 8) {
                    idx = row[x];
                } else if (bits == 4) {
                    // Two pixels share a byte, with the even x in the high nibble; x = 3 is the
                    // low nibble of byte 1.
                    idx = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0xF;
                } else {
                    // The leftmost of each 8 pixels is the most significant bit.
                    idx = (row[x / 8] >> (7 - (x & 7))) & 1;
                }
                // idx is below 2^bits, so the table-size check above keeps this entry inside the
                // file.
                const uint8_t* e = b.data() + table_at + 4 * idx;
                p = rgb(e[2], e[1], e[0]);
            }
            out->px[static_cast<size_t>(y) * w + x] = p;
        }
    }
    return true;
}

bool write_bmp(const std::string& path, const Framebuffer& fb) {
    // Output rows are 3 bytes per pixel padded to a multiple of 4; width 5 gives 15, padded to 16.
    size_t stride = ((static_cast<size_t>(fb.width) * 3 + 3) / 4) * 4;
    size_t data = stride * fb.height;
    std::vector<uint8_t> b(54 + data, 0);
    b[0] = 'B';
    b[1] = 'M';
    // The total file size goes at offset 2. Planes = 1 and 24 bits per pixel are set at 26 and 28.
    // Every other header field stays zero, including compression.
    put_u32(b.data(), 2, static_cast<uint32_t>(b.size()));
    put_u32(b.data(), 10, 54);
    put_u32(b.data(), 14, 40);
    put_u32(b.data(), 18, static_cast<uint32_t>(fb.width));
    // A positive height marks the rows as bottom-up, matching the order in which they are written
    // below.
    put_u32(b.data(), 22, static_cast<uint32_t>(fb.height));
    b[26] = 1;
    b[28] = 24;
    for (int y = 0; y < fb.height; y++) {
        uint8_t* row = b.data() + 54 + stride * (fb.height - 1 - y);
        for (int x = 0; x < fb.width; x++) {
            Pixel p = fb.at(x, y);
            row[3 * x] = p & 0xFF;
            row[3 * x + 1] = (p >> 8) & 0xFF;
            row[3 * x + 2] = (p >> 16) & 0xFF;
        }
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    // The stream state reports a failure to open or to write.
    return static_cast<bool>(out);
}

bool write_png(const std::string& path, const Framebuffer& fb) {
    // The libpng simplified API needs a zeroed png_image with its version set before any call.
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(fb.width);
    img.height = static_cast<png_uint_32>(fb.height);
    img.format = PNG_FORMAT_RGB;
    // Pixels are packed red, green, blue with no row padding, the reverse byte order of the bitmap
    // writer.
    std::vector<uint8_t> rgbbuf(static_cast<size_t>(fb.width) * fb.height * 3);
    for (size_t i = 0; i < fb.px.size(); i++) {
        rgbbuf[3 * i] = (fb.px[i] >> 16) & 0xFF;
        rgbbuf[3 * i + 1] = (fb.px[i] >> 8) & 0xFF;
        rgbbuf[3 * i + 2] = fb.px[i] & 0xFF;
    }
    // The arguments are convert_to_8bit 0, a row stride of 0 (meaning packed rows of width × 3)
    // and no colour map.
    int ok = png_image_write_to_file(&img, path.c_str(), 0, rgbbuf.data(), 0, nullptr);
    png_image_free(&img);
    return ok != 0;
}

bool read_png(const std::string& path, Framebuffer* out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    // Setting the format after the header is read asks libpng to convert whatever the file holds
    // into 8-bit RGB.
    img.format = PNG_FORMAT_RGB;
    // PNG_IMAGE_SIZE sizes the buffer for the format just chosen.
    std::vector<uint8_t> buf(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) {
        png_image_free(&img);
        return false;
    }
    out->resize(static_cast<int>(img.width), static_cast<int>(img.height));
    for (size_t i = 0; i < out->px.size(); i++)
        out->px[i] = rgb(buf[3 * i], buf[3 * i + 1], buf[3 * i + 2]);
    png_image_free(&img);
    return true;
}

}  // namespace pb::screen
