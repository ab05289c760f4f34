// Display list records: operation codes and record lengths.
//
// A record begins with its operation byte; its total length is fixed by the
// operation or by a length byte inside it. Multi-byte numbers in records
// are unsigned 16-bit big-endian; positions are frame units 0..10000.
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
