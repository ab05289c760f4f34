// Engine core: process state, error triple, page cache, the header page,
// index files and handles, sharing between processes (locks, header
// refresh, write-out after a change) and flushing.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/engine_internal.h"
#include "engine/journal.h"

namespace kfi {

// The I/O layer behind every disk read, write, lock and sleep in the engine; kf_init fills it
// through kf_io_posix once the cache exists.
IoLayer g_io;
// The single page cache shared by all open files. It is null before kf_init and after kf_shutdown,
// and the public calls treat null as "not started".
PageCache* g_cache = nullptr;

namespace {

// Open files, one entry per path string as matched by file_find, and all live handles. Several
// handles can share one file entry, which counts them in open_count.
OpenKeyFile* g_files = nullptr;
KeyFileHandle* g_handles = nullptr;
// The data size of every buffer, which is also the largest page size a file may use.
uint32_t g_buffer_size = 0;
// The buffer count the cache returns to. cache_trim frees clean, unpinned buffers above it, which
// is how buffers lent by cache_fetch are given back.
uint32_t g_buffer_count = 0;
// Set to 12 by the first file_make. header_load's loop includes word g_checksum_words, so it XORs
// 13 words, one more than header_checksum does.
uint32_t g_checksum_words = 0;
// The error triple: operation, location and code. fail and set_warning set the last two, set_op
// the first, and kf_clear_error zeroes all three.
uint32_t g_last_op = 0, g_last_loc = 0, g_last_err = 0;
uint32_t g_platform_error = 0;
// Lock tuning. lock_read_byte polls once a millisecond, up to g_lock_retries × g_lock_delay = 25 ×
// 50 = 1250 times. The three values are also passed to lock_range for blocking write-area locks.
const uint32_t g_lock_retries = 25, g_lock_delay = 50, g_lock_timeout = 10000;
// Receives messages forwarded by slot_message. kf_init installs default_message when no hook is
// set.
kf_message_fn g_message_hook = nullptr;

// Null text is ignored.
void default_message(const char* text) {
    if (text) fputs(text, stderr);
}

// Installed as g_io.message. It forwards to the hook when one is set and reports 1 either way, so
// dropped messages look the same as delivered ones.
int slot_message(const char* text) {
    if (g_message_hook) g_message_hook(text);
    return 1;
}

// ---- buffers -------------------------------------------------------------------

PageBuffer* buffer_of(unsigned char* data) { return reinterpret_cast<PageBuffer*>(data) - 1; }

// One calloc holds the PageBuffer header and its data area just behind it, which is what buffer_of
// relies on to step back from data to the header. fd and page of -1 mark a buffer that holds no
// page, so lookups never match it and hash_unlink skips it.
PageBuffer* buffer_alloc(uint32_t size) {
    void* mem = calloc(1, sizeof(PageBuffer) + size);
    if (!mem) return nullptr;
    PageBuffer* b = static_cast<PageBuffer*>(mem);
    b->fd = -1;
    b->page = -1;
    b->data = reinterpret_cast<unsigned char*>(b + 1);
    return b;
}

// The head of the list is the least recently used buffer, where eviction and trimming start; the
// tail is the most recent. Links are cleared so the buffer can be appended again.
void lru_unlink(PageCache* c, PageBuffer* b) {
    if (b->prev)
        b->prev->next = b->next;
    else
        c->lru_head = b->next;
    if (b->next)
        b->next->prev = b->prev;
    else
        c->lru_tail = b->prev;
    b->prev = b->next = nullptr;
}

// Puts the buffer at the most recently used end.
void lru_append(PageCache* c, PageBuffer* b) {
    b->prev = c->lru_tail;
    b->next = nullptr;
    if (c->lru_tail)
        c->lru_tail->next = b;
    else
        c->lru_head = b;
    c->lru_tail = b;
}

// Moves a buffer to the most recently used end. A buffer already among the
// most recent quarter of a large cache stays where it is: the order of the
// recently used ones does not matter for eviction, and not relinking them
// spares touching two other buffers on every page access.
void lru_move(PageCache* c, PageBuffer* b) {
    // The stamp records the clock at the last real move; lru_touch measures age against it.
    b->stamp = ++c->clock;
    if (c->lru_tail == b) return;
    lru_unlink(c, b);
    lru_append(c, b);
}

// Example: with count 256, clock 1000 and stamp 950, the age of 50 is below 64, so the buffer
// stays put. Caches of fewer than 256 buffers always move.
void lru_touch(PageCache* c, PageBuffer* b) {
    if (c->count >= 256 && c->clock - b->stamp < c->count / 4) return;
    lru_move(c, b);
}

// The chain of a page: (file + low 16 bits of the page number) mod 64 for
// the usual caches; a cache of more buffers than that gets one chain per
// buffer (rounded up to a power of two) so that look-ups stay short.
uint32_t chain_of(const PageCache* c, int fd, int64_t page) {
    // Example with 64 chains: fd 3 and page 0x10005 keep the low bits 5, so the page goes to chain
    // (3 + 5) % 64 = 8.
    if (c->chains == kHashChains)
        return (static_cast<uint32_t>(fd) + (static_cast<uint32_t>(page) & 0xFFFFu)) % kHashChains;
    // Mixes page and fd multiplicatively, then masks. The mask needs chains to be a power of two,
    // which chains_for gives by doubling.
    uint32_t h =
        static_cast<uint32_t>(page) * 0x9E3779B1u + static_cast<uint32_t>(fd) * 0x85EBCA77u;
    return (h ^ (h >> 15)) & (c->chains - 1);
}

// Doubles from kHashChains until there is at least one chain per buffer, capped at 2^30. Example:
// 100 buffers give 128 chains. Any count up to kHashChains keeps kHashChains, so the simple
// formula in chain_of applies.
uint32_t chains_for(uint32_t buffers) {
    uint32_t n = kHashChains;
    while (n < buffers && n < (1u << 30)) n <<= 1;
    return n;
}

void hash_link(PageCache* c, PageBuffer* b);

// Re-spreads the cached pages over enough chains for the buffer count.
bool rehash(PageCache* c) {
    // The table only ever grows. When the new table cannot be allocated, the old one stays valid
    // because the chain count is unchanged; only a cache that has no table yet fails.
    uint32_t want = chains_for(c->count);
    if (c->hash && want <= c->chains) return true;
    PageBuffer** table = static_cast<PageBuffer**>(calloc(want, sizeof(PageBuffer*)));
    if (!table) return c->hash != nullptr;
    free(c->hash);
    c->hash = table;
    c->chains = want;
    // Every buffer is on the LRU list, so walking it relinks each cached page under the new chain
    // count. Links into the freed table are cleared first.
    for (PageBuffer* b = c->lru_head; b; b = b->next) {
        b->hash_next = nullptr;
        if (b->fd >= 0) hash_link(c, b);
    }
    return true;
}

// A buffer without a page is on no chain. The chain comes from the buffer's current fd and page,
// so those must not change before this call.
void hash_unlink(PageCache* c, PageBuffer* b) {
    if (b->fd < 0) return;
    PageBuffer** pp = &c->hash[chain_of(c, b->fd, b->page)];
    while (*pp) {
        if (*pp == b) {
            *pp = b->hash_next;
            break;
        }
        pp = &(*pp)->hash_next;
    }
    b->hash_next = nullptr;
}

// Pushes the buffer at the front of its chain. fd and page must already be set.
void hash_link(PageCache* c, PageBuffer* b) {
    uint32_t h = chain_of(c, b->fd, b->page);
    b->hash_next = c->hash[h];
    c->hash[h] = b;
}

// On success the buffer is clean and its owner is marked modified again (2). On failure it stays
// dirty and is retried by the next write-back or eviction.
int buffer_write(PageBuffer* b) {
    if (g_io.write_page(b->fd, static_cast<uint32_t>(b->page), b->page_size, b->data) < 0)
        return -1;
    b->dirty = false;
    if (b->owner) b->owner->modified = 2;
    return 1;
}

// Frees every buffer on the list, then the chain table and the cache itself, without looking at
// pins or dirty data. kf_shutdown writes dirty buffers back first.
void cache_free_all(PageCache* c) {
    PageBuffer* b = c->lru_head;
    while (b) {
        PageBuffer* n = b->next;
        free(b);
        b = n;
    }
    free(c->hash);
    free(c);
}

// Looks up or claims a buffer for (file, page); read = fill from disk.
unsigned char* cache_fetch(CachedFile* f, uint32_t page, bool read) {
    PageCache* c = f->cache;
    // A one-entry shortcut for repeated access to the same page, checked before the hash chain.
    PageBuffer* hit = c->last;
    if (!hit || hit->fd != f->fd || hit->page != page) {
        hit = c->hash[chain_of(c, f->fd, page)];
        while (hit && (hit->fd != f->fd || hit->page != page)) hit = hit->hash_next;
    }
    // A hit is pinned again. Asking for a new page (read false) that is already cached zeroes it
    // in place and clears its checked flag.
    if (hit) {
        c->last = hit;
        hit->pins++;
        lru_touch(c, hit);
        if (!read) {
            memset(hit->data, 0, f->page_size);
            hit->checked = false;
        }
        return hit->data;
    }
    // The eviction scan starts at the least recently used end. It skips pinned buffers and dirty
    // buffers whose owner keeps them (shared files, until commit_change journals them). Other
    // dirty buffers are written out first, and are skipped if that write fails.
    PageBuffer* b = c->lru_head;
    for (; b; b = b->next) {
        if (b->pins != 0) continue;
        if (b->dirty && (b->owner->keep_dirty || buffer_write(b) < 0)) continue;
        break;
    }
    if (!b) {
        // Every buffer is pinned or holds part of a change not yet
        // journaled: lend the cache one more until the change is done.
        b = buffer_alloc(c->buffer_size);
        if (!b) return nullptr;
        // The lent buffer counts toward the cache at once, and rehash may widen the chains;
        // cache_trim later brings the count back to g_buffer_count.
        lru_append(c, b);
        c->count++;
        if (!rehash(c)) return nullptr;
    }
    // Unlinked while fd and page still name the old page. The fields are then cleared, so a failed
    // read leaves an empty, unpinned buffer that is still on the LRU list.
    hash_unlink(c, b);
    b->fd = -1;
    b->page = -1;
    b->owner = nullptr;
    if (read) {
        if (g_io.read_page(f->fd, page, f->page_size, b->data) < 0) return nullptr;
    } else {
        memset(b->data, 0, f->page_size);
    }
    b->fd = f->fd;
    b->page = page;
    b->page_size = f->page_size;
    b->owner = f;
    // One pin for the caller, who must give it back through cache_release or cache_unpin.
    b->pins = 1;
    b->dirty = false;
    b->checked = false;
    hash_link(c, b);
    // A freshly claimed page always goes to the tail, skipping lru_touch's quarter rule.
    lru_move(c, b);
    c->last = b;
    return b->data;
}

// ---- handles and files ------------------------------------------------------------

bool handle_listed(KeyFileHandle* h) {
    // A linear walk, so check_handle can test a caller's pointer against live handles before
    // dereferencing it.
    for (KeyFileHandle* x = g_handles; x; x = x->next)
        if (x == h) return true;
    return false;
}

bool file_listed(OpenKeyFile* f) {
    for (OpenKeyFile* x = g_files; x; x = x->next)
        if (x == f) return true;
    return false;
}

// Matches by exact path string, so two spellings of the same file get separate entries.
OpenKeyFile* file_find(const char* path) {
    for (OpenKeyFile* x = g_files; x; x = x->next)
        if (strcmp(x->path, path) == 0) return x;
    return nullptr;
}

// The entry is not listed yet; callers link it into g_files only once opening succeeds. read_byte
// starts at the first byte of the lock area, and keep_dirty stops eviction from writing an
// unjournaled page of a shared file.
OpenKeyFile* file_make(const char* path, int shared) {
    OpenKeyFile* f = new (std::nothrow) OpenKeyFile();
    if (!f) return nullptr;
    f->path = strdup(path);
    if (!f->path) {
        delete f;
        return nullptr;
    }
    f->shared = shared;
    f->read_byte = kHeaderSize;
    f->file.fd = -1;
    f->file.cache = g_cache;
    f->file.keep_dirty = shared != 0;
    if (g_checksum_words == 0) g_checksum_words = 12;
    return f;
}

// An entry that was never listed falls through the loop unharmed. The data descriptor is not
// closed here; callers close it first.
void file_unlist_and_free(OpenKeyFile* f) {
    for (OpenKeyFile** pp = &g_files; *pp; pp = &(*pp)->next) {
        if (*pp == f) {
            *pp = f->next;
            break;
        }
    }
    journal_close(f);
    free(f->path);
    delete f;
}

// A null compare falls back to kf_default_compare. The saved position starts as KF_NOTHING_SAVED,
// and the new handle goes to the front of g_handles.
KeyFileHandle* handle_make(OpenKeyFile* f, kf_compare_fn cmp, int read_only) {
    KeyFileHandle* h = new (std::nothrow) KeyFileHandle();
    if (!h) return nullptr;
    h->file = f;
    h->compare = cmp ? cmp : kf_default_compare;
    h->read_only = read_only;
    position_reset(&h->current);
    position_reset(&h->saved);
    h->saved.state = KF_NOTHING_SAVED;
    h->next = g_handles;
    g_handles = h;
    return h;
}

// The file's open_count is left for the caller to adjust.
void handle_free(KeyFileHandle* h) {
    for (KeyFileHandle** pp = &g_handles; *pp; pp = &(*pp)->next) {
        if (*pp == h) {
            *pp = h->next;
            break;
        }
    }
    delete h;
}

// Byte of the header (outside the lock area) on which waiting readers
// announce themselves, so that a writer running changes back to back lets
// them in between two changes.
constexpr uint32_t kWaitingByte = 1;

// One pass over the lock area from the remembered byte.
bool try_read_byte(OpenKeyFile* f) {
    // Each reader holds one byte of the lock area [kHeaderSize, page size) and a writer locks
    // every other byte. The pass tries each byte once without waiting, wrapping back to
    // kHeaderSize after the last.
    uint32_t ps = f->file.page_size;
    uint32_t b = f->read_byte;
    for (uint32_t i = 0; i < ps - kHeaderSize; ++i, ++b) {
        if (b < kHeaderSize || b >= ps) b = kHeaderSize;
        if (g_io.lock_range(f->file.fd, b, 1, 0, 0, 0) > 0) {
            // The next pass starts from the byte that was last free.
            f->read_byte = b;
            f->lock_bits |= kLockRead;
            return true;
        }
    }
    return false;
}

// After the first pass fails, the process announces itself on kWaitingByte, which makes
// let_readers_in pause. It then polls every millisecond, up to 1250 times. The announcement is
// withdrawn whether or not the lock was won, and failure records LOC_LOCK/KF_ERR_LOCK.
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
    // Returns as soon as no reader is announced, and waits at most g_lock_delay milliseconds.
    for (uint32_t ms = 0; ms < g_lock_delay; ++ms) {
        if (kf_io_announced(f->file.fd, kWaitingByte) != 1) return;
        g_io.sleep(1);
    }
}

// The whole lock area, leaving out this process's read byte.
int lock_write_area(OpenKeyFile* f, int attempts, uint32_t retries, uint32_t delay) {
    // While holding a read byte, the write lock is taken in two ranges around it. Example: with rb
    // = kHeaderSize + 4, the first range is 4 bytes and the second runs from rb + 1 to the end of
    // the page. Without a read byte, the whole area is locked in one range.
    uint32_t ps = f->file.page_size;
    for (int a = 0; a < attempts; ++a) {
        bool ok;
        if (f->lock_bits & kLockRead) {
            uint32_t rb = f->read_byte;
            ok = g_io.lock_range(f->file.fd, kHeaderSize, rb - kHeaderSize, retries, delay,
                                 g_lock_timeout) > 0;
            if (ok && g_io.lock_range(f->file.fd, rb + 1, ps - rb - 1, retries, delay,
                                      g_lock_timeout) <= 0) {
                // If the second range is refused, the first is released, so no partial area is
                // ever held.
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
        // kf_flush passes retries 0 and delay 1, so each of its three attempts is followed by a 1
        // ms sleep.
        if (delay == 1) g_io.sleep(1);
    }
    return fail(LOC_LOCK, KF_ERR_LOCK);
}

// Runs the journal's recovery on f holding the whole lock area (of a
// shared file), through f's own descriptor or, for a file open only for
// reading, a descriptor of its own opened for writing. 0 when no such
// descriptor can be had.
int recover_locked(OpenKeyFile* f, bool area_held) {
    // A second descriptor opened for writing is locked over the whole area directly and closed
    // afterwards. The result is journal_recover's, or the lock failure, or 0 when no writable
    // descriptor can be opened.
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

// A header marked by a change that was interrupted (its writer died
// half-way): finish the change from the journal, or take the mark off when
// it never reached the journal; then carry on under the locks held before.
int settle_interrupted(OpenKeyFile* f) {
    // A read byte held on its own is let go before recovery takes the area, and is retaken at the
    // end.
    const int had = f->lock_bits;
    if ((had & kLockRead) && !(had & kLockWrite)) {
        g_io.unlock_range(f->file.fd, f->read_byte, 1);
        f->lock_bits &= ~kLockRead;
    }
    int rc = recover_locked(f, (had & kLockWrite) != 0);
    // A file that cannot be settled for lack of a writable descriptor is reported as damaged.
    if (rc == 0) rc = fail(LOC_REFRESH, KF_ERR_CHECKSUM);
    // Recovery rewrote pages beneath the cache, so the file's cached pages are forgotten. A pinned
    // or dirty page there counts as an error only when nothing failed before.
    if (cache_drop(&f->file) < 0 && rc > 0) rc = fail(LOC_REFRESH, KF_ERR_DROP);
    if (rc > 0 && (had & kLockRead) && !(f->lock_bits & (kLockRead | kLockWrite)))
        rc = lock_read_byte(f);
    return rc;
}

// Reads the header into bytes; settles an interrupted change first.
int read_settled_header(OpenKeyFile* f, unsigned char* bytes, uint32_t loc, uint32_t err) {
    // Returns 1 for a clean header, 2 when an interrupted change was settled and the header
    // reread, and -1 on failure. refresh_header uses 2 to force a reload.
    if (g_io.read_at(f->file.fd, 0, kHeaderSize, bytes) < 0) return fail(loc, err);
    if (!header_interrupted(bytes)) return 1;
    if (settle_interrupted(f) < 0) return -1;
    if (g_io.read_at(f->file.fd, 0, kHeaderSize, bytes) < 0) return fail(loc, err);
    return 2;
}

// Only shared files can change underneath. A read byte is taken when no lock is held, and
// header_checked limits the check to once per operation until end_op clears it.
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
    // The header is reloaded when a change was settled, or when the stored counter differs from
    // the in-memory header or from the last counter seen. begin_write sets seen_counter to
    // ~counter to force this path. A changed page size is treated as damage, and the cache is
    // dropped because another process rewrote pages.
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
    // A result of 0 from journal_open is passed back, and header_load carries on without a
    // journal.
    int rc = journal_open(f, f->shared && f->writable);
    if (rc <= 0) return rc;
    bool alone = false;
    // journal_claim tells whether this process is alone with the file. Only then is the journal
    // replayed, and a 0 from recover_locked (no writable descriptor) counts as success.
    rc = journal_claim(f, &alone);
    if (rc > 0 && alone) {
        rc = recover_locked(f, false);
        if (rc == 0) rc = 1;  // not ours to write: read as it lies
        if (rc > 0 && f->shared) rc = journal_share(f);
    }
    // Only shared files keep their journal open after this point.
    if (rc < 0 || !f->shared) journal_close(f);
    return rc;
}

// Reads and checks the 36 header bytes at open; records 2, 16 or 17. A
// shared file's header is read under a read lock (the caller's end of
// operation releases it).
int header_load(OpenKeyFile* f) {
    // The page size is read first, to know how many bytes the header page has. The journal is
    // attached and replayed before the full header is read, so the header reflects the recovered
    // state.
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
    // The XOR of words 0 through g_checksum_words must come to zero. The reread page size must
    // still equal the first one, since recovery happened between the two reads.
    for (uint32_t i = 0; i <= g_checksum_words; ++i) x ^= kf_get_u16(bytes + 2 * i);
    if (x != 0 || kf_get_u16(bytes) != ps) return fail(LOC_READ_HEADER, KF_ERR_CHECKSUM);
    header_decode(bytes, &f->header);
    f->file.highest = f->header.highest;
    f->seen_counter = f->header.counter;
    return 1;
}

}  // namespace

// ---- error triple ---------------------------------------------------------------------

void set_op(uint32_t op) { g_last_op = op; }

// Always returns -1, so callers can return fail(...) directly. The operation field is left alone.
int fail(uint32_t location, uint32_t code) {
    g_last_loc = location;
    g_last_err = code;
    return -1;
}

// Records a location and code like fail, but returns nothing, so the caller's result is not turned
// into a failure.
void set_warning(uint32_t location, uint32_t code) {
    g_last_loc = location;
    g_last_err = code;
}

// The handle must be on g_handles and its file on g_files. Each failure records its own code.
bool check_handle(KeyFileHandle* h) {
    if (!h || !handle_listed(h)) {
        fail(LOC_VALIDATE, KF_ERR_BAD_HANDLE);
        return false;
    }
    if (!h->file || !file_listed(h->file)) {
        fail(LOC_VALIDATE, KF_ERR_NOT_OPEN);
        return false;
    }
    return true;
}

// ---- header ------------------------------------------------------------------------------

uint16_t header_checksum(const unsigned char* bytes) {
    // Example: words 0x0200 and 0x0001 with ten zero words give 0x0201.
    uint16_t x = 0;
    for (uint32_t i = 0; i < 12; ++i) x ^= kf_get_u16(bytes + 2 * i);
    return x;
}

// Copies the stored checksum and magic without checking them; header_load and refresh_header do
// the checks.
void header_decode(const unsigned char* b, Header* h) {
    h->page_size = kf_get_u16(b + H_PAGE_SIZE);
    h->root = kf_get_u32(b + H_ROOT);
    h->highest = kf_get_u32(b + H_HIGHEST);
    h->first_leaf = kf_get_u32(b + H_FIRST_LEAF);
    h->last_leaf = kf_get_u32(b + H_LAST_LEAF);
    h->free_head = kf_get_u32(b + H_FREE_HEAD);
    h->height = kf_get_u16(b + H_HEIGHT);
    h->checksum = kf_get_u16(b + H_CHECKSUM);
    h->magic = kf_get_u16(b + H_MAGIC);
    h->counter = kf_get_u32(b + H_COUNTER);
    h->entries = kf_get_u32(b + H_ENTRIES);
}

// The memset zeroes unused bytes and the checksum field before the checksum is computed last. The
// magic written is always kHeaderMagic, whatever h.magic holds.
void header_encode(const Header& h, unsigned char* b) {
    memset(b, 0, kHeaderSize);
    kf_put_u16(b + H_PAGE_SIZE, h.page_size);
    kf_put_u32(b + H_ROOT, h.root);
    kf_put_u32(b + H_HIGHEST, h.highest);
    kf_put_u32(b + H_FIRST_LEAF, h.first_leaf);
    kf_put_u32(b + H_LAST_LEAF, h.last_leaf);
    kf_put_u32(b + H_FREE_HEAD, h.free_head);
    kf_put_u16(b + H_HEIGHT, h.height);
    kf_put_u16(b + H_MAGIC, kHeaderMagic);
    kf_put_u32(b + H_COUNTER, h.counter);
    kf_put_u32(b + H_ENTRIES, h.entries);
    kf_put_u16(b + H_CHECKSUM, header_checksum(b));
}

// Keeps the in-memory checksum equal to the bytes written. Only the first kHeaderSize bytes of
// page 0 are written.
int write_header(OpenKeyFile* f) {
    unsigned char bytes[kHeaderSize];
    f->header.magic = kHeaderMagic;
    header_encode(f->header, bytes);
    f->header.checksum = kf_get_u16(bytes + H_CHECKSUM);
    if (g_io.write_at(f->file.fd, 0, kHeaderSize, bytes) < 0)
        return fail(LOC_WRITE_HEADER, KF_ERR_WRITE);
    return 1;
}

// ---- page cache ----------------------------------------------------------------------------

unsigned char* cache_get(CachedFile* f, uint32_t page) { return cache_fetch(f, page, true); }

// The page comes back zeroed and is never read from disk.
unsigned char* cache_new(CachedFile* f, uint32_t page) { return cache_fetch(f, page, false); }

// Always marks the page dirty and the file modified (2), whether or not the caller changed it;
// cache_unpin is the way to release without that. With write_now the page is written at once.
int cache_release(CachedFile* f, unsigned char* data, bool write_now) {
    PageBuffer* b = buffer_of(data);
    if (b->pins > 0) b->pins--;
    f->modified = 2;
    b->dirty = true;
    b->checked = false;
    lru_touch(f->cache, b);
    if (write_now && buffer_write(b) < 0) return -1;
    return 1;
}

// The flag is cleared on each load, each new page and each release, and set only by
// cache_set_checked.
bool cache_checked(const unsigned char* data) {
    return (reinterpret_cast<const PageBuffer*>(data) - 1)->checked;
}

void cache_set_checked(unsigned char* data) { buffer_of(data)->checked = true; }

// Uses g_cache directly; file_make gives every file that same cache.
void cache_unpin(unsigned char* data) {
    PageBuffer* b = buffer_of(data);
    if (b->pins > 0) b->pins--;
    lru_touch(g_cache, b);
}

// The file's changed pages, in page order.
std::vector<PageBuffer*> dirty_pages(CachedFile* f) {
    // Walks the whole cache, then sorts by page number so writes go out in file order.
    std::vector<PageBuffer*> dirty;
    for (PageBuffer* b = f->cache->lru_head; b; b = b->next)
        if (b->fd == f->fd && b->dirty) dirty.push_back(b);
    std::sort(dirty.begin(), dirty.end(),
              [](const PageBuffer* a, const PageBuffer* b) { return a->page < b->page; });
    return dirty;
}

// Keeps writing after a failure and reports -1 if any write or the final flush failed.
int cache_write_back(CachedFile* f, bool sync) {
    int rc = 1;
    for (PageBuffer* b : dirty_pages(f))
        if (buffer_write(b) < 0) rc = -1;
    if (sync && g_io.flush(f->fd) < 0) rc = -1;
    return rc;
}

// Forgets every page of the file, including dirty ones, whose changes are lost, and pinned ones.
// Either case makes the result -1. The buffers stay on the LRU list for reuse, and a stale c->last
// no longer matches because its fd is -1.
int cache_drop(CachedFile* f) {
    int rc = 1;
    for (PageBuffer* b = f->cache->lru_head; b; b = b->next) {
        if (b->fd != f->fd) continue;
        if (b->dirty || b->pins) rc = -1;
        hash_unlink(f->cache, b);
        b->fd = -1;
        b->page = -1;
        b->dirty = false;
        b->pins = 0;
        b->owner = nullptr;
    }
    return rc;
}

// Frees clean, unpinned buffers from the least recently used end while the count is above
// g_buffer_count. Pinned or dirty buffers stay, so the count may remain above the target.
void cache_trim() {
    PageCache* c = g_cache;
    PageBuffer* b = c->lru_head;
    while (b && c->count > g_buffer_count) {
        PageBuffer* next = b->next;
        if (b->pins == 0 && !b->dirty) {
            hash_unlink(c, b);
            lru_unlink(c, b);
            if (c->last == b) c->last = nullptr;
            free(b);
            c->count--;
        }
        b = next;
    }
}

// ---- operation frame ------------------------------------------------------------------------

int begin_read(OpenKeyFile* f) { return refresh_header(f); }

// The write area is taken before the header is refreshed, so the header read is current for this
// change. Announced readers get their turn first.
int begin_write(OpenKeyFile* f) {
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
        // ~counter always differs from counter, which forces refresh_header to reload and drop the
        // cache.
        f->seen_counter = ~f->header.counter;
        if (refresh_header(f) < 0) return -1;
        return journal_catch_up(f) < 0 ? -1 : 1;
    }
    return 1;
}

// Releases the write area in the same ranges lock_write_area took, then the read byte. Every
// unlock is attempted, and any failure becomes one LOC_UNLOCK error. Clearing header_checked makes
// the next operation check the header again.
int end_op(OpenKeyFile* f) {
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

// Rereads the header after a change was given up.
void reload_header(OpenKeyFile* f) {
    // No checksum check. On a read failure the old header is kept without any error.
    unsigned char bytes[kHeaderSize];
    if (g_io.read_at(f->file.fd, 0, kHeaderSize, bytes) < 0) return;
    header_decode(bytes, &f->header);
    f->file.highest = f->header.highest;
    f->seen_counter = f->header.counter;
}

// A change of a shared file: journaled and synced, then written over the
// file (see journal.h).
int commit_change(OpenKeyFile* f) {
    // The new header is encoded and journaled together with the dirty pages. Nothing is written
    // over the file until journal_append succeeds.
    std::vector<PageBuffer*> dirty = dirty_pages(&f->file);
    std::vector<JournalPage> pages;
    pages.reserve(dirty.size());
    for (PageBuffer* b : dirty) pages.push_back({static_cast<uint32_t>(b->page), b->data});
    unsigned char hdr[kHeaderSize];
    f->header.magic = kHeaderMagic;
    header_encode(f->header, hdr);
    f->header.checksum = kf_get_u16(hdr + H_CHECKSUM);
    if (journal_append(f, pages, hdr) < 0) {
        // Not journaled, so not made: the file keeps its last state and
        // the cache forgets the change.
        uint32_t err = kf_last_error(), loc = kf_last_location();
        // The error is saved because the clean-up calls follow. Dirty flags are cleared first, so
        // cache_drop discards the pages as unchanged.
        for (PageBuffer* b : dirty) b->dirty = false;
        cache_drop(&f->file);
        cache_trim();
        reload_header(f);
        return fail(loc, err);
    }
    int rc = 1;
    // All pages are written in page order, and the header only after every page write succeeded.
    for (PageBuffer* b : dirty)
        if (buffer_write(b) < 0) rc = -1;
    if (rc > 0 && g_io.write_at(f->file.fd, 0, kHeaderSize, hdr) < 0) rc = -1;
    if (rc < 0) {
        // Journaled but not all written over the file: finish from the journal.
        for (PageBuffer* b : dirty) b->dirty = false;
        // journal_recover replays the journaled change over the file descriptor.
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
    // Bumping the counter is what tells other processes, in refresh_header, that the file changed.
    // For a private file the pages wait in the cache for a flush or eviction.
    f->header.counter++;
    f->seen_counter = f->header.counter;
    f->file.modified = 2;
    if (!f->shared) return 1;
    return commit_change(f);
}

}  // namespace kfi

using namespace kfi;

// ---- public: library ------------------------------------------------------------------------

static uint32_t g_starts = 0;  // engine starts so far

// Example: kf_init(3, 100) gives 6 buffers of 100 bytes, and kf_init(0, 0) gives 16 buffers of
// 512. Negative counts also become 6, and sizes are capped at 65535.
int kf_init(int buffer_count, int buffer_size) {
    set_op(KF_OP_INIT);
    if (g_cache) return fail(LOC_BUFFERS, KF_ERR_STARTED);
    uint32_t count = buffer_count == 0 ? 16u : (buffer_count < 6 ? 6u : uint32_t(buffer_count));
    uint32_t size = (buffer_size <= 0 || buffer_size < 36) ? 512u : uint32_t(buffer_size);
    if (size > 65535) size = 65535;
    PageCache* c = static_cast<PageCache*>(calloc(1, sizeof(PageCache)));
    if (!c) return fail(LOC_BUFFERS, KF_ERR_NO_MEMORY);
    c->buffer_size = size;
    for (uint32_t i = 0; i < count; ++i) {
        PageBuffer* b = buffer_alloc(size);
        if (!b) {
            cache_free_all(c);
            return fail(LOC_BUFFERS, KF_ERR_NO_MEMORY);
        }
        lru_append(c, b);
        c->count++;
    }
    if (!rehash(c)) {
        cache_free_all(c);
        return fail(LOC_BUFFERS, KF_ERR_NO_MEMORY);
    }
    g_cache = c;
    g_buffer_size = size;
    g_buffer_count = count;
    // Zero is skipped on wrap-around because kf_started uses 0 to mean not running.
    if (++g_starts == 0) g_starts = 1;
    kf_io_posix(&g_io);
    g_io.message = slot_message;
    if (!g_message_hook) g_message_hook = default_message;
    return 1;
}

// Closes each handle in turn; kf_close unlists it, so the loop ends. The first failing close stops
// shutdown and leaves the engine running. A failed final write-back is recorded, but the cache is
// freed anyway.
int kf_shutdown(void) {
    set_op(KF_OP_SHUTDOWN);
    if (!g_cache) return fail(LOC_SHUTDOWN, KF_ERR_NOT_STARTED);
    while (g_handles) {
        if (kf_close(g_handles) < 0) {
            set_op(KF_OP_SHUTDOWN);
            return -1;
        }
    }
    set_op(KF_OP_SHUTDOWN);
    int rc = 1;
    for (PageBuffer* b = g_cache->lru_head; b; b = b->next) {
        if (b->dirty && buffer_write(b) < 0) rc = fail(LOC_FREE_CACHE, KF_ERR_STARTED);
    }
    cache_free_all(g_cache);
    g_cache = nullptr;
    g_buffer_count = 0;
    return rc;
}

// Returns the ordinal of the current start while running, and 0 otherwise.
uint32_t kf_started(void) { return g_cache ? g_starts : 0; }

uint32_t kf_buffer_count(void) {
    set_op(KF_OP_BUFFER_COUNT);
    return g_cache ? g_cache->count : 0;
}

uint32_t kf_buffer_size(void) {
    set_op(KF_OP_BUFFER_SIZE);
    return g_buffer_size;
}

// A count of zero or less adds nothing. g_buffer_count is raised so cache_trim keeps the new
// buffers. A failed rehash is ignored, since the old table stays valid. Returns the number added
// and records no-memory when it falls short.
int kf_add_buffers(int n) {
    set_op(KF_OP_ADD_BUFFERS);
    if (!g_cache) return fail(LOC_BUFFERS, KF_ERR_NOT_STARTED);
    int added = 0;
    for (; added < n; ++added) {
        PageBuffer* b = buffer_alloc(g_cache->buffer_size);
        if (!b) break;
        // New buffers are free: put them where eviction looks first.
        b->next = g_cache->lru_head;
        if (g_cache->lru_head)
            g_cache->lru_head->prev = b;
        else
            g_cache->lru_tail = b;
        g_cache->lru_head = b;
        g_cache->count++;
    }
    g_buffer_count = g_cache->count;
    rehash(g_cache);
    if (added < n) fail(LOC_BUFFERS, KF_ERR_NO_MEMORY);
    return added;
}

// Scans from the least recently used end, skipping pinned buffers and dirty ones whose write
// fails. The cache never goes below kMinBuffers, and the new count becomes the trim target.
int kf_remove_buffers(int n) {
    set_op(KF_OP_REMOVE_BUFFERS);
    if (!g_cache) return fail(LOC_BUFFERS, KF_ERR_NOT_STARTED);
    int removed = 0;
    PageBuffer* b = g_cache->lru_head;
    while (b && removed < n && g_cache->count > kMinBuffers) {
        PageBuffer* next = b->next;
        if (b->pins == 0 && (!b->dirty || buffer_write(b) > 0)) {
            hash_unlink(g_cache, b);
            lru_unlink(g_cache, b);
            if (g_cache->last == b) g_cache->last = nullptr;
            free(b);
            g_cache->count--;
            ++removed;
        }
        b = next;
    }
    g_buffer_count = g_cache->count;
    return removed;
}

uint32_t kf_last_operation(void) { return g_last_op; }
uint32_t kf_last_location(void) { return g_last_loc; }
uint32_t kf_last_error(void) { return g_last_err; }
uint32_t kf_last_platform_error(void) { return g_platform_error; }
// The platform error is not cleared.
void kf_clear_error(void) { g_last_op = g_last_loc = g_last_err = 0; }

// A null hook makes slot_message drop messages. The previous hook is returned.
kf_message_fn kf_set_message_hook(kf_message_fn hook) {
    kf_message_fn old = g_message_hook;
    g_message_hook = hook;
    g_io.message = slot_message;
    return old;
}

IoLayer* kf_io_layer(void) { return &g_io; }
void kf_io_set_error(uint32_t error) { g_platform_error = error; }

// ---- public: files -----------------------------------------------------------------------------

KeyFileHandle* kf_create(const char* path, kf_compare_fn compare, int page_size) {
    // The page size defaults when zero or negative and is raised to the minimum when smaller. It
    // fails when larger than the buffers, and a path already open also fails.
    kf_clear_error();
    set_op(KF_OP_CREATE);
    if (!g_cache) {
        fail(LOC_CREATE, KF_ERR_NOT_STARTED);
        return nullptr;
    }
    uint32_t ps = page_size <= 0 ? kDefaultPageSize : uint32_t(page_size);
    if (ps < kMinPageSize) ps = kMinPageSize;
    if (ps > g_buffer_size || ps > 65535) {
        fail(LOC_PAGE_SIZE, KF_ERR_PAGE_SIZE);
        return nullptr;
    }
    if (!path || file_find(path)) {
        fail(LOC_CREATE, KF_ERR_CREATE);
        return nullptr;
    }
    OpenKeyFile* f = file_make(path, 0);
    if (!f) {
        fail(LOC_FILE_ENTRY, KF_ERR_NO_MEMORY);
        return nullptr;
    }
    // Any existing file at the path is removed and its journal forgotten before a new one is
    // created.
    g_io.remove(path);
    journal_forget(path);
    int fd = g_io.create_new(path);
    if (fd < 0) {
        file_unlist_and_free(f);
        fail(LOC_CREATE, KF_ERR_CREATE);
        return nullptr;
    }
    // The header is all zero except the page size, and the whole first page is written. When
    // calloc fails, the header is written alone and the rest of the page follows in zeroed 32-byte
    // pieces, the last piece shorter if needed.
    Header h = {};
    h.page_size = static_cast<uint16_t>(ps);
    unsigned char* page = static_cast<unsigned char*>(calloc(1, ps));
    int wrc;
    if (page) {
        header_encode(h, page);
        wrc = g_io.write_at(fd, 0, ps, page);
        free(page);
    } else {
        unsigned char hb[kHeaderSize];
        header_encode(h, hb);
        wrc = g_io.write_at(fd, 0, kHeaderSize, hb);
        unsigned char zero[32] = {};
        for (uint32_t off = kHeaderSize; wrc > 0 && off < ps; off += 32)
            wrc = g_io.write_at(fd, off, ps - off < 32 ? ps - off : 32, zero);
    }
    g_io.close(fd);
    if (wrc < 0) {
        file_unlist_and_free(f);
        fail(LOC_WRITE_HEADER, KF_ERR_WRITE);
        return nullptr;
    }
    // Reopened for writing in private mode; a created file is never shared.
    f->file.fd = g_io.open(path, 1, 0);
    if (f->file.fd < 0 || kf_io_claim(f->file.fd, 0) < 0) {
        if (f->file.fd >= 0) g_io.close(f->file.fd);
        file_unlist_and_free(f);
        fail(LOC_OPEN, KF_ERR_OPEN);
        return nullptr;
    }
    f->writable = 1;
    f->header = h;
    f->header.magic = kHeaderMagic;
    f->file.page_size = ps;
    f->file.highest = 0;
    f->next = g_files;
    g_files = f;
    KeyFileHandle* hd = handle_make(f, compare, 0);
    if (!hd) {
        g_io.close(f->file.fd);
        file_unlist_and_free(f);
        fail(LOC_HANDLE_ALLOC, KF_ERR_NO_MEMORY);
        return nullptr;
    }
    f->open_count = 1;
    return hd;
}

// Opens private and writable; the operation code is reset afterwards, so it reads as KF_OP_OPEN.
KeyFileHandle* kf_open(const char* path, kf_compare_fn compare) {
    KeyFileHandle* h = kf_open_ex(path, compare, 0, 0);
    set_op(KF_OP_OPEN);
    return h;
}

// A path already open needs the same share mode and is reopened writable when first opened
// read-only. begin_read and end_op then refresh a shared header. Only a first open loads the
// header, and the entry is listed only after that succeeds.
KeyFileHandle* kf_open_ex(const char* path, kf_compare_fn compare, int shared, int read_only) {
    kf_clear_error();
    set_op(KF_OP_OPEN_EX);
    if (!g_cache) {
        fail(LOC_OPEN, KF_ERR_NOT_STARTED);
        return nullptr;
    }
    if (!path) {
        fail(LOC_OPEN, KF_ERR_OPEN);
        return nullptr;
    }
    shared = shared ? 1 : 0;
    OpenKeyFile* f = file_find(path);
    if (f) {
        if (f->shared != shared) {
            fail(LOC_OPEN, KF_ERR_SHARE_MODE);
            return nullptr;
        }
        if (!read_only && !f->writable) {
            // The file was first opened read-only: reopen it writable in place.
            if (kf_io_reopen(f->file.fd, path, shared) < 0) {
                fail(LOC_OPEN, KF_ERR_OPEN);
                return nullptr;
            }
            f->writable = 1;
        }
        if (begin_read(f) < 0) {
            end_op(f);
            return nullptr;
        }
        end_op(f);
        KeyFileHandle* h = handle_make(f, compare, read_only ? 1 : 0);
        if (!h) {
            fail(LOC_HANDLE_ALLOC, KF_ERR_NO_MEMORY);
            return nullptr;
        }
        f->open_count++;
        return h;
    }
    f = file_make(path, shared);
    if (!f) {
        fail(LOC_FILE_ENTRY, KF_ERR_NO_MEMORY);
        return nullptr;
    }
    f->file.fd = g_io.open(path, read_only ? 0 : 1, shared);
    if (f->file.fd < 0) {
        file_unlist_and_free(f);
        fail(LOC_OPEN, KF_ERR_OPEN);
        return nullptr;
    }
    f->writable = read_only ? 0 : 1;
    // Another process holding the file in the other mode keeps us out, as
    // the share mode of the open would.
    if (kf_io_claim(f->file.fd, shared) < 0) {
        g_io.close(f->file.fd);
        file_unlist_and_free(f);
        fail(LOC_OPEN, KF_ERR_OPEN);
        return nullptr;
    }
    if (header_load(f) < 0) {
        g_io.close(f->file.fd);
        file_unlist_and_free(f);
        return nullptr;
    }
    f->next = g_files;
    g_files = f;
    KeyFileHandle* h = handle_make(f, compare, read_only ? 1 : 0);
    if (!h) {
        g_io.close(f->file.fd);
        file_unlist_and_free(f);
        fail(LOC_HANDLE_ALLOC, KF_ERR_NO_MEMORY);
        return nullptr;
    }
    // Releases the read byte that header_load took for a shared file.
    end_op(f);
    f->open_count = 1;
    return h;
}

// Opening shared and writable replays the journal when this process is alone, and closing the last
// handle empties it.
int kf_settle(const char* path) {
    KeyFileHandle* h = kf_open_ex(path, nullptr, 1, 0);
    if (!h) return -1;
    return kf_close(h);
}

// An unmodified file is skipped. The header is written for private files or under a held write
// area. Otherwise the area is tried three times without retries, only the dirty pages are written
// back, and end_op releases every lock this handle's file held.
int kf_flush(KeyFileHandle* h) {
    set_op(KF_OP_FLUSH);
    if (!check_handle(h)) return -1;
    OpenKeyFile* f = h->file;
    if (!f->file.modified) return 1;
    int rc = 1;
    if (!f->shared || (f->lock_bits & kLockWrite)) {
        if (write_header(f) < 0) rc = -1;
    }
    if (f->shared) {
        bool took = false;
        if (!(f->lock_bits & kLockWrite)) {
            if (lock_write_area(f, 3, 0, 1) < 0) return -1;
            took = true;
        }
        if (cache_write_back(&f->file, true) < 0 && rc > 0) rc = fail(LOC_FLUSH, KF_ERR_FLUSH);
        if (took) end_op(f);
    } else if (cache_write_back(&f->file, true) < 0 && rc > 0) {
        rc = fail(LOC_FLUSH, KF_ERR_FLUSH);
    }
    if (rc > 0) f->file.modified = 0;
    return rc;
}

// A flush error is remembered, but closing goes on. Later steps record an error only when none
// came before. The last handle ends locks, writes back, empties a journal it can claim, closes the
// descriptor and drops the cache.
int kf_close(KeyFileHandle* h) {
    set_op(KF_OP_CLOSE);
    if (!check_handle(h)) return -1;
    OpenKeyFile* f = h->file;
    uint32_t err = 0, loc = 0;
    if (kf_flush(h) < 0) {
        err = kf_last_error();
        loc = kf_last_location();
    }
    set_op(KF_OP_CLOSE);
    handle_free(h);
    if (f->open_count <= 1) {
        if (end_op(f) < 0 && !err) err = KF_ERR_CLOSE, loc = LOC_CLOSE;
        if (f->writable && cache_write_back(&f->file, true) < 0 && !err)
            err = KF_ERR_CLOSE, loc = LOC_CLOSE;
        // The last process with a shared file open empties its journal
        // (finishing first what a writer that died left in it), so the next
        // one to open the file has nothing to replay.
        if (f->shared && f->writable && f->journal.fd >= 0 && kf_io_claim(f->journal.fd, 0) > 0)
            recover_locked(f, false);
        if (g_io.close(f->file.fd) < 0 && !err) err = KF_ERR_CLOSE, loc = LOC_CLOSE;
        if (cache_drop(&f->file) < 0 && !err) err = KF_ERR_CLOSE, loc = LOC_CLOSE;
        file_unlist_and_free(f);
    } else {
        f->open_count--;
    }
    if (err) return fail(loc, err);
    return 1;
}
