// Key index delete: removing an entry from its leaf, freeing emptied
// nodes, and the three-quarter merge of a thin node with a neighbour.
#include <vector>

#include "engine/key_index.h"

namespace kfi {

namespace {

// ---- delete ---------------------------------------------------------------------

uint32_t merge_threshold(const Tree& t) { return (3 * t.ps - 48) / 4; }

// Declared ahead because offer_merge and parent_lost call each other. A merge removes a slot from
// the parent, and the thinner parent is then offered a merge one level up, and so on until the
// root is reached.
int offer_merge(Tree& t, uint32_t pg);

// The interior node pn (page parent) lost one or more slots.
int parent_lost(Tree& t, uint32_t parent, Node& pn) {
    // The parent is stored first in every case, because until now pn holds the removed slots only
    // in memory.
    if (node_store(t, parent, pn, LOC_MERGE) < 0) return -1;
    // The root is never merged. A root left with its first child alone is dropped instead: that
    // child becomes the root and the height falls by one.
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
        // An interior right node's item 0 has no key, but in the merged node it becomes a slot. It
        // therefore takes the parent's separator for right (item ri), which orders it after
        // everything in left.
        if (!r.leaf && i == 0) {
            it.has_key = true;
            it.key = pn.items[ri].key;
            it.value = pn.items[ri].value;
        }
        m.items.push_back(std::move(it));
    }
    // Nothing is written when the merged node would reach the threshold. With 4096-byte pages that
    // is (3 * 4096 - 48) / 4 = 3060 bytes. The call still returns 1, with *merged false.
    if (node_size(t, m) >= merge_threshold(t)) return 1;
    if (node_store(t, lpg, m, LOC_MERGE) < 0) return -1;
    if (free_page(t, rpg) < 0) return -1;
    // The parent changes only in memory here; offer_merge stores it through parent_lost.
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
    // The left neighbour is tried first. After a merge idx points at the merged node, which is
    // then tried against its right neighbour. When pg has a left neighbour but that merge is
    // refused, no right merge is tried.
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
    // Without a merge the parent is unchanged and needs no store.
    if (!any) return 1;
    return parent_lost(t, parent, pn);
}

// Removes item ci from the interior node of path[level] (its child is gone).
int child_gone(Tree& t, std::vector<Step>& path, size_t level) {
    uint32_t parent = path[level].page;
    Node pn;
    if (node_decode(t, parent, &pn, LOC_DELETE) < 0) return -1;
    // ci is the item taken at this level during the descent, that is, the pointer to the child
    // just freed.
    size_t ci = size_t(path[level].index);
    if (ci >= pn.items.size()) return fail(LOC_DELETE, KF_ERR_CORRUPT);
    pn.items.erase(pn.items.begin() + ci);
    // Once item 0 is erased, the former slot 0 becomes the first child and must carry no key.
    if (ci == 0 && !pn.items.empty()) {
        pn.items[0].has_key = false;
        pn.items[0].key.clear();
        pn.items[0].value = 0;
    }
    // An interior node with no child left is freed and the removal repeats one level up. If that
    // node is the root, the tree becomes empty.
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
    // The descent records each interior page and the item it took, so an emptied leaf can be
    // unlinked from its ancestors without searching again.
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
        // More interior levels than the header's height means a cycle or damaged links.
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
        // Only a non-root leaf that falls below the merge threshold is offered a merge.
        if (cur != t.hdr->root && node_size(t, n) < merge_threshold(t)) return offer_merge(t, cur);
        return 1;
    }
    // The last entry of a leaf takes the whole page with it; free_page also unlinks the page from
    // its neighbours and updates first_leaf and last_leaf.
    if (free_page(t, cur) < 0) return -1;
    if (cur == t.hdr->root) {
        t.hdr->root = 0;
        t.hdr->height = 0;
        t.hdr->first_leaf = t.hdr->last_leaf = 0;
        return 1;
    }
    return child_gone(t, path, path.size() - 1);
}

}  // namespace

}  // namespace kfi

using namespace kfi;

int kf_delete(KeyFileHandle* h, const void* key, int key_length, uint32_t value) {
    // These checks run inside the write frame before any tree access; a bad key pointer or length
    // is reported as not found.
    auto check = [&]() {
        if (h->read_only) return fail(LOC_DELETE, KF_ERR_READ_ONLY);
        if (key_length < 0 || (key_length > 0 && !key)) return fail(LOC_DELETE, KF_ERR_NOT_FOUND);
        return 1;
    };
    return with_write(h, KF_OP_DELETE, -1, check, [&](Tree& t) {
        int rc = 1;
        // This handle's positions on the entry move to the next entry first.
        for (Position* pos : {&h->current, &h->saved}) {
            // Only a position on exactly this key and value is affected, and after a failure the
            // remaining position is skipped.
            if (rc < 0 || pos->state != KF_ON_ENTRY || pos->value != value ||
                t.cmp(pos->key.data(), int(pos->key.size()), key, key_length) != 0)
                continue;
            // When check_position returns 1, the position has already moved off a vanished entry,
            // so no extra step is taken.
            int c = check_position(t, pos);
            if (c < 0) {
                rc = -1;
            } else if (c == 0 && pos->state == KF_ON_ENTRY) {
                if (step_next(t, pos, LOC_DELETE) == -1) rc = -1;
            }
        }
        if (rc > 0) rc = tree_delete(t, key, key_length, value);
        return rc;
    });
}
