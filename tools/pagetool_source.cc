// pagetool compile and dump: page sources to display books and page files,
// and stored pages back to source.
//
//   pagetool compile SOURCE OUT      compiles a source into a book or page file
//   pagetool dump FILE [PAGE]        prints a page (or, without PAGE, every
//                                    page of a book) as source
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "screen/block_file.h"
#include "screen/page_source.h"

using namespace pb::screen;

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
            std::fputs(book_to_source(args[1]).c_str(), stdout);
            return 0;
        }
        int page = args.size() == 3 ? std::atoi(args[2].c_str()) : 1;
        std::vector<uint8_t> buf(kPageSize, 0);
        std::ifstream in(args[1], std::ios::binary);
        if (page < 1 || page > kMaxPage) {
            std::fprintf(stderr, "pagetool: no page %s\n", args[2].c_str());
            return 1;
        }
        in.seekg(static_cast<std::streamoff>(page - 1) * kPageSize);
        in.read(reinterpret_cast<char*>(buf.data()), kPageSize);
        if (in.gcount() <= 0) {
            std::fprintf(stderr, "pagetool: cannot read page %d of %s\n", page, args[1].c_str());
            return 1;
        }
        std::fputs(page_to_source(buf.data(), buf.size()).c_str(), stdout);
        return 0;
    }
    std::fprintf(stderr, "usage: pagetool compile SOURCE OUT\n       pagetool dump FILE [PAGE]\n");
    return 2;
}
