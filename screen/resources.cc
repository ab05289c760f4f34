// Character sets, palette, window font record and object tables.
#include "screen/resources.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "platform/dos_path.h"
#include "screen/block_file.h"

namespace pb::screen {

namespace {

// Colours 0..15 as red, green, blue; fill_colour_table takes these for the first 16 colour slots
// whatever the palette file holds, and system_palette writes them as its first 16 entries.
const uint8_t kFixedColours[16][3] = {
    {0, 0, 0},   {0, 255, 255}, {255, 0, 255},   {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
    {0, 0, 255}, {255, 255, 0}, {128, 128, 128}, {0, 128, 128},   {128, 0, 128}, {192, 192, 192},
    {128, 0, 0}, {0, 128, 0},   {0, 0, 128},     {128, 128, 0},
};

}  // namespace

bool load_charset(std::string_view name, std::array<uint8_t, kCharsetSize>* set) {
    std::vector<uint8_t> block(kPageSize);
    int got = read_block(name, block.data(), kCharsetBlock, kPageSize);
    // Anything short of a whole block, including -1 for a missing file, fails before set is
    // touched.
    if (got < kPageSize) return false;
    for (int i = 0; i < kCharsetSize; i++)
        (*set)[i] = static_cast<uint8_t>(~block[kCharsetOffset + i]);
    return true;
}

// entries must hold 256 entries of 4 bytes; n counts entries written. 16 fixed plus 216 cube
// entries make 232, so the grey ramp fills 232..255 with levels 8 up to 8 + 23 * 10 = 238.
void system_palette(uint8_t entries[1024]) {
    int n = 0;
    auto put = [&](int r, int g, int b) {
        entries[4 * n] = static_cast<uint8_t>(r);
        entries[4 * n + 1] = static_cast<uint8_t>(g);
        entries[4 * n + 2] = static_cast<uint8_t>(b);
        entries[4 * n + 3] = 0;
        n++;
    };
    for (const auto& c : kFixedColours) put(c[0], c[1], c[2]);
    // Cube levels step by 51, from 0 to 255 in six steps.
    for (int r = 0; r < 6; r++)
        for (int g = 0; g < 6; g++)
            for (int b = 0; b < 6; b++) put(r * 51, g * 51, b * 51);
    while (n < 256) {
        int level = 8 + (n - 232) * 10;
        put(level, level, level);
    }
}

bool load_palette(std::array<uint8_t, kPaletteFileSize>* file, std::array<Pixel, 256>* colours) {
    uint8_t* buf = file->data();
    bool rebuilt = false;
    // A missing or short file is rebuilt with bytes 2 and 3 as 0 and 1, a little-endian count of
    // 256, and the new image is written back.
    if (read_block("palette.dat", buf, 1, kPaletteFileSize) < kPaletteFileSize) {
        std::memset(buf, 0, kPaletteFileSize);
        system_palette(buf + 4);
        put_u16(buf, 0, kPaletteVersion);
        buf[2] = 0;
        buf[3] = 1;
        write_block("palette.dat", buf, 1, kPaletteFileSize);
        rebuilt = true;
    }
    fill_colour_table(buf, colours);
    // The header is set again after the colours are taken, so the image in memory always carries
    // the version and a count of 256 even when the file's header differed.
    put_u16(buf, 0, kPaletteVersion);
    buf[2] = 0;
    buf[3] = 1;
    return rebuilt;
}

void fill_colour_table(const uint8_t file[kPaletteFileSize], std::array<Pixel, 256>* colours) {
    for (int i = 0; i < 16; i++)
        (*colours)[i] = rgb(kFixedColours[i][0], kFixedColours[i][1], kFixedColours[i][2]);
    for (int i = 16; i < 256; i++) {
        // Colour i comes from entry i - 8: colour 16 reads entry 8 at offset 4 + 32 = 36, colour
        // 255 reads entry 247, so file entries 0..7 and 248..255 are never used.
        const uint8_t* e = file + 4 + 4 * (i - 8);
        (*colours)[i] = rgb(e[0], e[1], e[2]);
    }
}

void decode_winfont(const uint8_t rec[kWinFontFileSize], WinFont* f) {
    f->point_size = rec[0];
    f->height = get_i32(rec, 1);
    f->width = get_i32(rec, 5);
    f->escapement = get_i32(rec, 9);
    f->orientation = get_i32(rec, 13);
    f->weight = get_i32(rec, 17);
    f->italic = rec[21];
    f->underline = rec[22];
    f->strike_out = rec[23];
    f->charset = rec[24];
    f->out_precision = rec[25];
    f->clip_precision = rec[26];
    f->quality = rec[27];
    f->pitch_family = rec[28];
    const char* face = reinterpret_cast<const char*>(rec + 29);
    // At most 31 bytes are scanned, so a face without a terminator stops at the block's end, 29 +
    // 31 = 60.
    f->face.assign(face, strnlen(face, 31));
}

void encode_winfont(const WinFont& f, uint8_t rec[kWinFontFileSize]) {
    // Clearing first gives the face its terminator: at most 30 bytes are copied, so byte 59 stays
    // 0.
    std::memset(rec, 0, kWinFontFileSize);
    rec[0] = static_cast<uint8_t>(f.point_size);
    put_i32(rec, 1, f.height);
    put_i32(rec, 5, f.width);
    put_i32(rec, 9, f.escapement);
    put_i32(rec, 13, f.orientation);
    put_i32(rec, 17, f.weight);
    rec[21] = f.italic;
    rec[22] = f.underline;
    rec[23] = f.strike_out;
    rec[24] = f.charset;
    rec[25] = f.out_precision;
    rec[26] = f.clip_precision;
    rec[27] = f.quality;
    rec[28] = f.pitch_family;
    std::memcpy(rec + 29, f.face.data(), std::min<size_t>(f.face.size(), 30));
}

WinFont builtin_text_font() {
    // Every field not set here keeps its default of zero, including point_size and an empty face.
    WinFont f;
    f.height = -13;
    f.weight = 700;
    f.out_precision = 6;
    f.quality = 2;
    f.pitch_family = 0x30;
    return f;
}

bool load_winfont(uint8_t rec[kWinFontFileSize]) {
    uint8_t buf[kWinFontFileSize];
    // A local buffer keeps rec untouched on a short read.
    if (read_block("winfont.dat", buf, 1, kWinFontFileSize) < kWinFontFileSize) return false;
    std::memcpy(rec, buf, kWinFontFileSize);
    return true;
}

bool store_winfont(const WinFont& f, uint8_t rec[kWinFontFileSize]) {
    encode_winfont(f, rec);
    // Success only when all 60 bytes were written.
    return write_block("\\vistrel\\winfont.dat", rec, 1, kWinFontFileSize) == kWinFontFileSize;
}

ObjectLoad load_object_tables(ObjectTables* t) {
    try {
        // The area is allocated before anything else is reset, so on bad_alloc the tables keep
        // their old contents.
        t->area.assign(kObjectAreaSize, 0);
    } catch (const std::bad_alloc&) {
        return ObjectLoad::no_memory;
    }
    t->objects.clear();
    t->library.assign(kLibSlots, 0);
    t->library_in_use = 0;
    t->largest_entry = 0;
    t->object_count = 0;

    std::string mox = host_path("moxtbl.dat");
    std::string lib = host_path("vw.lib");
    // An empty path from host_path counts as a missing file.
    FILE* f = mox.empty() ? nullptr : std::fopen(mox.c_str(), "rb");
    if (!f) return ObjectLoad::missing;
    // free_count is the room left; after each object the load stops as full once under 1000 bytes
    // remain.
    long free_count = kObjectAreaSize;
    uint32_t w = 0;
    std::vector<uint8_t> rec(kMoxRecordSize);
    // Slot 0 is held for the end offset, so the first record read lands in slot 1.
    std::vector<uint32_t> slots{0};
    ObjectLoad result = ObjectLoad::loaded;
    while (std::fread(rec.data(), 1, kMoxRecordSize, f) == static_cast<size_t>(kMoxRecordSize)) {
        slots.push_back(w);
        // Only the key, record bytes 1 and 2, is kept; byte 0 and the name are skipped.
        t->area[w++] = rec[1];
        t->area[w++] = rec[2];
        // Parts are copied only while they lie whole inside the record.
        size_t at = 4 + static_cast<size_t>(rec[3]);
        while (at + 2 <= kMoxRecordSize && !(rec[at] == 0 && rec[at + 1] == 0)) {
            if (at + kMoxPartHeader > kMoxRecordSize) break;
            // A part takes its 11-byte header plus N data bytes: N = 5 copies 16 bytes.
            size_t len = kMoxPartHeader + rec[at + 10];
            if (at + len > kMoxRecordSize) break;
            std::memcpy(&t->area[w], &rec[at], len);
            w += static_cast<uint32_t>(len);
            free_count -= static_cast<long>(len);
            at += len;
        }
        // Two zero bytes close each object, so object_part finds its end even when parts were cut
        // off.
        t->area[w++] = 0;
        t->area[w++] = 0;
        // The key and the end mark count too, so that the area cannot be
        // overrun by many small objects.
        free_count -= 4;
        if (free_count < 1000) {
            result = ObjectLoad::full;
            break;
        }
    }
    std::fclose(f);
    // The end offset goes into slot 0 and into a final slot, so slot k + 1 bounds object k for the
    // last object too; object_count leaves out both.
    slots[0] = w;
    slots.push_back(w);
    t->objects = slots;
    t->object_count = static_cast<int>(slots.size()) - 2;
    t->object_end = w;
    // A full or missing object table returns before the library is read, leaving library_in_use at
    // 0.
    if (result != ObjectLoad::loaded) return result;

    f = lib.empty() ? nullptr : std::fopen(lib.c_str(), "rb");
    if (!f) return ObjectLoad::missing;
    std::vector<uint8_t> lrec(kLibRecordSize);
    int k = 1;
    while (std::fread(lrec.data(), 1, kLibRecordSize, f) == static_cast<size_t>(kLibRecordSize)) {
        // Stopping before k reaches kLibSlots - 1 leaves slot k free for the end offset after the
        // loop.
        if (k >= kLibSlots - 1) {
            result = ObjectLoad::full;
            break;
        }
        int total = get_be16(lrec.data(), 3);
        // A length outside the record is corrupt: the entry is kept empty.
        int n = (total < kLibHeaderSize || total > kLibRecordSize) ? 0 : total - kLibHeaderSize;
        if (n > t->largest_entry) t->largest_entry = n;
        t->library[k] = w;
        std::memcpy(&t->area[w], &lrec[kLibHeaderSize], static_cast<size_t>(n));
        w += static_cast<uint32_t>(n);
        free_count -= n;
        k++;
        if (free_count < 500) {
            result = ObjectLoad::full;
            break;
        }
    }
    std::fclose(f);
    t->library[0] = w;
    // Slot k gets the end offset so entry k - 1 is bounded by library[k]; slots after it go back
    // to 0.
    t->library[k] = w;
    for (int i = k + 1; i < kLibSlots; i++) t->library[i] = 0;
    // One past the last entry, so library_entry accepts 1..k - 1.
    t->library_in_use = k;
    t->library_end = w;
    return result;
}

bool object_bytes(const ObjectTables& t, int k, const uint8_t** begin, const uint8_t** end) {
    // k needs a following slot to bound it, and the final end slot is not an object.
    if (t.objects.empty() || k < 1 || k >= static_cast<int>(t.objects.size()) - 1) return false;
    // A slot equal to slot 0, the end offset, marks k as not defined.
    if (t.objects[k] == t.objects[0]) return false;
    *begin = t.area.data() + t.objects[k];
    *end = t.area.data() + t.objects[k + 1];
    return true;
}

namespace {

// Part `index` of object k as [*part, *end of the object); false when there
// is no such whole part.
bool object_part(const ObjectTables& t, int k, int index, const uint8_t** part,
                 const uint8_t** end) {
    const uint8_t *b = nullptr, *e = nullptr;
    if (index < 0 || !object_bytes(t, k, &b, &e)) return false;
    const uint8_t* p = b + 2;  // after the key
    for (int i = 0;; i++) {
        // Each step checks that the header and then the N data bytes lie before e, so a cut part
        // or the zero end mark ends the walk.
        if (e - p < kMoxPartHeader || (p[0] == 0 && p[1] == 0)) return false;
        if (e - p < kMoxPartHeader + p[10]) return false;
        if (i == index) break;
        p += kMoxPartHeader + p[10];
    }
    *part = p;
    *end = e;
    return true;
}

bool pattern_matches(const uint8_t* pattern, uint8_t value, uint8_t mask) {
    // Pattern byte i matches bit 7 - i. Pattern "S-------" with mask 0x80 matches value 0x80 and
    // not 0x00; bits outside the mask are never checked.
    for (int bit = 7, i = 0; bit >= 0; bit--, i++) {
        if (!(mask & (1u << bit))) continue;
        bool set = (value >> bit) & 1;
        uint8_t c = pattern[i];
        if ((c == 'S' || c == 'T') && !set) return false;
        if ((c == 'R' || c == 'F') && set) return false;
    }
    return true;
}

}  // namespace

bool object_placement(const ObjectTables& t, int k, int index, int* entry) {
    const uint8_t *part = nullptr, *end = nullptr;
    if (!object_part(t, k, index, &part, &end)) return false;
    int placement = get_be16(part);
    if (placement == 1) {
        const uint8_t* after = part + kMoxPartHeader + part[10];
        // Fewer than 2 bytes before the object's end give entry 0.
        placement = end - after >= 2 ? get_be16(after) : 0;
    }
    *entry = placement;
    return true;
}

int object_state(const ObjectTables& t, int k, uint8_t value, uint8_t mask) {
    const uint8_t *part = nullptr, *end = nullptr;
    for (int i = 0; object_part(t, k, i, &part, &end); i++)
        if (pattern_matches(part + 2, value, mask)) return i;
    return -1;
}

bool library_entry(const ObjectTables& t, int k, const uint8_t** begin, const uint8_t** end) {
    // library_in_use is one past the last entry, so library[k + 1] is always set for an accepted
    // k.
    if (k < 1 || k >= t.library_in_use) return false;
    *begin = t.area.data() + t.library[k];
    *end = t.area.data() + t.library[k + 1];
    return true;
}

}  // namespace pb::screen
