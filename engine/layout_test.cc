// The bytes on disk: a fixed run of inserts and deletes must leave exactly
// the same index file, byte for byte, whatever the engine does inside (how
// it edits node pages, how it tries moves to neighbours). Files written by
// one build are read and changed by another, and the split and move rules
// decide where every entry lies; the checksums below were taken from files
// built by these runs and pin those rules down.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/key_index.h"
#include "engine/test_util.h"

namespace kftest {
namespace {

struct LayoutCase {
    const char* name;
    int page_size;
    int buffers;
    bool shared;      // each change journaled and written over the file
    bool duplicates;  // equal keys allowed (stored once per run)
    int key_shape;    // 0 posting and account shaped, 1 short from few letters, 2 long
    int inserts;
    int deletes;  // after the inserts, in another random order
    uint64_t checksum;
};

// FNV-1a over every byte of the file.
uint64_t file_checksum(const std::string& path) {
    uint64_t h = 1469598103934665603ull;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return 0;
    unsigned char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        for (size_t i = 0; i < n; ++i) h = (h ^ buf[i]) * 1099511628211ull;
    fclose(f);
    return h;
}

std::string layout_key(std::mt19937& rng, int shape, int i) {
    char buf[256];
    if (shape == 0) {
        static const char* names[] = {"SMITH",  "JONES",     "BROWN",
                                      "TAYLOR", "MOULDINGS", "GOLF CLUB"};
        if (i % 4 == 0)
            snprintf(buf, sizeof buf, "0101%s %s %07d", names[rng() % 6], names[rng() % 6], i);
        else if (i % 4 == 3)
            snprintf(buf, sizeof buf, "0204%06d", i);
        else
            snprintf(buf, sizeof buf, "0203%06u%010u%06d", unsigned(rng() % 100000),
                     unsigned(1600000000 + rng() % 100000000), i);
        return buf;
    }
    static const char alphabet[] = "abcAB";
    size_t len = shape == 1 ? 1 + rng() % 3 : 20 + rng() % 100;
    std::string k(len, 'a');
    for (char& c : k) c = alphabet[rng() % (sizeof alphabet - 1)];
    return k;
}

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {
  protected:
    void SetUp() override {
        ASSERT_EQ(1, kf_init(GetParam().buffers, std::max(512, GetParam().page_size)));
    }
    void TearDown() override { EXPECT_EQ(1, kf_shutdown()); }
    ScratchDir dir_;
};

TEST_P(LayoutTest, FixedRunLeavesTheSameBytes) {
    const LayoutCase& c = GetParam();
    std::string path = dir_.path("layout.idx");
    KeyFileHandle* h = kf_create(path.c_str(), nullptr, c.page_size);
    ASSERT_NE(nullptr, h);
    if (c.shared) {
        ASSERT_EQ(1, kf_close(h));
        h = kf_open_ex(path.c_str(), nullptr, 1, 0);
        ASSERT_NE(nullptr, h);
    }
    std::mt19937 rng(1234);
    std::vector<std::pair<std::string, uint32_t>> done;
    for (int i = 0; i < c.inserts; ++i) {
        std::string k = layout_key(rng, c.key_shape, i);
        uint32_t v = uint32_t(i + 1);
        int r = kf_insert(h, k.data(), int(k.size()), v, c.duplicates ? 1 : 0);
        if (r == 1)
            done.emplace_back(k, v);
        else
            ASSERT_EQ(KF_ERR_DUPLICATE, kf_last_error()) << "insert " << i;
    }
    for (int i = 0; i < c.deletes && !done.empty(); ++i) {
        size_t at = rng() % done.size();
        ASSERT_EQ(1,
                  kf_delete(h, done[at].first.data(), int(done[at].first.size()), done[at].second))
            << "delete " << i;
        done[at] = done.back();
        done.pop_back();
    }
    ASSERT_EQ(1, kf_close(h));
    EXPECT_EQ("", check_text(path));
    EXPECT_EQ(c.checksum, file_checksum(path))
        << c.name << ": 0x" << std::hex << file_checksum(path);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LayoutTest,
    ::testing::Values(
        LayoutCase{"postings512", 512, 64, false, false, 0, 6000, 0, 0x39789d0379160e06ull},
        LayoutCase{"postings512_small_cache", 512, 8, false, false, 0, 3000, 1500,
                   0x3476a1994348a82cull},
        LayoutCase{"postings_shared", 512, 16, true, false, 0, 800, 200, 0x10a6d2484e7a49bcull},
        LayoutCase{"short_duplicates", 512, 64, false, true, 1, 5000, 1000, 0x5a7760f1a5f19c5eull},
        LayoutCase{"long_keys_256", 256, 64, false, true, 2, 1500, 500, 0xa2dc953045cebe52ull},
        LayoutCase{"long_keys_1k", 1024, 64, false, false, 2, 4000, 1000, 0x294bde8086d05f92ull}),
    [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

// An insert into a full leaf makes its moves to the neighbours, or its
// split, either on the pages where the entries lie or by decoding the
// nodes into items; on the pages, either by editing their slots and key
// areas directly or by re-packing them from views of their entries (the
// direct edits also move the items of full interior nodes). The same
// random run of inserts and deletes, once each way, must leave the
// same file byte for byte: page sizes from the smallest up, shared runs of
// equal keys (spelled in either letter case), empty and long keys, a cache
// too small for one change, and an ordering of the caller's own.
struct MoveCase {
    const char* name;
    int page_size;
    int buffers;
    bool duplicates;
    int key_shape;  // as layout_key, and 3: 0 to 12 bytes from "aAbB"
    bool own_order;
    unsigned seed;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

// Byte order, letter case counting: a caller's ordering.
int bytewise(const void* a, int al, const void* b, int bl) {
    int c = memcmp(a, b, size_t(std::min(al, bl)));
    return c ? c : (al > bl) - (al < bl);
}

std::string move_key(std::mt19937& rng, int shape, int i) {
    if (shape < 3) return layout_key(rng, shape, i);
    static const char alphabet[] = "aAbB";
    std::string k(rng() % 13, 'a');
    for (char& c : k) c = alphabet[rng() % 4];
    return k;
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class MoveTest : public ::testing::TestWithParam<MoveCase> {
  protected:
    void SetUp() override { ASSERT_EQ(1, kf_init(GetParam().buffers, 1024)); }
    void TearDown() override {
        kfi::g_moves_in_place = true;
        kfi::g_moves_on_bytes = true;
        EXPECT_EQ(1, kf_shutdown());
    }
    // The file a fixed random run leaves.
    std::string run(bool in_place, bool on_bytes, const char* name) {
        const MoveCase& c = GetParam();
        kfi::g_moves_in_place = in_place;
        kfi::g_moves_on_bytes = on_bytes;
        std::string path = dir_.path(name);
        KeyFileHandle* h = kf_create(path.c_str(), c.own_order ? bytewise : nullptr, c.page_size);
        EXPECT_NE(nullptr, h);
        if (!h) return "";
        std::mt19937 rng(c.seed);
        std::vector<std::pair<std::string, uint32_t>> done;
        for (int i = 0; i < 6000; ++i) {
            if (rng() % 5 == 0 && !done.empty()) {
                size_t at = rng() % done.size();
                EXPECT_EQ(1, kf_delete(h, done[at].first.data(), int(done[at].first.size()),
                                       done[at].second))
                    << name << " delete " << i;
                done[at] = done.back();
                done.pop_back();
                continue;
            }
            std::string k = move_key(rng, c.key_shape, i);
            uint32_t v = rng() % 3 == 0 ? uint32_t(rng() % 4) : uint32_t(i);
            int r = kf_insert(h, k.data(), int(k.size()), v, c.duplicates ? 1 : 0);
            if (r == 1)
                done.emplace_back(k, v);
            else
                EXPECT_TRUE(kf_last_error() == KF_ERR_DUPLICATE || kf_last_error() == KF_ERR_EXISTS)
                    << name << " insert " << i << " error " << kf_last_error();
        }
        EXPECT_EQ(1, kf_close(h));
        if (!c.own_order) {
            EXPECT_EQ("", check_text(path)) << name;
        }
        return file_bytes(path);
    }
    ScratchDir dir_;
};

TEST_P(MoveTest, MovesOnPagesLeaveTheBytesOfDecodedMoves) {
    std::string decoded = run(false, false, "decoded.idx");
    std::string views = run(true, false, "views.idx");
    std::string bytes = run(true, true, "bytes.idx");
    ASSERT_GT(decoded.size(), size_t(GetParam().page_size) * 20);
    EXPECT_TRUE(decoded == views) << GetParam().name << ": re-packed pages differ";
    EXPECT_TRUE(decoded == bytes) << GetParam().name << ": edited pages differ";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MoveTest,
    ::testing::Values(MoveCase{"postings512", 512, 64, false, 0, false, 7},
                      MoveCase{"postings512_cache6", 512, 6, false, 0, false, 8},
                      MoveCase{"postings_own_order", 512, 16, true, 0, true, 9},
                      MoveCase{"short_runs_92", 92, 16, true, 3, false, 10},
                      MoveCase{"short_runs_own_order", 256, 16, true, 3, true, 11},
                      MoveCase{"few_letters_512", 512, 16, true, 1, false, 12},
                      MoveCase{"long_keys_256", 256, 16, true, 2, false, 13},
                      MoveCase{"long_keys_1k", 1024, 64, false, 2, false, 14}),
    [](const ::testing::TestParamInfo<MoveCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kftest
