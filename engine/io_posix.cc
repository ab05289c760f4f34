// POSIX implementation of the engine's platform table.
//
// Files are opened without O_SYNC: durability comes from explicit
// fdatasync (slot 1) where the engine promises it, so an exclusive file pays
// one sync per flush instead of one per page. Byte-range locks are open
// file description locks (F_OFD_SETLK), which belong to the open file and
// not to the process, and vanish when the process dies.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "engine/io_layer.h"

namespace {

constexpr uint32_t kShortIo = 30;

int fail_errno() {
    kf_io_set_error(static_cast<uint32_t>(errno));
    return -1;
}

int io_close(int file) { return close(file) == 0 ? 0 : fail_errno(); }

int io_flush(int file) { return fdatasync(file) == 0 ? 1 : fail_errno(); }

// Reads leave the access time alone where the file's owner allows it: the
// engine reads its files after writing them, and each such access-time
// change would make the next sync write the file's metadata as well.
int open_noatime(const char* path, int flags, mode_t mode) {
    int fd = ::open(path, flags | O_NOATIME, mode);
    if (fd < 0 && errno == EPERM) fd = ::open(path, flags, mode);
    return fd;
}

int io_create_new(const char* path) {
    int fd = open_noatime(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    return fd >= 0 ? fd : fail_errno();
}

int io_sleep(uint32_t ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return 1;
}

// The size by a seek to the end (every access is positioned, so the file
// offset is free): a stat would ask for the file's times, and once they
// are asked for the file system keeps them to the nanosecond, so every
// later write changes them and each sync of the file then writes its
// metadata too.
int io_file_size(int file, uint64_t* size) {
    off_t end = lseek(file, 0, SEEK_END);
    if (end < 0) return fail_errno();
    *size = static_cast<uint64_t>(end);
    return 1;
}

int set_lock(int file, short type, uint32_t offset, uint32_t length) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    fl.l_pid = 0;
    int rc = fcntl(file, F_OFD_SETLK, &fl);
    // A file open for reading only can hold shared locks only (the
    // exclusive one is refused with EBADF); a writer's lock over the area
    // conflicts with those just the same. Asking first would cost every
    // lock of a writable file a second system call.
    if (rc != 0 && errno == EBADF && type == F_WRLCK) {
        int fl_flags = fcntl(file, F_GETFL);
        if (fl_flags >= 0 && (fl_flags & O_ACCMODE) == O_RDONLY) {
            fl.l_type = F_RDLCK;
            rc = fcntl(file, F_OFD_SETLK, &fl);
        } else {
            errno = EBADF;
        }
    }
    return rc;
}

// Tries the lock up to retries + 1 times, waiting delay ms between tries,
// and gives up once timeout ms have been spent waiting. Within each delay
// the lock is polled every millisecond, so a waiter gets in soon after the
// holder lets go instead of a whole delay later.
int io_lock_range(int file, uint32_t offset, uint32_t length, uint32_t retries, uint32_t delay,
                  uint32_t timeout) {
    if (length == 0) return 1;
    uint32_t waited = 0;
    for (uint32_t attempt = 0;; ++attempt) {
        if (set_lock(file, F_WRLCK, offset, length) == 0) return 1;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return fail_errno();
        if (attempt >= retries || waited >= timeout) {
            kf_io_set_error(static_cast<uint32_t>(errno));
            return -1;
        }
        for (uint32_t ms = 0; ms < delay; ++ms) {
            io_sleep(1);
            ++waited;
            if (set_lock(file, F_WRLCK, offset, length) == 0) return 1;
        }
    }
}

int io_unlock_range(int file, uint32_t offset, uint32_t length) {
    if (length == 0) return 1;
    return set_lock(file, F_UNLCK, offset, length) == 0 ? 1 : fail_errno();
}

int io_open(const char* path, int writable, int /*shared*/) {
    int fd = open_noatime(path, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    return fd >= 0 ? fd : fail_errno();
}

int io_message(const char* text) {
    fputs(text, stderr);
    return 1;
}

int io_read_at(int file, uint64_t offset, uint32_t length, void* buffer) {
    char* p = static_cast<char*>(buffer);
    uint32_t done = 0;
    while (done < length) {
        ssize_t n = pread(file, p + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        if (n == 0) {
            kf_io_set_error(kShortIo);
            return -1;
        }
        done += static_cast<uint32_t>(n);
    }
    return 1;
}

int io_read_page(int file, uint32_t page, uint32_t page_size, void* buffer) {
    return io_read_at(file, static_cast<uint64_t>(page) * page_size, page_size, buffer);
}

int io_remove(const char* path) { return unlink(path) == 0 ? 1 : fail_errno(); }

int io_write_at(int file, uint64_t offset, uint32_t length, const void* buffer) {
    const char* p = static_cast<const char*>(buffer);
    uint32_t done = 0;
    while (done < length) {
        ssize_t n = pwrite(file, p + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        if (n == 0) {
            kf_io_set_error(kShortIo);
            return -1;
        }
        done += static_cast<uint32_t>(n);
    }
    return 1;
}

int io_write_page(int file, uint32_t page, uint32_t page_size, const void* buffer) {
    return io_write_at(file, static_cast<uint64_t>(page) * page_size, page_size, buffer);
}

int io_spare(void) { return 1; }

}  // namespace

int kf_io_claim(int file, int shared) {
    struct flock fl = {};
    fl.l_type = static_cast<short>(shared ? F_RDLCK : F_WRLCK);
    int flags = fcntl(file, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    return fcntl(file, F_OFD_SETLK, &fl) == 0 ? 1 : fail_errno();
}

int kf_io_reopen(int file, const char* path, int shared) {
    int fd = io_open(path, 1, shared);
    if (fd < 0) return -1;
    // The old open file's claim would conflict with the new one's.
    struct flock fl = {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    fcntl(file, F_OFD_SETLK, &fl);
    if (kf_io_claim(fd, shared) < 0) {
        kf_io_claim(file, shared);
        close(fd);
        return -1;
    }
    int rc = dup3(fd, file, O_CLOEXEC) < 0 ? fail_errno() : 1;
    close(fd);
    return rc;
}

int kf_io_announce(int file, uint32_t offset, int on) {
    struct flock fl = {};
    fl.l_type = on ? F_RDLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = 1;
    return fcntl(file, F_OFD_SETLK, &fl) == 0 ? 1 : fail_errno();
}

int kf_io_announced(int file, uint32_t offset) {
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = 1;
    if (fcntl(file, F_OFD_GETLK, &fl) != 0) return fail_errno();
    return fl.l_type == F_UNLCK ? 0 : 1;
}

void kf_io_posix(IoLayer* t) {
    t->close = io_close;
    t->flush = io_flush;
    t->create_new = io_create_new;
    t->sleep = io_sleep;
    t->file_size = io_file_size;
    t->lock_range = io_lock_range;
    t->open = io_open;
    t->message = io_message;
    t->read_at = io_read_at;
    t->read_page = io_read_page;
    t->remove = io_remove;
    t->write_at = io_write_at;
    t->write_page = io_write_page;
    t->unlock_range = io_unlock_range;
    t->spare = io_spare;
}
