// Record file access for the host, through the engine's record file calls
// (interrupted transfers resumed, files created owner read/write).
#include "host/record_io.h"

#include <fcntl.h>
#include <unistd.h>

#include "engine/engine.h"
#include "host/site_journal.h"
#include "platform/fd_io.h"

namespace pb {

long record_count(const std::string& path, long size) {
    // While a command's change is held, the count comes from the journal, so records that the
    // command wrote earlier are counted too.
    if (site_change_open()) return site_record_count(path, size);
    long n = rf_count(path.c_str(), size);
    // A negative count from the engine is reported as 0 records, so callers can take count + 1 as
    // the next record number.
    return n < 0 ? 0 : n;
}

bool record_read(const std::string& path, uint8_t* buf, long n, long size) {
    if (n < 1 || size <= 0) return false;
    if (site_change_open()) return site_record_read(path, buf, n, size);
    // Only a transfer of the full record size counts; a read past the last whole record returns
    // false.
    return rf_read(path.c_str(), buf, n, size) == size;
}

bool record_write(const std::string& path, const uint8_t* buf, long n, long size, bool sync) {
    if (n < 1 || size <= 0) return false;
    if (site_change_open()) return site_record_write(path, buf, n, size);
    return rf_write_ex(path.c_str(), buf, n, size, sync ? RF_SYNC : 0) == size;
}

bool bytes_append(const std::string& path, const uint8_t* buf, size_t len, bool sync) {
    if (site_change_open()) return site_bytes_append(path, buf, len);
    // Mode 0600 applies only when the file is created here; O_APPEND puts each write at the file's
    // current end.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write_all(fd, buf, len);
    if (ok && sync) ok = fdatasync(fd) == 0;
    // A failing close fails the append as well, because a delayed write error can show up there.
    if (close(fd) != 0) ok = false;
    return ok;
}

}  // namespace pb
