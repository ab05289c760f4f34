// Record data files: fixed-size records addressed by a 1-based number.
// Each call opens the file, transfers one record (or part of one) and
// closes it again; nothing is cached.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/engine.h"

namespace {

// Byte offset of a record, or -1 when the number or size cannot address one.
long long record_offset(long record_number, long record_size) {
    if (record_number < 1 || record_size < 0) return -1;
    long long off = (static_cast<long long>(record_number) - 1) * record_size;
    if (record_size != 0 && off / record_size != record_number - 1) return -1;
    return off;
}

long transfer(int fd, void* buffer, long length, long long offset, bool write) {
    long done = 0;
    while (done < length) {
        ssize_t n = write ? pwrite(fd, static_cast<const char*>(buffer) + done,
                                   size_t(length - done), static_cast<off_t>(offset + done))
                          : pread(fd, static_cast<char*>(buffer) + done, size_t(length - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? done : -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

long read_at(const char* path, void* buffer, long record_number, long record_size, long length) {
    long long off = record_offset(record_number, record_size);
    if (!path || !buffer || off < 0 || length < 0) return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    long n = transfer(fd, buffer, length, off, false);
    close(fd);
    return n;
}

}  // namespace

long rf_read(const char* path, void* buffer, long record_number, long record_size) {
    return read_at(path, buffer, record_number, record_size, record_size);
}

long rf_read_part(const char* path, void* buffer, long record_number, long record_size,
                  long length) {
    return read_at(path, buffer, record_number, record_size, length);
}

long rf_write(const char* path, const void* buffer, long record_number, long record_size) {
    return rf_write_ex(path, buffer, record_number, record_size, 0);
}

long rf_write_ex(const char* path, const void* buffer, long record_number, long record_size,
                 int options) {
    long long off = record_offset(record_number, record_size);
    if (!path || !buffer || off < 0) return -1;
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    long n = transfer(fd, const_cast<void*>(buffer), record_size, off, true);
    if (n >= 0 && (options & RF_SYNC) && fdatasync(fd) != 0) n = -1;
    if (close(fd) != 0) n = -1;
    return n;
}

long rf_count(const char* path, long record_size) {
    struct stat st;
    if (!path || record_size <= 0 || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return long(st.st_size / record_size);
}
