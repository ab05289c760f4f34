// The point service of a session: the variable database `qxbvardb`, the
// point partitions of the site (the named shared blocks listed in
// "<site>\exe\shared.txt"), the scan list with its change detection, and
// the queued writes.
//
// A point address is 4 bytes, big-endian: the partition number (1 = the
// first line of the object list), then a 24-bit byte offset inside it.
//
// The variable record's layout (record file 1, `qxbvardb`) is in
// business/records.h.
//
// Entry block (8 bytes, requests 5, 12, 13, 15): address (4, big-endian),
// value size, digit count, mask, type code; in request 15 the value
// (value size bytes) follows each block. A block whose type code is 'B'
// is a bit point written through its mask (AND with the inverted mask, OR
// with the masked value); type code 'T' toggles the mask bits (XOR); any
// other block is a plain copy.
//
// Scan reply (request 6): per changed value its place in the scan list
// (1..254 inside a group; a byte 255 moves to the next group of 254), then
// the value's bytes. In the host's session table a scan shows every
// session's user key and request area as zeros: any logged-on client may
// scan, and those hold the passwords and records of the other sessions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "business/records.h"
#include "hostlink/hostlink.h"

namespace pb {

enum PointType : uint8_t {
    kPointBoolean = 1,
    kPointByte = 2,
    kPointShort = 3,
    kPointLong = 4,
    kPointReal = 5,
    kPointDouble = 6,
    kPointUndefined = 7,
};

constexpr uint32_t kNoPoint = 0xFFFFFFFF;
constexpr int kPointEntry = 8;
constexpr int kScanGroup = 254;
constexpr uint8_t kScanNextGroup = 255;
constexpr int kListingLine = 72;
constexpr int kListingLines = 6;
// Writes queued (request 15) and not yet applied or dropped (request 7):
// more are dropped, so that a client repeating request 15 cannot grow the
// server without end. Four full frames of the smallest entries.
constexpr size_t kMaxQueuedWrites = 16384;

struct VarRecord {
    std::string mnemonic, description, units, base;
    int partition = 0;
    uint32_t offset = 0;
    int type = kPointUndefined;
    double step = 0;
    uint32_t address() const { return (uint32_t(partition) << 24) | (offset & 0xFFFFFF); }
};

void vardb_decode(const uint8_t* rec, VarRecord* out);
// Writes the fields into rec, keeping the reserved bytes.
void vardb_encode(const VarRecord& v, uint8_t* rec);

// Finds a variable by mnemonic (compared up to its first blank) or by
// address in the record file at host path `path`; record number or 0.
int vardb_find(const std::string& path, std::string_view mnemonic, VarRecord* out);
int vardb_find_address(const std::string& path, uint32_t address, VarRecord* out);

// The six 72-character lines of a point listing, preceded by the line
// count 6.
std::string point_listing(const VarRecord& v, int index);

// Zeroes the bytes of the host's session table that are no point's to
// show: each slot's user key (user name and password) and its request
// area (other sessions' requests and replies). `offset` is where `bytes`
// start in the table; the handles, tags and folder texts stay.
void hide_session_secrets(size_t offset, uint8_t* bytes, size_t n);

class PointService {
  public:
    // Maps the site's point partitions (once). False when the object list
    // cannot be read; the service then knows no partition.
    bool attach(const std::string& site_dir);
    bool attached() const { return attached_; }

    // The bytes of a point, or nullptr when the address, the size or the
    // partition is not usable.
    uint8_t* at(uint32_t address, size_t size);
    // Whether writes may go to the point's partition: not the host's
    // session table, not the inventory table, not a constant object.
    bool writable(uint32_t address) const;
    // Whether the point lies in the host's session table, whose user keys
    // and request areas a scan shows as zeros.
    bool session_table(uint32_t address) const;

    void start_scan();                                 // 4: empty the list, next scan full
    void set_list(const uint8_t* data, size_t n);      // 5
    void force_full() { full_ = true; }                // 14
    std::vector<uint8_t> scan(size_t limit);           // 6: at most `limit` bytes
    void queue_writes(const uint8_t* data, size_t n);  // 15
    void end_writes(bool apply);                       // 7
    // 12, 13: each listed point moves by its configured step.
    void step(const uint8_t* data, size_t n, bool up, const std::string& vardb_path);

    size_t watched() const { return list_.size(); }
    size_t queued() const { return queue_.size(); }

  private:
    struct Watch {
        uint32_t address;
        uint8_t size;
        std::vector<uint8_t> last;
        bool sent = false;
    };
    struct Write {
        uint32_t address;
        uint8_t mask, type;
        std::vector<uint8_t> value;
    };
    SharedPartitions parts_;
    std::vector<std::string> names_;
    bool attached_ = false;
    std::vector<Watch> list_;
    std::vector<Write> queue_;
    bool full_ = true;
};

}  // namespace pb
