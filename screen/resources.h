// Resource files of the screen engine: the two 8 by 8 character sets, the
// palette and colour table, the window font record, and the object table
// ("moxtbl.dat") and object library ("vw.lib") loaded into one area.
//
// Character set: block 21 (3200 bytes) of a display book or of "char1x1";
// bytes 1152..3199 of the block (file offset 65152) are 256 characters of 8
// bytes, one byte per pixel row, most significant bit leftmost, a set bit is
// ink. In memory every byte is kept complemented.
//
// "palette.dat", one block of 1028 bytes:
//
//   OFFSET  SIZE  FIELD
//   0       2     version, 0x0300 (little-endian)
//   2       2     number of entries, 256 (little-endian)
//   4       1024  256 entries of 4 bytes: red, green, blue, flags
//
// "winfont.dat", one block of 60 bytes (all integers little-endian):
//
//   OFFSET  SIZE  FIELD
//   0       1     point size, whole points
//   1       4     character height (negative: without internal leading)
//   5       4     average width (0 = default)
//   9       4     escapement
//   13      4     orientation
//   17      4     weight (400 normal, 700 bold)
//   21      1     italic
//   22      1     underline
//   23      1     strike-out
//   24      1     character set
//   25      1     output precision
//   26      1     clipping precision
//   27      1     quality
//   28      1     pitch and family
//   29      31    face name, zero-terminated (at most 30 characters)
//
// "moxtbl.dat": 1000-byte records from offset 0; record k is object k:
//
//   OFFSET  SIZE  FIELD
//   0       1     not used
//   1       2     object key
//   3       1     L, length of the name
//   4       L     name (not kept)
//   4+L     ...   parts: 11-byte header, then N bytes (N = header byte 10)
//   ...     2     two zero bytes end the parts
//
// Object part header (11 bytes, then N bytes of the part's data):
//
//   OFFSET  SIZE  FIELD
//   0       2     placement number, big-endian: the library entry drawn for
//                 the part; 1: the entry number is the 2 bytes (big-endian)
//                 after the part's data
//   2       8     state pattern, one letter for each bit of an object
//                 field's value from bit 7 down to bit 0: 'S' or 'T' the
//                 bit is set, 'R' or 'F' it is clear, '-' (or any other
//                 byte) either
//   10      1     N, length of the part's data
//
// The first part is the object as a page draws it; an object field shows
// the first part whose pattern its value matches.
// "vw.lib": 320-byte records from offset 0; record k is library entry k:
//
//   OFFSET  SIZE   FIELD
//   0       3      not used
//   3       2      T, entry length including this 13-byte header (big-endian)
//   5       8      not used
//   13      T-13   entry data (a display list without end record)
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pb::screen {

constexpr int kCharsetOffset = 1152;  // within block 21
constexpr int kCharsetSize = 2048;
constexpr int kPaletteFileSize = 1028;
constexpr int kPaletteVersion = 0x0300;
constexpr int kWinFontFileSize = 60;
constexpr int kWinFontDescSize = 59;
constexpr int kMoxRecordSize = 1000;
constexpr int kLibRecordSize = 320;
constexpr int kLibHeaderSize = 13;
constexpr int kObjectAreaSize = 100000;
constexpr int kLibSlots = 1000;
constexpr int kMoxPartHeader = 11;

// Packed 0x00RRGGBB.
using Pixel = uint32_t;
inline Pixel rgb(int r, int g, int b) {
    return (static_cast<Pixel>(r & 0xFF) << 16) | (static_cast<Pixel>(g & 0xFF) << 8) |
           static_cast<Pixel>(b & 0xFF);
}

// Loads the character set of block 21 of `name`, complemented, into set.
// Returns false when the file cannot be opened or is too short.
bool load_charset(std::string_view name, std::array<uint8_t, kCharsetSize>* set);

// The 256 entries (r, g, b, flags) the engine puts into a rebuilt
// "palette.dat": the 16 fixed colours, a 6x6x6 colour cube, a grey ramp.
void system_palette(uint8_t entries[1024]);

// Reads "palette.dat" (1028 bytes) from the current directory into file;
// a missing or short file is rebuilt from system_palette() and written
// back. Fills the colour table: 0..15 fixed, i in 16..255 from entry i - 8.
// Returns true when the file had to be rebuilt.
bool load_palette(std::array<uint8_t, kPaletteFileSize>* file, std::array<Pixel, 256>* colours);

// Fills the colour table from a palette file image (1028 bytes).
void fill_colour_table(const uint8_t file[kPaletteFileSize], std::array<Pixel, 256>* colours);

// The window font record (60 bytes, layout above) decoded.
struct WinFont {
    int point_size = 0;
    int32_t height = 0;
    int32_t width = 0;
    int32_t escapement = 0;
    int32_t orientation = 0;
    int32_t weight = 0;
    uint8_t italic = 0, underline = 0, strike_out = 0, charset = 0;
    uint8_t out_precision = 0, clip_precision = 0, quality = 0, pitch_family = 0;
    std::string face;
};

void decode_winfont(const uint8_t rec[kWinFontFileSize], WinFont* f);
void encode_winfont(const WinFont& f, uint8_t rec[kWinFontFileSize]);

// The built-in text font: height -13, bold, pitch and family 0x30.
WinFont builtin_text_font();

// Reads "winfont.dat" block 1 into rec. Returns false (rec unchanged) when
// the file is missing or short.
bool load_winfont(uint8_t rec[kWinFontFileSize]);

// Stores a chosen font: point size and description into rec, written to
// "\vistrel\winfont.dat". Returns false when the file cannot be written.
bool store_winfont(const WinFont& f, uint8_t rec[kWinFontFileSize]);

enum class ObjectLoad {
    loaded = 0,
    missing = -1,   // "moxtbl.dat" or "vw.lib" cannot be opened
    full = 1,       // the area ran out
    no_memory = 2,  // the area itself could not be had
};

// Object table and object library sharing one 100000-byte area.
struct ObjectTables {
    std::vector<uint8_t> area;      // kObjectAreaSize bytes once loaded
    std::vector<uint32_t> objects;  // slot k: offset of object k; [0] = end
    std::vector<uint32_t> library;  // kLibSlots slots; [0] = end; empty = 0
    int library_in_use = 0;         // entries + 1
    int largest_entry = 0;
    int object_count = 0;      // objects loaded (slot count - 1)
    uint32_t object_end = 0;   // offset after the object data
    uint32_t library_end = 0;  // offset after the library data

    bool empty() const { return objects.empty(); }
};

// Loads "moxtbl.dat" and "vw.lib" from the current directory.
ObjectLoad load_object_tables(ObjectTables* t);

// Bytes of object k (key, parts, two zero bytes) as [*begin, *end). Returns
// false when k is "not defined" (its slot equals slot 0, or k is outside the
// index).
bool object_bytes(const ObjectTables& t, int k, const uint8_t** begin, const uint8_t** end);

// The library entry number drawn for part `index` (from 0) of object k
// (placement rule above). Returns false when k is not defined or has no
// such part.
bool object_placement(const ObjectTables& t, int k, int index, int* entry);

// Index of the first part of object k whose state pattern the bits of
// `value` under `mask` match (bits outside the mask match any letter);
// -1 when k is not defined or no part matches.
int object_state(const ObjectTables& t, int k, uint8_t value, uint8_t mask);

// Data of library entry k (1-based). Returns false when k is not an entry.
bool library_entry(const ObjectTables& t, int k, const uint8_t** begin, const uint8_t** end);

}  // namespace pb::screen
