// pbctl: starts, stops and shows the course server of an installation root.
//
//   pbctl start    starts the server in the background and returns once it
//                  listens (or says why it could not)
//   pbctl stop     stops it: the listener, then the sessions, then the
//                  sites' database hosts it started
//   pbctl status   the listening address, the sessions, the hosts
//   pbctl run      the same server in the foreground (for systemd)
//
// The listener's process id changes with every connection (the listener
// hands its socket to a fresh copy and serves the client itself), so no
// single PBServer process stands for the server. `run` is a small
// supervisor with a fixed process id, named in the pid file: it starts
// PBServer, adopts the copies and hosts whose parents end (a child
// subreaper), starts PBServer again when no process listens any more, and
// on SIGTERM, SIGINT or SIGHUP ends everything below it in order, so that
// no session is cut in the middle of a request and every host writes its
// files before it goes.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hostlink/hostlink.h"
#include "platform/install_root.h"
#include "platform/proc_table.h"
#include "platform/process.h"

namespace {

const char* kUsage =
    "usage: pbctl start|stop|status|run [--root DIR] [--port N] [--address A]\n"
    "             [--log FILE] [--pid-file FILE] [--port-file FILE] [--idle-ms N]\n"
    "             [--max-clients N] [--logon-ms N] [--timeout SECONDS]\n"
    "  start    start the course server (PBServer) in the background; returns\n"
    "           once it listens, or exits 1 with the reason (port in use, ...)\n"
    "  stop     stop it: the listener first, then every session (each ends its\n"
    "           request and leaves its host), then the sites' database hosts\n"
    "           (each writes its files and ends); exit 0 also when not running.\n"
    "           Server processes left by a supervisor that was killed are\n"
    "           stopped the same way (start refuses while they run); a\n"
    "           supervisor that has not stopped in time is killed first\n"
    "  status   listening address, session processes and running hosts;\n"
    "           exit 0 when running, 3 when not, 1 when server processes left\n"
    "           by a killed supervisor run without one\n"
    "  run      the same server in the foreground (systemd's ExecStart);\n"
    "           SIGTERM stops it as stop does\n"
    "Options:\n"
    "  --root DIR        installation root (default: PARBOOK_ROOT; one is needed)\n"
    "  --port N          TCP port (default: PARBOOK_PORT, else 2345); 0: a free port\n"
    "                    the system chooses (start prints it, the port file keeps it)\n"
    "  --address A       listening address (default 0.0.0.0, every address)\n"
    "  --log FILE        server log (default ROOT/PBServer.log)\n"
    "  --pid-file FILE   names the supervising process (default ROOT/PBServer.pid)\n"
    "  --port-file FILE  the port listened on, once listening (default ROOT/PBServer.port)\n"
    "  --idle-ms N       the server's idle timer (two silent periods end a session)\n"
    "  --max-clients N   connections served at once (the server's default: 98); one\n"
    "                    more is closed as soon as it is accepted\n"
    "  --logon-ms N      how long a connection may go without an answered logon\n"
    "                    (the server's default: 60000)\n"
    "  --timeout S       stop: the time sessions, then hosts, get to end (half each)\n"
    "                    before they are killed (default: start's, else 30)\n";

struct Options {
    std::string command;
    std::string root_option;
    std::string root;
    int port = 2345;
    std::string address = "0.0.0.0";
    std::string log;
    std::string pid_file;
    std::string port_file;
    long idle_ms = 0;
    long max_clients = 0;  // 0: the server's default
    long logon_ms = 0;     // 0: the server's default
    int timeout_s = 30;
    bool timeout_given = false;  // --timeout on this command line
};

// How long an orderly stop may take with `timeout_s`: a listener that
// ignores SIGTERM is killed after 3 s, sessions after half the timeout,
// hosts after a second and half the timeout, each kill waited for up to 2 s.
int stop_budget_s(int timeout_s) { return timeout_s + 11; }

bool whole_number(const char* s, long lo, long hi, long* out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

std::string stamp() {
    char buf[32];
    time_t t = time(nullptr);
    struct tm tm {};
    localtime_r(&t, &tm);
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Where the log lines of a stop go: the supervisor's standard error (the
// log file, or the journal under systemd); the log file itself when
// `pbctl stop` ends what a killed supervisor left; nowhere when that log
// cannot be opened.
FILE* g_notes = stderr;

void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char* fmt, ...) {
    if (!g_notes) return;
    std::fprintf(g_notes, "%s pbctl: ", stamp().c_str());
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(g_notes, fmt, ap);
    va_end(ap);
    std::fputc('\n', g_notes);
    std::fflush(g_notes);
}

int read_pid_file(const std::string& path) {
    std::ifstream f(path);
    long v = 0;
    std::string word;
    if (!(f >> word) || !whole_number(word.c_str(), 1, INT_MAX, &v)) return 0;
    return int(v);
}

bool write_pid_file(const std::string& path, int pid) {
    std::string tmp = path + ".new";
    {
        std::ofstream f(tmp, std::ios::trunc);
        f << pid << '\n';
        if (!f) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Whether two paths name one file.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The supervisor the pid file names, when it is running: a pbctl in its
// run mode that keeps this pid file (a stale file may name a process id
// that is now another program's, or the supervisor of another root).
int running_supervisor(const std::string& pid_file, std::vector<std::string>* argv = nullptr) {
    int pid = read_pid_file(pid_file);
    if (pid <= 0 || !pb::proc_running(pid)) return 0;
    std::vector<std::string> words = pb::proc_command_line(pid);
    if (words.size() < 2 || words[1] != "run" || words[0].find("pbctl") == std::string::npos)
        return 0;
    std::string its_pid_file;
    for (size_t i = 2; i + 1 < words.size(); i++)
        if (words[i] == "--pid-file") its_pid_file = words[i + 1];
    if (!its_pid_file.empty() && !same_file(its_pid_file, pid_file)) return 0;
    if (argv) *argv = words;
    return pid;
}

// The server processes a supervisor left when it was killed without its
// orderly stop (SIGKILL, the kernel's out-of-memory killer): the PBServer
// processes of its process group, which go on listening and serving with
// nobody to stop them. `pbctl start` makes the supervisor lead a session
// of its own, and the server copies stay in it; while the group has
// members no new process is given its number, so a stale pid file names
// them safely. A pid file whose process runs (a supervisor, or a program
// that took the number once the group was empty) names no leftovers.
std::vector<int> leftover_servers(const std::string& pid_file, int* group = nullptr) {
    std::vector<int> out;
    int pid = read_pid_file(pid_file);
    if (pid <= 0 || pb::proc_running(pid)) return out;
    for (const pb::ProcEntry& e : pb::read_proc_table())
        if (e.pgid == pid && e.comm == "PBServer" && e.state != 'Z' && e.state != 'X')
            out.push_back(e.pid);
    if (group) *group = pid;
    return out;
}

// The port the server wrote to its port file once listening; 0 when the
// file is missing or holds no port.
int read_port_file(const std::string& path) {
    std::ifstream f(path);
    long v = 0;
    std::string word;
    if (!(f >> word) || !whole_number(word.c_str(), 1, 65535, &v)) return 0;
    return int(v);
}

// The value of an option in a supervisor's command line.
std::string option_of(const std::vector<std::string>& argv, const char* name,
                      const std::string& dflt) {
    for (size_t i = 0; i + 1 < argv.size(); i++)
        if (argv[i] == name) return argv[i + 1];
    return dflt;
}

// Whether a listener could bind the address and port now (as the server
// binds it, with SO_REUSEADDR, so a closing connection does not count).
bool port_free(const Options& o, std::string* why) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(o.port));
    if (inet_pton(AF_INET, o.address.c_str(), &a.sin_addr) != 1) {
        close(fd);
        *why = "'" + o.address + "' is not a numeric IPv4 address";
        return false;
    }
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    int e = errno;
    close(fd);
    if (!ok) {
        *why = o.address + ":" + std::to_string(o.port) + " " +
               (e == EADDRINUSE ? std::string("is in use by another program") : std::strerror(e));
    }
    return ok;
}

// What runs below a supervisor.
struct Snapshot {
    std::vector<int> listeners;
    std::vector<int> sessions;  // PBServer processes that do not listen
    std::vector<int> hosts;     // ledgerd processes
    std::vector<int> others;    // spoolers, batch files
};

Snapshot snapshot(int supervisor, int port) {
    Snapshot s;
    std::vector<int> servers;
    for (const pb::ProcEntry& e : pb::proc_descendants(pb::read_proc_table(), supervisor)) {
        if (e.comm == "PBServer")
            servers.push_back(e.pid);
        else if (e.comm.rfind("ledgerd", 0) == 0)
            s.hosts.push_back(e.pid);
        else
            s.others.push_back(e.pid);
    }
    s.listeners = pb::pids_listening_on(port, servers);
    for (int p : servers)
        if (std::find(s.listeners.begin(), s.listeners.end(), p) == s.listeners.end())
            s.sessions.push_back(p);
    return s;
}

std::string pid_list(const std::vector<int>& pids) {
    std::string out;
    for (int p : pids) out += (out.empty() ? "" : " ") + std::to_string(p);
    return out;
}

// The one line that says what a killed supervisor left running.
std::string leftover_text(const std::vector<int>& servers, int group) {
    return "PBServer processes " + pid_list(servers) +
           " left by a supervisor that was killed (pid " + std::to_string(group) +
           ") still run; pbctl stop ends them";
}

// Reaps every ended child (the supervisor adopts orphans).
void reap_all(int watch_pid = 0, int* watch_status = nullptr) {
    int st;
    pid_t p;
    while ((p = waitpid(-1, &st, WNOHANG)) > 0)
        if (p == watch_pid && watch_status) *watch_status = st;
}

// Waits until none of the processes runs; returns those still running.
std::vector<int> wait_gone(std::vector<int> pids, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        reap_all();
        std::vector<int> left;
        for (int p : pids)
            if (pb::proc_running(p)) left.push_back(p);
        if (left.empty() || std::chrono::steady_clock::now() >= deadline) return left;
        pids = left;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Ends a group of processes with SIGTERM, then SIGKILL after `ms`.
void end_group(const char* what, const std::vector<int>& pids, int ms) {
    if (pids.empty()) return;
    for (int p : pids) kill(p, SIGTERM);
    std::vector<int> left = wait_gone(pids, ms);
    if (!left.empty()) {
        note("%s %s did not end within %d ms; killed", what, pid_list(left).c_str(), ms);
        for (int p : left) kill(p, SIGKILL);
        wait_gone(left, 2000);
    }
    note("ended %s %s", what, pid_list(pids).c_str());
}

// The orderly stop of the processes `look` finds: no new client is taken
// once the listener has gone; sessions end between requests and leave
// their hosts; hosts end last, after their last user.
template <typename Look>
void stop_in_order(const Options& o, Look look) {
    // A listener that accepts a connection just now hands its socket to a
    // fresh copy: look again until no process listens.
    for (int round = 0; round < 20; round++) {
        Snapshot s = look();
        if (s.listeners.empty()) break;
        end_group("listener", s.listeners, 3000);
    }
    Snapshot s = look();
    end_group("session", s.sessions, o.timeout_s * 1000 / 2);
    s = look();
    // A host ends by itself once its last user has gone; one that still
    // runs is told to shut down (it closes its files first).
    std::vector<int> hosts = wait_gone(s.hosts, 1000);
    end_group("host", hosts, o.timeout_s * 1000 / 2);
    reap_all();
}

// Everything below this process (the supervisor).
void stop_all(const Options& o) {
    int self = int(getpid());
    stop_in_order(o, [&] { return snapshot(self, o.port); });
}

// The server's timers and limits that were given, as PBServer options.
void add_server_limits(const Options& o, std::vector<std::string>* argv) {
    for (auto [name, value] :
         {std::pair{"--idle-ms", o.idle_ms}, std::pair{"--max-clients", o.max_clients},
          std::pair{"--logon-ms", o.logon_ms}}) {
        if (value <= 0) continue;
        argv->push_back(name);
        argv->push_back(std::to_string(value));
    }
}

int start_server(const Options& o) {
    std::vector<std::string> argv = {pb::own_program_dir() + "/PBServer",
                                     "--port",
                                     std::to_string(o.port),
                                     "--address",
                                     o.address,
                                     "--log",
                                     o.log,
                                     "--port-file",
                                     o.port_file};
    add_server_limits(o, &argv);
    int pid = pb::spawn_process(argv);
    if (pid < 0) note("cannot start %s: %s", argv[0].c_str(), std::strerror(errno));
    return pid;
}

// The supervisor: run in the foreground until a stop signal. With port 0
// the port the first server got (from its port file) is kept from then on,
// also for a server started again.
int cmd_run(Options o) {
    if (int other = running_supervisor(o.pid_file)) {
        std::fprintf(stderr, "pbctl: already running (pid %d, pid file %s)\n", other,
                     o.pid_file.c_str());
        return 1;
    }
    int group = 0;
    if (std::vector<int> left = leftover_servers(o.pid_file, &group); !left.empty()) {
        std::fprintf(stderr, "pbctl: cannot start: %s\n", leftover_text(left, group).c_str());
        return 1;
    }
    std::string why;
    if (!port_free(o, &why)) {
        std::fprintf(stderr, "pbctl: cannot start: %s\n", why.c_str());
        return 1;
    }
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::remove(o.port_file.c_str());  // a port of an earlier run is no sign of this one
    if (!write_pid_file(o.pid_file, int(getpid()))) {
        std::fprintf(stderr, "pbctl: cannot write the pid file %s: %s\n", o.pid_file.c_str(),
                     std::strerror(errno));
        return 1;
    }
    note("pid %d: PBServer on %s:%d, root %s, log %s", int(getpid()), o.address.c_str(), o.port,
         o.root.c_str(), o.log.c_str());
    auto finish = [&](int code) {
        if (read_pid_file(o.pid_file) == int(getpid())) {
            std::remove(o.pid_file.c_str());
            std::remove(o.port_file.c_str());
        }
        note("stopped");
        return code;
    };

    int first = start_server(o);
    if (first < 0) return finish(1);
    bool listened = false;
    int missing = 0;
    auto started = std::chrono::steady_clock::now();
    auto last_start = started;
    for (;;) {
        // Signals end the wait at once; the process table is looked at
        // once a second (reading /proc costs more than the server idles).
        timespec tick{1, 0};
        siginfo_t info{};
        int sig = sigtimedwait(&set, &info, &tick);
        if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) {
            // `pbctl stop --timeout S` sends S with its SIGTERM.
            if (info.si_code == SI_QUEUE && info.si_value.sival_int >= 1 &&
                info.si_value.sival_int <= 3600)
                o.timeout_s = info.si_value.sival_int;
            note("signal %d: stopping", sig);
            stop_all(o);
            return finish(0);
        }
        // The first PBServer ends with 0 once it has served its client (a
        // copy listens then); a start-up failure ends it with 1.
        int first_status = -1;
        reap_all(first, &first_status);
        if (first_status != -1) first = 0;
        if (!listened && first_status != -1 && first_status != 0) {
            note(
                "PBServer ended before it listened (exit %d); see the lines above",
                WIFEXITED(first_status) ? WEXITSTATUS(first_status) : 128 + WTERMSIG(first_status));
            stop_all(o);
            return finish(1);
        }
        if (o.port == 0) o.port = read_port_file(o.port_file);
        Snapshot s = snapshot(int(getpid()), o.port);
        auto now = std::chrono::steady_clock::now();
        if (o.port != 0 && !s.listeners.empty()) {
            if (!listened) note("listening: pid %d", s.listeners[0]);
            listened = true;
            missing = 0;
            continue;
        }
        if (!listened) {
            if (now - started > std::chrono::seconds(15)) {
                note("PBServer has not listened within 15 s");
                stop_all(o);
                return finish(1);
            }
            continue;
        }
        // Nobody listens (a copy could not be started, or it was killed):
        // start the server program again, as an operator would.
        if (++missing >= 2 && now - last_start > std::chrono::seconds(10)) {
            note("no process listens on %s:%d any more; starting PBServer again", o.address.c_str(),
                 o.port);
            last_start = now;
            missing = 0;
            start_server(o);
        }
    }
}

std::vector<std::string> run_argv(const Options& o) {
    std::vector<std::string> argv = {pb::own_executable(),
                                     "run",
                                     "--root",
                                     o.root,
                                     "--port",
                                     std::to_string(o.port),
                                     "--address",
                                     o.address,
                                     "--log",
                                     o.log,
                                     "--pid-file",
                                     o.pid_file,
                                     "--port-file",
                                     o.port_file,
                                     "--timeout",
                                     std::to_string(o.timeout_s)};
    add_server_limits(o, &argv);
    return argv;
}

// Why a start failed, from the lines written to the log from `offset`:
// the supervisor's refusal ("pbctl: ..."), else the server's last line,
// else the supervisor's last note but the closing "stopped". (A server
// already running on the log writes its lines there too: a refusal, when
// there is one, is this start's own.)
std::string start_failure(const std::string& path, std::streamoff offset) {
    std::ifstream f(path);
    f.seekg(offset);
    std::string line, refusal, server_line, note_line;
    while (std::getline(f, line)) {
        if (line.empty()) continue;
        // The supervisor's notes: "YYYY-MM-DD HH:MM:SS pbctl: ...".
        bool is_note = line.size() > 27 && line.compare(19, 8, " pbctl: ") == 0;
        if (line.rfind("pbctl: ", 0) == 0)
            refusal = line.substr(7);
        else if (!is_note)
            server_line = line;
        else if (line.compare(27, std::string::npos, "stopped") != 0)
            note_line = line.substr(20);
    }
    if (!refusal.empty()) return refusal;
    if (!server_line.empty()) return server_line;
    return note_line.empty() ? "see " + path : note_line;
}

int cmd_start(const Options& o) {
    if (int other = running_supervisor(o.pid_file)) {
        std::fprintf(stderr,
                     "pbctl: already running (pid %d, pid file %s); pbctl status shows it\n", other,
                     o.pid_file.c_str());
        return 1;
    }
    int group = 0;
    if (std::vector<int> left = leftover_servers(o.pid_file, &group); !left.empty()) {
        std::fprintf(stderr, "pbctl: cannot start: %s\n", leftover_text(left, group).c_str());
        return 1;
    }
    std::string why;
    if (!port_free(o, &why)) {
        std::fprintf(stderr, "pbctl: cannot start: %s\n", why.c_str());
        return 1;
    }
    std::string server = pb::own_program_dir() + "/PBServer";
    if (access(server.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "pbctl: no server program %s\n", server.c_str());
        return 1;
    }
    int log = open(o.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) {
        std::fprintf(stderr, "pbctl: cannot open the log %s: %s\n", o.log.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const std::streamoff log_start = lseek(log, 0, SEEK_END);
    std::fflush(nullptr);
    std::vector<std::string> argv = run_argv(o);
    pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "pbctl: cannot start: %s\n", std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        // The supervisor: a session of its own (no terminal), its output
        // in the log.
        setsid();
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        dup2(log, 1);
        dup2(log, 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(log);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int st;
        if (waitpid(child, &st, WNOHANG) == child) {
            std::fprintf(stderr, "pbctl: the server did not start: %s\n",
                         start_failure(o.log, log_start).c_str());
            return 1;
        }
        int port = o.port != 0 ? o.port : read_port_file(o.port_file);
        if (read_pid_file(o.pid_file) == child && port != 0) {
            Snapshot s = snapshot(child, port);
            if (!s.listeners.empty()) {
                std::printf("pbctl: PBServer listening on %s:%d (root %s, pid %d, log %s)\n",
                            o.address.c_str(), port, o.root.c_str(), int(child), o.log.c_str());
                return 0;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(child, SIGTERM);
    std::fprintf(stderr, "pbctl: the server has not started listening within 20 s; see %s\n",
                 o.log.c_str());
    return 1;
}

// A running database host of a site under the root.
struct HostInfo {
    std::string site;
    int pid = 0;
    int users = 0;
};

// The sites under the root whose database host runs.
std::vector<HostInfo> hosts_of_root(const std::string& root) {
    std::vector<HostInfo> out;
    DIR* d = opendir(root.c_str());
    if (!d) return out;
    std::vector<std::string> names;
    while (dirent* de = readdir(d))
        if (de->d_name[0] != '.') names.push_back(de->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string blk = pb::shared_block_path(root + "/" + name, pb::kLedgerShareName);
        int fd = open(blk.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        int users = 0;
        uint8_t w[4];
        int host = 0;
        if (pread(fd, w, 4, 0) == 4)
            host = int(w[0] | w[1] << 8 | w[2] << 16 | uint32_t(w[3]) << 24);
        for (int i = pb::slot::FIRST_USER; host > 0 && i <= pb::slot::LAST_USER; i++)
            if (pread(fd, w, 4, off_t(i) * off_t(pb::slot::SIZE)) == 4 &&
                (w[0] | w[1] | w[2] | w[3]))
                users++;
        close(fd);
        if (host > 0 && pb::proc_running(host)) out.push_back(HostInfo{name, host, users});
    }
    return out;
}

// "SITE: pid N, U user(s)" for every running host of the root.
std::vector<std::string> running_hosts(const std::string& root) {
    std::vector<std::string> out;
    for (const HostInfo& h : hosts_of_root(root))
        out.push_back(h.site + ": pid " + std::to_string(h.pid) + ", " + std::to_string(h.users) +
                      " user(s)");
    return out;
}

// The port the servers a killed supervisor left listen on: the one their
// port file names, else the one given.
int leftover_port(const Options& o) {
    int port = read_port_file(o.port_file);
    return port != 0 ? port : o.port;
}

// What a killed supervisor left: its group's servers, and the hosts of the
// root's sites that nobody uses any more (a host still used serves
// someone else, a link server for one, and is left to them).
Snapshot leftover_snapshot(const Options& o, int group) {
    Snapshot s;
    std::vector<int> servers;
    for (const pb::ProcEntry& e : pb::read_proc_table())
        if (e.pgid == group && e.comm == "PBServer" && e.state != 'Z' && e.state != 'X')
            servers.push_back(e.pid);
    s.listeners = pb::pids_listening_on(leftover_port(o), servers);
    for (int p : servers)
        if (std::find(s.listeners.begin(), s.listeners.end(), p) == s.listeners.end())
            s.sessions.push_back(p);
    if (servers.empty())
        for (const HostInfo& h : hosts_of_root(o.root))
            if (h.users == 0) s.hosts.push_back(h.pid);
    return s;
}

// The port a supervisor's server listens on: the one it was given, else
// (port 0) the one its port file names.
int supervised_port(const std::vector<std::string>& argv) {
    int port = std::atoi(option_of(argv, "--port", "0").c_str());
    return port != 0 ? port : read_port_file(option_of(argv, "--port-file", ""));
}

int cmd_status(const Options& o) {
    std::vector<std::string> argv;
    int sup = running_supervisor(o.pid_file, &argv);
    int group = 0;
    if (std::vector<int> left = leftover_servers(o.pid_file, &group); !sup && !left.empty()) {
        Snapshot s = leftover_snapshot(o, group);
        std::printf("PBServer (root %s): not supervised: %s\n", o.root.c_str(),
                    leftover_text(left, group).c_str());
        std::printf("  listener: %s\n",
                    s.listeners.empty() ? "none" : pid_list(s.listeners).c_str());
        std::printf("  sessions: %zu%s%s\n", s.sessions.size(), s.sessions.empty() ? "" : ", pids ",
                    pid_list(s.sessions).c_str());
        return 1;
    }
    if (!sup) {
        std::printf("PBServer (root %s): not running%s\n", o.root.c_str(),
                    read_pid_file(o.pid_file) ? " (the pid file is stale)" : "");
        return 3;
    }
    int port = supervised_port(argv);
    std::string address = option_of(argv, "--address", "?");
    Snapshot s = snapshot(sup, port);
    std::printf("PBServer on %s:%d (root %s): running, pid %d\n", address.c_str(), port,
                o.root.c_str(), sup);
    if (s.listeners.empty())
        std::printf("  listener: none (no process listens now)\n");
    else
        std::printf("  listener: pid %s\n", pid_list(s.listeners).c_str());
    std::printf("  sessions: %zu%s%s\n", s.sessions.size(), s.sessions.empty() ? "" : ", pids ",
                pid_list(s.sessions).c_str());
    std::vector<std::string> hosts = running_hosts(o.root);
    if (hosts.empty()) std::printf("  hosts: none running\n");
    for (const std::string& h : hosts) std::printf("  host of %s\n", h.c_str());
    std::printf("  log: %s\n", option_of(argv, "--log", "?").c_str());
    return 0;
}

// Stops, in the supervisor's order, what a killed supervisor left; its
// lines go to the server log.
int stop_leftovers(const Options& o, int group) {
    g_notes = std::fopen(o.log.c_str(), "a");
    note("the supervisor (pid %d) was killed; stopping what it left", group);
    Snapshot first = leftover_snapshot(o, group);
    std::vector<HostInfo> hosts_before = hosts_of_root(o.root);
    stop_in_order(o, [&] { return leftover_snapshot(o, group); });
    size_t hosts = 0;
    for (const HostInfo& h : hosts_before) hosts += !pb::proc_running(h.pid);
    std::vector<int> left = leftover_servers(o.pid_file);
    if (g_notes) std::fclose(g_notes);
    g_notes = stderr;
    if (!left.empty()) {
        std::fprintf(stderr, "pbctl: PBServer processes %s did not end\n", pid_list(left).c_str());
        return 1;
    }
    std::remove(o.pid_file.c_str());
    std::remove(o.port_file.c_str());
    std::printf(
        "pbctl: stopped what a killed supervisor (pid %d) left on port %d (root %s): %zu "
        "listener, %zu session(s), %zu host(s)\n",
        group, leftover_port(o), o.root.c_str(), first.listeners.size(), first.sessions.size(),
        hosts);
    return 0;
}

int cmd_stop(const Options& o) {
    std::vector<std::string> argv;
    int sup = running_supervisor(o.pid_file, &argv);
    int group = 0;
    if (!sup && !leftover_servers(o.pid_file, &group).empty()) return stop_leftovers(o, group);
    if (!sup) {
        std::printf("pbctl: not running (root %s)\n", o.root.c_str());
        if (read_pid_file(o.pid_file)) std::remove(o.pid_file.c_str());
        return 0;
    }
    int port = supervised_port(argv);
    std::string address = option_of(argv, "--address", "?");
    Snapshot s = snapshot(sup, port);
    // The supervisor stops with the timeout given here, else with the one
    // it was started with; this waits as long as that stop may take.
    int timeout_s = o.timeout_s;
    int sent;
    if (o.timeout_given) {
        union sigval v {};
        v.sival_int = o.timeout_s;
        sent = sigqueue(sup, SIGTERM, v);
    } else {
        long own = 0;
        if (whole_number(option_of(argv, "--timeout", "").c_str(), 1, 3600, &own))
            timeout_s = int(own);
        sent = kill(sup, SIGTERM);
    }
    if (sent != 0) {
        std::fprintf(stderr, "pbctl: cannot signal pid %d: %s\n", sup, std::strerror(errno));
        return 1;
    }
    const int wait_s = stop_budget_s(timeout_s) + 5;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_s);
    while (pb::proc_running(sup)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // A supervisor that does not stop (stopped itself, or stuck) is
            // killed, and what it leaves is stopped from here in order.
            kill(sup, SIGKILL);
            if (!wait_gone({sup}, 2000).empty()) {
                std::fprintf(stderr, "pbctl: the supervisor (pid %d) does not end, even killed\n",
                             sup);
                return 1;
            }
            std::printf("pbctl: the supervisor (pid %d) had not stopped within %d s; killed it\n",
                        sup, wait_s);
            if (!leftover_servers(o.pid_file).empty()) return stop_leftovers(o, sup);
            std::remove(o.pid_file.c_str());
            std::remove(o.port_file.c_str());
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf(
        "pbctl: stopped PBServer on %s:%d (root %s): %zu listener, %zu session(s), %zu host(s)\n",
        address.c_str(), port, o.root.c_str(), s.listeners.size(), s.sessions.size(),
        s.hosts.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    long v = 0;
    if (const char* env = std::getenv("PARBOOK_PORT"); env && *env) {
        if (!whole_number(env, 0, 65535, &v)) {
            std::fprintf(stderr, "pbctl: PARBOOK_PORT=%s is not a port number (0 to 65535)\n", env);
            return 2;
        }
        o.port = int(v);
    }
    // The servers started here are told their port with --port; a port 0
    // taken from the environment is no setting of theirs.
    unsetenv("PARBOOK_PORT");
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        bool takes_value = a == "--root" || a == "--port" || a == "--address" || a == "--log" ||
                           a == "--pid-file" || a == "--port-file" || a == "--idle-ms" ||
                           a == "--max-clients" || a == "--logon-ms" || a == "--timeout";
        if (takes_value) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "pbctl: %s needs a value\n", a.c_str());
                return 2;
            }
            const char* val = argv[++i];
            if (a == "--root") {
                o.root_option = val;
            } else if (a == "--port") {
                if (!whole_number(val, 0, 65535, &v)) {
                    std::fprintf(stderr, "pbctl: --port %s is not a port number (0 to 65535)\n",
                                 val);
                    return 2;
                }
                o.port = int(v);
            } else if (a == "--address") {
                o.address = val;
            } else if (a == "--log") {
                o.log = val;
            } else if (a == "--pid-file") {
                o.pid_file = val;
            } else if (a == "--port-file") {
                o.port_file = val;
            } else if (a == "--idle-ms") {
                if (!whole_number(val, 1, 86400000, &v)) {
                    std::fprintf(stderr, "pbctl: --idle-ms %s is not a number of milliseconds\n",
                                 val);
                    return 2;
                }
                o.idle_ms = v;
            } else if (a == "--max-clients") {
                if (!whole_number(val, 1, 100000, &v)) {
                    std::fprintf(
                        stderr,
                        "pbctl: --max-clients %s is not a number of clients (1 to 100000)\n", val);
                    return 2;
                }
                o.max_clients = v;
            } else if (a == "--logon-ms") {
                if (!whole_number(val, 1, 86400000, &v)) {
                    std::fprintf(stderr, "pbctl: --logon-ms %s is not a number of milliseconds\n",
                                 val);
                    return 2;
                }
                o.logon_ms = v;
            } else {
                if (!whole_number(val, 1, 3600, &v)) {
                    std::fprintf(stderr,
                                 "pbctl: --timeout %s is not a number of seconds (1 to 3600)\n",
                                 val);
                    return 2;
                }
                o.timeout_s = int(v);
                o.timeout_given = true;
            }
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "pbctl: unknown option %s (try --help)\n", a.c_str());
            return 2;
        } else if (o.command.empty()) {
            o.command = a;
        } else {
            std::fprintf(stderr, "pbctl: unexpected argument %s (try --help)\n", a.c_str());
            return 2;
        }
    }
    if (o.command != "start" && o.command != "stop" && o.command != "status" &&
        o.command != "run") {
        if (o.command.empty())
            std::fprintf(stderr,
                         "pbctl: a command is needed: start, stop, status or run (try --help)\n");
        else
            std::fprintf(stderr, "pbctl: unknown command %s (try --help)\n", o.command.c_str());
        return 2;
    }
    o.root = pb::require_install_root("pbctl", o.root_option.c_str());
    if (o.root.empty()) return 2;
    // Files named relative to where pbctl was started stay there once the
    // supervisor runs elsewhere.
    auto absolute = [](std::string p) {
        if (!p.empty() && p[0] != '/') {
            char cwd[PATH_MAX];
            if (getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
        }
        return p;
    };
    o.log = o.log.empty() ? o.root + "/PBServer.log" : absolute(o.log);
    o.pid_file = o.pid_file.empty() ? o.root + "/PBServer.pid" : absolute(o.pid_file);
    o.port_file = o.port_file.empty() ? o.root + "/PBServer.port" : absolute(o.port_file);
    if (o.command == "start") return cmd_start(o);
    if (o.command == "stop") return cmd_stop(o);
    if (o.command == "status") return cmd_status(o);
    return cmd_run(o);
}
