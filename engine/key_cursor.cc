// Key index cursor: handle positions (taken, checked after other changes,
// saved and restored), the moves built on them, locate and the prefix
// finds.
#include <cstring>
#include <string>

#include "engine/key_index.h"

namespace kfi {

namespace {

// ---- positions ------------------------------------------------------------------------------

void take_entry(Tree& t, Position* pos, uint32_t pg, int idx, const unsigned char* p) {
    // Copies the key and value out of the pinned page, so the position stays usable after the page
    // is unpinned. The header's change counter is stamped so check_position can later tell whether
    // the file changed since.
    pos->page = pg;
    pos->index = idx;
    pos->state = KF_ON_ENTRY;
    pos->key.assign(reinterpret_cast<const char*>(slot_key(p, idx)), slot_key_len(p, idx));
    pos->value = slot_value(p, idx);
    pos->counter = t.hdr->counter;
}

void set_after_end(Tree& t, Position* pos) {
    // Page 0 and index -1 mean no entry. The counter is stamped all the same, so check_position
    // returns early while the state is not on an entry.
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
    // node_get pins the page, and every path below unpins it. An empty leaf or a non-leaf is
    // reported as damage rather than followed, since the leaf chain must never hold an empty leaf.
    unsigned char* p = node_get(t, pg, loc);
    if (!p) return -1;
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
    // An empty tree has root 0, so any seek lands after the end.
    if (t.hdr->root == 0) {
        set_after_end(t, pos);
        return KF_AFTER_LAST;
    }
    uint32_t cur = t.hdr->root;
    // The descent is bounded by the header's height. A loop of child links, or a tree deeper than
    // the header says, fails as damage instead of running forever.
    for (int depth = 0;; ++depth) {
        if (depth > int(t.hdr->height)) return fail(loc, KF_ERR_CORRUPT);
        unsigned char* p = node_get(t, cur, loc);
        if (!p) return -1;
        if (is_leaf(p)) {
            Found f = node_search(t, p, key, klen, value);
            // A search position below the count is the first entry at or after (key, value) in
            // this leaf. Otherwise every entry here is smaller, so the answer is entry 0 of the
            // next leaf, and exact stays false.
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
        // A branch node with a negative count has no child to descend to.
        if (node_count(p) < 0) {
            cache_unpin(p);
            return fail(loc, KF_ERR_NO_CHILD);
        }
        uint32_t child = child_at(p, descend_index(node_search(t, p, key, klen, value)));
        cache_unpin(p);
        cur = child;
    }
}

}  // namespace

int check_position(Tree& t, Position* pos) {
    // Returns 0 at once when the handle is not on an entry or when no change has been made since
    // the position was taken (equal counters).
    if (pos->state != KF_ON_ENTRY || pos->counter == t.hdr->counter) return 0;
    if (page_ok(t, pos->page)) {
        // Before the page is read, the cache's highest page is refreshed from the header.
        t.cf->highest = t.hdr->highest;
        unsigned char* p = cache_get(t.cf, pos->page);
        if (!p) return fail(LOC_POSITION_CHECK, KF_ERR_READ);
        // The entry still stands when the same slot holds the same key and value. Re-taking it
        // then only refreshes the counter.
        bool stands = node_bytes_sane(p, t.ps) && is_leaf(p) && pos->index >= 0 &&
                      pos->index < node_count(p) && slot_value(p, pos->index) == pos->value &&
                      t.cmp(slot_key(p, pos->index), slot_key_len(p, pos->index), pos->key.data(),
                            int(pos->key.size())) == 0;
        if (stands) take_entry(t, pos, pos->page, pos->index, p);
        cache_unpin(p);
        if (stands) return 0;
    }
    // seek rewrites pos, so the key it searches for comes from a copy and not from pos itself.
    std::string key = pos->key;
    bool exact;
    int r = seek(t, pos, key.data(), int(key.size()), pos->value, &exact, LOC_POSITION_CHECK);
    if (r < 0) return -1;
    // 0 when the same (key, value) was found elsewhere after a split or merge. 1 when it is gone
    // and pos now stands on its successor or after the end. For example, with entries a, b, c and
    // b deleted, pos moves to c and 1 is returned.
    return exact ? 0 : 1;
}

namespace {

// One entry on from pos, towards the end (forward) or the start: within
// the leaf, else to the nearest end of the next leaf on that side.
template <bool kForward>
int step(Tree& t, Position* pos, uint32_t loc) {
    unsigned char* p = node_get(t, pos->page, loc);
    if (!p) return -1;
    // pos must name a real entry of a leaf. A stale index is reported rather than clamped.
    if (!is_leaf(p) || pos->index < 0 || pos->index >= node_count(p)) {
        cache_unpin(p);
        return fail(loc, KF_ERR_INDEX);
    }
    int to = kForward ? pos->index + 1 : pos->index - 1;
    if (to >= 0 && to < node_count(p)) {
        take_entry(t, pos, pos->page, to, p);
        cache_unpin(p);
        return 1;
    }
    // At the edge of the leaf the sibling link is followed. A zero link means this was the first
    // or last leaf.
    uint32_t side = kf_get_u32(p + (kForward ? N_NEXT : N_PREV));
    cache_unpin(p);
    if (side == 0) {
        if (kForward) {
            set_after_end(t, pos);
            return KF_AFTER_LAST;
        }
        set_before_first(t, pos);
        return KF_BEFORE_FIRST;
    }
    // Kept so that a failed read of the sibling leaves the handle where it was.
    Position keep = *pos;
    int r = kForward ? go_leaf_start(t, pos, side, loc) : go_leaf_end(t, pos, side, loc);
    if (r < 0) {
        *pos = keep;
        return -1;
    }
    return 1;
}

}  // namespace

int step_next(Tree& t, Position* pos, uint32_t loc) { return step<true>(t, pos, loc); }

int step_prev(Tree& t, Position* pos, uint32_t loc) { return step<false>(t, pos, loc); }

namespace {

int from_last(Tree& t, Position* pos, uint32_t loc) {
    // With no last leaf there is nothing to step back onto, so the handle goes before the first
    // entry.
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

// The value is written only when the move ended on an entry. The other states leave *value
// untouched.
int give(const Position& pos, int rc, uint32_t* value) {
    if (rc == 1 && value) *value = pos.value;
    return rc;
}

// The moves, inside their read frame: 1 on an entry, else the state or -1.
int move_next(Tree& t, Position* pos) {
    // Next from before the first entry is the first entry. Next from after the last entry stays
    // there.
    if (pos->state == KF_BEFORE_FIRST) return from_first(t, pos, LOC_NEXT);
    if (pos->state != KF_ON_ENTRY) return KF_AFTER_LAST;
    int c = check_position(t, pos);
    if (c < 0) return -1;
    // The entry vanished, and seek already put pos on its successor, which is exactly what next
    // should reach. So no step is taken, and the warning reports the move.
    if (c == 1) {
        set_warning(LOC_NEXT, KF_WARN_MOVED);
        return pos->state;
    }
    return step_next(t, pos, LOC_NEXT);
}

int move_prev(Tree& t, Position* pos) {
    if (pos->state == KF_BEFORE_FIRST) return KF_BEFORE_FIRST;
    if (pos->state == KF_AFTER_LAST) return from_last(t, pos, LOC_PREV);
    int c = check_position(t, pos);
    if (c < 0) return -1;
    // If the vanished entry had no successor, the entry before it is the last one. Otherwise
    // stepping back from the successor gives it: with a, c left after b is deleted, seek lands on
    // c and the step back reaches a.
    if (c == 1 && pos->state == KF_AFTER_LAST) return from_last(t, pos, LOC_PREV);
    return step_prev(t, pos, LOC_PREV);
}

// The entry the handle stands on, checked after other processes' changes.
int stay(Tree& t, Position* pos) {
    if (pos->state != KF_ON_ENTRY) return pos->state;
    int c = check_position(t, pos);
    if (c < 0) return -1;
    if (c == 1) set_warning(LOC_KEY, KF_WARN_MOVED);
    return pos->state;
}

}  // namespace

}  // namespace kfi

using namespace kfi;

int kf_first(KeyFileHandle* h, uint32_t* value) {
    return with_read(h, KF_OP_FIRST, [&](Tree& t) {
        return give(h->current, from_first(t, &h->current, LOC_FIRST), value);
    });
}

int kf_next(KeyFileHandle* h, uint32_t* value) {
    return with_read(h, KF_OP_NEXT,
                     [&](Tree& t) { return give(h->current, move_next(t, &h->current), value); });
}

int kf_prev(KeyFileHandle* h, uint32_t* value) {
    return with_read(h, KF_OP_PREV,
                     [&](Tree& t) { return give(h->current, move_prev(t, &h->current), value); });
}

int kf_step(KeyFileHandle* h, int how, const void** key, int* key_length, uint32_t* value) {
    // Any value of how other than first, previous or next reads the current entry again.
    uint32_t op = how == KF_STEP_FIRST  ? KF_OP_FIRST
                  : how == KF_STEP_PREV ? KF_OP_PREV
                  : how == KF_STEP_NEXT ? KF_OP_NEXT
                                        : KF_OP_KEY;
    return with_read(h, op, [&](Tree& t) {
        Position* pos = &h->current;
        int rc = how == KF_STEP_FIRST  ? from_first(t, pos, LOC_FIRST)
                 : how == KF_STEP_NEXT ? move_next(t, pos)
                 : how == KF_STEP_PREV ? move_prev(t, pos)
                                       : stay(t, pos);
        if (rc == 1) {
            // The pointer points into the handle's own copy of the key. It holds only until the
            // handle's position next changes.
            if (key) *key = pos->key.data();
            if (key_length) *key_length = int(pos->key.size());
            if (value) *value = pos->value;
        }
        return rc;
    });
}

int kf_key(KeyFileHandle* h, void* buffer, int max_length) {
    return with_read(h, KF_OP_KEY, [&](Tree& t) {
        Position* pos = &h->current;
        int r = stay(t, pos);
        if (r != KF_ON_ENTRY) return r;
        int n = int(pos->key.size());
        // The key is cut to max_length bytes, and a negative max_length copies none. The call
        // still returns 1, and no terminator is added. For a 10-byte key and max_length 4, four
        // bytes are copied.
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
        // The check may have moved the handle past the end.
        if (pos->state != KF_ON_ENTRY) return pos->state;
        if (length) *length = int(pos->key.size());
        return 1;
    });
}

int kf_locate(KeyFileHandle* h, const void* key, int key_length, uint32_t* value) {
    return with_read(h, KF_OP_LOCATE, [&](Tree& t) {
        // A negative length, or a missing key with a positive length, is refused under the
        // too-long code.
        if (key_length < 0 || (key_length > 0 && !key))
            return fail(LOC_LOCATE, KF_ERR_KEY_TOO_LONG);
        bool exact;
        // Value 0 puts the handle on the first entry whose key is at or after the given one. The
        // compare below then tells equal from greater, and the entry's value is returned in both
        // cases.
        int r = seek(t, &h->current, key, key_length, 0, &exact, LOC_LOCATE);
        if (r != 1) return r;
        const Position& pos = h->current;
        int c = t.cmp(key, key_length, pos.key.data(), int(pos.key.size()));
        if (value) *value = pos.value;
        return c == 0 ? int(KF_LOCATE_EQUAL) : int(KF_LOCATE_GREATER);
    });
}

int kf_save_position(KeyFileHandle* h) {
    set_op(KF_OP_SAVE_POSITION);
    if (!check_handle(h)) return -1;
    // Only the copy is made here. It is checked against later changes when it is restored.
    h->saved = h->current;
    return 1;
}

int kf_restore_position(KeyFileHandle* h, uint32_t* value) {
    return with_read(h, KF_OP_RESTORE_POSITION, [&](Tree& t) {
        if (h->saved.state == KF_NOTHING_SAVED) return fail(LOC_RESTORE, KF_ERR_NO_SAVED);
        h->current = h->saved;
        int c = check_position(t, &h->current);
        if (c < 0) return -1;
        // A restore that ends off an entry reports after-the-end when the saved entry moved.
        if (h->current.state != KF_ON_ENTRY) return c == 1 ? int(KF_AFTER_LAST) : 1;
        if (value) *value = h->current.value;
        // 3 means the saved entry is gone and the handle now stands on its successor.
        return c == 1 ? 3 : 1;
    });
}

int kf_find(KeyFileHandle* h, char* key_text, int key_length, uint32_t* value) {
    // key_text is both the prefix in, measured by strlen, and the key out.
    if (!key_text) return 0;
    // One read frame: the entry found and its key are read under the same
    // lock, so nothing can move between them.
    int found = with_read(h, KF_OP_LOCATE, [&](Tree& t) {
        if (key_length < 0) return fail(LOC_LOCATE, KF_ERR_KEY_TOO_LONG);
        bool exact;
        int r = seek(t, &h->current, key_text, key_length, 0, &exact, LOC_LOCATE);
        if (r != 1) return r;
        const Position& pos = h->current;
        int kl = int(pos.key.size());
        // At most 99 key bytes plus a terminator are written, so key_text needs room for 100
        // bytes.
        if (kl > 99) kl = 99;
        size_t n = strlen(key_text);
        // The entry found must begin with the whole prefix. Otherwise the call reports nothing
        // found and leaves key_text as given.
        if (n > size_t(kl) || memcmp(pos.key.data(), key_text, n) != 0) return 0;
        memcpy(key_text, pos.key.data(), size_t(kl));
        key_text[kl] = 0;
        if (value) *value = pos.value;
        return 1;
    });
    // Errors and landing after the end both come back as 0.
    return found == 1 ? 1 : 0;
}

int kf_find_all(KeyFileHandle* h, const void* key, int key_length, uint32_t** out, int max,
                int restart) {
    // Keys are compared in a 256-byte buffer, so prefixes longer than 255 bytes are refused.
    if (!out || !*out || max <= 0 || key_length < 0 || key_length > 255 || (key_length > 0 && !key))
        return 0;
    uint32_t v = 0;
    if (restart) {
        kf_first(h, nullptr);
        kf_save_position(h);
        int r = kf_locate(h, key, key_length, &v);
        if (r != KF_LOCATE_EQUAL && r != KF_LOCATE_GREATER) return 0;
    } else {
        // A continuing call resumes at the saved position. The result 3 is accepted, because the
        // successor of a vanished entry is still the next one to report.
        int r = kf_restore_position(h, &v);
        if (r != 1 && r != 3) return 0;
    }
    unsigned char buf[256];
    // Each check reads the key through the public calls, each in its own read frame. Keys are cut
    // to 255 bytes, which is still enough for any allowed prefix.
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
        // *out is left on the last value written, not past it.
        ++*out;
        **out = v;
        ++count;
    }
    // When the array is full, the handle steps one past the last value given and saves that place.
    // A call with restart 0 then begins with the first entry not yet returned: with max 3, the
    // fourth match.
    if (count == max) {
        kf_next(h, nullptr);
        kf_save_position(h);
    }
    return count;
}
