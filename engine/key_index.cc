// Key index: the B+tree of an index file. Node pages, ordering, search,
// insert with redistribution and byte-balanced splits, delete with the
// three-quarter merge, handle positions and the moves built on them.
//
// Reads search page bytes in place. Changes decode a node into a list of
// items, edit the list and encode it back, so that the key area is always
// packed by one rule: keys in entry order ending at the page end, one stored
// copy per run of equal keys. In an interior node item 0 is the first child
// (no key) and item i is slot i - 1.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_internal.h"

namespace kfi {

// A reset position stands before the first entry, with no page, index -1, no key and counter 0.
void position_reset(Position* p) {
    p->page = 0;
    p->state = KF_BEFORE_FIRST;
    p->index = -1;
    p->key.clear();
    p->value = 0;
    p->counter = 0;
}

// Entries order by key under cmp and then by value read as signed 32-bit. So under the same key,
// value 0xFFFFFFFF (-1) sorts before value 0.
int compare_entries(kf_compare_fn cmp, const void* ak, int al, uint32_t av, const void* bk, int bl,
                    uint32_t bv) {
    int c = cmp(ak, al, bk, bl);
    if (c) return c;
    int32_t a = static_cast<int32_t>(av), b = static_cast<int32_t>(bv);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Validates a raw page before it is read as a node. The slot table must end at or before the key
// start, the key start must lie within the page, each slot's key must lie between the key start
// and the page end, and each interior slot must name a nonzero child.
bool node_bytes_sane(const unsigned char* p, uint32_t ps) {
    uint32_t fc = kf_get_u32(p + N_FIRST_CHILD);
    if (fc == 0) return false;  // a free page where a node belongs
    // The first-child field doubles as the node kind: kLeafMarker marks a leaf, and any other
    // nonzero value is an interior node's first child.
    bool leaf = fc == kLeafMarker;
    int count = static_cast<int16_t>(kf_get_u16(p + N_COUNT));
    uint32_t slot = leaf ? kLeafSlot : kInteriorSlot;
    // An interior node may record count -1, which the readers treat as a node without children; a
    // leaf count must be at least 0.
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

namespace {

// A key held by value: short keys (the usual ones) live inside the object,
// so that decoding and moving node entries allocates nothing for them.
class SmallKey {
  public:
    SmallKey() = default;
    SmallKey(const char* p, size_t n) { assign(p, n); }
    SmallKey(const SmallKey& o) { assign(o.data(), o.size()); }
    // A move carries n_ and the string across. For an inline key only the first n_ bytes of
    // inline_ hold data, so only those are copied.
    SmallKey(SmallKey&& o) noexcept : n_(o.n_), long_(std::move(o.long_)) {
        if (n_ <= kInline && n_ > 0) memcpy(inline_, o.inline_, n_);
    }
    SmallKey& operator=(const SmallKey& o) {
        if (this != &o) assign(o.data(), o.size());
        return *this;
    }
    SmallKey& operator=(SmallKey&& o) noexcept {
        if (this != &o) {
            n_ = o.n_;
            long_ = std::move(o.long_);
            if (n_ <= kInline && n_ > 0) memcpy(inline_, o.inline_, n_);
        }
        return *this;
    }
    // Keys of up to 48 bytes go to inline_ and leave long_ empty; longer keys go to long_. data()
    // picks the buffer by n_ alone, so a 10-byte key reads inline_ and a 60-byte key reads long_.
    void assign(const char* p, size_t n) {
        if (n <= kInline) {
            if (n > 0) memcpy(inline_, p, n);
            long_.clear();
        } else {
            long_.assign(p, n);
        }
        n_ = n;
    }
    const char* data() const { return n_ <= kInline ? inline_ : long_.data(); }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    // inline_ keeps its old bytes, but with n_ at 0 none of them are read.
    void clear() {
        n_ = 0;
        long_.clear();
    }

  private:
    static constexpr size_t kInline = 48;
    size_t n_ = 0;
    char inline_[kInline];
    std::string long_;
};

// In an interior node, child is the page the item leads to, and item 0 carries no key; in a leaf,
// child stays 0.
struct Item {
    uint32_t child = 0;
    uint32_t value = 0;
    bool has_key = true;
    SmallKey key;
};

// prev and next link the node to its neighbours on the same level; 0 means there is none.
struct Node {
    bool leaf = true;
    uint32_t prev = 0, next = 0;
    std::vector<Item> items;
};

// One operation on one file.
struct Tree {
    KeyFileHandle* h;
    OpenKeyFile* f;
    CachedFile* cf;
    // hdr points at the open file's header in memory, so changes to root, height, the free list
    // and the leaf ends are made directly there.
    Header* hdr;
    uint32_t ps;
    kf_compare_fn cmp;
};

Tree tree_of(KeyFileHandle* h) {
    Tree t;
    t.h = h;
    t.f = h->file;
    t.cf = &h->file->file;
    t.hdr = &h->file->header;
    t.ps = h->file->file.page_size;
    t.cmp = h->compare;
    return t;
}

// ---- page access ----------------------------------------------------------------------

bool page_ok(const Tree& t, uint32_t pg) { return pg >= 1 && pg <= t.hdr->highest; }

// A pinned, checked node page, or null with the error recorded.
unsigned char* node_get(Tree& t, uint32_t pg, uint32_t loc) {
    // Page numbers run from 1 to the header's highest page; any other number is treated as
    // corruption.
    if (!page_ok(t, pg)) {
        fail(loc, KF_ERR_CORRUPT);
        return nullptr;
    }
    // The cache is told the current highest page before each read, since allocation may have
    // raised it during this operation.
    t.cf->highest = t.hdr->highest;
    unsigned char* p = cache_get(t.cf, pg);
    if (!p) {
        fail(loc, KF_ERR_READ);
        return nullptr;
    }
    // The full sanity check runs once per cached page, and later gets skip it through the checked
    // flag. The returned page stays pinned until the caller unpins or releases it.
    if (!cache_checked(p)) {
        if (!node_bytes_sane(p, t.ps)) {
            cache_unpin(p);
            fail(loc, KF_ERR_CORRUPT);
            return nullptr;
        }
        cache_set_checked(p);
    }
    return p;
}

bool is_leaf(const unsigned char* p) { return kf_get_u32(p + N_FIRST_CHILD) == kLeafMarker; }
int node_count(const unsigned char* p) { return static_cast<int16_t>(kf_get_u16(p + N_COUNT)); }
uint32_t slot_size(const unsigned char* p) { return is_leaf(p) ? kLeafSlot : kInteriorSlot; }
const unsigned char* slot_at(const unsigned char* p, int i) {
    return p + kNodeHeaderSize + uint32_t(i) * slot_size(p);
}
const unsigned char* slot_key(const unsigned char* p, int i) {
    return p + kf_get_u16(slot_at(p, i));
}
int slot_key_len(const unsigned char* p, int i) { return kf_get_u16(slot_at(p, i) + 2); }
uint32_t slot_value(const unsigned char* p, int i) { return kf_get_u32(slot_at(p, i) + 4); }
// Child of item ci (0 = first child, i = slot i - 1).
uint32_t child_at(const unsigned char* p, int ci) {
    // Item 0 is read from the first-child header field; item ci from 1 upward reads the child at
    // offset 8 of slot ci - 1.
    return ci == 0 ? kf_get_u32(p + N_FIRST_CHILD) : kf_get_u32(slot_at(p, ci - 1) + 8);
}

// Maps a..z to A..Z and leaves every other byte as it is, so the default ordering ignores the case
// of ASCII letters only.
struct FoldTable {
    unsigned char t[256];
    FoldTable() {
        for (int i = 0; i < 256; ++i)
            t[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 32 : i);
    }
};
const FoldTable kFold;

// The default ordering (see kf_default_compare), inlined into searches.
inline int default_compare_inline(const void* a, int al, const void* b, int bl) {
    // Any key of length 0 or less sorts before every nonempty key, and two such keys are equal:
    // (al > 0) - (bl > 0) yields -1, 0 or 1.
    if (al <= 0 || bl <= 0) return (al > 0) - (bl > 0);
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    int n = al < bl ? al : bl;
    int i = 0;
    for (;;) {
        // Equal bytes are equal folded: skip them eight at a time.
        while (i + 8 <= n) {
            uint64_t wx, wy;
            memcpy(&wx, x + i, 8);
            memcpy(&wy, y + i, 8);
            // A differing word only ends the skip; the byte loop below then finds the first
            // differing byte within it.
            if (wx != wy) break;
            i += 8;
        }
        while (i < n && x[i] == y[i]) ++i;
        if (i >= n) break;
        // Bytes that differ raw may still fold equal. Example: "abc" against "ABD": 'a' and 'A'
        // fold to 'A' and scanning goes on; 'c' and 'D' fold to 'C' and 'D', giving -1.
        int cx = kFold.t[x[i]], cy = kFold.t[y[i]];
        if (cx != cy) return cx - cy;
        ++i;
    }
    // When one key is a folded prefix of the other, the shorter key sorts first.
    return al < bl ? -1 : (al > bl ? 1 : 0);
}

struct Found {
    int pos;     // first slot not less than the sought entry
    bool exact;  // slot pos equals it
};

// Binary search of the slots of a node for (key, value).
Found node_search(const Tree& t, const unsigned char* p, const void* key, int klen,
                  uint32_t value) {
    int count = node_count(p);
    int low = 0, high = count - 1, mid = 0, c = 1;
    const unsigned char* slots = p + kNodeHeaderSize;
    const uint32_t slot = slot_size(p);
    // The inlined comparison is used only when the handle's cmp is kf_default_compare itself. Ties
    // on the key are broken by value read as signed, as compare_entries does.
    const bool fold = t.cmp == kf_default_compare;
    const int32_t sv = static_cast<int32_t>(value);
    Found r{0, false};
    while (low <= high) {
        mid = (low + high) / 2;
        const unsigned char* s = slots + uint32_t(mid) * slot;
        const unsigned char* sk = p + kf_get_u16(s);
        int sl = kf_get_u16(s + 2);
        c = fold ? default_compare_inline(key, klen, sk, sl) : t.cmp(key, klen, sk, sl);
        if (c == 0) {
            int32_t v = static_cast<int32_t>(kf_get_u32(s + 4));
            c = sv < v ? -1 : (sv > v ? 1 : 0);
        }
        if (c < 0) {
            high = mid - 1;
        } else if (c > 0) {
            low = mid + 1;
        } else {
            r.pos = mid;
            r.exact = true;
            return r;
        }
    }
    // On a miss, pos is the insertion point: the last probed slot, plus one when the sought entry
    // is greater. Example: slots b, d, f and sought c. Mid 1 (d) is greater, so high becomes 0;
    // mid 0 (b) is less, so low becomes 1; pos = 0 + 1 = 1.
    r.pos = count > 0 ? mid + (c > 0 ? 1 : 0) : 0;
    return r;
}

// Child item index for a descent in an interior node.
int descend_index(const Found& f) { return f.exact ? f.pos + 1 : f.pos; }

// ---- node codec -----------------------------------------------------------------------------

int node_decode(Tree& t, uint32_t pg, Node* n, uint32_t loc) {
    // The page is unpinned before returning, so n is a copy that the caller may edit freely and
    // store back.
    unsigned char* p = node_get(t, pg, loc);
    if (!p) return -1;
    n->leaf = is_leaf(p);
    n->prev = kf_get_u32(p + N_PREV);
    n->next = kf_get_u32(p + N_NEXT);
    n->items.clear();
    int count = node_count(p);
    n->items.reserve(size_t(count < 0 ? 0 : count) + 2);
    // A count of -1 yields an interior node without even its first child.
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

// Equal neighbours store a single key copy. With the default compare, "ab" and "AB" share one
// copy, and the first item of the run keeps its spelling.
bool keys_share(const Tree& t, const Item& a, const Item& b) {
    return a.key.size() == b.key.size() &&
           t.cmp(a.key.data(), int(a.key.size()), b.key.data(), int(b.key.size())) == 0;
}

// Bytes the node would use on its page.
uint32_t node_size(const Tree& t, const Node& n) {
    // Sums the header, one slot per keyed item, and the key bytes of the first item of each run of
    // equal keys. Example: a leaf with keys aa, aa, b uses kNodeHeaderSize + 3 * kLeafSlot + 2 + 1
    // bytes.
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

void node_encode(const Tree& t, const Node& n, unsigned char* p) {
    uint32_t slot = n.leaf ? kLeafSlot : kInteriorSlot;
    int count;
    if (n.leaf) {
        count = int(n.items.size());
        kf_put_u32(p + N_FIRST_CHILD, kLeafMarker);
    } else {
        // Interior item 0 lives in the header field, so only the remaining items count as slots.
        count = int(n.items.size()) - 1;
        kf_put_u32(p + N_FIRST_CHILD, n.items.empty() ? 0 : n.items[0].child);
    }
    kf_put_u32(p + N_PREV, n.prev);
    kf_put_u32(p + N_NEXT, n.next);
    kf_put_u16(p + N_COUNT, static_cast<uint16_t>(static_cast<int16_t>(count)));
    uint32_t keys = 0;
    const Item* prev = nullptr;
    for (const Item& it : n.items) {
        if (!it.has_key) continue;
        if (!prev || !keys_share(t, *prev, it)) keys += uint32_t(it.key.size());
        prev = &it;
    }
    // Keys are laid out upward from ks in item order, so the last stored key ends exactly at the
    // page end.
    uint32_t ks = t.ps - keys;
    kf_put_u16(p + N_KEY_START, static_cast<uint16_t>(ks));
    uint32_t cursor = ks, last_off = ks;
    unsigned char* s = p + kNodeHeaderSize;
    prev = nullptr;
    for (const Item& it : n.items) {
        if (!it.has_key) continue;
        uint32_t off;
        // An item sharing its neighbour's key points its slot at that neighbour's copy, matching
        // what node_size counted.
        if (prev && keys_share(t, *prev, it)) {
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
        prev = &it;
        s += slot;
    }
    // The gap between the end of the slot table and the key area is zeroed.
    memset(s, 0, size_t(p + ks - s));
}

int node_store(Tree& t, uint32_t pg, const Node& n, uint32_t loc) {
    // A node that would overflow the page is refused before the cache is touched.
    if (!page_ok(t, pg) || node_size(t, n) > t.ps) return fail(loc, KF_ERR_CORRUPT);
    unsigned char* p = cache_new(t.cf, pg);
    if (!p) return fail(loc, KF_ERR_READ);
    node_encode(t, n, p);
    if (cache_release(t.cf, p, false) < 0) return fail(loc, KF_ERR_WRITE);
    return 1;
}

// Sets one u32 field of a node page in place.
int node_set_field(Tree& t, uint32_t pg, uint32_t field, uint32_t v, uint32_t loc) {
    // Changes a single header field without decoding the node; this is how neighbours are
    // relinked.
    unsigned char* p = node_get(t, pg, loc);
    if (!p) return -1;
    kf_put_u32(p + field, v);
    if (cache_release(t.cf, p, false) < 0) return fail(loc, KF_ERR_WRITE);
    return 1;
}

// Index in n.items where the entry (key, value) belongs, and whether it is there.
int item_position(const Tree& t, const Node& n, const SmallKey& key, uint32_t value, bool* exact) {
    // Interior nodes start the search at item 1, since item 0 has no key. The result is the first
    // item not less than the sought entry.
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
    // The free list is chained through the N_PREV field of free pages, and a free page has first
    // child 0.
    if (h.free_head) {
        uint32_t pg = h.free_head;
        if (!page_ok(t, pg)) return fail(LOC_ALLOC_PAGE, KF_ERR_CORRUPT);
        unsigned char* p = cache_get(t.cf, pg);
        if (!p) return fail(LOC_ALLOC_PAGE, KF_ERR_READ);
        uint32_t next = kf_get_u32(p + N_PREV);
        bool free_page = kf_get_u32(p + N_FIRST_CHILD) == 0;
        cache_unpin(p);
        // A head page that is not free, a next page out of range, or a page pointing at itself
        // counts as corruption, so a damaged list is never followed.
        if (!free_page || (next != 0 && !page_ok(t, next)) || next == pg)
            return fail(LOC_ALLOC_PAGE, KF_ERR_CORRUPT);
        h.free_head = next;
        *out = pg;
        return 1;
    }
    // highest is capped so that highest + 1 cannot wrap past 0xFFFFFFFF.
    if (h.highest == 0xFFFFFFFEu) return fail(LOC_ALLOC_PAGE, KF_ERR_ALLOCATE);
    uint32_t pg = h.highest + 1;
    unsigned char* p = cache_new(t.cf, pg);
    if (!p) return fail(LOC_ALLOC_PAGE, KF_ERR_ALLOCATE);
    if (cache_release(t.cf, p, true) < 0) return fail(LOC_ALLOC_PAGE, KF_ERR_WRITE);
    h.highest = pg;
    t.cf->highest = pg;
    *out = pg;
    return 1;
}

// Unlinks a node from its level and puts its page on the free list.
int free_page(Tree& t, uint32_t pg) {
    // The pointer to pg in its parent is left to the caller; here only the level links, the leaf
    // ends and the free list are handled.
    unsigned char* p = node_get(t, pg, LOC_FREE_PAGE);
    if (!p) return -1;
    bool leaf = is_leaf(p);
    uint32_t prev = kf_get_u32(p + N_PREV), next = kf_get_u32(p + N_NEXT);
    cache_unpin(p);
    // The neighbours are linked to each other around pg before the page is wiped.
    if (prev && node_set_field(t, prev, N_NEXT, next, LOC_FREE_PAGE) < 0) return -1;
    if (next && node_set_field(t, next, N_PREV, prev, LOC_FREE_PAGE) < 0) return -1;
    if (leaf) {
        if (t.hdr->first_leaf == pg) t.hdr->first_leaf = next;
        if (t.hdr->last_leaf == pg) t.hdr->last_leaf = prev;
    }
    // The page is marked free: first child 0, count 0, N_PREV holding the old head, and the rest
    // zeroed. It then becomes the new head.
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
            // A leaf reached here must hold at least one entry, since a leaf that empties is
            // freed.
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
        // More first-child hops than height + 1 means a loop in the links.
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
    // Searches from the root for the first entry under pg, which leads to pg from every ancestor,
    // and stops where a child pointer equals pg. Reaching a leaf without meeting pg, as happens
    // when pg is the root, is reported as corruption.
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

// ---- insert -------------------------------------------------------------------------------------

int place(Tree& t, uint32_t pg, Item e, bool may_move);

// Replaces the parent's separator for child c (item index ci of parent)
// with the first entry now under c.
int replace_separator(Tree& t, uint32_t parent, int ci, uint32_t c) {
    // The new separator comes from separator_of, the first entry now stored under c.
    Node pn;
    if (node_decode(t, parent, &pn, LOC_MOVE) < 0) return -1;
    if (ci < 1 || size_t(ci) >= pn.items.size() || pn.items[ci].child != c)
        return fail(LOC_MOVE, KF_ERR_CORRUPT);
    Item sep;
    if (separator_of(t, c, &sep) < 0) return -1;
    const Item& old = pn.items[ci];
    // Bytes are compared rather than using cmp, so a separator that differs only in spelling is
    // still rewritten.
    if (old.value == sep.value && old.key.size() == sep.key.size() &&
        (sep.key.empty() || memcmp(old.key.data(), sep.key.data(), sep.key.size()) == 0))
        return 1;  // already the first entry under c
    // The old slot is removed and the new one placed again, because its key length, and so the
    // node size, can differ. place may in turn redistribute or split the parent.
    pn.items.erase(pn.items.begin() + ci);
    if (node_store(t, parent, pn, LOC_MOVE) < 0) return -1;
    return place(t, parent, std::move(sep), true);
}

// Brings the separator that leads to node pg up to date with the first
// entry now under pg, after entries of pg moved to its left neighbour. It
// lies in the nearest ancestor where the path to pg is not the first
// child: a split or move one level up may since have made pg a first
// child, so it need not be pg's parent. The leftmost node of a level has
// none.
int refresh_separator(Tree& t, uint32_t pg) {
    // Climbs from pg for as long as the link is a first child; the bound of height + 1 steps
    // guards against cycles.
    uint32_t child = pg;
    for (int depth = 0; depth <= int(t.hdr->height); ++depth) {
        if (child == t.hdr->root) return 1;
        uint32_t parent;
        int ci;
        if (find_parent(t, child, &parent, &ci) < 0) return -1;
        if (ci > 0) return replace_separator(t, parent, ci, child);
        child = parent;
    }
    return fail(LOC_MOVE, KF_ERR_CORRUPT);
}

// Split sizes: bytes slot i of the node (without e) adds.
uint32_t slot_bytes(const Tree& t, const std::vector<Item>& slots, size_t i, uint32_t slot) {
    // A slot whose key equals its predecessor's adds only the slot itself, because the key is
    // stored once.
    if (i > 0 && keys_share(t, slots[i - 1], slots[i])) return slot;
    return slot + uint32_t(slots[i].key.size());
}

int64_t iabs(int64_t v) { return v < 0 ? -v : v; }

// Where to cut the items of an overfull node n (which holds the new entry
// at index e): byte-balanced, the new entry staying left when the left part
// is the lighter one.
size_t split_cut(const Tree& t, const Node& n, size_t e) {
    // L is the byte weight of the slots before the new entry, R the weight of those after it, and
    // N the new entry's own weight.
    uint32_t slot = n.leaf ? kLeafSlot : kInteriorSlot;
    size_t first = n.leaf ? 0 : 1;  // first item that is a slot
    std::vector<Item> slots(n.items.begin() + first, n.items.end());
    size_t p = e - first;  // slot position of the new entry
    Item ne = slots[p];
    slots.erase(slots.begin() + p);
    size_t cnt = slots.size();
    std::vector<uint32_t> b(cnt);
    for (size_t i = 0; i < cnt; ++i) b[i] = slot_bytes(t, slots, i, slot);
    auto sum = [&](size_t from, size_t to) {
        int64_t s = 0;
        for (size_t i = from; i < to && i < cnt; ++i) s += b[i];
        return s;
    };
    int64_t usable = t.ps - kNodeHeaderSize;
    int64_t N = slot;
    if (!(p > 0 && keys_share(t, slots[p - 1], ne))) N += int64_t(ne.key.size());
    // In an interior node, the slot just after the cut becomes the right part's first child and
    // loses its key, so rskip leaves it out of R.
    size_t rskip = n.leaf ? 0 : 1;
    int64_t L = sum(0, p), R = sum(p + rskip, cnt);
    size_t sp = p;
    // The lighter left side takes the new entry, then pulls slots across while each one brings L
    // nearer to R and stays under usable. Example: four 10-byte leaf slots and a new entry of 10
    // at p = 1: L is 10 and R is 30, and L becomes 20 with N. Slot 1 gives |30 - 30| < |30 - 20|,
    // so L becomes 30, sp 2 and R 20; the cut is item 3.
    if (L <= R && L + N < usable) {
        L += N;
        while (L < R && sp < cnt) {
            int64_t s = b[sp];
            if (L + s >= usable || iabs(R - (L + s)) >= iabs(R - L)) break;
            L += s;
            ++sp;
            R = sum(sp + rskip, cnt);
        }
        return first + sp + 1;  // slots [0, sp) and the new entry stay left
    }
    // Otherwise the new entry goes right, and slots are pushed right while that balances the
    // parts, keeping at least two slots on the left.
    if (n.leaf) R += N;
    while (L > R && sp > 2) {
        int64_t s = b[sp - 1];
        if (R + s >= usable || iabs(L - (R + s)) >= iabs(L - R)) break;
        R += s;
        --sp;
        L = sum(0, sp);
    }
    return first + sp;  // slots [sp, cnt) and the new entry go right
}

Node part_of(const Node& n, size_t from, size_t to) {
    // An interior part's first item becomes its first child, dropping key and value; split puts
    // that key back one level up through separator_of.
    Node r;
    r.leaf = n.leaf;
    r.items.assign(n.items.begin() + from, n.items.begin() + to);
    if (!r.leaf && !r.items.empty()) {
        r.items[0].has_key = false;
        r.items[0].key.clear();
        r.items[0].value = 0;
    }
    return r;
}

bool part_fits(const Tree& t, const Node& n, size_t from, size_t to) {
    return from < to && node_size(t, part_of(n, from, to)) <= t.ps;
}

// Splits the overfull node n of page pg (new entry at item e) into two or,
// when the new entry fits beside neither part, three nodes, and gives the
// new nodes their separators one level up.
int split(Tree& t, uint32_t pg, Node& n, size_t e) {
    // Cuts are tried in order: the balanced one, then just before the new entry, then just after
    // it. When none gives two fitting parts, the new entry gets a part of its own between the
    // others. A cut of 0 would leave the left part empty, hence min_cut.
    size_t size = n.items.size();
    size_t min_cut = 1;
    std::vector<size_t> cuts;
    size_t cut = split_cut(t, n, e);
    if (cut >= min_cut && cut < size && part_fits(t, n, 0, cut) && part_fits(t, n, cut, size)) {
        cuts.push_back(cut);
    } else if (e >= min_cut && part_fits(t, n, 0, e) && part_fits(t, n, e, size)) {
        cuts.push_back(e);
    } else if (e + 1 < size && part_fits(t, n, 0, e + 1) && part_fits(t, n, e + 1, size)) {
        cuts.push_back(e + 1);
    } else {
        if (e >= min_cut) cuts.push_back(e);
        if (e + 1 < size) cuts.push_back(e + 1);
    }
    if (cuts.empty()) return fail(LOC_SPLIT, KF_ERR_CORRUPT);
    std::vector<Node> parts;
    size_t from = 0;
    for (size_t c : cuts) {
        parts.push_back(part_of(n, from, c));
        from = c;
    }
    parts.push_back(part_of(n, from, size));
    // Any part still too large for a page fails the insert as a key too long.
    for (const Node& part : parts)
        if (node_size(t, part) > t.ps) return fail(LOC_SPLIT, KF_ERR_KEY_TOO_LONG);
    // The first part keeps page pg, and each further part gets a fresh page.
    std::vector<uint32_t> pages{pg};
    for (size_t i = 1; i < parts.size(); ++i) {
        uint32_t np;
        if (alloc_page(t, &np) < 0) return -1;
        pages.push_back(np);
    }
    uint32_t old_next = n.next;
    for (size_t i = 0; i < parts.size(); ++i) {
        // The parts are chained in order between pg's old neighbours.
        parts[i].prev = i == 0 ? n.prev : pages[i - 1];
        parts[i].next = i + 1 < parts.size() ? pages[i + 1] : old_next;
        if (node_store(t, pages[i], parts[i], LOC_SPLIT) < 0) return -1;
    }
    uint32_t last = pages.back();
    if (old_next) {
        if (node_set_field(t, old_next, N_PREV, last, LOC_SPLIT) < 0) return -1;
    } else if (n.leaf) {
        t.hdr->last_leaf = last;
    }
    // A root that splits first gets a new root above it, holding pg as its first child, so that
    // find_parent finds a parent for the new separators.
    if (pg == t.hdr->root) {
        uint32_t root;
        if (alloc_page(t, &root) < 0) return -1;
        Node r;
        r.leaf = false;
        Item fc;
        fc.child = pg;
        fc.has_key = false;
        r.items.push_back(fc);
        if (node_store(t, root, r, LOC_SPLIT) < 0) return -1;
        t.hdr->root = root;
        t.hdr->height++;
    }
    // Each new page's separator goes into the node that holds its left neighbour, since the new
    // page is not yet reachable. Placing it may split that parent in turn.
    for (size_t i = 1; i < pages.size(); ++i) {
        uint32_t parent;
        int ci;
        if (find_parent(t, pages[i - 1], &parent, &ci) < 0) return -1;
        Item sep;
        if (separator_of(t, pages[i], &sep) < 0) return -1;
        if (place(t, parent, std::move(sep), true) < 0) return -1;
    }
    return 3;
}

// Moves items of the overfull node n towards its neighbours under the same
// parent (right first, then left) while they fit there. Returns 1 when
// everything is placed, 2 when entries moved but the new entry (item e of
// n) is still to be placed, 0 when nothing moved, -1 on failure.
int redistribute(Tree& t, uint32_t pg, Node& n, size_t e, bool* e_in_n) {
    uint32_t parent;
    int ci;
    if (find_parent(t, pg, &parent, &ci) < 0) return -1;
    Node pn;
    if (node_decode(t, parent, &pn, LOC_MOVE) < 0) return -1;
    *e_in_n = true;
    size_t e_idx = e;
    bool moved_right = false, moved_left = false;
    uint32_t rpg = 0, lpg = 0;
    Node r, l;
    // For the right neighbour, n's last item moves to its front. For interior nodes, the
    // neighbour's old first child gets a key (its separator), and the moved item becomes the first
    // child without one.
    if (size_t(ci) + 1 < pn.items.size()) {
        rpg = pn.items[ci + 1].child;
        if (node_decode(t, rpg, &r, LOC_MOVE) < 0) return -1;
        if (r.leaf != n.leaf) return fail(LOC_MOVE, KF_ERR_CORRUPT);
        // Moving stops when n fits, when the neighbour would overflow, or when only one item is
        // left in n.
        while (node_size(t, n) > t.ps && n.items.size() > 1) {
            Node trial = r;
            Item x = n.items.back();
            if (!n.leaf) {
                if (trial.items.empty()) break;
                if (separator_of(t, trial.items[0].child, &trial.items[0]) < 0) return -1;
                x.has_key = false;
                x.key.clear();
                x.value = 0;
            }
            trial.items.insert(trial.items.begin(), std::move(x));
            if (node_size(t, trial) > t.ps) break;
            r = std::move(trial);
            // When the item leaving n is the new entry, e_in_n records that it has been placed.
            if (n.items.size() - 1 == e_idx) *e_in_n = false;
            n.items.pop_back();
            moved_right = true;
        }
    }
    // The left neighbour is tried only while n still overflows and the new entry is still in n.
    // The moved front item gets the first entry of its subtree as key, and n's new item 0 loses
    // its key.
    if (node_size(t, n) > t.ps && ci > 0) {
        lpg = pn.items[ci - 1].child;
        if (node_decode(t, lpg, &l, LOC_MOVE) < 0) return -1;
        if (l.leaf != n.leaf) return fail(LOC_MOVE, KF_ERR_CORRUPT);
        while (node_size(t, n) > t.ps && n.items.size() > 1 && *e_in_n) {
            Node trial = l;
            Item x = n.items.front();
            if (!n.leaf && separator_of(t, x.child, &x) < 0) return -1;
            trial.items.push_back(std::move(x));
            if (node_size(t, trial) > t.ps) break;
            l = std::move(trial);
            if (e_idx == 0) *e_in_n = false;
            n.items.erase(n.items.begin());
            if (!n.leaf) {
                n.items[0].has_key = false;
                n.items[0].key.clear();
                n.items[0].value = 0;
            }
            // The new entry's index shifts down by one with each item removed before it.
            --e_idx;
            moved_left = true;
        }
    }
    if (!moved_right && !moved_left) return 0;
    bool fits = node_size(t, n) <= t.ps;
    Node keep = n;
    // If n still overflows, it is stored without the new entry, and 2 tells the caller to place it
    // again. A new entry that already left n while n still overflows is reported as corruption.
    if (!fits) {
        if (!*e_in_n) return fail(LOC_MOVE, KF_ERR_CORRUPT);
        keep.items.erase(keep.items.begin() + e_idx);
        if (!keep.leaf && e_idx == 0 && !keep.items.empty()) keep.items[0].has_key = false;
    }
    // Pages are written before separators are updated, because replace_separator and
    // refresh_separator read first entries from the stored pages.
    if (moved_right && node_store(t, rpg, r, LOC_MOVE) < 0) return -1;
    if (moved_left && node_store(t, lpg, l, LOC_MOVE) < 0) return -1;
    if (node_store(t, pg, keep, LOC_MOVE) < 0) return -1;
    // Items moved right change the right neighbour's first entry, whose separator sits in this
    // parent at ci + 1; items moved left change pg's own first entry.
    if (moved_right && replace_separator(t, parent, ci + 1, rpg) < 0) return -1;
    if (moved_left && refresh_separator(t, pg) < 0) return -1;
    return fits ? 1 : 2;
}

// Finds the node at the level of `level_page_hops` (0 = leaf) where entry
// (key, value) belongs.
int node_for(Tree& t, const SmallKey& key, uint32_t value, int hops_above_leaf, uint32_t* out) {
    uint32_t cur = t.hdr->root;
    // Levels count hops above the leaves, so the root is at height - 1. Example: with height 3 and
    // hops_above_leaf 1, the result is reached after one descent from the root.
    int level = int(t.hdr->height) - 1;  // hops above leaf of the root
    for (int guard = 0; guard <= int(t.hdr->height); ++guard) {
        if (level == hops_above_leaf) {
            *out = cur;
            return 1;
        }
        unsigned char* p = node_get(t, cur, LOC_PLACE);
        if (!p) return -1;
        if (is_leaf(p) || node_count(p) < 0) {
            cache_unpin(p);
            break;
        }
        // Slot i separates items i and i + 1, and a sought entry equal to a slot belongs to the
        // item on its right. Example with one slot m: sought a gives pos 0 and item 0; sought m
        // exactly gives item 1; sought z gives pos 1 and item 1.
        uint32_t child =
            child_at(p, descend_index(node_search(t, p, key.data(), int(key.size()), value)));
        cache_unpin(p);
        cur = child;
        --level;
    }
    return fail(LOC_PLACE, KF_ERR_CORRUPT);
}

// Puts item e into node pg: in place when it fits, else after moving
// entries to neighbours, else by splitting. 1, 3 (split), 5 (moved) or -1.
int place(Tree& t, uint32_t pg, Item e, bool may_move) {
    Node n;
    if (node_decode(t, pg, &n, LOC_PLACE) < 0) return -1;
    if (!n.leaf && n.items.empty()) return fail(LOC_PLACE, KF_ERR_NO_CHILD);
    if (!n.leaf && !e.has_key) return fail(LOC_PLACE, KF_ERR_CORRUPT);
    bool exact;
    size_t at = size_t(item_position(t, n, e.key, e.value, &exact));
    if (exact) return fail(LOC_PLACE, KF_ERR_EXISTS);
    // An entry next to an equal key takes that key's stored spelling.
    size_t first = n.leaf ? 0 : 1;
    // Sharing the stored spelling lets node_size and node_encode keep one copy. With the default
    // compare, "ab" placed beside a stored "AB" is stored as "AB".
    if (at > first && keys_share(t, n.items[at - 1], e))
        e.key = n.items[at - 1].key;
    else if (at < n.items.size() && keys_share(t, n.items[at], e))
        e.key = n.items[at].key;
    // A copy is kept because e moves into n, and redistribution may leave it out of the stored
    // node.
    Item saved = e;
    n.items.insert(n.items.begin() + at, std::move(e));
    if (node_size(t, n) <= t.ps) return node_store(t, pg, n, LOC_PLACE);
    // The root has no neighbours under a parent, so it can only split.
    if (may_move && pg != t.hdr->root) {
        bool e_in_n;
        int r = redistribute(t, pg, n, at, &e_in_n);
        if (r < 0) return -1;
        if (r == 1) return 5;
        if (r == 2) {
            // Entries moved but the new one still does not fit: place it
            // again on its level, this time splitting if needed.
            int hops;
            SmallKey k;
            uint32_t v;
            // The hops from pg down to a leaf give pg's level. node_for then finds where the entry
            // belongs now that separators have moved. may_move false forces a split this time, so
            // the moves cannot repeat.
            if (leftmost_first(t, pg, &k, &v, &hops) < 0) return -1;
            uint32_t target;
            if (node_for(t, saved.key, saved.value, hops, &target) < 0) return -1;
            return place(t, target, std::move(saved), false);
        }
    }
    // split returns 3.
    return split(t, pg, n, at);
}

// Inserts (key, value) at slot pos of the pinned leaf page p in place when
// it fits: the slot opens at pos, the key goes just below the key of the
// slot that was there (the page end when appending) and the keys of the
// earlier slots move down; next to an equal key the entry shares that key.
// Returns true when done (page still pinned, now changed).
bool leaf_insert_in_place(const Tree& t, unsigned char* p, int pos, const void* key, int klen,
                          uint32_t value) {
    int n = node_count(p);
    uint32_t ks = kf_get_u16(p + N_KEY_START);
    // used counts the header, the slots and the key bytes actually stored.
    uint32_t used = kNodeHeaderSize + uint32_t(n) * kLeafSlot + (t.ps - ks);
    auto equal_at = [&](int i) {
        return slot_key_len(p, i) == klen && t.cmp(slot_key(p, i), klen, key, klen) == 0;
    };
    uint32_t off;
    uint32_t k = 0;
    // An equal neighbour's key is shared: its offset is reused and no key bytes are added (k stays
    // 0).
    if (pos > 0 && equal_at(pos - 1)) {
        off = kf_get_u16(slot_at(p, pos - 1));
    } else if (pos < n && equal_at(pos)) {
        off = kf_get_u16(slot_at(p, pos));
    } else {
        k = uint32_t(klen);
        off = 0;
    }
    // A false return leaves the page untouched, and the caller falls back on place.
    if (used + kLeafSlot + k > t.ps) return false;
    if (k > 0 || off == 0) {
        // The new key goes just below x, the key of the slot now at pos, or below the page end
        // when appending. Keys at lower offsets belong to earlier slots and move down by k, as do
        // empty keys recorded at x.
        uint32_t x = pos < n ? kf_get_u16(slot_at(p, pos)) : t.ps;
        if (k > 0) {
            // Example: a 100-byte page holds b at 97 and cc at 98. Inserting bz at pos 1 gives x =
            // 98; b moves to 95, slot 0 becomes 95, bz is written at 96, and ks becomes 95.
            memmove(p + ks - k, p + ks, x - ks);
            for (int i = 0; i < pos; ++i) {
                unsigned char* s = p + kNodeHeaderSize + uint32_t(i) * kLeafSlot;
                uint32_t o = kf_get_u16(s);
                if (o < x || (o == x && kf_get_u16(s + 2) == 0)) kf_put_u16(s, uint16_t(o - k));
            }
            memcpy(p + x - k, key, k);
        }
        off = x - k;
        ks -= k;
    }
    unsigned char* at = p + kNodeHeaderSize + uint32_t(pos) * kLeafSlot;
    // The slot table then opens at pos, shifting the later slots up by one.
    memmove(at + kLeafSlot, at, size_t(n - pos) * kLeafSlot);
    kf_put_u16(at, uint16_t(off));
    kf_put_u16(at + 2, uint16_t(klen));
    kf_put_u32(at + 4, value);
    kf_put_u16(p + N_COUNT, uint16_t(n + 1));
    kf_put_u16(p + N_KEY_START, uint16_t(ks));
    return true;
}

// ---- delete
// ---------------------------------------------------------------------------------------

uint32_t merge_threshold(const Tree& t) { return (3 * t.ps - 48) / 4; }

// Declared ahead because offer_merge and parent_lost recurse into each other: each merge thins the
// parent, which is then offered a merge itself, up to the root.
int offer_merge(Tree& t, uint32_t pg);

// The interior node pn (page parent) lost one or more slots.
int parent_lost(Tree& t, uint32_t parent, Node& pn) {
    // pn carries the removed slots only in memory, so it is stored before anything else.
    if (node_store(t, parent, pn, LOC_MERGE) < 0) return -1;
    // The root is never merged. When only its first child remains, that child becomes the root,
    // the height drops by one, and the old root page is freed.
    if (parent == t.hdr->root) {
        if (pn.items.size() == 1) {
            t.hdr->root = pn.items[0].child;
            t.hdr->height--;
            return free_page(t, parent);
        }
        return 1;
    }
    return offer_merge(t, parent);
}

// Merges right into left when together they stay below the threshold.
// pn is their parent in memory; ri the item index of right there.
int try_merge(Tree& t, uint32_t lpg, uint32_t rpg, Node& pn, size_t ri, bool* merged) {
    *merged = false;
    Node l, r;
    if (node_decode(t, lpg, &l, LOC_MERGE) < 0) return -1;
    if (node_decode(t, rpg, &r, LOC_MERGE) < 0) return -1;
    if (l.leaf != r.leaf) return fail(LOC_MERGE, KF_ERR_CORRUPT);
    Node m = l;
    for (size_t i = 0; i < r.items.size(); ++i) {
        Item it = r.items[i];
        // Right's first child has no key of its own; as a slot of the merged node it takes the
        // parent's separator for right, item ri.
        if (!r.leaf && i == 0) {
            it.has_key = true;
            it.key = pn.items[ri].key;
            it.value = pn.items[ri].value;
        }
        m.items.push_back(std::move(it));
    }
    // A merge reaching the threshold is refused without writing anything. With 4096-byte pages the
    // threshold is (3 * 4096 - 48) / 4 = 3060 bytes.
    if (node_size(t, m) >= merge_threshold(t)) return 1;
    if (node_store(t, lpg, m, LOC_MERGE) < 0) return -1;
    if (free_page(t, rpg) < 0) return -1;
    // The parent is changed only in memory; the caller stores it through parent_lost.
    pn.items.erase(pn.items.begin() + ri);
    *merged = true;
    return 1;
}

int offer_merge(Tree& t, uint32_t pg) {
    uint32_t parent;
    int ci;
    if (find_parent(t, pg, &parent, &ci) < 0) return -1;
    Node pn;
    if (node_decode(t, parent, &pn, LOC_MERGE) < 0) return -1;
    bool any = false, merged = false;
    size_t idx = size_t(ci);
    // The left merge comes first; if it happens, idx moves to the merged node, which is then
    // offered its right neighbour. A refused left merge skips the right one.
    if (idx > 0) {
        if (try_merge(t, pn.items[idx - 1].child, pg, pn, idx, &merged) < 0) return -1;
        if (merged) {
            any = true;
            --idx;
        }
    }
    if ((merged || idx == 0) && idx + 1 < pn.items.size()) {
        bool m2;
        if (try_merge(t, pn.items[idx].child, pn.items[idx + 1].child, pn, idx + 1, &m2) < 0)
            return -1;
        any = any || m2;
    }
    // With no merge the parent stays as stored.
    if (!any) return 1;
    return parent_lost(t, parent, pn);
}

// One interior node on the descent path and the item index taken in it.
struct Step {
    uint32_t page;
    int index;
};

// Removes item ci from the interior node of path[level] (its child is gone).
int child_gone(Tree& t, std::vector<Step>& path, size_t level) {
    uint32_t parent = path[level].page;
    Node pn;
    if (node_decode(t, parent, &pn, LOC_DELETE) < 0) return -1;
    // ci is the pointer to the child that was just freed.
    size_t ci = size_t(path[level].index);
    if (ci >= pn.items.size()) return fail(LOC_DELETE, KF_ERR_CORRUPT);
    pn.items.erase(pn.items.begin() + ci);
    // After erasing item 0, the former slot 0 is the first child and must carry no key.
    if (ci == 0 && !pn.items.empty()) {
        pn.items[0].has_key = false;
        pn.items[0].key.clear();
        pn.items[0].value = 0;
    }
    // An interior node left without children is freed, and the removal climbs one level; at the
    // root this empties the tree.
    if (pn.items.empty()) {
        if (free_page(t, parent) < 0) return -1;
        if (parent == t.hdr->root) {
            t.hdr->root = 0;
            t.hdr->height = 0;
            return 1;
        }
        if (level == 0) return fail(LOC_DELETE, KF_ERR_CORRUPT);
        return child_gone(t, path, level - 1);
    }
    return parent_lost(t, parent, pn);
}

int tree_delete(Tree& t, const void* key, int klen, uint32_t value) {
    if (t.hdr->root == 0) return fail(LOC_DELETE, KF_ERR_EMPTY);
    std::vector<Step> path;
    uint32_t cur = t.hdr->root;
    // Records each interior page and the item taken, so that an emptied leaf can be unlinked
    // upward without a second search.
    for (;;) {
        unsigned char* p = node_get(t, cur, LOC_DELETE);
        if (!p) return -1;
        if (is_leaf(p)) {
            cache_unpin(p);
            break;
        }
        if (node_count(p) < 0) {
            cache_unpin(p);
            return fail(LOC_DELETE, KF_ERR_NO_CHILD);
        }
        int ci = descend_index(node_search(t, p, key, klen, value));
        uint32_t child = child_at(p, ci);
        cache_unpin(p);
        if (child == 0) return fail(LOC_DELETE, KF_ERR_NO_CHILD);
        path.push_back({cur, ci});
        // A path longer than the header's height signals a cycle.
        if (path.size() > t.hdr->height) return fail(LOC_DELETE, KF_ERR_CORRUPT);
        cur = child;
    }
    Node n;
    if (node_decode(t, cur, &n, LOC_DELETE) < 0) return -1;
    SmallKey k(static_cast<const char*>(key), size_t(klen));
    bool exact;
    size_t at = size_t(item_position(t, n, k, value, &exact));
    if (!exact) return fail(LOC_DELETE, KF_ERR_NOT_FOUND);
    if (n.items.size() > 1) {
        n.items.erase(n.items.begin() + at);
        if (node_store(t, cur, n, LOC_DELETE) < 0) return -1;
        // Only a non-root leaf below the merge threshold is offered a merge.
        if (cur != t.hdr->root && node_size(t, n) < merge_threshold(t)) return offer_merge(t, cur);
        return 1;
    }
    // Removing a leaf's last entry frees the page, which also unlinks it from the leaf chain and
    // the leaf ends.
    if (free_page(t, cur) < 0) return -1;
    if (cur == t.hdr->root) {
        t.hdr->root = 0;
        t.hdr->height = 0;
        t.hdr->first_leaf = t.hdr->last_leaf = 0;
        return 1;
    }
    return child_gone(t, path, path.size() - 1);
}

// ---- positions
// ------------------------------------------------------------------------------------

void take_entry(Tree& t, Position* pos, uint32_t pg, int idx, const unsigned char* p) {
    // The position keeps copies of the key and value and the header's change counter, so
    // check_position can later tell whether the file changed and find the entry again.
    pos->page = pg;
    pos->index = idx;
    pos->state = KF_ON_ENTRY;
    pos->key.assign(reinterpret_cast<const char*>(slot_key(p, idx)), slot_key_len(p, idx));
    pos->value = slot_value(p, idx);
    pos->counter = t.hdr->counter;
}

void set_after_end(Tree& t, Position* pos) {
    pos->state = KF_AFTER_LAST;
    pos->page = 0;
    pos->index = -1;
    pos->counter = t.hdr->counter;
}

void set_before_first(Tree& t, Position* pos) {
    pos->state = KF_BEFORE_FIRST;
    pos->page = 0;
    pos->index = -1;
    pos->counter = t.hdr->counter;
}

// Entry 0 of leaf pg (following the chain past empty leaves is damage).
int go_leaf_start(Tree& t, Position* pos, uint32_t pg, uint32_t loc) {
    unsigned char* p = node_get(t, pg, loc);
    if (!p) return -1;
    // An empty leaf here is damage, since leaves that empty are freed.
    if (!is_leaf(p) || node_count(p) < 1) {
        cache_unpin(p);
        return fail(loc, KF_ERR_CORRUPT);
    }
    take_entry(t, pos, pg, 0, p);
    cache_unpin(p);
    return 1;
}

int go_leaf_end(Tree& t, Position* pos, uint32_t pg, uint32_t loc) {
    unsigned char* p = node_get(t, pg, loc);
    if (!p) return -1;
    if (!is_leaf(p) || node_count(p) < 1) {
        cache_unpin(p);
        return fail(loc, KF_ERR_CORRUPT);
    }
    take_entry(t, pos, pg, node_count(p) - 1, p);
    cache_unpin(p);
    return 1;
}

// Puts pos on the first entry at or after (key, value). 1, or -3 after the end.
int seek(Tree& t, Position* pos, const void* key, int klen, uint32_t value, bool* exact,
         uint32_t loc) {
    *exact = false;
    // An empty tree puts the position after the end.
    if (t.hdr->root == 0) {
        set_after_end(t, pos);
        return KF_AFTER_LAST;
    }
    uint32_t cur = t.hdr->root;
    for (int depth = 0;; ++depth) {
        if (depth > int(t.hdr->height)) return fail(loc, KF_ERR_CORRUPT);
        unsigned char* p = node_get(t, cur, loc);
        if (!p) return -1;
        if (is_leaf(p)) {
            Found f = node_search(t, p, key, klen, value);
            // When the insertion point lies past the last slot, the first greater entry is entry 0
            // of the next leaf.
            if (f.pos < node_count(p)) {
                *exact = f.exact;
                take_entry(t, pos, cur, f.pos, p);
                cache_unpin(p);
                return 1;
            }
            uint32_t next = kf_get_u32(p + N_NEXT);
            cache_unpin(p);
            if (next == 0) {
                set_after_end(t, pos);
                return KF_AFTER_LAST;
            }
            return go_leaf_start(t, pos, next, loc);
        }
        if (node_count(p) < 0) {
            cache_unpin(p);
            return fail(loc, KF_ERR_NO_CHILD);
        }
        uint32_t child = child_at(p, descend_index(node_search(t, p, key, klen, value)));
        cache_unpin(p);
        cur = child;
    }
}

// Checks a position taken before the file changed. 0 = it stands, 1 = the
// entry was gone and pos moved to the entry now in its place (or after the
// end), -1 = failure.
int check_position(Tree& t, Position* pos) {
    // An unchanged counter means the file has not changed since the position was taken.
    if (pos->state != KF_ON_ENTRY || pos->counter == t.hdr->counter) return 0;
    if (page_ok(t, pos->page)) {
        t.cf->highest = t.hdr->highest;
        unsigned char* p = cache_get(t.cf, pos->page);
        if (!p) return fail(LOC_POSITION_CHECK, KF_ERR_READ);
        // The page may have been freed or reused since the position was taken, so it is read
        // through cache_get and checked in full here. The position stands only if the same key and
        // value are still at the recorded index.
        bool stands = node_bytes_sane(p, t.ps) && is_leaf(p) && pos->index >= 0 &&
                      pos->index < node_count(p) && slot_value(p, pos->index) == pos->value &&
                      t.cmp(slot_key(p, pos->index), slot_key_len(p, pos->index), pos->key.data(),
                            int(pos->key.size())) == 0;
        if (stands) take_entry(t, pos, pos->page, pos->index, p);
        cache_unpin(p);
        if (stands) return 0;
    }
    // The key is copied because seek overwrites pos->key when it lands, while the search still
    // reads the sought key.
    std::string key = pos->key;
    bool exact;
    int r = seek(t, pos, key.data(), int(key.size()), pos->value, &exact, LOC_POSITION_CHECK);
    if (r < 0) return -1;
    // exact means the entry still exists at another place; otherwise pos now stands on the next
    // greater entry or after the end.
    return exact ? 0 : 1;
}

int step_next(Tree& t, Position* pos, uint32_t loc) {
    unsigned char* p = node_get(t, pos->page, loc);
    if (!p) return -1;
    if (!is_leaf(p) || pos->index < 0 || pos->index >= node_count(p)) {
        cache_unpin(p);
        return fail(loc, KF_ERR_INDEX);
    }
    if (pos->index + 1 < node_count(p)) {
        take_entry(t, pos, pos->page, pos->index + 1, p);
        cache_unpin(p);
        return 1;
    }
    uint32_t next = kf_get_u32(p + N_NEXT);
    cache_unpin(p);
    if (next == 0) {
        set_after_end(t, pos);
        return KF_AFTER_LAST;
    }
    // On failure the position is restored, so it still names its old entry.
    Position keep = *pos;
    if (go_leaf_start(t, pos, next, loc) < 0) {
        *pos = keep;
        return -1;
    }
    return 1;
}

int step_prev(Tree& t, Position* pos, uint32_t loc) {
    unsigned char* p = node_get(t, pos->page, loc);
    if (!p) return -1;
    if (!is_leaf(p) || pos->index < 0 || pos->index >= node_count(p)) {
        cache_unpin(p);
        return fail(loc, KF_ERR_INDEX);
    }
    if (pos->index > 0) {
        take_entry(t, pos, pos->page, pos->index - 1, p);
        cache_unpin(p);
        return 1;
    }
    // At entry 0 the step follows the prev link to the last entry of the previous leaf; with no
    // previous leaf the position goes before the first entry.
    uint32_t prev = kf_get_u32(p + N_PREV);
    cache_unpin(p);
    if (prev == 0) {
        set_before_first(t, pos);
        return KF_BEFORE_FIRST;
    }
    Position keep = *pos;
    if (go_leaf_end(t, pos, prev, loc) < 0) {
        *pos = keep;
        return -1;
    }
    return 1;
}

int from_last(Tree& t, Position* pos, uint32_t loc) {
    // An empty tree leaves the position before the first entry.
    if (t.hdr->root == 0 || t.hdr->last_leaf == 0) {
        set_before_first(t, pos);
        return KF_BEFORE_FIRST;
    }
    return go_leaf_end(t, pos, t.hdr->last_leaf, loc);
}

int from_first(Tree& t, Position* pos, uint32_t loc) {
    if (t.hdr->root == 0 || t.hdr->first_leaf == 0) {
        set_after_end(t, pos);
        return KF_AFTER_LAST;
    }
    return go_leaf_start(t, pos, t.hdr->first_leaf, loc);
}

int give(const Position& pos, int rc, uint32_t* value) {
    // The position's value is copied out only when the result is 1.
    if (rc == 1 && value) *value = pos.value;
    return rc;
}

// Runs body inside the read frame of the handle's file.
template <typename F>
int with_read(KeyFileHandle* h, uint32_t op, F body) {
    set_op(op);
    if (!check_handle(h)) return -1;
    kf_clear_error();
    set_op(op);
    if (begin_read(h->file) < 0) {
        end_op(h->file);
        return -1;
    }
    Tree t = tree_of(h);
    int rc = body(t);
    // An error recorded by the body is recorded again after end_op, so it is the one reported; a
    // failing end_op turns a successful body into -1.
    uint32_t err = kf_last_error(), loc = kf_last_location();
    if (end_op(h->file) < 0 && rc >= 0) return -1;
    if (err) fail(loc, err);
    return rc;
}

}  // namespace
}  // namespace kfi

using namespace kfi;

int kf_default_compare(const void* a, int al, const void* b, int bl) {
    return kfi::default_compare_inline(a, al, b, bl);
}

int kf_first(KeyFileHandle* h, uint32_t* value) {
    // The position goes to the first entry of the first leaf, or after the end when the tree is
    // empty.
    return with_read(h, KF_OP_FIRST, [&](Tree& t) {
        return give(h->current, from_first(t, &h->current, LOC_FIRST), value);
    });
}

int kf_next(KeyFileHandle* h, uint32_t* value) {
    return with_read(h, KF_OP_NEXT, [&](Tree& t) {
        Position* pos = &h->current;
        if (pos->state == KF_BEFORE_FIRST) return give(*pos, from_first(t, pos, LOC_NEXT), value);
        if (pos->state != KF_ON_ENTRY) return int(KF_AFTER_LAST);
        int c = check_position(t, pos);
        if (c < 0) return -1;
        if (c == 1) {
            // After a move, pos already stands on the entry that followed the vanished one; that
            // counts as the next entry, so no step is taken.
            set_warning(LOC_NEXT, KF_WARN_MOVED);
            return give(*pos, pos->state, value);
        }
        return give(*pos, step_next(t, pos, LOC_NEXT), value);
    });
}

int kf_prev(KeyFileHandle* h, uint32_t* value) {
    return with_read(h, KF_OP_PREV, [&](Tree& t) {
        Position* pos = &h->current;
        if (pos->state == KF_BEFORE_FIRST) return int(KF_BEFORE_FIRST);
        if (pos->state == KF_AFTER_LAST) return give(*pos, from_last(t, pos, LOC_PREV), value);
        int c = check_position(t, pos);
        if (c < 0) return -1;
        // After a move, pos stands on the following entry, so stepping back from it reaches the
        // entry before the vanished one. If nothing followed, the last entry is taken.
        if (c == 1 && pos->state == KF_AFTER_LAST)
            return give(*pos, from_last(t, pos, LOC_PREV), value);
        return give(*pos, step_prev(t, pos, LOC_PREV), value);
    });
}

int kf_key(KeyFileHandle* h, void* buffer, int max_length) {
    return with_read(h, KF_OP_KEY, [&](Tree& t) {
        Position* pos = &h->current;
        if (pos->state != KF_ON_ENTRY) return pos->state;
        int c = check_position(t, pos);
        if (c < 0) return -1;
        if (c == 1) set_warning(LOC_KEY, KF_WARN_MOVED);
        if (pos->state != KF_ON_ENTRY) return pos->state;
        int n = int(pos->key.size());
        // At most max_length bytes are copied, with no terminator. A negative max_length copies
        // nothing, and a cut key still returns 1.
        if (max_length < n) n = max_length < 0 ? 0 : max_length;
        if (n > 0 && buffer) memcpy(buffer, pos->key.data(), size_t(n));
        return 1;
    });
}

int kf_key_length(KeyFileHandle* h, int* length) {
    return with_read(h, KF_OP_KEY_LENGTH, [&](Tree& t) {
        Position* pos = &h->current;
        if (pos->state != KF_ON_ENTRY) return pos->state;
        int c = check_position(t, pos);
        if (c < 0) return -1;
        if (c == 1) set_warning(LOC_KEY, KF_WARN_MOVED);
        if (pos->state != KF_ON_ENTRY) return pos->state;
        if (length) *length = int(pos->key.size());
        return 1;
    });
}

int kf_locate(KeyFileHandle* h, const void* key, int key_length, uint32_t* value) {
    return with_read(h, KF_OP_LOCATE, [&](Tree& t) {
        if (key_length < 0 || (key_length > 0 && !key))
            return fail(LOC_LOCATE, KF_ERR_KEY_TOO_LONG);
        bool exact;
        // Seeks with value 0, so it lands on the first entry whose key is not less; under an equal
        // key, that is the first entry whose value, read as signed, is at least 0.
        int r = seek(t, &h->current, key, key_length, 0, &exact, LOC_LOCATE);
        if (r != 1) return r;
        const Position& pos = h->current;
        int c = t.cmp(key, key_length, pos.key.data(), int(pos.key.size()));
        if (value) *value = pos.value;
        // EQUAL compares keys only, using the handle's cmp.
        return c == 0 ? int(KF_LOCATE_EQUAL) : int(KF_LOCATE_GREATER);
    });
}

int kf_save_position(KeyFileHandle* h) {
    set_op(KF_OP_SAVE_POSITION);
    if (!check_handle(h)) return -1;
    // Copies the position as it stands, without touching the file.
    h->saved = h->current;
    return 1;
}

int kf_restore_position(KeyFileHandle* h, uint32_t* value) {
    return with_read(h, KF_OP_RESTORE_POSITION, [&](Tree& t) {
        if (h->saved.state == KF_NOTHING_SAVED) return fail(LOC_RESTORE, KF_ERR_NO_SAVED);
        h->current = h->saved;
        int c = check_position(t, &h->current);
        if (c < 0) return -1;
        if (h->current.state != KF_ON_ENTRY) return c == 1 ? int(KF_AFTER_LAST) : 1;
        if (value) *value = h->current.value;
        // 3 reports that the saved entry was gone and the position moved to the entry after it.
        return c == 1 ? 3 : 1;
    });
}

int kf_insert(KeyFileHandle* h, const void* key, int key_length, uint32_t value, int duplicates) {
    set_op(KF_OP_INSERT);
    if (!check_handle(h)) return -1;
    kf_clear_error();
    set_op(KF_OP_INSERT);
    OpenKeyFile* f = h->file;
    // A key must fit, with 28 more bytes, both within the buffer size and within one page.
    if (key_length < 0 || (key_length > 0 && !key) ||
        uint32_t(key_length) + 28 > kf_buffer_size() ||
        uint32_t(key_length) + 28 > f->file.page_size) {
        set_op(KF_OP_INSERT);
        return fail(LOC_INSERT, KF_ERR_KEY_TOO_LONG);
    }
    set_op(KF_OP_INSERT);
    if (h->read_only) return fail(LOC_INSERT, KF_ERR_READ_ONLY);
    if (begin_write(f) < 0) {
        end_op(f);
        return -1;
    }
    Tree t = tree_of(h);
    int rc = 1;
    // An empty tree first gets a single empty leaf as root, first leaf and last leaf, with height
    // 1.
    if (t.hdr->root == 0) {
        uint32_t pg;
        rc = alloc_page(t, &pg);
        if (rc > 0) {
            Node leaf;
            leaf.leaf = true;
            rc = node_store(t, pg, leaf, LOC_INSERT);
            if (rc > 0) {
                t.hdr->root = t.hdr->first_leaf = t.hdr->last_leaf = pg;
                t.hdr->height = 1;
            }
        }
    }
    uint32_t leaf_pg = 0;
    // An empty key may come with a null pointer, so SmallKey is given an empty literal instead.
    SmallKey k(static_cast<const char*>(key ? key : ""), size_t(key_length));
    if (rc > 0) rc = node_for(t, k, value, 0, &leaf_pg);
    if (rc > 0) {
        // Duplicate checks at the leaf, across leaf boundaries too.
        unsigned char* p = node_get(t, leaf_pg, LOC_INSERT);
        if (!p) {
            rc = -1;
        } else if (!is_leaf(p)) {
            cache_unpin(p);
            rc = fail(LOC_INSERT, KF_ERR_CORRUPT);
        } else {
            Found fd = node_search(t, p, key, key_length, value);
            int count = node_count(p);
            uint32_t prev = kf_get_u32(p + N_PREV), next = kf_get_u32(p + N_NEXT);
            bool dup = false;
            // Unless duplicates are allowed, an equal key with any value in a neighbouring slot is
            // rejected. Entries order by key first, so an equal key can only sit next to the
            // insertion point.
            if (!fd.exact && !duplicates) {
                if (fd.pos < count &&
                    t.cmp(key, key_length, slot_key(p, fd.pos), slot_key_len(p, fd.pos)) == 0)
                    dup = true;
                if (fd.pos > 0 && t.cmp(key, key_length, slot_key(p, fd.pos - 1),
                                        slot_key_len(p, fd.pos - 1)) == 0)
                    dup = true;
            }
            if (fd.exact) {
                rc = fail(LOC_INSERT, KF_ERR_EXISTS);
            } else if (dup) {
                rc = fail(LOC_INSERT, KF_ERR_DUPLICATE);
            } else if (!duplicates && ((fd.pos == 0 && prev) || (fd.pos == count && next))) {
                uint32_t other = fd.pos == 0 ? prev : next;
                unsigned char* q = node_get(t, other, LOC_INSERT);
                if (!q) {
                    rc = -1;
                } else {
                    int qi = fd.pos == 0 ? node_count(q) - 1 : 0;
                    if (is_leaf(q) && qi >= 0 && qi < node_count(q) &&
                        t.cmp(key, key_length, slot_key(q, qi), slot_key_len(q, qi)) == 0)
                        rc = fail(LOC_INSERT, KF_ERR_DUPLICATE);
                    cache_unpin(q);
                }
            }
            // The fast path writes the pinned page directly and sets rc to 2, which skips place
            // below. When the entry does not fit, the page is unpinned unchanged.
            if (rc > 0 && leaf_insert_in_place(t, p, fd.pos, key, key_length, value)) {
                rc = cache_release(t.cf, p, false) < 0 ? fail(LOC_INSERT, KF_ERR_WRITE) : 2;
            } else {
                cache_unpin(p);
            }
        }
    }
    // rc 1 here means the in-place insert did not fit. place then moves entries or splits, and its
    // results 3 and 5 become 1.
    if (rc == 1) {
        Item e;
        e.key = k;
        e.value = value;
        rc = place(t, leaf_pg, std::move(e), true);
        if (rc > 0) rc = 1;
    }
    uint32_t err = kf_last_error(), loc = kf_last_location();
    t.hdr->entries++;
    if (finish_modify(f) < 0 && rc > 0) {
        rc = -1;
        err = kf_last_error();
        loc = kf_last_location();
    }
    end_op(f);
    set_op(KF_OP_INSERT);
    if (rc < 0) return fail(loc, err);
    kf_clear_error();
    set_op(KF_OP_INSERT);
    return 1;
}

int kf_delete(KeyFileHandle* h, const void* key, int key_length, uint32_t value) {
    set_op(KF_OP_DELETE);
    if (!check_handle(h)) return -1;
    kf_clear_error();
    set_op(KF_OP_DELETE);
    if (h->read_only) return fail(LOC_DELETE, KF_ERR_READ_ONLY);
    if (key_length < 0 || (key_length > 0 && !key)) return fail(LOC_DELETE, KF_ERR_NOT_FOUND);
    OpenKeyFile* f = h->file;
    if (begin_write(f) < 0) {
        end_op(f);
        return -1;
    }
    Tree t = tree_of(h);
    int rc = 1;
    // This handle's positions on the entry move to the next entry first.
    for (Position* pos : {&h->current, &h->saved}) {
        if (rc < 0 || pos->state != KF_ON_ENTRY || pos->value != value ||
            t.cmp(pos->key.data(), int(pos->key.size()), key, key_length) != 0)
            continue;
        int c = check_position(t, pos);
        if (c < 0) {
            rc = -1;
        } else if (c == 0 && pos->state == KF_ON_ENTRY) {
            if (step_next(t, pos, LOC_DELETE) == -1) rc = -1;
        }
    }
    if (rc > 0) rc = tree_delete(t, key, key_length, value);
    uint32_t err = kf_last_error(), loc = kf_last_location();
    t.hdr->entries--;
    if (finish_modify(f) < 0 && rc > 0) {
        rc = -1;
        err = kf_last_error();
        loc = kf_last_location();
    }
    end_op(f);
    set_op(KF_OP_DELETE);
    if (rc < 0) return fail(loc, err);
    kf_clear_error();
    set_op(KF_OP_DELETE);
    return 1;
}

// Finds the first entry not less than key_text and succeeds when key_text, compared byte for byte
// over strlen(key_text), begins that entry's key. The key, cut to 99 bytes, is then copied back
// into key_text with a terminator, so key_text needs room for up to 100 bytes.
int kf_find(KeyFileHandle* h, char* key_text, int key_length, uint32_t* value) {
    if (!key_text) return 0;
    uint32_t v = 0;
    int r = kf_locate(h, key_text, key_length, &v);
    if (r != KF_LOCATE_EQUAL && r != KF_LOCATE_GREATER) return 0;
    int kl = 0;
    if (kf_key_length(h, &kl) != 1) return 0;
    char buf[100];
    if (kl > 99) kl = 99;
    if (kf_key(h, buf, kl) != 1) return 0;
    buf[kl] = 0;
    size_t n = strlen(key_text);
    if (n > size_t(kl) || memcmp(buf, key_text, n) != 0) return 0;
    memcpy(key_text, buf, size_t(kl) + 1);
    if (value) *value = v;
    return 1;
}

int kf_find_all(KeyFileHandle* h, const void* key, int key_length, uint32_t** out, int max,
                int restart) {
    // Sought keys are limited to 255 bytes, the most that matches compares against.
    if (!out || !*out || max <= 0 || key_length < 0 || key_length > 255 || (key_length > 0 && !key))
        return 0;
    uint32_t v = 0;
    // A restart saves the first entry as the position and then locates the key; without a restart,
    // the saved position is where the last call stopped.
    if (restart) {
        kf_first(h, nullptr);
        kf_save_position(h);
        int r = kf_locate(h, key, key_length, &v);
        if (r != KF_LOCATE_EQUAL && r != KF_LOCATE_GREATER) return 0;
    } else {
        int r = kf_restore_position(h, &v);
        if (r != 1 && r != 3) return 0;
    }
    unsigned char buf[256];
    // An entry matches when its key, cut at 255 bytes, begins with the sought bytes.
    auto matches = [&]() {
        int kl = 0;
        if (kf_key_length(h, &kl) != 1) return false;
        if (kl > 255) kl = 255;
        if (kl < key_length) return false;
        if (kf_key(h, buf, kl) != 1) return false;
        return key_length == 0 || memcmp(buf, key, size_t(key_length)) == 0;
    };
    if (!matches()) return 0;
    **out = v;
    int count = 1;
    while (count < max) {
        int r = kf_next(h, &v);
        if (r != 1 || !matches()) break;
        // *out advances before each further store, so it ends on the last value written, not past
        // it.
        ++*out;
        **out = v;
        ++count;
    }
    // A full batch moves one entry further and saves that position, so a call with restart 0
    // continues from there.
    if (count == max) {
        kf_next(h, nullptr);
        kf_save_position(h);
    }
    return count;
}
