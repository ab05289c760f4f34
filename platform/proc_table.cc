// The process table from /proc (see proc_table.h).
#include "platform/proc_table.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace pb {

namespace {

// Fails when the stat file cannot be read, as when the process ended after its /proc entry was
// listed.
bool read_stat(int pid, ProcEntry* e) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return false;
    // "pid (comm) state ppid pgrp ...": the name may hold blanks and
    // parentheses.
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    e->pid = pid;
    e->comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    rest >> state >> e->ppid >> e->pgid;
    // A line cut short before the group id fails the stream and rejects the entry.
    if (state.empty() || !rest) return false;
    e->state = state[0];
    return true;
}

// Only names that are wholly a decimal number in 1..2^30-1 count; "self", "12a" and "" give 0, so
// non-process entries are skipped.
int as_pid(const char* name) {
    char* end = nullptr;
    long v = std::strtol(name, &end, 10);
    return (*name && !*end && v > 0 && v < (1L << 30)) ? int(v) : 0;
}

// Inodes of the IPv4 TCP sockets listening on the port.
std::set<unsigned long> listening_inodes(int port) {
    std::set<unsigned long> out;
    std::ifstream f("/proc/net/tcp");
    std::string line;
    // The first line is the column heading, not a socket.
    std::getline(f, line);  // the heading
    while (std::getline(f, line)) {
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        std::istringstream in(line);
        std::string sl, local, remote, st, txrx, trwhen, retr, uid, timeout;
        unsigned long inode = 0;
        if (!(in >> sl >> local >> remote >> st >> txrx >> trwhen >> retr >> uid >> timeout >>
              inode))
            continue;
        size_t colon = local.find(':');
        // State "0A" is the listening state; the local field is hex "address:port", so
        // "0100007F:1F90" is port 8080.
        if (colon == std::string::npos || st != "0A") continue;
        // Entries with inode 0 are not kept, since no descriptor can match them.
        if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port && inode) out.insert(inode);
    }
    return out;
}

}  // namespace

std::vector<ProcEntry> read_proc_table() {
    std::vector<ProcEntry> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* de = readdir(d)) {
        int pid = as_pid(de->d_name);
        ProcEntry e;
        if (pid && read_stat(pid, &e)) out.push_back(e);
    }
    closedir(d);
    return out;
}

std::vector<ProcEntry> proc_descendants(const std::vector<ProcEntry>& table, int root) {
    // Children are indexed by parent pid, then walked depth-first; `seen` stops a pid from being
    // visited twice. An ended process is left out of the result, but its children are still
    // searched.
    std::multimap<int, const ProcEntry*> children;
    for (const ProcEntry& e : table) children.emplace(e.ppid, &e);
    std::vector<ProcEntry> out;
    std::vector<int> todo = {root};
    std::set<int> seen = {root};
    while (!todo.empty()) {
        int p = todo.back();
        todo.pop_back();
        auto [a, b] = children.equal_range(p);
        for (auto it = a; it != b; ++it) {
            const ProcEntry& c = *it->second;
            if (!seen.insert(c.pid).second) continue;
            todo.push_back(c.pid);
            if (c.state != 'Z' && c.state != 'X') out.push_back(c);
        }
    }
    return out;
}

std::vector<int> pids_listening_on(int port, const std::vector<int>& pids) {
    std::vector<int> out;
    std::set<unsigned long> inodes = listening_inodes(port);
    // With no listening socket on the port there is nothing to match, so no fd folder is read.
    if (inodes.empty()) return out;
    for (int pid : pids) {
        std::string dir = "/proc/" + std::to_string(pid) + "/fd";
        DIR* d = opendir(dir.c_str());
        // A process that is gone or whose fd folder cannot be opened, as for another user's
        // process, is skipped.
        if (!d) continue;
        bool holds = false;
        while (dirent* de = readdir(d)) {
            if (de->d_name[0] == '.') continue;
            // A socket link reads "socket:[inode]", well within 63 characters; longer targets are
            // cut and cannot match that form.
            char target[64];
            ssize_t n = readlink((dir + "/" + de->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = 0;
            unsigned long inode = 0;
            if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode)) {
                holds = true;
                break;
            }
        }
        closedir(d);
        if (holds) out.push_back(pid);
    }
    return out;
}

std::vector<std::string> proc_command_line(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> out;
    std::string word;
    while (std::getline(f, word, '\0')) out.push_back(word);
    return out;
}

bool proc_running(int pid) {
    ProcEntry e;
    // Ids of 0 or below are rejected before any file is read; zombies ('Z') and dead ('X') count
    // as not running.
    return pid > 0 && read_stat(pid, &e) && e.state != 'Z' && e.state != 'X';
}

}  // namespace pb
