// Record data files as the host uses them: whole fixed-size records at
// (n - 1) * size, written durably when asked. Built on the engine's record
// file calls, which every program shares. While a command's change is held
// (site_journal.h) every call works on it instead: writes wait for the
// command's end (sync then means nothing of its own) and reads see them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pb {

// Number of whole records in the file (0 when it is missing).
long record_count(const std::string& path, long size);
// Reads record n (n >= 1); false when the file holds no such whole record.
bool record_read(const std::string& path, uint8_t* buf, long n, long size);
// Writes record n (n >= 1), creating the file when missing; with sync the
// data is on disk before it returns.
bool record_write(const std::string& path, const uint8_t* buf, long n, long size, bool sync);
// Appends len bytes at the file's end.
bool bytes_append(const std::string& path, const uint8_t* buf, size_t len, bool sync);

}  // namespace pb
