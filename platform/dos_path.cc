// DOS path layer: maps the programs' DOS paths onto the host file system.
#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pb {

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::vector<std::string_view> split_components(std::string_view p) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && is_sep(p[i])) ++i;
        size_t j = i;
        while (j < p.size() && !is_sep(p[j])) ++j;
        if (j > i) out.push_back(p.substr(i, j - i));
        i = j;
    }
    return out;
}

// The entry of `dir` whose name equals `name` ignoring case; exact first.
// Returns `name` unchanged when nothing matches.
std::string match_entry(const std::string& dir, std::string_view name) {
    std::string exact = dir.empty() ? std::string(name) : dir + "/" + std::string(name);
    struct stat st;
    if (lstat(exact.c_str(), &st) == 0) return std::string(name);
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return std::string(name);
    std::string found;
    while (struct dirent* e = readdir(d)) {
        if (iequal(e->d_name, name)) {
            // Several case variants: take the smallest for a stable choice.
            if (found.empty() || std::strcmp(e->d_name, found.c_str()) < 0) found = e->d_name;
        }
    }
    closedir(d);
    return found.empty() ? std::string(name) : found;
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir == "/") return "/" + name;
    return dir + "/" + name;
}

}  // namespace

const char* path_status_text(PathStatus s) {
    switch (s) {
        case PathStatus::ok: return "ok";
        case PathStatus::no_root: return "installation root is not set";
        case PathStatus::bad_drive: return "bad drive letter";
        case PathStatus::empty: return "empty name";
        case PathStatus::parent_ref: return "name refers to a parent folder";
        case PathStatus::unc_name: return "name is a network (UNC) name";
        case PathStatus::has_drive: return "name holds a drive letter";
        case PathStatus::bad_char: return "name holds a control character";
    }
    return "unknown";
}

std::string install_root() {
    const char* r = std::getenv("PARBOOK_ROOT");
    return r ? std::string(r) : std::string();
}

std::string resolve_below(const std::string& host_folder, std::string_view rel) {
    std::string cur = host_folder;
    while (cur.size() > 1 && cur.back() == '/') cur.pop_back();
    for (std::string_view c : split_components(rel)) {
        if (c == ".") continue;
        if (c == "..") {
            // Only reached for trusted paths; keep it literal.
            cur = join(cur, "..");
            continue;
        }
        cur = join(cur, match_entry(cur, c));
    }
    return cur;
}

PathStatus map_path(std::string_view dos, std::string* host) {
    if (dos.empty()) return PathStatus::empty;
    std::string base;
    bool rooted = false;
    std::string_view rest = dos;
    if (rest.size() >= 2 && rest[1] == ':') {
        char d = rest[0];
        if (d >= 'a' && d <= 'z') d = char(d - 'a' + 'A');
        if (d < 'A' || d > 'Z') return PathStatus::bad_drive;
        rest.remove_prefix(2);
        if (d == 'C') {
            base = install_root();
        } else {
            std::string var = std::string("PARBOOK_DRIVE_") + d;
            const char* v = std::getenv(var.c_str());
            if (!v) return PathStatus::no_root;
            base = v;
        }
        if (base.empty()) return PathStatus::no_root;
        // "C:name" without a separator is taken from the drive's root too.
        rooted = true;
    } else if (is_sep(rest[0])) {
        base = install_root();
        if (base.empty()) return PathStatus::no_root;
        rooted = true;
    }
    if (!rooted) {
        *host = resolve_below("", rest);
        return PathStatus::ok;
    }
    *host = resolve_below(base, rest);
    return PathStatus::ok;
}

std::string host_path(std::string_view dos) {
    std::string h;
    return map_path(dos, &h) == PathStatus::ok ? h : std::string();
}

bool wildcard_match(std::string_view pat, std::string_view name) {
    size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pat.size() && (pat[p] == '?' || lower(pat[p]) == lower(name[n]))) {
            ++p;
            ++n;
        } else if (p < pat.size() && pat[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

PathStatus list_matching(std::string_view dos_pattern, std::vector<std::string>* out) {
    out->clear();
    size_t cut = dos_pattern.find_last_of("\\/");
    std::string_view dir_part, pat;
    if (cut == std::string_view::npos) {
        // "C:*.ORD" or "*.ORD"
        if (dos_pattern.size() >= 2 && dos_pattern[1] == ':') {
            dir_part = dos_pattern.substr(0, 2);
            pat = dos_pattern.substr(2);
        } else {
            dir_part = "";
            pat = dos_pattern;
        }
    } else {
        dir_part = dos_pattern.substr(0, cut + 1);
        pat = dos_pattern.substr(cut + 1);
    }
    std::string dir;
    if (dir_part.empty()) {
        dir = ".";
    } else {
        PathStatus s = map_path(dir_part, &dir);
        if (s != PathStatus::ok) return s;
        if (dir.empty()) dir = ".";
    }
    if (pat.empty()) return PathStatus::empty;
    DIR* d = opendir(dir.c_str());
    if (!d) return PathStatus::ok;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        if (!wildcard_match(pat, e->d_name)) continue;
        std::string full = dir == "/" ? "/" + std::string(e->d_name) : dir + "/" + e->d_name;
        struct stat st;
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            char x = lower(a[i]), y = lower(b[i]);
            if (x != y) return x < y;
        }
        if (a.size() != b.size()) return a.size() < b.size();
        return a < b;
    });
    for (auto& n : names) out->push_back(dir == "/" ? "/" + n : dir + "/" + n);
    return PathStatus::ok;
}

std::string find_program(std::string_view dos) {
    std::string h;
    if (map_path(dos, &h) != PathStatus::ok) return {};
    struct stat st;
    if (stat(h.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(h.c_str(), X_OK) == 0) return h;
    for (const char* ext : {".exe", ".com"}) {
        size_t n = std::strlen(ext);
        if (dos.size() > n && iequal(dos.substr(dos.size() - n), ext)) {
            std::string stem;
            if (map_path(dos.substr(0, dos.size() - n), &stem) != PathStatus::ok) return {};
            if (stat(stem.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(stem.c_str(), X_OK) == 0)
                return stem;
        }
    }
    return {};
}

PathStatus confine_name(const std::string& host_folder, std::string_view name, std::string* host) {
    if (name.empty()) return PathStatus::empty;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 32 || c == 127) return PathStatus::bad_char;
    if (name.size() >= 2 && name[1] == ':') return PathStatus::has_drive;
    // "\\server\share\x" and "\\?\C:\x" name other machines or devices.
    if (name.size() >= 2 && is_sep(name[0]) && is_sep(name[1])) return PathStatus::unc_name;
    auto comps = split_components(name);
    size_t named = 0;
    for (auto c : comps) {
        if (c == "..") return PathStatus::parent_ref;
        if (c.find(':') != std::string_view::npos) return PathStatus::has_drive;
        if (c != ".") ++named;
    }
    // "\" or "." alone names the folder itself, not a file in it.
    if (named == 0) return PathStatus::empty;
    *host = resolve_below(host_folder, name);
    return PathStatus::ok;
}

}  // namespace pb
