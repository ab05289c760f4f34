// The protocol between a site's database host (ledgerd) and its users (the
// servers): the shared blocks, the user slot, the request commands, which
// record operations the servers forward, and the reply frame the host
// leaves in a slot. Host and servers both build on this header; nothing in
// it touches a file, a mapping or a socket (hostlink.h joins a host, the
// message channel is platform/host_ipc.h).
//
// Shared blocks of a site: LEDGERDSHARE holds the host's 99 user slots of
// 10130 bytes, slot i at i * 10130, slot 0 the host's own; INVENTORY holds
// the shared stock table, 20000 entries of 20 bytes (layout in
// business/records.h). Further blocks are listed in "\<site>\exe\shared.txt"
// and become the servers' point partitions.
//
// User slot (integers little-endian):
//
//   OFFSET SIZE FIELD
//        0    4 HANDLE: the user's process id (0 = free); slot 0: the host's
//        4   40 USERKEY: the session's user key (user name, '_', password),
//               NUL-terminated, written by the user; the host never reads it
//       44    4 RESULTWORD: result * 256 + file number (written by the host)
//       48    2 TAG given at registration (servers give 0)
//       50   80 FOLDER: the user's data folder "\<site>"; slot 0: "\" + the
//               host's folder name
//      130 10000 AREA: the request, then the reply frame in its place
//
// Request, in the area (offsets from the slot start):
//
//   OFFSET SIZE FIELD
//      130    1 FILENO: file number (1..9)
//      131    1 COMMAND: the HostCommand
//      132    - ARGS: key text with its NUL, or small arguments
//      134    4 RESULT: record number argument (i32)
//      138    - DATA: record data up to the slot's end
//
// Reply frame, from the area's start (offsets from the area): the wire
// frame the server sends on as it stands.
//
//   OFFSET SIZE FIELD
//        0    2 LENGTH of the data, big-endian (slot offsets 130-131)
//        2    1 code byte, left as the request had it
//        3    1 unused
//        4    - DATA, LENGTH bytes: for record commands the i32 result
//               (slot offset 134), then the record (slot offset 138)
#pragma once

#include <cstddef>
#include <cstdint>

namespace pb {

namespace slot {
constexpr size_t SIZE = 10130;
constexpr int COUNT = 99;
constexpr int FIRST_USER = 1, LAST_USER = 98;
constexpr size_t HANDLE = 0;
constexpr size_t USERKEY = 4, USERKEY_LEN = 40;
constexpr size_t RESULTWORD = 44;
constexpr size_t TAG = 48;
constexpr size_t FOLDER = 50, FOLDER_LEN = 80;
constexpr size_t AREA = 130, AREA_LEN = 10000;
constexpr size_t FILENO = 130;
constexpr size_t COMMAND = 131;
constexpr size_t REPLY_LEN = 130;  // the reply frame's LENGTH, big-endian u16
constexpr size_t ARGS = 132;
constexpr size_t RESULT = 134;
constexpr size_t DATA = 138;
}  // namespace slot

static_assert(slot::USERKEY + slot::USERKEY_LEN == slot::RESULTWORD);
static_assert(slot::AREA + slot::AREA_LEN == slot::SIZE);

constexpr const char* kLedgerShareName = "LEDGERDSHARE";
constexpr const char* kInventoryName = "INVENTORY";
constexpr size_t kLedgerShareSize = slot::SIZE * slot::COUNT;
constexpr size_t kInventorySize = 20000 * 20;

// Request commands (slot byte 131). 6 to 13 carry out nothing.
enum HostCommand : uint8_t {
    kCmdKeyedRead = 1,
    kCmdRead = 2,
    kCmdWrite = 3,
    kCmdInsertKey = 4,
    kCmdKeyedDelete = 5,
    kCmdPaymentHistory = 14,
    kCmdOpenItems = 15,
    kCmdKeyedWrite = 16,
    kCmdArchive = 17,
    kCmdCompress = 18,
    kCmdRebuildChains = 19,
    kCmdRestockImport = 20,
    kCmdOrderToInventory = 21,
    kCmdInventoryImport = 22,
    kCmdTeeTime = 23,
};

// True for the record operations (request code 16) that a server hands to
// the host as they stand: keyed reads and every operation that changes
// data (1, 3, 4, 5, 14 to 19, 21, 23). The others, reads by number among
// them, the server serves itself.
bool host_forwarded(int operation);

// Reply frame: offsets from the area's start.
namespace reply_frame {
constexpr size_t LENGTH = 0;  // big-endian u16
constexpr size_t CODE = 2;
constexpr size_t DATA = 4;
constexpr size_t RESULT = DATA;  // i32 of the record commands
}  // namespace reply_frame

// Writes the reply frame's data length into the area.
void reply_set_length(uint8_t* area, int length);
// The whole size (header and data) of the reply frame standing in an area
// of `area_len` bytes, or -1 when its length is negative (bit 15 set) or
// runs past the area.
int reply_frame_size(const uint8_t* area, size_t area_len);

}  // namespace pb
