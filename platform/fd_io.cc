// Whole writes and copies between file descriptors.
#include "platform/fd_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace pb {

bool write_all(int fd, const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
        ssize_t w = ::write(fd, b, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        b += w;
        n -= size_t(w);
    }
    return true;
}

CopyResult copy_all(int in, int out) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return CopyResult::read_failed;
        if (n == 0) return CopyResult::ok;
        if (!write_all(out, buf, size_t(n))) return CopyResult::write_failed;
    }
}

}  // namespace pb
