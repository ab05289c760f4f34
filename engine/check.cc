// Index file check: every structural rule of the on-disk format.
#include "engine/check.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

#include "engine/engine_internal.h"
#include "engine/journal.h"

using namespace kfi;

namespace {

// One index entry as the checker reads it. Entries are ordered through compare_entries by key and
// then by value, using the checker's compare function.
struct Entry {
    std::string key;
    uint32_t value = 0;
};

// Holds the whole file in memory and collects every problem found into out. walk must run before
// check_chains, because walk fills levels. Both must run before check_free_list, which relies on
// tree pages already being marked in used.
struct Checker {
    // Page n starts at byte n * ps. Page 0 holds the header and its lock area.
    std::vector<unsigned char> file;
    uint32_t ps = 0;
    Header hdr{};
    kf_compare_fn cmp = kf_default_compare;
    std::vector<std::string>* out = nullptr;
    int problems = 0;
    // Indexed by page number 0..highest. kf_check_file sizes it before any walk.
    std::vector<int> used;                      // 0 unseen, 1 tree, 2 free
    // walk goes depth first, children left to right, so each level's list comes out in key order.
    std::vector<std::vector<uint32_t>> levels;  // nodes per depth, left to right
    // Sum of leaf entry counts.
    unsigned long long entries = 0;

    // Messages longer than the 512-byte buffer are cut short. Every call adds one to problems.
    void report(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char buf[512];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        out->push_back(buf);
        ++problems;
    }

    // There is no range check here. Callers keep n within 1..highest, which kf_check_file has
    // already confirmed lies inside the file.
    const unsigned char* page(uint32_t n) { return file.data() + size_t(n) * ps; }

    int cmp_entry(const Entry& a, const Entry& b) {
        return compare_entries(cmp, a.key.data(), int(a.key.size()), a.value, b.key.data(),
                               int(b.key.size()), b.value);
    }

    // Checks the bytes of node n; false when it cannot be used further.
    bool node_sane(uint32_t n, bool* leaf, int* count) {
        // A first child of 0 marks a free page and kLeafMarker marks a leaf. Any other value is an
        // interior node's leftmost child.
        const unsigned char* p = page(n);
        uint32_t fc = kf_get_u32(p + N_FIRST_CHILD);
        if (fc == 0) {
            report("page %u: in the tree but marked free (first child 0)", n);
            return false;
        }
        *leaf = fc == kLeafMarker;
        *count = static_cast<int16_t>(kf_get_u16(p + N_COUNT));
        uint32_t slot = *leaf ? kLeafSlot : kInteriorSlot;
        // The count is read as signed 16 bits, so a corrupt value over 32767 shows up as negative.
        // A leaf needs at least one entry. An interior node with 0 entries has just its first
        // child.
        if (*count < (*leaf ? 1 : 0)) {
            report("page %u: %s with entry count %d", n, *leaf ? "leaf" : "interior node", *count);
            if (*count < 0 || *leaf) return false;
        }
        // The count is not negative here, so the slot array end cannot wrap.
        uint32_t slots_end = kNodeHeaderSize + uint32_t(*count) * slot;
        uint32_t ks = kf_get_u16(p + N_KEY_START);
        if (slots_end > ps) {
            report("page %u: %d slots do not fit in the page", n, *count);
            return false;
        }
        // The key area must lie between the end of the slot array and the page end.
        if (ks > ps || ks < slots_end) {
            report("page %u: key area start %u outside %u..%u", n, ks, slots_end, ps);
            return false;
        }
        bool ok = true;
        for (int i = 0; i < *count; ++i) {
            const unsigned char* s = p + kNodeHeaderSize + uint32_t(i) * slot;
            uint32_t off = kf_get_u16(s), len = kf_get_u16(s + 2);
            // Every slot is checked before returning, so all bad slots are reported. A false
            // result stops callers from reading keys outside the page.
            if (off < ks || off + len > ps) {
                report("page %u: slot %d key at %u length %u outside the key area", n, i, off, len);
                ok = false;
            }
        }
        return ok;
    }

    // This is only called after node_sane accepted the node. The key offset and length are at slot
    // bytes 0 and 2, and the value is at byte 4.
    Entry entry_at(uint32_t n, int i, bool leaf) {
        const unsigned char* s =
            page(n) + kNodeHeaderSize + uint32_t(i) * (leaf ? kLeafSlot : kInteriorSlot);
        Entry e;
        e.key.assign(reinterpret_cast<const char*>(page(n) + kf_get_u16(s)), kf_get_u16(s + 2));
        e.value = kf_get_u32(s + 4);
        return e;
    }

    // Keys must be packed from the key area start to the page end in slot order, and equal
    // neighbouring keys share one copy. For example, with page size 512, key start 502, slot 0 at
    // 502 length 4 and slot 1 at 506 length 6: the cursor goes 502, 506, 512, which equals the
    // page end, so nothing is reported.
    void check_packing(uint32_t n, bool leaf, int count) {
        const unsigned char* p = page(n);
        uint32_t slot = leaf ? kLeafSlot : kInteriorSlot;
        uint32_t ks = kf_get_u16(p + N_KEY_START);
        uint32_t cursor = ks, prev_off = 0, prev_len = 0;
        for (int i = 0; i < count; ++i) {
            const unsigned char* s = p + kNodeHeaderSize + uint32_t(i) * slot;
            uint32_t off = kf_get_u16(s), len = kf_get_u16(s + 2);
            bool equal_prev = i > 0 && len == prev_len &&
                              cmp(p + off, int(len), p + prev_off, int(prev_len)) == 0;
            if (equal_prev) {
                if (off != prev_off) {
                    report(
                        "page %u: slot %d repeats the equal key of slot %d instead of sharing it",
                        n, i, i - 1);
                    // Checking continues from past the separate copy, so one duplicate is not also
                    // reported as a packing gap.
                    cursor = off + len;
                }
            } else {
                if (i > 0 && off == prev_off && len == prev_len && len > 0) {
                    report("page %u: slot %d shares the key of slot %d but the keys differ", n, i,
                           i - 1);
                } else if (off != cursor) {
                    report("page %u: slot %d key at %u, expected %u (keys not packed in order)", n,
                           i, off, cursor);
                }
                cursor = off + len;
            }
            prev_off = off;
            prev_len = len;
        }
        // With no slots the cursor stays at the key start, so an empty node's key area must begin
        // at the page end.
        if (cursor != ps)
            report("page %u: key area ends at %u, not at the page end %u", n, cursor, ps);
    }

    // Walks the subtree of n at depth d; its entries must lie in [lo, hi).
    // Returns the first entry under n through *first.
    void walk(uint32_t n, uint32_t d, const Entry* lo, const Entry* hi, Entry* first,
              bool* have_first) {
        *have_first = false;
        // Page 0 is the header, so 0 is never a valid child.
        if (n < 1 || n > hdr.highest) {
            report("page %u: child page number out of range 1..%u", n, hdr.highest);
            return;
        }
        // Returning here also stops endless recursion through cycles.
        if (used[n]) {
            report("page %u: used twice in the tree", n);
            return;
        }
        used[n] = 1;
        // The node is recorded before node_sane, so check_chains still checks the links of broken
        // nodes.
        if (levels.size() <= d) levels.resize(d + 1);
        levels[d].push_back(n);
        bool leaf;
        int count;
        if (!node_sane(n, &leaf, &count)) return;
        // d counts from 0 at the root and height counts levels, so every leaf must be at d =
        // height - 1.
        if (leaf && d + 1 != hdr.height)
            report("page %u: leaf at level %u but the height is %u", n, d + 1, hdr.height);
        // Not descending past the height keeps recursion within the header's height, which
        // kf_check_file caps at 64.
        if (!leaf && d + 1 >= hdr.height) {
            report("page %u: interior node at level %u but the height is %u", n, d + 1, hdr.height);
            return;
        }
        check_packing(n, leaf, count);
        Entry prev;
        for (int i = 0; i < count; ++i) {
            Entry e = entry_at(n, i, leaf);
            // Within a node, entries must strictly increase. Each entry must also lie in [lo, hi)
            // taken from the ancestors' separators.
            if (i > 0 && cmp_entry(prev, e) >= 0)
                report("page %u: entries %d and %d out of order", n, i - 1, i);
            if (lo && cmp_entry(e, *lo) < 0)
                report("page %u: entry %d sorts before its parent's separator", n, i);
            if (hi && cmp_entry(e, *hi) >= 0)
                report("page %u: entry %d does not sort before the next separator", n, i);
            prev = e;
        }
        if (leaf) {
            entries += uint32_t(count);
            if (count > 0) {
                *first = entry_at(n, 0, true);
                *have_first = true;
            }
            return;
        }
        const unsigned char* p = page(n);
        // An interior node with count separators has count + 1 children: the first in the node
        // header, and child ci in slot ci - 1 at byte 8. For separators "m" and "t", child 0 gets
        // keys below "m", child 1 gets [m, t), and child 2 gets keys from "t" up to the parent's
        // own upper bound.
        for (int ci = 0; ci <= count; ++ci) {
            uint32_t child =
                ci == 0 ? kf_get_u32(p + N_FIRST_CHILD)
                        : kf_get_u32(p + kNodeHeaderSize + uint32_t(ci - 1) * kInteriorSlot + 8);
            Entry clo, chi;
            const Entry* l = lo;
            const Entry* h = hi;
            if (ci > 0) {
                clo = entry_at(n, ci - 1, false);
                l = &clo;
            }
            if (ci < count) {
                chi = entry_at(n, ci, false);
                h = &chi;
            }
            Entry f;
            bool hf;
            walk(child, d + 1, l, h, &f, &hf);
            if (ci == 0 && hf) {
                *first = f;
                *have_first = true;
            }
        }
    }

    void check_chains() {
        for (size_t d = 0; d < levels.size(); ++d) {
            const std::vector<uint32_t>& lv = levels[d];
            for (size_t i = 0; i < lv.size(); ++i) {
                const unsigned char* p = page(lv[i]);
                // Each level must form a doubly linked list in left-to-right order, with 0 at both
                // ends.
                uint32_t prev = kf_get_u32(p + N_PREV), next = kf_get_u32(p + N_NEXT);
                uint32_t want_prev = i > 0 ? lv[i - 1] : 0;
                uint32_t want_next = i + 1 < lv.size() ? lv[i + 1] : 0;
                if (prev != want_prev)
                    report("page %u: previous link %u, expected %u (level %zu)", lv[i], prev,
                           want_prev, d + 1);
                if (next != want_next)
                    report("page %u: next link %u, expected %u (level %zu)", lv[i], next, want_next,
                           d + 1);
            }
        }
        // If errors stopped the walk before the leaf level, there is no leaf list to compare with
        // the header.
        if (hdr.height == 0 || levels.size() < hdr.height) return;
        const std::vector<uint32_t>& leaves = levels[hdr.height - 1];
        if (leaves.empty()) return;
        if (hdr.first_leaf != leaves.front())
            report("header: first leaf %u, expected %u", hdr.first_leaf, leaves.front());
        if (hdr.last_leaf != leaves.back())
            report("header: last leaf %u, expected %u", hdr.last_leaf, leaves.back());
    }

    unsigned check_free_list() {
        unsigned n = 0;
        uint32_t pg = hdr.free_head;
        // The free list is chained through N_PREV from free_head. Any out-of-range page, tree page
        // or repeat ends the scan, so a cycle cannot loop forever.
        while (pg) {
            if (pg > hdr.highest) {
                report("free list: page %u out of range 1..%u", pg, hdr.highest);
                break;
            }
            if (used[pg] == 1) {
                report("free list: page %u is also in the tree", pg);
                break;
            }
            if (used[pg] == 2) {
                report("free list: page %u appears twice (cycle)", pg);
                break;
            }
            used[pg] = 2;
            ++n;
            const unsigned char* p = page(pg);
            // A free page has a first child of 0 and a count of 0, the same marks node_sane
            // rejects inside the tree.
            if (kf_get_u32(p + N_FIRST_CHILD) != 0 || kf_get_u16(p + N_COUNT) != 0) {
                report("free list: page %u is not marked free", pg);
            } else {
                // A freed page is wiped from the slots on: leftovers there
                // mean the page was written after it was freed.
                for (uint32_t i = kNodeHeaderSize; i < ps; ++i) {
                    if (p[i] != 0) {
                        report("free list: page %u: byte %u is not zero", pg, i);
                        break;
                    }
                }
            }
            pg = kf_get_u32(p + N_PREV);
        }
        return n;
    }
};

}  // namespace

// Returns -1 when the file cannot be opened or is shorter than the header. Otherwise it returns
// the number of problems, 0 when none were found. A null problems list still works, through a
// local list.
int kf_check_file(const char* path, kf_compare_fn compare, std::vector<std::string>* problems,
                  KfCheckStats* stats) {
    std::vector<std::string> local;
    if (!problems) problems = &local;
    Checker c;
    c.out = problems;
    if (compare) c.cmp = compare;
    FILE* fp = fopen(path, "rb");
    if (!fp) {
        problems->push_back(std::string("cannot open ") + path);
        return -1;
    }
    unsigned char buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, fp)) > 0) c.file.insert(c.file.end(), buf, buf + got);
    fclose(fp);
    if (c.file.size() < kHeaderSize) {
        c.report("file shorter than the 36-byte header");
        return -1;
    }
    const unsigned char* h = c.file.data();
    uint16_t x = 0;
    // The first 13 16-bit header words must XOR to zero.
    for (int i = 0; i < 13; ++i) x ^= kf_get_u16(h + 2 * i);
    // An interrupted change is reported in place of a checksum error.
    if (header_interrupted(h))
        c.report(
            "header: a change was interrupted; opening the file for writing finishes it "
            "from the journal");
    else if (x != 0)
        c.report("header: checksum wrong");
    // The header is decoded even with a bad checksum, so the remaining checks still run.
    header_decode(h, &c.hdr);
    c.ps = c.hdr.page_size;
    // These fields are set before any early return, so the caller gets them even for a damaged
    // file.
    if (stats) {
        stats->page_size = c.ps;
        stats->height = c.hdr.height;
        stats->pages = c.hdr.highest;
    }
    if (c.hdr.magic != kHeaderMagic)
        c.report("header: constant at offset 26 is %u, not 300", c.hdr.magic);
    // Below the minimum page size, page arithmetic would be meaningless, so checking stops.
    if (c.ps < kMinPageSize) {
        c.report("header: page size %u below %u", c.ps, kMinPageSize);
        return c.problems;
    }
    if (c.file.size() < c.ps) {
        c.report("file shorter than one page");
        return c.problems;
    }
    // The rest of page 0 after the header must be zero. Only the first nonzero byte is reported.
    for (uint32_t i = kHeaderSize; i < c.ps; ++i) {
        if (h[i] != 0) {
            c.report("header: lock area byte %u is not zero", i);
            break;
        }
    }
    uint64_t pages_in_file = c.file.size() / c.ps;
    if (c.file.size() % c.ps)
        c.report("file size %zu is not a whole number of pages", c.file.size());
    // Pages 0..highest must all be in the file. For example, 20480 bytes with page size 4096 is 5
    // pages, so highest may be at most 4.
    if (uint64_t(c.hdr.highest) + 1 > pages_in_file) {
        c.report("header: highest page %u but the file holds only pages up to %llu", c.hdr.highest,
                 (unsigned long long)(pages_in_file - 1));
        return c.problems;
    }
    c.used.assign(size_t(c.hdr.highest) + 1, 0);
    // A root of 0 means an empty tree, which must have height 0 and name no leaves.
    if (c.hdr.root == 0) {
        if (c.hdr.height != 0) c.report("header: empty tree with height %u", c.hdr.height);
        if (c.hdr.first_leaf || c.hdr.last_leaf)
            c.report("header: empty tree names leaves %u and %u", c.hdr.first_leaf,
                     c.hdr.last_leaf);
    } else {
        // A height of 0 or above 64 is reported and the walk is skipped, which also bounds the
        // recursion depth.
        if (c.hdr.height == 0 || c.hdr.height > 64) c.report("header: height %u", c.hdr.height);
        Entry first;
        bool hf;
        if (c.hdr.height > 0 && c.hdr.height <= 64)
            c.walk(c.hdr.root, 0, nullptr, nullptr, &first, &hf);
        c.check_chains();
    }
    unsigned nfree = c.check_free_list();
    // Each page 1..highest must be either in the tree or on the free list.
    for (uint32_t pg = 1; pg <= c.hdr.highest; ++pg)
        if (!c.used[pg]) c.report("page %u: neither in the tree nor on the free list", pg);
    // Entry and free page counts are filled only when the check runs to the end.
    if (stats) {
        stats->entries = c.entries;
        stats->free_pages = nfree;
    }
    return c.problems;
}
