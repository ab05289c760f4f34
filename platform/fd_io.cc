// Whole writes and copies between file descriptors.
#include "platform/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace pb {

// Each pass advances past what the last write moved, so short writes resume where they stopped. A
// write that returns 0 is given EIO, so a false result comes with errno set.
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
    // The 64 KiB buffer lives on the stack. Reading starts at `in`'s current offset: a descriptor
    // already positioned at byte 10 copies from byte 10 onward.
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return CopyResult::read_failed;
        if (n == 0) return CopyResult::ok;
        if (!write_all(out, buf, size_t(n))) return CopyResult::write_failed;
    }
}

FileCopy copy_file(const std::string& src, const std::string& dst, int extra_open_flags) {
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | extra_open_flags);
    if (in < 0) return FileCopy::source_failed;
    struct stat s1, s2;
    // The same device and inode means both names reach one file, hard links included. This is
    // checked before dst is opened with O_TRUNC, which would otherwise empty the source. When dst
    // does not exist, stat fails and the copy goes on.
    if (fstat(in, &s1) == 0 && stat(dst.c_str(), &s2) == 0 && s1.st_dev == s2.st_dev &&
        s1.st_ino == s2.st_ino) {
        ::close(in);
        return FileCopy::same_file;
    }
    int out =
        ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | extra_open_flags, 0644);
    if (out < 0) {
        int e = errno;
        ::close(in);
        errno = e;
        return FileCopy::dest_failed;
    }
    FileCopy result = FileCopy::ok;
    CopyResult r = copy_all(in, out);
    if (r != CopyResult::ok)
        result = r == CopyResult::read_failed ? FileCopy::read_failed : FileCopy::write_failed;
    // errno is saved before the closes, which may change it. A failing close of out replaces the
    // result only when the copy itself succeeded, so the caller sees the errno of the first
    // failing step.
    int e = errno;
    ::close(in);
    if (::close(out) != 0 && result == FileCopy::ok) {
        result = FileCopy::close_failed;
        e = errno;
    }
    errno = e;
    return result;
}

}  // namespace pb
