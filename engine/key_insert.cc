// Key index insert: placing an entry in its leaf, in place when it fits,
// else after moving entries to the neighbours under the same parent, else
// by a byte-balanced split into two or three nodes; separators one level
// up follow.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/key_index.h"

namespace kfi {

namespace {

// ---- insert -------------------------------------------------------------------------------------

int place(Tree& t, uint32_t pg, Item e, bool may_move);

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

// Where to cut the items of an overfull node n (which holds the new entry
// at index e): byte-balanced, the new entry staying left when the left part
// is the lighter one.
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
    auto sum = [&](size_t from, size_t to) {
        int64_t s = 0;
        for (size_t i = from; i < to && i < cnt; ++i) s += b[i];
        return s;
    };
    int64_t usable = t.ps - kNodeHeaderSize;
    int64_t N = slot;
    if (!(p > 0 && keys_share(t, slots[p - 1], ne))) N += int64_t(ne.key.size());
    size_t rskip = n.leaf ? 0 : 1;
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
        return first + sp + 1;  // slots [0, sp) and the new entry stay left
    }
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
// (key, value) belongs.
int node_for(Tree& t, const SmallKey& key, uint32_t value, int hops_above_leaf, uint32_t* out) {
    uint32_t cur = t.hdr->root;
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

// Inserts (key, value) at slot pos of the pinned leaf page p in place when
// it fits: the slot opens at pos, the key goes just below the key of the
// slot that was there (the page end when appending) and the keys of the
// earlier slots move down; next to an equal key the entry shares that key.
// Returns true when done (page still pinned, now changed).
bool leaf_insert_in_place(const Tree& t, unsigned char* p, int pos, const void* key, int klen,
                          uint32_t value) {
    int n = node_count(p);
    uint32_t ks = kf_get_u16(p + N_KEY_START);
    uint32_t used = kNodeHeaderSize + uint32_t(n) * kLeafSlot + (t.ps - ks);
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
    if (used + kLeafSlot + k > t.ps) return false;
    if (k > 0 || off == 0) {
        uint32_t x = pos < n ? kf_get_u16(slot_at(p, pos)) : t.ps;
        if (k > 0) {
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
    memmove(at + kLeafSlot, at, size_t(n - pos) * kLeafSlot);
    kf_put_u16(at, uint16_t(off));
    kf_put_u16(at + 2, uint16_t(klen));
    kf_put_u32(at + 4, value);
    kf_put_u16(p + N_COUNT, uint16_t(n + 1));
    kf_put_u16(p + N_KEY_START, uint16_t(ks));
    return true;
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
                if (rc > 0 && leaf_insert_in_place(t, p, fd.pos, key, key_length, value)) {
                    rc = cache_release(t.cf, p, false) < 0 ? fail(LOC_INSERT, KF_ERR_WRITE) : 2;
                } else {
                    cache_unpin(p);
                }
            }
        }
        if (rc == 1) {
            Item e;
            e.key = k;
            e.value = value;
            rc = place(t, leaf_pg, std::move(e), true);
            if (rc > 0) rc = 1;
        }
        return rc;
    });
}
