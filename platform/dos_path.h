// DOS path layer: every file access of the system names files the way the
// programs were written ("\%s\exe\ledgerd.exe", "C:\ALDERPRINTERS.DAT",
// "%s\TOPRINT\*.ORD") and goes through these functions to reach the host
// file system.
//
// Rules:
//  - A leading '\' (or '/') is the root of the current drive. Drive C, and a
//    path without a drive, map to the installation root PARBOOK_ROOT; any
//    other drive X maps to PARBOOK_DRIVE_X. A path without a leading
//    separator is relative to the process's current directory.
//  - '\' and '/' both separate components.
//  - Each component resolves to an existing directory entry whose name is
//    equal ignoring ASCII case; an exact match wins. A component that does
//    not exist keeps the spelling given, so new files are created as named.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pb {

enum class PathStatus {
    ok = 0,
    no_root,        // PARBOOK_ROOT (or the drive's variable) is not set
    bad_drive,      // drive letter is not A-Z
    empty,          // empty path or name
    parent_ref,     // ".." component in a confined name
    unc_name,       // "\\server\share" name in a confined name
    has_drive,      // drive letter in a confined name
    bad_char,       // NUL or control character in a confined name
};

// Text for a PathStatus, for logs and error messages.
const char* path_status_text(PathStatus s);

// The installation root: PARBOOK_ROOT, or "" when unset.
std::string install_root();

// Maps a DOS path to a host path. Existing components are matched without
// regard to case; the remainder keeps its spelling.
PathStatus map_path(std::string_view dos, std::string* host);

// Convenience: the mapped path, or "" when the path cannot be mapped.
std::string host_path(std::string_view dos);

// Lists the files matching a DOS pattern whose last component may hold '*'
// and '?' wildcards ("%s\TOPRINT\*.ORD"); matching ignores case. Returns
// host paths of regular files, sorted by name (the order programs rely on
// when they process a folder "in directory order").
PathStatus list_matching(std::string_view dos_pattern, std::vector<std::string>* host_paths);

// Case-insensitive wildcard match of one name against one pattern ('*', '?').
bool wildcard_match(std::string_view pattern, std::string_view name);

// Finds a program named by a DOS path: the mapped path itself when it is an
// executable file, else the same path without a trailing ".exe" / ".com"
// (any letter case). Returns "" when nothing executable is found.
std::string find_program(std::string_view dos);

// Confines a name that arrived from the network to a folder. The name may
// use '\' or '/'; a leading separator names the folder's top (the client
// writes "\ORDERS\X.ORD" for the site's ORDERS\X.ORD). Refused: empty
// names, drive letters (and any ':'), UNC names ("\\server\share"), ".."
// components and control characters. On success *host is the mapped path
// inside host_folder (components resolved without regard to case, like
// map_path). Every name that comes from the network goes through here.
PathStatus confine_name(const std::string& host_folder, std::string_view name, std::string* host);

// Case-insensitive resolution of a relative path below an existing host
// folder (no confinement checks): used by map_path and confine_name.
std::string resolve_below(const std::string& host_folder, std::string_view rel);

}  // namespace pb
