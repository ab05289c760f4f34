// The sample display book.
#include "screen/sample_page.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/byte_order.h"
#include "screen/block_file.h"
#include "screen/framebuffer.h"
#include "screen/image_io.h"
#include "screen/resources.h"

namespace pb::screen {

namespace {

using Bytes = std::vector<uint8_t>;

// Builder whose methods return *this so records chain. op appends each value as one byte, w as a
// 16-bit big-endian word, and str adds the raw characters with no length. text writes op, colour,
// a length byte, x, y and the string. named writes op, colour, four coordinates and 40, then a
// code byte, a length byte and the name.
struct List {
    Bytes b;
    List& op(std::initializer_list<int> bytes) {
        for (int v : bytes) b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    List& w(std::initializer_list<int> words) {
        for (int v : words) append_be16(&b, static_cast<uint16_t>(v));
        return *this;
    }
    List& str(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    List& text(int op, int colour, int x, int y, const std::string& s) {
        return this->op({op, colour, static_cast<int>(s.size())}).w({x, y}).str(s);
    }
    List& named(int op, int colour, int x1, int y1, int x2, int y2, int code,
                const std::string& s) {
        return this->op({op, colour})
            .w({x1, y1, x2, y2, 40})
            .op({code, static_cast<int>(s.size())})
            .str(s);
    }
};

// Bold (700) at 18 points with a pixel height of -24 and quality 4; the other fields keep
// WinFont's defaults.
WinFont sample_font() {
    WinFont f;
    f.point_size = 18;
    f.height = -24;
    f.weight = 700;
    f.quality = 4;  // anti-aliased
    f.face = "DejaVu Sans";
    return f;
}

}  // namespace

// Records are appended in drawing order. The result has no end record, because write_sample_book
// adds the 0xFF after it.
std::vector<uint8_t> sample_page_records() {
    List l;
    l.op({0x81});
    l.op({0xAA, 9}).w({0, 0, 10000, 10000});  // teal background
    l.op({0xAA, 14}).w({0, 0, 10000, 800});   // title bar
    l.text(0x97, 3, 200, 150, "SAMPLE PAGE");
    l.op({0xB2, 1, 1}).text(0x98, 7, 5000, 250, "char1x1 set");
    l.op({0xB2, 2, 2}).text(0x98, 11, 7000, 250, "first set");
    l.op({0xB2, 1, 1}).text(0x99, 3, 5000, 500, "shadowed^text");
    l.op({0xB4}).text(0x98, 4, 8000, 500, "opaque").op({0xB5});
    // Window font on, a line in it, then back to the character sets.
    {
        uint8_t rec[60];
        encode_winfont(sample_font(), rec);
        // Only the first 51 of the 60 encoded bytes follow this record's header.
        l.op({0x99, 0, 0x34, 0, 0, 0, 0, 0});
        l.b.insert(l.b.end(), rec, rec + 51);
        l.text(0x98, 7, 300, 8800, "Window font");
        l.op({0x99, 0xFF, 1, 0, 0, 0, 0, 0xFF});
    }
    // Figures.
    l.op({0x83, 7, 3}).w({300, 1200, 2000, 1200, 2000, 2500});
    l.op({0x87, 5, 5}).w({300, 2800, 800, 2800, 1300, 2800, 1800, 2800, 2300, 2800});
    l.op({0x82, 2, 0, 3}).w({300, 400, 400, 3200}).op({0x11, 0x77, 0x55});
    l.op({0x84, 3}).w({2500, 2000, 4000, 2000});
    l.op({0x85, 1}).w({4300, 2000, 5800, 2000, 0, 2600});
    l.op({0x86, 7}).w({6000, 1200, 7500, 2800, 30, 240});
    // Frames and buttons.
    l.op({0xBD, 3}).w({300, 3800, 1800, 4800, 60});
    l.op({0xBE, 11}).w({2000, 3800, 3500, 4800, 60});
    l.op({0xBF, 11}).w({3700, 3800, 5200, 4800, 60});
    l.op({0xC0, 11}).w({5400, 3800, 6900, 4800, 60});
    l.op({0xC1, 11}).w({7100, 3800, 8600, 4800, 60});
    // Flood fill inside a closed frame.
    l.op({0xBD, 15}).w({7800, 1200, 9600, 2800, 30});
    l.op({0xAC, 10}).w({8700, 2000});
    // Library objects, plain and inverting, and object-table objects.
    l.op({0xB9}).w({1, 300, 5200, 1800, 6400});
    l.op({0xBC}).w({2, 1200, 5600, 3000, 6800});
    l.op({0xD5}).w({3300, 5200, 4300, 6400, 1});
    l.op({0xD4, 0, 0}).w({4600, 5200, 5600, 6400, 2});
    // Embedded page.
    l.op({0xBA, 0}).w({6000, 5000, 9600, 7000});
    l.op({0xAA, 6}).w({0, 0, 10000, 10000});
    l.op({0x84, 7}).w({2000, 5000, 8000, 5000});
    l.op({0xBB});
    // Targets and fields: drawn frames only.
    l.op({0xCD}).w({300, 7200, 1500, 7800}).op({2, 0});
    l.op({0xCE}).w({1700, 7200, 2900, 7800}).op({2, 0, 9}).str("sample.bk");
    // With an empty name, named still appends a length byte of 0, and pop_back removes it so the
    // record ends at the code byte.
    l.named(0xE6, 3, 3100, 7200, 4300, 7800, 2, "").b.pop_back();
    l.named(0xE7, 7, 4500, 7200, 5700, 7800, 255, "none");
    l.named(0xE8, 3, 5900, 7200, 7100, 7800, 2, "").b.pop_back();
    l.named(0xE9, 11, 7300, 7200, 8500, 7800, 40, "editor notes.txt");
    l.op({0xC9}).w({8700, 7300}).op({4, 'I', 3, 0, 1, 0});
    // Pictures: a bitmap file and page 2 of the book.
    l.named(0xEA, 0, 8800, 8200, 9900, 9800, 0, "logo.bmp");
    l.named(0xEA, 0, 6000, 8200, 8600, 9800, 2, "sample.bk");
    l.op({0xA0, 20, 0xB3}).w({640, 480}).op({0xFE});
    return l.b;
}

// Adds rows of up to four cells, each cell a frame, a text, a field and a target over the same
// box, until the list reaches 2900 bytes. The inner check stops a row part way, so the result
// overshoots by at most one cell. Columns sit 2450 apart (x = 200, 2650, 5100, 7550) and rows 800
// apart from y = 300.
std::vector<uint8_t> busy_page_records() {
    List l;
    l.op({0x81});
    l.op({0xAA, 8}).w({0, 0, 10000, 10000});
    int y = 300;
    while (l.b.size() < 2900) {
        for (int col = 0; col < 4 && l.b.size() < 2900; col++) {
            int x = 200 + col * 2450;
            l.op({0xBE, 11}).w({x, y, x + 2300, y + 700, 40});
            l.op({0xB2, 1, 1}).text(0x98, 0, x + 100, y + 150, "Account 4711");
            l.op({0xC9}).w({x + 1500, y + 150}).op({4, 'I', 5, 0, 2, 0});
            l.op({0xCD}).w({x, y, x + 2300, y + 700}).op({2, 0});
        }
        y += 800;
    }
    return l.b;
}

bool write_sample_book(const std::string& dir) {
    // Returns the stream state after the write, so a file that cannot be opened or written gives
    // false.
    auto put = [&](const std::string& name, const Bytes& b) {
        std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return static_cast<bool>(out);
    };
    // Zeroed kPageSize page with the records copied in, 0xFF right after them, and seal_page
    // applied last so the seal covers the end byte.
    auto page = [](const Bytes& recs) {
        Bytes p(kPageSize, 0);
        std::memcpy(p.data(), recs.data(), recs.size());
        p[recs.size()] = 0xFF;
        seal_page(p.data());
        return p;
    };
    Bytes p1 = page(sample_page_records());
    List inner;
    inner.op({0xBD, 4}).w({0, 0, 10000, 10000, 500});
    inner.op({0x83, 3, 2}).w({0, 0, 10000, 10000});
    Bytes p2 = page(inner.b);
    // The book file is page 1 followed by page 2, each kPageSize bytes.
    Bytes book = p1;
    book.insert(book.end(), p2.begin(), p2.end());
    if (!put("sample.bk", book)) return false;

    // Library: 1 a house, 2 a filled square (inverted on the page), 3 a
    // cross used by the object table.
    auto lib_rec = [](const Bytes& data) {
        Bytes r(320, 0);
        int total = 13 + static_cast<int>(data.size());
        put_be16(r.data(), 3, static_cast<uint16_t>(total));
        std::memcpy(r.data() + 13, data.data(), data.size());
        return r;
    };
    List house, square, cross;
    house.op({0xAA, 12}).w({1000, 4000, 9000, 10000});
    house.op({0x83, 4, 3}).w({0, 4000, 5000, 0, 10000, 4000});
    house.op({0xAA, 15}).w({4000, 6500, 6000, 10000});
    square.op({0xAA, 5}).w({0, 0, 10000, 10000});
    square.op({0xAA, 2}).w({2500, 2500, 7500, 7500});
    cross.op({0x83, 3, 2}).w({0, 0, 10000, 10000}).op({0x83, 3, 2}).w({0, 10000, 10000, 0});
    cross.op({0xBD, 3}).w({0, 0, 10000, 10000, 100});
    Bytes lib = lib_rec(house.b);
    for (const Bytes* e : {&square.b, &cross.b}) {
        Bytes r = lib_rec(*e);
        lib.insert(lib.end(), r.begin(), r.end());
    }
    if (!put("vw.lib", lib)) return false;

    // Object table: object 1 placed as library entry 3; object 2 with
    // placement 1, the entry number after the first part's data (1).
    auto mox_rec = [](const Bytes& parts) {
        Bytes r(1000, 0);
        r[1] = 0x10;
        r[2] = 0x20;
        r[3] = 3;
        std::memcpy(r.data() + 4, "OBJ", 3);
        std::memcpy(r.data() + 7, parts.data(), parts.size());
        return r;
    };
    Bytes part1(11, 0);
    part1[1] = 3;
    Bytes part2(11, 0);
    part2[1] = 1;
    // A data length of 2 makes 0xAB 0xCD the part's data, and the bytes 00 01 follow it.
    part2[10] = 2;
    part2.insert(part2.end(), {0xAB, 0xCD, 0x00, 0x01});
    Bytes mox = mox_rec(part1);
    Bytes m2 = mox_rec(part2);
    mox.insert(mox.end(), m2.begin(), m2.end());
    if (!put("moxtbl.dat", mox)) return false;

    // 48x32 test picture: red rises with x (0 to 235), green with y (0 to 248), and blue
    // alternates between 255 and 60 in 8-pixel squares chosen by bit 3 of x^y.
    Framebuffer logo;
    logo.resize(48, 32, 0);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 48; x++)
            logo.px[y * 48 + x] = rgb(x * 5, y * 8, ((x ^ y) & 8) ? 255 : 60);
    if (!write_bmp(dir + "/logo.bmp", logo)) return false;

    // A default WinFont is encoded and written at the full kWinFontFileSize.
    uint8_t rec[kWinFontFileSize];
    WinFont none;
    encode_winfont(none, rec);
    return put("winfont.dat", Bytes(rec, rec + kWinFontFileSize));
}

}  // namespace pb::screen
