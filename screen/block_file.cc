// Block file access and the display page store.
#include "screen/block_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/dos_path.h"
#include "screen/records.h"

namespace pb::screen {

// Block n starts at byte (n - 1) * s, so n = 3 with s = 3200 starts at 6400. Short reads are
// retried until s bytes arrive or pread reports end of file or an error, so the result can be 0.
int read_block(std::string_view name, uint8_t* buf, int n, int s) {
    if (n < 1 || s < 0) return -1;
    std::string path = host_path(name);
    if (path.empty()) return -1;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    off_t at = static_cast<off_t>(n - 1) * s;
    int got = 0;
    while (got < s) {
        ssize_t r = ::pread(fd, buf + got, static_cast<size_t>(s - got), at + got);
        if (r <= 0) break;
        got += static_cast<int>(r);
    }
    ::close(fd);
    return got;
}

// Without O_TRUNC, the other blocks survive, and a block past the end extends the file.
int write_block(std::string_view name, const uint8_t* buf, int n, int s) {
    if (n < 1 || s < 0) return -1;
    std::string path = host_path(name);
    if (path.empty()) return -1;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    off_t at = static_cast<off_t>(n - 1) * s;
    int put = 0;
    while (put < s) {
        ssize_t w = ::pwrite(fd, buf + put, static_cast<size_t>(s - put), at + put);
        if (w <= 0) break;
        put += static_cast<int>(w);
    }
    ::close(fd);
    return put;
}

// Each byte is weighted by its offset, so byte 0 never counts. The result is never 0xFF.
uint8_t page_checksum(const uint8_t* bytes, size_t len) {
    unsigned sum = 0;
    for (size_t i = 0; i < len; i++) sum += bytes[i] * static_cast<unsigned>(i);
    sum &= 0xFF;
    return sum == 0xFF ? 0xFE : static_cast<uint8_t>(sum);
}

// Walks the records by their stored lengths. A zero length, meaning an unknown or cut record,
// gives -1, as does running off the end.
int find_page_end(const uint8_t* page, size_t size) {
    size_t at = 0;
    while (at < size) {
        if (page[at] == kOpEnd) return static_cast<int>(at);
        int len = record_length(page + at, size - at, RecordSet::stored);
        if (len == 0) return -1;
        at += static_cast<size_t>(len);
    }
    return -1;
}

bool seal_page(uint8_t* page) {
    int end = find_page_end(page, kPageSize);
    // Needs one byte after the end record. For example, with the end at 100, the checksum of bytes
    // 0 to 99 goes at 101 and bytes 102 to 3199 are zeroed.
    if (end < 0 || end + 1 >= kPageSize) return false;
    page[end + 1] = page_checksum(page, static_cast<size_t>(end));
    std::memset(page + end + 2, 0, static_cast<size_t>(kPageSize - end - 2));
    return true;
}

bool write_page(std::string_view book, int n, uint8_t* page) {
    // Page numbers outside 1 to kMaxPage are refused before anything is written.
    if (n < 1 || n > kMaxPage || !seal_page(page)) return false;
    return write_block(book, page, n, kPageSize) == kPageSize;
}

}  // namespace pb::screen
