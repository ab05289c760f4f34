// Process model of the course server: one process listens; on accept it
// starts a fresh copy of itself that inherits the listening socket, then
// serves its one client until the client goes, stays silent for two idle
// ticks, sends code 0, or the site's host ends. The link server serves the
// connection it made the same way, without the listening and the idle end.
//
// The clients served at once by one listening chain are counted in a small
// file under the installation root, named by the port: each serving process
// holds a write lock on one byte of it, below the chain's maximum, on its
// own open of the file. The system drops the lock when the process ends,
// however it ends, so the count stays right after a kill. A connection
// accepted while every byte is held is closed at once, and the listener
// listens on without starting a copy.
#include "server/server_main.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/engine.h"
#include "platform/dos_path.h"
#include "platform/event_loop.h"
#include "platform/process.h"

namespace pb {

namespace {

constexpr int kIdleTimer = 1;
constexpr int kHostWatchTimer = 2;
constexpr int kLogonTimer = 3;

// Connections closed for the count are logged at most once in this period,
// so that a flood of them does not flood the log.
constexpr int64_t kCountLogMs = 10000;

// A refused logon is answered only after this pause, so that passwords
// cannot be guessed at the speed of the network. The process serves its one
// client: other clients are not held up, an accepted logon never waits.
constexpr long kRefusedLogonPauseMs = 1000;

void pause_after_refused_logon() {
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += kRefusedLogonPauseMs / 1000;
    until.tv_nsec += (kRefusedLogonPauseMs % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    // A signal that ends the process ends it here; any other resumes the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

struct ServerState {
    ServerOptions opt;
    EventLoop* loop = nullptr;
    int listen_fd = -1;
    int conn = -1;
    Session session;
    bool idle = false;
    bool exiting = false;
    bool conn_readable = false;        // set by the connection's watch
    int64_t idle_started_ms = 0;       // loop clock when the idle timer last started
    int64_t last_request_ms = 0;       // loop clock at the last request
    bool waited = false;               // the loop ran while the request came in
    int count_fd = -1;                 // the chain's count file, -1: not counted
    long closed_unlogged = 0;          // connections closed since the last log line
    bool closed_logged = false;        // a log line about them was written
    int64_t closed_logged_ms = 0;      // loop clock at that line
    bool accept_pause_logged = false;  // a failed accept was logged
};

ServerState* g = nullptr;
FILE* g_log = nullptr;

[[noreturn]] void orderly_exit(int code) {
    if (g && !g->exiting) {
        g->exiting = true;
        session_close(&g->session);
        if (g->conn >= 0) {
            shutdown(g->conn, SHUT_RDWR);
            close(g->conn);
            g->conn = -1;
        }
        if (g->listen_fd >= 0) close(g->listen_fd);
    }
    if (g_log) std::fflush(g_log);
    std::fflush(stderr);
    _exit(code);
}

// A start-up failure: the log line, and on standard error as well when the
// log is a file, so that whoever started the server sees why it ended.
void startup_failure(const ServerOptions& o, const char* spec_text, int err) {
    server_log("%s", spec_text);
    std::string why = "PBServer: cannot listen on " + o.address + ":" + std::to_string(o.port) +
                      ": " +
                      (err == EADDRINUSE ? std::string("the port is in use by another program")
                                         : std::string(std::strerror(err)));
    server_log("%s", why.c_str());
    if (g_log) std::fprintf(stderr, "%s\n", why.c_str());
}

void on_signal(int sig) {
    server_log("pid %d: signal %d, ending", int(getpid()), sig);
    orderly_exit(0);
}

int open_listener(const ServerOptions& o) {
    char text[64];
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int e = errno;
        std::snprintf(text, sizeof text, "socket() failed, errno=%d", e);
        startup_failure(o, text, e);
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(o.port));
    if (inet_pton(AF_INET, o.address.c_str(), &a.sin_addr) != 1) {
        server_log("bad address %s", o.address.c_str());
        if (g_log) std::fprintf(stderr, "PBServer: bad address %s\n", o.address.c_str());
        close(fd);
        return -1;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        int e = errno;
        std::snprintf(text, sizeof text, "bind() failed, errno=%d", e);
        startup_failure(o, text, e);
        close(fd);
        return -1;
    }
    // The system's full queue rather than one entry: clients that connect
    // while the fresh copy is starting wait in it instead of having their
    // connection attempts dropped and retried seconds later.
    if (listen(fd, SOMAXCONN) != 0) {
        int e = errno;
        std::snprintf(text, sizeof text, "listen() failed, error =%d", e);
        startup_failure(o, text, e);
        close(fd);
        return -1;
    }
    return fd;
}

// The port the listener got, written to the port file through a temporary
// name so that a reader sees the whole number or nothing. 0 on failure.
int report_port(int fd, const std::string& port_file) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    int port = ntohs(a.sin_port);
    if (port_file.empty()) return port;
    std::string tmp = port_file + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    bool ok = f && std::fprintf(f, "%d\n", port) > 0;
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok || std::rename(tmp.c_str(), port_file.c_str()) != 0) {
        server_log("cannot write port file %s, errno=%d", port_file.c_str(), errno);
        std::remove(tmp.c_str());
        return 0;
    }
    return port;
}

// Opens the chain's count file (not inherited by copies: each opens its
// own, so that each holds its own lock). When it cannot be opened, the
// connections are served without the count.
void open_count_file(ServerState& st) {
    std::string root = install_root();
    std::string path = root + "/PBServer." + std::to_string(st.opt.port) + ".clients";
    int err = ENOENT;
    if (!root.empty()) {
        st.count_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        err = errno;
    }
    if (st.count_fd < 0)
        server_log("pid %d: cannot open %s, errno=%d: no client limit", int(getpid()), path.c_str(),
                   err);
}

// Takes the first free byte of the count file for the accepted connection;
// false when all of them are held. Held until the process ends.
bool take_client_place(ServerState& st) {
    if (st.count_fd < 0) return true;
    for (long i = 0; i < st.opt.max_clients; i++) {
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        l.l_start = i;
        l.l_len = 1;
        if (fcntl(st.count_fd, F_OFD_SETLK, &l) == 0) return true;
        if (errno != EAGAIN && errno != EACCES) {
            // Logged once: this process serves on without the count.
            server_log("pid %d: cannot lock the count file, errno=%d: no client limit",
                       int(getpid()), errno);
            close(st.count_fd);
            st.count_fd = -1;
            return true;
        }
    }
    return false;
}

// A connection over the count: closed before anything is read from it
// (the client sees its end); one log line in a period tells how many.
void close_over_count(ServerState& st, int c) {
    close(c);
    st.closed_unlogged++;
    int64_t now = st.loop->clock_ms();
    if (st.closed_logged && now - st.closed_logged_ms < kCountLogMs) return;
    server_log("pid %d: all %ld client places taken, %ld connection(s) closed", int(getpid()),
               st.opt.max_clients, st.closed_unlogged);
    st.closed_logged = true;
    st.closed_logged_ms = now;
    st.closed_unlogged = 0;
}

// A connection waiting that cannot be taken for want of descriptors or
// memory stays ready: the listener pauses a little before it tries again,
// instead of spinning on it, and says so once.
void accept_failed(ServerState& st) {
    if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) return;
    if (!st.accept_pause_logged)
        server_log("pid %d: cannot take a connection, errno=%d: trying again shortly",
                   int(getpid()), errno);
    st.accept_pause_logged = true;
    struct timespec pause = {0, 100 * 1000000L};
    nanosleep(&pause, nullptr);
}

// Starts the copy that takes over listening.
void start_next_copy(ServerState& st) {
    int fd = st.listen_fd;
    // The copy gets the socket without close-on-exec, under the same number.
    int flags = fcntl(fd, F_GETFD);
    fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    std::vector<std::string> argv = {own_executable(), std::to_string(st.opt.visit + 1),
                                     "--listen-fd",    std::to_string(fd),
                                     "--port",         std::to_string(st.opt.port),
                                     "--idle-ms",      std::to_string(st.opt.idle_ms),
                                     "--max-clients",  std::to_string(st.opt.max_clients),
                                     "--logon-ms",     std::to_string(st.opt.logon_ms)};
    if (!st.opt.log_path.empty()) {
        argv.push_back("--log");
        argv.push_back(st.opt.log_path);
    }
    SpawnOptions so;
    so.keep_fds = {fd};
    int pid = spawn_process(argv, so);
    if (pid < 0) server_log("Golf Server Activation failed, errno=%ld", long(errno));
}

// The serving watch of the connection: readable (or closed, or in error)
// raises the flag that the receive waits for.
void watch_conn(ServerState& st) {
    st.loop->watch(st.conn, POLLIN, [](int, short) { g->conn_readable = true; });
}

bool wait_fd(ServerState& st, int fd, bool for_write) {
    if (fd == st.conn && !for_write) {
        // The connection stays watched for reading while serving (set up
        // once, not per request); its callback only raises the flag.
        st.conn_readable = false;
        st.waited = true;
        return st.loop->run_until_set(&st.conn_readable);
    }
    bool ready = false;
    st.loop->watch(fd, for_write ? POLLOUT : POLLIN, [&ready](int, short) { ready = true; });
    bool ok = st.loop->run_until_set(&ready);
    if (fd == st.conn)
        watch_conn(st);  // the serving watch again (the wait replaced it)
    else
        st.loop->unwatch(fd);
    return ok;
}

// The idle timer runs from the last request: two ticks without a request
// in between end the process. A request does not restart the timer itself
// (that would cost every request a timer change); it notes its time, and a
// tick that finds a request after the timer's start moves the timer to
// run from that request instead.
void idle_tick(int) {
    ServerState& st = *g;
    int64_t now = st.loop->clock_ms();
    int64_t due = st.last_request_ms + st.opt.idle_ms;
    if (st.last_request_ms > st.idle_started_ms && due > now) {
        st.idle_started_ms = st.last_request_ms;
        st.loop->set_timer(kIdleTimer, due - now, false, idle_tick);
        return;
    }
    if (st.idle) {
        server_log("pid %d: idle, ending", int(getpid()));
        orderly_exit(0);
    }
    st.idle = true;
    st.idle_started_ms = now;
    st.loop->set_timer(kIdleTimer, st.opt.idle_ms, false, idle_tick);
}

void start_idle_timer(ServerState& st) {
    st.idle = false;
    if (st.opt.idle_ms <= 0) return;  // the link server has no idle timer
    st.idle_started_ms = st.last_request_ms = st.loop->clock_ms();
    st.loop->set_timer(kIdleTimer, st.opt.idle_ms, false, idle_tick);
}

// A received request: clears the idle flag and moves the idle timer's
// start to now.
void note_request(ServerState& st) {
    st.idle = false;
    if (st.opt.idle_ms > 0) st.last_request_ms = st.loop->clock_ms();
}

// The logon deadline: a connection still without an answered logon ends,
// so that silent connections do not keep their processes until the idle end.
void logon_deadline(int) {
    if (g->session.logged_on || g->session.refused) return;
    server_log("pid %d: no logon in %lld ms, ending", int(getpid()),
               static_cast<long long>(g->opt.logon_ms));
    orderly_exit(0);
}

void start_host_watch(ServerState& st) {
    HostAccess* h = st.session.host;
    st.loop->set_timer(kHostWatchTimer, st.opt.host_watch_ms, true, [h](int) {
        // Spoolers and batch files started without waiting end here.
        reap_children();
        if (!h->alive()) {
            server_log("pid %d: host gone, ending", int(getpid()));
            orderly_exit(0);
        }
    });
    int wfd = h->watch_fd();
    if (wfd >= 0)
        st.loop->watch(wfd, POLLIN, [h](int, short) {
            if (!h->alive()) {
                server_log("pid %d: host gone, ending", int(getpid()));
                orderly_exit(0);
            }
        });
}

}  // namespace

bool parse_long(const char* s, long lo, long hi, long* out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

void server_log(const char* fmt, ...) {
    FILE* f = g_log ? g_log : stderr;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(f, fmt, ap);
    va_end(ap);
    std::fputc('\n', f);
    std::fflush(f);
}

bool parse_server_options(int argc, char** argv, ServerOptions* o, bool* help, std::string* err) {
    *help = false;
    long v = 0;
    if (const char* env = std::getenv("PARBOOK_PORT"); env && *env) {
        if (!parse_long(env, 1, 65535, &v)) {
            *err = std::string("PARBOOK_PORT=") + env + " is not a port number (1 to 65535)";
            return false;
        }
        o->port = int(v);
    }
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                *err = std::string(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        // An option's whole number from lo to hi, else a message naming it.
        auto number = [&](const char* name, long lo, long hi, long* out) {
            const char* s = value(name);
            if (!s) return false;
            if (parse_long(s, lo, hi, out)) return true;
            *err = std::string(name) + " " + s + " is not a number from " + std::to_string(lo) +
                   " to " + std::to_string(hi);
            return false;
        };
        if (a == "--help" || a == "-h") {
            *help = true;
            return true;
        } else if (a == "--port") {
            // 0: a free port the system chooses, reported in the port file.
            if (i + 1 < argc && std::strcmp(argv[i + 1], "0") == 0)
                v = 0, ++i;
            else if (!number("--port", 1, 65535, &v))
                return false;
            o->port = int(v);
        } else if (a == "--port-file") {
            const char* s = value("--port-file");
            if (!s) return false;
            o->port_file = s;
        } else if (a == "--address") {
            const char* s = value("--address");
            if (!s) return false;
            o->address = s;
        } else if (a == "--listen-fd") {
            if (!number("--listen-fd", 0, 65535, &v)) return false;
            o->listen_fd = int(v);
        } else if (a == "--idle-ms") {
            if (!number("--idle-ms", 1, 86400000, &v)) return false;
            o->idle_ms = v;
        } else if (a == "--max-clients") {
            if (!number("--max-clients", 1, 100000, &v)) return false;
            o->max_clients = v;
        } else if (a == "--logon-ms") {
            if (!number("--logon-ms", 1, 86400000, &v)) return false;
            o->logon_ms = v;
        } else if (a == "--log") {
            const char* s = value("--log");
            if (!s) return false;
            o->log_path = s;
        } else if (a == "--root") {
            const char* s = value("--root");
            if (!s) return false;
            o->root = s;
        } else if (!a.empty() && a[0] != '-') {
            // The visit number, read like "%ld": leading digits count.
            o->visit = std::strtol(a.c_str(), nullptr, 10);
        } else {
            *err = "unknown option " + a;
            return false;
        }
    }
    if (o->port == 0 && o->port_file.empty() && o->listen_fd < 0) {
        *err = "--port 0 needs --port-file";
        return false;
    }
    return true;
}

void run_server(const ServerOptions& o, const HandlerTable* handlers, HostAccess* host) {
    static ServerState st;
    g = &st;
    st.opt = o;
    // Close-on-exec: the listening copy started on every connection opens
    // the log itself, so each inherited descriptor would pile up along the
    // chain (and reach the host and the batch files started from here).
    if (!o.log_path.empty()) g_log = std::fopen(o.log_path.c_str(), "ae");
    EventLoop loop;
    st.loop = &loop;
    session_init(&st.session, handlers, host);
    st.session.log = [](const std::string& line) {
        server_log("pid %d: %s", int(getpid()), line.c_str());
    };
    st.session.tee_variants = o.tee_variants;
    st.session.card_memo_as_stored = o.card_memo_as_stored;
    install_exit_signals(on_signal, &loop);

    if (o.conn_fd >= 0) {
        // The link server connected out itself: nothing to listen on.
        st.conn = o.conn_fd;
        fcntl(st.conn, F_SETFL, fcntl(st.conn, F_GETFL) | O_NONBLOCK);
        server_log("pid %d: %s serving", int(getpid()), o.title.c_str());
    } else {
        st.listen_fd = o.listen_fd >= 0 ? o.listen_fd : open_listener(o);
        if (st.listen_fd < 0) orderly_exit(1);
        if (o.listen_fd < 0) {
            // Copies are handed the port actually bound, not 0.
            st.opt.port = report_port(st.listen_fd, o.port_file);
            if (st.opt.port == 0) orderly_exit(1);
            server_log("pid %d: listening on %s:%d, root %s", int(getpid()), o.address.c_str(),
                       st.opt.port, install_root().c_str());
        }
        server_log("pid %d: Voze DidoZezuvad - %ld Visits", int(getpid()), o.visit);
        fcntl(st.listen_fd, F_SETFD, FD_CLOEXEC);
        int fl = fcntl(st.listen_fd, F_GETFL);
        fcntl(st.listen_fd, F_SETFL, fl | O_NONBLOCK);
        open_count_file(st);

        // Listening: wait for one connection with a free place.
        loop.watch(st.listen_fd, POLLIN, [](int fd, short) {
            int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0) {
                accept_failed(*g);
                return;
            }
            if (take_client_place(*g))
                g->conn = c;
            else
                close_over_count(*g, c);
        });
        loop.run_until([] { return g->conn >= 0; });
        loop.unwatch(st.listen_fd);
        loop.set_timer(kLogonTimer, st.opt.logon_ms, false, logon_deadline);

        start_next_copy(st);
        close(st.listen_fd);
        st.listen_fd = -1;
        server_log("pid %d: visit %ld serving", int(getpid()), o.visit);
    }
    int one = 1;
    setsockopt(st.conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // Serving.
    st.session.state = kStateServing;
    FdWaiter waiter = [](int fd, bool w) { return wait_fd(*g, fd, w); };
    static FrameBuffer req;
    static FrameReader reader;
    reader.set_wait_first(true);
    watch_conn(st);
    start_idle_timer(st);
    // Record files stay open between requests; a change of one under its
    // path (replaced, removed, made again) reaches the loop as a notice,
    // which is taken in the same round as the request behind it, so that
    // no request reads what was there before.
    int notices = rf_use_notices();
    if (notices >= 0) loop.watch(notices, POLLIN, [](int, short) { rf_take_notices(); });
    bool watching_host = false;
    for (;;) {
        st.waited = false;
        NetStatus ns = reader.read(st.conn, &req, waiter);
        if (ns != NetStatus::ok) {
            if (ns != NetStatus::closed)
                server_log("pid %d: receive: %s", int(getpid()), net_status_text(ns));
            orderly_exit(0);
        }
        note_request(st);
        // A request received without a wait of the loop (already there
        // with the one before): the notices are taken here.
        if (!st.waited && notices >= 0) rf_take_notices();
        bool logon = req.code() == 1 && !st.session.refused;
        if (!session_handle(&st.session, &req)) orderly_exit(0);
        if (logon && st.session.refused) pause_after_refused_logon();
        if (!watching_host && st.session.logged_on && st.session.slot >= 0 && host) {
            start_host_watch(st);
            watching_host = true;
        }
        SendStage stage;
        if (send_frame(st.conn, st.session.reply, waiter, &stage) != NetStatus::ok) {
            if (stage == SendStage::header)
                std::fputs("TCP SEND ERROR IN OUTDEF FUNCTION FIRST WRITE\n", stderr);
            else if (stage == SendStage::last_piece)
                std::fputs("TCP SEND ERROR IN OUTDEF FUNCTION SECOND WRITE\n", stderr);
            else
                std::fprintf(stderr, "TCP SEND ERROR 2ND WRITE - %d\n", errno);
            orderly_exit(0);
        }
    }
}

}  // namespace pb
