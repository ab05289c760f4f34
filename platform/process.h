// Starting programs, waiting for them, and routing fatal signals to one
// orderly-exit hook per program.
#pragma once

#include <string>
#include <vector>

namespace pb {

class EventLoop;

struct SpawnOptions {
    std::string cwd;               // "" = the caller's current directory
    std::vector<int> keep_fds;     // descriptors inherited by the child (same numbers)
    bool new_session = false;      // detach from the caller's session (daemons)
    std::vector<std::string> env;  // extra NAME=VALUE entries
};

// The path of the running program, read from /proc/self/exe; "" when it
// cannot be read.
std::string own_executable();

// The folder holding the running program; "" when it cannot be read.
std::string own_program_dir();

// Starts argv[0] (a host path) with the given arguments. Returns the child's
// pid, or -1 with errno set.
int spawn_process(const std::vector<std::string>& argv, const SpawnOptions& opt = {});

// Exit status of a finished child: its exit code, or 128 + signal number.
// Returns -1 when pid is not a child of this process.
// Waits while running `loop` (when given) so that timers and sockets are
// served meanwhile; without a loop it blocks.
int wait_process(int pid, EventLoop* loop = nullptr);

// Non-blocking check: true and *status when the child has ended.
bool poll_process(int pid, int* status);

// True when a process with this id exists.
bool process_alive(int pid);

// Collects every child that has ended, keeping its status for a later
// poll_process / wait_process, so that programs started without waiting
// (spoolers, batch files) do not linger as zombies.
void reap_children();

// Routes SIGABRT, SIGINT, SIGILL, SIGFPE, SIGSEGV and SIGTERM to hook(sig).
// SIGTERM and SIGINT are delivered through the event loop when one is
// given (the hook runs outside the signal handler); the fault signals call
// the hook from the handler and then end the process with the signal.
// SIGPIPE is ignored (socket writes report EPIPE instead).
void install_exit_signals(void (*hook)(int sig), EventLoop* loop = nullptr);

}  // namespace pb
