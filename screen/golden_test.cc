// The sample page drawn headless matches its golden picture.
#include <gtest/gtest.h>

#include <cstdlib>

#include "screen/image_io.h"
#include "screen/sample_page.h"
#include "screen/screen_test_util.h"

namespace pb::screen {
namespace {

class GoldenTest : public test::ScreenTest {};

// Anti-aliased window font text lies in this box; elsewhere every pixel is
// exact.
struct Region {
    int x1, y1, x2, y2;
};
// Pixel coordinates, inclusive at both ends, as the comparisons below use <=.
constexpr Region kAntiAliased = {0, 400, 320, 470};

TEST_F(GoldenTest, SamplePageMatchesTheGoldenPicture) {
    ASSERT_TRUE(write_sample_book(dir));
    ASSERT_TRUE(load_resources(e));
    ASSERT_EQ(open_page(e, "sample.bk", 1), 0);
    Framebuffer golden;
    ASSERT_TRUE(read_png(std::string(SCREEN_TESTDATA) + "/sample_page.png", &golden));
    ASSERT_EQ(golden.width, 640);
    ASSERT_EQ(golden.height, 480);
    const Framebuffer& got = win.frame();
    int exact_diffs = 0, aa_diffs = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            Pixel a = got.at(x, y), b = golden.at(x, y);
            if (a == b) continue;
            bool aa = x >= kAntiAliased.x1 && x <= kAntiAliased.x2 && y >= kAntiAliased.y1 &&
                      y <= kAntiAliased.y2;
            // worst is the largest difference of any single channel, taking the bytes at shifts 0,
            // 8 and 16.
            int worst = 0;
            for (int sh : {0, 8, 16})
                worst = std::max(worst, std::abs(int((a >> sh) & 0xFF) - int((b >> sh) & 0xFF)));
            // Outside the box any change fails. Inside it, only a channel that is off by more than
            // 80 out of 255 fails.
            if (!aa) {
                exact_diffs++;
            } else if (worst > 80) {
                aa_diffs++;
            }
        }
    EXPECT_EQ(exact_diffs, 0);
    EXPECT_EQ(aa_diffs, 0);
    // On failure the rendered frame is written one directory above the fixture's dir, so it can be
    // compared with the golden picture.
    if (exact_diffs || aa_diffs) write_png(dir + "/../sample_page_got.png", got);
}

}  // namespace
}  // namespace pb::screen
