// Named shared blocks: files mapped MAP_SHARED at their exact size.
#include "platform/shared_block.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pb {

// The destructor unmaps whatever the block still holds, so an open block never outlives its
// object's mapping.
SharedBlock::~SharedBlock() { close(); }

// The moved-from block is left closed (null data, zero size), so its destructor's close() unmaps
// nothing and exactly one object owns the mapping.
SharedBlock::SharedBlock(SharedBlock&& o) noexcept : data_(o.data_), size_(o.size_) {
    o.data_ = nullptr;
    o.size_ = 0;
}

SharedBlock& SharedBlock::operator=(SharedBlock&& o) noexcept {
    if (this != &o) {
        // Our own mapping is released before taking the other's, or it would never be unmapped;
        // the self check keeps a block from closing the mapping it is about to keep.
        close();
        data_ = o.data_;
        size_ = o.size_;
        o.data_ = nullptr;
        o.size_ = 0;
    }
    return *this;
}

bool SharedBlock::open(const std::string& path, size_t size, bool create) {
    // Any earlier mapping is dropped first, so a failed open leaves the block closed rather than
    // still showing the old file.
    close();
    // mmap refuses a zero length, so this is rejected up front with the same error code.
    if (size == 0) {
        errno = EINVAL;
        return false;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // errno is saved across ::close so the caller sees why fstat failed, not a later error.
        int e = errno;
        ::close(fd);
        errno = e;
        return false;
    }
    // A shorter file is extended with zeros; a longer one keeps its tail.
    if (static_cast<size_t>(st.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return false;
    }
    // The descriptor is closed right after mapping; a MAP_SHARED mapping stays valid without it.
    // errno is taken before close() so a mapping failure keeps its own cause.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int e = errno;
    ::close(fd);
    if (p == MAP_FAILED) {
        errno = e;
        return false;
    }
    data_ = static_cast<uint8_t*>(p);
    size_ = size;
    return true;
}

void SharedBlock::close() {
    // Closing twice is harmless: with no data nothing is unmapped.
    if (data_) munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace pb
