// Starting and waiting for programs; signal routing to the orderly exit.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/event_loop.h"

extern char** environ;

namespace pb {

std::string own_executable() {
    char buf[4096];
    // readlink does not add a terminator, so its byte count builds the string; paths longer than
    // 4095 bytes are cut.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::string own_program_dir() {
    std::string p = own_executable();
    // With no '/' in the path (or an empty path) the result is "".
    size_t cut = p.find_last_of('/');
    return cut == std::string::npos ? std::string() : p.substr(0, cut);
}

namespace {

// Results of children reaped by poll_process before their waiter asked.
std::map<int, int>& reaped() {
    static std::map<int, int> r;
    return r;
}

// Exit code 3 gives 3, death by signal 9 gives 137; any other status gives -1.
int decode_status(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

}  // namespace

int spawn_process(const std::vector<std::string>& argv, const SpawnOptions& opt) {
    if (argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    // fork+exec rather than posix_spawn: the child needs a working directory,
    // a new session and selected inherited descriptors.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The caller's environment comes first and opt.env entries follow; both arrays are built
    // before fork so the child needs no allocation.
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e) envp.push_back(*e);
    for (auto& e : opt.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // The write end is close-on-exec: a successful exec closes it and the parent reads 0 bytes,
    // while a failed chdir or execve sends its errno first.
    int errpipe[2];
    if (pipe2(errpipe, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        close(errpipe[0]);
        close(errpipe[1]);
        errno = e;
        return -1;
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls from here.
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = SIG_DFL;
        // Ignored dispositions and the blocked mask survive exec, so the child resets them and
        // starts with default handling.
        for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGCHLD, SIGHUP}) sigaction(s, &sa, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (opt.new_session) setsid();
        // FD_CLOEXEC is cleared only in the child's copies, so the parent's descriptors keep their
        // flag.
        for (int fd : opt.keep_fds) {
            int fl = fcntl(fd, F_GETFD);
            if (fl >= 0) fcntl(fd, F_SETFD, fl & ~FD_CLOEXEC);
        }
        int err = 0;
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) {
            err = errno;
        } else {
            // execve does not search PATH, so argv[0] must be a path; "/nonexistent/program" comes
            // back as ENOENT.
            execve(args[0], args.data(), envp.data());
            err = errno;
        }
        (void)!write(errpipe[1], &err, sizeof err);
        // _exit skips atexit handlers and stdio flushing of the state copied from the parent.
        _exit(127);
    }
    // The parent must drop its write end, or the read would never see end-of-file after a
    // successful exec.
    close(errpipe[1]);
    int child_err = 0;
    ssize_t n;
    do {
        n = read(errpipe[0], &child_err, sizeof child_err);
    } while (n < 0 && errno == EINTR);
    close(errpipe[0]);
    // A whole errno arrived, so the start failed: the child is reaped here to leave no zombie, and
    // its errno is passed on.
    if (n == sizeof child_err) {
        int st;
        waitpid(pid, &st, 0);
        errno = child_err;
        return -1;
    }
    return pid;
}

// 1: ended (*status set), 0: still running, -1: not a child of ours.
int try_reap(int pid, int* status) {
    auto it = reaped().find(pid);
    if (it != reaped().end()) {
        if (status) *status = it->second;
        return 1;
    }
    int st;
    pid_t r;
    do {
        r = waitpid(pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
        reaped()[pid] = decode_status(st);
        if (status) *status = reaped()[pid];
        return 1;
    }
    return r < 0 ? -1 : 0;
}

bool poll_process(int pid, int* status) { return try_reap(pid, status) == 1; }

int wait_process(int pid, EventLoop* loop) {
    int status = -1;
    if (loop) {
        // Poll for the child while the loop serves its other events.
        loop->run_until([&] { return try_reap(pid, &status) != 0; });
    } else if (try_reap(pid, &status) == 0) {
        int st;
        pid_t r;
        do {
            r = waitpid(pid, &st, 0);
        } while (r < 0 && errno == EINTR);
        if (r == pid) status = decode_status(st);
    }
    // Erasing the cached status makes a second wait on the same pid return -1.
    reaped().erase(pid);
    return status;
}

bool process_alive(int pid) {
    if (pid <= 0) return false;
    // A pid whose status is cached counts as ended even if the kernel has reused that id.
    if (reaped().count(pid)) return false;
    if (kill(pid, 0) == 0) {
        // A zombie child still answers kill(); treat it as gone.
        return try_reap(pid, nullptr) != 1;
    }
    // EPERM means the process exists but belongs to another user; any other failure means it is
    // gone.
    return errno == EPERM;
}

void reap_children() {
    int st;
    pid_t r;
    // Collects until no ended child remains; EINTR is retried, and ECHILD or 0 ends the loop.
    while ((r = waitpid(-1, &st, WNOHANG)) > 0 || (r < 0 && errno == EINTR)) {
        if (r > 0) reaped()[r] = decode_status(st);
    }
}

namespace {

// Signal handlers take no context, so the hook and the signal pipe are file-level globals.
void (*g_exit_hook)(int) = nullptr;
int g_signal_pipe[2] = {-1, -1};

// `in_hook` stops a fault raised inside the hook from running it again; the default action is then
// restored and the signal re-raised so the process ends by that signal.
void on_fault(int sig) {
    static volatile sig_atomic_t in_hook = 0;
    if (!in_hook) {
        in_hook = 1;
        if (g_exit_hook) g_exit_hook(sig);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// Writes only one byte, an async-signal-safe call, and keeps errno as it was for the code it
// interrupted; with no pipe the signal is handled like a fault.
void on_request(int sig) {
    if (g_signal_pipe[1] >= 0) {
        unsigned char b = static_cast<unsigned char>(sig);
        int e = errno;
        (void)!write(g_signal_pipe[1], &b, 1);
        errno = e;
    } else {
        on_fault(sig);
    }
}

}  // namespace

void install_exit_signals(void (*hook)(int sig), EventLoop* loop) {
    g_exit_hook = hook;
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_fault;
    sa.sa_flags = SA_RESETHAND;
    for (int s : {SIGABRT, SIGILL, SIGFPE, SIGSEGV}) sigaction(s, &sa, nullptr);
    if (loop) {
        // The pipe is made once and reused on later calls; non-blocking so the handler's write
        // cannot stall and the drain loop stops when empty.
        if (g_signal_pipe[0] < 0 && pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            g_signal_pipe[0] = g_signal_pipe[1] = -1;
        }
        if (g_signal_pipe[0] >= 0) {
            loop->watch(g_signal_pipe[0], POLLIN, [](int fd, short) {
                unsigned char b;
                // Each byte is one signal number, so every signal that arrived runs the hook once,
                // outside handler context.
                while (read(fd, &b, 1) == 1) {
                    if (g_exit_hook) g_exit_hook(b);
                }
            });
        }
    }
    sa.sa_handler = on_request;
    // SA_RESTART lets system calls interrupted by SIGTERM or SIGINT resume instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT}) sigaction(s, &sa, nullptr);
}

}  // namespace pb
