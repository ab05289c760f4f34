// Sharing an index file between processes: the read byte and the write
// area of the header page's lock area, the header refresh at the start of
// each operation, recovery from the journal at open and after a writer
// died, and the frame every operation runs in (locks, then the change
// journaled and written out for a shared file).
#include <vector>

#include "engine/engine_internal.h"
#include "engine/journal.h"

namespace kfi {

namespace {

// Byte of the header (outside the lock area) on which waiting readers
// announce themselves, so that a writer running changes back to back lets
// them in between two changes.
constexpr uint32_t kWaitingByte = 1;

// One pass over the lock area from the remembered byte.
bool try_read_byte(OpenKeyFile* f) {
    uint32_t ps = f->file.page_size;
    uint32_t b = f->read_byte;
    for (uint32_t i = 0; i < ps - kHeaderSize; ++i, ++b) {
        if (b < kHeaderSize || b >= ps) b = kHeaderSize;
        if (g_io.lock_range(f->file.fd, b, 1, 0, 0, 0) > 0) {
            f->read_byte = b;
            f->lock_bits |= kLockRead;
            return true;
        }
    }
    return false;
}

int lock_read_byte(OpenKeyFile* f) {
    if (try_read_byte(f)) return 1;
    kf_io_announce(f->file.fd, kWaitingByte, 1);
    bool ok = false;
    for (uint32_t round = 0; round < g_lock_retries && !ok; ++round) {
        // Each lock delay is spent polling once a millisecond.
        for (uint32_t ms = 0; ms < g_lock_delay && !ok; ++ms) {
            g_io.sleep(1);
            ok = try_read_byte(f);
        }
    }
    kf_io_announce(f->file.fd, kWaitingByte, 0);
    return ok ? 1 : fail(LOC_LOCK, KF_ERR_LOCK);
}

// A writer gives announced readers up to one lock delay to get in.
void let_readers_in(OpenKeyFile* f) {
    for (uint32_t ms = 0; ms < g_lock_delay; ++ms) {
        if (kf_io_announced(f->file.fd, kWaitingByte) != 1) return;
        g_io.sleep(1);
    }
}

}  // namespace

// The whole lock area, leaving out this process's read byte.
int lock_write_area(OpenKeyFile* f, int attempts, uint32_t retries, uint32_t delay) {
    uint32_t ps = f->file.page_size;
    for (int a = 0; a < attempts; ++a) {
        bool ok;
        if (f->lock_bits & kLockRead) {
            uint32_t rb = f->read_byte;
            ok = g_io.lock_range(f->file.fd, kHeaderSize, rb - kHeaderSize, retries, delay,
                                 g_lock_timeout) > 0;
            if (ok && g_io.lock_range(f->file.fd, rb + 1, ps - rb - 1, retries, delay,
                                      g_lock_timeout) <= 0) {
                g_io.unlock_range(f->file.fd, kHeaderSize, rb - kHeaderSize);
                ok = false;
            }
        } else {
            ok = g_io.lock_range(f->file.fd, kHeaderSize, ps - kHeaderSize, retries, delay,
                                 g_lock_timeout) > 0;
        }
        if (ok) {
            f->lock_bits |= kLockWrite;
            return 1;
        }
        if (delay == 1) g_io.sleep(1);
    }
    return fail(LOC_LOCK, KF_ERR_LOCK);
}

// Runs the journal's recovery on f holding the whole lock area (of a
// shared file), through f's own descriptor or, for a file open only for
// reading, a descriptor of its own opened for writing. 0 when no such
// descriptor can be had.
int recover_locked(OpenKeyFile* f, bool area_held) {
    const uint32_t ps = f->file.page_size;
    int fd = f->writable ? f->file.fd : g_io.open(f->path, 1, f->shared);
    if (fd < 0) return 0;
    int rc = 1;
    bool took = false;
    if (f->shared && !area_held) {
        if (fd == f->file.fd)
            rc = lock_write_area(f, 5, g_lock_retries, g_lock_delay);
        else if (g_io.lock_range(fd, kHeaderSize, ps - kHeaderSize, g_lock_retries, g_lock_delay,
                                 g_lock_timeout) <= 0)
            rc = fail(LOC_LOCK, KF_ERR_LOCK);
        took = rc > 0;
    }
    if (rc > 0) rc = journal_recover(f, fd);
    if (took) {
        g_io.unlock_range(fd, kHeaderSize, ps - kHeaderSize);
        f->lock_bits &= ~kLockWrite;
    }
    if (fd != f->file.fd) g_io.close(fd);
    return rc;
}

namespace {

// A header marked by a change that was interrupted (its writer died
// half-way): finish the change from the journal, or take the mark off when
// it never reached the journal; then carry on under the locks held before.
int settle_interrupted(OpenKeyFile* f) {
    const int had = f->lock_bits;
    if ((had & kLockRead) && !(had & kLockWrite)) {
        g_io.unlock_range(f->file.fd, f->read_byte, 1);
        f->lock_bits &= ~kLockRead;
    }
    int rc = recover_locked(f, (had & kLockWrite) != 0);
    if (rc == 0) rc = fail(LOC_REFRESH, KF_ERR_CHECKSUM);
    if (cache_drop(&f->file) < 0 && rc > 0) rc = fail(LOC_REFRESH, KF_ERR_DROP);
    if (rc > 0 && (had & kLockRead) && !(f->lock_bits & (kLockRead | kLockWrite)))
        rc = lock_read_byte(f);
    return rc;
}

// Reads the header into bytes; settles an interrupted change first.
int read_settled_header(OpenKeyFile* f, unsigned char* bytes, uint32_t loc, uint32_t err) {
    if (g_io.read_at(f->file.fd, 0, kHeaderSize, bytes) < 0) return fail(loc, err);
    if (!header_interrupted(bytes)) return 1;
    if (settle_interrupted(f) < 0) return -1;
    if (g_io.read_at(f->file.fd, 0, kHeaderSize, bytes) < 0) return fail(loc, err);
    return 2;
}

int refresh_header(OpenKeyFile* f) {
    if (!f->shared) return 1;
    if (f->lock_bits == 0 && lock_read_byte(f) < 0) return -1;
    if (f->header_checked) return 1;
    unsigned char bytes[kHeaderSize];
    int got = read_settled_header(f, bytes, LOC_REFRESH, KF_ERR_READ);
    if (got < 0) return -1;
    if (header_checksum(bytes) != kf_get_u16(bytes + H_CHECKSUM))
        return fail(LOC_REFRESH, KF_ERR_CORRUPT);
    uint32_t counter = kf_get_u32(bytes + H_COUNTER);
    if (got == 2 || counter != f->header.counter || counter != f->seen_counter) {
        if (kf_get_u16(bytes + H_PAGE_SIZE) != f->file.page_size)
            return fail(LOC_REFRESH, KF_ERR_CORRUPT);
        header_decode(bytes, &f->header);
        f->file.highest = f->header.highest;
        if (cache_drop(&f->file) < 0) return fail(LOC_REFRESH, KF_ERR_DROP);
        f->seen_counter = counter;
    }
    f->header_checked = 1;
    return 1;
}

// Opens the journal of a file being opened (creating it for a shared file
// open for writing); the only process with the file open replays what a
// crash left in it, also when it opens the file only for reading.
int attach_journal(OpenKeyFile* f) {
    int rc = journal_open(f, f->shared && f->writable);
    if (rc <= 0) return rc;
    bool alone = false;
    rc = journal_claim(f, &alone);
    if (rc > 0 && alone) {
        rc = recover_locked(f, false);
        if (rc == 0) rc = 1;  // not ours to write: read as it lies
        if (rc > 0 && f->shared) rc = journal_share(f);
    }
    if (rc < 0 || !f->shared) journal_close(f);
    return rc;
}

}  // namespace

// Reads and checks the 36 header bytes at open; records 2, 16 or 17. A
// shared file's header is read under a read lock (the caller's end of
// operation releases it).
int header_load(OpenKeyFile* f) {
    unsigned char bytes[kHeaderSize];
    if (g_io.read_at(f->file.fd, 0, 2, bytes) < 0) return fail(LOC_READ_HEADER, KF_ERR_OPEN);
    uint16_t ps = kf_get_u16(bytes);
    if (ps > g_buffer_size) return fail(LOC_PAGE_SIZE, KF_ERR_PAGE_SIZE);
    // A page size the node format cannot use is damage, like a bad checksum.
    if (ps < kMinPageSize) return fail(LOC_READ_HEADER, KF_ERR_CHECKSUM);
    f->file.page_size = ps;
    if (attach_journal(f) < 0) return -1;
    if (f->shared && lock_read_byte(f) < 0) return -1;
    if (read_settled_header(f, bytes, LOC_READ_HEADER, KF_ERR_OPEN) < 0) return -1;
    uint16_t x = 0;
    for (uint32_t i = 0; i <= g_checksum_words; ++i) x ^= kf_get_u16(bytes + 2 * i);
    if (x != 0 || kf_get_u16(bytes) != ps) return fail(LOC_READ_HEADER, KF_ERR_CHECKSUM);
    header_decode(bytes, &f->header);
    f->file.highest = f->header.highest;
    f->seen_counter = f->header.counter;
    return 1;
}

// ---- operation frame ------------------------------------------------------------------------

int begin_read(OpenKeyFile* f) { return refresh_header(f); }

int begin_write(OpenKeyFile* f) {
    // Changed earlier in the running group: the write lock is held since.
    if (f->group_pending) return 1;
    if (f->shared && !(f->lock_bits & kLockWrite)) {
        let_readers_in(f);
        if (lock_write_area(f, 5, g_lock_retries, g_lock_delay) < 0) return -1;
    }
    if (refresh_header(f) < 0) return -1;
    if (!f->shared) return 1;
    int r = journal_catch_up(f);
    if (r < 0) return -1;
    if (r == 2) {
        // A change whose writer died was finished: read the file afresh.
        if (cache_drop(&f->file) < 0) return fail(LOC_REFRESH, KF_ERR_DROP);
        f->header_checked = 0;
        f->seen_counter = ~f->header.counter;
        if (refresh_header(f) < 0) return -1;
        return journal_catch_up(f) < 0 ? -1 : 1;
    }
    return 1;
}

int end_op(OpenKeyFile* f) {
    // The locks of a file changed in the running group stay until its end.
    if (f->group_pending) return 1;
    int rc = 1;
    uint32_t ps = f->file.page_size;
    if (f->lock_bits & kLockWrite) {
        if (f->lock_bits & kLockRead) {
            uint32_t rb = f->read_byte;
            if (g_io.unlock_range(f->file.fd, kHeaderSize, rb - kHeaderSize) < 0) rc = -1;
            if (g_io.unlock_range(f->file.fd, rb + 1, ps - rb - 1) < 0) rc = -1;
        } else if (g_io.unlock_range(f->file.fd, kHeaderSize, ps - kHeaderSize) < 0) {
            rc = -1;
        }
        f->lock_bits &= ~kLockWrite;
    }
    if (f->lock_bits & kLockRead) {
        if (g_io.unlock_range(f->file.fd, f->read_byte, 1) < 0) rc = -1;
        f->lock_bits &= ~kLockRead;
    }
    f->header_checked = 0;
    f->journal.current = false;
    if (rc < 0) fail(LOC_UNLOCK, KF_ERR_UNLOCK);
    return rc;
}

void reload_header(OpenKeyFile* f) {
    unsigned char bytes[kHeaderSize];
    if (g_io.read_at(f->file.fd, 0, kHeaderSize, bytes) < 0) return;
    header_decode(bytes, &f->header);
    f->file.highest = f->header.highest;
    f->seen_counter = f->header.counter;
}

int commit_change(OpenKeyFile* f, bool sync) {
    std::vector<PageBuffer*> dirty = dirty_pages(&f->file);
    std::vector<JournalPage> pages;
    pages.reserve(dirty.size());
    for (PageBuffer* b : dirty) pages.push_back({b->page, b->data()});
    unsigned char hdr[kHeaderSize];
    f->header.magic = kHeaderMagic;
    header_encode(f->header, hdr);
    f->header.checksum = kf_get_u16(hdr + H_CHECKSUM);
    if (journal_append(f, pages, hdr, sync) < 0) {
        // Not journaled, so not made: the file keeps its last state and
        // the cache forgets the change.
        uint32_t err = kf_last_error(), loc = kf_last_location();
        for (PageBuffer* b : dirty) b->dirty = false;
        cache_drop(&f->file);
        cache_trim();
        reload_header(f);
        return fail(loc, err);
    }
    int rc = 1;
    for (PageBuffer* b : dirty)
        if (buffer_write(b) < 0) rc = -1;
    if (rc > 0 && g_io.write_at(f->file.fd, 0, kHeaderSize, hdr) < 0) rc = -1;
    if (rc < 0) {
        // Journaled but not all written over the file: finish from the journal.
        for (PageBuffer* b : dirty) b->dirty = false;
        if (journal_recover(f, f->file.fd) < 0) {
            cache_trim();
            return fail(LOC_FLUSH, KF_ERR_FLUSH);
        }
    }
    cache_trim();
    // A checkpoint that fails is taken at a later change; this one is safe.
    journal_applied(f);
    f->file.modified = 0;
    return 1;
}

int finish_modify(OpenKeyFile* f) {
    f->header.counter++;
    f->seen_counter = f->header.counter;
    f->file.modified = 2;
    if (!f->shared) return 1;
    if (g_group) {
        f->group_pending = true;
        return 1;
    }
    return commit_change(f, true);
}

}  // namespace kfi
