// The process table as the system shows it in /proc: which processes
// descend from a supervisor, and which of them holds a listening TCP socket.
// The course server's listener changes with every connection, so tools
// that start and stop it find its processes this way.
#pragma once

#include <string>
#include <vector>

namespace pb {

struct ProcEntry {
    int pid = 0;
    int ppid = 0;
    int pgid = 0;      // its process group
    char state = '?';  // 'R', 'S', 'Z' (ended, not yet reaped), ...
    std::string comm;  // the program's name, at most 15 characters
};

// Every process visible now. Processes that end while the table is read
// are left out.
std::vector<ProcEntry> read_proc_table();

// The processes below `root` (children, their children, ...), not
// counting the ones that have ended (zombies).
std::vector<ProcEntry> proc_descendants(const std::vector<ProcEntry>& table, int root);

// The processes among `pids` that hold an IPv4 TCP socket listening on
// `port`.
std::vector<int> pids_listening_on(int port, const std::vector<int>& pids);

// The command-line words of a process ("" when it is gone).
std::vector<std::string> proc_command_line(int pid);

// True while the process exists and has not ended.
bool proc_running(int pid);

}  // namespace pb
