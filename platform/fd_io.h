// Whole writes and copies between file descriptors.
#pragma once

#include <cstddef>

namespace pb {

// Writes all n bytes of p to fd, going on after short writes and after a
// signal interrupted the call (EINTR). False at the first write that fails,
// with errno telling why (EIO when a write moved nothing).
bool write_all(int fd, const void* p, size_t n);

// Copies everything `in` holds from where it stands to `out`, riding out
// signals and short writes. Which side failed, with errno telling why.
enum class CopyResult { ok, read_failed, write_failed };
CopyResult copy_all(int in, int out);

}  // namespace pb
