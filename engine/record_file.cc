// Record data files: fixed-size records addressed by a 1-based number.
//
// The process keeps a few record files open between calls (a small table of
// descriptors by path, least recently used one reused), so a read is one
// statx of the path (device and inode only) and one pread instead of open,
// pread and close. A kept descriptor is used only while the path still
// names the same file (device and inode): a file replaced under the path
// (renamed over, removed and made again), by this process or another one,
// is opened afresh. A file cut short or rewritten in place is the same
// file, and the kept descriptor sees it as an open would. Holding the old
// file open keeps its inode number from being given to a new file, so the
// comparison cannot be fooled by a reused number.
//
// A process that waits in an event loop can replace that check by notices
// (rf_use_notices): each kept file's folder is watched through inotify for
// entries made, removed or renamed, and every folder above it for being
// moved or removed; a notice drops the kept descriptors it concerns, and a
// read through a kept descriptor then costs the pread alone.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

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

// ---- the kept descriptors ---------------------------------------------------

constexpr int kKept = 16;

struct Kept {
    std::string path;  // empty: unused
    int fd = -1;
    bool writable = false;
    dev_t dev = 0;
    ino_t ino = 0;
    unsigned long used = 0;  // last use, for choosing the one to reuse
    int wd = -1;             // notices: the watch of the file's folder (-1: none)
    std::string name;        // notices: the file's name in that folder
    std::vector<int> above;  // notices: the watches of the folders above
};

std::mutex g_mutex;
Kept g_kept[kKept];
unsigned long g_clock = 0;

// Notices: the inotify descriptor (-1: off, every use checks the path) and
// the watches it holds.
int g_notify = -1;
std::vector<int> g_watches;

bool has(const std::vector<int>& v, int x) {
    for (int y : v)
        if (y == x) return true;
    return false;
}

// What a notice about a folder's entries is asked for: an entry made,
// removed, renamed away or renamed in, or its attributes (link count)
// changed; and the folder itself moved or removed.
constexpr uint32_t kEntryEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// A folder further up: moved or removed.
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;

int add_watch(const std::string& dir, uint32_t events) {
    int wd = inotify_add_watch(g_notify, dir.c_str(), events | IN_MASK_ADD | IN_ONLYDIR);
    if (wd >= 0 && !has(g_watches, wd)) g_watches.push_back(wd);
    return wd;
}

// Watches the folders of an absolute path before the file is opened, so that
// any change after the open is noticed. Sets k.wd, k.name and k.above; k.wd
// stays -1 (the path is checked on every use) when a folder cannot be
// watched.
void watch_path(Kept& k, const char* path) {
    k.wd = -1;
    if (g_notify < 0 || path[0] != '/') return;
    std::string p = path;
    size_t slash = p.rfind('/');
    std::string dir = slash == 0 ? "/" : p.substr(0, slash);
    k.name = p.substr(slash + 1);
    if (k.name.empty() || k.name == "." || k.name == "..") return;
    int wd = add_watch(dir, kEntryEvents);
    if (wd < 0) return;
    for (size_t at = dir.rfind('/'); at != std::string::npos && at > 0;
         at = dir.rfind('/', at - 1)) {
        int up = add_watch(dir.substr(0, at), kSelfEvents);
        if (up < 0) return;
        k.above.push_back(up);
    }
    k.wd = wd;
}

void drop(Kept& k) {
    if (k.fd >= 0) close(k.fd);
    k = Kept{};
}

// Device and inode of the file a path names now. Only the numbers are
// asked for: a stat that asks for the times makes every later write of
// the file change them to the nanosecond (more metadata to write).
bool identity(const char* path, dev_t* dev, ino_t* ino) {
    struct statx sx;
    if (statx(AT_FDCWD, path, 0, STATX_TYPE | STATX_INO, &sx) != 0) return false;
    *dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    *ino = ino_t(sx.stx_ino);
    return true;
}

Kept* find(const char* path) {
    for (Kept& k : g_kept)
        if (k.fd >= 0 && k.path == path) return &k;
    return nullptr;
}

// A descriptor for path, open for writing when `write` (the file is then
// created, owner read/write, when missing); -1 when it cannot be opened.
// Called with g_mutex held; the descriptor stays valid until the next call.
int file_for(const char* path, bool write) {
    Kept* k = find(path);
    // Watched by notices: the descriptor stands until a notice drops it.
    if (k && k->wd >= 0 && (k->writable || !write)) {
        k->used = ++g_clock;
        return k->fd;
    }
    dev_t dev = 0;
    ino_t ino = 0;
    bool exists = identity(path, &dev, &ino);
    if (k) {
        if (exists && dev == k->dev && ino == k->ino && (k->writable || !write)) {
            k->used = ++g_clock;
            return k->fd;
        }
        drop(*k);  // replaced, removed, or open for reading only
    }
    if (!exists && !write) return -1;
    Kept fresh;
    watch_path(fresh, path);
    int fd =
        write ? open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600) : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct statx st;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &st) != 0 || !S_ISREG(st.stx_mode)) {
        // Only regular files are kept; anything else is used once.
        return fd;
    }
    Kept* slot = &g_kept[0];
    for (Kept& x : g_kept) {
        if (x.fd < 0) {
            slot = &x;
            break;
        }
        if (x.used < slot->used) slot = &x;
    }
    drop(*slot);
    *slot = std::move(fresh);
    slot->path = path;
    slot->fd = fd;
    slot->writable = write;
    slot->dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    slot->ino = ino_t(st.stx_ino);
    slot->used = ++g_clock;
    return fd;
}

// Closes fd unless the table keeps it; false when a close failed.
bool release(int fd) {
    for (const Kept& k : g_kept)
        if (k.fd == fd) return true;
    return close(fd) == 0;
}

long write_at(const char* path, const void* buffer, long long off, long length, int options) {
    if (!path || !buffer || off < 0 || length < 0) return -1;
    std::lock_guard<std::mutex> lock(g_mutex);
    int fd = file_for(path, true);
    if (fd < 0) return -1;
    long n = transfer(fd, const_cast<void*>(buffer), length, off, true);
    if (n >= 0 && (options & RF_SYNC) && fdatasync(fd) != 0) n = -1;
    if (!release(fd)) n = -1;
    return n;
}

long read_at(const char* path, void* buffer, long long off, long length) {
    if (!path || !buffer || off < 0 || length < 0) return -1;
    std::lock_guard<std::mutex> lock(g_mutex);
    int fd = file_for(path, false);
    if (fd < 0) return -1;
    long n = transfer(fd, buffer, length, off, false);
    release(fd);
    return n;
}

}  // namespace

long rf_read(const char* path, void* buffer, long record_number, long record_size) {
    return read_at(path, buffer, record_offset(record_number, record_size), record_size);
}

long rf_read_part(const char* path, void* buffer, long record_number, long record_size,
                  long length) {
    return read_at(path, buffer, record_offset(record_number, record_size), length);
}

long rf_read_bytes(const char* path, void* buffer, long long offset, long length) {
    return read_at(path, buffer, offset, length);
}

long rf_write(const char* path, const void* buffer, long record_number, long record_size) {
    return rf_write_ex(path, buffer, record_number, record_size, 0);
}

long rf_write_ex(const char* path, const void* buffer, long record_number, long record_size,
                 int options) {
    return write_at(path, buffer, record_offset(record_number, record_size), record_size, options);
}

long rf_write_bytes(const char* path, const void* buffer, long long offset, long length,
                    int options) {
    return write_at(path, buffer, offset, length, options);
}

int rf_sync(const char* path) {
    if (!path) return -1;
    std::lock_guard<std::mutex> lock(g_mutex);
    int fd = file_for(path, false);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    int rc = fdatasync(fd) == 0 ? 1 : -1;
    if (!release(fd)) rc = -1;
    return rc;
}

long rf_count(const char* path, long record_size) {
    struct stat st;
    if (!path || record_size <= 0 || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return long(st.st_size / record_size);
}

void rf_forget(const char* path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (Kept& k : g_kept)
        if (k.fd >= 0 && (!path || k.path == path)) drop(k);
}

int rf_use_notices(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_notify < 0) g_notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Descriptors kept so far go on with the path check until reopened.
    return g_notify;
}

void rf_take_notices(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_notify < 0) return;
    alignas(inotify_event) char buf[8192];
    bool all = false;
    for (;;) {
        ssize_t n = read(g_notify, buf, sizeof buf);
        if (n <= 0) break;  // none left
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            at += ssize_t(sizeof(inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                all = true;  // notices were lost
                continue;
            }
            if (!has(g_watches, ev->wd)) continue;  // a watch already removed
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                // A folder on the paths moved or went away: every file below
                // it is opened afresh through its path.
                for (Kept& k : g_kept)
                    if (k.fd >= 0 && (k.wd == ev->wd || has(k.above, ev->wd))) drop(k);
                if (ev->mask & IN_IGNORED) std::erase(g_watches, ev->wd);
            } else if (ev->len > 0) {
                for (Kept& k : g_kept)
                    if (k.fd >= 0 && k.wd == ev->wd && k.name == ev->name) drop(k);
            }
        }
    }
    if (all) {
        // Every watched file is opened afresh through its path, with
        // watches made anew for the folders as they stand now.
        for (Kept& k : g_kept)
            if (k.fd >= 0 && k.wd >= 0) drop(k);
        for (int w : g_watches) inotify_rm_watch(g_notify, w);
        g_watches.clear();
    }
}

void rf_end_notices(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_notify < 0) return;
    for (Kept& k : g_kept) k.wd = -1;  // checked by their paths again
    close(g_notify);
    g_notify = -1;
    g_watches.clear();
}

int rf_kept_count(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    int n = 0;
    for (const Kept& k : g_kept)
        if (k.fd >= 0) ++n;
    return n;
}
