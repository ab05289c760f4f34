// pagetool compile and dump: page sources to display books and page files,
// and stored pages back to source.
//
//   pagetool compile SOURCE OUT      compiles a source into a book or page file
//   pagetool dump FILE [PAGE]        prints a page (or, without PAGE, every
//                                    page of a book) as source
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "screen/block_file.h"
#include "screen/page_source.h"

using namespace pb::screen;

// Whether a stored page holds a display list: an end record at a record
// boundary and the checksum after it. A file that is not a page or book
// (any other file, a damaged page) fails this.
bool pagetool_valid_page(const uint8_t* page, size_t size) {
    int end = find_page_end(page, size);
    if (end < 0 || size_t(end) + 1 >= size) return false;
    return page[end + 1] == page_checksum(page, size_t(end));
}

// Reads page n (1 to 20) of a book or page file. Returns false with a
// message on stderr when it cannot be read or is not a valid page.
bool pagetool_read_valid_page(const std::string& file, int page, std::vector<uint8_t>* buf) {
    buf->assign(kPageSize, 0);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "pagetool: cannot read %s\n", file.c_str());
        return false;
    }
    if (page < 1 || page > kMaxPage) {
        std::fprintf(stderr, "pagetool: no page %d: pages are numbered 1 to %d\n", page, kMaxPage);
        return false;
    }
    in.seekg(static_cast<std::streamoff>(page - 1) * kPageSize);
    in.read(reinterpret_cast<char*>(buf->data()), kPageSize);
    if (in.gcount() <= 0) {
        std::fprintf(stderr, "pagetool: %s has no page %d\n", file.c_str(), page);
        return false;
    }
    if (!pagetool_valid_page(buf->data(), buf->size())) {
        std::fprintf(stderr,
                     "pagetool: page %d of %s is not a display page (no end record, or its "
                     "checksum is wrong)\n",
                     page, file.c_str());
        return false;
    }
    return true;
}

// A page number argument: a whole number from 1 to 20, else 0.
int pagetool_page_number(const std::string& text) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < 1 || v > kMaxPage) {
        std::fprintf(stderr, "pagetool: page '%s' is not a number from 1 to %d\n", text.c_str(),
                     kMaxPage);
        return 0;
    }
    return int(v);
}

int pagetool_page_source(const std::vector<std::string>& args) {
    if (args.size() == 3 && args[0] == "compile") {
        std::ifstream in(args[1], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "pagetool: cannot read %s\n", args[1].c_str());
            return 1;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        CompiledBook book;
        SourceError err;
        if (!compile_source(ss.str(), &book, &err)) {
            std::fprintf(stderr, "%s:%d: %s\n", args[1].c_str(), err.line, err.message.c_str());
            return 1;
        }
        std::string base = std::filesystem::absolute(args[1]).parent_path().string();
        std::string msg;
        if (!write_compiled(args[2], book, base, &msg)) {
            std::fprintf(stderr, "pagetool: %s\n", msg.c_str());
            return 1;
        }
        return 0;
    }
    if ((args.size() == 2 || args.size() == 3) && args[0] == "dump") {
        std::error_code ec;
        auto size = std::filesystem::file_size(args[1], ec);
        if (ec) {
            std::fprintf(stderr, "pagetool: cannot read %s\n", args[1].c_str());
            return 1;
        }
        if (args.size() == 2 && size > static_cast<uintmax_t>(kPageSize)) {
            // A book: at least one of its pages must be a display page.
            std::ifstream in(args[1], std::ios::binary);
            std::vector<uint8_t> page(kPageSize);
            bool any = false;
            for (int n = 1; n <= kMaxPage && !any; n++) {
                std::fill(page.begin(), page.end(), 0);
                in.clear();
                in.seekg(static_cast<std::streamoff>(n - 1) * kPageSize);
                in.read(reinterpret_cast<char*>(page.data()), kPageSize);
                if (in.gcount() <= 0) break;
                any = pagetool_valid_page(page.data(), page.size());
            }
            if (!any) {
                std::fprintf(stderr,
                             "pagetool: %s is not a display book (no page with an end record and "
                             "its checksum)\n",
                             args[1].c_str());
                return 1;
            }
            std::fputs(book_to_source(args[1]).c_str(), stdout);
            return 0;
        }
        int page = 1;
        if (args.size() == 3 && !(page = pagetool_page_number(args[2]))) return 2;
        std::vector<uint8_t> buf;
        if (!pagetool_read_valid_page(args[1], page, &buf)) return 1;
        std::fputs(page_to_source(buf.data(), buf.size()).c_str(), stdout);
        return 0;
    }
    std::fprintf(stderr, "pagetool: wrong number of arguments for %s (try --help)\n",
                 args[0].c_str());
    return 2;
}
