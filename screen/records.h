// Display list records: operation codes and record lengths.
//
// A record begins with its operation byte; its total length is fixed by the
// operation or by a length byte inside it. Multi-byte numbers in records
// are unsigned 16-bit big-endian; positions are frame units 0..10000 of
// the drawing frame: pixel = (unit * extent + 9000) / 10000 + origin.
// "box" is x1, y1, x2, y2 (8 bytes); "c" a colour byte.
//
//   OP    LENGTH          FIELDS (byte offsets)
//   80    1               reload "winfont.dat"; window-font mode off
//   81    1               clear screen (not in embedded pages), then as 80
//   82    12+n            c 1; n 2-3; step dx 4-5, dy 6-7; start x 8-9, y 10-11;
//                         n bytes of two direction codes each (high half
//                         first): 1 E, 2 NE, 3 N, 4 NW, 5 W, 6 SW, 7 S, 8 SE
//   83    3+4n            c 1; n 2; n points x, y from 3
//   84    10              c 1; diameter x1, y1, x2, y2 at 2-9
//   85    14              c 1; x1, y1, x2, y2 at 2-9; y at 12-13 gives the radius
//   86    14              c 1; box 2-9 of the ellipse; start, end angle at 10-11,
//                         12-13 (degrees, counter-clockwise from three o'clock)
//   87    3+4n            as 83, every other segment
//   97-99 7+n             c 1; n 2; x 3-4; y 5-6; n characters from 7
//                         99 special: n 0x34, b[7] 0: design height (float,
//                         little-endian) 3-6, font record 8-58; n 1, b[1] and
//                         b[7] 0xFF: reload "winfont.dat"
//   A0    2               signal value b[1] - 16
//   A1,A2 2               go to page b[1]
//   A3    2               pause: 0xFF selection, else b[1] units of 100 ms
//   AA    10              c 1; box 2-9 filled
//   AC    6               c 1; x 2-3, y 4-5 flood fill
//   B2    3               text size classes h 1, v 2
//   B3    5               design width 1-2, height 3-4
//   B4,B5 1               text background opaque, transparent
//   B9,BC 11              object number 1-2; box 3-10 (BC inverting)
//   BA    10              embedded page: b[1] not used; frame box 2-9
//   BB    1               end of embedded page
//   BD-C1 12              c 1; box 2-9; thickness 10-11 (frame units, >= 1 px)
//   C9,DE 11              field: x 1-2, y 3-4, c 5, type 6, width 7,
//                         decimals 8, value size 9, 10 free
//   CD    11              page target: box 1-8; page 9; 10 free
//   CE    12+n            book or program target: box 1-8; code 9; 10 free;
//                         n 11; name from 12
//   D2,D4 13              object field: 1-2 free; box 3-10; object 11-12
//   D3    10              entry field: x 1-2, y 3-4
//   D5,D6 11              object: box 1-8; object 9-10
//   E6,E8 13              c 1; box 2-9; thickness 10-11; page 12
//   E7,E9 14+n            c 1; box 2-9; thickness 10-11; code 12; n 13; name 14
//   EA    14+n            picture: box 2-9; code 12; n 13; file name from 14
//   FE    1               no operation
//   FF    1               end of list
//
// Records kept only in stored pages are skipped by their lengths: A4
// (3+b[2]), A5-A7 (3), A8 (2), AE (14), AF (2), B0 (15), B1 (10), B6
// (11+b[2]), B7 (2), CC (22); CA (13+4 b[11]), CB, CF (12), D0, D1 (28),
// D7 (5+2 b[3]+4 b[4]), D8 (4), D9 (8), DC (6+b[5]), DD (2+b[1]) are data
// records that are not drawn.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Total length of the record at p, of which `avail` bytes are readable.
// Returns 0 when the operation is not in the set, or when the record (or
// the length byte it needs) does not fit in `avail`.
int record_length(const uint8_t* p, size_t avail, RecordSet set);

inline int be16(const uint8_t* p) { return (p[0] << 8) | p[1]; }
inline void put_be16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

}  // namespace pb::screen
