// Page cache: fixed-size buffers shared by every open index file, found
// through hash chains on (file, page), evicted least recently used first;
// pages of a change not yet journaled stay until the change is done.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/engine_internal.h"

namespace kfi {

namespace {

// ---- buffers -------------------------------------------------------------------

PageBuffer* buffer_of(unsigned char* data) { return reinterpret_cast<PageBuffer*>(data) - 1; }

PageBuffer* buffer_alloc(uint32_t size) {
    void* mem = calloc(1, sizeof(PageBuffer) + size);
    if (!mem) return nullptr;
    PageBuffer* b = static_cast<PageBuffer*>(mem);
    b->fd = -1;
    b->page = -1;
    b->data = reinterpret_cast<unsigned char*>(b + 1);
    return b;
}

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
    b->stamp = ++c->clock;
    if (c->lru_tail == b) return;
    lru_unlink(c, b);
    lru_append(c, b);
}

void lru_touch(PageCache* c, PageBuffer* b) {
    if (c->count >= 256 && c->clock - b->stamp < c->count / 4) return;
    lru_move(c, b);
}

// The chain of a page: (file + low 16 bits of the page number) mod 64 for
// the usual caches; a cache of more buffers than that gets one chain per
// buffer (rounded up to a power of two) so that look-ups stay short.
uint32_t chain_of(const PageCache* c, int fd, int64_t page) {
    if (c->chains == kHashChains)
        return (static_cast<uint32_t>(fd) + (static_cast<uint32_t>(page) & 0xFFFFu)) % kHashChains;
    uint32_t h =
        static_cast<uint32_t>(page) * 0x9E3779B1u + static_cast<uint32_t>(fd) * 0x85EBCA77u;
    return (h ^ (h >> 15)) & (c->chains - 1);
}

uint32_t chains_for(uint32_t buffers) {
    uint32_t n = kHashChains;
    while (n < buffers && n < (1u << 30)) n <<= 1;
    return n;
}

void hash_link(PageCache* c, PageBuffer* b);

// Re-spreads the cached pages over enough chains for the buffer count.
bool rehash(PageCache* c) {
    uint32_t want = chains_for(c->count);
    if (c->hash && want <= c->chains) return true;
    PageBuffer** table = static_cast<PageBuffer**>(calloc(want, sizeof(PageBuffer*)));
    if (!table) return c->hash != nullptr;
    free(c->hash);
    c->hash = table;
    c->chains = want;
    for (PageBuffer* b = c->lru_head; b; b = b->next) {
        b->hash_next = nullptr;
        if (b->fd >= 0) hash_link(c, b);
    }
    return true;
}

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

void hash_link(PageCache* c, PageBuffer* b) {
    uint32_t h = chain_of(c, b->fd, b->page);
    b->hash_next = c->hash[h];
    c->hash[h] = b;
}

}  // namespace

int buffer_write(PageBuffer* b) {
    if (g_io.write_page(b->fd, static_cast<uint32_t>(b->page), b->page_size, b->data) < 0)
        return -1;
    b->dirty = false;
    if (b->owner) b->owner->modified = 2;
    return 1;
}

namespace {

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
    PageBuffer* hit = c->last;
    if (!hit || hit->fd != f->fd || hit->page != page) {
        hit = c->hash[chain_of(c, f->fd, page)];
        while (hit && (hit->fd != f->fd || hit->page != page)) hit = hit->hash_next;
    }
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
        lru_append(c, b);
        c->count++;
        if (!rehash(c)) return nullptr;
    }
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
    b->pins = 1;
    b->dirty = false;
    b->checked = false;
    hash_link(c, b);
    lru_move(c, b);
    c->last = b;
    return b->data;
}

}  // namespace

// ---- page cache ----------------------------------------------------------------------------

unsigned char* cache_get(CachedFile* f, uint32_t page) { return cache_fetch(f, page, true); }

unsigned char* cache_new(CachedFile* f, uint32_t page) { return cache_fetch(f, page, false); }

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

bool cache_checked(const unsigned char* data) {
    return (reinterpret_cast<const PageBuffer*>(data) - 1)->checked;
}

void cache_set_checked(unsigned char* data) { buffer_of(data)->checked = true; }

void cache_unpin(unsigned char* data) {
    PageBuffer* b = buffer_of(data);
    if (b->pins > 0) b->pins--;
    lru_touch(g_cache, b);
}

// The file's changed pages, in page order.
std::vector<PageBuffer*> dirty_pages(CachedFile* f) {
    std::vector<PageBuffer*> dirty;
    for (PageBuffer* b = f->cache->lru_head; b; b = b->next)
        if (b->fd == f->fd && b->dirty) dirty.push_back(b);
    std::sort(dirty.begin(), dirty.end(),
              [](const PageBuffer* a, const PageBuffer* b) { return a->page < b->page; });
    return dirty;
}

int cache_write_back(CachedFile* f, bool sync) {
    int rc = 1;
    for (PageBuffer* b : dirty_pages(f))
        if (buffer_write(b) < 0) rc = -1;
    if (sync && g_io.flush(f->fd) < 0) rc = -1;
    return rc;
}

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

// ---- the cache as a whole ---------------------------------------------------------------------

PageCache* cache_make(uint32_t count, uint32_t size) {
    PageCache* c = static_cast<PageCache*>(calloc(1, sizeof(PageCache)));
    if (!c) return nullptr;
    c->buffer_size = size;
    for (uint32_t i = 0; i < count; ++i) {
        PageBuffer* b = buffer_alloc(size);
        if (!b) {
            cache_free_all(c);
            return nullptr;
        }
        lru_append(c, b);
        c->count++;
    }
    if (!rehash(c)) {
        cache_free_all(c);
        return nullptr;
    }
    return c;
}

int cache_destroy(PageCache* c) {
    int rc = 1;
    for (PageBuffer* b = c->lru_head; b; b = b->next) {
        if (b->dirty && buffer_write(b) < 0) rc = -1;
    }
    cache_free_all(c);
    return rc;
}

int cache_add_buffers(PageCache* c, int n) {
    int added = 0;
    for (; added < n; ++added) {
        PageBuffer* b = buffer_alloc(c->buffer_size);
        if (!b) break;
        // New buffers are free: put them where eviction looks first.
        b->next = c->lru_head;
        if (c->lru_head)
            c->lru_head->prev = b;
        else
            c->lru_tail = b;
        c->lru_head = b;
        c->count++;
    }
    rehash(c);
    return added;
}

int cache_remove_buffers(PageCache* c, int n) {
    int removed = 0;
    PageBuffer* b = c->lru_head;
    while (b && removed < n && c->count > kMinBuffers) {
        PageBuffer* next = b->next;
        if (b->pins == 0 && (!b->dirty || buffer_write(b) > 0)) {
            hash_unlink(c, b);
            lru_unlink(c, b);
            if (c->last == b) c->last = nullptr;
            free(b);
            c->count--;
            ++removed;
        }
        b = next;
    }
    return removed;
}

}  // namespace kfi
