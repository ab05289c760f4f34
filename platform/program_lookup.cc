// The one program look-up rule.
#include "platform/program_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/nocase.h"
#include "platform/dos_path.h"

namespace pb {

namespace {

// With PATH unset, "/usr/bin:/bin" is searched; empty entries are skipped, so the current folder
// is not searched that way.
std::string on_path(std::string_view name) {
    const char* env = std::getenv("PATH");
    std::string dirs = env ? env : "/usr/bin:/bin";
    std::string bare = strip_program_ending(name);
    size_t i = 0;
    // Using <= handles the entry after the last colon; each folder tries "tool.exe" first, then
    // "tool".
    while (i <= dirs.size()) {
        size_t j = dirs.find(':', i);
        if (j == std::string::npos) j = dirs.size();
        std::string dir = dirs.substr(i, j - i);
        if (!dir.empty()) {
            for (const std::string& n : {std::string(name), bare}) {
                std::string full = dir + "/" + n;
                if (is_executable(full)) return full;
            }
        }
        i = j + 1;
    }
    return {};
}

}  // namespace

// Only an ASCII letter followed by ':' counts, so "C:" and "c:x" do but "1:" does not.
bool has_drive(std::string_view s) {
    return s.size() >= 2 && s[1] == ':' &&
           ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

bool is_rooted(std::string_view s) {
    return has_drive(s) || (!s.empty() && (s[0] == '\\' || s[0] == '/'));
}

// "C:TOOL.EXE" has no slash, so the cut falls after the drive colon and gives "TOOL.EXE"; "a\\b/c"
// gives "c".
std::string base_of(std::string_view s) {
    size_t cut = s.find_last_of("\\/");
    if (cut == std::string_view::npos && has_drive(s)) cut = 1;
    return std::string(cut == std::string_view::npos ? s : s.substr(cut + 1));
}

bool is_executable(const std::string& host) {
    struct stat st;
    return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(host.c_str(), X_OK) == 0;
}

// Requiring more than 4 characters keeps a bare ".exe" as it is; the match ignores case, so
// "RUN.EXE" gives "RUN".
std::string strip_program_ending(std::string_view name) {
    for (const char* ext : {".exe", ".com"})
        if (name.size() > 4 && ends_with_nocase(name, ext))
            return std::string(name.substr(0, name.size() - 4));
    return std::string(name);
}

// Tried in order: the DOS path (the whole name, or relative to how.from), then an absolute host
// path, then the base name in each folder, then PATH; the first executable found wins and "" means
// none.
std::string look_up_program(std::string_view name, const ProgramSearch& how) {
    if (name.empty()) return {};
    if (!how.dos_paths) {
        // Folders only.
    } else if (how.from.empty() || is_rooted(name)) {
        std::string p = find_program(name);
        if (!p.empty()) return p;
    } else {
        for (const std::string& n : {std::string(name), strip_program_ending(name)}) {
            std::string h = resolve_below(how.from, n);
            if (is_executable(h)) return h;
        }
    }
    if (how.host_paths && name[0] == '/' && is_executable(std::string(name)))
        return std::string(name);
    std::string base = strip_program_ending(base_of(name));
    if (!base.empty()) {
        for (const std::string& dir : how.folders) {
            if (dir.empty()) continue;
            std::string h = resolve_below(dir, base);
            if (is_executable(h)) return h;
        }
    }
    // A name holding '\\', '/' or ':' is never looked up on PATH.
    if (how.search_path && name.find_first_of("\\/:") == std::string_view::npos)
        return on_path(name);
    return {};
}

}  // namespace pb
