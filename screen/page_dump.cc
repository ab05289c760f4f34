// Text form of display list records.
#include "screen/page_dump.h"

#include <cstdio>

#include "screen/block_file.h"
#include "screen/page_source.h"
#include "screen/records.h"

namespace pb::screen {

// The header gives the op in hex, the table name or "unknown", and the length. The fields come
// from record_fields_to_source, which adds nothing for unknown or short records.
std::string describe_record(const uint8_t* r, int len) {
    const RecordInfo* info = record_info(r[0]);
    char head[64];
    std::snprintf(head, sizeof head, "%02X %s len=%d", r[0], info ? info->name : "unknown", len);
    return head + record_fields_to_source(r, len);
}

std::string dump_page(const uint8_t* page, size_t size) {
    std::string out;
    size_t at = 0;
    while (at < size) {
        int len = record_length(page + at, size - at, RecordSet::stored);
        char pos[32];
        // Offsets are decimal, padded to four digits.
        std::snprintf(pos, sizeof pos, "%04zu ", at);
        if (len == 0) {
            char buf[80];
            std::snprintf(buf, sizeof buf, "%04zu unreadable record %02X: the page ends here\n", at,
                          page[at]);
            return out + buf;
        }
        out += pos + describe_record(page + at, len) + "\n";
        // The byte after the end record holds the checksum. It is compared with page_checksum
        // computed up to the end record's offset.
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
    // Reached when the records fill size bytes without an end record.
    return out + "no end record\n";
}

}  // namespace pb::screen
