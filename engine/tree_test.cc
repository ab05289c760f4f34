// Key index behaviour: ordering and stored spellings, duplicate rules,
// locate and find, moves and positions (including entries changed under a
// handle), page reuse, node fill, damaged pages, and the structural check.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/engine_internal.h"
#include "engine/test_util.h"

namespace kftest {
namespace {

class TreeTest : public EngineTest {
  protected:
    // Creates the index in the scratch folder with no comparator and the given page size, and
    // keeps its path in path_ for the check and for second handles.
    KeyFileHandle* make(int page_size = 0, const char* name = "t.idx") {
        path_ = dir_.path(name);
        KeyFileHandle* h = kf_create(path_.c_str(), nullptr, page_size);
        EXPECT_NE(nullptr, h);
        return h;
    }
    // ASSERT inside this void helper returns only from the helper; the message carries the last
    // error and location so a failing insert can be traced.
    static void put(KeyFileHandle* h, const std::string& k, uint32_t v, int dups = 1) {
        ASSERT_EQ(1, kf_insert(h, k.data(), int(k.size()), v, dups))
            << k << " error " << kf_last_error() << " at " << kf_last_location();
    }
    static std::string key_of(KeyFileHandle* h) {
        // 300 bytes holds the longest key the TreeTest cases read back through this helper.
        char buf[300];
        int len = 0;
        EXPECT_EQ(1, kf_key_length(h, &len));
        EXPECT_EQ(1, kf_key(h, buf, len));
        return std::string(buf, size_t(len));
    }
    std::string path_;
};

// Bytes compare unsigned and only ASCII letters fold: 0xE9 and 0xC9 stay apart, 0x80 sorts after
// 'z', and a prefix ("ab") or the empty key sorts before a longer key; embedded zero bytes count,
// since lengths are given.
TEST(DefaultCompare, FoldsLettersOnlyAndOrdersByLength) {
    struct Case {
        const char* a;
        int al;
        const char* b;
        int bl;
        int sign;
    } cases[] = {
        {"abc", 3, "ABC", 3, 0},   {"", 0, "", 0, 0},          {"", 0, "\0", 1, -1},
        {"ab", 2, "abc", 3, -1},   {"abd", 3, "ABC", 3, 1},    {"[", 1, "a", 1, 1},  // '[' > 'A'
        {"\xe9", 1, "\xc9", 1, 1}, {"a\0b", 3, "a\0c", 3, -1}, {"z", 1, "\x80", 1, -1},
    };
    for (const Case& c : cases) {
        int r = kf_default_compare(c.a, c.al, c.b, c.bl);
        // Only the sign of the result is fixed, so r is reduced to -1, 0 or 1 before comparing.
        EXPECT_EQ(c.sign, (r > 0) - (r < 0)) << c.a << " vs " << c.b;
    }
}

TEST_F(TreeTest, EqualKeysShareTheFirstSpellingAndOrderByValue) {
    KeyFileHandle* h = make();
    // "ABC" equals "abc" under the comparator, so it joins the existing key: both entries read
    // back as "abc" and order by value, 3 before 5.
    put(h, "abc", 5);
    put(h, "ABC", 3);
    uint32_t v;
    ASSERT_EQ(1, kf_first(h, &v));
    EXPECT_EQ(3u, v);
    EXPECT_EQ("abc", key_of(h));
    ASSERT_EQ(1, kf_next(h, &v));
    EXPECT_EQ(5u, v);
    EXPECT_EQ("abc", key_of(h));
    EXPECT_EQ(KF_AFTER_LAST, kf_next(h, &v));
    // Values order as signed numbers.
    put(h, "abc", 0x80000000u);
    ASSERT_EQ(1, kf_first(h, &v));
    EXPECT_EQ(0x80000000u, v);
    ASSERT_EQ(1, kf_close(h));
    EXPECT_EQ("", check_text(path_));
}

TEST_F(TreeTest, DuplicateRules) {
    KeyFileHandle* h = make();
    // With dups 0 any other entry under an equal key is refused as KF_ERR_DUPLICATE whatever its
    // value; with dups 1 only the same key and value is refused (KF_ERR_EXISTS), so value 2 is
    // accepted.
    put(h, "same", 1, 0);
    EXPECT_EQ(-1, kf_insert(h, "SAME", 4, 2, 0));
    EXPECT_EQ(uint32_t(KF_ERR_DUPLICATE), kf_last_error());
    EXPECT_EQ(uint32_t(KF_OP_INSERT), kf_last_operation());
    EXPECT_EQ(-1, kf_insert(h, "same", 4, 1, 1));
    EXPECT_EQ(uint32_t(KF_ERR_EXISTS), kf_last_error());
    put(h, "same", 2, 1);
    ASSERT_EQ(1, kf_close(h));
}

// A duplicate is found across a leaf boundary as well.
TEST_F(TreeTest, DuplicateFoundInNeighbouringLeaf) {
    KeyFileHandle* h = make(92);
    // With 92-byte pages the 60 keys spread over several leaves; values 0 and 0x90000000 (negative
    // as signed) sort before the stored 1 and 2 after it, so searches stop on either side of the
    // existing entry.
    for (int i = 0; i < 60; ++i) put(h, "k" + std::to_string(100 + i), 1, 0);
    // Every key collides, whichever leaf the search ends in.
    for (int i = 0; i < 60; ++i) {
        std::string k = "K" + std::to_string(100 + i);
        for (uint32_t v : {0u, 2u, 0x90000000u}) {
            EXPECT_EQ(-1, kf_insert(h, k.data(), int(k.size()), v, 0)) << k << " " << v;
            EXPECT_EQ(uint32_t(KF_ERR_DUPLICATE), kf_last_error()) << k << " " << v;
        }
    }
    ASSERT_EQ(1, kf_close(h));
    EXPECT_EQ("", check_text(path_));
}

TEST_F(TreeTest, LocateResults) {
    KeyFileHandle* h = make();
    uint32_t v = 99;
    // An empty index has nothing at or after any key.
    EXPECT_EQ(KF_AFTER_LAST, kf_locate(h, "a", 1, &v));
    put(h, "apple", 4);
    put(h, "apple", 2);
    put(h, "pear", 7);
    // GREATER means the key is absent and v is the entry after it: "app" and "" land on the first
    // "apple", value 2 (the smaller of its two), and "b" on "pear"; past the last entry v is not
    // checked.
    struct Case {
        const char* key;
        int result;
        uint32_t value;
    } cases[] = {{"APPLE", KF_LOCATE_EQUAL, 2}, {"app", KF_LOCATE_GREATER, 2},
                 {"b", KF_LOCATE_GREATER, 7},   {"pear", KF_LOCATE_EQUAL, 7},
                 {"zzz", KF_AFTER_LAST, 0},     {"", KF_LOCATE_GREATER, 2}};
    for (const Case& c : cases) {
        v = 0;
        EXPECT_EQ(c.result, kf_locate(h, c.key, int(strlen(c.key)), &v)) << c.key;
        if (c.result != KF_AFTER_LAST) {
            EXPECT_EQ(c.value, v) << c.key;
        }
    }
    // After a failed locate the handle is after the end: prev gives the last.
    EXPECT_EQ(KF_AFTER_LAST, kf_locate(h, "zzz", 3, &v));
    EXPECT_EQ(1, kf_prev(h, &v));
    EXPECT_EQ(7u, v);
    ASSERT_EQ(1, kf_close(h));
}

TEST_F(TreeTest, FindMatchesExactPrefixAndCopiesTheKey) {
    struct Case {
        const char* stored;
        const char* text;
        int result;
    } cases[] = {{"ABCD", "AB", 1},    {"abcd", "AB", 0}, {"ABCD", "ABCD", 1},
                 {"ABCD", "ABCDE", 0}, {"ABCD", "B", 0},  {"ABCD", "", 1}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.text);
        // Each case gets its own file (f0, f1, ...) so the index holds only the one stored key.
        KeyFileHandle* h = make(0, ("f" + std::to_string(n++)).c_str());
        put(h, c.stored, 7);
        char buf[100];
        strcpy(buf, c.text);
        uint32_t v = 0;
        // The match is a prefix with letter case kept: "AB" finds "ABCD" but not "abcd", and the
        // empty text matches; on success the whole stored key is copied over the text, so buf
        // needs room for the stored key.
        EXPECT_EQ(c.result, kf_find(h, buf, int(strlen(buf)), &v));
        if (c.result == 1) {
            EXPECT_STREQ(c.stored, buf);
            EXPECT_EQ(7u, v);
        } else {
            EXPECT_STREQ(c.text, buf);
        }
        ASSERT_EQ(1, kf_close(h));
    }
}

TEST_F(TreeTest, FindAllCollectsInBatchesAndContinues) {
    KeyFileHandle* h = make(92);
    // 25 entries under "PRE", valued 1 to 25, beside two other keys that must not be collected;
    // 92-byte pages spread the run over several leaves.
    for (uint32_t i = 1; i <= 25; ++i) put(h, "PRE", i);
    put(h, "PRF", 100);
    put(h, "PQ", 200);
    uint32_t out[10] = {};
    uint32_t* cur = out;
    // Restart 1 begins at the first match; the batch fills all 10 slots and cur is left on the
    // last slot written, out + 9.
    EXPECT_EQ(10, kf_find_all(h, "PRE", 3, &cur, 10, 1));
    EXPECT_EQ(out + 9, cur);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(i + 1, out[i]);
    std::vector<uint32_t> all(out, out + 10);
    // Restart 0 continues where the last batch ended: 10 more, then 5, and the short batch ends
    // the loop with 25 values in order.
    for (int round = 0; round < 3; ++round) {
        cur = out;
        int n = kf_find_all(h, "PRE", 3, &cur, 10, 0);
        all.insert(all.end(), out, out + n);
        if (n < 10) break;
    }
    ASSERT_EQ(25u, all.size());
    for (uint32_t i = 0; i < 25; ++i) EXPECT_EQ(i + 1, all[i]);
    cur = out;
    EXPECT_EQ(0, kf_find_all(h, "PRX", 3, &cur, 10, 1));
    ASSERT_EQ(1, kf_close(h));
}

TEST_F(TreeTest, MovesAtTheEnds) {
    KeyFileHandle* h = make();
    uint32_t v;
    // Moves on an empty index report the end they ran into, and kf_key with no entry under the
    // handle reports before-first.
    EXPECT_EQ(KF_BEFORE_FIRST, kf_prev(h, &v));
    EXPECT_EQ(KF_AFTER_LAST, kf_next(h, &v));
    EXPECT_EQ(KF_AFTER_LAST, kf_first(h, &v));
    EXPECT_EQ(KF_BEFORE_FIRST, kf_prev(h, &v));  // from after the end of an empty index
    char k[4];
    EXPECT_EQ(KF_BEFORE_FIRST, kf_key(h, k, 4));
    put(h, "m", 1);
    put(h, "n", 2);
    KeyFileHandle* g = kf_open(path_.c_str(), nullptr);
    ASSERT_NE(nullptr, g);
    // g is a fresh handle on the same file; once prev has left it before the first entry, further
    // prevs keep reporting that.
    EXPECT_EQ(KF_BEFORE_FIRST, kf_prev(g, &v));
    ASSERT_EQ(1, kf_next(g, &v));  // a new handle's next is the first entry
    EXPECT_EQ(1u, v);
    EXPECT_EQ(KF_BEFORE_FIRST, kf_prev(g, &v));
    EXPECT_EQ(KF_BEFORE_FIRST, kf_prev(g, &v));
    ASSERT_EQ(1, kf_next(g, &v));
    ASSERT_EQ(1, kf_next(g, &v));
    // After both entries next reports the end, kf_key reports after-last, and prev comes back to
    // the last entry, value 2.
    EXPECT_EQ(KF_AFTER_LAST, kf_next(g, &v));
    EXPECT_EQ(KF_AFTER_LAST, kf_key(g, k, 4));
    ASSERT_EQ(1, kf_prev(g, &v));
    EXPECT_EQ(2u, v);
    ASSERT_EQ(1, kf_close(g));
    ASSERT_EQ(1, kf_close(h));
}

TEST_F(TreeTest, DeletingTheCurrentEntryMovesTheHandleOn) {
    KeyFileHandle* h = make(92);
    // key100..key139 carry values 0..39, so key120 holds 20; the handle and the saved position
    // both stand on it when it is deleted.
    for (uint32_t i = 0; i < 40; ++i) put(h, "key" + std::to_string(100 + i), i);
    uint32_t v;
    ASSERT_EQ(KF_LOCATE_EQUAL, kf_locate(h, "key120", 6, &v));
    ASSERT_EQ(1, kf_save_position(h));
    ASSERT_EQ(1, kf_delete(h, "key120", 6, 20));
    EXPECT_EQ("key121", key_of(h));
    // Moving on after the handle's own delete raises no warning: the error stays 0.
    EXPECT_EQ(0u, kf_last_error());
    ASSERT_EQ(1, kf_next(h, &v));
    // The handle now stands on key121 (21), so next gives key122, value 22.
    EXPECT_EQ(22u, v);
    EXPECT_EQ(1, kf_restore_position(h, &v));  // the saved position moved on too
    EXPECT_EQ(21u, v);
    // Deleting the last entry under the handle leaves it after the end.
    ASSERT_EQ(KF_LOCATE_EQUAL, kf_locate(h, "key139", 6, &v));
    ASSERT_EQ(1, kf_delete(h, "key139", 6, 39));
    EXPECT_EQ(KF_AFTER_LAST, kf_next(h, &v));
    ASSERT_EQ(1, kf_close(h));
    EXPECT_EQ("", check_text(path_));
}

// Another handle deletes the entry this one stands on: the next move
// reports warning 31 and the entry now in its place.
TEST_F(TreeTest, PositionCheckAfterAnotherHandleChangedTheIndex) {
    KeyFileHandle* a = make(92);
    // key110 is left out so that each case below can insert it, let b find it, and delete it again
    // through a.
    for (uint32_t i = 0; i < 40; ++i)
        if (i != 10) put(a, "key" + std::to_string(100 + i), i);
    KeyFileHandle* b = kf_open(path_.c_str(), nullptr);
    ASSERT_NE(nullptr, b);
    uint32_t v;
    // A value of 0 means the value is not checked; for prev the warning is not checked either.
    struct Case {
        const char* op;
        int result;
        uint32_t value;   // value reported (for next/prev)
        const char* key;  // key the handle stands on afterwards
    } cases[] = {
        {"next", 1, 11, "key111"},  // reports the new entry without stepping
        {"prev", 1, 9, "key109"},   // steps back from the new entry
        {"key", 1, 0, "key111"},
        {"key_length", 1, 0, "key111"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        put(a, "key110", 10);
        ASSERT_EQ(KF_LOCATE_EQUAL, kf_locate(b, "key110", 6, &v));
        ASSERT_EQ(1, kf_delete(a, "key110", 6, 10));
        int r;
        char buf[16];
        int len;
        if (!strcmp(c.op, "next"))
            r = kf_next(b, &v);
        else if (!strcmp(c.op, "prev"))
            r = kf_prev(b, &v);
        else if (!strcmp(c.op, "key"))
            r = kf_key(b, buf, 16);
        else
            r = kf_key_length(b, &len);
        EXPECT_EQ(c.result, r);
        if (strcmp(c.op, "prev")) {
            EXPECT_EQ(uint32_t(KF_WARN_MOVED), kf_last_error());
        }
        if (c.value) {
            EXPECT_EQ(c.value, v);
        }
        EXPECT_EQ(c.key, key_of(b));
    }
    // Save, let the other handle change the index, restore.
    ASSERT_EQ(KF_LOCATE_EQUAL, kf_locate(b, "key120", 6, &v));
    ASSERT_EQ(1, kf_save_position(b));
    for (uint32_t i = 0; i < 10; ++i) put(a, "key2" + std::to_string(i), 100 + i);
    // Ten inserts through a changed the index but key120 is still there, so restoring reports 1
    // and its value 20.
    EXPECT_EQ(1, kf_restore_position(b, &v));
    EXPECT_EQ(20u, v);
    ASSERT_EQ(1, kf_delete(a, "key120", 6, 20));
    // With key120 gone, restoring gives 3 and stands on the entry now in its place, key121 with
    // 21.
    EXPECT_EQ(3, kf_restore_position(b, &v));
    EXPECT_EQ(21u, v);
    EXPECT_EQ("key121", key_of(b));
    ASSERT_EQ(1, kf_close(b));
    EXPECT_EQ(-1, kf_restore_position(b, &v));
    b = kf_open(path_.c_str(), nullptr);
    // A freshly opened handle has saved nothing, so restoring fails with KF_ERR_NO_SAVED.
    EXPECT_EQ(-1, kf_restore_position(b, &v));
    EXPECT_EQ(uint32_t(KF_ERR_NO_SAVED), kf_last_error());
    ASSERT_EQ(1, kf_close(b));
    ASSERT_EQ(1, kf_close(a));
}

// kf_step walks as the moves do and hands out each entry whole: across
// leaves in both directions, at the ends, and after another handle deleted
// the entry it stood on (warning 31, the entry now in its place).
TEST_F(TreeTest, StepHandsOutEachEntryOfAWalk) {
    KeyFileHandle* h = make(92);
    std::vector<std::pair<std::string, uint32_t>> want;
    for (uint32_t i = 0; i < 60; ++i) {
        // 7 and 60 share no factor, so i*7%60 takes each of 0..59 once: 60 distinct keys inserted
        // out of order (i = 1 gives step1007, i = 9 gives step1003).
        std::string k = "step" + std::to_string(1000 + i * 7 % 60);
        put(h, k, i);
    }
    uint32_t v;
    // want is the order plain first/next report, the reference the steps are held to.
    for (int r = kf_first(h, &v); r == 1; r = kf_next(h, &v)) want.push_back({key_of(h), v});
    ASSERT_EQ(60u, want.size());
    const void* k = nullptr;
    int len = -1;
    std::vector<std::pair<std::string, uint32_t>> got;
    for (int r = kf_step(h, KF_STEP_FIRST, &k, &len, &v); r == 1;
         r = kf_step(h, KF_STEP_NEXT, &k, &len, &v))
        got.push_back({std::string(static_cast<const char*>(k), size_t(len)), v});
    EXPECT_EQ(want, got);
    // After the forward walk the handle is after the end, which CURRENT reports without moving.
    EXPECT_EQ(KF_AFTER_LAST, kf_step(h, KF_STEP_CURRENT, &k, &len, &v));
    got.clear();
    for (int r = kf_step(h, KF_STEP_PREV, &k, &len, &v); r == 1;
         r = kf_step(h, KF_STEP_PREV, &k, &len, &v))
        got.insert(got.begin(), {std::string(static_cast<const char*>(k), size_t(len)), v});
    EXPECT_EQ(want, got);
    // CURRENT accepts null output pointers when there is no entry to hand out.
    EXPECT_EQ(KF_BEFORE_FIRST, kf_step(h, KF_STEP_CURRENT, nullptr, nullptr, nullptr));

    KeyFileHandle* b = kf_open(path_.c_str(), nullptr);
    ASSERT_NE(nullptr, b);
    ASSERT_EQ(KF_LOCATE_EQUAL, kf_locate(b, want[20].first.data(), int(want[20].first.size()), &v));
    ASSERT_EQ(1, kf_step(b, KF_STEP_CURRENT, &k, &len, &v));
    EXPECT_EQ(want[20].first, std::string(static_cast<const char*>(k), size_t(len)));
    ASSERT_EQ(1, kf_delete(h, want[20].first.data(), int(want[20].first.size()), want[20].second));
    // b stood on want[20], deleted through h: NEXT reports the warning with want[21], the entry
    // now in that place, not want[22]; the following step goes on normally.
    ASSERT_EQ(1, kf_step(b, KF_STEP_NEXT, &k, &len, &v));
    EXPECT_EQ(uint32_t(KF_WARN_MOVED), kf_last_error());
    EXPECT_EQ(want[21].first, std::string(static_cast<const char*>(k), size_t(len)));
    EXPECT_EQ(want[21].second, v);
    ASSERT_EQ(1, kf_step(b, KF_STEP_NEXT, &k, &len, &v));
    EXPECT_EQ(want[22].first, std::string(static_cast<const char*>(k), size_t(len)));
    // A null handle is refused with -1.
    EXPECT_EQ(-1, kf_step(nullptr, KF_STEP_NEXT, &k, &len, &v));
    ASSERT_EQ(1, kf_close(b));
    ASSERT_EQ(1, kf_close(h));
}

TEST_F(TreeTest, EmptiedIndexReusesFreedPagesBeforeGrowing) {
    KeyFileHandle* h = make(92);
    // 200 entries on 92-byte pages; the flushed file's page count is the mark the refill must not
    // pass.
    for (uint32_t i = 0; i < 200; ++i) put(h, "entry" + std::to_string(i), i);
    ASSERT_EQ(1, kf_flush(h));
    KfCheckStats full;
    std::vector<std::string> problems;
    ASSERT_EQ(0, kf_check_file(path_.c_str(), nullptr, &problems, &full));
    for (uint32_t i = 0; i < 200; ++i) {
        std::string k = "entry" + std::to_string(i);
        ASSERT_EQ(1, kf_delete(h, k.data(), int(k.size()), i)) << i;
    }
    ASSERT_EQ(1, kf_flush(h));
    KfCheckStats empty;
    ASSERT_EQ(0, kf_check_file(path_.c_str(), nullptr, &problems, &empty));
    // With every entry deleted the tree has height 0 and the free list holds as many pages as the
    // full file had.
    EXPECT_EQ(0u, empty.height);
    EXPECT_EQ(full.pages, empty.free_pages);
    // Deleting from an empty index fails with KF_ERR_EMPTY.
    EXPECT_EQ(-1, kf_delete(h, "x", 1, 1));
    EXPECT_EQ(uint32_t(KF_ERR_EMPTY), kf_last_error());
    // Inserting the same 200 entries again must take the freed pages, so the page count ends where
    // it was.
    for (uint32_t i = 0; i < 200; ++i) put(h, "entry" + std::to_string(i), i);
    ASSERT_EQ(1, kf_flush(h));
    KfCheckStats again;
    ASSERT_EQ(0, kf_check_file(path_.c_str(), nullptr, &problems, &again));
    EXPECT_EQ(full.pages, again.pages) << "file grew although freed pages were left";
    ASSERT_EQ(1, kf_close(h));
}

// Ascending inserts fill nodes through redistribution and balanced splits.
TEST_F(TreeTest, AscendingInsertsLeaveLeavesWellFilled) {
    KeyFileHandle* h = make(512);
    const int n = 5000;
    char k[32];
    for (int i = 0; i < n; ++i) {
        // %08d gives 12-byte keys in ascending order, ACCT00000000 to ACCT00004999.
        snprintf(k, sizeof k, "ACCT%08d", i);
        put(h, k, uint32_t(i), 0);
    }
    ASSERT_EQ(1, kf_flush(h));
    KfCheckStats st;
    std::vector<std::string> problems;
    ASSERT_EQ(0, kf_check_file(path_.c_str(), nullptr, &problems, &st));
    // 12-byte keys in 8-byte slots: 24 entries fill a 512-byte leaf.
    const int per_leaf = (512 - 16) / 20;
    // per_leaf is 496 / 20 = 24, so the bound is 5000 / 24 = 208 times 1.25, i.e. 260, plus 10:
    // fewer than 270 pages.
    EXPECT_LT(st.pages, unsigned(n / per_leaf * 1.25 + 10));
    ASSERT_EQ(1, kf_close(h));
}

TEST_F(TreeTest, KeyLengthLimits) {
    KeyFileHandle* h = make(92);
    // 61 'x', a letter and the number give 63-byte keys for i below 10 and 64-byte keys from 10
    // on.
    for (int i = 0; i < 30; ++i)
        put(h, std::string(61, 'x') + char('A' + i % 26) + std::to_string(i), 1);
    // Keys of the full length in every position exercise three-way splits.
    for (int i = 0; i < 40; ++i) put(h, std::string(64, char('a' + i % 26)), uint32_t(i));
    // 64 bytes is accepted above and 65 is refused with KF_ERR_KEY_TOO_LONG.
    std::string too_long(65, 'y');
    EXPECT_EQ(-1, kf_insert(h, too_long.data(), 65, 1, 1));
    EXPECT_EQ(uint32_t(KF_ERR_KEY_TOO_LONG), kf_last_error());
    // The empty key is allowed; its two entries order by value, so the first entry has value 3.
    put(h, "", 4);
    put(h, "", 3);
    uint32_t v;
    ASSERT_EQ(1, kf_first(h, &v));
    EXPECT_EQ(3u, v);
    ASSERT_EQ(1, kf_close(h));
    EXPECT_EQ("", check_text(path_));
}

// Long keys of a few letters (many equal keys, entries of very different
// sizes) make an insert move entries to both neighbours of a full node and
// then split the parent; every insert must still report success and leave a
// sound index with every entry in order.
class LongKeyTest : public TreeTest {
  protected:
    // This fixture starts the engine with 1024-byte buffers instead of 512.
    int buffer_size() const override { return 1024; }
};

TEST_F(LongKeyTest, InsertSequencesAllSucceedOnEveryPageSize) {
    static const char alphabet[] = "abcdefghijklmno";
    for (int ps : {92, 512, 1024}) {
        // Longest key per page size: 92 gives 64, the key limit seen above; 512 and 1024 are
        // capped at 200.
        int max_len = std::min(200, ps - 28);
        for (unsigned seed = 1; seed <= 100; ++seed) {
            SCOPED_TRACE("page " + std::to_string(ps) + " seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            KeyFileHandle* h = make(ps, "long.idx");
            ASSERT_NE(nullptr, h);
            Model model;
            for (int i = 0; i < 200; ++i) {
                // Keys of 0 to max_len letters drawn from 15, with values 0 to 7, repeat often, so
                // some inserts meet an existing (key, value) and must fail with KF_ERR_EXISTS, as
                // the model predicts.
                std::string k(rng() % uint32_t(max_len + 1), 'a');
                for (char& c : k) c = alphabet[rng() % 15];
                ModelEntry e{k, uint32_t(rng() % 8)};
                bool exists = model.count(e) > 0;
                int r = kf_insert(h, k.data(), int(k.size()), e.value, 1);
                if (exists) {
                    ASSERT_EQ(-1, r);
                    ASSERT_EQ(uint32_t(KF_ERR_EXISTS), kf_last_error());
                    continue;
                }
                ASSERT_EQ(1, r) << "insert " << i << " error " << kf_last_error() << " at "
                                << kf_last_location();
                model.insert(e);
            }
            // The forward walk must hold exactly the model's entries in the model's order.
            std::vector<ModelEntry> got = walk_forward(h);
            ASSERT_EQ(model.size(), got.size());
            size_t i = 0;
            for (const ModelEntry& m : model) {
                ASSERT_TRUE(same_key(m.key, got[i].key)) << "entry " << i;
                ASSERT_EQ(m.value, got[i].value) << "entry " << i;
                ++i;
            }
            ASSERT_EQ(1, kf_close(h));
            ASSERT_EQ("", check_text(path_));
        }
    }
}

// ---- damaged files -------------------------------------------------------

std::vector<unsigned char> load(const std::string& p) {
    // Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
    std::ifstream in(p, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void store(const std::string& p, const std::vector<unsigned char>& b) {
    // Writes the bytes over p, truncating what was there.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), long(b.size()));
}

struct Damage {
    const char* name;
    // apply edits the byte image in place; page n begins at n * ps, and root and leaf are page
    // numbers read from the file's header.
    void (*apply)(std::vector<unsigned char>& b, uint32_t ps, uint32_t root, uint32_t leaf);
    const char* reported;  // a phrase the check must print
};

const Damage kDamages[] = {
    {"slot count beyond the page",
     [](std::vector<unsigned char>& b, uint32_t ps, uint32_t, uint32_t leaf) {
         kf_put_u16(&b[leaf * ps + 12], 0x7000);
     },
     "slots do not fit"},
    {"key offset past the page end",
     [](std::vector<unsigned char>& b, uint32_t ps, uint32_t, uint32_t leaf) {
         kf_put_u16(&b[leaf * ps + 16], uint16_t(ps - 1));
         kf_put_u16(&b[leaf * ps + 18], 40);
     },
     "outside the key area"},
    {"child beyond the highest page",
     [](std::vector<unsigned char>& b, uint32_t ps, uint32_t root, uint32_t) {
         kf_put_u32(&b[root * ps + 0], 0x00FFFFFFu);
     },
     "out of range"},
    {"child pointing at itself",
     [](std::vector<unsigned char>& b, uint32_t ps, uint32_t root, uint32_t) {
         kf_put_u32(&b[root * ps + 0], root);
     },
     "used twice"},
    {"key area start below the slots",
     [](std::vector<unsigned char>& b, uint32_t ps, uint32_t, uint32_t leaf) {
         kf_put_u16(&b[leaf * ps + 14], 17);
     },
     "key area start"},
    {"entries swapped",
     [](std::vector<unsigned char>& b, uint32_t ps, uint32_t, uint32_t leaf) {
         // Swaps the 8 bytes at 16 with the 8 after them, exchanging two neighbouring slots of the
         // leaf.
         unsigned char* s = &b[leaf * ps + 16];
         unsigned char t[8];
         memcpy(t, s, 8);
         memcpy(s, s + 8, 8);
         memcpy(s + 8, t, 8);
     },
     "out of order"},
    {"broken sibling link",
     [](std::vector<unsigned char>& b, uint32_t ps, uint32_t, uint32_t leaf) {
         kf_put_u32(&b[leaf * ps + 8], 0);
     },
     "next link"},
};

TEST_F(TreeTest, DamagedPagesGiveErrorsNotCrashes) {
    KeyFileHandle* h = make(92, "good.idx");
    for (uint32_t i = 0; i < 120; ++i) put(h, "k" + std::to_string(1000 + i), i);
    ASSERT_EQ(1, kf_close(h));
    std::vector<unsigned char> good = load(path_);
    // Read from the file's start: page size as u16 at byte 0, root as u32 at byte 2, a leaf as u32
    // at byte 10.
    uint32_t ps = kf_get_u16(&good[0]);
    uint32_t root = kf_get_u32(&good[2]);
    uint32_t leaf = kf_get_u32(&good[10]);
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.name);
        // Each damage starts from a fresh copy of the good image, so only one damage is present at
        // a time.
        std::vector<unsigned char> bad = good;
        d.apply(bad, ps, root, leaf);
        std::string p = dir_.path("bad.idx");
        store(p, bad);
        std::string report = check_text(p);
        EXPECT_NE(std::string::npos, report.find(d.reported)) << report;
        KeyFileHandle* b = kf_open(p.c_str(), nullptr);
        ASSERT_NE(nullptr, b);
        // Walk, search, insert and delete everywhere: errors are fine, crashes are not.
        uint32_t v;
        int r = kf_first(b, &v);
        // At most 500 moves, well above the 120 entries, so a damaged link cannot keep the walk
        // going forever.
        for (int i = 0; r == 1 && i < 500; ++i) r = kf_next(b, &v);
        // Every seventh key, 18 in all (0, 7, ..., 119), is located, deleted and inserted again
        // with a new value; the results are ignored.
        for (uint32_t i = 0; i < 120; i += 7) {
            std::string k = "k" + std::to_string(1000 + i);
            kf_locate(b, k.data(), int(k.size()), &v);
            kf_delete(b, k.data(), int(k.size()), i);
            kf_insert(b, k.data(), int(k.size()), i + 500, 1);
        }
        kf_close(b);
    }
}

// A free page keeps only its free mark, its free-list link and what lay in
// bytes 8..15; anything else left from byte 16 on is reported.
TEST_F(TreeTest, CheckReportsFreePagesThatAreNotWiped) {
    KeyFileHandle* h = make(92, "freed.idx");
    // Deleting 100 of the 120 entries frees pages, so the free-list head read from header byte 18
    // must not be 0.
    for (uint32_t i = 0; i < 120; ++i) put(h, "k" + std::to_string(1000 + i), i);
    for (uint32_t i = 0; i < 100; ++i) {
        std::string k = "k" + std::to_string(1000 + i);
        ASSERT_EQ(1, kf_delete(h, k.data(), int(k.size()), i));
    }
    ASSERT_EQ(1, kf_close(h));
    ASSERT_EQ("", check_text(path_));
    std::vector<unsigned char> good = load(path_);
    uint32_t ps = kf_get_u16(&good[0]);
    uint32_t free_head = kf_get_u32(&good[18]);
    ASSERT_NE(0u, free_head);
    // Bytes 8 and 14 lie in the kept range 8..15 and must go unreported; 16, 40 and the page's
    // last byte (91 for 92-byte pages) must be reported.
    struct Case {
        uint32_t offset;
        bool reported;
    } cases[] = {{8, false}, {14, false}, {16, true}, {40, true}, {ps - 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("byte " + std::to_string(c.offset));
        std::vector<unsigned char> bad = good;
        // XOR with 0x5A changes the byte whatever it held.
        bad[free_head * ps + c.offset] ^= 0x5A;
        std::string p = dir_.path("bad.idx");
        store(p, bad);
        std::string report = check_text(p);
        if (c.reported)
            EXPECT_NE(std::string::npos, report.find("is not zero")) << report;
        else
            EXPECT_EQ("", report);
    }
}

}  // namespace
}  // namespace kftest
