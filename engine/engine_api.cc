// Engine public calls for the library and for files: starting and
// stopping the engine, the cache's buffers, the error triple and message
// hook, and creating, opening, flushing and closing index files.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine_internal.h"
#include "engine/journal.h"

namespace kfi {

// Platform I/O table; kf_init fills it with the POSIX layer and points its message slot at
// slot_message, which forwards to the current hook.
IoLayer g_io;
// Non-null exactly while the engine runs; every public call checks this pointer before anything
// else, and kf_started reports zero without it.
PageCache* g_cache = nullptr;
OpenKeyFile* g_files = nullptr;
// kf_shutdown closes handles from the head of this list until it is empty, so kf_close must unlink
// each handle it frees.
KeyFileHandle* g_handles = nullptr;
uint32_t g_buffer_size = 0;
uint32_t g_buffer_count = 0;
uint32_t g_checksum_words = 0;

namespace {

// Error triple; set_op changes only the operation, and fail and set_warning change only location
// and code, so a nested call's operation is restored by the caller.
uint32_t g_last_op = 0, g_last_loc = 0, g_last_err = 0;
uint32_t g_platform_error = 0;
kf_message_fn g_message_hook = nullptr;

// Installed by kf_init only when no hook is set yet; a null text is ignored.
void default_message(const char* text) {
    if (text) fputs(text, stderr);
}

// A null hook drops the text; the slot reports 1 whatever the hook does.
int slot_message(const char* text) {
    if (g_message_hook) g_message_hook(text);
    return 1;
}

}  // namespace

// ---- error triple ---------------------------------------------------------------------

void set_op(uint32_t op) { g_last_op = op; }

// Returns -1 so callers can write return fail(...); the operation number stays as set_op left it.
int fail(uint32_t location, uint32_t code) {
    g_last_loc = location;
    g_last_err = code;
    return -1;
}

// Same record as fail but no -1, so the call can still report success with a warning such as
// KF_WARN_MOVED in the triple.
void set_warning(uint32_t location, uint32_t code) {
    g_last_loc = location;
    g_last_err = code;
}

}  // namespace kfi

using namespace kfi;

// ---- public: library ------------------------------------------------------------------------

static uint32_t g_starts = 0;  // engine starts so far

// Refuses a second start and leaves the running engine untouched; e.g. count 0 gives 16, 3 or -5
// gives 6, and size 0 or 20 gives 512, 70000 gives 65535.
int kf_init(int buffer_count, int buffer_size) {
    set_op(KF_OP_INIT);
    if (g_cache) return fail(LOC_BUFFERS, KF_ERR_STARTED);
    uint32_t count = buffer_count == 0 ? 16u : (buffer_count < 6 ? 6u : uint32_t(buffer_count));
    uint32_t size = (buffer_size <= 0 || buffer_size < 36) ? 512u : uint32_t(buffer_size);
    if (size > 65535) size = 65535;
    PageCache* c = cache_make(count, size);
    if (!c) return fail(LOC_BUFFERS, KF_ERR_NO_MEMORY);
    g_cache = c;
    g_buffer_size = size;
    g_buffer_count = count;
    // The start number skips 0 on wrap, so kf_started never reads 0 while the engine runs.
    if (++g_starts == 0) g_starts = 1;
    kf_io_posix(&g_io);
    g_io.message = slot_message;
    // A hook set before the first start survives it; the default is only a fallback.
    if (!g_message_hook) g_message_hook = default_message;
    return 1;
}

// Ends any open group first; if a close fails, shutdown stops with -1 and the cache and the
// remaining handles stay.
int kf_shutdown(void) {
    set_op(KF_OP_SHUTDOWN);
    if (!g_cache) return fail(LOC_SHUTDOWN, KF_ERR_NOT_STARTED);
    g_group = false;
    while (g_handles) {
        if (kf_close(g_handles) < 0) {
            // kf_close set its own operation number; this puts shutdown's back before returning.
            set_op(KF_OP_SHUTDOWN);
            return -1;
        }
    }
    set_op(KF_OP_SHUTDOWN);
    int rc = 1;
    // The cache pointer is cleared even when destroying it fails, so the engine then counts as
    // stopped; g_buffer_size keeps the last size.
    if (cache_destroy(g_cache) < 0) rc = fail(LOC_FREE_CACHE, KF_ERR_STARTED);
    g_cache = nullptr;
    g_buffer_count = 0;
    return rc;
}

uint32_t kf_started(void) { return g_cache ? g_starts : 0; }

uint32_t kf_buffer_count(void) {
    set_op(KF_OP_BUFFER_COUNT);
    return g_cache ? g_cache->count : 0;
}

uint32_t kf_buffer_size(void) {
    set_op(KF_OP_BUFFER_SIZE);
    return g_buffer_size;
}

int kf_add_buffers(int n) {
    set_op(KF_OP_ADD_BUFFERS);
    if (!g_cache) return fail(LOC_BUFFERS, KF_ERR_NOT_STARTED);
    int added = cache_add_buffers(g_cache, n);
    g_buffer_count = g_cache->count;
    // A partial add records error 5 yet returns the count added, not -1.
    if (added < n) fail(LOC_BUFFERS, KF_ERR_NO_MEMORY);
    return added;
}

int kf_remove_buffers(int n) {
    set_op(KF_OP_REMOVE_BUFFERS);
    if (!g_cache) return fail(LOC_BUFFERS, KF_ERR_NOT_STARTED);
    int removed = cache_remove_buffers(g_cache, n);
    g_buffer_count = g_cache->count;
    return removed;
}

uint32_t kf_last_operation(void) { return g_last_op; }
uint32_t kf_last_location(void) { return g_last_loc; }
uint32_t kf_last_error(void) { return g_last_err; }
uint32_t kf_last_platform_error(void) { return g_platform_error; }
// The platform error number is not cleared here.
void kf_clear_error(void) { g_last_op = g_last_loc = g_last_err = 0; }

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
    // Cleared first, so after a success the triple shows only the create operation.
    kf_clear_error();
    set_op(KF_OP_CREATE);
    if (!g_cache) {
        fail(LOC_CREATE, KF_ERR_NOT_STARTED);
        return nullptr;
    }
    // Page size must fit a cache buffer: with buffers of 512 bytes, a request of 1024 fails with
    // 17, and 50 is raised to the minimum.
    uint32_t ps = page_size <= 0 ? kDefaultPageSize : uint32_t(page_size);
    if (ps < kMinPageSize) ps = kMinPageSize;
    if (ps > g_buffer_size || ps > 65535) {
        fail(LOC_PAGE_SIZE, KF_ERR_PAGE_SIZE);
        return nullptr;
    }
    // A path already open in this process is refused rather than replaced under its handles.
    if (!path || file_find(path)) {
        fail(LOC_CREATE, KF_ERR_CREATE);
        return nullptr;
    }
    OpenKeyFile* f = file_make(path, 0);
    if (!f) {
        fail(LOC_FILE_ENTRY, KF_ERR_NO_MEMORY);
        return nullptr;
    }
    // Any old file and its journal go before the new one is made, so no stale journal can be
    // replayed over the empty index.
    g_io.remove(path);
    journal_forget(path);
    int fd = g_io.create_new(path);
    if (fd < 0) {
        file_unlist_and_free(f);
        fail(LOC_CREATE, KF_ERR_CREATE);
        return nullptr;
    }
    Header h = {};
    h.page_size = static_cast<uint16_t>(ps);
    // The whole first page is written zeroed after the header; without memory for it the page is
    // written in 32-byte pieces instead.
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
        // Stops at the first failed piece; wrc keeps that failure for the check below.
        for (uint32_t off = kHeaderSize; wrc > 0 && off < ps; off += 32)
            wrc = g_io.write_at(fd, off, ps - off < 32 ? ps - off : 32, zero);
    }
    g_io.close(fd);
    if (wrc < 0) {
        file_unlist_and_free(f);
        fail(LOC_WRITE_HEADER, KF_ERR_WRITE);
        return nullptr;
    }
    // Reopened for the handle as a writable, unshared file; claim mode 0 keeps out processes
    // holding it shared.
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
    // Listed only after every disk step succeeded; file_unlist_and_free is also used after
    // listing, as below.
    f->next = g_files;
    g_files = f;
    KeyFileHandle* hd = handle_make(f, compare, 0);
    if (!hd) {
        g_io.close(f->file.fd);
        file_unlist_and_free(f);
        fail(LOC_HANDLE_ALLOC, KF_ERR_NO_MEMORY);
        return nullptr;
    }
    // Counts handles on the entry; kf_close tears the file down only when this is at most 1.
    f->open_count = 1;
    return hd;
}

// Sets the operation to OPEN after the call, so even a failure reads as KF_OP_OPEN.
KeyFileHandle* kf_open(const char* path, kf_compare_fn compare) {
    KeyFileHandle* h = kf_open_ex(path, compare, 0, 0);
    set_op(KF_OP_OPEN);
    return h;
}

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
    // Normalised so it compares with the stored 0 or 1 mode.
    shared = shared ? 1 : 0;
    OpenKeyFile* f = file_find(path);
    // A file already open here shares its entry, descriptor and cached pages with the new handle.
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
        // One read bracket over the file before the handle is made; a failure returns null with
        // the error begin_read recorded.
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
    // header_load records its own error, so none is set here.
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
    end_op(f);
    f->open_count = 1;
    return h;
}

// Opens shared and writable so the last-handle close runs journal recovery; returns the close's
// result, and fails if the file is open here unshared.
int kf_settle(const char* path) {
    KeyFileHandle* h = kf_open_ex(path, nullptr, 1, 0);
    if (!h) return -1;
    return kf_close(h);
}

int kf_flush(KeyFileHandle* h) {
    set_op(KF_OP_FLUSH);
    if (!check_handle(h)) return -1;
    OpenKeyFile* f = h->file;
    // A change waiting for its group's end is written out by the group.
    if (!f->file.modified || f->group_pending) return 1;
    int rc = 1;
    // A shared file's header is written only under the write lock already held; otherwise only
    // pages go out.
    if (!f->shared || (f->lock_bits & kLockWrite)) {
        if (write_header(f) < 0) rc = -1;
    }
    if (f->shared) {
        bool took = false;
        if (!(f->lock_bits & kLockWrite)) {
            // The lock taken here is held only for the write-back and dropped by end_op.
            if (lock_write_area(f, 3, 0, 1) < 0) return -1;
            took = true;
        }
        if (cache_write_back(&f->file, true) < 0 && rc > 0) rc = fail(LOC_FLUSH, KF_ERR_FLUSH);
        if (took) end_op(f);
    } else if (cache_write_back(&f->file, true) < 0 && rc > 0) {
        rc = fail(LOC_FLUSH, KF_ERR_FLUSH);
    }
    // Modified stays set on failure so a later flush tries again.
    if (rc > 0) f->file.modified = 0;
    return rc;
}

int kf_close(KeyFileHandle* h) {
    set_op(KF_OP_CLOSE);
    if (!check_handle(h)) return -1;
    OpenKeyFile* f = h->file;
    // Errors are kept, not returned, so teardown goes on and the first error is reported at the
    // end.
    uint32_t err = 0, loc = 0;
    // A change waiting for its group is not made when its file closes.
    if (f->open_count <= 1) group_forget_file(f);
    if (kf_flush(h) < 0) {
        err = kf_last_error();
        loc = kf_last_location();
    }
    set_op(KF_OP_CLOSE);
    // The handle is gone from here on even when close returns -1, so callers must not reuse it.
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
        // Each later step runs even after an earlier failure; err keeps only the first.
        if (cache_drop(&f->file) < 0 && !err) err = KF_ERR_CLOSE, loc = LOC_CLOSE;
        file_unlist_and_free(f);
    } else {
        // Other handles still use the entry, so the file, descriptor and cache stay.
        f->open_count--;
    }
    if (err) return fail(loc, err);
    return 1;
}
