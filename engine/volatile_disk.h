// A disk for crash tests that keeps written bytes only once they are
// synced: every write reaches the file at once (later reads see it, as
// they would through the system's cache) and is logged with the bytes it
// replaced; a sync forgets the file's log. At the crash the unsynced writes
// are undone, newest first, and a random subset of them is made again in
// order: the writes that happened to reach the disk before the power went.
// Installed in the engine's platform table, so it sees every write that
// goes through it.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/io_layer.h"

namespace kftest {

struct LoggedWrite {
    int fd;
    uint64_t offset;
    std::vector<unsigned char> before, after;
};

struct VolatileDisk {
    static inline IoLayer posix;
    static inline std::vector<LoggedWrite> log;
    static inline bool dead = false;
    static inline long writes = 0;
    static inline long crash_at = -1;  // crash during this write (counted from 0)
    static inline std::mt19937* rng = nullptr;

    static void install(std::mt19937* r, long crash_at_write) {
        posix = *kf_io_layer();
        log.clear();
        dead = false;
        writes = 0;
        crash_at = crash_at_write;
        rng = r;
        IoLayer* io = kf_io_layer();
        io->write_at = write_at;
        io->write_page = write_page;
        io->flush = flush;
    }

    static int write_at(int fd, uint64_t offset, uint32_t length, const void* buffer) {
        if (dead) return 1;
        if (writes++ == crash_at) {
            crash();
            return 1;
        }
        LoggedWrite w{fd, offset, std::vector<unsigned char>(length), {}};
        ssize_t got = pread(fd, w.before.data(), length, off_t(offset));
        if (got < 0) got = 0;
        std::fill(w.before.begin() + got, w.before.end(), 0);
        const unsigned char* p = static_cast<const unsigned char*>(buffer);
        w.after.assign(p, p + length);
        int rc = posix.write_at(fd, offset, length, buffer);
        if (rc > 0) log.push_back(std::move(w));
        return rc;
    }
    static int write_page(int fd, uint32_t page, uint32_t page_size, const void* buffer) {
        return write_at(fd, uint64_t(page) * page_size, page_size, buffer);
    }
    static int flush(int fd) {
        if (dead) return 1;
        std::vector<LoggedWrite> keep;
        for (LoggedWrite& w : log)
            if (w.fd != fd) keep.push_back(std::move(w));
        log.swap(keep);
        return 1;
    }
    // Power off: what was not synced is lost, apart from a random subset.
    static void crash() {
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            posix.write_at(it->fd, it->offset, uint32_t(it->before.size()), it->before.data());
        for (const LoggedWrite& w : log)
            if ((*rng)() % 2)
                posix.write_at(w.fd, w.offset, uint32_t(w.after.size()), w.after.data());
        log.clear();
        dead = true;
    }
};

}  // namespace kftest
