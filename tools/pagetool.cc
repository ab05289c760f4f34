// pagetool: display pages of the screen engine.
//
//   pagetool compile SOURCE OUT            compiles a page source (pagetool_source.cc)
//   pagetool dump FILE [PAGE]              a page, or a whole book, as source
//   pagetool dump --records FILE [PAGE]    records of a page with offsets
//   pagetool png FILE [PAGE] OUT.png       the page drawn headless
//   pagetool show FILE [PAGE] [--screenshot OUT.png]
//                                          the page in a window
//   pagetool sample DIR                    writes the sample book
//
// FILE is a display book (PAGE 1 to 20, default 1) or a page file. The
// page is drawn in FILE's folder, which holds the book's "moxtbl.dat",
// "vw.lib", pictures and "palette.dat"; the character sets come from
// block 21 of the book and "char1x1" there, or from the engine's data
// folder (--data DIR, else $PARBOOK_VISTREL, else the build's).
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "screen/backend_headless.h"
#include "screen/block_file.h"
#include "screen/engine.h"
#include "screen/image_io.h"
#include "screen/page_dump.h"
#include "screen/sample_page.h"
#ifdef PAGETOOL_WITH_SDL
#include "screen/backend_sdl.h"
#endif

using namespace pb::screen;

// pagetool compile, and dump in source form (pagetool_source.cc).
int pagetool_page_source(const std::vector<std::string>& args);
bool pagetool_read_valid_page(const std::string& file, int page, std::vector<uint8_t>* buf);
int pagetool_page_number(const std::string& text);

namespace {

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: pagetool compile SOURCE OUT\n"
                 "       pagetool dump [--records] FILE [PAGE]\n"
                 "       pagetool png FILE [PAGE] OUT.png [--data DIR]\n"
                 "       pagetool show FILE [PAGE] [--screenshot OUT.png] [--data DIR]\n"
                 "       pagetool sample DIR\n");
}

bool read_charset(const std::string& file, uint8_t* set) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    in.seekg(static_cast<std::streamoff>(kCharsetBlock - 1) * kPageSize + kCharsetOffset);
    in.read(reinterpret_cast<char*>(set), kCharsetSize);
    if (in.gcount() != kCharsetSize) return false;
    for (int i = 0; i < kCharsetSize; i++) set[i] = static_cast<uint8_t>(~set[i]);
    return true;
}

std::string data_dir(const std::string& given) {
    if (!given.empty()) return given;
    if (const char* env = std::getenv("PARBOOK_VISTREL")) return env;
    return PARBOOK_VISTREL_DIR;
}

// Loads what the page needs and draws it. Returns false with a message.
bool draw(Engine& e, const std::string& file_arg, int page, const std::string& data) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path file = fs::absolute(file_arg, ec);
    std::vector<uint8_t> buf;
    if (!pagetool_read_valid_page(file.string(), page, &buf)) return false;
    if (chdir(file.parent_path().c_str()) != 0) return false;
    if (!std::getenv("PARBOOK_ROOT")) setenv("PARBOOK_ROOT", file.parent_path().c_str(), 1);
    uint8_t pal[kPaletteFileSize];
    std::ifstream p("palette.dat", std::ios::binary);
    if (!p || !p.read(reinterpret_cast<char*>(pal), kPaletteFileSize)) {
        std::ifstream d(data + "/palette.dat", std::ios::binary);
        if (!d.read(reinterpret_cast<char*>(pal), kPaletteFileSize)) {
            std::memset(pal, 0, sizeof pal);
            system_palette(pal + 4);
        }
    }
    fill_colour_table(pal, &e.colours);
    if (!read_charset(file.string(), e.charset1()) &&
        !read_charset(data + "/char2x2", e.charset1()))
        std::fprintf(stderr, "pagetool: no first character set\n");
    if (!read_charset("char1x1", e.charset2()) && !read_charset(data + "/char1x1", e.charset2()))
        std::fprintf(stderr, "pagetool: no char1x1\n");
    e.resources_loaded = true;
    if (fs::exists("moxtbl.dat") && fs::exists("vw.lib")) load_object_tables(&e.objects);
    e.set_current_book(file.filename().string());
    e.page = page;
    make_back_buffer(e);
    compile_page(buf.data(), buf.size(), false, &e.list, &e.hot);
    run_list(e, e.list.data(), e.list.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    std::string data, screenshot;
    bool records = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        }
        if (a == "--records") {
            records = true;
        } else if (a == "--data" || a == "--screenshot") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "pagetool: %s needs a value (try --help)\n", a.c_str());
                return 2;
            }
            (a == "--data" ? data : screenshot) = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "pagetool: unknown option %s (try --help)\n", a.c_str());
            return 2;
        } else {
            args.push_back(a);
        }
    }
    if (args.empty()) {
        std::fprintf(stderr,
                     "pagetool: a command is needed: compile, dump, png, show or sample (try "
                     "--help)\n");
        return 2;
    }
    const std::string cmd = args[0];
    // A page argument that is not a page number is refused (0).
    auto page_arg = [&](size_t at) {
        return args.size() > at ? pagetool_page_number(args[at]) : 1;
    };

    if (cmd == "compile" || (cmd == "dump" && !records)) return pagetool_page_source(args);
    if (cmd == "dump" && (args.size() == 2 || args.size() == 3)) {
        std::vector<uint8_t> buf;
        int page = page_arg(2);
        if (!page) return 2;
        // The records are shown even for a damaged page (that is what they
        // are looked at for); the exit code and the message still say so.
        bool valid = pagetool_read_valid_page(args[1], page, &buf);
        if (!valid && buf == std::vector<uint8_t>(kPageSize, 0)) return 1;
        std::fputs(dump_page(buf.data(), buf.size()).c_str(), stdout);
        return valid ? 0 : 1;
    }
    if (cmd == "png" && (args.size() == 3 || args.size() == 4)) {
        std::string out = std::filesystem::absolute(args.back()).string();
        HeadlessBackend win;
        Engine e;
        e.backend = &win;
        e.on_exit = [](int) {};
        int page = args.size() == 4 ? page_arg(2) : 1;
        if (!page) return 2;
        if (!draw(e, args[1], page, data_dir(data))) return 1;
        if (!write_png(out, e.back)) {
            std::fprintf(stderr, "pagetool: cannot write %s\n", out.c_str());
            return 1;
        }
        return 0;
    }
    if (cmd == "show" && (args.size() == 2 || args.size() == 3)) {
#ifdef PAGETOOL_WITH_SDL
        std::string out = screenshot.empty() ? "" : std::filesystem::absolute(screenshot).string();
        SdlBackend win;
        if (!win.open(640, 480, "pagetool " + args[1])) {
            std::fprintf(stderr, "pagetool: no window: %s\n", win.error().c_str());
            return 1;
        }
        Engine e;
        e.backend = &win;
        int exit_code = 0;
        e.on_exit = [&exit_code](int code) { exit_code = code; };
        int page = page_arg(2);
        if (!page) return 2;
        if (!draw(e, args[1], page, data_dir(data))) return 1;
        if (!out.empty()) {
            Framebuffer shot;
            win.present(e.back);
            if (!win.read_window(&shot) || !write_png(out, shot)) {
                std::fprintf(stderr, "pagetool: cannot take the screenshot\n");
                return 1;
            }
            return 0;
        }
        // A page that ends the engine (an exit target) ends the tool; a
        // SIGTERM reaches the window as its close.
        pump_until_closed(e);
        return exit_code;
#else
        std::fprintf(stderr, "pagetool: built without a window backend\n");
        return 1;
#endif
    }
    if (cmd == "sample" && args.size() == 2) {
        std::filesystem::create_directories(args[1]);
        if (!write_sample_book(args[1])) {
            std::fprintf(stderr, "pagetool: cannot write the sample book into %s\n",
                         args[1].c_str());
            return 1;
        }
        return 0;
    }
    if (cmd != "compile" && cmd != "dump" && cmd != "png" && cmd != "show" && cmd != "sample")
        std::fprintf(stderr, "pagetool: unknown command %s (try --help)\n", cmd.c_str());
    else
        std::fprintf(stderr, "pagetool: wrong number of arguments for %s (try --help)\n",
                     cmd.c_str());
    return 2;
}
