// Record file access with pread/pwrite.
#include "host/record_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace pb {

namespace {

bool g_cache_on = false;
std::map<std::string, int> g_cache;

// A descriptor for the path: cached while the cache is on; `owned` tells
// the caller to close it.
int open_file(const std::string& path, bool create, bool* owned) {
    *owned = !g_cache_on;
    if (g_cache_on) {
        auto it = g_cache.find(path);
        if (it != g_cache.end()) {
            // A file deleted or replaced under the host is opened afresh.
            struct stat st;
            if (fstat(it->second, &st) == 0 && st.st_nlink > 0) return it->second;
            close(it->second);
            g_cache.erase(it);
        }
    }
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0 && !create) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && g_cache_on) g_cache[path] = fd;
    return fd;
}

bool release(int fd, bool owned) { return !owned || close(fd) == 0; }

bool write_all(int fd, const uint8_t* buf, size_t len, int64_t off) {
    while (len > 0) {
        ssize_t n = pwrite(fd, buf, len, off);
        if (n <= 0) return false;
        buf += n;
        len -= size_t(n);
        off += n;
    }
    return true;
}
}  // namespace

void record_cache_enable(bool on) {
    for (auto& [path, fd] : g_cache) close(fd);
    g_cache.clear();
    g_cache_on = on;
}

void record_cache_forget(const std::string& path) {
    auto it = g_cache.find(path);
    if (it == g_cache.end()) return;
    close(it->second);
    g_cache.erase(it);
}

long record_count(const std::string& path, long size) {
    struct stat st;
    if (size <= 0 || stat(path.c_str(), &st) != 0) return 0;
    return long(st.st_size / size);
}

bool record_read(const std::string& path, uint8_t* buf, long n, long size) {
    if (n < 1 || size <= 0) return false;
    bool owned;
    int fd = open_file(path, false, &owned);
    if (fd < 0) return false;
    int64_t off = int64_t(n - 1) * size;
    long got = 0;
    while (got < size) {
        ssize_t r = pread(fd, buf + got, size_t(size - got), off + got);
        if (r <= 0) break;
        got += r;
    }
    release(fd, owned);
    return got == size;
}

bool bytes_write(const std::string& path, const uint8_t* buf, int64_t offset, size_t len,
                 bool sync) {
    if (offset < 0) return false;
    bool owned;
    int fd = open_file(path, true, &owned);
    if (fd < 0) return false;
    bool ok = write_all(fd, buf, len, offset);
    if (ok && sync) ok = fdatasync(fd) == 0;
    if (!release(fd, owned)) ok = false;
    return ok;
}

bool record_write(const std::string& path, const uint8_t* buf, long n, long size, bool sync) {
    if (n < 1 || size <= 0) return false;
    return bytes_write(path, buf, int64_t(n - 1) * size, size_t(size), sync);
}

bool bytes_append(const std::string& path, const uint8_t* buf, size_t len, bool sync) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    while (len > 0 && ok) {
        ssize_t n = write(fd, buf, len);
        if (n <= 0)
            ok = false;
        else {
            buf += n;
            len -= size_t(n);
        }
    }
    if (ok && sync) ok = fdatasync(fd) == 0;
    if (close(fd) != 0) ok = false;
    return ok;
}

}  // namespace pb
