// Byte order of the numbers the system stores and sends: little- and
// big-endian 16-, 32- and 64-bit integers and IEEE floats, read from and
// written to a byte buffer at an offset. Record files, index files, the
// shared blocks and the host's slots hold little-endian numbers; the wire's
// frame lengths, data point addresses, display records and stock references
// are big-endian. A stored number is never copied in the machine's own
// order: it always goes through these accessors.
//
// `p` is the start of the buffer (a record, a frame, a page), `off` the
// field's offset from it; the caller has checked that the field lies inside
// the buffer. Header only, below every other folder.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace pb {

namespace byte_order_detail {
inline const uint8_t* at(const void* p, size_t off) { return static_cast<const uint8_t*>(p) + off; }
inline uint8_t* at(void* p, size_t off) { return static_cast<uint8_t*>(p) + off; }
}  // namespace byte_order_detail

// ---- little-endian ---------------------------------------------------------

inline uint16_t get_u16(const void* p, size_t off = 0) {
    const uint8_t* b = byte_order_detail::at(p, off);
    return uint16_t(b[0] | b[1] << 8);
}
inline uint32_t get_u32(const void* p, size_t off = 0) {
    const uint8_t* b = byte_order_detail::at(p, off);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline uint64_t get_u64(const void* p, size_t off = 0) {
    return uint64_t(get_u32(p, off)) | uint64_t(get_u32(p, off + 4)) << 32;
}
inline int16_t get_i16(const void* p, size_t off = 0) { return int16_t(get_u16(p, off)); }
inline int32_t get_i32(const void* p, size_t off = 0) { return int32_t(get_u32(p, off)); }
inline int64_t get_i64(const void* p, size_t off = 0) { return int64_t(get_u64(p, off)); }
inline float get_f32(const void* p, size_t off = 0) {
    return std::bit_cast<float>(get_u32(p, off));
}
inline double get_f64(const void* p, size_t off = 0) {
    return std::bit_cast<double>(get_u64(p, off));
}

inline void put_u16(void* p, size_t off, uint16_t v) {
    uint8_t* b = byte_order_detail::at(p, off);
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
}
inline void put_u32(void* p, size_t off, uint32_t v) {
    uint8_t* b = byte_order_detail::at(p, off);
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
    b[2] = uint8_t(v >> 16);
    b[3] = uint8_t(v >> 24);
}
inline void put_u64(void* p, size_t off, uint64_t v) {
    put_u32(p, off, uint32_t(v));
    put_u32(p, off + 4, uint32_t(v >> 32));
}
inline void put_i16(void* p, size_t off, int16_t v) { put_u16(p, off, uint16_t(v)); }
inline void put_i32(void* p, size_t off, int32_t v) { put_u32(p, off, uint32_t(v)); }
inline void put_i64(void* p, size_t off, int64_t v) { put_u64(p, off, uint64_t(v)); }
inline void put_f32(void* p, size_t off, float v) { put_u32(p, off, std::bit_cast<uint32_t>(v)); }
inline void put_f64(void* p, size_t off, double v) { put_u64(p, off, std::bit_cast<uint64_t>(v)); }

// ---- big-endian ------------------------------------------------------------

inline uint16_t get_be16(const void* p, size_t off = 0) {
    const uint8_t* b = byte_order_detail::at(p, off);
    return uint16_t(b[0] << 8 | b[1]);
}
inline uint32_t get_be32(const void* p, size_t off = 0) {
    const uint8_t* b = byte_order_detail::at(p, off);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}
inline uint64_t get_be64(const void* p, size_t off = 0) {
    return uint64_t(get_be32(p, off)) << 32 | uint64_t(get_be32(p, off + 4));
}
inline float get_be_f32(const void* p, size_t off = 0) {
    return std::bit_cast<float>(get_be32(p, off));
}
inline double get_be_f64(const void* p, size_t off = 0) {
    return std::bit_cast<double>(get_be64(p, off));
}

inline void put_be16(void* p, size_t off, uint16_t v) {
    uint8_t* b = byte_order_detail::at(p, off);
    b[0] = uint8_t(v >> 8);
    b[1] = uint8_t(v);
}
inline void put_be32(void* p, size_t off, uint32_t v) {
    uint8_t* b = byte_order_detail::at(p, off);
    b[0] = uint8_t(v >> 24);
    b[1] = uint8_t(v >> 16);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
}
inline void put_be64(void* p, size_t off, uint64_t v) {
    put_be32(p, off, uint32_t(v >> 32));
    put_be32(p, off + 4, uint32_t(v));
}
inline void put_be_f32(void* p, size_t off, float v) {
    put_be32(p, off, std::bit_cast<uint32_t>(v));
}
inline void put_be_f64(void* p, size_t off, double v) {
    put_be64(p, off, std::bit_cast<uint64_t>(v));
}

// ---- appending to a growing buffer (std::string, std::vector<uint8_t>) ----

namespace byte_order_detail {
// Grows the buffer by n bytes; the offset of the new bytes.
template <class Buffer>
size_t grow(Buffer* b, size_t n) {
    size_t at = b->size();
    b->resize(at + n);
    return at;
}
}  // namespace byte_order_detail

template <class Buffer>
void append_u16(Buffer* b, uint16_t v) {
    size_t at = byte_order_detail::grow(b, 2);  // before data(): resizing moves it
    put_u16(b->data(), at, v);
}
template <class Buffer>
void append_u32(Buffer* b, uint32_t v) {
    size_t at = byte_order_detail::grow(b, 4);  // before data(): resizing moves it
    put_u32(b->data(), at, v);
}
template <class Buffer>
void append_be16(Buffer* b, uint16_t v) {
    size_t at = byte_order_detail::grow(b, 2);  // before data(): resizing moves it
    put_be16(b->data(), at, v);
}
template <class Buffer>
void append_be32(Buffer* b, uint32_t v) {
    size_t at = byte_order_detail::grow(b, 4);  // before data(): resizing moves it
    put_be32(b->data(), at, v);
}

}  // namespace pb
