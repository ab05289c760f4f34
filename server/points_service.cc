// The point service: variables, partitions, scans and writes.
#include "server/points_service.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/nocase.h"
#include "platform/dos_path.h"

namespace pb {

namespace {

std::string field_text(const uint8_t* p, size_t n) {
    // Text ends at the first NUL or after n bytes, and trailing spaces are then trimmed.
    size_t len = strnlen(reinterpret_cast<const char*>(p), n);
    std::string s(reinterpret_cast<const char*>(p), len);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

void put_text(uint8_t* p, size_t n, const std::string& s) {
    std::memset(p, 0, n);
    // The field is zero-filled first; a text of n bytes or more fills the field with no NUL.
    std::memcpy(p, s.data(), std::min(n, s.size()));
}

std::string first_word(std::string_view s) {
    // The word ends at a space or a NUL; a string with neither comes back whole.
    size_t end = s.find_first_of(std::string_view(" \0", 2));
    return std::string(s.substr(0, end));
}

// Walks the records of the variable file until `take` returns true.
template <typename F>
int vardb_walk(const std::string& path, VarRecord* out, F take) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    uint8_t rec[vardb::SIZE];
    // Records are numbered from 1; a partial last record ends the walk, and 0 means no match or no
    // file.
    for (int n = 1; in.read(reinterpret_cast<char*>(rec), sizeof rec); n++) {
        VarRecord v;
        vardb_decode(rec, &v);
        if (take(v)) {
            if (out) *out = v;
            return n;
        }
    }
    return 0;
}

// Point values are stored little-endian, as every number of the site.
int64_t read_int(const uint8_t* p, int size) {
    switch (size) {
        case 1:
            // A 1-byte value is sign-extended, and any size other than 1 or 2 reads four bytes.
            return static_cast<int8_t>(p[0]);
        case 2:
            return get_i16(p);
        default:
            return get_i32(p);
    }
}

// Values are cut to the width: 300 stored at width 1 becomes 44.
void write_int(uint8_t* p, int size, int64_t v) {
    switch (size) {
        case 1:
            p[0] = static_cast<uint8_t>(v);
            break;
        case 2:
            put_u16(p, 0, static_cast<uint16_t>(v));
            break;
        default:
            put_u32(p, 0, static_cast<uint32_t>(v));
            break;
    }
}

}  // namespace

void vardb_decode(const uint8_t* rec, VarRecord* out) {
    out->mnemonic = field_text(rec + vardb::MNEMONIC, vardb::MNEMONIC_LEN);
    out->description = field_text(rec + vardb::DESCRIPTION, vardb::DESCRIPTION_LEN);
    out->units = field_text(rec + vardb::ENGUNITS, vardb::ENGUNITS_LEN);
    out->base = field_text(rec + vardb::BASESYMBOL, vardb::BASESYMBOL_LEN);
    out->partition = rec[vardb::PARTITION];
    // Only the low 24 bits of the stored offset are kept.
    out->offset = get_u32(rec, vardb::OFFSET) & 0xFFFFFF;
    out->type = rec[vardb::DATATYPE];
    // Types outside kPointBoolean..kPointUndefined become kPointUndefined, and a NaN or infinite
    // step becomes 0, which step() treats as 1.
    if (out->type < kPointBoolean || out->type > kPointUndefined) out->type = kPointUndefined;
    out->step = get_f64(rec, vardb::STEP);
    if (!std::isfinite(out->step)) out->step = 0;
}

void vardb_encode(const VarRecord& v, uint8_t* rec) {
    put_text(rec + vardb::MNEMONIC, vardb::MNEMONIC_LEN, v.mnemonic);
    put_text(rec + vardb::DESCRIPTION, vardb::DESCRIPTION_LEN, v.description);
    put_text(rec + vardb::ENGUNITS, vardb::ENGUNITS_LEN, v.units);
    put_text(rec + vardb::BASESYMBOL, vardb::BASESYMBOL_LEN, v.base);
    rec[vardb::PARTITION] = static_cast<uint8_t>(v.partition);
    // Encoding writes all 32 bits of offset, while decoding keeps only the low 24.
    put_u32(rec, vardb::OFFSET, v.offset);
    rec[vardb::DATATYPE] = static_cast<uint8_t>(v.type);
    put_f64(rec, vardb::STEP, v.step);
}

int vardb_find(const std::string& path, std::string_view mnemonic, VarRecord* out) {
    // Only the first word of the name asked for counts, and it must equal each record's first word
    // exactly: "TEMP 2" looks for "TEMP".
    std::string want = first_word(mnemonic);
    if (want.empty()) return 0;
    return vardb_walk(path, out,
                      [&](const VarRecord& v) { return first_word(v.mnemonic) == want; });
}

int vardb_find_address(const std::string& path, uint32_t address, VarRecord* out) {
    // Records in partition 0 never match an address.
    return vardb_walk(
        path, out, [&](const VarRecord& v) { return v.partition != 0 && v.address() == address; });
}

std::string point_listing(const VarRecord& v, int index) {
    static const char* kTypes[] = {"UNDEFINED",    "BOOLEAN", "INTEGER BYTE", "SHORT INTEGER",
                                   "LONG INTEGER", "REAL",    "REAL DOUBLE",  "UNDEFINED"};
    char lines[kListingLines][200];
    if (index != 0) {
        std::snprintf(lines[0], 200, " PARAMETER MNEUMONIC NAME....%s(%d)", v.mnemonic.c_str(),
                      index);
    } else {
        std::snprintf(lines[0], 200, " PARAMETER MNEUMONIC NAME....%s", v.mnemonic.c_str());
    }
    std::snprintf(lines[1], 200, "DESCRIPTION................%s", v.description.c_str());
    std::snprintf(lines[2], 200, "ENGINEERING UNITS.............%s", v.units.c_str());
    std::snprintf(lines[3], 200, "BASE SYMBOL (PARTITION #)....%s", v.base.c_str());
    // Types outside 1..7 are listed as UNDEFINED.
    int t = v.type >= 1 && v.type <= 7 ? v.type : 7;
    std::snprintf(lines[4], 200, "DATA TYPE..................%s", kTypes[t]);
    std::snprintf(lines[5], 200, "DATA PRECISION.............n/a");
    // The listing is a count byte (kListingLines) followed by each line padded or cut to
    // kListingLine characters.
    std::string out(1, static_cast<char>(kListingLines));
    for (auto& l : lines) {
        std::string s(l);
        s.resize(kListingLine, ' ');
        out += s;
    }
    return out;
}

bool PointService::attach(const std::string& site_dir) {
    // attached_ is set before loading, so a failed load is not tried again and later calls return
    // true.
    if (attached_) return true;
    attached_ = true;
    std::ifstream in(resolve_below(site_dir, "exe/shared.txt"), std::ios::binary);
    if (in) {
        std::stringstream ss;
        ss << in.rdbuf();
        // Names are kept in file order, so names_[k-1] belongs to partition k, the pairing that
        // session_table and writable rely on.
        for (const SharedObjectSpec& spec : parse_shared_list(ss.str()))
            names_.push_back(spec.name);
    }
    return parts_.load(site_dir);
}

uint8_t* PointService::at(uint32_t address, size_t size) {
    if (address == kNoPoint || size == 0) return nullptr;
    // An address holds the partition number in its top 8 bits and the byte offset in its low 24:
    // 0x02000010 is byte 16 of partition 2.
    size_t part = address >> 24;
    size_t off = address & 0xFFFFFF;
    const auto& parts = parts_.partitions();
    if (part < 1 || part > parts.size()) return nullptr;
    const SharedPartition& p = parts[part - 1];
    // off > p.size is tested first so that p.size - off cannot wrap around.
    if (!p.data || off > p.size || size > p.size - off) return nullptr;
    return p.data + off;
}

bool PointService::session_table(uint32_t address) const {
    size_t part = address >> 24;
    return part >= 1 && part - 1 < names_.size() &&
           equal_nocase(names_[part - 1], kLedgerShareName);
}

void hide_session_secrets(size_t offset, uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; i++) {
        // Each byte's place within its slot is its offset modulo slot::SIZE; user-key bytes, and
        // everything from the request area onward, read as zero whatever range is asked for.
        size_t r = (offset + i) % slot::SIZE;
        if ((r >= slot::USERKEY && r < slot::USERKEY + slot::USERKEY_LEN) || r >= slot::AREA)
            bytes[i] = 0;
    }
}

bool PointService::writable(uint32_t address) const {
    size_t part = address >> 24;
    const auto& parts = parts_.partitions();
    if (part < 1 || part > parts.size()) return false;
    // Partitions flagged 2, and those named as the ledger share or the inventory, refuse writes.
    if (parts[part - 1].flag == 2) return false;
    if (part - 1 < names_.size()) {
        const std::string& n = names_[part - 1];
        if (equal_nocase(n, kLedgerShareName) || equal_nocase(n, kInventoryName)) return false;
    }
    return true;
}

void PointService::start_scan() {
    list_.clear();
    full_ = true;
}

void PointService::set_list(const uint8_t* data, size_t n) {
    list_.clear();
    // Each entry is kPointEntry bytes, a big-endian address then a size byte, and a trailing
    // partial entry is dropped; full_ makes the next scan send every point.
    for (size_t i = 0; i + kPointEntry <= n; i += kPointEntry) {
        Watch w;
        w.address = get_be32(data, i);
        w.size = data[i + 4];
        w.last.assign(w.size, 0);
        list_.push_back(std::move(w));
    }
    full_ = true;
}

std::vector<uint8_t> PointService::scan(size_t limit) {
    std::vector<uint8_t> out;
    size_t group = 0;
    bool all_sent = true;
    static const uint8_t kZeros[256] = {};
    for (size_t i = 0; i < list_.size(); i++) {
        Watch& w = list_[i];
        // An address that cannot be read shows zeros.
        const uint8_t* now = at(w.address, w.size);
        if (!now) now = kZeros;
        uint8_t shown[256];
        if (now != kZeros && session_table(w.address)) {
            std::memcpy(shown, now, w.size);
            hide_session_secrets(w.address & 0xFFFFFF, shown, w.size);
            now = shown;
        }
        // Unless a full scan is due, a point already sent is skipped while its bytes still match
        // what was last sent.
        if (!full_ && w.sent && (w.size == 0 || std::memcmp(now, w.last.data(), w.size) == 0))
            continue;
        // Points go out in groups of kScanGroup: one kScanNextGroup byte for each group passed,
        // then a 1-based index within the group and the value bytes; with groups of 8, point 10
        // after point 2 gives one group byte and index 3.
        size_t g = i / kScanGroup;
        // need counts those group bytes, the index byte and the value.
        size_t need = (g - group) + 1 + w.size;
        if (out.size() + need > limit) {
            all_sent = false;  // the rest goes with the next scan
            break;
        }
        for (; group < g; group++) out.push_back(kScanNextGroup);
        out.push_back(static_cast<uint8_t>(i % kScanGroup + 1));
        out.insert(out.end(), now, now + w.size);
        if (w.size) std::memcpy(w.last.data(), now, w.size);
        w.sent = true;
    }
    // full_ clears only when a scan fits everything, so a full scan that was cut short is sent
    // again from the start.
    if (all_sent) full_ = false;
    return out;
}

void PointService::queue_writes(const uint8_t* data, size_t n) {
    size_t i = 0;
    // At most kMaxQueuedWrites wait in the queue; an entry holds a big-endian address, the size at
    // byte 4, the mask at byte 6 and the type at byte 7, followed by size value bytes.
    while (i + kPointEntry <= n && queue_.size() < kMaxQueuedWrites) {
        Write w;
        w.address = get_be32(data, i);
        size_t size = data[i + 4];
        w.mask = data[i + 6];
        w.type = data[i + 7];
        i += kPointEntry;
        if (size > n - i) break;  // a value cut short ends the list
        w.value.assign(data + i, data + i + size);
        i += size;
        queue_.push_back(std::move(w));
    }
}

void PointService::end_writes(bool apply) {
    if (apply) {
        for (const Write& w : queue_) {
            if (!writable(w.address)) continue;
            // The whole value must fit inside the partition, or the write is passed over.
            uint8_t* p = at(w.address, w.value.size());
            if (!p) continue;
            // 'B' writes the value's bits under the mask, 'T' flips the mask bits whatever the
            // value, and other types copy the value: p[0] = 0x0F, mask 0x30 and value 0x10 give
            // 0x1F.
            if (w.type == 'B' && !w.value.empty()) {
                p[0] = static_cast<uint8_t>((p[0] & ~w.mask) | (w.value[0] & w.mask));
            } else if (w.type == 'T' && !w.value.empty()) {
                p[0] = static_cast<uint8_t>(p[0] ^ w.mask);
            } else if (!w.value.empty()) {
                std::memcpy(p, w.value.data(), w.value.size());
            }
        }
    }
    // The queue empties whether or not the writes were applied.
    queue_.clear();
}

void PointService::step(const uint8_t* data, size_t n, bool up, const std::string& vardb_path) {
    for (size_t i = 0; i + kPointEntry <= n; i += kPointEntry) {
        uint32_t address = get_be32(data, i);
        int size = data[i + 4];
        VarRecord v;
        int type;
        double step = 1;
        // A variable record for the address gives the type and step; otherwise the size byte picks
        // an integer or double type and the step stays 1.
        if (vardb_find_address(vardb_path, address, &v)) {
            type = v.type;
            if (v.step != 0) step = v.step;
        } else {
            type = size == 1   ? kPointByte
                   : size == 2 ? kPointShort
                   : size == 4 ? kPointLong
                   : size == 8 ? kPointDouble
                               : kPointUndefined;
        }
        int width = type == kPointBoolean || type == kPointByte ? 1
                    : type == kPointShort                       ? 2
                    : type == kPointLong || type == kPointReal  ? 4
                    : type == kPointDouble                      ? 8
                                                                : 0;
        // Types with no width, and addresses that refuse writes, are passed over.
        if (width == 0 || !writable(address)) continue;
        uint8_t* p = at(address, static_cast<size_t>(width));
        if (!p) continue;
        double d = up ? step : -step;
        switch (type) {
            case kPointBoolean:
                // Booleans are set to 1 going up and 0 going down rather than stepped.
                p[0] = up ? 1 : 0;
                break;
            case kPointReal: {
                put_f32(p, 0, static_cast<float>(get_f32(p) + d));
                break;
            }
            case kPointDouble: {
                put_f64(p, 0, get_f64(p) + d);
                break;
            }
            default: {
                // Integers wrap as the host's integers do.
                int64_t v0 = read_int(p, width);
                // The step is rounded to a whole number, halves away from zero: a step of 0.5
                // moves an integer by 1, and a step of 0.4 leaves it unchanged.
                write_int(p, width, v0 + static_cast<int64_t>(std::llround(d)));
                break;
            }
        }
    }
}

}  // namespace pb
