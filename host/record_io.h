// Record data files as the host uses them: whole fixed-size records at
// (n - 1) * size, written durably when asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pb {

// While enabled, files stay open between calls (one descriptor per path),
// as the host keeps its record files open for its life. Disabling closes
// them. A file deleted or renamed over is noticed and opened again.
void record_cache_enable(bool on);
void record_cache_forget(const std::string& path);

// Number of whole records in the file (0 when it is missing).
long record_count(const std::string& path, long size);
// Reads record n (n >= 1); false when the file holds no such whole record.
bool record_read(const std::string& path, uint8_t* buf, long n, long size);
// Writes record n (n >= 1), creating the file when missing; with sync the
// data is on disk before it returns.
bool record_write(const std::string& path, const uint8_t* buf, long n, long size, bool sync);
// Writes len bytes at a byte offset.
bool bytes_write(const std::string& path, const uint8_t* buf, int64_t offset, size_t len,
                 bool sync);
// Appends len bytes at the file's end.
bool bytes_append(const std::string& path, const uint8_t* buf, size_t len, bool sync);

}  // namespace pb
