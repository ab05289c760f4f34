// Host message channel over an abstract Unix stream socket.
#include "platform/host_ipc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"

namespace pb {

namespace {

// The length counts the leading NUL and the name but no terminator. For a 43-byte name it is
// offsetof(sun_path) + 1 + 43. Every call for one folder yields the same address, so host_listen
// and host_connect meet.
socklen_t make_addr(const std::string& site_dir, sockaddr_un* addr) {
    std::string name = host_socket_name(site_dir);
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // Abstract namespace: a leading NUL, the name without a terminator.
    std::memcpy(addr->sun_path + 1, name.data(), name.size());
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

}  // namespace

// Four 4-byte fields go at offsets 0, 4, 8 and 12, so out must hold 16 bytes. host_msg_decode
// reads back the same offsets.
void host_msg_encode(const HostMsg& m, uint8_t* out) {
    put_u32(out, 0, m.type);
    put_u32(out, 4, m.a);
    put_u32(out, 8, m.b);
    put_i32(out, 12, m.result);
}

HostMsg host_msg_decode(const uint8_t* in) {
    HostMsg m;
    m.type = get_u32(in, 0);
    m.a = get_u32(in, 4);
    m.b = get_u32(in, 8);
    m.result = get_i32(in, 12);
    return m;
}

std::string host_socket_name(const std::string& site_dir) {
    std::string path = site_dir;
    char resolved[PATH_MAX];
    // realpath gives different spellings of one folder the same name. If it fails, the path is
    // hashed as given.
    if (realpath(site_dir.c_str(), resolved) != nullptr) path = resolved;
    // FNV-1a keeps the name short whatever the folder's length.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : path) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[64];
    // With the uid in the name, two users serving the same folder get different sockets.
    std::snprintf(buf, sizeof buf, "parbook-ledgerd-%u-%016llx", unsigned(getuid()),
                  static_cast<unsigned long long>(h));
    return buf;
}

int host_listen(const std::string& site_dir) {
    // The listening socket is non-blocking, so host_accept returns -1 with EAGAIN once no
    // connection is waiting. A second listener on the same name fails at bind.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr;
    socklen_t len = make_addr(site_dir, &addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 128) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int host_accept(int listen_fd) {
    while (true) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return -1;
        ucred cred{};
        socklen_t clen = sizeof cred;
        // A connection is kept only when SO_PEERCRED can be read and shows this process's uid. Any
        // other is closed and the next one is tried.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &clen) == 0 && cred.uid == getuid())
            return fd;
        close(fd);  // another user of the machine: not ours to serve
    }
}

int host_connect(const std::string& site_dir) {
    // Unlike accepted sockets, this one blocks, so host_recv with no limit waits inside recv.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr;
    socklen_t len = make_addr(site_dir, &addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

bool host_send(int fd, const HostMsg& m) {
    uint8_t buf[kHostMsgSize];
    host_msg_encode(m, buf);
    size_t done = 0;
    while (done < sizeof buf) {
        // With MSG_NOSIGNAL, a closed peer yields EPIPE instead of raising SIGPIPE.
        ssize_t n = send(fd, buf + done, sizeof buf - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd p{fd, POLLOUT, 0};
                // A full buffer on a non-blocking socket waits up to 1 s each time. If that wait
                // fails, false is returned, possibly after part of the message was sent.
                if (poll(&p, 1, 1000) <= 0) return false;
                continue;
            }
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Returns 1 with *m filled, or 0 when the peer closes, which drops any partial message. Otherwise
// it returns -1 with errno set, ETIMEDOUT when a wait ran out.
int host_recv(int fd, HostMsg* m, int timeout_ms) {
    uint8_t buf[kHostMsgSize];
    size_t done = 0;
    while (done < sizeof buf) {
        if (timeout_ms < 0) {
            // No limit: wait in recv itself (one call per reply on the hot path).
            ssize_t n = recv(fd, buf + done, sizeof buf - done, MSG_WAITALL);
            if (n == 0) return 0;
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
                // On a non-blocking socket recv returns EAGAIN instead of waiting, so poll waits
                // for data and recv is tried again.
                pollfd p{fd, POLLIN, 0};
                poll(&p, 1, -1);
                continue;
            }
            done += size_t(n);
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        // The limit applies to each wait for more bytes, not to the whole message. A message
        // arriving in two pieces can take up to twice timeout_ms.
        int r = poll(&p, 1, timeout_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        ssize_t n = recv(fd, buf + done, sizeof buf - done, 0);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return -1;
        }
        done += size_t(n);
    }
    *m = host_msg_decode(buf);
    return 1;
}

}  // namespace pb
