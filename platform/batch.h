// Batch files: the ".bat" command files that the servers write (the
// inventory exchange's "expinv.bat") or that a client names with the
// run-batch-file request. A small interpreter of our own runs them, line by
// line, with DOS paths mapped through the path layer:
//
//   blank lines, "rem ...", ":label", "echo ...", "@" before any line
//   cd PATH / chdir PATH / "X:"       change the batch's current folder
//   copy SRC [DEST]                   SRC may hold wildcards; DEST a folder
//                                     (existing, or ending in '\') or a file
//   del NAME... / erase NAME...       NAME may hold wildcards
//   call NAME.bat / NAME.bat          run another batch file (same folder)
//   exit [N]                          end the run with status N
//   anything else                     a program line: the first word names
//                                     the program, the rest are arguments
//
// Switches of copy and del ("/Y", "/B", "/Q", ...) are accepted and ignored.
// A program is found by its DOS path (find_program rules: ".exe"/".com" may
// be left off on disk), else by its bare name in the program folder; never
// on PATH. Arguments are passed as written (quotes removed): the system's
// programs map the DOS paths they are given themselves, as they do with
// every path. Programs run with the batch's current folder as theirs.
//
// A batch file named over the network runs confined to the site folder
// (BatchOptions::confine_to): every path of its lines goes through the
// network's confinement (confine_name: a leading '\' is the site's top, no
// drive letters, "..", links, exe or password file; wildcards pass over
// such names), program lines run only the site's own programs (its exe
// folder) and the installation's tools (z, AlderPrinter) from the program
// folder, their arguments are confined the same way (a name from the top
// is handed on relative to the current folder; switches such as "-add",
// without separators or colons, pass), and they do not run in the site's
// top folder, which holds the password file and the programs' folder.
//
// The run stops at the first line that fails: the lines after a failed "cd"
// or a failed archiver call would work on the wrong folder or stale files.
#pragma once

#include <functional>
#include <string>

namespace pb {

class EventLoop;

struct BatchOptions {
    // Folder searched for programs not found by their DOS path ("\tradeset\z"
    // finds the tool z here). "" = the folder of the running program.
    std::string program_dir;
    // Served while a program line runs (nullptr: block).
    EventLoop* loop = nullptr;
    // The site folder (host path) a batch file named over the network is
    // confined to; "" for the system's own batch files.
    std::string confine_to;
    // For a confined batch: true for a host path inside the site that the
    // batch may read but neither copy over nor delete (the database host's
    // own files). nullptr: none.
    std::function<bool(const std::string& host_path)> protected_file;
    // Nesting limit of batch files calling batch files.
    int max_depth = 8;
    // Where diagnostics go; default stderr.
    std::function<void(const std::string& line)> message;
};

struct BatchResult {
    int status = 0;       // 0: every line succeeded
    int line = 0;         // 1-based line that failed (0: none)
    int lines_run = 0;    // command lines carried out (comments not counted)
    std::string failure;  // what failed, for logs
};

// Runs a batch file (a host path) with `cwd` (host path; "" = the process's
// current folder) as its starting folder. The process's own current
// directory is not changed. Returns 0 when every line succeeded, -1 when
// the file cannot be read, else the failing line's status (a program's exit
// status, or 1 for a built-in command).
int run_batch_file(const std::string& host_path, const std::string& cwd,
                   const BatchOptions& opt = {}, BatchResult* result = nullptr);

// Starts run_batch_file in a child process and returns its pid (-1 on
// failure) without waiting; the child's exit status is the run's status
// (255 for -1). The child keeps only descriptors 0 to 2. For callers that
// are single-threaded, like every program of the system.
int start_batch_file(const std::string& host_path, const std::string& cwd,
                     const BatchOptions& opt = {});

}  // namespace pb
