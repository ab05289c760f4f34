// Key index insert: placing an entry in its leaf, in place when it fits,
// else after moving entries to the neighbours under the same parent, else
// by a byte-balanced split into two or three nodes; separators one level
// up follow.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/key_index.h"

namespace kfi {

bool g_moves_in_place = true;
bool g_moves_on_bytes = true;

namespace {

// ---- insert -------------------------------------------------------------------------------------

int place(Tree& t, uint32_t pg, Item e, bool may_move);
int move_interior_bytes(Tree& t, uint32_t pg, const Item& e);

// Puts item e into the decoded node n where it belongs; an entry next to
// an equal key takes that key's stored spelling. Returns its index, or -1
// when the entry is there already (n unchanged).
int add_item(const Tree& t, Node& n, Item e) {
    bool exact;
    size_t at = size_t(item_position(t, n, e.key, e.value, &exact));
    if (exact) return -1;
    size_t first = n.leaf ? 0 : 1;
    if (at > first && keys_share(t, n.items[at - 1], e))
        e.key = n.items[at - 1].key;
    else if (at < n.items.size() && keys_share(t, n.items[at], e))
        e.key = n.items[at].key;
    n.items.insert(n.items.begin() + at, std::move(e));
    return int(at);
}

// Replaces the parent's separator for child c (item index ci of parent)
// with the first entry now under c.
int replace_separator(Tree& t, uint32_t parent, int ci, uint32_t c) {
    Node pn;
    if (node_decode(t, parent, &pn, LOC_MOVE) < 0) return -1;
    if (ci < 1 || size_t(ci) >= pn.items.size() || pn.items[ci].child != c)
        return fail(LOC_MOVE, KF_ERR_CORRUPT);
    Item sep;
    if (separator_of(t, c, &sep) < 0) return -1;
    const Item& old = pn.items[ci];
    if (old.value == sep.value && old.key.size() == sep.key.size() &&
        (sep.key.empty() || memcmp(old.key.data(), sep.key.data(), sep.key.size()) == 0))
        return 1;  // already the first entry under c
    pn.items.erase(pn.items.begin() + ci);
    // The new separator mostly fits where the old one was: one store.
    Node both = pn;
    if (add_item(t, both, sep) >= 0 && node_size(t, both) <= t.ps)
        return node_store(t, parent, both, LOC_MOVE);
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
    if (i > 0 && keys_share(t, slots[i - 1], slots[i])) return slot;
    return slot + uint32_t(slots[i].key.size());
}

int64_t iabs(int64_t v) { return v < 0 ? -v : v; }

// The byte-balanced cut of a node's slots: b[i] is what slot i (the new
// entry left out) adds to its page, the new entry (adding N) goes at slot
// position p, and rskip slots after it stay out of the right part's sum
// (an interior node's slot that moves up). Returns the slot position where
// the right part starts, counting the new entry: the new entry stays left
// when the left part is the lighter one.
size_t balanced_cut(const std::vector<uint32_t>& b, int64_t N, size_t p, size_t rskip,
                    bool new_entry_weighs_right, int64_t usable) {
    size_t cnt = b.size();
    auto sum = [&](size_t from, size_t to) {
        int64_t s = 0;
        for (size_t i = from; i < to && i < cnt; ++i) s += b[i];
        return s;
    };
    int64_t L = sum(0, p), R = sum(p + rskip, cnt);
    size_t sp = p;
    if (L <= R && L + N < usable) {
        L += N;
        while (L < R && sp < cnt) {
            int64_t s = b[sp];
            if (L + s >= usable || iabs(R - (L + s)) >= iabs(R - L)) break;
            L += s;
            ++sp;
            R = sum(sp + rskip, cnt);
        }
        return sp + 1;  // slots [0, sp) and the new entry stay left
    }
    if (new_entry_weighs_right) R += N;
    while (L > R && sp > 2) {
        int64_t s = b[sp - 1];
        if (R + s >= usable || iabs(L - (R + s)) >= iabs(L - R)) break;
        R += s;
        --sp;
        L = sum(0, sp);
    }
    return sp;  // slots [sp, cnt) and the new entry go right
}

// Where to cut the items of an overfull node n (which holds the new entry
// at index e).
size_t split_cut(const Tree& t, const Node& n, size_t e) {
    uint32_t slot = n.leaf ? kLeafSlot : kInteriorSlot;
    size_t first = n.leaf ? 0 : 1;  // first item that is a slot
    std::vector<Item> slots(n.items.begin() + first, n.items.end());
    size_t p = e - first;  // slot position of the new entry
    Item ne = slots[p];
    slots.erase(slots.begin() + p);
    size_t cnt = slots.size();
    std::vector<uint32_t> b(cnt);
    for (size_t i = 0; i < cnt; ++i) b[i] = slot_bytes(t, slots, i, slot);
    int64_t N = slot;
    if (!(p > 0 && keys_share(t, slots[p - 1], ne))) N += int64_t(ne.key.size());
    return first + balanced_cut(b, N, p, n.leaf ? 0 : 1, n.leaf, t.ps - kNodeHeaderSize);
}

Node part_of(const Node& n, size_t from, size_t to) {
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
    for (const Node& part : parts)
        if (node_size(t, part) > t.ps) return fail(LOC_SPLIT, KF_ERR_KEY_TOO_LONG);
    std::vector<uint32_t> pages{pg};
    for (size_t i = 1; i < parts.size(); ++i) {
        uint32_t np;
        if (alloc_page(t, &np) < 0) return -1;
        pages.push_back(np);
    }
    uint32_t old_next = n.next;
    for (size_t i = 0; i < parts.size(); ++i) {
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

// Bytes an item adds in front of a node's keyed items whose first is next
// (null when none): its slot, and its key unless next shares it.
uint32_t bytes_before(const Tree& t, uint32_t slot, const Item& x, const Item* next) {
    return slot + uint32_t(x.key.size()) -
           (next && keys_share(t, x, *next) ? uint32_t(next->key.size()) : 0);
}

// Bytes an item adds behind a node's keyed items whose last is prev.
uint32_t bytes_after(const Tree& t, uint32_t slot, const Item* prev, const Item& x) {
    return slot + (prev && keys_share(t, *prev, x) ? 0 : uint32_t(x.key.size()));
}

// Moves items of the overfull node n towards its neighbours under the same
// parent (right first, then left) while they fit there. Returns 1 when
// everything is placed, 2 when entries moved but the new entry (item e of
// n) is still to be placed, 0 when nothing moved, -1 on failure.
//
// Each entry is tried on its own, in the order below, and moves only when
// the neighbour then still fits its page; the sizes are kept up to date
// entry by entry instead of trying each move on a copy of the neighbour.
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
    const uint32_t slot = n.leaf ? kLeafSlot : kInteriorSlot;
    const uint32_t ps = t.ps;
    uint32_t n_size = node_size(t, n);
    // The last keyed item of n before item i (null when none).
    auto keyed_before = [&](size_t i) -> const Item* {
        return i == 0 || !n.items[i - 1].has_key ? nullptr : &n.items[i - 1];
    };
    if (size_t(ci) + 1 < pn.items.size()) {
        rpg = pn.items[ci + 1].child;
        if (node_decode(t, rpg, &r, LOC_MOVE) < 0) return -1;
        if (r.leaf != n.leaf) return fail(LOC_MOVE, KF_ERR_CORRUPT);
        uint32_t r_size = node_size(t, r);
        // Items that go to the front of r, nearest to r's old items first.
        // In an interior r the item in front (no key) takes the separator
        // of its child as its key when another item comes in front of it.
        std::vector<Item> front;
        size_t keyed_from = r.leaf ? 0 : 1;  // first keyed item of r's old items
        while (n_size > ps && n.items.size() > 1) {
            Item& x = n.items.back();
            uint32_t add;
            Item sep;
            if (n.leaf) {
                const Item* next = !front.empty()                ? &front.back()
                                   : keyed_from < r.items.size() ? &r.items[keyed_from]
                                                                 : nullptr;
                add = bytes_before(t, slot, x, next);
            } else {
                if (r.items.empty()) break;
                const Item& head = front.empty() ? r.items[0] : front.back();
                if (separator_of(t, head.child, &sep) < 0) return -1;
                const Item* next = front.size() >= 2             ? &front[front.size() - 2]
                                   : !front.empty()              ? &r.items[0]
                                   : keyed_from < r.items.size() ? &r.items[keyed_from]
                                                                 : nullptr;
                if (front.size() == 1 && !r.items[0].has_key) next = nullptr;
                add = bytes_before(t, slot, sep, next);
            }
            if (r_size + add > ps) break;
            r_size += add;
            n_size -= bytes_after(t, slot, keyed_before(n.items.size() - 1), x);
            if (!n.leaf) {
                // The item in front gets its key; the one coming in has none.
                Item& head = front.empty() ? r.items[0] : front.back();
                head = std::move(sep);
                x.has_key = false;
                x.key.clear();
                x.value = 0;
            }
            front.push_back(std::move(x));
            if (n.items.size() - 1 == e_idx) *e_in_n = false;
            n.items.pop_back();
            moved_right = true;
        }
        if (!front.empty()) {
            std::vector<Item> items;
            items.reserve(front.size() + r.items.size());
            for (size_t i = front.size(); i-- > 0;) items.push_back(std::move(front[i]));
            for (Item& it : r.items) items.push_back(std::move(it));
            r.items = std::move(items);
        }
    }
    if (n_size > ps && ci > 0) {
        lpg = pn.items[ci - 1].child;
        if (node_decode(t, lpg, &l, LOC_MOVE) < 0) return -1;
        if (l.leaf != n.leaf) return fail(LOC_MOVE, KF_ERR_CORRUPT);
        uint32_t l_size = node_size(t, l);
        // Items of n from its front that went left: n loses them at the end.
        size_t gone = 0;
        auto last_keyed = [&]() -> const Item* {
            for (size_t i = l.items.size(); i-- > 0;)
                if (l.items[i].has_key) return &l.items[i];
            return nullptr;
        };
        const Item* l_last = last_keyed();
        while (n_size > ps && n.items.size() - gone > 1 && *e_in_n) {
            Item x = n.items[gone];
            if (!n.leaf && separator_of(t, x.child, &x) < 0) return -1;
            uint32_t add = bytes_after(t, slot, l_last, x);
            if (l_size + add > ps) break;
            l_size += add;
            // n's first keyed item goes (in an interior node the first
            // child's item, with no key, goes and the next item loses its key).
            size_t k = n.leaf ? gone : gone + 1;
            const Item* next = k + 1 < n.items.size() ? &n.items[k + 1] : nullptr;
            n_size -= bytes_before(t, slot, n.items[k], next);
            l.items.push_back(std::move(x));
            l_last = &l.items.back();
            if (e_idx == 0) *e_in_n = false;
            ++gone;
            --e_idx;
            moved_left = true;
        }
        if (gone > 0) {
            n.items.erase(n.items.begin(), n.items.begin() + gone);
            if (!n.leaf) {
                n.items[0].has_key = false;
                n.items[0].key.clear();
                n.items[0].value = 0;
            }
        }
    }
    if (!moved_right && !moved_left) return 0;
    bool fits = n_size <= ps;
    Node keep = n;
    if (!fits) {
        if (!*e_in_n) return fail(LOC_MOVE, KF_ERR_CORRUPT);
        keep.items.erase(keep.items.begin() + e_idx);
        if (!keep.leaf && e_idx == 0 && !keep.items.empty()) keep.items[0].has_key = false;
    }
    if (moved_right && node_store(t, rpg, r, LOC_MOVE) < 0) return -1;
    if (moved_left && node_store(t, lpg, l, LOC_MOVE) < 0) return -1;
    if (node_store(t, pg, keep, LOC_MOVE) < 0) return -1;
    if (moved_right && replace_separator(t, parent, ci + 1, rpg) < 0) return -1;
    if (moved_left && refresh_separator(t, pg) < 0) return -1;
    return fits ? 1 : 2;
}

// Finds the node at the level of `level_page_hops` (0 = leaf) where entry
// (key, value) belongs; with `up`, also the node above it on the way down
// and the item index there (0 when the node found is the root).
int node_for(Tree& t, const SmallKey& key, uint32_t value, int hops_above_leaf, uint32_t* out,
             Step* up = nullptr) {
    uint32_t cur = t.hdr->root;
    int level = int(t.hdr->height) - 1;  // hops above leaf of the root
    Step above{0, 0};
    for (int guard = 0; guard <= int(t.hdr->height); ++guard) {
        if (level == hops_above_leaf) {
            *out = cur;
            if (up) *up = above;
            return 1;
        }
        unsigned char* p = node_get(t, cur, LOC_PLACE);
        if (!p) return -1;
        if (is_leaf(p) || node_count(p) < 0) {
            cache_unpin(p);
            break;
        }
        int ci = descend_index(node_search(t, p, key.data(), int(key.size()), value));
        uint32_t child = child_at(p, ci);
        cache_unpin(p);
        above = Step{cur, ci};
        cur = child;
        --level;
    }
    return fail(LOC_PLACE, KF_ERR_CORRUPT);
}

// Puts item e into node pg: in place when it fits, else after moving
// entries to neighbours, else by splitting. 1, 3 (split), 5 (moved) or -1.
int place(Tree& t, uint32_t pg, Item e, bool may_move) {
    if (may_move && g_moves_in_place && g_moves_on_bytes) {
        int r = move_interior_bytes(t, pg, e);
        if (r != -2) return r;
    }
    Node n;
    if (node_decode(t, pg, &n, LOC_PLACE) < 0) return -1;
    if (!n.leaf && n.items.empty()) return fail(LOC_PLACE, KF_ERR_NO_CHILD);
    if (!n.leaf && !e.has_key) return fail(LOC_PLACE, KF_ERR_CORRUPT);
    int added = add_item(t, n, std::move(e));
    if (added < 0) return fail(LOC_PLACE, KF_ERR_EXISTS);
    size_t at = size_t(added);
    if (node_size(t, n) <= t.ps) return node_store(t, pg, n, LOC_PLACE);
    Item saved = n.items[at];  // with the spelling it took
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
            if (leftmost_first(t, pg, &k, &v, &hops) < 0) return -1;
            uint32_t target;
            if (node_for(t, saved.key, saved.value, hops, &target) < 0) return -1;
            return place(t, target, std::move(saved), false);
        }
    }
    return split(t, pg, n, at);
}

// Inserts the entry (key, value, and child c in an interior node) at slot
// pos of the pinned node page p in place when it fits: the slot opens at
// pos, the key goes just below the key of the slot that was there (the page
// end when appending) and the keys of the earlier slots move down; next to
// an equal key the entry shares that key. Returns true when done (page
// still pinned, now changed).
bool node_insert_in_place(const Tree& t, unsigned char* p, int pos, const void* key, int klen,
                          uint32_t value, uint32_t c) {
    const uint32_t slot = slot_size(p);
    int n = node_count(p);
    uint32_t ks = kf_get_u16(p + N_KEY_START);
    uint32_t used = kNodeHeaderSize + uint32_t(n) * slot + (t.ps - ks);
    auto equal_at = [&](int i) {
        return slot_key_len(p, i) == klen && t.cmp(slot_key(p, i), klen, key, klen) == 0;
    };
    uint32_t off;
    uint32_t k = 0;
    if (pos > 0 && equal_at(pos - 1)) {
        off = kf_get_u16(slot_at(p, pos - 1));
    } else if (pos < n && equal_at(pos)) {
        off = kf_get_u16(slot_at(p, pos));
    } else {
        k = uint32_t(klen);
        off = 0;
    }
    if (used + slot + k > t.ps) return false;
    if (k > 0 || off == 0) {
        uint32_t x = pos < n ? kf_get_u16(slot_at(p, pos)) : t.ps;
        if (k > 0) {
            memmove(p + ks - k, p + ks, x - ks);
            for (int i = 0; i < pos; ++i) {
                unsigned char* s = p + kNodeHeaderSize + uint32_t(i) * slot;
                uint32_t o = kf_get_u16(s);
                if (o < x || (o == x && kf_get_u16(s + 2) == 0)) kf_put_u16(s, uint16_t(o - k));
            }
            memcpy(p + x - k, key, k);
        }
        off = x - k;
        ks -= k;
    }
    unsigned char* at = p + kNodeHeaderSize + uint32_t(pos) * slot;
    memmove(at + slot, at, size_t(n - pos) * slot);
    kf_put_u16(at, uint16_t(off));
    kf_put_u16(at + 2, uint16_t(klen));
    kf_put_u32(at + 4, value);
    if (slot == kInteriorSlot) kf_put_u32(at + 8, c);
    kf_put_u16(p + N_COUNT, uint16_t(n + 1));
    kf_put_u16(p + N_KEY_START, uint16_t(ks));
    return true;
}

// ---- edits of node page bytes --------------------------------------------------------------

// Whether two keys standing side by side are stored once (as keys_share).
bool same_key(const Tree& t, const unsigned char* a, uint32_t al, const unsigned char* b,
              uint32_t bl) {
    if (al != bl) return false;
    if (a == b) return true;
    int n = int(al);
    if (t.cmp == kf_default_compare) return default_compare_inline(a, n, b, n) == 0;
    return t.cmp(a, n, b, n) == 0;
}

// Whether the keys of the node page p lie as an encoding packs them: in
// slot order from the key start up to the page end, one copy per run of
// equal keys. The edits below move whole stretches of the key area and
// rely on it.
bool keys_packed(const unsigned char* p, uint32_t ps) {
    const uint32_t slot = slot_size(p);
    const int n = node_count(p);
    uint32_t cursor = kf_get_u16(p + N_KEY_START), prev_off = 0, prev_len = 0;
    const unsigned char* s = p + kNodeHeaderSize;
    for (int i = 0; i < n; ++i, s += slot) {
        uint32_t off = kf_get_u16(s), len = kf_get_u16(s + 2);
        if (i > 0 && off == prev_off && len == prev_len) continue;  // the run's one copy
        if (off != cursor) return false;
        cursor += len;
        prev_off = off;
        prev_len = len;
    }
    return cursor == ps;
}

// Gives slot j of the pinned interior page p the entry (key, value) in
// place of its own, when neither the old nor the new key is shared with a
// neighbouring slot, the new entry keeps slot j's place in the order and
// the page still fits: the keys of the earlier slots shift by the change
// in length. True when done (page still pinned, now changed); false leaves
// the page as it was.
bool replace_slot_bytes(const Tree& t, unsigned char* p, int j, const SmallKey& key,
                        uint32_t value) {
    const uint32_t slot = kInteriorSlot;
    const int n = node_count(p);
    const unsigned char* k = reinterpret_cast<const unsigned char*>(key.data());
    const uint32_t b = uint32_t(key.size());
    unsigned char* s = p + kNodeHeaderSize + uint32_t(j) * slot;
    const uint32_t o = kf_get_u16(s), a = kf_get_u16(s + 2);
    for (int side = j - 1; side <= j + 1; side += 2) {
        if (side < 0 || side >= n) continue;
        const unsigned char* q = slot_at(p, side);
        uint32_t qo = kf_get_u16(q), ql = kf_get_u16(q + 2);
        if (qo == o && ql == a) return false;  // the old key is a run's
        int c = compare_entries(t.cmp, k, int(b), value, p + qo, int(ql), kf_get_u32(q + 4));
        if (side < j ? c <= 0 : c >= 0) return false;     // the entry belongs elsewhere
        if (same_key(t, k, b, p + qo, ql)) return false;  // it would join a run
    }
    const uint32_t ks = kf_get_u16(p + N_KEY_START);
    if (kNodeHeaderSize + uint32_t(n) * slot + (t.ps - ks) + b > t.ps + a || !keys_packed(p, t.ps))
        return false;
    const uint32_t nks = ks + a - b, no = o + a - b;
    memmove(p + nks, p + ks, o - ks);
    if (nks > ks) memset(p + ks, 0, nks - ks);
    for (int i = 0; i < j; ++i) {
        unsigned char* q = p + kNodeHeaderSize + uint32_t(i) * slot;
        kf_put_u16(q, uint16_t(kf_get_u16(q) + a - b));
    }
    if (b > 0) memcpy(p + no, k, b);
    kf_put_u16(s, uint16_t(no));
    kf_put_u16(s + 2, uint16_t(b));
    kf_put_u32(s + 4, value);
    kf_put_u16(p + N_KEY_START, uint16_t(nks));
    return true;
}

// Drops the slots from j on of the pinned node page p whose keys lie packed
// and whose slot j does not share the key of slot j - 1: their keys are the
// top of the key area, and the keys below move up to the page end.
void drop_slots_from(unsigned char* p, int j, uint32_t ps) {
    const uint32_t slot = slot_size(p);
    const int n = node_count(p);
    if (j >= n) return;
    const uint32_t ks = kf_get_u16(p + N_KEY_START);
    const uint32_t o = kf_get_u16(slot_at(p, j)), d = ps - o;
    memmove(p + ks + d, p + ks, o - ks);
    memset(p + ks, 0, d);
    for (int i = 0; i < j; ++i) {
        unsigned char* q = p + kNodeHeaderSize + uint32_t(i) * slot;
        kf_put_u16(q, uint16_t(kf_get_u16(q) + d));
    }
    memset(p + kNodeHeaderSize + uint32_t(j) * slot, 0, uint32_t(n - j) * slot);
    kf_put_u16(p + N_COUNT, uint16_t(j));
    kf_put_u16(p + N_KEY_START, uint16_t(ks + d));
}

// Drops the first j slots of the pinned node page p whose keys lie packed
// and whose slot j does not share the key of slot j - 1: their keys are the
// bottom of the key area.
void drop_slots_before(unsigned char* p, int j, uint32_t ps) {
    const uint32_t slot = slot_size(p);
    const int n = node_count(p);
    if (j <= 0) return;
    const uint32_t ks = kf_get_u16(p + N_KEY_START);
    const uint32_t o = j < n ? kf_get_u16(slot_at(p, j)) : ps;
    memset(p + ks, 0, o - ks);
    memmove(p + kNodeHeaderSize, p + kNodeHeaderSize + uint32_t(j) * slot, uint32_t(n - j) * slot);
    memset(p + kNodeHeaderSize + uint32_t(n - j) * slot, 0, uint32_t(j) * slot);
    kf_put_u16(p + N_COUNT, uint16_t(n - j));
    kf_put_u16(p + N_KEY_START, uint16_t(o));
}

// ---- moves to neighbours on the pages where the entries lie ---------------------------

// A node entry seen where it lies: its key on a pinned node page (or the
// caller's new key) instead of copied out. The moves below re-pack pages
// from these views: no node is decoded, and each page is encoded once.
struct EntryView {
    const unsigned char* key;
    uint32_t len;
    uint32_t value;
    uint32_t child;
    int from;  // which page the key lies on (0 = none yet)
};

// Whether two neighbouring entries store their key once (see keys_share).
// Keys of one page are stored once per run of equal keys, so two keys of
// the same page share exactly when they lie at the same place; keys from
// different places are compared.
bool views_share(const Tree& t, const EntryView& a, const EntryView& b) {
    if (a.len != b.len) return false;
    if (a.key == b.key) return true;
    if (a.from == b.from && a.from != 0) return false;
    int n = int(a.len);
    if (t.cmp == kf_default_compare) return default_compare_inline(a.key, n, b.key, n) == 0;
    return t.cmp(a.key, n, b.key, n) == 0;
}

// The slots of the node page p as views.
void page_views(const unsigned char* p, int from, std::vector<EntryView>* out) {
    out->clear();
    int count = node_count(p);
    bool leaf = is_leaf(p);
    uint32_t slot = leaf ? kLeafSlot : kInteriorSlot;
    const unsigned char* s = p + kNodeHeaderSize;
    for (int i = 0; i < count; ++i, s += slot)
        out->push_back(EntryView{p + kf_get_u16(s), kf_get_u16(s + 2), kf_get_u32(s + 4),
                                 leaf ? 0 : kf_get_u32(s + 8), from});
}

// Encodes a node of these slots onto the page bytes out, packed as
// node_encode packs a decoded node; false when it does not fit.
bool views_encode(const Tree& t, bool leaf, uint32_t first_child, uint32_t prev, uint32_t next,
                  const std::vector<EntryView>& v, unsigned char* out) {
    static thread_local std::vector<unsigned char> shared;
    uint32_t slot = leaf ? kLeafSlot : kInteriorSlot;
    shared.resize(v.size());
    uint32_t keys = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        shared[i] = i > 0 && views_share(t, v[i - 1], v[i]);
        if (!shared[i]) keys += v[i].len;
    }
    if (kNodeHeaderSize + uint32_t(v.size()) * slot + keys > t.ps) return false;
    memset(out, 0, t.ps);
    kf_put_u32(out + N_FIRST_CHILD, leaf ? kLeafMarker : first_child);
    kf_put_u32(out + N_PREV, prev);
    kf_put_u32(out + N_NEXT, next);
    kf_put_u16(out + N_COUNT, static_cast<uint16_t>(v.size()));
    uint32_t ks = t.ps - keys;
    kf_put_u16(out + N_KEY_START, static_cast<uint16_t>(ks));
    uint32_t cursor = ks, last_off = ks;
    unsigned char* s = out + kNodeHeaderSize;
    for (size_t i = 0; i < v.size(); ++i, s += slot) {
        uint32_t off = last_off;
        if (!shared[i]) {
            off = cursor;
            if (v[i].len > 0) memcpy(out + cursor, v[i].key, v[i].len);
            cursor += v[i].len;
        }
        kf_put_u16(s, static_cast<uint16_t>(off));
        kf_put_u16(s + 2, static_cast<uint16_t>(v[i].len));
        kf_put_u32(s + 4, v[i].value);
        if (!leaf) kf_put_u32(s + 8, v[i].child);
        last_off = off;
    }
    return true;
}

// Re-packs the pinned node page p with these slots (its links and first
// child kept) and releases it changed; false, page released unchanged,
// when they do not fit.
bool views_store(Tree& t, unsigned char* p, const std::vector<EntryView>& v) {
    static thread_local std::vector<unsigned char> scratch;
    scratch.resize(t.ps);
    bool fits = views_encode(t, is_leaf(p), kf_get_u32(p + N_FIRST_CHILD), kf_get_u32(p + N_PREV),
                             kf_get_u32(p + N_NEXT), v, scratch.data());
    if (!fits) {
        cache_unpin(p);
        return false;
    }
    memcpy(p, scratch.data(), t.ps);
    cache_release(t.cf, p, false);
    cache_set_checked(p);  // packed here: sound by construction
    return true;
}

// Where the entry (key, value) belongs among the slots v (as item_position),
// and whether it is there.
size_t view_position(const Tree& t, const std::vector<EntryView>& v, const SmallKey& key,
                     uint32_t value, bool* exact) {
    size_t lo = 0, hi = v.size();
    *exact = false;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = compare_entries(t.cmp, key.data(), int(key.size()), value, v[mid].key,
                                int(v[mid].len), v[mid].value);
        if (c == 0) {
            *exact = true;
            return mid;
        }
        if (c > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Puts the entry (key, value, child) among the slots v of page `from` at
// index at; next to an equal key it takes that key's stored spelling (as
// add_item).
void view_insert(const Tree& t, std::vector<EntryView>& v, size_t at, int from, const void* key,
                 uint32_t len, uint32_t value, uint32_t child) {
    EntryView e{static_cast<const unsigned char*>(key), len, value, child, 0};
    if (at > 0 && views_share(t, v[at - 1], e))
        e.key = v[at - 1].key;
    else if (at < v.size() && views_share(t, v[at], e))
        e.key = v[at].key;
    e.from = from;
    v.insert(v.begin() + ptrdiff_t(at), e);
}

// Adds the separator (key, value) leading to child c to the views pv of the
// pinned interior page pp and packs the page when it still fits: 1 done,
// 0 nothing changed (the page let go; left to the decoding path).
int add_separator_view(Tree& t, unsigned char* pp, std::vector<EntryView>& pv, const SmallKey& key,
                       uint32_t value, uint32_t c) {
    bool exact;
    size_t at = view_position(t, pv, key, value, &exact);
    if (exact) {
        cache_unpin(pp);
        return 0;
    }
    view_insert(t, pv, at, 1, key.data(), uint32_t(key.size()), value, c);
    return views_store(t, pp, pv) ? 1 : 0;
}

// Puts the separator (key, value) for child c into the interior node
// parent, on its page, when it still fits there: 1 done, 0 nothing changed
// (left to place), -1 failure.
int separator_insert_in_place(Tree& t, uint32_t parent, const SmallKey& key, uint32_t value,
                              uint32_t c) {
    static thread_local std::vector<EntryView> pv;
    unsigned char* pp = node_get(t, parent, LOC_PLACE);
    if (!pp) return -1;
    if (is_leaf(pp) || node_count(pp) < 0) {
        cache_unpin(pp);
        return 0;
    }
    if (g_moves_on_bytes && keys_packed(pp, t.ps)) {
        Found fd = node_search(t, pp, key.data(), int(key.size()), value);
        if (fd.exact ||
            !node_insert_in_place(t, pp, fd.pos, key.data(), int(key.size()), value, c)) {
            cache_unpin(pp);
            return 0;
        }
        cache_release(t.cf, pp, false);
        cache_set_checked(pp);
        return 1;
    }
    page_views(pp, 1, &pv);
    return add_separator_view(t, pp, pv, key, value, c);
}

// Replaces the separator for child c (item ci of the interior node parent)
// with the entry (key, value), on the parent's page, when the parent then
// still fits: 1 done (or it was that entry already), 0 nothing changed
// (left to replace_separator), -1 failure. held: the parent's page when
// the caller has it pinned already (the pin is taken over).
int separator_in_place(Tree& t, uint32_t parent, int ci, uint32_t c, const SmallKey& key,
                       uint32_t value, unsigned char* held = nullptr) {
    static thread_local std::vector<EntryView> pv;
    unsigned char* pp = held ? held : node_get(t, parent, LOC_MOVE);
    if (!pp) return -1;
    int count = node_count(pp);
    if (is_leaf(pp) || ci < 1 || ci > count || child_at(pp, ci) != c) {
        cache_unpin(pp);
        return 0;
    }
    if (slot_value(pp, ci - 1) == value && size_t(slot_key_len(pp, ci - 1)) == key.size() &&
        (key.empty() || memcmp(slot_key(pp, ci - 1), key.data(), key.size()) == 0)) {
        cache_unpin(pp);
        return 1;
    }
    if (g_moves_on_bytes && replace_slot_bytes(t, pp, ci - 1, key, value)) {
        cache_release(t.cf, pp, false);
        cache_set_checked(pp);
        return 1;
    }
    page_views(pp, 1, &pv);
    pv.erase(pv.begin() + (ci - 1));
    return add_separator_view(t, pp, pv, key, value, c);
}

// Bytes a node of the slots v[from, to) uses on its page.
uint32_t views_size(const Tree& t, bool leaf, const std::vector<EntryView>& v, size_t from,
                    size_t to) {
    uint32_t slot = leaf ? kLeafSlot : kInteriorSlot;
    uint32_t total = kNodeHeaderSize;
    for (size_t i = from; i < to; ++i) {
        total += slot;
        if (i == from || !views_share(t, v[i - 1], v[i])) total += v[i].len;
    }
    return total;
}

// split_cut for a leaf whose slots (the new entry at index e among them)
// are v.
size_t leaf_split_cut(const Tree& t, const std::vector<EntryView>& v, size_t e) {
    static thread_local std::vector<EntryView> slots;
    static thread_local std::vector<uint32_t> b;
    const uint32_t slot = kLeafSlot;
    slots.assign(v.begin(), v.end());
    size_t p = e;
    EntryView ne = slots[p];
    slots.erase(slots.begin() + ptrdiff_t(p));
    size_t cnt = slots.size();
    b.resize(cnt);
    for (size_t i = 0; i < cnt; ++i)
        b[i] = i > 0 && views_share(t, slots[i - 1], slots[i]) ? slot : slot + slots[i].len;
    int64_t N = slot;
    if (!(p > 0 && views_share(t, slots[p - 1], ne))) N += int64_t(ne.len);
    return balanced_cut(b, N, p, 0, true, t.ps - kNodeHeaderSize);
}

// split for a leaf that is not the root (pinned page np of page pg,
// reached from up, released here) whose slots with the new entry at index
// e are nv: the same cuts, pages, links and separators, made from views.
int split_leaf(Tree& t, uint32_t pg, unsigned char* np, Step up, const std::vector<EntryView>& nv,
               size_t e) {
    static thread_local std::vector<EntryView> part;
    static thread_local std::vector<unsigned char> scratch;
    const uint32_t ps = t.ps;
    size_t size = nv.size();
    auto fits = [&](size_t from, size_t to) {
        return from < to && views_size(t, true, nv, from, to) <= ps;
    };
    size_t cuts[2];
    size_t ncuts = 0;
    size_t cut = leaf_split_cut(t, nv, e);
    if (cut >= 1 && cut < size && fits(0, cut) && fits(cut, size)) {
        cuts[ncuts++] = cut;
    } else if (e >= 1 && fits(0, e) && fits(e, size)) {
        cuts[ncuts++] = e;
    } else if (e + 1 < size && fits(0, e + 1) && fits(e + 1, size)) {
        cuts[ncuts++] = e + 1;
    } else {
        if (e >= 1) cuts[ncuts++] = e;
        if (e + 1 < size) cuts[ncuts++] = e + 1;
    }
    if (ncuts == 0) {
        cache_unpin(np);
        return fail(LOC_SPLIT, KF_ERR_CORRUPT);
    }
    size_t bounds[4] = {0, cuts[0], ncuts > 1 ? cuts[1] : size, size};
    size_t nparts = ncuts + 1;
    for (size_t i = 0; i < nparts; ++i) {
        if (views_size(t, true, nv, bounds[i], bounds[i + 1]) > ps) {
            cache_unpin(np);
            return fail(LOC_SPLIT, KF_ERR_KEY_TOO_LONG);
        }
    }
    uint32_t pages[3] = {pg, 0, 0};
    for (size_t i = 1; i < nparts; ++i) {
        if (alloc_page(t, &pages[i]) < 0) {
            cache_unpin(np);
            return -1;
        }
    }
    // The separators of the new nodes: their first entries, taken before
    // the page their keys may lie on is re-packed.
    SmallKey seps[2];
    uint32_t sep_values[2] = {0, 0};
    for (size_t i = 1; i < nparts; ++i) {
        const EntryView& first = nv[bounds[i]];
        seps[i - 1].assign(reinterpret_cast<const char*>(first.key), first.len);
        sep_values[i - 1] = first.value;
    }
    uint32_t old_prev = kf_get_u32(np + N_PREV), old_next = kf_get_u32(np + N_NEXT);
    scratch.resize(ps);
    // The new nodes first: their entries lie on the node's page.
    for (size_t i = nparts; i-- > 0;) {
        part.assign(nv.begin() + ptrdiff_t(bounds[i]), nv.begin() + ptrdiff_t(bounds[i + 1]));
        uint32_t prev = i == 0 ? old_prev : pages[i - 1];
        uint32_t next = i + 1 < nparts ? pages[i + 1] : old_next;
        views_encode(t, true, 0, prev, next, part, scratch.data());
        unsigned char* p = np;
        if (i > 0) {
            p = page_ok(t, pages[i]) ? cache_new(t.cf, pages[i]) : nullptr;
            if (!p) {
                cache_unpin(np);
                return fail(LOC_SPLIT, page_ok(t, pages[i]) ? KF_ERR_READ : KF_ERR_CORRUPT);
            }
        }
        memcpy(p, scratch.data(), ps);
        cache_release(t.cf, p, false);
        cache_set_checked(p);
    }
    uint32_t last = pages[nparts - 1];
    if (old_next) {
        if (node_set_field(t, old_next, N_PREV, last, LOC_SPLIT) < 0) return -1;
    } else {
        t.hdr->last_leaf = last;
    }
    bool parent_same = true;
    for (size_t i = 1; i < nparts; ++i) {
        int rc = parent_same ? separator_insert_in_place(t, up.page, seps[i - 1], sep_values[i - 1],
                                                         pages[i])
                             : 0;
        if (rc < 0) return -1;
        if (rc == 1) continue;
        parent_same = false;
        uint32_t parent;
        int ci;
        if (find_parent(t, pages[i - 1], &parent, &ci) < 0) return -1;
        Item sep;
        sep.key = seps[i - 1];
        sep.value = sep_values[i - 1];
        sep.child = pages[i];
        if (place(t, parent, std::move(sep), true) < 0) return -1;
    }
    return 3;
}

// What moves from a leaf to its neighbours changed: the leaf pg (item ci
// of parent), its right neighbour rpg, which way entries went, and whether
// the leaf kept none.
struct Moved {
    uint32_t parent;
    int ci;
    uint32_t pg, rpg;
    bool right, left, emptied;
};

// After the moves m, the separators that lead to the right neighbour (its
// new first entry sep_r) and to the leaf (its new first entry sep_n) follow.
// held: the parent's page when the caller has it pinned (the pin is taken
// over).
int moved_separators(Tree& t, const Moved& m, const SmallKey& sep_r, uint32_t sep_r_value,
                     const SmallKey& sep_n, uint32_t sep_n_value, unsigned char* held = nullptr) {
    bool parent_same = true;
    if (m.right) {
        int rc = separator_in_place(t, m.parent, m.ci + 1, m.rpg, sep_r, sep_r_value, held);
        held = nullptr;
        if (rc < 0) return -1;
        if (rc == 0) {
            if (replace_separator(t, m.parent, m.ci + 1, m.rpg) < 0) return -1;
            parent_same = false;
        }
    }
    if (m.left) {
        int rc = 0;
        if (parent_same && !m.emptied) {
            rc = separator_in_place(t, m.parent, m.ci, m.pg, sep_n, sep_n_value, held);
            held = nullptr;
        }
        if (held) cache_unpin(held);
        if (rc < 0) return -1;
        if (rc == 0 && (parent_same ? replace_separator(t, m.parent, m.ci, m.pg)
                                    : refresh_separator(t, m.pg)) < 0)
            return -1;
    }
    return 1;
}

// The moves of redistribute for a leaf (page pg, reached from item ci of
// its parent) that the new entry (key, value) overfills, made on the pages
// where the entries lie, and when nothing can move, its split. Same
// results as redistribute and split, byte for byte: 1 all placed by moves,
// 2 entries moved but the new entry is still to be placed (in *saved, with
// the spelling it took), 3 split, -2 not a case for this path (nothing
// changed), -1 failure.
int move_leaf_entries(Tree& t, uint32_t pg, Step up, const SmallKey& key, uint32_t value,
                      Item* saved) {
    static thread_local std::vector<EntryView> nv, rv, lv, front;
    const uint32_t parent = up.page;
    const int ci = up.index;
    if (parent == 0 || pg == t.hdr->root) return -2;
    unsigned char* pp = node_get(t, parent, LOC_MOVE);
    if (!pp) return -1;
    int pcount = node_count(pp);
    bool ok = !is_leaf(pp) && ci >= 0 && ci <= pcount && child_at(pp, ci) == pg;
    uint32_t rpg = ok && ci < pcount ? child_at(pp, ci + 1) : 0;
    uint32_t lpg = ok && ci > 0 ? child_at(pp, ci - 1) : 0;
    cache_unpin(pp);
    if (!ok || rpg == pg || lpg == pg || (rpg != 0 && rpg == lpg)) return -2;

    unsigned char* np = node_get(t, pg, LOC_PLACE);
    if (!np) return -1;
    Found fd = node_search(t, np, key.data(), int(key.size()), value);
    if (!is_leaf(np) || fd.exact) {
        cache_unpin(np);
        return -2;
    }
    page_views(np, 1, &nv);
    size_t at = size_t(fd.pos);
    view_insert(t, nv, at, 1, key.data(), uint32_t(key.size()), value, 0);
    const uint32_t ps = t.ps, slot = kLeafSlot;
    uint32_t n_size = views_size(t, true, nv, 0, nv.size());
    if (n_size <= ps) {
        cache_unpin(np);
        return -2;
    }
    unsigned char* rp = nullptr;
    unsigned char* lp = nullptr;
    auto unpin_all = [&]() {
        cache_unpin(np);
        if (rp) cache_unpin(rp);
        if (lp) cache_unpin(lp);
    };
    // Pins a neighbour leaf; on failure every page is let go (error set).
    auto fetch_leaf = [&](uint32_t pg, unsigned char** out) {
        *out = node_get(t, pg, LOC_MOVE);
        if (*out && is_leaf(*out)) return true;
        bool got = *out != nullptr;
        unpin_all();
        if (got) fail(LOC_MOVE, KF_ERR_CORRUPT);
        return false;
    };
    size_t e_idx = at;
    bool e_in_n = true, moved_right = false, moved_left = false;
    // Right first: entries from the end of the node to the front of the
    // right neighbour, nearest first.
    front.clear();
    if (rpg) {
        if (!fetch_leaf(rpg, &rp)) return -1;
        page_views(rp, 2, &rv);
        uint32_t r_size = views_size(t, true, rv, 0, rv.size());
        while (n_size > ps && nv.size() > 1) {
            const EntryView& x = nv.back();
            const EntryView* next = !front.empty() ? &front.back() : !rv.empty() ? &rv[0] : nullptr;
            uint32_t add = slot + x.len - (next && views_share(t, x, *next) ? next->len : 0);
            if (r_size + add > ps) break;
            r_size += add;
            n_size -= slot + (views_share(t, nv[nv.size() - 2], x) ? 0 : x.len);
            front.push_back(x);
            if (nv.size() - 1 == e_idx) e_in_n = false;
            nv.pop_back();
            moved_right = true;
        }
    }
    // Then left: entries from the front of the node to the end of the left
    // neighbour, while the new entry has not gone elsewhere.
    size_t gone = 0;
    if (n_size > ps && lpg) {
        if (!fetch_leaf(lpg, &lp)) return -1;
        page_views(lp, 3, &lv);
        uint32_t l_size = views_size(t, true, lv, 0, lv.size());
        bool has_last = !lv.empty();
        EntryView last = has_last ? lv.back() : EntryView{};
        while (n_size > ps && nv.size() - gone > 1 && e_in_n) {
            const EntryView x = nv[gone];
            uint32_t add = slot + (has_last && views_share(t, last, x) ? 0 : x.len);
            if (l_size + add > ps) break;
            l_size += add;
            const EntryView* next = gone + 1 < nv.size() ? &nv[gone + 1] : nullptr;
            n_size -= slot + x.len - (next && views_share(t, x, *next) ? next->len : 0);
            lv.push_back(x);
            last = x;
            has_last = true;
            if (e_idx == 0) e_in_n = false;
            ++gone;
            --e_idx;
            moved_left = true;
        }
        if (gone > 0) nv.erase(nv.begin(), nv.begin() + ptrdiff_t(gone));
    }
    if (!moved_right && !moved_left) {
        if (rp) cache_unpin(rp);
        if (lp) cache_unpin(lp);
        return split_leaf(t, pg, np, up, nv, at);
    }
    bool fits = n_size <= ps;
    if (!fits) {
        if (!e_in_n) {
            unpin_all();
            return fail(LOC_MOVE, KF_ERR_CORRUPT);
        }
        const EntryView& x = nv[e_idx];
        saved->key.assign(reinterpret_cast<const char*>(x.key), x.len);
        saved->value = x.value;
        saved->child = 0;
        saved->has_key = true;
        nv.erase(nv.begin() + ptrdiff_t(e_idx));
    }
    // The new first entries of the right neighbour and of the node, before
    // the pages their keys lie on are re-packed.
    SmallKey sep_r, sep_n;
    uint32_t sep_r_value = 0, sep_n_value = 0;
    if (moved_right) {
        sep_r.assign(reinterpret_cast<const char*>(front.back().key), front.back().len);
        sep_r_value = front.back().value;
    }
    if (moved_left && !nv.empty()) {
        sep_n.assign(reinterpret_cast<const char*>(nv[0].key), nv[0].len);
        sep_n_value = nv[0].value;
    }
    bool stored = true;
    if (moved_right) {
        std::reverse(front.begin(), front.end());
        front.insert(front.end(), rv.begin(), rv.end());
        stored = views_store(t, rp, front);
    } else if (rp) {
        cache_unpin(rp);
    }
    rp = nullptr;
    if (moved_left)
        stored = views_store(t, lp, lv) && stored;
    else if (lp)
        cache_unpin(lp);
    lp = nullptr;
    stored = views_store(t, np, nv) && stored;
    if (!stored) return fail(LOC_MOVE, KF_ERR_CORRUPT);
    Moved m{parent, ci, pg, rpg, moved_right, moved_left, nv.empty()};
    if (moved_separators(t, m, sep_r, sep_r_value, sep_n, sep_n_value) < 0) return -1;
    return fits ? 1 : 2;
}

// A move on page bytes that finds its case is not one it handles lets the
// pages it holds go unchanged (the node, its parent and the neighbours it
// took; null ones were not taken): -2.
int unpin_move_pages(unsigned char* np, unsigned char* pp, unsigned char* rp, unsigned char* lp) {
    cache_unpin(np);
    if (pp) cache_unpin(pp);
    if (rp) cache_unpin(rp);
    if (lp) cache_unpin(lp);
    return -2;
}

// Lets a page of a finished move go: changed ones as written and still
// sound (they were edited within bounds from a sound page).
void store_moved_page(Tree& t, unsigned char* q, bool changed) {
    if (!q) return;
    if (!changed) return cache_unpin(q);
    cache_release(t.cf, q, false);
    cache_set_checked(q);
}

// Lets the node and the neighbours of a finished move go (the parent stays
// pinned for its separators). A new entry that had to go in place and did
// not means a damaged page: the parent is let go too and the move fails.
int release_moved_pages(Tree& t, unsigned char* np, unsigned char* pp, unsigned char* rp,
                        unsigned char* lp, bool right_changed, bool left_changed, bool placed) {
    store_moved_page(t, rp, right_changed);
    store_moved_page(t, lp, left_changed);
    store_moved_page(t, np, true);
    if (placed) return 1;
    cache_unpin(pp);
    return fail(LOC_MOVE, KF_ERR_CORRUPT);
}

// The moves of move_leaf_entries made on the page bytes, for the usual
// case: no run of equal keys is cut or meets another, neither where
// entries leave the leaf nor where they join a neighbour. Entries from the
// end of the leaf go in front of the right neighbour (their keys just
// below its key area, its own keys staying where they lie), entries from
// its front go behind the left neighbour (whose keys shift down to make
// room at the page end); the leaf drops them from its slots and key area,
// and the new entry, when it stays, goes in as an insert in place. The
// bytes are those of move_leaf_entries; -2 when the case is not one of
// these (nothing changed, nothing kept pinned), else as move_leaf_entries.
// The caller has the leaf's page np pinned (the pin is taken over) and has
// found that the new entry is not there and belongs at slot at.
int move_leaf_bytes(Tree& t, uint32_t pg, Step up, unsigned char* np, const int at,
                    const SmallKey& key, uint32_t value, Item* saved) {
    const uint32_t parent = up.page;
    const int ci = up.index;
    unsigned char* pp = nullptr;
    unsigned char* rp = nullptr;
    unsigned char* lp = nullptr;
    auto let_go = [&]() { return unpin_move_pages(np, pp, rp, lp); };
    if (parent == 0 || pg == t.hdr->root) return let_go();
    // The parent stays pinned until its separators are brought up to date.
    pp = node_get(t, parent, LOC_MOVE);
    if (!pp) return let_go();
    int pcount = node_count(pp);
    bool ok = !is_leaf(pp) && ci >= 0 && ci <= pcount && child_at(pp, ci) == pg;
    uint32_t rpg = ok && ci < pcount ? child_at(pp, ci + 1) : 0;
    uint32_t lpg = ok && ci > 0 ? child_at(pp, ci - 1) : 0;
    if (!ok || rpg == pg || lpg == pg || (rpg != 0 && rpg == lpg)) return let_go();
    const uint32_t ps = t.ps, slot = kLeafSlot;
    if (!is_leaf(np) || !keys_packed(np, ps)) return let_go();
    const int count = node_count(np);
    // The entries of the leaf with the new one at `at` (S below), the new
    // one spelled as an equal neighbour when it has one (as view_insert).
    const unsigned char* own = reinterpret_cast<const unsigned char*>(key.data());
    const unsigned char* nk = own;
    const uint32_t nlen = uint32_t(key.size());
    if (at > 0 && same_key(t, slot_key(np, at - 1), uint32_t(slot_key_len(np, at - 1)), nk, nlen))
        nk = slot_key(np, at - 1);
    else if (at < count && same_key(t, slot_key(np, at), uint32_t(slot_key_len(np, at)), nk, nlen))
        nk = slot_key(np, at);
    auto skey = [&](int i) {
        return i < at ? slot_key(np, i) : i == at ? nk : slot_key(np, i - 1);
    };
    auto slen = [&](int i) {
        return i == at ? nlen : uint32_t(slot_key_len(np, i < at ? i : i - 1));
    };
    auto svalue = [&](int i) { return i == at ? value : slot_value(np, i < at ? i : i - 1); };
    // Whether S[i - 1] and S[i] share their key: on a packed page a run's
    // keys lie at one place.
    auto sshare = [&](int i) { return slen(i - 1) == slen(i) && skey(i - 1) == skey(i); };
    auto n_shares = [&](int i) {  // slots i - 1 and i of the leaf as it is
        return i > 0 && i < count && kf_get_u16(slot_at(np, i - 1)) == kf_get_u16(slot_at(np, i)) &&
               slot_key_len(np, i - 1) == slot_key_len(np, i);
    };
    const uint32_t ks = kf_get_u16(np + N_KEY_START);
    uint32_t n_size =
        kNodeHeaderSize + uint32_t(count + 1) * slot + (ps - ks) + (nk == own ? nlen : 0);
    if (n_size <= ps) return let_go();
    // The same choices as move_leaf_entries: right first, entries from the
    // end of S, then left, entries from its front.
    int size = count + 1, kr = 0, kl = 0;
    bool e_in_n = true;
    if (rpg) {
        rp = node_get(t, rpg, LOC_MOVE);
        if (!rp || !is_leaf(rp)) return let_go();
        const int rc = node_count(rp);
        uint32_t r_size =
            kNodeHeaderSize + uint32_t(rc) * slot + (ps - kf_get_u16(rp + N_KEY_START));
        while (n_size > ps && size > 1) {
            const int xi = size - 1;
            uint32_t add = slot + slen(xi);
            if (kr == 0) {
                if (rc > 0 &&
                    same_key(t, skey(xi), slen(xi), slot_key(rp, 0), uint32_t(slot_key_len(rp, 0))))
                    return let_go();
            } else if (sshare(xi + 1)) {
                add -= slen(xi + 1);
            }
            if (r_size + add > ps) break;
            r_size += add;
            n_size -= slot + (sshare(xi) ? 0 : slen(xi));
            if (xi == at) e_in_n = false;
            --size;
            ++kr;
        }
    }
    if (n_size > ps && lpg) {
        lp = node_get(t, lpg, LOC_MOVE);
        if (!lp || !is_leaf(lp)) return let_go();
        const int lc = node_count(lp);
        uint32_t l_size =
            kNodeHeaderSize + uint32_t(lc) * slot + (ps - kf_get_u16(lp + N_KEY_START));
        while (n_size > ps && size - kl > 1 && e_in_n) {
            const int xi = kl;
            uint32_t add = slot + slen(xi);
            if (kl == 0) {
                if (lc > 0 && same_key(t, slot_key(lp, lc - 1), uint32_t(slot_key_len(lp, lc - 1)),
                                       skey(0), slen(0)))
                    return let_go();
            } else if (sshare(xi)) {
                add -= slen(xi);
            }
            if (l_size + add > ps) break;
            l_size += add;
            n_size -= slot + slen(xi) - (xi + 1 < size && sshare(xi + 1) ? slen(xi + 1) : 0);
            if (xi == at) e_in_n = false;
            ++kl;
        }
    }
    if (kr == 0 && kl == 0) {
        // Nothing can move: the split, from views of the leaf.
        static thread_local std::vector<EntryView> nv;
        cache_unpin(pp);
        if (rp) cache_unpin(rp);
        if (lp) cache_unpin(lp);
        page_views(np, 1, &nv);
        view_insert(t, nv, size_t(at), 1, key.data(), nlen, value, 0);
        return split_leaf(t, pg, np, up, nv, size_t(at));
    }
    // The leaf's own slots from jt went right and those before jh left.
    const int jt = at < size ? size - 1 : size;
    const int jh = at < kl ? kl - 1 : kl;
    const bool fits = n_size <= ps;
    if ((kr > 0 && (sshare(size) || n_shares(jt))) || (kl > 0 && (sshare(kl) || n_shares(jh))) ||
        (!fits && !e_in_n))
        return let_go();
    // The new first entries of the right neighbour and of the leaf, copied
    // before the keys move.
    SmallKey sep_r, sep_n;
    uint32_t sep_r_value = 0, sep_n_value = 0;
    if (kr > 0) {
        sep_r.assign(reinterpret_cast<const char*>(skey(size)), slen(size));
        sep_r_value = svalue(size);
    }
    const int first = !fits && at == kl ? kl + 1 : kl;  // the leaf's first entry after all
    if (kl > 0 && first < size) {
        sep_n.assign(reinterpret_cast<const char*>(skey(first)), slen(first));
        sep_n_value = svalue(first);
    }
    if (!fits) {
        saved->key.assign(reinterpret_cast<const char*>(nk), nlen);
        saved->value = value;
        saved->child = 0;
        saved->has_key = true;
    }
    // Writes S[from, to) as slots from slot index `into` of page q, keys
    // from offset `koff` up: returns the bytes of key written.
    auto put_block = [&](unsigned char* q, int into, uint32_t koff, int from, int to) {
        uint32_t cursor = koff, last = koff;
        unsigned char* d = q + kNodeHeaderSize + uint32_t(into) * slot;
        for (int i = from; i < to; ++i, d += slot) {
            uint32_t off = last;
            if (i == from || !sshare(i)) {
                off = cursor;
                if (slen(i) > 0) memcpy(q + cursor, skey(i), slen(i));
                cursor += slen(i);
            }
            kf_put_u16(d, uint16_t(off));
            kf_put_u16(d + 2, uint16_t(slen(i)));
            kf_put_u32(d + 4, svalue(i));
            last = off;
        }
    };
    auto block_keys = [&](int from, int to) {
        uint32_t kb = 0;
        for (int i = from; i < to; ++i)
            if (i == from || !sshare(i)) kb += slen(i);
        return kb;
    };
    if (kr > 0) {
        const int rc = node_count(rp);
        const uint32_t rks = kf_get_u16(rp + N_KEY_START), kb = block_keys(size, size + kr);
        memmove(rp + kNodeHeaderSize + uint32_t(kr) * slot, rp + kNodeHeaderSize,
                uint32_t(rc) * slot);
        put_block(rp, 0, rks - kb, size, size + kr);
        kf_put_u16(rp + N_COUNT, uint16_t(rc + kr));
        kf_put_u16(rp + N_KEY_START, uint16_t(rks - kb));
    }
    if (kl > 0) {
        const int lc = node_count(lp);
        const uint32_t lks = kf_get_u16(lp + N_KEY_START), kb = block_keys(0, kl);
        memmove(lp + lks - kb, lp + lks, ps - lks);
        for (int i = 0; i < lc; ++i) {
            unsigned char* d = lp + kNodeHeaderSize + uint32_t(i) * slot;
            kf_put_u16(d, uint16_t(kf_get_u16(d) - kb));
        }
        put_block(lp, lc, ps - kb, 0, kl);
        kf_put_u16(lp + N_COUNT, uint16_t(lc + kl));
        kf_put_u16(lp + N_KEY_START, uint16_t(lks - kb));
    }
    drop_slots_from(np, jt, ps);
    drop_slots_before(np, jh, ps);
    bool placed =
        !(fits && e_in_n) || node_insert_in_place(t, np, at - kl, key.data(), int(nlen), value, 0);
    if (release_moved_pages(t, np, pp, rp, lp, kr > 0, kl > 0, placed) < 0) return -1;
    Moved m{parent, ci, pg, rpg, kr > 0, kl > 0, first >= size};
    if (moved_separators(t, m, sep_r, sep_r_value, sep_n, sep_n_value, pp) < 0) return -1;
    return fits ? 1 : 2;
}

// The moves of redistribute for an interior node (page pg, not the root)
// that the separator e overfills, made on the page bytes, and e put in
// place when it fits after all; for the usual case only: no run of equal
// keys anywhere the moves touch, and the node then fits. An item that goes
// to the left neighbour takes as its key the separator of its child, and
// the item in front of the right neighbour that an item comes in front of
// takes the separator of its own child, as redistribute does. Returns 1
// (e fits in place), 5 (moved), -1 failure, or -2 when it is not such a
// case (nothing changed, nothing kept pinned).
int move_interior_bytes(Tree& t, uint32_t pg, const Item& e) {
    static thread_local std::vector<Item> seps_r, seps_l;
    if (pg == t.hdr->root || !e.has_key) return -2;
    unsigned char* np = node_get(t, pg, LOC_PLACE);
    if (!np) return -2;
    unsigned char* pp = nullptr;
    unsigned char* rp = nullptr;
    unsigned char* lp = nullptr;
    auto let_go = [&]() { return unpin_move_pages(np, pp, rp, lp); };
    const uint32_t ps = t.ps, slot = kInteriorSlot;
    if (is_leaf(np) || node_count(np) < 0 || !keys_packed(np, ps)) return let_go();
    const unsigned char* ek = reinterpret_cast<const unsigned char*>(e.key.data());
    const uint32_t elen = uint32_t(e.key.size());
    Found fd = node_search(t, np, ek, int(elen), e.value);
    const int count = node_count(np), at = fd.pos;
    if (fd.exact ||
        (at > 0 &&
         same_key(t, slot_key(np, at - 1), uint32_t(slot_key_len(np, at - 1)), ek, elen)) ||
        (at < count && same_key(t, slot_key(np, at), uint32_t(slot_key_len(np, at)), ek, elen)))
        return let_go();
    // The slots of the node with e at `at` (S below); on a packed page a
    // run's keys lie at one place.
    auto skey = [&](int i) {
        return i < at ? slot_key(np, i) : i == at ? ek : slot_key(np, i - 1);
    };
    auto slen = [&](int i) {
        return i == at ? elen : uint32_t(slot_key_len(np, i < at ? i : i - 1));
    };
    auto schild = [&](int i) { return i == at ? e.child : child_at(np, i < at ? i + 1 : i); };
    auto sshare = [&](int i) { return slen(i - 1) == slen(i) && skey(i - 1) == skey(i); };
    uint32_t n_size =
        kNodeHeaderSize + uint32_t(count + 1) * slot + (ps - kf_get_u16(np + N_KEY_START)) + elen;
    if (n_size <= ps) {
        if (!node_insert_in_place(t, np, at, ek, int(elen), e.value, e.child)) return let_go();
        cache_release(t.cf, np, false);
        cache_set_checked(np);
        return 1;
    }
    uint32_t parent;
    int ci;
    if (find_parent(t, pg, &parent, &ci) < 0) return let_go();
    pp = node_get(t, parent, LOC_MOVE);
    if (!pp) return let_go();
    const int pcount = node_count(pp);
    if (is_leaf(pp) || ci < 0 || ci > pcount || child_at(pp, ci) != pg) return let_go();
    const uint32_t rpg = ci < pcount ? child_at(pp, ci + 1) : 0;
    const uint32_t lpg = ci > 0 ? child_at(pp, ci - 1) : 0;
    if (rpg == pg || lpg == pg || (rpg != 0 && rpg == lpg)) return let_go();
    auto same = [&](const Item& a, const unsigned char* k, uint32_t len) {
        return same_key(t, reinterpret_cast<const unsigned char*>(a.key.data()),
                        uint32_t(a.key.size()), k, len);
    };
    int size = count + 1, kr = 0, kl = 0;
    bool e_in_n = true;
    seps_r.clear();
    seps_l.clear();
    if (rpg) {
        rp = node_get(t, rpg, LOC_MOVE);
        if (!rp || is_leaf(rp) || node_count(rp) < 0) return let_go();
        const int rc = node_count(rp);
        uint32_t r_size =
            kNodeHeaderSize + uint32_t(rc) * slot + (ps - kf_get_u16(rp + N_KEY_START));
        while (n_size > ps && size > 0) {
            const int xi = size - 1;
            // The item now in front of the neighbour takes its child's separator.
            uint32_t head = kr == 0 ? kf_get_u32(rp + N_FIRST_CHILD) : schild(xi + 1);
            Item sep;
            if (separator_of(t, head, &sep) < 0) return let_go();
            const unsigned char* sk = reinterpret_cast<const unsigned char*>(sep.key.data());
            if (kr == 0 ? rc > 0 && same_key(t, sk, uint32_t(sep.key.size()), slot_key(rp, 0),
                                             uint32_t(slot_key_len(rp, 0)))
                        : same(seps_r.back(), sk, uint32_t(sep.key.size())))
                return let_go();
            uint32_t add = slot + uint32_t(sep.key.size());
            if (r_size + add > ps) break;
            if (xi > 0 && sshare(xi)) return let_go();
            r_size += add;
            n_size -= slot + slen(xi);
            seps_r.push_back(std::move(sep));
            if (xi == at) e_in_n = false;
            --size;
            ++kr;
        }
    }
    if (n_size > ps && lpg) {
        lp = node_get(t, lpg, LOC_MOVE);
        if (!lp || is_leaf(lp) || node_count(lp) < 0) return let_go();
        const int lc = node_count(lp);
        uint32_t l_size =
            kNodeHeaderSize + uint32_t(lc) * slot + (ps - kf_get_u16(lp + N_KEY_START));
        while (n_size > ps && size > kl && e_in_n) {
            // Item kl of the node (its first child, then slot kl - 1) goes
            // with its child's separator as its key.
            Item x;
            if (separator_of(t, kl == 0 ? kf_get_u32(np + N_FIRST_CHILD) : schild(kl - 1), &x) < 0)
                return let_go();
            const unsigned char* xk = reinterpret_cast<const unsigned char*>(x.key.data());
            if (kl == 0 ? lc > 0 &&
                              same_key(t, slot_key(lp, lc - 1), uint32_t(slot_key_len(lp, lc - 1)),
                                       xk, uint32_t(x.key.size()))
                        : same(seps_l.back(), xk, uint32_t(x.key.size())))
                return let_go();
            uint32_t add = slot + uint32_t(x.key.size());
            if (l_size + add > ps) break;
            if (kl + 1 < size && sshare(kl + 1)) return let_go();
            l_size += add;
            // The node's first slot loses its key: its child becomes the first.
            n_size -= slot + slen(kl);
            seps_l.push_back(std::move(x));
            if (kl == at + 1) e_in_n = false;
            ++kl;
        }
    }
    if ((kr == 0 && kl == 0) || n_size > ps) return let_go();
    // The separators that lead to the neighbour and to the node: the first
    // entries under their new first children.
    Item sep_r, sep_n;
    if (kr > 0 && separator_of(t, schild(size), &sep_r) < 0) return let_go();
    if (kl > 0 && separator_of(t, schild(kl - 1), &sep_n) < 0) return let_go();
    auto put = [&](unsigned char* q, int into, uint32_t koff, const Item& x) {
        unsigned char* d = q + kNodeHeaderSize + uint32_t(into) * slot;
        if (!x.key.empty()) memcpy(q + koff, x.key.data(), x.key.size());
        kf_put_u16(d, uint16_t(koff));
        kf_put_u16(d + 2, uint16_t(x.key.size()));
        kf_put_u32(d + 4, x.value);
        kf_put_u32(d + 8, x.child);
    };
    if (kr > 0) {
        // In front of the neighbour, nearest last: the items that came, the
        // first of them (the node's last moved) without its key.
        const int rc = node_count(rp);
        uint32_t kb = 0;
        for (const Item& x : seps_r) kb += uint32_t(x.key.size());
        const uint32_t rks = kf_get_u16(rp + N_KEY_START);
        memmove(rp + kNodeHeaderSize + uint32_t(kr) * slot, rp + kNodeHeaderSize,
                uint32_t(rc) * slot);
        uint32_t cursor = rks - kb;
        for (int b = 0; b < kr; ++b) {
            const Item& x = seps_r[size_t(kr - 1 - b)];
            put(rp, b, cursor, x);
            cursor += uint32_t(x.key.size());
        }
        kf_put_u32(rp + N_FIRST_CHILD, schild(size));
        kf_put_u16(rp + N_COUNT, uint16_t(rc + kr));
        kf_put_u16(rp + N_KEY_START, uint16_t(rks - kb));
    }
    if (kl > 0) {
        const int lc = node_count(lp);
        uint32_t kb = 0;
        for (const Item& x : seps_l) kb += uint32_t(x.key.size());
        const uint32_t lks = kf_get_u16(lp + N_KEY_START);
        memmove(lp + lks - kb, lp + lks, ps - lks);
        for (int i = 0; i < lc; ++i) {
            unsigned char* d = lp + kNodeHeaderSize + uint32_t(i) * slot;
            kf_put_u16(d, uint16_t(kf_get_u16(d) - kb));
        }
        uint32_t cursor = ps - kb;
        for (int b = 0; b < kl; ++b) {
            put(lp, lc + b, cursor, seps_l[size_t(b)]);
            cursor += uint32_t(seps_l[size_t(b)].key.size());
        }
        kf_put_u16(lp + N_COUNT, uint16_t(lc + kl));
        kf_put_u16(lp + N_KEY_START, uint16_t(lks - kb));
    }
    // The node's own slots from jt went right; those before jh went left or
    // lost their key, the last of them giving the new first child.
    const int jt = at < size ? size - 1 : size;
    const int jh = at < kl ? kl - 1 : kl;
    const uint32_t first_child = kl > 0 ? schild(kl - 1) : 0;
    drop_slots_from(np, jt, ps);
    drop_slots_before(np, jh, ps);
    if (kl > 0) kf_put_u32(np + N_FIRST_CHILD, first_child);
    bool placed = !(at >= kl && at < size) ||
                  node_insert_in_place(t, np, at - kl, ek, int(elen), e.value, e.child);
    if (release_moved_pages(t, np, pp, rp, lp, kr > 0, kl > 0, placed) < 0) return -1;
    Moved m{parent, ci, pg, rpg, kr > 0, kl > 0, false};
    if (moved_separators(t, m, sep_r.key, sep_r.value, sep_n.key, sep_n.value, pp) < 0) return -1;
    return 5;
}

// Places the new entry (key in e) in the leaf pg that it overfills, reached
// from up: the moves to neighbours made on the pages where the entries lie
// when they can be, the decoding path otherwise. As place. The caller has
// the leaf's page p pinned (the pin is taken over) and has found that the
// new entry belongs at its slot at.
int place_in_full_leaf(Tree& t, uint32_t pg, Step up, Item e, unsigned char* p, int at) {
    if (!g_moves_in_place) {
        cache_unpin(p);
    } else {
        Item saved;
        int r = -2;
        if (g_moves_on_bytes)
            r = move_leaf_bytes(t, pg, up, p, at, e.key, e.value, &saved);
        else
            cache_unpin(p);
        if (r == -2) r = move_leaf_entries(t, pg, up, e.key, e.value, &saved);
        if (r == -1) return -1;
        if (r == 1) return 5;
        if (r == 3) return 3;
        if (r == 2) {
            uint32_t target;
            if (node_for(t, saved.key, saved.value, 0, &target) < 0) return -1;
            return place(t, target, std::move(saved), false);
        }
    }
    return place(t, pg, std::move(e), true);
}

}  // namespace

}  // namespace kfi

using namespace kfi;

int kf_insert(KeyFileHandle* h, const void* key, int key_length, uint32_t value, int duplicates) {
    auto check = [&]() {
        if (key_length < 0 || (key_length > 0 && !key) ||
            uint32_t(key_length) + 28 > kf_buffer_size() ||
            uint32_t(key_length) + 28 > h->file->file.page_size) {
            set_op(KF_OP_INSERT);
            return fail(LOC_INSERT, KF_ERR_KEY_TOO_LONG);
        }
        set_op(KF_OP_INSERT);
        if (h->read_only) return fail(LOC_INSERT, KF_ERR_READ_ONLY);
        return 1;
    };
    return with_write(h, KF_OP_INSERT, +1, check, [&](Tree& t) {
        int rc = 1;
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
        Step up{0, 0};
        unsigned char* full = nullptr;  // the leaf's page when the entry did not fit
        int full_at = 0;
        SmallKey k(static_cast<const char*>(key ? key : ""), size_t(key_length));
        if (rc > 0) rc = node_for(t, k, value, 0, &leaf_pg, &up);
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
                if (rc > 0 && node_insert_in_place(t, p, fd.pos, key, key_length, value, 0)) {
                    rc = cache_release(t.cf, p, false) < 0 ? fail(LOC_INSERT, KF_ERR_WRITE) : 2;
                    // A sound page with one entry added in bounds stays sound.
                    if (rc > 0) cache_set_checked(p);
                } else if (rc > 0) {
                    full = p;
                    full_at = fd.pos;
                } else {
                    cache_unpin(p);
                }
            }
        }
        if (rc == 1) {
            Item e;
            e.key = k;
            e.value = value;
            rc = place_in_full_leaf(t, leaf_pg, up, std::move(e), full, full_at);
            if (rc > 0) rc = 1;
        }
        return rc;
    });
}
