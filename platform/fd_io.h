// Whole writes and copies between file descriptors.
#pragma once

#include <cstddef>
#include <string>

namespace pb {

// Writes all n bytes of p to fd, going on after short writes and after a
// signal interrupted the call (EINTR). False at the first write that fails,
// with errno telling why (EIO when a write moved nothing).
bool write_all(int fd, const void* p, size_t n);

// Copies everything `in` holds from where it stands to `out`, riding out
// signals and short writes. Which side failed, with errno telling why.
enum class CopyResult { ok, read_failed, write_failed, close_failed };
CopyResult copy_all(int in, int out);

// Copies the file at src over the file at dst (created with mode 0644 or
// emptied first). Both are opened with extra_open_flags added (O_NOFOLLOW
// for a copy that must not follow links). A copy of a file onto itself is
// refused before dst is emptied. close_failed: dst could not be closed
// (its last bytes may be lost). Which step failed, with errno telling why.
enum class FileCopy {
    ok,
    source_failed,
    same_file,
    dest_failed,
    read_failed,
    write_failed,
    close_failed
};
FileCopy copy_file(const std::string& src, const std::string& dst, int extra_open_flags = 0);

}  // namespace pb
