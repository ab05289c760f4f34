// pbsite install-client: lays out the client's installation folders under
// the root, "\tradeset" (manager edition) and "\Parbook" (customer
// edition), and brings them up to date when run again.
//
// Each folder gets the compiled pages and the home book, the second
// character set "char1x1", "palette.dat", the (empty) object table and
// library, "winfont.dat", "rtvw.dat", links to the programs it starts, and
// "golfcourses.txt" naming every site under the root at 127.0.0.1. The
// engine's home folder "\Vistrel" is made as well.
//
// Ours, replaced on every run: pages, character set, palette, program
// links. The operator's, made only when missing: "winfont.dat" (the font
// chooser writes it), "rtvw.dat", "moxtbl.dat", "vw.lib". The site
// directory keeps every line that does not name a local site (comments,
// remote sites) and gets one current line per local site.
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "client/site_list.h"
#include "platform/dos_path.h"
#include "platform/process.h"
#include "screen/resources.h"

namespace {

const char* const kClientFolders[] = {"tradeset", "Parbook"};
const char* const kEngineFiles[] = {"char1x1", "palette.dat"};
// Programs the client starts or copies, linked from the build's bin folder.
const char* const kPrograms[] = {"ParbookManager", "Parbook", "z"};

bool is_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

bool make_dir(const std::string& p) {
    if (is_dir(p) || mkdir(p.c_str(), 0777) == 0) return true;
    std::fprintf(stderr, "pbsite: cannot make %s: %s\n", p.c_str(), std::strerror(errno));
    return false;
}

bool read_file(const std::string& p, std::string* out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

// Writes through a temporary file, so that a client starting meanwhile
// never reads half a file. Unchanged files are left alone.
bool write_file(const std::string& p, const std::string& bytes, bool* changed) {
    std::string old;
    if (read_file(p, &old) && old == bytes) return true;
    std::string tmp = p + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "pbsite: cannot write %s\n", tmp.c_str());
            return false;
        }
    }
    if (rename(tmp.c_str(), p.c_str()) != 0) {
        std::fprintf(stderr, "pbsite: cannot replace %s: %s\n", p.c_str(), std::strerror(errno));
        unlink(tmp.c_str());
        return false;
    }
    *changed = true;
    return true;
}

bool copy_file(const std::string& from, const std::string& to, bool* changed) {
    std::string bytes;
    if (!read_file(from, &bytes)) {
        std::fprintf(stderr, "pbsite: cannot read %s (build the client pages first)\n",
                     from.c_str());
        return false;
    }
    return write_file(to, bytes, changed);
}

bool write_if_missing(const std::string& p, const std::string& bytes, bool* changed) {
    if (exists(p)) return true;
    return write_file(p, bytes, changed);
}

// Where the compiled pages and engine files are: PARBOOK_CLIENT_FILES (one
// folder holding both), else the build's folders.
std::string pages_dir() {
    if (const char* d = std::getenv("PARBOOK_CLIENT_FILES")) return d;
    return PARBOOK_CLIENT_PAGES_DIR;
}
std::string engine_dir() {
    if (const char* d = std::getenv("PARBOOK_CLIENT_FILES")) return d;
    return PARBOOK_VISTREL_DIR;
}

// The default window font description (layout in screen/resources.h):
// 10 points, height -13, weight 400, "DejaVu Sans".
std::string default_winfont() {
    pb::screen::WinFont f;
    f.point_size = 10;
    f.height = -13;
    f.weight = 400;
    f.quality = 2;
    f.pitch_family = 0x30;
    f.face = "DejaVu Sans";
    uint8_t rec[pb::screen::kWinFontFileSize];
    pb::screen::encode_winfont(f, rec);
    return std::string(reinterpret_cast<const char*>(rec), sizeof rec);
}

// Site folders under the root: folders with a startup.dat, other than the
// client's own.
std::vector<std::string> local_sites(const std::string& root) {
    std::vector<std::string> sites;
    DIR* d = opendir(root.c_str());
    if (!d) return sites;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        bool client = false;
        for (const char* c : kClientFolders) client = client || strcasecmp(name.c_str(), c) == 0;
        if (client || strcasecmp(name.c_str(), "vistrel") == 0) continue;
        if (!is_dir(root + "/" + name) ||
            !exists(pb::resolve_below(root + "/" + name, "startup.dat")))
            continue;
        if (name.find_first_of("_ \t") != std::string::npos) continue;  // cannot be a directory key
        sites.push_back(name);
    }
    closedir(d);
    std::sort(sites.begin(), sites.end());
    return sites;
}

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The site directory: the lines kept from `old` (those naming no local
// site), then one line per local site.
std::string site_directory(const std::string& old, const std::vector<std::string>& sites) {
    std::string out;
    std::istringstream in(old);
    std::string line;
    bool header = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        bool local = false;
        for (const std::string& s : sites)
            local = local || pb::client::line_names_course(line, upper(s));
        if (local) continue;
        if (line == "* Sites on this computer (pbsite install-client):") header = true;
        out += line + "\n";
    }
    if (!header) out += "* Sites on this computer (pbsite install-client):\n";
    for (const std::string& s : sites)
        out += pb::client::make_site_line(upper(s), "127.0.0.1", s, s + " Golf Course",
                                          "This computer") +
               "\n";
    return out;
}

bool link_program(const std::string& bin, const std::string& folder, const char* prog) {
    std::string from = bin + "/" + prog, to = folder + "/" + prog;
    if (access(from.c_str(), X_OK) != 0) return true;  // not built: nothing to link
    char buf[PATH_MAX];
    ssize_t n = readlink(to.c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, size_t(n)) == from) return true;
    if (exists(to) && n <= 0) return true;  // the operator's own file
    unlink(to.c_str());
    if (symlink(from.c_str(), to.c_str()) == 0) return true;
    std::fprintf(stderr, "pbsite: cannot link %s: %s\n", to.c_str(), std::strerror(errno));
    return false;
}

// The compiled pages: every plain file of the build's page folder `dir`.
std::vector<std::string> compiled_pages(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        struct stat st;
        std::string full = dir + "/" + e->d_name;
        if (e->d_name[0] != '.' && stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool install_folder(const std::string& root, const char* name,
                    const std::vector<std::string>& sites, int* changes) {
    std::string dir;
    if (pb::map_path(std::string("\\") + name, &dir) != pb::PathStatus::ok || !make_dir(dir))
        return false;
    bool changed = false;
    bool ok = true;
    // The shared pages, where the folder has no copy of its own: the pages
    // whose banner names the edition come from the build's sub-folder of
    // the folder's name.
    std::map<std::string, std::string> pages;
    for (const std::string& from : {pages_dir(), pages_dir() + "/" + name})
        for (const std::string& p : compiled_pages(from)) pages[p] = from + "/" + p;
    for (const auto& [p, from] : pages)
        ok = copy_file(from, pb::resolve_below(dir, p), &changed) && ok;
    for (const char* f : kEngineFiles)
        ok = copy_file(engine_dir() + "/" + f, pb::resolve_below(dir, f), &changed) && ok;
    ok = write_if_missing(pb::resolve_below(dir, "winfont.dat"), default_winfont(), &changed) && ok;
    ok = write_if_missing(pb::resolve_below(dir, "rtvw.dat"), "1.0 1.0\n", &changed) && ok;
    ok = write_if_missing(pb::resolve_below(dir, "moxtbl.dat"), "", &changed) && ok;
    ok = write_if_missing(pb::resolve_below(dir, "vw.lib"), "", &changed) && ok;
    std::string sites_path = pb::resolve_below(dir, pb::client::kSiteDirectoryFile);
    std::string old;
    read_file(sites_path, &old);
    ok = write_file(sites_path, site_directory(old, sites), &changed) && ok;
    std::string bin = pb::own_program_dir();
    for (const char* prog : kPrograms) ok = link_program(bin, dir, prog) && ok;
    if (changed) ++*changes;
    std::printf("pbsite: %s %s\n", dir.c_str(),
                changed ? "brought up to date" : "already up to date");
    (void)root;
    return ok;
}

}  // namespace

int pbsite_install_client() {
    std::string root = pb::install_root();
    if (root.empty()) {
        std::fprintf(stderr, "pbsite: PARBOOK_ROOT is not set\n");
        return 1;
    }
    if (!make_dir(root)) return 1;
    std::string vistrel;
    if (pb::map_path("\\Vistrel", &vistrel) != pb::PathStatus::ok || !make_dir(vistrel)) return 1;
    std::vector<std::string> sites = local_sites(root);
    int changes = 0;
    bool ok = true;
    for (const char* name : kClientFolders) ok = install_folder(root, name, sites, &changes) && ok;
    std::printf("pbsite: client sites: %zu\n", sites.size());
    return ok ? 0 : 1;
}
