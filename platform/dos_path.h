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

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace pb {

enum class PathStatus {
    ok = 0,
    no_root,         // PARBOOK_ROOT (or the drive's variable) is not set
    bad_drive,       // drive letter is not A-Z
    empty,           // empty path or name
    parent_ref,      // ".." component in a confined name
    unc_name,        // "\\server\share" name in a confined name
    has_drive,       // drive letter in a confined name
    bad_char,        // NUL or control character in a confined name
    program_folder,  // a confined name in the folder's "exe" (the programs)
    password_file,   // a confined name that is the folder's users.txt
    through_link,    // a symbolic link lies on a confined name's way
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

// Confines a name that arrived from the network to a folder (the site
// folder). Every name that comes from the network goes through here.
//  - The name may use '\\' or '/'; a leading separator names the folder's
//    top (the client writes "\\ORDERS\\X.ORD" for the site's ORDERS\\X.ORD).
//  - Refused: empty names and the folder itself, drive letters (and any
//    ':'), UNC names ("\\\\server\\share"), ".." components, control
//    characters; anything in the folder's "exe" (the site's programs, most
//    of them links to the installation); the folder's users.txt (every
//    password of the site), however spelt and under any other name linked
//    to it; and names with a symbolic link on their way, so that no name
//    reaches outside the folder.
// On success *host is the mapped path inside host_folder (components
// resolved without regard to case, like map_path).
PathStatus confine_name(const std::string& host_folder, std::string_view name, std::string* host);

// Opens a name from the network inside host_folder: confine_name's rules,
// and the open itself resolves beneath the folder without following any
// symbolic link (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS where
// the kernel has it, else component by component with O_NOFOLLOW), so a
// link put in place after the check does not lead out either. O_CLOEXEC is
// added. Returns the descriptor, or -1 with *status the refusal (ok when
// the system refused the open; errno says why).
int open_confined(const std::string& host_folder, std::string_view name, int flags, mode_t mode,
                  PathStatus* status);

// Removes a name from the network inside host_folder (the entry itself,
// never what a link points at). Returns ok, the refusal, or ok with
// *removed false when the system refused (errno says why).
PathStatus unlink_confined(const std::string& host_folder, std::string_view name, bool* removed);

// Opens `rel` (components separated by '/', no "..") below the folder open
// as dir_fd without following symbolic links. walk_only skips openat2 and
// takes the component-by-component way (for kernels without openat2; tests
// use it to check that way too).
int open_beneath(int dir_fd, const std::string& rel, int flags, mode_t mode,
                 bool walk_only = false);

// Case-insensitive resolution of a relative path below an existing host
// folder (no confinement checks): used by map_path and confine_name.
std::string resolve_below(const std::string& host_folder, std::string_view rel);

}  // namespace pb
