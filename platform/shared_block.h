// Named blocks of shared memory, per site: each block is a file in the
// site's exe folder mapped MAP_SHARED, created zero-filled at its exact
// size when missing. All processes of a site see the same bytes at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pb {

class SharedBlock {
  public:
    SharedBlock() = default;
    ~SharedBlock();
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;
    SharedBlock(SharedBlock&& o) noexcept;
    SharedBlock& operator=(SharedBlock&& o) noexcept;

    // Maps host file `path` of `size` bytes; creates it zero-filled when
    // missing and extends a shorter one. create=false maps only an existing
    // file. Returns false (errno set) on failure.
    bool open(const std::string& path, size_t size, bool create = true);
    void close();

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool is_open() const { return data_ != nullptr; }

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace pb
