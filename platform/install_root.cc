// The installation root at program start (see install_root.h).
#include "platform/install_root.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pb {

// An empty option counts as not given, so the environment variable is tried next; `from` records
// which source the value came from so every error line names it.
std::string require_install_root(const char* program, const char* option) {
    const char* from = "--root";
    const char* given = option;
    if (!given || !*given) {
        from = "PARBOOK_ROOT";
        given = std::getenv("PARBOOK_ROOT");
    }
    if (!given || !*given) {
        std::fprintf(stderr, "%s: no installation root: give --root DIR or set PARBOOK_ROOT\n",
                     program);
        return "";
    }
    struct stat st;
    // A missing folder gets plain wording; any other stat failure prints the system's error text.
    if (stat(given, &st) != 0) {
        std::fprintf(stderr, "%s: installation root %s (%s): %s\n", program, given, from,
                     errno == ENOENT ? "no such folder" : std::strerror(errno));
        return "";
    }
    if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "%s: installation root %s (%s) is not a folder\n", program, given,
                     from);
        return "";
    }
    char abs[PATH_MAX];
    // realpath resolves "..", "." and links, so a relative "../root" given in /srv/x becomes
    // /srv/root.
    if (!realpath(given, abs)) {
        std::fprintf(stderr, "%s: installation root %s (%s): %s\n", program, given, from,
                     std::strerror(errno));
        return "";
    }
    // Overwrites (third argument 1) any earlier relative value so children see the absolute
    // folder.
    setenv("PARBOOK_ROOT", abs, 1);
    return abs;
}

}  // namespace pb
