// Open index files and handles: the process's lists of both, the handle
// check every call starts with, and the header page's codec.
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/engine_internal.h"
#include "engine/journal.h"

namespace kfi {

// ---- handles and files ------------------------------------------------------------

bool handle_listed(KeyFileHandle* h) {
    // Only compares pointers, so a freed or foreign handle is caught without being read.
    for (KeyFileHandle* x = g_handles; x; x = x->next)
        if (x == h) return true;
    return false;
}

bool file_listed(OpenKeyFile* f) {
    for (OpenKeyFile* x = g_files; x; x = x->next)
        if (x == f) return true;
    return false;
}

// Matches the exact path string: two spellings of one file give two entries.
OpenKeyFile* file_find(const char* path) {
    for (OpenKeyFile* x = g_files; x; x = x->next)
        if (strcmp(x->path, path) == 0) return x;
    return nullptr;
}

// The new record is not yet in g_files and has no descriptor. Reads start after the header, and a
// shared file's changed pages are kept in the cache rather than evicted by writing. Returns null
// if either allocation fails, freeing the first.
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

// Unlinks the record if listed, then closes its journal; handles still pointing at it fail
// check_handle with KF_ERR_NOT_OPEN.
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

// A null compare falls back to kf_default_compare; the new handle goes to the head of g_handles.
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

void handle_free(KeyFileHandle* h) {
    for (KeyFileHandle** pp = &g_handles; *pp; pp = &(*pp)->next) {
        if (*pp == h) {
            *pp = h->next;
            break;
        }
    }
    delete h;
}

// The handle is checked before its file, so a stale handle reports KF_ERR_BAD_HANDLE rather than
// KF_ERR_NOT_OPEN.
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
    // XOR of the first 12 little words, 24 bytes.
    uint16_t x = 0;
    for (uint32_t i = 0; i < 12; ++i) x ^= kf_get_u16(bytes + 2 * i);
    return x;
}

// Stored magic and checksum are read as they are, without being verified here.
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

// Always writes kHeaderMagic, whatever h.magic holds; unnamed bytes stay zero, and the checksum is
// taken last.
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

// The in-memory magic and checksum are set to match the bytes before the write, so they agree even
// when the write fails.
int write_header(OpenKeyFile* f) {
    unsigned char bytes[kHeaderSize];
    f->header.magic = kHeaderMagic;
    header_encode(f->header, bytes);
    f->header.checksum = kf_get_u16(bytes + H_CHECKSUM);
    if (g_io.write_at(f->file.fd, 0, kHeaderSize, bytes) < 0)
        return fail(LOC_WRITE_HEADER, KF_ERR_WRITE);
    return 1;
}

}  // namespace kfi
