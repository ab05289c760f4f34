// Key index nodes: the entry ordering, the structural check of a node
// page read from disk, decoding and encoding nodes, page allocation and the
// free list, and finding a node's parent and separator.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/key_index.h"

namespace kfi {

void position_reset(Position* p) {
    p->page = 0;
    p->state = KF_BEFORE_FIRST;
    p->index = -1;
    p->key.clear();
    p->value = 0;
    p->counter = 0;
}

int compare_entries(kf_compare_fn cmp, const void* ak, int al, uint32_t av, const void* bk, int bl,
                    uint32_t bv) {
    int c = cmp(ak, al, bk, bl);
    if (c) return c;
    int32_t a = static_cast<int32_t>(av), b = static_cast<int32_t>(bv);
    return a < b ? -1 : (a > b ? 1 : 0);
}

bool node_bytes_sane(const unsigned char* p, uint32_t ps) {
    uint32_t fc = kf_get_u32(p + N_FIRST_CHILD);
    if (fc == 0) return false;  // a free page where a node belongs
    bool leaf = fc == kLeafMarker;
    int count = static_cast<int16_t>(kf_get_u16(p + N_COUNT));
    uint32_t slot = leaf ? kLeafSlot : kInteriorSlot;
    if (count < (leaf ? 0 : -1)) return false;
    uint32_t n = count < 0 ? 0 : uint32_t(count);
    uint32_t slots_end = kNodeHeaderSize + n * slot;
    uint32_t ks = kf_get_u16(p + N_KEY_START);
    if (slots_end > ps || ks > ps || ks < slots_end) return false;
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned char* s = p + kNodeHeaderSize + i * slot;
        uint32_t off = kf_get_u16(s), len = kf_get_u16(s + 2);
        if (off < ks || off + len > ps) return false;
        if (!leaf && kf_get_u32(s + 8) == 0) return false;
    }
    return true;
}

// ---- node codec -----------------------------------------------------------------------------

int node_decode(Tree& t, uint32_t pg, Node* n, uint32_t loc) {
    unsigned char* p = node_get(t, pg, loc);
    if (!p) return -1;
    n->leaf = is_leaf(p);
    n->prev = kf_get_u32(p + N_PREV);
    n->next = kf_get_u32(p + N_NEXT);
    n->items.clear();
    int count = node_count(p);
    n->items.reserve(size_t(count < 0 ? 0 : count) + 2);
    if (!n->leaf && count >= 0) {
        Item fc;
        fc.child = kf_get_u32(p + N_FIRST_CHILD);
        fc.has_key = false;
        n->items.push_back(std::move(fc));
    }
    for (int i = 0; i < count; ++i) {
        Item it;
        it.key.assign(reinterpret_cast<const char*>(slot_key(p, i)), slot_key_len(p, i));
        it.value = slot_value(p, i);
        if (!n->leaf) it.child = child_at(p, i + 1);
        n->items.push_back(std::move(it));
    }
    cache_unpin(p);
    return 1;
}

bool keys_share(const Tree& t, const Item& a, const Item& b) {
    if (a.key.size() != b.key.size()) return false;
    int n = int(a.key.size());
    // Sizes and encodings ask this of every neighbouring pair of a node:
    // the default ordering is inlined rather than called.
    if (t.cmp == kf_default_compare)
        return default_compare_inline(a.key.data(), n, b.key.data(), n) == 0;
    return t.cmp(a.key.data(), n, b.key.data(), n) == 0;
}

namespace {

// Whether each keyed item of n shares the key of the keyed item before it
// (one flag per keyed item, asked once per pair), and the bytes the node
// uses on its page.
uint32_t node_shares(const Tree& t, const Node& n, std::vector<unsigned char>* shared) {
    uint32_t slot = n.leaf ? kLeafSlot : kInteriorSlot;
    uint32_t total = kNodeHeaderSize;
    const Item* prev = nullptr;
    shared->clear();
    for (const Item& it : n.items) {
        if (!it.has_key) continue;
        bool s = prev && keys_share(t, *prev, it);
        shared->push_back(s);
        total += slot + (s ? 0 : uint32_t(it.key.size()));
        prev = &it;
    }
    return total;
}

}  // namespace

// Bytes the node would use on its page.
uint32_t node_size(const Tree& t, const Node& n) {
    uint32_t slot = n.leaf ? kLeafSlot : kInteriorSlot;
    uint32_t total = kNodeHeaderSize;
    const Item* prev = nullptr;
    for (const Item& it : n.items) {
        if (!it.has_key) continue;
        total += slot;
        if (!prev || !keys_share(t, *prev, it)) total += uint32_t(it.key.size());
        prev = &it;
    }
    return total;
}

// Encodes n onto the zeroed page p; shared from node_shares.
static void node_encode(const Tree& t, const Node& n, const std::vector<unsigned char>& shared,
                        unsigned char* p) {
    uint32_t slot = n.leaf ? kLeafSlot : kInteriorSlot;
    int count;
    if (n.leaf) {
        count = int(n.items.size());
        kf_put_u32(p + N_FIRST_CHILD, kLeafMarker);
    } else {
        count = int(n.items.size()) - 1;
        kf_put_u32(p + N_FIRST_CHILD, n.items.empty() ? 0 : n.items[0].child);
    }
    kf_put_u32(p + N_PREV, n.prev);
    kf_put_u32(p + N_NEXT, n.next);
    kf_put_u16(p + N_COUNT, static_cast<uint16_t>(static_cast<int16_t>(count)));
    uint32_t keys = 0;
    size_t k = 0;
    for (const Item& it : n.items) {
        if (!it.has_key) continue;
        if (!shared[k++]) keys += uint32_t(it.key.size());
    }
    uint32_t ks = t.ps - keys;
    kf_put_u16(p + N_KEY_START, static_cast<uint16_t>(ks));
    uint32_t cursor = ks, last_off = ks;
    unsigned char* s = p + kNodeHeaderSize;
    k = 0;
    for (const Item& it : n.items) {
        if (!it.has_key) continue;
        uint32_t off;
        if (shared[k++]) {
            off = last_off;
        } else {
            off = cursor;
            if (!it.key.empty()) memcpy(p + cursor, it.key.data(), it.key.size());
            cursor += uint32_t(it.key.size());
        }
        kf_put_u16(s, static_cast<uint16_t>(off));
        kf_put_u16(s + 2, static_cast<uint16_t>(it.key.size()));
        kf_put_u32(s + 4, it.value);
        if (!n.leaf) kf_put_u32(s + 8, it.child);
        last_off = off;
        s += slot;
    }
    memset(s, 0, size_t(p + ks - s));
}

int node_store(Tree& t, uint32_t pg, const Node& n, uint32_t loc) {
    static thread_local std::vector<unsigned char> shared;
    if (!page_ok(t, pg) || node_shares(t, n, &shared) > t.ps) return fail(loc, KF_ERR_CORRUPT);
    unsigned char* p = cache_new(t.cf, pg);
    if (!p) return fail(loc, KF_ERR_READ);
    node_encode(t, n, shared, p);
    if (cache_release(t.cf, p, false) < 0) return fail(loc, KF_ERR_WRITE);
    return 1;
}

// Sets one u32 field of a node page in place.
int node_set_field(Tree& t, uint32_t pg, uint32_t field, uint32_t v, uint32_t loc) {
    unsigned char* p = node_get(t, pg, loc);
    if (!p) return -1;
    kf_put_u32(p + field, v);
    if (cache_release(t.cf, p, false) < 0) return fail(loc, KF_ERR_WRITE);
    return 1;
}

// Index in n.items where the entry (key, value) belongs, and whether it is there.
int item_position(const Tree& t, const Node& n, const SmallKey& key, uint32_t value, bool* exact) {
    size_t first = n.leaf ? 0 : 1;
    size_t lo = first, hi = n.items.size();
    *exact = false;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        const Item& it = n.items[mid];
        int c = compare_entries(t.cmp, key.data(), int(key.size()), value, it.key.data(),
                                int(it.key.size()), it.value);
        if (c == 0) {
            *exact = true;
            return int(mid);
        }
        if (c > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return int(lo);
}

// ---- pages: allocation and free list -----------------------------------------------------------

int alloc_page(Tree& t, uint32_t* out) {
    Header& h = *t.hdr;
    if (h.free_head) {
        uint32_t pg = h.free_head;
        if (!page_ok(t, pg)) return fail(LOC_ALLOC_PAGE, KF_ERR_CORRUPT);
        unsigned char* p = cache_get(t.cf, pg);
        if (!p) return fail(LOC_ALLOC_PAGE, KF_ERR_READ);
        uint32_t next = kf_get_u32(p + N_PREV);
        bool free_page = kf_get_u32(p + N_FIRST_CHILD) == 0;
        cache_unpin(p);
        if (!free_page || (next != 0 && !page_ok(t, next)) || next == pg)
            return fail(LOC_ALLOC_PAGE, KF_ERR_CORRUPT);
        h.free_head = next;
        *out = pg;
        return 1;
    }
    if (h.highest == 0xFFFFFFFEu) return fail(LOC_ALLOC_PAGE, KF_ERR_ALLOCATE);
    uint32_t pg = h.highest + 1;
    unsigned char* p = cache_new(t.cf, pg);
    if (!p) return fail(LOC_ALLOC_PAGE, KF_ERR_ALLOCATE);
    // A file of one process grows on disk at once, so that every page up
    // to the highest can be read even when the change goes no further. A
    // shared file's change writes its pages only once it is journaled, the
    // new page among them; growing it earlier would cost a write of its own.
    if (cache_release(t.cf, p, !t.f->shared) < 0) return fail(LOC_ALLOC_PAGE, KF_ERR_WRITE);
    h.highest = pg;
    t.cf->highest = pg;
    *out = pg;
    return 1;
}

// Unlinks a node from its level and puts its page on the free list.
int free_page(Tree& t, uint32_t pg) {
    unsigned char* p = node_get(t, pg, LOC_FREE_PAGE);
    if (!p) return -1;
    bool leaf = is_leaf(p);
    uint32_t prev = kf_get_u32(p + N_PREV), next = kf_get_u32(p + N_NEXT);
    cache_unpin(p);
    if (prev && node_set_field(t, prev, N_NEXT, next, LOC_FREE_PAGE) < 0) return -1;
    if (next && node_set_field(t, next, N_PREV, prev, LOC_FREE_PAGE) < 0) return -1;
    if (leaf) {
        if (t.hdr->first_leaf == pg) t.hdr->first_leaf = next;
        if (t.hdr->last_leaf == pg) t.hdr->last_leaf = prev;
    }
    p = cache_get(t.cf, pg);
    if (!p) return fail(LOC_FREE_PAGE, KF_ERR_READ);
    kf_put_u32(p + N_FIRST_CHILD, 0);
    kf_put_u16(p + N_COUNT, 0);
    kf_put_u32(p + N_PREV, t.hdr->free_head);
    memset(p + kNodeHeaderSize, 0, t.ps - kNodeHeaderSize);
    if (cache_release(t.cf, p, false) < 0) return fail(LOC_FREE_PAGE, KF_ERR_WRITE);
    t.hdr->free_head = pg;
    return 1;
}

// ---- tree navigation ---------------------------------------------------------------------------

// First entry of the leftmost leaf under pg; *levels = first-child hops taken.
int leftmost_first(Tree& t, uint32_t pg, SmallKey* key, uint32_t* value, int* levels) {
    int hops = 0;
    for (;;) {
        unsigned char* p = node_get(t, pg, LOC_PARENT);
        if (!p) return -1;
        if (is_leaf(p)) {
            if (node_count(p) < 1) {
                cache_unpin(p);
                return fail(LOC_PARENT, KF_ERR_CORRUPT);
            }
            key->assign(reinterpret_cast<const char*>(slot_key(p, 0)), slot_key_len(p, 0));
            *value = slot_value(p, 0);
            cache_unpin(p);
            if (levels) *levels = hops;
            return 1;
        }
        uint32_t c = node_count(p) < 0 ? 0 : child_at(p, 0);
        cache_unpin(p);
        if (c == 0) return fail(LOC_PARENT, KF_ERR_NO_CHILD);
        if (++hops > int(t.hdr->height) + 1) return fail(LOC_PARENT, KF_ERR_CORRUPT);
        pg = c;
    }
}

int separator_of(Tree& t, uint32_t pg, Item* out) {
    out->child = pg;
    out->has_key = true;
    return leftmost_first(t, pg, &out->key, &out->value, nullptr);
}

// The interior node holding the pointer to pg, and the item index there.
int find_parent(Tree& t, uint32_t pg, uint32_t* parent, int* index) {
    SmallKey key;
    uint32_t value;
    if (leftmost_first(t, pg, &key, &value, nullptr) < 0) return -1;
    uint32_t cur = t.hdr->root;
    for (int depth = 0; depth <= int(t.hdr->height); ++depth) {
        unsigned char* p = node_get(t, cur, LOC_PARENT);
        if (!p) return -1;
        if (is_leaf(p) || node_count(p) < 0) {
            cache_unpin(p);
            break;
        }
        int ci = descend_index(node_search(t, p, key.data(), int(key.size()), value));
        uint32_t child = child_at(p, ci);
        cache_unpin(p);
        if (child == pg) {
            *parent = cur;
            *index = ci;
            return 1;
        }
        cur = child;
    }
    return fail(LOC_PARENT, KF_ERR_CORRUPT);
}

}  // namespace kfi

using namespace kfi;

int kf_default_compare(const void* a, int al, const void* b, int bl) {
    return kfi::default_compare_inline(a, al, b, bl);
}
