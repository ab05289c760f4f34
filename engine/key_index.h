// Key index internals shared by its parts: the node-change types, the
// in-place reads of node pages (kept inline: every search and move runs
// through them), the functions one part calls in another, and the frames
// that every public call of the index runs in.
//
// Reads search page bytes in place. Every change leaves the key area
// packed by one rule: keys in entry order ending at the page end, one
// stored copy per run of equal keys. The usual inserts and moves edit the
// page bytes directly; the other changes decode a node into a list of
// items, edit the list and encode it back. In an interior node item 0 is
// the first child (no key) and item i is slot i - 1.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_internal.h"

namespace kfi {

// A key held by value: short keys (the usual ones) live inside the object,
// so that decoding and moving node entries allocates nothing for them.
class SmallKey {
  public:
    SmallKey() = default;
    SmallKey(const char* p, size_t n) { assign(p, n); }
    SmallKey(const SmallKey& o) { assign(o.data(), o.size()); }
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

struct Item {
    uint32_t child = 0;
    uint32_t value = 0;
    bool has_key = true;
    SmallKey key;
};

struct Node {
    bool leaf = true;
    uint32_t prev = 0, next = 0;
    std::vector<Item> items;
};

// One step of a walk down the tree: a node and the item index taken there.
struct Step {
    uint32_t page;
    int index;
};

// One operation on one file.
struct Tree {
    KeyFileHandle* h;
    OpenKeyFile* f;
    CachedFile* cf;
    Header* hdr;
    uint32_t ps;
    kf_compare_fn cmp;
};

inline Tree tree_of(KeyFileHandle* h) {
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

inline bool page_ok(const Tree& t, uint32_t pg) { return pg >= 1 && pg <= t.hdr->highest; }

// A pinned, checked node page, or null with the error recorded.
inline unsigned char* node_get(Tree& t, uint32_t pg, uint32_t loc) {
    if (!page_ok(t, pg)) {
        fail(loc, KF_ERR_CORRUPT);
        return nullptr;
    }
    t.cf->highest = t.hdr->highest;
    unsigned char* p = cache_get(t.cf, pg);
    if (!p) {
        fail(loc, KF_ERR_READ);
        return nullptr;
    }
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

inline bool is_leaf(const unsigned char* p) { return kf_get_u32(p + N_FIRST_CHILD) == kLeafMarker; }
inline int node_count(const unsigned char* p) {
    return static_cast<int16_t>(kf_get_u16(p + N_COUNT));
}
inline uint32_t slot_size(const unsigned char* p) { return is_leaf(p) ? kLeafSlot : kInteriorSlot; }
inline const unsigned char* slot_at(const unsigned char* p, int i) {
    return p + kNodeHeaderSize + uint32_t(i) * slot_size(p);
}
inline const unsigned char* slot_key(const unsigned char* p, int i) {
    return p + kf_get_u16(slot_at(p, i));
}
inline int slot_key_len(const unsigned char* p, int i) { return kf_get_u16(slot_at(p, i) + 2); }
inline uint32_t slot_value(const unsigned char* p, int i) { return kf_get_u32(slot_at(p, i) + 4); }
// Child of item ci (0 = first child, i = slot i - 1).
inline uint32_t child_at(const unsigned char* p, int ci) {
    return ci == 0 ? kf_get_u32(p + N_FIRST_CHILD) : kf_get_u32(slot_at(p, ci - 1) + 8);
}

struct FoldTable {
    unsigned char t[256];
    FoldTable() {
        for (int i = 0; i < 256; ++i)
            t[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 32 : i);
    }
};
inline const FoldTable kFold;

// The default ordering (see kf_default_compare), inlined into searches.
inline int default_compare_inline(const void* a, int al, const void* b, int bl) {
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
            if (wx != wy) break;
            i += 8;
        }
        while (i < n && x[i] == y[i]) ++i;
        if (i >= n) break;
        int cx = kFold.t[x[i]], cy = kFold.t[y[i]];
        if (cx != cy) return cx - cy;
        ++i;
    }
    return al < bl ? -1 : (al > bl ? 1 : 0);
}

struct Found {
    int pos;     // first slot not less than the sought entry
    bool exact;  // slot pos equals it
};

// Binary search of the slots of a node for (key, value).
inline Found node_search(const Tree& t, const unsigned char* p, const void* key, int klen,
                         uint32_t value) {
    int count = node_count(p);
    int low = 0, high = count - 1, mid = 0, c = 1;
    const unsigned char* slots = p + kNodeHeaderSize;
    const uint32_t slot = slot_size(p);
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
    r.pos = count > 0 ? mid + (c > 0 ? 1 : 0) : 0;
    return r;
}

// Child item index for a descent in an interior node.
inline int descend_index(const Found& f) { return f.exact ? f.pos + 1 : f.pos; }

// ---- node encoding, pages and parents (key_nodes.cc) ------------------------------------------

int node_decode(Tree& t, uint32_t pg, Node* n, uint32_t loc);
// Whether two items store their key once (equal keys of the same length).
bool keys_share(const Tree& t, const Item& a, const Item& b);
// Bytes the node would use on its page.
uint32_t node_size(const Tree& t, const Node& n);
int node_store(Tree& t, uint32_t pg, const Node& n, uint32_t loc);
// Sets one u32 field of a node page in place.
int node_set_field(Tree& t, uint32_t pg, uint32_t field, uint32_t v, uint32_t loc);
// Index in n.items where the entry (key, value) belongs, and whether it is there.
int item_position(const Tree& t, const Node& n, const SmallKey& key, uint32_t value, bool* exact);
int alloc_page(Tree& t, uint32_t* out);
// Unlinks a node from its level and puts its page on the free list.
int free_page(Tree& t, uint32_t pg);
// First entry of the leftmost leaf under pg; *levels = first-child hops taken.
int leftmost_first(Tree& t, uint32_t pg, SmallKey* key, uint32_t* value, int* levels);
// The separator item for node pg: its first entry, pointing at pg.
int separator_of(Tree& t, uint32_t pg, Item* out);
// The interior node holding the pointer to pg, and the item index there.
int find_parent(Tree& t, uint32_t pg, uint32_t* parent, int* index);

// ---- insert (key_insert.cc)
// ----------------------------------------------------------------------

// Whether an insert into a full leaf makes its moves to the neighbours, or
// its split, on the pages where the entries lie (the usual way) or by
// decoding the nodes into items; both leave the same bytes, and checks
// compare the two.
extern bool g_moves_in_place;
// Whether those moves, and the moves of an interior node's items that a new
// separator overfills, are made by editing the slots and key areas of the
// pages directly when no run of equal keys is cut or meets another (the
// usual way), rather than by re-packing each page from views of its
// entries or by decoding the nodes; all leave the same bytes.
extern bool g_moves_on_bytes;

// ---- positions (key_cursor.cc) ------------------------------------------------------------------

// Checks a position taken before the file changed. 0 = it stands, 1 = the
// entry was gone and pos moved to the entry now in its place (or after the
// end), -1 = failure.
int check_position(Tree& t, Position* pos);
// Moves pos one entry on: 1, or -3 / -2 past the end / before the start.
int step_next(Tree& t, Position* pos, uint32_t loc);
int step_prev(Tree& t, Position* pos, uint32_t loc);

// ---- operation frames -------------------------------------------------------------

// Runs body inside the read frame of the handle's file; returns what body
// returns, with the error body recorded.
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
    uint32_t err = kf_last_error(), loc = kf_last_location();
    if (end_op(h->file) < 0 && rc >= 0) return -1;
    if (err) fail(loc, err);
    return rc;
}

// Runs a change inside the write frame of the handle's file: check (before
// any lock) may refuse the call; body makes the change. The entry count
// moves by entry_step whatever body returns; the change is then finished
// (journaled and written for a shared file) and the locks released. 1, or
// -1 with the first error recorded.
template <typename C, typename F>
int with_write(KeyFileHandle* h, uint32_t op, int32_t entry_step, C check, F body) {
    set_op(op);
    if (!check_handle(h)) return -1;
    kf_clear_error();
    set_op(op);
    if (check() < 0) return -1;
    OpenKeyFile* f = h->file;
    if (begin_write(f) < 0) {
        end_op(f);
        return -1;
    }
    Tree t = tree_of(h);
    int rc = body(t);
    uint32_t err = kf_last_error(), loc = kf_last_location();
    t.hdr->entries += uint32_t(entry_step);
    if (finish_modify(f) < 0 && rc > 0) {
        rc = -1;
        err = kf_last_error();
        loc = kf_last_location();
    }
    end_op(f);
    set_op(op);
    if (rc < 0) return fail(loc, err);
    kf_clear_error();
    set_op(op);
    return 1;
}

}  // namespace kfi
