// Page cache: fixed-size buffers shared by every open index file, found
// through a page table on (file, page), evicted least recently used first;
// pages of a change not yet journaled stay until the change is done.
//
// Buffers are carved from blocks of memory, many at a time; a large block
// is mapped on its own and asked for huge pages, so that a cache of many
// thousand pages does not cost a TLB miss on every page it hands out.
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/engine_internal.h"

namespace kfi {

// A run of buffers allocated together. It is given back when the last of
// its buffers leaves the cache, or at shutdown.
struct BufferBlock {
    BufferBlock* next;
    void* memory;
    size_t bytes;
    uint32_t buffers;
    uint32_t live;  // its buffers in the cache's LRU list; the others are spare
};

namespace {

// ---- memory ----------------------------------------------------------------------

// Blocks from this size on are mapped and asked for huge pages.
constexpr size_t kHugeBlock = size_t(2) << 20;
constexpr size_t kHugePage = size_t(2) << 20;

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

// Zeroed memory of bytes, 64-byte aligned; null when there is none.
void* memory_get(size_t bytes) {
    if (bytes < kHugeBlock) {
        void* p = aligned_alloc(64, round_up(bytes, 64));
        if (p) memset(p, 0, bytes);
        return p;
    }
    // Map a huge page more than needed and keep the aligned part, so that
    // the whole block can be backed by huge pages.
    size_t len = round_up(bytes, kHugePage);
    void* raw =
        mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    uintptr_t start = round_up(reinterpret_cast<uintptr_t>(raw), kHugePage);
    size_t head = start - reinterpret_cast<uintptr_t>(raw);
    if (head) munmap(raw, head);
    if (kHugePage - head) munmap(reinterpret_cast<void*>(start + len), kHugePage - head);
    void* p = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
    madvise(p, len, MADV_HUGEPAGE);
#endif
    return p;
}

void memory_put(void* p, size_t bytes) {
    if (!p) return;
    if (bytes >= kHugeBlock)
        munmap(p, round_up(bytes, kHugePage));
    else
        free(p);
}

// ---- buffers -------------------------------------------------------------------

PageBuffer* buffer_of(unsigned char* data) { return reinterpret_cast<PageBuffer*>(data) - 1; }

size_t buffer_stride(uint32_t size) { return sizeof(PageBuffer) + round_up(size, 64); }

// A block of n free buffers, each pushed onto the spare list; false when
// out of memory.
bool block_add(PageCache* c, uint32_t n) {
    BufferBlock* k = static_cast<BufferBlock*>(calloc(1, sizeof(BufferBlock)));
    if (!k) return false;
    size_t stride = buffer_stride(c->buffer_size);
    k->bytes = stride * n;
    k->buffers = n;
    k->memory = memory_get(k->bytes);
    if (!k->memory) {
        free(k);
        return false;
    }
    k->next = c->blocks;
    c->blocks = k;
    // Pushed last to first, so that the spare list hands them out in
    // address order.
    for (uint32_t i = n; i-- > 0;) {
        PageBuffer* b = reinterpret_cast<PageBuffer*>(static_cast<char*>(k->memory) + stride * i);
        b->fd = -1;
        b->block = k;
        b->next = c->spare;
        c->spare = b;
    }
    return true;
}

// A spare buffer, taken off the spare list and counted in its block.
PageBuffer* spare_take(PageCache* c) {
    PageBuffer* b = c->spare;
    if (!b) return nullptr;
    c->spare = b->next;
    b->prev = b->next = nullptr;
    b->block->live++;
    return b;
}

// Takes a buffer out of use (already off the LRU list and the page table):
// it becomes spare, and its block is given back once none of its buffers
// is left in the cache.
void spare_put(PageCache* c, PageBuffer* b) {
    BufferBlock* k = b->block;
    b->fd = -1;
    b->owner = nullptr;
    b->pins = 0;
    b->dirty = false;
    if (--k->live > 0) {
        b->next = c->spare;
        c->spare = b;
        return;
    }
    uint32_t left = k->buffers - 1;  // its other buffers, all spare
    for (PageBuffer** pp = &c->spare; *pp && left > 0;) {
        if ((*pp)->block == k) {
            *pp = (*pp)->next;
            --left;
        } else {
            pp = &(*pp)->next;
        }
    }
    for (BufferBlock** kp = &c->blocks; *kp; kp = &(*kp)->next) {
        if (*kp == k) {
            *kp = k->next;
            break;
        }
    }
    memory_put(k->memory, k->bytes);
    free(k);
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

void lru_prepend(PageCache* c, PageBuffer* b) {
    b->prev = nullptr;
    b->next = c->lru_head;
    if (c->lru_head)
        c->lru_head->prev = b;
    else
        c->lru_tail = b;
    c->lru_head = b;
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

// ---- the page table ----------------------------------------------------------------

uint32_t slot_home(const PageCache* c, int fd, uint32_t page) {
    uint64_t key = (uint64_t(uint32_t(fd)) << 32) | page;
    return uint32_t((key * 0x9E3779B97F4A7C15ull) >> c->shift);
}

// The slot holding (fd, page), or the empty slot where it would go.
CacheSlot* slot_find(const PageCache* c, int fd, uint32_t page) {
    uint32_t i = slot_home(c, fd, page);
    for (;;) {
        CacheSlot* s = &c->slots[i];
        if (!s->buffer || (s->page == page && s->fd == fd)) return s;
        i = (i + 1) & c->slot_mask;
    }
}

void table_link(PageCache* c, PageBuffer* b) {
    CacheSlot* s = slot_find(c, b->fd, b->page);
    s->fd = b->fd;
    s->page = b->page;
    s->buffer = b;
}

// Takes a buffer's page out of the table, moving later entries of its
// probe run back so that no look-up ever has to skip a hole.
void table_unlink(PageCache* c, PageBuffer* b) {
    if (b->fd < 0) return;
    CacheSlot* s = slot_find(c, b->fd, b->page);
    if (s->buffer != b) return;
    uint32_t hole = uint32_t(s - c->slots);
    for (uint32_t i = (hole + 1) & c->slot_mask;; i = (i + 1) & c->slot_mask) {
        CacheSlot* t = &c->slots[i];
        if (!t->buffer) break;
        uint32_t home = slot_home(c, t->fd, t->page);
        // t may fill the hole unless its home lies after the hole, up to i
        // (cyclically).
        bool stays = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (stays) continue;
        c->slots[hole] = *t;
        hole = i;
    }
    c->slots[hole] = CacheSlot{-1, 0, nullptr};
}

// Makes the table big enough for n buffers: at most half full, or, when
// no memory is left for a bigger one, seven eighths. False when it cannot
// hold them.
bool table_fit(PageCache* c, uint32_t n) {
    uint32_t slots = c->slots ? c->slot_mask + 1 : 0;
    if (slots && uint64_t(n) * 2 <= slots) return true;
    uint32_t bits = 5;
    while ((uint64_t(1) << bits) < uint64_t(n) * 2 && bits < 31) ++bits;
    uint32_t want = uint32_t(1) << bits;
    CacheSlot* table = static_cast<CacheSlot*>(memory_get(sizeof(CacheSlot) * want));
    if (!table) return slots && uint64_t(n) * 8 <= uint64_t(slots) * 7;
    CacheSlot* old = c->slots;
    size_t old_bytes = sizeof(CacheSlot) * slots;
    c->slots = table;
    c->slot_mask = want - 1;
    c->shift = 64 - bits;
    for (uint32_t i = 0; i < want; ++i) table[i].fd = -1;
    for (PageBuffer* b = c->lru_head; b; b = b->next)
        if (b->fd >= 0) table_link(c, b);
    memory_put(old, old_bytes);
    return true;
}

// A spare buffer put in the LRU list (first or last), or a new one; null
// when out of memory.
PageBuffer* buffer_enlist(PageCache* c, bool first) {
    if (!table_fit(c, c->count + 1)) return nullptr;
    if (!c->spare && !block_add(c, 1)) return nullptr;
    PageBuffer* b = spare_take(c);
    if (first)
        lru_prepend(c, b);
    else
        lru_append(c, b);
    c->count++;
    return b;
}

// Takes an unpinned, clean buffer out of the cache.
void buffer_drop(PageCache* c, PageBuffer* b) {
    table_unlink(c, b);
    lru_unlink(c, b);
    if (c->last == b) c->last = nullptr;
    c->count--;
    spare_put(c, b);
}

}  // namespace

int buffer_write(PageBuffer* b) {
    if (g_io.write_page(b->fd, b->page, b->page_size, b->data()) < 0) return -1;
    b->dirty = false;
    if (b->owner) b->owner->modified = 2;
    return 1;
}

namespace {

void cache_free_all(PageCache* c) {
    while (BufferBlock* k = c->blocks) {
        c->blocks = k->next;
        memory_put(k->memory, k->bytes);
        free(k);
    }
    size_t table_bytes = c->slots ? sizeof(CacheSlot) * (size_t(c->slot_mask) + 1) : 0;
    memory_put(c->slots, table_bytes);
    free(c);
}

// Asks for the header and the page bytes of a buffer found in the table,
// so that they come in together rather than one miss after the other.
inline void buffer_prefetch(const PageBuffer* b, uint32_t page_size) {
    const char* p = reinterpret_cast<const char*>(b);
    const char* end = p + sizeof(PageBuffer) + page_size;
    for (; p < end; p += 64) __builtin_prefetch(p);
}

// Looks up or claims a buffer for (file, page); read = fill from disk.
unsigned char* cache_fetch(CachedFile* f, uint32_t page, bool read) {
    PageCache* c = f->cache;
    PageBuffer* hit = c->last;
    if (!hit || hit->fd != f->fd || hit->page != page) {
        hit = slot_find(c, f->fd, page)->buffer;
        if (hit) buffer_prefetch(hit, f->page_size);
    }
    if (hit) {
        c->last = hit;
        hit->pins++;
        lru_touch(c, hit);
        if (!read) {
            memset(hit->data(), 0, f->page_size);
            hit->checked = false;
        }
        return hit->data();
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
        b = buffer_enlist(c, false);
        if (!b) return nullptr;
    }
    table_unlink(c, b);
    b->fd = -1;
    b->owner = nullptr;
    if (read) {
        if (g_io.read_page(f->fd, page, f->page_size, b->data()) < 0) return nullptr;
    } else {
        memset(b->data(), 0, f->page_size);
    }
    b->fd = f->fd;
    b->page = page;
    b->page_size = f->page_size;
    b->owner = f;
    b->pins = 1;
    b->dirty = false;
    b->checked = false;
    table_link(c, b);
    lru_move(c, b);
    c->last = b;
    return b->data();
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
        table_unlink(f->cache, b);
        b->fd = -1;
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
        if (b->pins == 0 && !b->dirty) buffer_drop(c, b);
        b = next;
    }
}

// ---- the cache as a whole ---------------------------------------------------------------------

PageCache* cache_make(uint32_t count, uint32_t size) {
    PageCache* c = static_cast<PageCache*>(calloc(1, sizeof(PageCache)));
    if (!c) return nullptr;
    c->buffer_size = size;
    if (!table_fit(c, count) || !block_add(c, count)) {
        cache_free_all(c);
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
        lru_append(c, spare_take(c));
        c->count++;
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
    if (n <= 0) return 0;
    // One block for the buffers the spare list cannot give; when memory is
    // short for that, they come one by one as far as it goes.
    uint32_t spares = 0;
    for (PageBuffer* b = c->spare; b && spares < uint32_t(n); b = b->next) ++spares;
    if (spares < uint32_t(n) && table_fit(c, c->count + uint32_t(n)))
        block_add(c, uint32_t(n) - spares);
    int added = 0;
    // New buffers are free: put them where eviction looks first.
    for (; added < n; ++added)
        if (!buffer_enlist(c, true)) break;
    return added;
}

int cache_remove_buffers(PageCache* c, int n) {
    int removed = 0;
    PageBuffer* b = c->lru_head;
    while (b && removed < n && c->count > kMinBuffers) {
        PageBuffer* next = b->next;
        if (b->pins == 0 && (!b->dirty || buffer_write(b) > 0)) {
            buffer_drop(c, b);
            ++removed;
        }
        b = next;
    }
    return removed;
}

}  // namespace kfi
