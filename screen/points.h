// Data points: live values of named host points shown in the fields of a
// display page, and the operator's entries sent back to the host.
//
// A page names each point in a point identifier record (0xDC); fields refer
// to the nearest one before them. The page walk (page_compile.h) turns the
// stored field records into run-time field records in the hot list and
// registers the live ones with the host; the update cycle asks the host for
// the values once per interval and redraws only the characters that
// changed.
//
// Stored field records:
//
//   0xC9 / 0xDE data field (11 bytes)      0xCA transformed field (13 + 4 n)
//   OFFSET SIZE FIELD                      OFFSET SIZE FIELD
//        0    1 operation                       0-9    as 0xC9
//        1    2 x (frame units, 10000 = hidden) 10    1 font index
//        3    2 y                              11    1 n, number of constants
//        5    1 colour                         12    1 transform letter
//        6    1 type letter (A H I E F D X Y)  13  4 n constants k1, k2, ...
//        7    1 width                                 (32-bit float, little-endian)
//        8    1 decimals
//        9    1 element number (0 counts as 1)
//       10    1 font index (< 0x80 window-font table entry, 0x80 window font
//               off, > 0x80 keep the current font)
//
//   0xDC point identifier record (6 + n)
//        0    1 0xDC
//        1    4 point identifier, big-endian (first byte 0xFF: unknown;
//               "*OFFSET*": a byte offset; "*F": an external file)
//        5    1 n, name length
//        6    n name, blank-padded
//
// Run-time field record (hot list, kFieldRecordSize bytes; 0xC9, 0xCA, 0xDE):
//
//   OFFSET SIZE FIELD
//        0    1 operation
//        1    2 x, big-endian
//        3    2 y
//        5    1 colour
//        6    1 type letter
//        7    1 width
//        8    1 decimals
//        9    1 value size (1, 2, 4 or 8; the width for A)
//       10    1 text size class, horizontal
//       11    1 text size class, vertical
//       12    2 design width
//       14    2 design height
//       16    1 font index
//       17    2 element number
//       19    4 point value: identifier or offset of the nearest point
//               record, plus the offsets of offset records since the last
//               named point (0xFFFFFFFF: unknown)
//       23    2 point reference: number of the named point record in page
//               order (from 1; 0: no point before the field)
//       25    4 offset sum of the offset records since that named point
//       29    1 flags: 1 live, 2 transformed
//       30    1 transform letter
//       31    4 k1 (float)
//       35    4 k2 (float)
//       39    1 length of the last shown text
//       40   40 last shown text
//       80    2 sequence number (0xDE)
//
// Stored object field record (0xD2 selectable, 0xD4 shown only; 13 bytes):
//
//   OFFSET SIZE FIELD
//        0    1 operation
//        1    1 bit mask of the point's byte (0 counts as all eight bits)
//        2    1 element number (0 counts as 1)
//        3    8 box
//       11    2 object number (object table)
//
// Run-time object field record (hot list, object_field::RECORD_SIZE bytes;
// 0xD2, 0xD4). The value is one byte; the object shows the first part
// whose state pattern the value's bits under the mask match (resources.h).
//
//   OFFSET SIZE FIELD
//        0    1 operation
//        1    8 box (first, as in the other targets)
//        9    2 object number
//       11    1 state: index of the part shown (0, the first part, is what
//               the page drew)
//       12    1 bit mask (never 0)
//       13    2 element number
//       15    4 point value (as in the field record)
//       19    2 point reference
//       21    4 offset sum
//       25    1 flags: 1 live
//
// Entry block (8 bytes, the unit of commands 5, 12, 13 and 15):
//
//   OFFSET SIZE FIELD
//        0    4 address, big-endian: point value + (element - 1) x value size;
//               0xFFFFFFFF when the point value is unknown
//        4    1 value size (text: the width)
//        5    1 digit count (the field's width)
//        6    1 bit mask (object fields; 0 otherwise)
//        7    1 type code: the type letter; 'B' for an object field (the
//               host sets only the bits under the mask)
//   followed, in command 15, by the value (value size bytes).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "screen/engine.h"
#include "screen/link_codec.h"
#include "screen/value_codec.h"

namespace pb::screen {

namespace field {
constexpr int OP = 0, X = 1, Y = 3, COLOUR = 5, TYPE = 6, WIDTH = 7, DECIMALS = 8, SIZE = 9;
constexpr int CLASS_H = 10, CLASS_V = 11, DESIGN_W = 12, DESIGN_H = 14, FONT = 16;
constexpr int ELEMENT = 17, POINT = 19, POINT_REF = 23, OFFSET_SUM = 25, FLAGS = 29;
constexpr int XF_LETTER = 30, XF_K1 = 31, XF_K2 = 35, TEXT_LEN = 39, TEXT = 40, SEQUENCE = 80;
constexpr int TEXT_MAX = 40;
constexpr int RECORD_SIZE = 82;
constexpr uint8_t FLAG_LIVE = 1, FLAG_TRANSFORMED = 2;
}  // namespace field

namespace object_field {
constexpr int OP = 0, BOX = 1, OBJECT = 9, STATE = 11, MASK = 12, ELEMENT = 13, POINT = 15;
constexpr int POINT_REF = 19, OFFSET_SUM = 21, FLAGS = 25;
constexpr int RECORD_SIZE = 26;
constexpr int VALUE_SIZE = 1;
constexpr int DIGITS = 3;  // entry of a one-byte number
constexpr uint8_t TYPE_CODE = 'B';
}  // namespace object_field

// True for the operations of run-time object field records.
inline bool is_object_field(uint8_t op) { return op == 0xD2 || op == 0xD4; }

constexpr int kEntryBlockSize = 8;
constexpr uint32_t kUnknownPoint = 0xFFFFFFFF;
constexpr int kHiddenX = 10000;

// Host commands of the engine.
enum HostCommand : uint8_t {
    kHostResolve = 3,
    kHostPageStart = 4,
    kHostScanList = 5,
    kHostScan = 6,
    kHostEndEntries = 7,
    kHostInfo = 10,
    kHostIncrement = 12,
    kHostDecrement = 13,
    kHostPageStartOther = 14,
    kHostSetValues = 15,
};

// Builds the entry block of a run-time field or object field record.
void entry_block(const uint8_t* rec, uint8_t out[kEntryBlockSize]);

// Parses an operator entry for a field into the value bytes sent to the
// host (inverse transform applied). False when the text does not parse.
bool parse_entry(const uint8_t* rec, std::string_view text, std::vector<uint8_t>* value);

// The state of data points of one engine: the host channel, what the page
// walk built, and the update cycle.
struct Points {
    HostChannel* host = nullptr;
    int reply_timeout = kLinkDefaultTimeout;
    int update_interval = 1;  // seconds; below 1: every hundredth

    // Built by the page walk.
    std::vector<uint8_t> field_requests;      // entry blocks, command 5
    std::vector<std::vector<uint8_t>> fonts;  // window-font table (0x99 records)
    int font_counter = 0;                     // bit 7: window font off
    std::vector<FILE*> external_files;        // at most 10
    std::vector<std::string> point_names;     // named point records, in page order
    bool verify_marked = false;               // a point of the page is unknown
    bool invalid_ids = false;                 // set by verification
    int chart_counter = 0;

    // Recording at page starts.
    bool record_on = false, record2_on = false, sample_on = false;
    std::string record_name = "\\KESTREL\\RECORD.000";
    std::string record2_name = "\\KESTREL\\RECORD2.000";
    std::string sample_name = "SAMFILE.000";
    FILE* record_file = nullptr;
    FILE* record2_file = nullptr;
    FILE* sample_file = nullptr;

    // Entries sent with command 15 and not yet ended by command 7.
    bool entries_pending = false;
    // A click that came in the same pump as keys, taken after them.
    int held_pointer = 0;

    // Update cycle.
    int64_t last_stamp = -1;
    int cycles_since = 0;
    bool force_update = false;

    // Runs of the last walk (for tests and diagnostics), and a counter of
    // walks, so that a walk notices a page opened while its output ran.
    int runs = 0;
    int generation = 0;

    ~Points();
};

// Installs the data point hooks on the engine (page walk, update, entry).
void install_points(Engine& e, Points* p);

// Sends one request; replies with reply_timeout x `scale` seconds. On a
// failed exchange the link is reset; when that fails, "IO FAILURE to HOST
// Computer" is shown and the program ends. Returns 0 or 0xFF.
int host_request(Engine& e, Points& p, uint8_t command, const uint8_t* data, size_t n,
                 bool want_reply, HostReply* reply, int scale = 1);

// One cycle of the live update; `now_ms` is the local time in
// milliseconds. Returns the number of fields redrawn, -1 when nothing
// happened.
int update_values(Engine& e, Points& p, int64_t now_ms);

// The value entry dialog for a selected field (or object field).
void enter_value(Engine& e, Points& p, const uint8_t* rec);

// The point information display for a selected field.
void point_information(Engine& e, Points& p, const uint8_t* rec);

// The request text of the point information for a field record ("" when
// the field has no point before it).
std::string info_text(const Points& p, const uint8_t* rec);

// Verifies the current page: resolves every point name, writes
// "error.fil", writes the page back into its book and reopens it in
// display mode 3. Returns false when the exchange failed.
bool verify_page(Engine& e, Points& p);

// Reads a line from the operator on the message line after `prompt`: up
// to max_len characters, Return ends, Escape or the right button cancels.
bool read_line(Engine& e, std::string_view prompt, int max_len, std::string* out);

}  // namespace pb::screen
