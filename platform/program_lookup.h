// The one rule by which a name on a command line becomes a program to run,
// for batch files, the screen engine and the spooler:
//
//   1. With `dos_paths`, a DOS path: one that starts at a drive or the root goes through
//      find_program (mapped; ".exe" / ".com" may be left off on disk); any
//      other is taken below `from`, as written and without its ending (with
//      `from` empty, through find_program from the process's folder).
//   2. With `host_paths`, a host path ("/...") of an executable file is
//      itself (editors named by the environment).
//   3. The name's last component without its ending in each of `folders`,
//      in order (the system's program folders).
//   4. With `search_path`, a name without folders or drive on PATH (as
//      written, then without its ending); empty PATH entries are passed
//      over, an unset PATH is "/usr/bin:/bin". Only host tools are looked
//      for this way (the print command, editors): the system's own batch
//      files never run programs from PATH.
//
// Only regular files the process may execute are found.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pb {

struct ProgramSearch {
    bool dos_paths = true;
    std::string from;                  // host folder relative names start from
    std::vector<std::string> folders;  // program folders for the bare name
    bool host_paths = false;
    bool search_path = false;
};

// The host path of the program `name` stands for, or "" when none.
std::string look_up_program(std::string_view name, const ProgramSearch& how);

// The name without a trailing ".exe" / ".com" (any letter case).
std::string strip_program_ending(std::string_view name);

// DOS names as command lines write them ('\' or '/' between folders).
// True when the name starts with a drive letter and ':'.
bool has_drive(std::string_view name);
// True when the name starts at a drive or the root.
bool is_rooted(std::string_view name);
// The last component of a name.
std::string base_of(std::string_view name);
// True for a regular file (after links) the process may execute.
bool is_executable(const std::string& host);

}  // namespace pb
