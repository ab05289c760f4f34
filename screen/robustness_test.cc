// Damaged data never takes the engine out of bounds: random display lists,
// stored pages, object files and bitmap files (checked under the sanitizer
// build), with a fixed seed so that a failure repeats.
#include <gtest/gtest.h>

#include <random>

#include "screen/block_file.h"
#include "screen/image_io.h"
#include "screen/page_dump.h"
#include "screen/records.h"
#include "screen/screen_test_util.h"

namespace pb::screen {
namespace {

using namespace test;

// Record types the generator draws from for byte 0 of each record.
const uint8_t kOps[] = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x97, 0x98, 0x99, 0xA0,
                        0xA1, 0xA3, 0xAA, 0xAC, 0xB2, 0xB3, 0xB4, 0xB5, 0xB9, 0xBA, 0xBB, 0xBC,
                        0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF, 0xD0,
                        0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDC, 0xDD, 0xDE, 0xE6,
                        0xE7, 0xE8, 0xE9, 0xEA, 0xFE, 0xA4, 0xB6, 0xCC, 0x90};

// A list of mostly well-formed records with random contents.
Bytes random_list(std::mt19937& rng, size_t target) {
    // Builds 64-byte random records and keeps as many bytes as record_length gives for the stored
    // record set. Six count bytes are capped at 0..6 so records stay short. When the length is 0,
    // 1 to 7 bytes are kept, which yields cut or unknown records. The list can run past target by
    // one record.
    Bytes out;
    std::uniform_int_distribution<int> byte(0, 255), op(0, sizeof kOps - 1), small(0, 6);
    while (out.size() < target) {
        Bytes r(64);
        for (auto& b : r) b = static_cast<uint8_t>(byte(rng));
        r[0] = kOps[op(rng)];
        // Keep counts small so that records stay short.
        r[2] = static_cast<uint8_t>(small(rng));
        r[3] = static_cast<uint8_t>(small(rng));
        r[4] = static_cast<uint8_t>(small(rng));
        r[5] = static_cast<uint8_t>(small(rng));
        r[11] = static_cast<uint8_t>(small(rng));
        r[13] = static_cast<uint8_t>(small(rng));
        int len = record_length(r.data(), r.size(), RecordSet::stored);
        if (len == 0) len = 1 + small(rng);  // sometimes cut or unknown
        out.insert(out.end(), r.begin(), r.begin() + len);
    }
    // Only 200 of the 256 values add the end byte, so about a fifth of the lists end with no end
    // record.
    if (byte(rng) < 200) out.push_back(0xFF);
    return out;
}

// Every test in this class starts with resources loaded and the back buffer made.
class RobustnessTest : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        start();
    }
};

// The fixed seed makes each run identical. Each library record gets a total at offset 3 of 13 plus
// up to 100 random list bytes. Object-table bytes are masked to 0..7 so that keys, placements and
// lengths stay small and point at existing entries.
TEST_F(RobustnessTest, RandomListsAndPagesAreDrawnWithinBounds) {
    std::mt19937 rng(20261212);
    std::uniform_int_distribution<int> byte(0, 255);
    // Object files with random entries, so that objects refer to anything.
    Bytes lib, mox;
    for (int i = 0; i < 6; i++) {
        Bytes r(320);
        for (auto& b : r) b = static_cast<uint8_t>(byte(rng));
        Bytes body = random_list(rng, 40);
        r[3] = 0;
        r[4] = static_cast<uint8_t>(13 + std::min<size_t>(body.size(), 100));
        std::copy(body.begin(), body.begin() + std::min<size_t>(body.size(), 100), r.begin() + 13);
        lib.insert(lib.end(), r.begin(), r.end());
        Bytes m(1000);
        for (auto& b : m) b = static_cast<uint8_t>(byte(rng) & 7);
        mox.insert(mox.end(), m.begin(), m.end());
    }
    write_file(dir + "/vw.lib", lib);
    write_file(dir + "/moxtbl.dat", mox);
    // Either loaded or full is accepted; the check only rules out missing.
    ASSERT_NE(load_object_tables(&e.objects), ObjectLoad::missing);
    e.runtime_objects.push_back(random_list(rng, 30));

    // After each random list the engine must be back at its base state: no nesting, depth 0 and
    // drawing into the back buffer. Pages are compiled with the flag alternating by round.
    for (int round = 0; round < 150; round++) {
        Bytes list = random_list(rng, 120);
        run_list(e, list.data(), list.size());
        ASSERT_EQ(e.nesting, 0);
        ASSERT_EQ(e.depth, 0);
        ASSERT_EQ(e.target, &e.back);
        // The random records are copied into a zeroed page, cut at kPageSize.
        Bytes page(kPageSize, 0);
        Bytes recs = random_list(rng, 300);
        std::copy(recs.begin(), recs.begin() + std::min<size_t>(recs.size(), kPageSize),
                  page.begin());
        std::vector<uint8_t> compiled;
        HotList hot;
        compile_page(page.data(), page.size(), (round & 1) != 0, &compiled, &hot);
        ASSERT_FALSE(compiled.empty());
        ASSERT_EQ(compiled.back(), 0xFF);
        (void)dump_page(page.data(), page.size());
        (void)seal_page(page.data());
        // Reset before the next round.
        e.closed = false;
    }
}

// 300 mutants of a valid 5x4 bitmap each get three random bytes changed, and every third one is
// also cut at a random length. Their results are ignored, because only the memory checks of the
// sanitizer build judge them.
TEST_F(RobustnessTest, DamagedBitmapFilesAreRefused) {
    Framebuffer good;
    good.resize(5, 4, 0x123456);
    ASSERT_TRUE(write_bmp(dir + "/good.bmp", good));
    Bytes bmp = read_file(dir + "/good.bmp");
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pos(0, static_cast<int>(bmp.size()) - 1), byte(0, 255);
    Framebuffer out;
    for (int i = 0; i < 300; i++) {
        Bytes bad = bmp;
        for (int k = 0; k < 3; k++) bad[pos(rng)] = static_cast<uint8_t>(byte(rng));
        if (i % 3 == 0) bad.resize(pos(rng));
        write_file(dir + "/bad.bmp", bad);
        (void)read_bmp(dir + "/bad.bmp", &out);
    }
    // A header that claims more pixels than the file holds.
    Bytes big = bmp;
    // In the standard bitmap header the width is a little-endian 32-bit value at offset 18, so
    // these bytes turn the width of 5 into 0x1FFF = 8191.
    big[18] = 0xFF;
    big[19] = 0x1F;
    write_file(dir + "/big.bmp", big);
    EXPECT_FALSE(read_bmp(dir + "/big.bmp", &out));
    big = bmp;
    big[28] = 16;  // 16 bits per pixel is not read
    write_file(dir + "/b16.bmp", big);
    EXPECT_FALSE(read_bmp(dir + "/b16.bmp", &out));
    // Damaged files must not spoil later reads: the intact file still decodes to the same pixels.
    EXPECT_TRUE(read_bmp(dir + "/good.bmp", &out));
    EXPECT_EQ(out.px, good.px);
}

}  // namespace
}  // namespace pb::screen
