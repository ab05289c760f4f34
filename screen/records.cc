// The display-record table and record lengths.
#include "screen/records.h"

#include <array>

namespace pb::screen {

namespace {

using K = FieldKind;
using T = RecordTail;

// Shared by C9, CA and DE; offsets count from the operation byte, so x, y take 1-4, the colour is
// at 5 and the font index at 10, filling the 11-byte fixed part.
const std::vector<RecordField> kFieldFields = {
    {K::at, "at", 1},       {K::colour, "colour", 5}, {K::letter, "type", 6}, {K::u8, "width", 7},
    {K::u8, "decimals", 8}, {K::u8, "element", 9},    {K::u8, "font", 10}};
// Used by the frame and button records BD to C1 (12 bytes). kFramedPage and kFramedCode extend it
// with one byte at 12, which is why their records have a base of 13, or 14 when a count byte at 13
// follows.
const std::vector<RecordField> kFrame = {
    {K::colour, "colour", 1}, {K::box, "box", 2}, {K::u16, "thickness", 10}};
const std::vector<RecordField> kFramedPage = {
    {K::colour, "colour", 1}, {K::box, "box", 2}, {K::u16, "thickness", 10}, {K::page, "page", 12}};
const std::vector<RecordField> kFramedCode = {
    {K::colour, "colour", 1}, {K::box, "box", 2}, {K::u16, "thickness", 10}, {K::code, "code", 12}};
// Used by both ellipse and arc; the two 16-bit values at 10 and 12 fill their 14-byte fixed part.
const std::vector<RecordField> kArc = {
    {K::colour, "colour", 1}, {K::box, "box", 2}, {K::u16, "a", 10}, {K::u16, "b", 12}};
// The character count at byte 2 is not listed as a field; it is read through count_at in
// record_length, and the characters start at 7, just past the base.
const std::vector<RecordField> kText = {{K::colour, "colour", 1}, {K::at, "at", 3}};
// Used by object-entry and object-state, both 13 bytes: the box takes 3-10 and the object number
// 11-12.
const std::vector<RecordField> kObjectField = {
    {K::u8, "mask", 1}, {K::u8, "element", 2}, {K::box, "box", 3}, {K::u16, "object", 11}};
// Box first, then object; kLibObject below puts the object number first.
const std::vector<RecordField> kObject = {{K::box, "box", 1}, {K::u16, "object", 9}};
const std::vector<RecordField> kLibObject = {{K::u16, "object", 1}, {K::box, "box", 3}};
// Generic byte fields for records described only by their raw bytes.
const std::vector<RecordField> kTwoBytes = {{K::u8, "b1", 1}, {K::u8, "b2", 2}};
const std::vector<RecordField> kOneByte = {{K::u8, "b1", 1}};
// One hex run of n bytes from offset 1; callers pass base - 1, so the run covers everything after
// the operation byte, as in hex_body(13) for the 14-byte AE.
std::vector<RecordField> hex_body(uint8_t n) { return {{K::hex, "data", 1, n}}; }

// Values for RecordInfo::runtime; record_length with RecordSet::runtime rejects entries marked
// kStored.
constexpr bool kRun = true;      // in run-time lists
constexpr bool kStored = false;  // only in stored pages

// Every operation, in operation order.
const std::vector<RecordInfo>& table() {
    // One line per operation reads better than the formatter's layout.
    // clang-format off
    static const std::vector<RecordInfo> k = {
        {0x80, "font-reload", 1, T::none, 0, kRun, {}},
        {0x81, "clear-page", 1, T::none, 0, kRun, {}},
        {0x82, "vector", 12, T::codes, 2, kRun,
         {{K::colour, "colour", 1}, {K::u16, "dx", 4}, {K::u16, "dy", 6}, {K::at, "at", 8}}},
        {0x83, "polyline", 3, T::points, 2, kRun, {{K::colour, "colour", 1}}},
        {0x84, "circle", 10, T::none, 0, kRun, {{K::colour, "colour", 1}, {K::box, "box", 2}}},
        {0x85, "ellipse", 14, T::none, 0, kRun, kArc},
        {0x86, "arc", 14, T::none, 0, kRun, kArc},
        {0x87, "dashed-polyline", 3, T::points, 2, kRun, {{K::colour, "colour", 1}}},
        {0x97, "text-engine", 7, T::text, 2, kRun, kText},
        {0x98, "text", 7, T::text, 2, kRun, kText},
        {0x99, "text-shadow", 7, T::text, 2, kRun, kText},
        {0xA0, "signal", 2, T::none, 0, kRun, {{K::u8, "value", 1}}},
        {0xA1, "goto-page", 2, T::none, 0, kRun, {{K::u8, "page", 1}}},
        {0xA2, "goto-page2", 2, T::none, 0, kRun, {{K::u8, "page", 1}}},
        {0xA3, "pause", 2, T::none, 0, kRun, {{K::u8, "value", 1}}},
        {0xA4, "stored-a4", 3, T::bytes, 2, kStored, kOneByte},
        {0xA5, "stored-a5", 3, T::none, 0, kStored, kTwoBytes},
        {0xA6, "stored-a6", 3, T::none, 0, kStored, kTwoBytes},
        {0xA7, "stored-a7", 3, T::none, 0, kStored, kTwoBytes},
        {0xA8, "stored-a8", 2, T::none, 0, kStored, kOneByte},
        {0xAA, "fill", 10, T::none, 0, kRun, {{K::colour, "colour", 1}, {K::box, "box", 2}}},
        {0xAC, "flood-fill", 6, T::none, 0, kRun, {{K::colour, "colour", 1}, {K::at, "at", 2}}},
        {0xAE, "stored-ae", 14, T::none, 0, kStored, hex_body(13)},
        {0xAF, "stored-af", 2, T::none, 0, kStored, kOneByte},
        {0xB0, "stored-b0", 15, T::none, 0, kStored, hex_body(14)},
        {0xB1, "stored-b1", 10, T::none, 0, kStored, hex_body(9)},
        {0xB2, "text-class", 3, T::none, 0, kRun, {{K::u8, "h", 1}, {K::u8, "v", 2}}},
        {0xB3, "text-scale", 5, T::none, 0, kRun, {{K::u16, "width", 1}, {K::u16, "height", 3}}},
        {0xB4, "text-opaque", 1, T::none, 0, kRun, {}},
        {0xB5, "text-transparent", 1, T::none, 0, kRun, {}},
        {0xB6, "stored-b6", 11, T::bytes, 2, kStored, {{K::u8, "b1", 1}, {K::hex, "head", 3, 8}}},
        {0xB7, "stored-b7", 2, T::none, 0, kStored, kOneByte},
        {0xB9, "library-object", 11, T::none, 0, kRun, kLibObject},
        {0xBA, "embed-begin", 10, T::none, 0, kRun, {{K::u8, "b1", 1}, {K::box, "box", 2}}},
        {0xBB, "embed-end", 1, T::none, 0, kRun, {}},
        {0xBC, "library-object-xor", 11, T::none, 0, kRun, kLibObject},
        {0xBD, "frame", 12, T::none, 0, kRun, kFrame},
        {0xBE, "frame-raised", 12, T::none, 0, kRun, kFrame},
        {0xBF, "frame-sunken", 12, T::none, 0, kRun, kFrame},
        {0xC0, "button", 12, T::none, 0, kRun, kFrame},
        {0xC1, "button-pressed", 12, T::none, 0, kRun, kFrame},
        {0xC9, "field", 11, T::none, 0, kRun, kFieldFields},
        {0xCA, "field-transformed", 13, T::floats, 11, kRun,
         [] {
             // Copies the shared layout so C9 and DE keep theirs, then adds the transform letter
             // at 12; byte 11 is the float count (count_at 11), so the floats start at 13.
             std::vector<RecordField> f = kFieldFields;
             f.push_back({K::letter, "transform", 12});
             return f;
         }()},
        {0xCB, "value-display", 12, T::none, 0, kRun, hex_body(11)},
        {0xCC, "object-field", 22, T::none, 0, kStored, hex_body(21)},
        {0xCD, "page-target", 11, T::none, 0, kRun,
         {{K::box, "box", 1}, {K::page, "page", 9}, {K::u8, "b10", 10}}},
        {0xCE, "book-target", 12, T::text, 11, kRun,
         {{K::box, "box", 1}, {K::code, "code", 9}, {K::u8, "b10", 10}}},
        {0xCF, "bar", 12, T::none, 0, kRun, hex_body(11)},
        {0xD0, "chart", 28, T::none, 0, kRun, hex_body(27)},
        {0xD1, "chart2", 28, T::none, 0, kRun, hex_body(27)},
        {0xD2, "object-entry", 13, T::none, 0, kRun, kObjectField},
        {0xD3, "entry-field", 10, T::none, 0, kRun, {{K::at, "at", 1}, {K::hex, "data", 5, 5}}},
        {0xD4, "object-state", 13, T::none, 0, kRun, kObjectField},
        {0xD5, "object", 11, T::none, 0, kRun, kObject},
        {0xD6, "object2", 11, T::none, 0, kRun, kObject},
        {0xD7, "value-list", 5, T::value_list, 0, kRun,
         {{K::u8, "b1", 1}, {K::u8, "b2", 2}, {K::u8, "shorts", 3}, {K::u8, "longs", 4}}},
        {0xD8, "slots", 4, T::none, 0, kRun, {{K::u8, "b1", 1}, {K::u8, "b2", 2}, {K::u8, "slots", 3}}},
        {0xD9, "slot-position", 8, T::none, 0, kRun, {{K::at, "at", 1}, {K::hex, "data", 5, 3}}},
        {0xDC, "point-id", 6, T::text, 5, kRun, {{K::id, "id", 1}}},
        {0xDD, "external-file", 2, T::text, 1, kRun, {}},
        {0xDE, "field-sequenced", 11, T::none, 0, kRun, kFieldFields},
        {0xE6, "page-target-framed", 13, T::none, 0, kRun, kFramedPage},
        {0xE7, "button-target", 14, T::text, 13, kRun, kFramedCode},
        {0xE8, "page-button", 13, T::none, 0, kRun, kFramedPage},
        {0xE9, "book-button", 14, T::text, 13, kRun, kFramedCode},
        {0xEA, "picture", 14, T::text, 13, kRun, kFramedCode},
        {0xFE, "nop", 1, T::none, 0, kRun, {}},
        {0xFF, "end", 1, T::none, 0, kRun, {}},
    };
    // clang-format on
    return k;
}

// Built once on first use from table(); the pointers stay valid because the static vector is never
// changed after construction.
const std::array<const RecordInfo*, 256>& by_op() {
    static const std::array<const RecordInfo*, 256> k = [] {
        // Value-initialised, so every operation without an entry stays nullptr; if two entries
        // shared an op, the later one would overwrite the earlier.
        std::array<const RecordInfo*, 256> a{};
        for (const RecordInfo& r : table()) a[r.op] = &r;
        return a;
    }();
    return k;
}

}  // namespace

// A uint8_t index is always 0..255, so no bounds check is needed.
const RecordInfo* record_info(uint8_t op) { return by_op()[op]; }

// Linear search for an exact name match, giving the first matching entry.
const RecordInfo* record_named(std::string_view name) {
    for (const RecordInfo& r : table())
        if (name == r.name) return &r;
    return nullptr;
}

const std::vector<RecordInfo>& record_table() { return table(); }

int record_length(const uint8_t* p, size_t avail, RecordSet set) {
    // Zero doubles as the failure result; every entry has a base of at least 1, so a real record
    // never yields 0.
    if (avail == 0) return 0;
    const RecordInfo* r = record_info(p[0]);
    // RecordSet::stored accepts every entry in the table.
    if (!r || (set == RecordSet::runtime && !r->runtime)) return 0;
    size_t len = r->base;
    size_t c = r->count_at;
    switch (r->tail) {
        case RecordTail::none:
            break;
        case RecordTail::text:
        case RecordTail::bytes:
            // The count byte at offset c must itself be readable. Example: text (98) with b[2] = 5
            // gives 7 + 5 = 12.
            if (avail <= c) return 0;
            len += p[c];
            break;
        case RecordTail::codes:
            // The count spans c and c + 1, read big-endian. Example: vector with b[2..3] = 0x0003
            // gives 12 + 3 = 15.
            if (avail <= c + 1) return 0;
            len += static_cast<size_t>(get_be16(p, c));
            break;
        case RecordTail::points:
        case RecordTail::floats:
            if (avail <= c) return 0;
            // Each point or float takes 4 bytes. Example: polyline with 2 points gives 3 + 8 = 11;
            // CA with n = 2 gives 13 + 8 = 21.
            len += 4u * p[c];
            break;
        case RecordTail::value_list:
            // Uses fixed offsets 3 and 4 instead of count_at, so all five fixed bytes must be
            // present. Example: a = 1, b = 2 gives 5 + 2 + 8 = 15.
            if (avail < 5) return 0;
            len += 2u * p[3] + 4u * p[4];
            break;
    }
    // Rejects a record whose tail runs past avail. The largest possible length, 12 + 65535, still
    // fits in an int.
    if (len > avail) return 0;
    return static_cast<int>(len);
}

}  // namespace pb::screen
