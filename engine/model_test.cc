// Randomized comparison of the index with an in-memory model: inserts and
// deletes (with and without duplicates, keys differing only in letter case,
// empty keys, keys up to the longest the page allows, long keys of a few
// letters), each followed by a structural check of the file, walks in both
// directions and locates.
#include <algorithm>
#include <random>

#include "engine/test_util.h"

namespace kftest {
namespace {

// One case of the model test: page size, cache buffers, whether equal keys may repeat, the random
// seed, the number of steps, and whether keys come from random_long_key.
struct ModelCase {
    int page_size;
    int buffers;  // cache size: small ones force evictions mid-change
    bool duplicates;
    unsigned seed;
    int steps;
    // Keys of 0 to 200 bytes from 15 letters: many equal keys and entries of
    // very different sizes, so that changes move entries between neighbours
    // and split parents in the same insert.
    bool long_keys = false;
};

// Each case starts the engine with its own buffer count and a page size of at least 512, and shuts
// it down afterwards.
class ModelTest : public ::testing::TestWithParam<ModelCase> {
  protected:
    void SetUp() override {
        ASSERT_EQ(1, kf_init(GetParam().buffers, std::max(512, GetParam().page_size)));
    }
    void TearDown() override { EXPECT_EQ(1, kf_shutdown()); }
    ScratchDir dir_;
};

// Length runs from 0 to min(200, max_len) inclusive over 15 letters, so short keys repeat often
// while long ones make entries of widely different sizes.
std::string random_long_key(std::mt19937& rng, int max_len) {
    static const char alphabet[] = "abcdefghijklmno";
    std::string k(rng() % uint32_t(std::min(200, max_len) + 1), 'a');
    for (char& c : k) c = alphabet[rng() % (sizeof alphabet - 1)];
    return k;
}

// rng() % 10 picks the shape: 0 gives the empty key (one in ten), 1 to 7 give 1 to 4 bytes, and 8
// or 9 give 0 to max_len bytes. The alphabet holds both cases of each letter, so keys differing
// only in case come up.
std::string random_key(std::mt19937& rng, int max_len, bool long_keys = false) {
    if (long_keys) return random_long_key(rng, max_len);
    static const char alphabet[] = "aAbBcC0 ";
    int shape = int(rng() % 10);
    int len;
    if (shape == 0)
        len = 0;
    else if (shape < 8)
        len = 1 + int(rng() % 4);
    else
        len = int(rng() % uint32_t(max_len + 1));
    std::string k;
    for (int i = 0; i < len; ++i) k += alphabet[rng() % (sizeof alphabet - 1)];
    return k;
}

// One value in twenty is 0x80000000 to 0x80000003; the rest are 0 to 39, so the same key and value
// pair recurs and the exists path gets exercised.
uint32_t random_value(std::mt19937& rng) {
    uint32_t r = rng() % 20;
    if (r == 0) return 0x80000000u + rng() % 4;  // negative as signed
    return rng() % 40;
}

// Compares the count, then each entry in model order. An ASSERT here only ends this helper, so
// callers wrap it in ASSERT_NO_FATAL_FAILURE.
void expect_same(const std::vector<ModelEntry>& got, const Model& model, const char* what) {
    ASSERT_EQ(model.size(), got.size()) << what;
    size_t i = 0;
    for (const ModelEntry& m : model) {
        ASSERT_TRUE(same_key(m.key, got[i].key)) << what << " entry " << i;
        ASSERT_EQ(m.value, got[i].value) << what << " entry " << i;
        ++i;
    }
}

// The expected answer is the model's first entry not before (key, 0): none means KF_AFTER_LAST,
// otherwise EQUAL or GREATER by same_key, and v must then hold that entry's value.
void expect_locate(KeyFileHandle* h, const Model& model, const std::string& key) {
    uint32_t v = 12345;
    int r = kf_locate(h, key.data(), int(key.size()), &v);
    auto it = model.lower_bound(ModelEntry{key, 0});
    if (it == model.end()) {
        ASSERT_EQ(KF_AFTER_LAST, r);
        return;
    }
    ASSERT_EQ(same_key(it->key, key) ? KF_LOCATE_EQUAL : KF_LOCATE_GREATER, r);
    ASSERT_EQ(it->value, v);
}

TEST_P(ModelTest, MatchesModelAfterEveryStep) {
    const ModelCase& c = GetParam();
    std::mt19937 rng(c.seed);
    std::string path = dir_.path("model.idx");
    KeyFileHandle* h = kf_create(path.c_str(), nullptr, c.page_size);
    ASSERT_NE(nullptr, h);
    Model model;
    // Longest key the case allows: 92-byte pages give 64-byte keys, 1024-byte pages 996.
    int max_len = c.page_size - 28;
    for (int step = 0; step < c.steps; ++step) {
        // Grow, shrink to empty, grow again.
        int phase = step * 3 / c.steps;
        bool grow = phase != 1;
        bool do_insert = model.empty() || (rng() % 100) < (grow ? 65u : 30u);
        if (do_insert) {
            ModelEntry e{random_key(rng, max_len, c.long_keys), random_value(rng)};
            // An exact key and value pair already present must fail with KF_ERR_EXISTS even when
            // duplicates are allowed; a key alone present fails with KF_ERR_DUPLICATE only when
            // they are not.
            bool exists = model.count(e) > 0;
            auto lb = model.lower_bound(ModelEntry{e.key, 0x80000000u});
            bool key_exists = lb != model.end() && same_key(lb->key, e.key);
            int r = kf_insert(h, e.key.data(), int(e.key.size()), e.value, c.duplicates);
            if (exists) {
                ASSERT_EQ(-1, r);
                ASSERT_EQ(uint32_t(KF_ERR_EXISTS), kf_last_error());
            } else if (!c.duplicates && key_exists) {
                ASSERT_EQ(-1, r);
                ASSERT_EQ(uint32_t(KF_ERR_DUPLICATE), kf_last_error());
            } else {
                ASSERT_EQ(1, r) << "step " << step << " error " << kf_last_error() << " at "
                                << kf_last_location();
                model.insert(e);
            }
        } else {
            // One delete in ten uses value 1000 to 1004, which random_value never gives, so it can
            // only fail.
            bool absent = rng() % 10 == 0;
            ModelEntry e;
            if (absent) {
                e = {random_key(rng, max_len, c.long_keys), uint32_t(1000 + rng() % 5)};
            } else {
                auto it = model.begin();
                std::advance(it, long(rng() % model.size()));
                e = *it;
            }
            int r = kf_delete(h, e.key.data(), int(e.key.size()), e.value);
            if (absent) {
                ASSERT_EQ(-1, r);
                ASSERT_EQ(uint32_t(model.empty() ? KF_ERR_EMPTY : KF_ERR_NOT_FOUND),
                          kf_last_error());
            } else {
                ASSERT_EQ(1, r) << "step " << step << " error " << kf_last_error() << " at "
                                << kf_last_location();
                model.erase(model.find(e));
            }
        }
        // The file is checked on disk after every step, so cached changes are written first.
        ASSERT_EQ(1, kf_flush(h));
        std::string problems = check_text(path);
        ASSERT_EQ("", problems) << "after step " << step;
        ASSERT_NO_FATAL_FAILURE(expect_same(walk_forward(h), model, "forward"));
        // Reversed so the backward walk can be compared in model order.
        std::vector<ModelEntry> back = walk_backward(h);
        std::reverse(back.begin(), back.end());
        ASSERT_NO_FATAL_FAILURE(expect_same(back, model, "backward"));
        for (int i = 0; i < 3; ++i)
            ASSERT_NO_FATAL_FAILURE(expect_locate(h, model, random_key(rng, max_len, c.long_keys)));
    }
    // Closing writes back what is left, so the file is checked once more.
    ASSERT_EQ(1, kf_close(h));
    EXPECT_EQ("", check_text(path));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ModelTest,
    ::testing::Values(ModelCase{92, 16, true, 1, 2500}, ModelCase{92, 6, false, 2, 2500},
                      ModelCase{92, 64, true, 3, 2500}, ModelCase{512, 16, true, 4, 3000},
                      ModelCase{512, 6, false, 5, 3000}, ModelCase{92, 16, true, 6, 2000, true},
                      ModelCase{512, 16, true, 7, 2000, true},
                      ModelCase{512, 6, false, 8, 2000, true},
                      ModelCase{1024, 16, true, 9, 1500, true}),
    [](const ::testing::TestParamInfo<ModelCase>& i) {
        // For example "page92_buffers6_unique" or "page512_buffers16_dups_longkeys".
        return "page" + std::to_string(i.param.page_size) + "_buffers" +
               std::to_string(i.param.buffers) + (i.param.duplicates ? "_dups" : "_unique") +
               (i.param.long_keys ? "_longkeys" : "");
    });

}  // namespace
}  // namespace kftest
