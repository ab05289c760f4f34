// The scratch folder of one test.
#include "testsupport/scratch_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace pb::test {

ScratchDir::ScratchDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (mkdtemp(buf.data()) == nullptr) {
        // No test can run without its folder, and none may fall back on a
        // shared one that the removal below would then empty.
        std::fprintf(stderr, "cannot make scratch folder %s: %s\n", tmpl.c_str(),
                     std::strerror(errno));
        std::abort();
    }
    root_ = buf.data();
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

}  // namespace pb::test
