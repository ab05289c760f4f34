// The site journal (see site_journal.h): held changes of one command,
// their journal record, writing them over the files, recovery, checkpoints.
#include "host/site_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "base/byte_order.h"
#include "business/keys.h"
#include "engine/engine.h"
#include "engine/io_layer.h"
#include "host/host.h"

namespace pb {

namespace {

constexpr uint32_t kJournalMagic = 0x4A534250u;  // "PBSJ"
constexpr uint32_t kRecordMagic = 0x52534250u;   // "PBSR"
constexpr uint16_t kVersion = 1;
constexpr uint64_t kAlign = 4096;
constexpr uint64_t kRecordStart = kAlign;
constexpr uint64_t kGrowth = 1024 * 1024;
constexpr uint64_t kCheckpointAt = 4 * 1024 * 1024;
constexpr uint32_t kHeaderBytes = 16;
constexpr uint32_t kRecordHead = 16;
constexpr uint32_t kEntryHead = 8;
constexpr uint32_t kIndexHeader = 36;

// Field offsets (layouts in site_journal.h).
enum : uint32_t { J_MAGIC = 0, J_VERSION = 4, J_FIRST = 8, J_CRC = 12 };
enum : uint32_t { R_MAGIC = 0, R_NUMBER = 4, R_LENGTH = 8, R_COUNT = 12 };
enum : uint32_t { E_KIND = 0, E_PATH_LENGTH = 2, E_BODY_LENGTH = 4 };
enum : uint8_t { KIND_BYTES = 1, KIND_REMOVE = 2, KIND_EMPTY = 3, KIND_INDEX = 4 };

uint32_t crc_of(const uint8_t* p, size_t n) {
    uLong c = crc32(0L, Z_NULL, 0);
    while (n > 0) {
        uInt chunk = n > (1u << 30) ? (1u << 30) : uInt(n);
        c = crc32(c, p, chunk);
        p += chunk;
        n -= chunk;
    }
    return uint32_t(c);
}

uint64_t aligned(uint64_t off) { return (off + kAlign - 1) / kAlign * kAlign; }

std::string dir_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// ---- the journal file ---------------------------------------------------------------

struct Journal {
    int fd = -1;
    std::string site;  // the site folder, no trailing slash
    bool sync = true;
    uint32_t next_seq = 1;
    uint64_t next_off = kRecordStart;
    uint64_t size = 0;
    // Written since the last checkpoint: files to sync, folders whose
    // entries changed.
    std::set<std::string> written, folders;
    KeyFileHandle* keys = nullptr;  // the index to sync at a checkpoint
};
Journal g_journal;

// A held file: its state on disk when the command first touched it, and
// the command's writes over it.
struct HeldFile {
    bool on_disk = false;
    uint64_t disk_size = 0;
    bool replaced = false;  // removed or emptied at the start of the change
    bool exists = false;    // after the change
    std::map<uint64_t, std::vector<uint8_t>> extents;  // not overlapping
    uint64_t size() const {
        uint64_t s = replaced || !on_disk ? 0 : disk_size;
        if (!extents.empty()) {
            auto last = std::prev(extents.end());
            s = std::max<uint64_t>(s, last->first + last->second.size());
        }
        return s;
    }
};

struct Change {
    HostState* host = nullptr;
    std::map<std::string, HeldFile> files;
    bool journaled = false;  // the sink made the change durable
};
Change* g_change = nullptr;

HeldFile& held(const std::string& path) {
    auto it = g_change->files.find(path);
    if (it != g_change->files.end()) return it->second;
    HeldFile& f = g_change->files[path];
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        f.on_disk = true;
        f.exists = true;
        f.disk_size = uint64_t(st.st_size);
    }
    return f;
}

void held_write(HeldFile& f, uint64_t off, const uint8_t* data, size_t len) {
    f.exists = true;
    if (len == 0) return;
    uint64_t end = off + len;
    // Merge with every extent it touches.
    auto it = f.extents.upper_bound(off);
    if (it != f.extents.begin()) {
        auto prev = std::prev(it);
        if (prev->first + prev->second.size() >= off) it = prev;
    }
    uint64_t start = off, stop = end;
    auto first = it;
    for (; it != f.extents.end() && it->first <= end; ++it) {
        start = std::min(start, it->first);
        stop = std::max<uint64_t>(stop, it->first + it->second.size());
    }
    std::vector<uint8_t> merged(size_t(stop - start), 0);
    for (auto m = first; m != it; ++m)
        std::memcpy(merged.data() + (m->first - start), m->second.data(), m->second.size());
    std::memcpy(merged.data() + (off - start), data, len);
    f.extents.erase(first, it);
    f.extents.emplace(start, std::move(merged));
}

// Reads [off, off + len) of a held file as the change leaves it.
bool held_read(const std::string& path, HeldFile& f, uint64_t off, uint8_t* buf, size_t len) {
    if (!f.exists || off + len > f.size()) return false;
    std::memset(buf, 0, len);
    if (f.on_disk && !f.replaced && off < f.disk_size) {
        size_t want = size_t(std::min<uint64_t>(len, f.disk_size - off));
        // Through the engine's record file calls, which keep the file open.
        if (rf_read_bytes(path.c_str(), buf, (long long)off, long(want)) != long(want))
            return false;
    }
    auto it = f.extents.upper_bound(off);
    if (it != f.extents.begin()) --it;
    for (; it != f.extents.end() && it->first < off + len; ++it) {
        uint64_t a = std::max(off, it->first);
        uint64_t b = std::min<uint64_t>(off + len, it->first + it->second.size());
        if (a < b) std::memcpy(buf + (a - off), it->second.data() + (a - it->first), size_t(b - a));
    }
    return true;
}

// ---- records -------------------------------------------------------------------------

std::string relative(const std::string& path) {
    const std::string& site = g_journal.site;
    if (path.size() > site.size() + 1 && path.compare(0, site.size(), site) == 0 &&
        path[site.size()] == '/')
        return path.substr(site.size() + 1);
    return path;
}

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    return g_journal.site + "/" + path;
}

void put_entry(std::vector<uint8_t>* rec, uint8_t kind, const std::string& path,
               const uint8_t* body, size_t body_len, const uint8_t* body2 = nullptr,
               size_t body2_len = 0) {
    std::string rel = relative(path);
    size_t at = rec->size();
    rec->resize(at + kEntryHead + rel.size());
    uint8_t* e = rec->data() + at;
    e[E_KIND] = kind;
    e[1] = 0;
    put_u16(e, E_PATH_LENGTH, uint16_t(rel.size()));
    put_u32(e, E_BODY_LENGTH, uint32_t(body_len + body2_len));
    std::memcpy(e + kEntryHead, rel.data(), rel.size());
    if (body_len) rec->insert(rec->end(), body, body + body_len);
    if (body2_len) rec->insert(rec->end(), body2, body2 + body2_len);
}

// One entry to carry out: a record file's bytes, a removal, an emptied
// file, or an index file's pages.
struct Entry {
    uint8_t kind;
    std::string path;  // absolute
    const uint8_t* body;
    uint32_t body_len;
};

bool parse_record(const std::vector<uint8_t>& rec, std::vector<Entry>* out) {
    uint32_t count = get_u32(rec.data(), R_COUNT);
    size_t at = kRecordHead, end = rec.size() - 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + kEntryHead > end) return false;
        const uint8_t* e = rec.data() + at;
        uint16_t pl = get_u16(e, E_PATH_LENGTH);
        uint32_t bl = get_u32(e, E_BODY_LENGTH);
        if (at + kEntryHead + pl + uint64_t(bl) > end || pl == 0) return false;
        std::string path(reinterpret_cast<const char*>(e + kEntryHead), pl);
        if (path.find("..") != std::string::npos) return false;
        out->push_back(Entry{e[E_KIND], absolute(path), e + kEntryHead + pl, bl});
        at += kEntryHead + pl + bl;
    }
    return at == end;
}

// ---- writing over the files ---------------------------------------------------------

// Carries out a record file entry; the file's folder is noted when the
// entry may change its entries. Bytes are written through the engine's
// kept record file descriptors, which the host's reads use too, so a
// command's writes open nothing.
bool apply_entry(const Entry& e) {
    IoLayer* io = kf_io_layer();
    // A file written since the last checkpoint and not removed since is
    // there: writing or emptying it needs no look at it first. Its folder
    // is noted all the same (synced once at the checkpoint), should another
    // program have removed the file meanwhile and this write make it anew.
    const bool known = e.kind != KIND_REMOVE && g_journal.written.count(e.path) != 0;
    if (known) g_journal.folders.insert(dir_of(e.path));
    g_journal.written.insert(e.path);
    struct stat st;
    const bool existed = known || stat(e.path.c_str(), &st) == 0;
    switch (e.kind) {
        case KIND_REMOVE:
            g_journal.written.erase(e.path);
            rf_forget(e.path.c_str());
            if (existed) g_journal.folders.insert(dir_of(e.path));
            return !existed || io->remove(e.path.c_str()) >= 0 || errno == ENOENT;
        case KIND_EMPTY: {
            if (existed && truncate(e.path.c_str(), 0) == 0) return true;
            g_journal.folders.insert(dir_of(e.path));
            int fd = open(e.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0) return false;
            close(fd);
            return true;
        }
        case KIND_BYTES: {
            if (e.body_len < 8) return false;
            if (!existed) g_journal.folders.insert(dir_of(e.path));
            const long len = long(e.body_len - 8);
            return rf_write_bytes(e.path.c_str(), e.body + 8, (long long)get_u64(e.body, 0), len,
                                  0) == len;
        }
        default:
            return true;
    }
}

bool sync_path(const std::string& path, bool folder) {
    if (!folder) return rf_sync(path.c_str()) >= 0;  // through the kept descriptor
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// ---- the journal's header and space --------------------------------------------------

bool store_header(uint32_t first) {
    uint8_t b[kHeaderBytes] = {};
    put_u32(b, J_MAGIC, kJournalMagic);
    put_u16(b, J_VERSION, kVersion);
    put_u32(b, J_FIRST, first);
    put_u32(b, J_CRC, crc_of(b, J_CRC));
    IoLayer* io = kf_io_layer();
    return io->write_at(g_journal.fd, 0, kHeaderBytes, b) > 0;
}

bool flush_journal() { return !g_journal.sync || kf_io_layer()->flush(g_journal.fd) > 0; }

// Space is written ahead with zeros, so that syncing a record does not
// have to commit a change of the file's size.
bool grow(uint64_t end) {
    uint64_t want = (end + kGrowth - 1) / kGrowth * kGrowth;
    static const std::vector<uint8_t> zeros(64 * 1024, 0);
    IoLayer* io = kf_io_layer();
    for (uint64_t off = g_journal.size; off < want;) {
        uint32_t n = uint32_t(std::min<uint64_t>(zeros.size(), want - off));
        if (io->write_at(g_journal.fd, off, n, zeros.data()) <= 0) return false;
        off += n;
    }
    g_journal.size = want;
    return true;
}

// Whether the header read from a journal file of `size` bytes is ours.
bool header_trusted(const uint8_t* b, uint64_t size) {
    return size >= kHeaderBytes && get_u32(b, J_MAGIC) == kJournalMagic &&
           get_u16(b, J_VERSION) == kVersion && get_u32(b, J_CRC) == crc_of(b, J_CRC);
}

// Reads the record at off of the journal file fd (size bytes) if it is the
// whole record numbered seq.
bool read_record(const IoLayer* io, int fd, uint64_t size, uint64_t off, uint32_t seq,
                 std::vector<uint8_t>* rec) {
    uint8_t head[kRecordHead];
    if (off + kRecordHead + 4 > size) return false;
    if (io->read_at(fd, off, kRecordHead, head) <= 0) return false;
    uint32_t len = get_u32(head, R_LENGTH);
    if (get_u32(head, R_MAGIC) != kRecordMagic || get_u32(head, R_NUMBER) != seq ||
        len < kRecordHead + 4 || off + len > size)
        return false;
    rec->resize(len);
    if (io->read_at(fd, off, len, rec->data()) <= 0) return false;
    return get_u32(rec->data(), len - 4) == crc_of(rec->data(), len - 4);
}

// The engine's sink: the held record files and the group's index files as
// one record, synced, then the record files written over.
int journal_group(void* context, const KfGroupFile* files, int count) {
    Change* c = static_cast<Change*>(context);
    std::vector<uint8_t> rec(kRecordHead, 0);
    uint32_t entries = 0;
    for (auto& [path, f] : c->files) {
        if (f.replaced) {
            put_entry(&rec, f.exists ? KIND_EMPTY : KIND_REMOVE, path, nullptr, 0);
            ++entries;
        }
        for (auto& [off, bytes] : f.extents) {
            uint8_t o[8];
            put_u64(o, 0, off);
            put_entry(&rec, KIND_BYTES, path, o, 8, bytes.data(), bytes.size());
            ++entries;
        }
        if (!f.replaced && f.extents.empty() && f.exists && !f.on_disk) {
            put_entry(&rec, KIND_EMPTY, path, nullptr, 0);  // made empty
            ++entries;
        }
    }
    for (int i = 0; i < count; ++i) {
        const KfGroupFile& g = files[i];
        std::vector<uint8_t> body(4 + kIndexHeader + 4);
        put_u16(body.data(), 0, uint16_t(g.page_size));
        std::memcpy(body.data() + 4, g.header, kIndexHeader);
        put_u32(body.data(), 4 + kIndexHeader, g.page_count);
        for (uint32_t p = 0; p < g.page_count; ++p) {
            uint8_t no[4];
            put_u32(no, 0, g.pages[p]);
            body.insert(body.end(), no, no + 4);
            body.insert(body.end(), g.images[p], g.images[p] + g.page_size);
        }
        put_entry(&rec, KIND_INDEX, g.path, body.data(), body.size());
        ++entries;
    }
    if (entries == 0) {
        c->journaled = true;  // nothing changed: nothing to journal
        return 1;
    }
    rec.resize(rec.size() + 4);
    put_u32(rec.data(), R_MAGIC, kRecordMagic);
    put_u32(rec.data(), R_NUMBER, g_journal.next_seq);
    put_u32(rec.data(), R_LENGTH, uint32_t(rec.size()));
    put_u32(rec.data(), R_COUNT, entries);
    put_u32(rec.data(), rec.size() - 4, crc_of(rec.data(), rec.size() - 4));

    IoLayer* io = kf_io_layer();
    uint64_t end = g_journal.next_off + rec.size();
    bool ok =
        rec.size() < (1u << 31) && (end <= g_journal.size || grow(end)) &&
        io->write_at(g_journal.fd, g_journal.next_off, uint32_t(rec.size()), rec.data()) > 0 &&
        flush_journal();
    if (!ok) {
        // Not journaled: a record written but not synced must not be taken
        // for one at the next start.
        static const uint8_t zero[kRecordHead] = {};
        io->write_at(g_journal.fd, g_journal.next_off, kRecordHead, zero);
        host_log(*c->host, "site journal: a command's change could not be journaled; not made");
        return -1;
    }
    g_journal.next_seq++;
    g_journal.next_off = aligned(end);
    c->journaled = true;
    // Durable now: the record files first, the index (by the engine) last,
    // so that a reader who finds the new keys finds their records.
    std::vector<Entry> list;
    parse_record(rec, &list);
    for (const Entry& e : list)
        if (e.kind != KIND_INDEX && !apply_entry(e))
            host_log(*c->host, "site journal: " + e.path +
                                   " could not be written; the next start finishes it");
    return 1;
}

}  // namespace

// ---- recovery and checkpoints --------------------------------------------------------

bool site_journal_checkpoint(HostState& h) {
    if (g_journal.fd < 0) return true;
    if (g_journal.next_off == kRecordStart && g_journal.written.empty()) return true;
    bool ok = true;
    for (const std::string& p : g_journal.written) ok = sync_path(p, false) && ok;
    for (const std::string& d : g_journal.folders) ok = sync_path(d, true) && ok;
    if (h.keys && kf_sync(h.keys) < 0) ok = false;
    if (!ok) {
        host_log(h, "site journal: files could not be synced; the journal is kept");
        return false;
    }
    if (!store_header(g_journal.next_seq) || !flush_journal()) return false;
    g_journal.next_off = kRecordStart;
    g_journal.written.clear();
    g_journal.folders.clear();
    return true;
}

bool site_journal_open(HostState& h) {
    // A journal left open by a host that never closed its files is read
    // again from the disk below, like one a crash left.
    if (g_journal.fd >= 0) close(g_journal.fd);
    if (g_change) {
        kf_group_abort();
        delete g_change;
        g_change = nullptr;
    }
    std::string site = h.site_dir;
    while (site.size() > 1 && site.back() == '/') site.pop_back();
    g_journal = Journal{};
    g_journal.site = site;
    g_journal.sync = h.sync_writes;
    const std::string path = site + "/" + kSiteJournalName;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        host_log(h, "site journal " + path + " cannot be opened");
        return false;
    }
    g_journal.fd = fd;
    struct stat st;
    g_journal.size = fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
    IoLayer* io = kf_io_layer();
    uint8_t b[kHeaderBytes];
    bool trusted = g_journal.size >= kHeaderBytes && io->read_at(fd, 0, kHeaderBytes, b) > 0 &&
                   header_trusted(b, g_journal.size);
    if (!trusted) {
        // A new journal (or one that is not ours): a generation of its own.
        if (g_journal.size < kRecordStart && !grow(kRecordStart)) return false;
        g_journal.next_seq = 1;
        if (!store_header(1) || !flush_journal()) return false;
        return true;
    }
    uint32_t seq = get_u32(b, J_FIRST);
    uint64_t off = kRecordStart;
    std::vector<uint8_t> rec;
    std::vector<std::vector<uint8_t>> records;
    while (read_record(io, fd, g_journal.size, off, seq, &rec)) {
        records.push_back(rec);
        off = aligned(off + rec.size());
        ++seq;
    }
    g_journal.next_seq = seq;
    g_journal.next_off = off;
    if (records.empty()) return true;

    // Record files in order; index images gathered per file, newest last.
    struct IndexPart {
        uint16_t page_size = 0;
        std::vector<uint8_t> header;
        std::map<uint32_t, std::vector<uint8_t>> pages;
    };
    std::map<std::string, IndexPart> index;
    bool ok = true;
    for (const std::vector<uint8_t>& r : records) {
        std::vector<Entry> list;
        if (!parse_record(r, &list)) {
            host_log(h, "site journal: a record cannot be read; the rest is not finished");
            ok = false;
            break;
        }
        for (const Entry& e : list) {
            if (e.kind != KIND_INDEX) {
                if (!apply_entry(e)) ok = false;
                continue;
            }
            if (e.body_len < 4 + kIndexHeader + 4) continue;
            uint16_t ps = get_u16(e.body, 0);
            uint32_t n = get_u32(e.body, 4 + kIndexHeader);
            if (ps == 0 || 4 + kIndexHeader + 4 + uint64_t(n) * (4 + ps) != e.body_len) continue;
            IndexPart& part = index[e.path];
            if (part.page_size != ps) part.pages.clear();
            part.page_size = ps;
            part.header.assign(e.body + 4, e.body + 4 + kIndexHeader);
            const uint8_t* p = e.body + 4 + kIndexHeader + 4;
            for (uint32_t i = 0; i < n; ++i, p += 4 + ps)
                part.pages[get_u32(p, 0)].assign(p + 4, p + 4 + ps);
        }
    }
    for (auto& [path, part] : index) {
        // The index file's own journal holds these changes' records
        // unsynced (after a machine crash perhaps torn anywhere) and older
        // ones already on disk: these records cover it.
        kf_forget_journal(path.c_str());
        KeyFileHandle* k = kf_open_ex(path.c_str(), nullptr, 1, 0);
        if (!k) {
            host_log(h, "site journal: index " + path + " cannot be opened (error " +
                            std::to_string(kf_last_error()) + "); its changes are not finished");
            ok = false;
            continue;
        }
        uint32_t newest = get_u32(part.header.data(), 28);
        if (int32_t(kf_change_counter(k) - newest) > 0) {
            host_log(h, "site journal: index " + path +
                            " was changed by another writer since; its part is left");
        } else {
            std::vector<uint32_t> numbers;
            std::vector<uint8_t> images;
            for (const auto& [n, img] : part.pages) {
                numbers.push_back(n);
                images.insert(images.end(), img.begin(), img.end());
            }
            if (kf_apply_change(k, part.header.data(), uint32_t(numbers.size()), numbers.data(),
                                images.data()) < 0) {
                host_log(h, "site journal: index " + path + " could not be written (error " +
                                std::to_string(kf_last_error()) + ")");
                ok = false;
            }
        }
        kf_sync(k);
        kf_close(k);
    }
    host_log(h, "site journal: " + std::to_string(records.size()) +
                    " command(s) since the last checkpoint made again");
    // Kept for the next start when something could not be finished.
    if (ok) ok = site_journal_checkpoint(h);
    return true;
}

void site_journal_close(HostState& h) {
    if (g_journal.fd < 0) return;
    site_journal_checkpoint(h);
    close(g_journal.fd);
    g_journal.fd = -1;
}

// ---- for a tool, while no host serves the site ------------------------------------------

int site_journal_pending(const std::string& site_dir) {
    const std::string path = site_dir + "/" + kSiteJournalName;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A folder (or device) in the journal's place: the host cannot
        // open it as its journal and does not start.
        close(fd);
        return -1;
    }
    uint64_t size = uint64_t(st.st_size);
    // The engine need not run here: its POSIX file operations, directly.
    IoLayer io;
    kf_io_posix(&io);
    uint8_t b[kHeaderBytes];
    int count = 0;
    // A journal that is not ours is started afresh by the next host: it
    // holds nothing to finish.
    if (size >= kHeaderBytes && io.read_at(fd, 0, kHeaderBytes, b) > 0 && header_trusted(b, size)) {
        uint32_t seq = get_u32(b, J_FIRST);
        std::vector<uint8_t> rec;
        for (uint64_t off = kRecordStart; read_record(&io, fd, size, off, seq, &rec);
             off = aligned(off + rec.size()), ++seq)
            ++count;
    }
    close(fd);
    return count;
}

bool site_journal_finish(const std::string& site_dir,
                         const std::function<void(const std::string&)>& log) {
    if (site_journal_pending(site_dir) == 0) return true;
    HostState h;
    h.site_dir = site_dir;
    h.log = log;
    h.engine.emplace();
    if (!h.engine->ok()) return false;
    if (!site_journal_open(h)) return false;
    site_journal_close(h);
    h.engine.reset();
    rf_forget(nullptr);  // the record files it wrote
    return site_journal_pending(site_dir) == 0;
}

// ---- the change of one command --------------------------------------------------------

bool site_change_open() { return g_change != nullptr; }

bool site_change_begin(HostState& h) {
    if (g_journal.fd < 0 || g_change) return false;
    if (kf_group_begin() < 0) return false;
    g_change = new Change;
    g_change->host = &h;
    return true;
}

bool site_change_commit(HostState& h) {
    if (!g_change) return true;
    Change* c = g_change;
    g_change = nullptr;
    int rc = kf_group_commit(journal_group, c);
    const bool journaled = c->journaled;
    delete c;
    if (!journaled) return false;
    if (rc < 0)
        host_log(h,
                 "site journal: an index change could not be written; the next start finishes it");
    if (g_journal.next_off >= kCheckpointAt) site_journal_checkpoint(h);
    return true;
}

// ---- file access that sees a held change ------------------------------------------------

long site_record_count(const std::string& path, long size) {
    if (size <= 0) return 0;
    return long(held(path).size() / uint64_t(size));
}

bool site_record_read(const std::string& path, uint8_t* buf, long n, long size) {
    if (n < 1 || size <= 0) return false;
    return held_read(path, held(path), uint64_t(n - 1) * uint64_t(size), buf, size_t(size));
}

bool site_record_write(const std::string& path, const uint8_t* buf, long n, long size) {
    if (n < 1 || size <= 0) return false;
    held_write(held(path), uint64_t(n - 1) * uint64_t(size), buf, size_t(size));
    return true;
}

bool site_bytes_append(const std::string& path, const uint8_t* buf, size_t len) {
    HeldFile& f = held(path);
    held_write(f, f.size(), buf, len);
    return true;
}

int64_t site_file_size(const std::string& path) {
    if (g_change) {
        HeldFile& f = held(path);
        return f.exists ? int64_t(f.size()) : -1;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

bool site_file_exists(const std::string& path) {
    if (path.empty()) return false;
    if (g_change) return held(path).exists;
    return access(path.c_str(), F_OK) == 0;
}

bool site_file_remove(const std::string& path) {
    if (!g_change) return std::remove(path.c_str()) == 0;
    HeldFile& f = held(path);
    f.replaced = true;
    f.exists = false;
    f.extents.clear();
    return true;
}

bool site_file_replace(const std::string& path, const std::string& bytes) {
    if (!g_change) return false;
    HeldFile& f = held(path);
    f.replaced = true;
    f.extents.clear();
    held_write(f, 0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    f.exists = true;
    return true;
}

}  // namespace pb
