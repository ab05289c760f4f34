// Display list records: operation codes, the display-record table (one
// entry per operation: name, length, fields, form; records.cc) and record
// lengths.
//
// A record begins with its operation byte; its total length is fixed by the
// operation or by a length byte inside it. Multi-byte numbers in records
// are unsigned 16-bit big-endian; positions are frame units 0..10000 of
// the drawing frame: pixel = (unit * extent + 9000) / 10000 + origin.
// "box" is x1, y1, x2, y2 (8 bytes); "c" a colour byte.
//
// Records of run-time lists (the dispatcher knows them):
//
//   OP    NAME               LENGTH  FIELDS (byte offsets)
//   80    font-reload        1       reload "winfont.dat"; window-font mode off
//   81    clear-page         1       clear screen (not in embedded pages), then as 80
//   82    vector             12+n    c 1; n 2-3; step dx 4-5, dy 6-7; start x 8-9,
//                                    y 10-11; n bytes of two direction codes each
//                                    (high half first): 1 E, 2 NE, 3 N, 4 NW, 5 W,
//                                    6 SW, 7 S, 8 SE
//   83    polyline           3+4n    c 1; n 2; n points x, y from 3
//   84    circle             10      c 1; diameter x1, y1, x2, y2 at 2-9
//   85    ellipse            14      c 1; x1, y1, x2, y2 at 2-9; y at 12-13 gives
//                                    the radius
//   86    arc                14      c 1; box 2-9 of the ellipse; start, end angle
//                                    at 10-11, 12-13 (degrees, counter-clockwise
//                                    from three o'clock)
//   87    dashed-polyline    3+4n    as 83, every other segment
//   97    text-engine        7+n     c 1; n 2; x 3-4; y 5-6; n characters from 7
//   98    text               7+n     as 97
//   99    text-shadow        7+n     as 97; special: n 0x34, b[7] 0: design height
//                                    (float, little-endian) 3-6, font record 8-58;
//                                    n 1, b[1] and b[7] 0xFF: reload "winfont.dat"
//   A0    signal             2       signal value b[1] - 16
//   A1    goto-page          2       go to page b[1]
//   A2    goto-page2         2       as A1 (the page walk leaves it in the list)
//   A3    pause              2       0xFF selection, else b[1] units of 100 ms
//   AA    fill               10      c 1; box 2-9 filled
//   AC    flood-fill         6       c 1; x 2-3, y 4-5
//   B2    text-class         3       text size classes h 1, v 2
//   B3    text-scale         5       design width 1-2, height 3-4
//   B4    text-opaque        1       text background opaque
//   B5    text-transparent   1       text background transparent
//   B9    library-object     11      object number 1-2; box 3-10
//   BA    embed-begin        10      embedded page: b[1] not used; frame box 2-9
//   BB    embed-end          1       end of embedded page
//   BC    library-object-xor 11      as B9, drawn inverting
//   BD    frame              12      c 1; box 2-9; thickness 10-11 (frame units,
//                                    at least 1 pixel)
//   BE    frame-raised       12      as BD
//   BF    frame-sunken       12      as BD
//   C0    button             12      as BD
//   C1    button-pressed     12      as BD
//   C9    field              11      x 1-2, y 3-4, c 5, type 6, width 7,
//                                    decimals 8, element 9, font index 10
//   CA    field-transformed  13+4n   as C9; n 11; transform letter 12; n floats
//   CB    value-display      12      not drawn
//   CD    page-target        11      box 1-8; page 9; 10 free
//   CE    book-target        12+n    box 1-8; code 9; 10 free; n 11; name from 12
//   CF    bar                12      not drawn
//   D0    chart              28      not drawn
//   D1    chart2             28      as D0
//   D2    object-entry       13      object field: bit mask 1; element 2; box
//                                    3-10; object 11-12 (selectable)
//   D3    entry-field        10      x 1-2, y 3-4
//   D4    object-state       13      as D2, not selectable
//   D5    object             11      box 1-8; object 9-10
//   D6    object2            11      as D5
//   D7    value-list         5+2a+4b a 3; b 4; not drawn
//   D8    slots              4       not drawn
//   D9    slot-position      8       x 1-2, y 3-4; not drawn
//   DC    point-id           6+n     identifier 1-4; n 5; name from 6
//   DD    external-file      2+n     n 1; file name from 2
//   DE    field-sequenced    11      as C9
//   E6    page-target-framed 13      c 1; box 2-9; thickness 10-11; page 12
//   E7    button-target      14+n    c 1; box 2-9; thickness 10-11; code 12; n 13;
//                                    name from 14
//   E8    page-button        13      as E6
//   E9    book-button        14+n    as E7
//   EA    picture            14+n    box 2-9; code 12; n 13; file name from 14
//   FE    nop                1       no operation
//   FF    end                1       end of list
//
// Records kept only in stored pages (the walk skips them by length):
//
//   A4 stored-a4 (3+b[2]), A5 stored-a5, A6 stored-a6, A7 stored-a7 (3),
//   A8 stored-a8 (2), AE stored-ae (14), AF stored-af (2), B0 stored-b0
//   (15), B1 stored-b1 (10), B6 stored-b6 (11+b[2]), B7 stored-b7 (2),
//   CC object-field (22)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/byte_order.h"

namespace pb::screen {

enum Op : uint8_t {
    kOpFontReload = 0x80,
    kOpClearPage = 0x81,
    kOpVector = 0x82,
    kOpPolyline = 0x83,
    kOpCircle = 0x84,
    kOpEllipse = 0x85,
    kOpArc = 0x86,
    kOpDashedPolyline = 0x87,
    kOpTextEngine = 0x97,
    kOpText = 0x98,
    kOpTextShadow = 0x99,
    kOpSignal = 0xA0,
    kOpGotoPage = 0xA1,
    kOpGotoPage2 = 0xA2,
    kOpPause = 0xA3,
    kOpFillRect = 0xAA,
    kOpFloodFill = 0xAC,
    kOpTextClass = 0xB2,
    kOpTextScale = 0xB3,
    kOpTextOpaque = 0xB4,
    kOpTextTransparent = 0xB5,
    kOpLibObject = 0xB9,
    kOpEmbedBegin = 0xBA,
    kOpEmbedEnd = 0xBB,
    kOpLibObjectXor = 0xBC,
    kOpFrame = 0xBD,
    kOpFrameRaised = 0xBE,
    kOpFrameSunken = 0xBF,
    kOpButton = 0xC0,
    kOpButtonPressed = 0xC1,
    kOpField = 0xC9,
    kOpFieldTransformed = 0xCA,
    kOpValueDisplay = 0xCB,
    kOpObjectField = 0xCC,
    kOpPageTarget = 0xCD,
    kOpBookTarget = 0xCE,
    kOpBar = 0xCF,
    kOpChart = 0xD0,
    kOpChart2 = 0xD1,
    kOpObjectEntry = 0xD2,
    kOpEntryField = 0xD3,
    kOpObjectState = 0xD4,
    kOpObject = 0xD5,
    kOpObject2 = 0xD6,
    kOpValueList = 0xD7,
    kOpSlots = 0xD8,
    kOpSlotPosition = 0xD9,
    kOpPointId = 0xDC,
    kOpExternalFile = 0xDD,
    kOpFieldSequenced = 0xDE,
    kOpPageTargetFramed = 0xE6,
    kOpButtonTarget = 0xE7,
    kOpPageButton = 0xE8,
    kOpBookButton = 0xE9,
    kOpPicture = 0xEA,
    kOpNop = 0xFE,
    kOpEnd = 0xFF,
};

enum class RecordSet {
    runtime,  // records the display dispatcher knows
    stored,   // runtime records plus those only found in stored pages
};

// The display-record table: one entry per operation, used by the
// interpreter and the page walk (lengths), the page source compiler and
// decompiler (names and fields) and the dumps.

// How a field's bytes are read and written in page sources.
enum class FieldKind : uint8_t {
    u8,      // a byte, decimal
    u16,     // 16-bit big-endian, decimal
    colour,  // colour byte; colours 0..15 by name
    box,     // x1, y1, x2, y2: four 16-bit big-endian frame units
    at,      // x, y: two 16-bit big-endian frame units
    letter,  // one character (type and transform letters)
    code,    // target code; program and control codes by name
    page,    // page number; 255 is "none"
    id,      // 32-bit big-endian point identifier
    hex,     // `size` raw bytes
};

struct RecordField {
    FieldKind kind;
    const char* name;
    uint8_t off;
    uint8_t size = 0;  // hex runs only
};

// What follows a record's fixed part; its length comes from a count in the
// fixed part at `count_at`.
enum class RecordTail : uint8_t {
    none,        // fixed length
    text,        // b[count_at] characters
    bytes,       // b[count_at] raw bytes
    codes,       // (b[count_at] b[count_at + 1]) direction-code bytes
    points,      // b[count_at] x, y pairs of 4 bytes
    floats,      // b[count_at] 32-bit floats, little-endian
    value_list,  // 2 x b[3] + 4 x b[4] bytes
};

struct RecordInfo {
    uint8_t op;
    const char* name;  // the record's one name (page sources, dumps)
    uint8_t base;      // length of the fixed part
    RecordTail tail;
    uint8_t count_at;
    bool runtime;  // in run-time lists; false: only in stored pages
    std::vector<RecordField> fields;
};

// The entry of an operation; nullptr when there is none.
const RecordInfo* record_info(uint8_t op);
// The entry of a record name; nullptr when there is none.
const RecordInfo* record_named(std::string_view name);
// Every entry, in operation order.
const std::vector<RecordInfo>& record_table();

// Total length of the record at p, of which `avail` bytes are readable.
// Returns 0 when the operation is not in the set, or when the record (or
// the length byte it needs) does not fit in `avail`.
int record_length(const uint8_t* p, size_t avail, RecordSet set);

}  // namespace pb::screen
