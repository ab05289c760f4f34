// The link server's command line, its connect out to the peer, its handler
// table and the server options it serves with.
#include "linkserver/link_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/event_loop.h"

namespace pb {

namespace {

// Timer id for the connect wait only; it is killed as soon as the wait ends.
constexpr int kConnectTimer = 1;

// Formats into a fixed buffer; snprintf cuts longer text to 511 characters. fmt must take a %s and
// then a %d.
std::string format(const char* fmt, const std::string& a, int n) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, a.c_str(), n);
    return buf;
}

std::string format(const char* fmt, int n) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, n);
    return buf;
}

}  // namespace

// Walks argv once. --help returns at once, without parsing the rest. Each value option consumes
// the next word, and a later repeat overrides an earlier one.
bool parse_link_options(int argc, char** argv, LinkOptions* o, bool* help, std::string* err) {
    *help = false;
    std::vector<std::string> words;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        long v = 0;
        if (a == "--help" || a == "-h") {
            *help = true;
            return true;
        } else if (a == "--connect-ms" || a == "--log" || a == "--root") {
            if (i + 1 >= argc) {
                *err = a + " needs a value";
                return false;
            }
            const char* val = argv[++i];
            if (a == "--log") {
                o->log_path = val;
            } else if (a == "--root") {
                o->root = val;
            } else {
                // Time-out range is 1 ms to one hour; zero or anything outside is refused.
                if (!parse_long(val, 1, 3600000, &v)) {
                    *err = "bad --connect-ms";
                    return false;
                }
                o->connect_ms = v;
            }
        } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
            *err = "unknown option " + a;
            return false;
        } else {
            // A word beginning with "-" and a digit (e.g. "-5") is kept as a plain word, so the
            // port check below rejects it rather than the option check.
            words.push_back(a);
        }
    }
    // The command line proper: "%d %s". One argument holding both (as a
    // single command-line string) is split at its blanks.
    std::string line;
    for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
    o->command_line = line;
    char* end = nullptr;
    errno = 0;
    // strtol skips leading blanks and sets errno on overflow; a parse that consumed nothing means
    // no port.
    long port = std::strtol(line.c_str(), &end, 10);
    if (end == line.c_str() || errno) {
        *err = "the peer's port is missing";
        return false;
    }
    if (port < 1 || port > 65535) {
        *err = "the peer's port is out of range";
        return false;
    }
    // The address is the next blank-delimited word. Further words are ignored here but stay in
    // command_line for the title.
    const char* p = end;
    while (*p == ' ' || *p == '\t') p++;
    const char* q = p;
    while (*q && *q != ' ' && *q != '\t') q++;
    if (p == q) {
        *err = "the peer's address is missing";
        return false;
    }
    o->port = int(port);
    o->address.assign(p, q);
    return true;
}

std::string link_title(const LinkOptions& o) { return "KVXServer - " + o.command_line; }

bool resolve_peer(const std::string& address, uint32_t* addr, PeerLookup* how, std::string* text) {
    // Only the first character decides: a host name that begins with a digit goes to inet_aton and
    // is never looked up by name.
    if (!address.empty() && address[0] >= '0' && address[0] <= '9') {
        *how = PeerLookup::numeric;
        in_addr a{};
        // The classic dotted forms ("127.0.0.1", "127.1") without any look-up.
        if (inet_aton(address.c_str(), &a) == 0) {
            *text = format("Address %s Not Found ??? , err = %d", address, EAI_NONAME);
            return false;
        }
        *addr = a.s_addr;
        return true;
    }
    *how = PeerLookup::name;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // An empty address fails with EAI_NONAME without calling getaddrinfo. AF_INET makes the result
    // a sockaddr_in, and only the first result is used.
    int rc = address.empty() ? EAI_NONAME : getaddrinfo(address.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res) {
        if (res) freeaddrinfo(res);
        *text = format("Address %s Not Found ??? , err = %d", address, rc != 0 ? rc : EAI_NONAME);
        return false;
    }
    *addr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return true;
}

ConnectStatus connect_peer(const std::string& address, int port, int64_t timeout_ms, int* fd,
                           std::string* text, PeerLookup* how) {
    *fd = -1;
    text->clear();
    uint32_t addr = 0;
    PeerLookup looked = PeerLookup::numeric;
    bool found = resolve_peer(address, &addr, &looked, text);
    if (how) *how = looked;
    if (!found) return ConnectStatus::not_found;

    // SOCK_CLOEXEC keeps the socket from being inherited by programs this process executes.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *text = format("socket() failed, errno=%d", errno);
        return ConnectStatus::failed;
    }
    // Connect events come through the event loop: the socket must not block.
    int fl = fcntl(s, F_GETFL);
    if (fl < 0 || fcntl(s, F_SETFL, fl | O_NONBLOCK) != 0) {
        *text = format("WSAAsynchSelectT, errno=%d", errno);
        close(s);
        return ConnectStatus::failed;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr.s_addr = addr;
    // EINPROGRESS is the usual answer of a non-blocking connect; the wait below finds out how it
    // ends.
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
        *text = format("connect() failed, errno=%d\n", errno);
        close(s);
        return ConnectStatus::failed;
    }

    // Wait for the socket to become ready to send, or for the connect timer.
    EventLoop loop;
    bool ready = false, timed_out = false;
    loop.watch(s, POLLOUT, [&](int, short) { ready = true; });
    loop.set_timer(kConnectTimer, timeout_ms, false, [&](int) { timed_out = true; });
    // If the socket becomes ready and the timer also fires, ready is checked first below, so the
    // connection still counts.
    loop.run_until([&] { return ready || timed_out; });
    // Timer and watch are removed before the local loop goes away.
    loop.kill_timer(kConnectTimer);
    loop.unwatch(s);
    if (!ready) {
        close(s);
        return ConnectStatus::timeout;
    }
    // Ready with an error: the peer refused (or the route failed). Serving
    // such a socket would only fail at the first receive, so end here.
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the connect's pending error; a refusal shows up here, not in connect().
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
        *text = format("connect() failed, errno=%d\n", err);
        close(s);
        return ConnectStatus::refused;
    }
    *fd = s;
    return ConnectStatus::ok;
}

static HandlerTable make_link_handlers() {
    // Starts from a copy of the course server's table and replaces only entry 1, the logon.
    HandlerTable t = course_handlers();
    t.h[1] = handle_link_logon;
    return t;
}

const HandlerTable& link_handlers() {
    // Built once on first call; function-local static initialisation is thread-safe since C++11.
    static const HandlerTable table = make_link_handlers();
    return table;
}

ServerOptions link_server_options(const LinkOptions& o, int fd) {
    ServerOptions so;
    so.conn_fd = fd;
    so.title = link_title(o);
    // Zero idle time gives the session no idle timer.
    so.idle_ms = 0;
    so.host_watch_ms = o.host_watch_ms;
    so.log_path = o.log_path;
    so.port = o.port;
    so.tee_variants = false;
    // The accounting export writes the card field as stored text instead of converting digit
    // values.
    so.card_memo_as_stored = true;
    return so;
}

}  // namespace pb
