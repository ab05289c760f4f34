// DOS path layer: maps the programs' DOS paths onto the host file system.
#include "platform/dos_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/nocase.h"

namespace pb {

namespace {

// Both separators are accepted, so DOS names and host-style names can be mixed within one path.
bool is_sep(char c) { return c == '\\' || c == '/'; }

// Folds ASCII letters only; other bytes compare unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Runs of separators collapse and empty components are dropped: "\\a//b\\" gives {"a", "b"}. The
// results are views into `p`, so `p` must outlive them.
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
    // lstat, so an exact name that is a symbolic link still counts as an exact match, and the link
    // is not followed.
    if (lstat(exact.c_str(), &st) == 0) return std::string(name);
    // An empty `dir` means the process's current folder.
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return std::string(name);
    std::string found;
    while (struct dirent* e = readdir(d)) {
        if (equal_nocase(e->d_name, name)) {
            // Several case variants: take the smallest for a stable choice.
            if (found.empty() || std::strcmp(e->d_name, found.c_str()) < 0) found = e->d_name;
        }
    }
    closedir(d);
    return found.empty() ? std::string(name) : found;
}

// Avoids a doubled slash when the folder is the file system's root: join("/", "x") is "/x".
std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir == "/") return "/" + name;
    return dir + "/" + name;
}

}  // namespace

const char* path_status_text(PathStatus s) {
    switch (s) {
        case PathStatus::ok:
            return "ok";
        case PathStatus::no_root:
            return "installation root is not set";
        case PathStatus::bad_drive:
            return "bad drive letter";
        case PathStatus::empty:
            return "empty name";
        case PathStatus::parent_ref:
            return "name refers to a parent folder";
        case PathStatus::unc_name:
            return "name is a network (UNC) name";
        case PathStatus::has_drive:
            return "name holds a drive letter";
        case PathStatus::bad_char:
            return "name holds a control character";
        case PathStatus::program_folder:
            return "name is in the programs' folder";
        case PathStatus::password_file:
            return "name is the password file";
        case PathStatus::through_link:
            return "name leads through a symbolic link";
    }
    return "unknown";
}

// An unset variable gives "". Every caller here treats "" as PathStatus::no_root.
std::string install_root() {
    const char* r = std::getenv("PARBOOK_ROOT");
    return r ? std::string(r) : std::string();
}

// Trailing slashes are trimmed, but "/" itself is kept. Each component is respelt as on disk until
// one is missing; from there on, match_entry hands the rest back as written. For example, with
// "/r/SITE/impexp/Target.txt" on disk, resolve_below("/r/SITE", "IMPEXP\TARGET.TXT") gives
// "/r/SITE/impexp/Target.txt".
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
    // A second character ':' marks a drive letter, whatever follows it.
    if (rest.size() >= 2 && rest[1] == ':') {
        char d = rest[0];
        if (d >= 'a' && d <= 'z') d = char(d - 'a' + 'A');
        // Anything but a letter before the colon, such as "1:", is refused.
        if (d < 'A' || d > 'Z') return PathStatus::bad_drive;
        rest.remove_prefix(2);
        if (d == 'C') {
            base = install_root();
        } else {
            // Drives other than C each read their own variable. For example, "a:\INV.ZIP" maps to
            // $PARBOOK_DRIVE_A/INV.ZIP. An unset variable is reported as no_root.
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
    // "" on any failure, so callers cannot tell the reason apart from an empty result.
    return map_path(dos, &h) == PathStatus::ok ? h : std::string();
}

// Greedy matching with backtracking. On a mismatch after a '*', the star takes one more character
// and matching resumes. For example, "*.ord" against "a.ORD": '*' first takes nothing, '.' fails
// on 'a', the star takes "a", then ".ORD" matches with case folded.
bool wildcard_match(std::string_view pat, std::string_view name) {
    size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pat.size() &&
            (pat[p] == '?' || fold_case(uint8_t(pat[p])) == fold_case(uint8_t(name[n])))) {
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
    // The pattern part is everything after the last separator, and only it may hold wildcards. For
    // example, "impexp\*.dat" gives the folder "impexp\" and the pattern "*.dat".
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
        // With no folder part, the current folder is searched, and the results come back as
        // "./name".
        dir = ".";
    } else {
        PathStatus s = map_path(dir_part, &dir);
        if (s != PathStatus::ok) return s;
        if (dir.empty()) dir = ".";
    }
    // A folder part with nothing after it, such as "impexp\", is refused as empty.
    if (pat.empty()) return PathStatus::empty;
    DIR* d = opendir(dir.c_str());
    // A missing or unreadable folder gives an empty list with status ok.
    if (!d) return PathStatus::ok;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        if (!wildcard_match(pat, e->d_name)) continue;
        std::string full = dir == "/" ? "/" + std::string(e->d_name) : dir + "/" + e->d_name;
        struct stat st;
        // stat follows links, and only regular files are kept, so folders never match a wildcard.
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(e->d_name);
    }
    closedir(d);
    // Case-folded order; a shorter name sharing a prefix comes first, and exact bytes break ties.
    // For example, "x1.dat" sorts before "X2.DAT", because 'x' equals 'x' and '1' is less than
    // '2'.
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
    // The name as given wins if it is an executable regular file.
    if (stat(h.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(h.c_str(), X_OK) == 0) return h;
    for (const char* ext : {".exe", ".com"}) {
        size_t n = std::strlen(ext);
        // Any case of ".exe" or ".com" is cut off for a second try: "\TRADESET\REC.EXE" is retried
        // as "\TRADESET\REC". A name that is only ".exe" is not tried as empty.
        if (dos.size() > n && equal_nocase(dos.substr(dos.size() - n), ext)) {
            std::string stem;
            if (map_path(dos.substr(0, dos.size() - n), &stem) != PathStatus::ok) return {};
            if (stat(stem.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(stem.c_str(), X_OK) == 0)
                return stem;
        }
    }
    return {};
}

namespace {

// confine_name's checks; on success *rel is the name below host_folder
// with its existing components spelt as on disk, joined by '/'.
PathStatus confine_rel(const std::string& host_folder, std::string_view name, std::string* rel) {
    if (name.empty()) return PathStatus::empty;
    // Any byte below 32, NUL included, and DEL are refused before any other check.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 32 || c == 127) return PathStatus::bad_char;
    if (name.size() >= 2 && name[1] == ':') return PathStatus::has_drive;
    // "\\server\share\x" and "\\?\C:\x" name other machines or devices.
    if (name.size() >= 2 && is_sep(name[0]) && is_sep(name[1])) return PathStatus::unc_name;
    std::vector<std::string_view> comps;
    for (auto c : split_components(name)) {
        // ".." is refused in any position, not only where it would climb above the top.
        if (c == "..") return PathStatus::parent_ref;
        // A colon inside a later component, as in "x\a:b", is refused like a drive letter.
        if (c.find(':') != std::string_view::npos) return PathStatus::has_drive;
        if (c != ".") comps.push_back(c);
    }
    // "\" or "." alone names the folder itself, not a file in it.
    if (comps.empty()) return PathStatus::empty;
    // Only the first component is checked, so the whole tree below "exe", in any case, is refused:
    // "\exe\rec" and "EXE\x" alike.
    if (equal_nocase(comps[0], "exe")) return PathStatus::program_folder;
    if (comps.size() == 1 && equal_nocase(comps[0], "users.txt")) return PathStatus::password_file;
    std::string cur = host_folder;
    while (cur.size() > 1 && cur.back() == '/') cur.pop_back();
    rel->clear();
    bool exists = true;
    struct stat st {};
    for (auto c : comps) {
        // Once a component is missing, the following ones cannot exist, so they are taken as
        // written without reading folders.
        std::string entry = exists ? match_entry(cur, c) : std::string(c);
        cur = join(cur, entry);
        if (!rel->empty()) *rel += '/';
        *rel += entry;
        if (exists && lstat(cur.c_str(), &st) != 0) exists = false;
        // lstat does not follow links, so a link at any component, including the last, is refused.
        // For example, "out\secret" fails at "out".
        if (exists && S_ISLNK(st.st_mode)) return PathStatus::through_link;
    }
    // The password file under another name (a hard link to it).
    struct stat pw {};
    std::string users = resolve_below(host_folder, "users.txt");
    // `st` holds the last component's lstat only while `exists` stayed true. Matching device and
    // inode catch a second name for the password file.
    if (exists && lstat(users.c_str(), &pw) == 0 && pw.st_dev == st.st_dev &&
        pw.st_ino == st.st_ino)
        return PathStatus::password_file;
    return PathStatus::ok;
}

// The folder open for *at calls, or -1.
int open_folder(const std::string& host_folder) {
    // O_PATH gives a handle usable only as the base of *at calls; it cannot read the folder's
    // contents.
    return open(host_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

// Example: host_folder "/r/SITE/" with name "\IMPEXP\inv.zip", where "impexp" is on disk, gives
// "/r/SITE/impexp/inv.zip".
PathStatus confine_name(const std::string& host_folder, std::string_view name, std::string* host) {
    std::string rel;
    PathStatus s = confine_rel(host_folder, name, &rel);
    if (s != PathStatus::ok) return s;
    std::string top = host_folder;
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    *host = join(top, rel);
    return PathStatus::ok;
}

int open_beneath(int dir_fd, const std::string& rel, int flags, mode_t mode, bool walk_only) {
    // O_CLOEXEC is added to every descriptor, so programs started by the batch do not inherit
    // them.
    flags |= O_CLOEXEC;
    if (!walk_only) {
        open_how how{};
        how.flags = uint64_t(flags);
        how.mode = (flags & O_CREAT) ? uint64_t(mode) : 0;
        // The kernel then does the walk in one call: RESOLVE_BENEATH refuses escapes above dir_fd
        // with EXDEV, and RESOLVE_NO_SYMLINKS refuses any link with ELOOP. The manual walk below
        // reports the same two errors.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd = syscall(SYS_openat2, dir_fd, rel.c_str(), &how, sizeof how);
        // Older kernels (or filters that forbid the call) take the walk.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return int(fd);
    }
    std::vector<std::string_view> comps = split_components(rel);
    // A name with no components opens nothing and fails with ENOENT.
    if (comps.empty()) {
        errno = ENOENT;
        return -1;
    }
    int cur = dir_fd;
    // Every component but the last is opened as O_PATH|O_NOFOLLOW and must be a folder; each
    // step's descriptor replaces the one before.
    for (size_t i = 0; i + 1 < comps.size(); ++i) {
        std::string c(comps[i]);
        if (c == "..") {
            if (cur != dir_fd) close(cur);
            errno = EXDEV;
            return -1;
        }
        // O_PATH with O_NOFOLLOW opens a link itself: fstat tells.
        int next = openat(cur, c.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (next >= 0 && fstat(next, &st) != 0) {
            close(next);
            next = -1;
        } else if (next >= 0 && !S_ISDIR(st.st_mode)) {
            close(next);
            next = -1;
            errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        }
        // dir_fd belongs to the caller and is never closed here; only the descriptors this walk
        // opened are closed.
        if (cur != dir_fd) close(cur);
        cur = next;
        if (cur < 0) return -1;
    }
    std::string last(comps.back());
    int fd = -1;
    if (last == "..")
        errno = EXDEV;
    else
        fd = openat(cur, last.c_str(), flags | O_NOFOLLOW, mode);
    // errno is saved before close, so the caller sees the open's error.
    int e = errno;
    if (cur != dir_fd) close(cur);
    errno = e;
    return fd;
}

// Confinement is checked by name first, then enforced again at open. A link or escape met only at
// open time (ELOOP or EXDEV) is reported as through_link.
int open_confined(const std::string& host_folder, std::string_view name, int flags, mode_t mode,
                  PathStatus* status) {
    std::string rel;
    *status = confine_rel(host_folder, name, &rel);
    if (*status != PathStatus::ok) return -1;
    int dir = open_folder(host_folder);
    // If the folder cannot be opened, *status stays ok and -1 is returned with open's errno.
    if (dir < 0) return -1;
    int fd = open_beneath(dir, rel, flags, mode);
    int e = errno;
    close(dir);
    if (fd < 0 && (e == ELOOP || e == EXDEV)) *status = PathStatus::through_link;
    errno = e;
    return fd;
}

PathStatus unlink_confined(const std::string& host_folder, std::string_view name, bool* removed) {
    *removed = false;
    std::string rel;
    PathStatus s = confine_rel(host_folder, name, &rel);
    if (s != PathStatus::ok) return s;
    size_t cut = rel.find_last_of('/');
    int dir = open_folder(host_folder);
    // A site folder that cannot be opened counts as nothing to delete: status ok, *removed false.
    if (dir < 0) return PathStatus::ok;
    int parent = dir;
    if (cut != std::string::npos) {
        // The parent folder is reached with the same beneath-walk, so a link in the folder part is
        // refused here too.
        parent = open_beneath(dir, rel.substr(0, cut), O_PATH | O_DIRECTORY, 0);
        if (parent < 0) {
            int e = errno;
            close(dir);
            errno = e;
            // A missing parent folder is not an error; only a link or escape is.
            return (e == ELOOP || e == EXDEV) ? PathStatus::through_link : PathStatus::ok;
        }
    }
    std::string last = cut == std::string::npos ? rel : rel.substr(cut + 1);
    *removed = unlinkat(parent, last.c_str(), 0) == 0;
    int e = errno;
    if (parent != dir) close(parent);
    close(dir);
    errno = e;
    return PathStatus::ok;
}

}  // namespace pb
