// Change journal of shared index files: append, replay, checkpoint.
#include "engine/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "base/byte_order.h"
#include "engine/engine_internal.h"

namespace kfi {

namespace {

constexpr uint32_t kJournalMagic = 0x4A4B4250u;  // "PBKJ"
constexpr uint32_t kRecordMagic = 0x524B4250u;   // "PBKR"
constexpr uint16_t kJournalVersion = 1;
constexpr uint32_t kJournalHeaderSize = 32;
constexpr uint32_t kRecordHead = 52;

// Field offsets of the journal's header and of a record's head (layout in
// journal.h).
enum JournalHeaderField : uint32_t {
    J_MAGIC = 0,
    J_VERSION = 4,
    J_PAGE_SIZE = 6,
    J_DEVICE = 8,
    J_INODE = 16,
    J_FIRST_RECORD = 24,
    J_CRC = 28,
};
enum RecordHeadField : uint32_t {
    R_MAGIC = 0,
    R_NUMBER = 4,
    R_PAGE_COUNT = 8,
    R_PAGE_SIZE = 12,
    R_HEADER = 16,  // the new index file header, kHeaderSize bytes
    R_PAGES = kRecordHead,
};
constexpr uint64_t kJournalGrowth = 1024 * 1024;
// A record never holds more pages than this (a change touches a handful).
constexpr uint32_t kMaxRecordPages = 1u << 16;

uint32_t crc_of(const unsigned char* p, size_t n) {
    uLong c = crc32(0L, Z_NULL, 0);
    while (n > 0) {
        uInt chunk = n > (1u << 30) ? (1u << 30) : uInt(n);
        c = crc32(c, p, chunk);
        p += chunk;
        n -= chunk;
    }
    return uint32_t(c);
}

// Identity of the file the journal belongs to: a file replaced under the
// same name must not receive the old file's records.
// Asks for the numbers only: asking for the file's times (as a plain stat
// does) makes the file system keep them to the nanosecond, and then every
// write changes them and every sync of the journal writes its metadata too.
bool file_identity(int fd, uint64_t* dev, uint64_t* ino) {
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_INO, &sx) != 0) return false;
    *dev = uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    *ino = uint64_t(sx.stx_ino);
    return true;
}

void encode_state(const JournalState& s, uint16_t page_size, unsigned char* b) {
    memset(b, 0, kJournalHeaderSize);
    pb::put_u32(b, J_MAGIC, kJournalMagic);
    pb::put_u16(b, J_VERSION, kJournalVersion);
    pb::put_u16(b, J_PAGE_SIZE, page_size);
    pb::put_u64(b, J_DEVICE, s.dev);
    pb::put_u64(b, J_INODE, s.ino);
    pb::put_u32(b, J_FIRST_RECORD, s.base_seq);
    pb::put_u32(b, J_CRC, crc_of(b, J_CRC));
}

uint64_t aligned(uint64_t off) { return (off + kJournalAlign - 1) / kJournalAlign * kJournalAlign; }

// A number no stale record of an earlier generation is likely to carry.
uint32_t fresh_sequence() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    uint32_t x =
        uint32_t(ts.tv_nsec) ^ uint32_t(ts.tv_sec) * 2654435761u ^ uint32_t(getpid()) << 16;
    return x ? x : 1;
}

// Reads the journal's header. A journal that is missing its header,
// damaged, or written for another file or page size gets a fresh
// generation: its records are not trusted. *trusted tells which. The next
// record's place is where this process last knew it when the generation
// is unchanged, else the start.
int load_state(OpenKeyFile* f, int main_fd, JournalState* s, bool* trusted) {
    *trusted = false;
    uint64_t dev = 0, ino = 0;
    if (!file_identity(main_fd, &dev, &ino)) return fail(LOC_JOURNAL, KF_ERR_READ);
    uint64_t size = 0;
    if (g_io.file_size(f->journal.fd, &size) < 0) return fail(LOC_JOURNAL, KF_ERR_READ);
    unsigned char b[kJournalHeaderSize];
    const JournalState known = f->journal.state;
    s->dev = dev;
    s->ino = ino;
    s->size = size;
    if (size >= kJournalHeaderSize && g_io.read_at(f->journal.fd, 0, kJournalHeaderSize, b) > 0 &&
        pb::get_u32(b, J_MAGIC) == kJournalMagic && pb::get_u16(b, J_VERSION) == kJournalVersion &&
        pb::get_u32(b, J_CRC) == crc_of(b, J_CRC) &&
        pb::get_u16(b, J_PAGE_SIZE) == f->file.page_size && pb::get_u64(b, J_DEVICE) == dev &&
        pb::get_u64(b, J_INODE) == ino) {
        s->base_seq = pb::get_u32(b, J_FIRST_RECORD);
        bool same = known.next_off >= kJournalRecordStart && known.base_seq == s->base_seq &&
                    known.dev == dev && known.ino == ino;
        s->next_seq = same ? known.next_seq : s->base_seq;
        s->next_off = same ? known.next_off : kJournalRecordStart;
        *trusted = true;
        return 1;
    }
    s->base_seq = s->next_seq = fresh_sequence();
    s->next_off = kJournalRecordStart;
    return 1;
}

int store_state(OpenKeyFile* f, const JournalState& s) {
    unsigned char b[kJournalHeaderSize];
    encode_state(s, static_cast<uint16_t>(f->file.page_size), b);
    if (g_io.write_at(f->journal.fd, 0, kJournalHeaderSize, b) < 0)
        return fail(LOC_JOURNAL, KF_ERR_WRITE);
    return 1;
}

// Reads the record at off if it is the whole record numbered seq.
bool read_record(OpenKeyFile* f, uint64_t off, uint32_t seq, uint64_t journal_size,
                 std::vector<unsigned char>* rec) {
    uint32_t ps = f->file.page_size;
    if (off + kRecordHead + 4 > journal_size) return false;
    unsigned char head[kRecordHead];
    if (g_io.read_at(f->journal.fd, off, kRecordHead, head) < 0) return false;
    uint32_t count = pb::get_u32(head, R_PAGE_COUNT);
    if (pb::get_u32(head, R_MAGIC) != kRecordMagic || pb::get_u32(head, R_NUMBER) != seq ||
        pb::get_u16(head, R_PAGE_SIZE) != ps || count > kMaxRecordPages)
        return false;
    uint64_t len = kRecordHead + uint64_t(count) * (4 + ps) + 4;
    if (off + len > journal_size) return false;
    rec->resize(size_t(len));
    if (g_io.read_at(f->journal.fd, off, uint32_t(len), rec->data()) < 0) return false;
    return pb::get_u32(rec->data(), len - 4) == crc_of(rec->data(), size_t(len - 4));
}

int sync_journal(OpenKeyFile* f) {
    return g_io.flush(f->journal.fd) < 0 ? fail(LOC_JOURNAL, KF_ERR_FLUSH) : 1;
}

// Extends the journal with written zeros (not merely reserved space, whose
// first write would change the file system's records and make every sync
// of a record cost a metadata commit).
int grow(OpenKeyFile* f, uint64_t size, uint64_t end) {
    uint64_t want = (end + kJournalGrowth - 1) / kJournalGrowth * kJournalGrowth;
    static const std::vector<unsigned char> zeros(64 * 1024, 0);
    for (uint64_t off = size; off < want;) {
        uint32_t n = uint32_t(std::min<uint64_t>(zeros.size(), want - off));
        if (g_io.write_at(f->journal.fd, off, n, zeros.data()) < 0)
            return fail(LOC_JOURNAL, KF_ERR_WRITE);
        off += n;
    }
    // The zeros go to disk now: left to the file system's write-back, the
    // file's recorded size would move on with each record's sync (one
    // synchronous write of the file's metadata beside every record's).
    return sync_journal(f);
}

// A new generation's numbers are drawn afresh, while the records an
// earlier one left in the reused space keep theirs: a stale record that
// happened to be numbered just past the new generation's end would be taken
// for a damaged journal (the file refused at its next start), one numbered
// in its place even replayed. So before a new generation's header is
// written, every record the space still holds loses its mark, durably.
// Reads the space in large steps; writes only where a record starts.
int clear_old_records(OpenKeyFile* f, uint64_t size) {
    static const unsigned char zero[4] = {};
    std::vector<unsigned char> chunk(16 * kJournalAlign);
    bool cleared = false;
    for (uint64_t off = kJournalRecordStart; off + kRecordHead <= size; off += chunk.size()) {
        uint32_t n = uint32_t(std::min<uint64_t>(chunk.size(), size - off));
        if (g_io.read_at(f->journal.fd, off, n, chunk.data()) < 0)
            return fail(LOC_JOURNAL, KF_ERR_READ);
        for (uint32_t at = 0; at + kRecordHead <= n; at += kJournalAlign) {
            if (pb::get_u32(chunk.data(), at + R_MAGIC) != kRecordMagic) continue;
            if (g_io.write_at(f->journal.fd, off + at + R_MAGIC, sizeof zero, zero) < 0)
                return fail(LOC_JOURNAL, KF_ERR_WRITE);
            cleared = true;
        }
    }
    return cleared ? sync_journal(f) : 1;
}

}  // namespace

std::string journal_path(const char* path) { return std::string(path) + ".jnl"; }

void journal_forget(const char* path) {
    std::string jp = journal_path(path);
    int fd = g_io.open(jp.c_str(), 1, 1);
    if (fd < 0) return;
    static const unsigned char zero[kJournalHeaderSize] = {};
    if (g_io.write_at(fd, 0, kJournalHeaderSize, zero) < 0) {
        g_io.close(fd);
        g_io.remove(jp.c_str());
        return;
    }
    g_io.close(fd);
}

bool header_interrupted(const unsigned char* header) {
    return pb::get_u16(header, H_CHECKSUM) == uint16_t(~header_checksum(header)) &&
           pb::get_u16(header, H_MAGIC) == kHeaderMagic;
}

void header_mark_interrupted(unsigned char* header) {
    pb::put_u16(header, H_CHECKSUM, uint16_t(~header_checksum(header)));
}

int journal_open(OpenKeyFile* f, bool create) {
    if (f->journal.fd >= 0) return 1;
    std::string jp = journal_path(f->path);
    int fd = g_io.open(jp.c_str(), 1, 1);
    if (fd < 0 && create) {
        fd = g_io.create_new(jp.c_str());
        if (fd < 0) fd = g_io.open(jp.c_str(), 1, 1);  // another process made it first
    }
    if (fd < 0) return create ? fail(LOC_JOURNAL, KF_ERR_OPEN) : 0;
    f->journal.fd = fd;
    return 1;
}

void journal_close(OpenKeyFile* f) {
    if (f->journal.fd >= 0) g_io.close(f->journal.fd);
    f->journal.fd = -1;
}

int journal_claim(OpenKeyFile* f, bool* alone) {
    *alone = kf_io_claim(f->journal.fd, 0) > 0;
    if (*alone) return 1;
    // Someone else has the file open; if it is still replaying, its claim
    // is exclusive until it is done.
    for (uint32_t ms = 0; ms < 10000; ++ms) {
        if (kf_io_claim(f->journal.fd, 1) > 0) return 1;
        g_io.sleep(1);
    }
    return fail(LOC_JOURNAL, KF_ERR_LOCK);
}

int journal_share(OpenKeyFile* f) {
    return kf_io_claim(f->journal.fd, 1) > 0 ? 1 : fail(LOC_JOURNAL, KF_ERR_LOCK);
}

int journal_recover(OpenKeyFile* f, int fd) {
    bool opened_here = false;
    if (f->journal.fd < 0) {
        int r = journal_open(f, false);
        if (r < 0) return -1;
        opened_here = r > 0;
    }
    auto done = [&](int rc) {
        if (opened_here) journal_close(f);
        return rc;
    };
    unsigned char hdr[kHeaderSize];
    if (g_io.read_at(fd, 0, kHeaderSize, hdr) < 0) return done(fail(LOC_JOURNAL, KF_ERR_READ));
    int replayed = 0;
    JournalState s;
    bool trusted = false;
    if (f->journal.fd >= 0) {
        if (load_state(f, fd, &s, &trusted) < 0) return done(-1);
        const uint64_t size = s.size;
        // The generation's records, in order, up to the first that is not
        // whole (the end, or a record torn by a crash before its sync).
        std::vector<std::vector<unsigned char>> recs;
        std::vector<unsigned char> rec;
        uint64_t off = kJournalRecordStart;
        uint32_t seq = s.base_seq;
        while (trusted && read_record(f, off, seq, size, &rec)) {
            recs.push_back(rec);
            off = aligned(off + rec.size());
            ++seq;
        }
        // A later record of the generation beyond that one means a record
        // in the middle is damaged: replaying only those before it would
        // put older page images over newer ones, so nothing is replayed.
        unsigned char head[kRecordHead];
        for (uint64_t at = off; trusted && at + kRecordHead <= size; at += kJournalAlign) {
            if (g_io.read_at(f->journal.fd, at, kRecordHead, head) < 0) break;
            uint32_t later = pb::get_u32(head, R_NUMBER) - seq;
            if (pb::get_u32(head, R_MAGIC) == kRecordMagic && later >= 1 && later <= 1u << 20) {
                std::string text = "index file " + std::string(f->path) +
                                   ": its journal is damaged; the file is left as it is\n";
                g_io.message(text.c_str());
                return done(fail(LOC_JOURNAL, KF_ERR_CORRUPT));
            }
        }
        uint32_t ps = f->file.page_size;
        for (const std::vector<unsigned char>& r : recs) {
            uint32_t count = pb::get_u32(r.data(), R_PAGE_COUNT);
            const unsigned char* p = r.data() + R_PAGES;
            for (uint32_t i = 0; i < count; ++i, p += 4 + ps) {
                if (g_io.write_page(fd, pb::get_u32(p), ps, p + 4) < 0)
                    return done(fail(LOC_JOURNAL, KF_ERR_WRITE));
            }
            if (g_io.write_at(fd, 0, kHeaderSize, r.data() + R_HEADER) < 0)
                return done(fail(LOC_JOURNAL, KF_ERR_WRITE));
            memcpy(hdr, r.data() + R_HEADER, kHeaderSize);
            ++replayed;
        }
        s.next_seq = seq;
    }
    // A marked header is finished by its record above. Marked with no
    // record to finish it (the journal lost or damaged), the mark comes
    // off and the structural check tells whether the file is whole.
    if (header_interrupted(hdr)) {
        if (replayed == 0) {
            std::string text = "index file " + std::string(f->path) +
                               ": an interrupted change is not in its journal; check the file\n";
            g_io.message(text.c_str());
        }
        pb::put_u16(hdr, H_CHECKSUM, header_checksum(hdr));
        if (g_io.write_at(fd, 0, kHeaderSize, hdr) < 0)
            return done(fail(LOC_JOURNAL, KF_ERR_WRITE));
        ++replayed;
    }
    // Nothing to finish (a journal not yet written, or one of another file,
    // gets its new header with its first record).
    if (replayed == 0) return done(1);
    // Checkpoint: the file is on disk, so the records can go.
    if (g_io.flush(fd) < 0) return done(fail(LOC_JOURNAL, KF_ERR_FLUSH));
    if (f->journal.fd >= 0) {
        s.base_seq = s.next_seq;
        s.next_off = kJournalRecordStart;
        if (!trusted && clear_old_records(f, s.size) < 0) return done(-1);
        if (store_state(f, s) < 0 || sync_journal(f) < 0) return done(-1);
        s.trusted = true;
        f->journal.state = s;
        f->journal.current = false;
    }
    return done(1);
}

int journal_catch_up(OpenKeyFile* f) {
    f->journal.current = false;
    if (f->journal.fd < 0) return 1;
    JournalState s;
    if (load_state(f, f->file.fd, &s, &s.trusted) < 0) return -1;
    // Past the records other processes added since this one last wrote.
    bool walked = false;
    unsigned char last[kHeaderSize];
    while (s.trusted && read_record(f, s.next_off, s.next_seq, s.size, &f->journal.scan)) {
        memcpy(last, f->journal.scan.data() + R_HEADER, kHeaderSize);
        s.next_off = aligned(s.next_off + f->journal.scan.size());
        s.next_seq++;
        walked = true;
    }
    f->journal.state = s;
    if (walked) {
        // Every record but the newest was written over the file before the
        // next was made; the newest was too unless its writer died first,
        // and then the file's header is not the one it carries.
        unsigned char now[kHeaderSize];
        if (g_io.read_at(f->file.fd, 0, kHeaderSize, now) < 0)
            return fail(LOC_JOURNAL, KF_ERR_READ);
        if (memcmp(now, last, kHeaderSize) != 0) {
            if (journal_recover(f, f->file.fd) < 0) return -1;
            return 2;
        }
    }
    f->journal.current = true;
    return 1;
}

int journal_append(OpenKeyFile* f, const std::vector<JournalPage>& pages,
                   const unsigned char* new_header, bool sync) {
    int fd = f->file.fd;
    uint32_t ps = f->file.page_size;
    if (pages.size() > kMaxRecordPages) return fail(LOC_JOURNAL, KF_ERR_WRITE);
    if (f->journal.fd < 0) {
        if (journal_open(f, true) < 0) return -1;
        f->journal.current = false;
    }
    // The journal's end as found at the start of this change (the write
    // lock has been held since).
    if (!f->journal.current && journal_catch_up(f) != 1) {
        if (kf_last_error() == 0) fail(LOC_JOURNAL, KF_ERR_WRITE);
        return -1;
    }
    JournalState s = f->journal.state;

    std::vector<unsigned char>& rec = f->journal.buffer;
    uint64_t len = kRecordHead + uint64_t(pages.size()) * (4 + ps) + 4;
    rec.assign(size_t(len), 0);
    pb::put_u32(rec.data(), R_MAGIC, kRecordMagic);
    pb::put_u32(rec.data(), R_NUMBER, s.next_seq);
    pb::put_u32(rec.data(), R_PAGE_COUNT, uint32_t(pages.size()));
    pb::put_u16(rec.data(), R_PAGE_SIZE, static_cast<uint16_t>(ps));
    memcpy(rec.data() + R_HEADER, new_header, kHeaderSize);
    unsigned char* p = rec.data() + R_PAGES;
    for (const JournalPage& pg : pages) {
        pb::put_u32(p, 0, pg.page);
        memcpy(p + 4, pg.data, ps);
        p += 4 + ps;
    }
    pb::put_u32(p, 0, crc_of(rec.data(), size_t(len - 4)));

    int rc = 1;
    uint64_t end = s.next_off + len;
    if (!s.trusted) rc = clear_old_records(f, s.size);
    // Space is written ahead, and each record starts a block of its own,
    // so that syncing a record writes only its own blocks.
    if (rc > 0 && s.size < end) {
        rc = grow(f, s.size, end);
        if (rc > 0 && g_io.file_size(f->journal.fd, &s.size) < 0)
            rc = fail(LOC_JOURNAL, KF_ERR_READ);
    }
    // A new generation: its header goes to disk with the first record. It
    // is written after the growth, whose zeros start at byte 0 in a new
    // journal, so the record is synced under its own header.
    if (rc > 0 && !s.trusted) rc = store_state(f, s);
    if (rc > 0 && g_io.write_at(f->journal.fd, s.next_off, uint32_t(len), rec.data()) < 0)
        rc = fail(LOC_JOURNAL, KF_ERR_WRITE);
    if (rc > 0 && sync) rc = sync_journal(f);
    if (rc < 0) {
        // Not journaled: the file is untouched and the change is not made.
        // A record that was written but not synced must not be taken for
        // one by the next writer.
        uint32_t err = kf_last_error(), loc = kf_last_location();
        static const unsigned char zero[kRecordHead] = {};
        g_io.write_at(f->journal.fd, s.next_off, kRecordHead, zero);
        return fail(loc, err);
    }
    s.next_seq++;
    s.next_off = aligned(end);
    s.trusted = true;
    f->journal.state = s;
    // From here until the change is written over the file, its header is
    // marked, so a process that finds the file after this one died knows
    // to finish the change from the journal.
    unsigned char mark[kHeaderSize];
    if (g_io.read_at(fd, 0, kHeaderSize, mark) < 0) return 2;
    header_mark_interrupted(mark);
    if (g_io.write_at(fd, 0, kHeaderSize, mark) < 0) return 2;
    return 1;
}

int journal_applied(OpenKeyFile* f) {
    JournalState& s = f->journal.state;
    if (s.next_off < kJournalCheckpointAt) return 1;
    if (g_io.flush(f->file.fd) < 0) return fail(LOC_JOURNAL, KF_ERR_FLUSH);
    s.base_seq = s.next_seq;
    s.next_off = kJournalRecordStart;
    if (store_state(f, s) < 0) return -1;
    return sync_journal(f);
}

}  // namespace kfi
