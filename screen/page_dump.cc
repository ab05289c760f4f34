// Text form of display list records.
#include "screen/page_dump.h"

#include <cstdio>

#include "screen/block_file.h"
#include "screen/records.h"

namespace pb::screen {

namespace {

const char* op_name(uint8_t op) {
    switch (op) {
        case 0x80: return "font-reload";
        case 0x81: return "clear-page";
        case 0x82: return "vector";
        case 0x83: return "polyline";
        case 0x84: return "circle";
        case 0x85: return "ellipse";
        case 0x86: return "arc";
        case 0x87: return "dashed-polyline";
        case 0x97: return "text-engine";
        case 0x98: return "text";
        case 0x99: return "text-shadow";
        case 0xA0: return "signal";
        case 0xA1: case 0xA2: return "goto-page";
        case 0xA3: return "pause";
        case 0xAA: return "fill";
        case 0xAC: return "flood-fill";
        case 0xB2: return "text-class";
        case 0xB3: return "text-scale";
        case 0xB4: return "text-opaque";
        case 0xB5: return "text-transparent";
        case 0xB9: return "library-object";
        case 0xBA: return "embed-begin";
        case 0xBB: return "embed-end";
        case 0xBC: return "library-object-xor";
        case 0xBD: return "frame";
        case 0xBE: return "frame-raised";
        case 0xBF: return "frame-sunken";
        case 0xC0: return "button";
        case 0xC1: return "button-pressed";
        case 0xC9: return "field";
        case 0xCA: return "field-transformed";
        case 0xCB: return "value-display";
        case 0xCC: return "object-field";
        case 0xCD: return "page-target";
        case 0xCE: return "book-target";
        case 0xCF: return "bar";
        case 0xD0: case 0xD1: return "chart";
        case 0xD2: return "object-entry";
        case 0xD3: return "entry-field";
        case 0xD4: return "object-state";
        case 0xD5: case 0xD6: return "object";
        case 0xD7: return "value-list";
        case 0xD8: return "slots";
        case 0xD9: return "slot-position";
        case 0xDC: return "point-id";
        case 0xDD: return "external-file";
        case 0xDE: return "field-sequenced";
        case 0xE6: return "page-target-framed";
        case 0xE7: return "button-target";
        case 0xE8: return "page-button";
        case 0xE9: return "book-button";
        case 0xEA: return "picture";
        case 0xFE: return "nop";
        case 0xFF: return "end";
        default: return "stored";
    }
}

std::string box(const uint8_t* b) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " box=(%d,%d)-(%d,%d)", be16(b), be16(b + 2), be16(b + 4), be16(b + 6));
    return buf;
}

std::string quoted(const uint8_t* s, int n) {
    std::string out = " \"";
    for (int i = 0; i < n; i++) {
        uint8_t c = s[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "\"";
}

std::string num(const char* name, int v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, " %s=%d", name, v);
    return buf;
}

}  // namespace

std::string describe_record(const uint8_t* r, int len) {
    uint8_t op = r[0];
    char head[48];
    std::snprintf(head, sizeof head, "%02X %s len=%d", op, op_name(op), len);
    std::string s = head;
    switch (op) {
        case 0xAA:
            s += num("colour", r[1]) + box(r + 2);
            break;
        case 0x84: case 0x85: case 0x86:
            s += num("colour", r[1]) + box(r + 2);
            if (op != 0x84) s += num("a", be16(r + 10)) + num("b", be16(r + 12));
            break;
        case 0x83: case 0x87:
            s += num("colour", r[1]) + num("points", r[2]);
            for (int i = 0; i < r[2]; i++) {
                char buf[32];
                std::snprintf(buf, sizeof buf, " (%d,%d)", be16(r + 3 + 4 * i), be16(r + 5 + 4 * i));
                s += buf;
            }
            break;
        case 0x82:
            s += num("colour", r[1]) + num("codes", be16(r + 2)) + num("dx", be16(r + 4)) +
                 num("dy", be16(r + 6)) + num("x", be16(r + 8)) + num("y", be16(r + 10));
            break;
        case 0x97: case 0x98: case 0x99:
            s += num("colour", r[1]) + num("x", be16(r + 3)) + num("y", be16(r + 5)) + quoted(r + 7, r[2]);
            break;
        case 0xA0: case 0xA1: case 0xA2: case 0xA3:
            s += num("value", r[1]);
            break;
        case 0xAC:
            s += num("colour", r[1]) + num("x", be16(r + 2)) + num("y", be16(r + 4));
            break;
        case 0xB2:
            s += num("h", r[1]) + num("v", r[2]);
            break;
        case 0xB3:
            s += num("width", be16(r + 1)) + num("height", be16(r + 3));
            break;
        case 0xB9: case 0xBC:
            s += num("object", be16(r + 1)) + box(r + 3);
            break;
        case 0xBA:
            s += box(r + 2);
            break;
        case 0xBD: case 0xBE: case 0xBF: case 0xC0: case 0xC1:
            s += num("colour", r[1]) + box(r + 2) + num("thickness", be16(r + 10));
            break;
        case 0xCD:
            s += box(r + 1) + num("page", r[9]);
            break;
        case 0xCE:
            s += box(r + 1) + num("code", r[9]) + quoted(r + 12, r[11]);
            break;
        case 0xD2: case 0xD4:
            s += box(r + 3) + num("object", be16(r + 11));
            break;
        case 0xD5: case 0xD6:
            s += box(r + 1) + num("object", be16(r + 9));
            break;
        case 0xC9: case 0xD3: case 0xDE:
            s += num("x", be16(r + 1)) + num("y", be16(r + 3));
            break;
        case 0xE6: case 0xE8:
            s += num("colour", r[1]) + box(r + 2) + num("page", r[12]);
            break;
        case 0xE7: case 0xE9: case 0xEA:
            s += num("colour", r[1]) + box(r + 2) + num("code", r[12]) + quoted(r + 14, r[13]);
            break;
        case 0xDC:
            s += quoted(r + 6, r[5]);
            break;
        case 0xDD:
            s += quoted(r + 2, r[1]);
            break;
        default:
            break;
    }
    return s;
}

std::string dump_page(const uint8_t* page, size_t size) {
    std::string out;
    size_t at = 0;
    while (at < size) {
        int len = record_length(page + at, size - at, RecordSet::stored);
        char pos[32];
        std::snprintf(pos, sizeof pos, "%04zu ", at);
        if (len == 0) {
            char buf[80];
            std::snprintf(buf, sizeof buf, "%04zu unreadable record %02X: the page ends here\n", at, page[at]);
            return out + buf;
        }
        out += pos + describe_record(page + at, len) + "\n";
        if (page[at] == kOpEnd) {
            if (at + 1 < size) {
                uint8_t want = page_checksum(page, at);
                char buf[64];
                std::snprintf(buf, sizeof buf, "checksum %02X %s\n", page[at + 1],
                              page[at + 1] == want ? "ok" : "bad");
                out += buf;
            }
            return out;
        }
        at += static_cast<size_t>(len);
    }
    return out + "no end record\n";
}

}  // namespace pb::screen
