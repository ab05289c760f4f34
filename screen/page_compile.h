// Display page compilation: the walk that turns a stored display page into
// the run-time display list, the hot list of selectable and live records,
// and the field request list sent to the host.
//
// Drawing records pass into the output list, which is run (display modes
// 0 and 1) in runs: when more than 3100 bytes are pending the run is closed
// with 0xFF, run, and a new one begun. The engine's current list keeps
// every run, so that a page compiled without drawing (mode 3) can be run
// whole later.
//
// Hot-list records built from stored records (besides the field records of
// points.h):
//
//   stored          hot-list record
//   0xCC (22)       0xCC + bytes 1-17 (18 bytes)
//   0xCD, 0xCE      as stored; a raised frame 0xBD is drawn on the box
//   0xCF (12)       0xCF (23): the record, then 11 bytes of run-time state
//   0xD0, 0xD1 (28) same code (36): the record, then the minimum and the
//                   maximum (32-bit floats, little-endian) read as decimal
//                   numbers from bytes 12-19 and 20-27
//   0xD2, 0xD4      the run-time object field record of points.h (the
//                   stored record is also drawn)
//   0xD3, 0xD5..0xD7 as stored (0xD5, 0xD6 are also drawn)
//   0xD8 (4)        0xD8 (8 + b[3]): the record, the position (4 bytes)
//                   given by the next 0xD5, 0xD6 or 0xD9, b[3] zero slots
//   0xD9 (8)        as stored
//   0xDC            0xDC: name, zero byte, the 4 identifier bytes
//   0xDC "*F", 0xDD 0xDD: 0xDD, name length, name (the file is opened)
//   0xE6..0xE9      as stored (the interpreter draws their frames)
//   0xEA            0xE7 with the same bytes (the picture stays in the output)
//   0x98, b[1]>=0x80 0xFC with the same bytes (the text stays in the output)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "screen/engine.h"
#include "screen/points.h"

namespace pb::screen {

constexpr size_t kRunLimit = 3100;          // pending output bytes before a run
constexpr size_t kHotListMax = 1000;        // hot-list records
constexpr size_t kDynamicTableMax = 12997;  // bytes of hot-list records
constexpr size_t kExternalFilesMax = 10;

// Walks a stored page (size bytes, records up to the end record 0xFF) in
// display mode 0 (draw), 1 (draw and register fields), 3 (register without
// drawing), 4 (as 0) or 5 (as 1). Leaves the run-time list in e.list and
// the hot list in e.hot. A page marked for verification (an unknown point)
// opened in mode 0 or 1 is verified afterwards.
void walk_page(Engine& e, Points& p, uint8_t* page, size_t size, int mode);

// The next name of a numbered file: its last three digits counted up by 1
// with carry (9 wraps to 0), "RECORD.009" -> "RECORD.010".
std::string next_numbered_name(const std::string& name);

}  // namespace pb::screen
