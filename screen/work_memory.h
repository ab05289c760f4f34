// The engine's work memory (one cleared block of 65440 bytes, taken once)
// and the table of client windows shared by the client processes of the
// machine.
//
// Work memory:
//
//   OFFSET  SIZE    FIELD
//   0       16000   five 3200-byte page buffers; the fifth (12800) takes the
//                   page being opened, the fourth (9600) an embedded picture
//   16000   12000   run-time display list of the current page
//   28000   12000   second list area
//   40000   3200    host link exchange buffer
//   43200   2048    first character set (home display book)
//   45248   2048    second character set ("char1x1")
//   47296   80      text shadow line
//   47376   200     work area
//   47576   200     work area
//   47776   100     work area
//   47876   60      window font record
//   47936   64      work area
//   48000   80      name of the home display book
//   48080   80      name of the current display book
//   48160   80      message text line
//   48240   800     200 32-bit floats
//   49040   800     200 32-bit floats
//   49840   800     200 32-bit integers
//   50640   2400    six tables of 200 16-bit integers
//   53040   400     not used
//   53440   4000    1000 entry addresses
//   57440   4000    1000 entry addresses
//   61440   4000    1000 field record addresses
//
// Shared client table "CLIENTS" (POSIX shared memory, 4004 bytes):
//
//   OFFSET  SIZE      FIELD
//   0       80        20 slot offsets, 32-bit little-endian (80 + 192 k)
//   80      20 x 192  client slots
//
// Client slot (192 bytes):
//
//   OFFSET  SIZE  FIELD
//   0       2     view role: -1 master, 0 single, n > 0 child of slot n (LE)
//   2       20    client name
//   22      4     summary area handle: the owner's process id; 0 = free
//   26      4     main window handle: the owner's process id
//   30      82    not used
//   112     80    view title, zero-terminated
//
// Summary area "SUMMS%02d" (105005 bytes): a table of 500 addresses (2000
// bytes), then the summary data; the last byte (105004) is a flag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pb::screen {

constexpr int kWorkMemorySize = 65440;
namespace wm {
constexpr int kPageBuffers = 0;
constexpr int kPictureBuffer = 9600;
constexpr int kOpenBuffer = 12800;
constexpr int kRunList = 16000;
constexpr int kRunListSize = 12000;
constexpr int kSecondList = 28000;
constexpr int kHostBuffer = 40000;
constexpr int kCharset1 = 43200;
constexpr int kCharset2 = 45248;
constexpr int kTextShadow = 47296;
constexpr int kTextShadowSize = 80;
constexpr int kWork1 = 47376;
constexpr int kWork2 = 47576;
constexpr int kWork3 = 47776;
constexpr int kWinFont = 47876;
constexpr int kWork4 = 47936;
constexpr int kHomeBook = 48000;
constexpr int kCurrentBook = 48080;
constexpr int kNameSize = 80;
constexpr int kMessageLine = 48160;
constexpr int kFloats1 = 48240;
constexpr int kFloats2 = 49040;
constexpr int kInts = 49840;
constexpr int kShortTables = 50640;
constexpr int kEntryAddresses1 = 53440;
constexpr int kEntryAddresses2 = 57440;
constexpr int kFieldAddresses = 61440;
}  // namespace wm

// initdbuf: takes the work memory, cleared. Returns false when it cannot
// be had (the caller shows "Unable to allocate memory for dynamic buffers").
bool initdbuf(std::vector<uint8_t>* mem);

constexpr int kClientsSize = 4004;
constexpr int kClientSlots = 20;
constexpr int kClientSlotSize = 192;
constexpr int kSlotRole = 0;
constexpr int kSlotName = 2;
constexpr int kSlotNameSize = 20;
constexpr int kSlotSummary = 22;
constexpr int kSlotWindow = 26;
constexpr int kSlotTitle = 112;
constexpr int kSlotTitleSize = 80;
constexpr int kSummarySize = 105005;
constexpr int kSummaryTable = 2000;
constexpr int kSummaryFlag = 105004;

enum class GenStatus {
    ok,
    no_table,    // "CLIENTS" could not be created: go on without it
    no_slot,     // all 19 claimable slots are in use
    no_master,   // a child named a slot that is not in use
    bad_layout,  // "Something is wrong in GENBUFFS.C"
};

// One client's view of the shared table: the mapped areas and its slot.
struct ClientSlots {
    std::string prefix;  // prepended to the shared memory names
    uint8_t* clients = nullptr;
    uint8_t* summary = nullptr;
    int slot = 0;
    int summary_number = 0;
    uint8_t* summary_table = nullptr;  // the 500 addresses
    uint8_t* summary_data = nullptr;   // after them

    ~ClientSlots();
    uint8_t* my_slot() const { return clients ? clients + 80 + kClientSlotSize * slot : nullptr; }
};

// genbuffs: opens or creates "CLIENTS" (the name is prefix + "CLIENTS"),
// claims the first free slot from 1 on, sets role and title from `role`
// (-1 master, 0 single, n > 0 child of slot n), stores the window handle
// and maps the summary area "SUMMS%02d". A slot whose owner process is gone
// counts as free.
GenStatus genbuffs(ClientSlots* c, const std::string& prefix, const std::string& name, int role,
                   uint32_t window);

// Frees the claimed slot (its summary handle back to 0) and unmaps.
void release_client_slot(ClientSlots* c);

// Removes the shared memory names of a prefix (tests and tools).
void unlink_client_areas(const std::string& prefix);

}  // namespace pb::screen
