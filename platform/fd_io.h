// Whole writes to a file descriptor.
#pragma once

#include <cstddef>

namespace pb {

// Writes all n bytes of p to fd, going on after short writes and after a
// signal interrupted the call (EINTR). False at the first write that fails,
// with errno telling why (EIO when a write moved nothing).
bool write_all(int fd, const void* p, size_t n);

}  // namespace pb
