// Screen engine speed: a stored page of about 3000 bytes (frames, text and
// fields) compiled and drawn into the framebuffer, the transfer of the
// frame to the window, and the whole page open, beside a raw copy of one
// frame. Goal: a page in under 2 ms. Prints a table.
//
//   screen_bench [iterations]     (an SDL row is added when DISPLAY is set)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "screen/backend_headless.h"
#include "screen/block_file.h"
#include "screen/engine.h"
#include "screen/sample_page.h"
#ifdef SCREEN_BENCH_WITH_SDL
#include "bench/bench_util.h"
#include "screen/backend_sdl.h"
#include "testsupport/scratch_dir.h"
#endif

using namespace pb::screen;

namespace {

// f is timed n times, each run separately, and the median is the upper middle value. main keeps n
// at least 1, so the vector is never empty.
double median_ms(int n, const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < n; i++) {
        auto a = std::chrono::steady_clock::now();
        f();
        auto b = std::chrono::steady_clock::now();
        t.push_back(std::chrono::duration<double, std::milli>(b - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (int rc = bench::check_args(argc, argv,
                                   "usage: screen_bench [ITERATIONS]\n"
                                   "  drawing and presenting pages (default 300)\n",
                                   1);
        rc >= 0)
        return rc;
    // std::max ensures that zero, a negative number or text that is not a number still gives one
    // run.
    int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    namespace fs = std::filesystem;
    pb::test::ScratchDir scratch("screen_bench");
    const std::string& dir = scratch.root();
    setenv("PARBOOK_ROOT", dir.c_str(), 1);
    // Changing into the scratch directory makes the relative names busy.bk, home.bk and sample.bk
    // resolve there.
    if (chdir(dir.c_str()) != 0) return 1;
    fs::create_directories(dir + "/vistrel");
    fs::copy_file(std::string(PARBOOK_VISTREL_DIR) + "/char1x1", dir + "/vistrel/char1x1");
    fs::copy_file(std::string(PARBOOK_VISTREL_DIR) + "/char2x2", dir + "/home.bk");
    write_sample_book(dir);

    std::vector<uint8_t> recs = busy_page_records();
    std::vector<uint8_t> page(kPageSize, 0);
    // The records plus the 0xFF byte written after them must fit in kPageSize. seal_page runs
    // last, after the content is final.
    std::memcpy(page.data(), recs.data(), recs.size());
    page[recs.size()] = 0xFF;
    seal_page(page.data());
    write_block("busy.bk", page.data(), 1, kPageSize);

    HeadlessBackend win;
    Engine e;
    e.backend = &win;
    e.home_book = "home.bk";
    e.on_exit = [](int) {};
    if (!load_resources(e)) return 1;
    make_back_buffer(e);
    // The busy page is opened once before any timing, so the back buffer exists and frame_bytes
    // can be taken from it.
    open_page(e, "busy.bk", 1, kDisplayCompile);
    size_t frame_bytes = e.back.px.size() * sizeof(Pixel);

    // Drawing alone: no transfer.
    e.painting = false;
    double draw = median_ms(n, [&] {
        compile_page(page.data(), page.size(), false, &e.list, &e.hot);
        run_list(e, e.list.data(), e.list.size());
    });
    e.painting = true;
    double present_headless = median_ms(n, [&] { win.present(e.back); });
    double open = median_ms(n, [&] { open_page(e, "busy.bk", 1); });
    // The hot-list size is read here, from the busy page, before the sample page is opened.
    size_t hot = e.hot.size();
    std::vector<Pixel> copy(e.back.px.size());
    double raw_copy =
        median_ms(n, [&] { std::memcpy(copy.data(), e.back.px.data(), frame_bytes); });
    double sample = median_ms(n, [&] { open_page(e, "sample.bk", 1); });

    std::printf("page: %zu bytes of records, %zu hot-list records; frame: %zu bytes per transfer\n",
                recs.size(), hot, frame_bytes);
    std::printf("%-46s %12s\n", "step (median of runs)", "ms");
    std::printf("%-46s %12.3f\n", "compile + draw busy page into framebuffer", draw);
    std::printf("%-46s %12.3f\n", "present to headless window (frame copy)", present_headless);
    std::printf("%-46s %12.3f\n", "open_page busy page (read, draw, present)", open);
    std::printf("%-46s %12.3f\n", "open_page sample page (every operation)", sample);
    std::printf("%-46s %12.3f\n", "raw memcpy of one frame (baseline)", raw_copy);
#ifdef SCREEN_BENCH_WITH_SDL
    // The SDL row appears only in an SDL build with DISPLAY set. If the window fails to open, the
    // row is left out.
    if (std::getenv("DISPLAY")) {
        SdlBackend sdl;
        if (sdl.open(640, 480, "screen_bench")) {
            double p = median_ms(n, [&] { sdl.present(e.back); });
            std::printf("%-46s %12.3f\n", "present to SDL window", p);
        }
    }
#endif
    // The goal is judged on the busy page's open_page median alone.
    std::printf("goal: under 2 ms per page: %s\n", open < 2.0 ? "met" : "NOT met");
    return 0;
}
