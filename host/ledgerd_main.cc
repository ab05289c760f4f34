// ledgerd: the database host of one site. Runs in the site folder, serves
// its users' register, database operation and unregister messages one at a
// time, and ends when its last user has gone.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>

#include "host/host.h"
#include "hostlink/hostlink.h"
#include "platform/dos_path.h"
#include "platform/event_loop.h"
#include "platform/host_ipc.h"
#include "platform/process.h"
#include "platform/shared_block.h"

namespace {

constexpr int kShutdownTimer = 200;  // notified shutdown
constexpr int kIdleTimer = 201;      // nobody ever came
constexpr int64_t kIdleMs = 60000;
constexpr int64_t kShutdownGraceMs = 10000;

struct Conn {
    std::string in;
    std::set<int> slots;
};

pb::EventLoop* g_loop = nullptr;
pb::HostState g_host;
std::map<int, Conn> g_conns;
int g_listen = -1;
bool g_notified = false;
bool g_had_users = false;
FILE* g_log = nullptr;

void log_line(const std::string& line) {
    char stamp[32];
    time_t t = time(nullptr);
    struct tm tm {};
    localtime_r(&t, &tm);
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::fprintf(stderr, "ledgerd: %s\n", line.c_str());
    if (g_log) {
        std::fprintf(g_log, "%s %s\n", stamp, line.c_str());
        std::fflush(g_log);
    }
}

void maybe_quit() {
    if (g_had_users && g_host.users == 0) g_loop->stop();
}

void drop_conn(int fd) {
    auto it = g_conns.find(fd);
    if (it == g_conns.end()) return;
    for (int s : it->second.slots) pb::host_unregister(g_host, s);
    g_loop->unwatch(fd);
    close(fd);
    g_conns.erase(it);
    maybe_quit();
}

// The notified shutdown: users are asked to end, files are closed; the host
// lives on until its last user has gone (or the grace time ran out).
void notified_shutdown() {
    if (g_notified) return;
    g_notified = true;
    log_line("shutting down: users notified");
    for (auto& [fd, c] : g_conns) pb::host_send(fd, pb::HostMsg{pb::kHostMsgDestroy, 0, 0, 0});
    pb::host_close_files(g_host);
    g_loop->set_timer(kShutdownTimer, kShutdownGraceMs, false, [](int) { g_loop->stop(); });
    if (g_host.users == 0) g_loop->stop();
}

void on_signal(int sig) {
    if (sig == SIGTERM || sig == SIGINT) {
        if (g_notified) g_loop->stop();
        notified_shutdown();
    }
}

// One message of a user; false when the connection breaks the protocol.
bool handle(int fd, Conn& c, const pb::HostMsg& m) {
    pb::HostMsg r{pb::kHostMsgReply, m.type, m.a, -1};
    switch (m.type) {
        case pb::kHostMsgRegister: {
            // A host that is ending takes nobody new: -1 tells the user to
            // wait for it to be gone and start a fresh one (0 means full).
            if (g_notified || g_loop->stopped()) break;
            int s = pb::host_register(g_host, m.a, uint16_t(m.b));
            if (s > 0) {
                c.slots.insert(s);
                g_had_users = true;
                g_loop->kill_timer(kIdleTimer);
            }
            r.b = uint32_t(s);
            r.result = s;
            break;
        }
        case pb::kHostMsgOperation: {
            int s = int(m.a);
            if (c.slots.count(s) && pb::host_execute(g_host, s)) r.result = 1;
            break;
        }
        case pb::kHostMsgUnregister: {
            int s = int(m.a);
            if (c.slots.count(s) && pb::host_unregister(g_host, s)) {
                c.slots.erase(s);
                r.result = 1;
            }
            break;
        }
        default:
            return false;
    }
    if (!pb::host_send(fd, r)) return false;
    if (g_host.shutdown_requested) notified_shutdown();
    return true;
}

void on_conn(int fd, short) {
    auto it = g_conns.find(fd);
    if (it == g_conns.end()) return;
    uint8_t buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        drop_conn(fd);
        return;
    }
    if (n < 0) return;
    Conn& c = it->second;
    c.in.append(reinterpret_cast<char*>(buf), size_t(n));
    while (c.in.size() >= pb::kHostMsgSize) {
        pb::HostMsg m = pb::host_msg_decode(reinterpret_cast<const uint8_t*>(c.in.data()));
        c.in.erase(0, pb::kHostMsgSize);
        if (!handle(fd, c, m)) {
            drop_conn(fd);
            return;
        }
    }
    maybe_quit();
}

void on_listen(int, short) {
    int fd;
    while ((fd = pb::host_accept(g_listen)) >= 0) {
        g_conns[fd] = Conn{};
        g_loop->watch(fd, POLLIN, on_conn);
    }
}

// A site folder as pbsite makes it: the counters file and the programs'
// folder (letter case as the path layer matches it).
bool is_site_folder(const std::string& dir) {
    struct stat st;
    std::string counters = pb::resolve_below(dir, "startup.dat");
    std::string exe = pb::resolve_below(dir, "exe");
    return stat(counters.c_str(), &st) == 0 && S_ISREG(st.st_mode) && stat(exe.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

void usage() {
    std::printf(
        "usage: ledgerd\n"
        "The database host of a site. Run it with the site folder as the current\n"
        "directory (the course server starts it there at the first logon); it\n"
        "serves the site's servers until the last one unregisters, and refuses to\n"
        "start in a folder that is not a site folder (startup.dat and exe).\n"
        "Its log is ledgerd.log in the site folder.\n"
        "SIGTERM asks the users to end and closes the files.\n");
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage();
            return 0;
        }
        std::fprintf(stderr, "ledgerd: unknown argument '%s'\n", argv[i]);
        return 2;
    }
    // Descriptors a starting server left open (its client connection, its
    // listening socket) must not live on in the host.
    close_range(3, ~0u, 0);
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
        std::perror("ledgerd: getcwd");
        return 1;
    }
    std::string site = cwd;
    // Only a site folder is served: anywhere else the host would make the
    // shared blocks, the inventory images and the record files right there.
    if (!is_site_folder(site)) {
        std::fprintf(stderr,
                     "ledgerd: %s is not a site folder (no startup.dat or exe folder); run it in a "
                     "folder made by pbsite create\n",
                     cwd);
        return 1;
    }
    // Taking the site's socket comes first: a host that finds the site
    // served already leaves without touching the shared blocks or files.
    g_listen = pb::host_listen(site);
    if (g_listen < 0) {
        if (errno == EADDRINUSE)
            std::fprintf(stderr, "ledgerd: a host already serves %s\n", cwd);
        else
            std::perror("ledgerd: listen");
        return 1;
    }
    pb::SharedBlock share, inventory;
    if (!pb::open_shared_block(site, pb::kLedgerShareName, pb::kLedgerShareSize, true, &share) ||
        !pb::open_shared_block(site, pb::kInventoryName, pb::kInventorySize, true, &inventory)) {
        std::fprintf(stderr, "ledgerd: cannot map the shared blocks in %s/exe\n", cwd);
        return 1;
    }
    g_log = std::fopen((site + "/ledgerd.log").c_str(), "a");

    pb::EventLoop loop;
    g_loop = &loop;
    g_host.site_dir = site;
    g_host.table = share.data();
    g_host.inventory = inventory.data();
    g_host.handle = uint32_t(getpid());
    g_host.log = log_line;
    log_line(pb::host_title(g_host, false));
    log_line("pid " + std::to_string(getpid()) + ": serving the site folder " + site);
    if (!pb::host_startup(g_host)) {
        log_line("start-up failed");
        pb::host_close_files(g_host);
        std::memset(g_host.table, 0, pb::slot::SIZE);
        return 1;
    }
    pb::install_exit_signals(on_signal, &loop);
    loop.watch(g_listen, POLLIN, on_listen);
    loop.set_timer(kIdleTimer, kIdleMs, false, [](int) {
        if (g_host.users == 0) g_loop->stop();
    });
    loop.run();

    // The listening socket is the site's ownership: while it is bound no
    // other host can start, so every write to the files and the shared
    // blocks is done before it is released. Users still connected (or still
    // waiting to be accepted) see their channel close and start a fresh
    // host once this one is gone.
    if (!g_notified) pb::host_close_files(g_host);
    pb::host_clear_user_slots(g_host);
    std::memset(g_host.table, 0, pb::slot::SIZE);  // no host runs any more
    log_line("ended");
    if (g_log) std::fclose(g_log);
    g_log = nullptr;
    for (auto& [fd, c] : g_conns) close(fd);
    g_conns.clear();
    close(g_listen);
    return 0;
}
