// Test fixture: an installation root in a scratch folder (PARBOOK_ROOT
// points there) with one site folder and an "outside" folder beside it,
// and helpers to write and read files in the site.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/scratch_dir.h"

namespace pb::test {

class TempSite {
  public:
    explicit TempSite(const std::string& site = "demo", const std::string& prefix = "pbsite")
        : site_(site), scratch_(prefix), root_(scratch_.root()) {
        setenv("PARBOOK_ROOT", root_.c_str(), 1);
        std::filesystem::create_directories(dir());
        std::filesystem::create_directories(root_ + "/outside");
    }
    TempSite(const TempSite&) = delete;
    TempSite& operator=(const TempSite&) = delete;

    const std::string& root() const { return root_; }
    const std::string& site() const { return site_; }
    std::string dir() const { return root_ + "/" + site_; }
    std::string path(const std::string& rel) const { return dir() + "/" + rel; }

    void write(const std::string& rel, const std::string& bytes) const {
        std::filesystem::path p = path(rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    std::string read(const std::string& rel) const {
        std::ifstream f(path(rel), std::ios::binary);
        std::ostringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    bool exists(const std::string& rel) const { return std::filesystem::exists(path(rel)); }

#ifdef PARBOOK_BIN_DIR
    // Runs pbsite on this root ("create" makes what the servers and the
    // host need: folders, counters, key index, the programs in exe/);
    // its exit status.
    int pbsite(const std::string& args) const {
        std::string cmd = std::string(PARBOOK_BIN_DIR) + "/pbsite " + args + " >/dev/null";
        int st = std::system(cmd.c_str());
        return st == -1 ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    // Makes the site as an operator does: pbsite create.
    int install() const { return pbsite("create " + site_); }
#endif
    // Number of entries anywhere below the root that are not in the site.
    size_t entries_outside() const {
        size_t n = 0;
        for (auto& e : std::filesystem::directory_iterator(root_))
            if (e.path().filename() != site_ && e.path().filename() != "outside") n++;
        for (auto& e : std::filesystem::recursive_directory_iterator(root_ + "/outside"))
            (void)e, n++;
        return n;
    }

  private:
    std::string site_;
    ScratchDir scratch_;
    std::string root_;
};

}  // namespace pb::test
