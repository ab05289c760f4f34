// Record lengths of display lists and stored pages.
#include "screen/records.h"

namespace pb::screen {

namespace {

// Length of a record the dispatcher knows; 0 when a length byte is not
// readable, -1 for an operation outside the run-time set.
int runtime_length(const uint8_t* p, size_t avail) {
    switch (p[0]) {
        case 0x80: case 0x81: case 0xB4: case 0xB5: case 0xBB: case 0xFE: case 0xFF:
            return 1;
        case 0x82:
            return avail < 4 ? 0 : 12 + be16(p + 2);
        case 0x83: case 0x87:
            return avail < 3 ? 0 : 3 + 4 * p[2];
        case 0x84: case 0xAA: case 0xBA: case 0xD3:
            return 10;
        case 0x85: case 0x86:
            return 14;
        case 0x97: case 0x98: case 0x99:
            return avail < 3 ? 0 : 7 + p[2];
        case 0xA0: case 0xA1: case 0xA2: case 0xA3:
            return 2;
        case 0xAC:
            return 6;
        case 0xB2:
            return 3;
        case 0xB3:
            return 5;
        case 0xB9: case 0xBC: case 0xC9: case 0xCD: case 0xD5: case 0xD6: case 0xDE:
            return 11;
        case 0xBD: case 0xBE: case 0xBF: case 0xC0: case 0xC1: case 0xCB: case 0xCF:
            return 12;
        case 0xCA:
            return avail < 12 ? 0 : 13 + 4 * p[11];
        case 0xCE:
            return avail < 12 ? 0 : 12 + p[11];
        case 0xD0: case 0xD1:
            return 28;
        case 0xD2: case 0xD4: case 0xE6: case 0xE8:
            return 13;
        case 0xD7:
            return avail < 5 ? 0 : 5 + 2 * p[3] + 4 * p[4];
        case 0xD8:
            return 4;
        case 0xD9:
            return 8;
        case 0xDC:
            return avail < 6 ? 0 : 6 + p[5];
        case 0xDD:
            return avail < 2 ? 0 : 2 + p[1];
        case 0xE7: case 0xE9: case 0xEA:
            return avail < 14 ? 0 : 14 + p[13];
        default:
            return -1;
    }
}

// Records found only in stored pages: the walker skips them by length.
int stored_only_length(const uint8_t* p, size_t avail) {
    switch (p[0]) {
        case 0xA4: return avail < 3 ? 0 : 3 + p[2];
        case 0xA5: case 0xA6: case 0xA7: return 3;
        case 0xA8: case 0xAF: case 0xB7: return 2;
        case 0xAE: return 14;
        case 0xB0: return 15;
        case 0xB1: return 10;
        case 0xB6: return avail < 3 ? 0 : 11 + p[2];
        case 0xCC: return 22;
        default: return 0;
    }
}

}  // namespace

int record_length(const uint8_t* p, size_t avail, RecordSet set) {
    if (avail == 0) return 0;
    int len = runtime_length(p, avail);
    if (len < 0) len = set == RecordSet::stored ? stored_only_length(p, avail) : 0;
    if (len <= 0 || static_cast<size_t>(len) > avail) return 0;
    return len;
}

}  // namespace pb::screen
