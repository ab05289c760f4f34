// Test fixture: a temporary installation root with one site folder, its
// users.txt, and helpers to write and read files there.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pb::test {

class TempSite {
public:
    explicit TempSite(const std::string& site = "demo") : site_(site) {
        char tmpl[] = "/tmp/pbsrv.XXXXXX";
        root_ = mkdtemp(tmpl);
        setenv("PARBOOK_ROOT", root_.c_str(), 1);
        std::filesystem::create_directories(dir());
        std::filesystem::create_directories(root_ + "/outside");
    }
    ~TempSite() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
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
    // Number of entries anywhere below the root that are not in the site.
    size_t entries_outside() const {
        size_t n = 0;
        for (auto& e : std::filesystem::directory_iterator(root_))
            if (e.path().filename() != site_ && e.path().filename() != "outside") n++;
        for (auto& e : std::filesystem::recursive_directory_iterator(root_ + "/outside")) (void)e, n++;
        return n;
    }

private:
    std::string site_;
    std::string root_;
};

}  // namespace pb::test
