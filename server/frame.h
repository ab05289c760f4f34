// Wire frames of the client/server protocol, shared by the server, the link
// server and the client library.
//
// A frame on the wire:
//
//   OFFSET SIZE FIELD
//        0    1 data length, high byte   (signed 16-bit: 0 to 32767)
//        1    1 data length, low byte
//        2    1 code
//        3    n data
//
// In memory both sides keep a frame in a FrameBuffer laid out as
//
//   OFFSET SIZE FIELD
//        0    1 data length, high byte
//        1    1 data length, low byte
//        2    1 code
//        3    1 unused
//        4    n data; one spare byte behind the largest data for a NUL
//
// A sender writes the 3 header bytes in one send, then the data in pieces of
// at most 32050 bytes. A length whose high bit is set is negative: the
// receiver treats it as a protocol violation and the server uses it in its
// reply buffer to mean "send no reply".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_order.h"

namespace pb {

constexpr int kFrameHeader = 3;
constexpr int kFrameDataOffset = 4;
constexpr int kFrameMaxData = 32767;
constexpr int kFramePiece = 32050;
constexpr int kFrameBufferSize = kFrameDataOffset + kFrameMaxData + 1;

struct FrameBuffer {
    uint8_t bytes[kFrameBufferSize];

    // The signed 16-bit length as it stands in bytes 0 and 1.
    int16_t length() const { return int16_t(get_be16(bytes)); }
    void set_length(int n) { put_be16(bytes, 0, uint16_t(n)); }
    uint8_t code() const { return bytes[2]; }
    void set_code(uint8_t c) { bytes[2] = c; }
    uint8_t* data() { return bytes + kFrameDataOffset; }
    const uint8_t* data() const { return bytes + kFrameDataOffset; }
    // True when the length marks "no reply" (high byte 128 or more).
    bool suppressed() const { return bytes[0] >= 128; }
    // Sets code, length and copies data in (n clamped to 0..kFrameMaxData).
    void assign(uint8_t code, const void* src, size_t n);
    std::string_view view() const {
        int n = length();
        return std::string_view(reinterpret_cast<const char*>(data()), n > 0 ? size_t(n) : 0);
    }
};

enum class NetStatus {
    ok = 0,
    closed,       // the peer closed the connection
    error,        // a socket error (errno kept)
    bad_length,   // a received length was negative
    timeout,      // the wait callback gave up
    short_write,  // a send moved fewer bytes than asked
};

const char* net_status_text(NetStatus s);

// Waits until fd is readable (or writable when `for_write`); returns false
// to give up. The server pumps its event loop here; the client polls with
// a time-out. A null waiter blocks in poll() without limit.
using FdWaiter = std::function<bool(int fd, bool for_write)>;

// Which piece of a send failed, for the server's error texts.
enum class SendStage { none, header, middle_piece, last_piece };

// The sizes of the sends that carry a frame of `length` data bytes: the
// 3-byte header, then pieces of at most 32050 bytes.
std::vector<int> frame_pieces(int length);

// Writes the frame in `f` through `sink`, one call per piece of
// frame_pieces(); stops at the first piece the sink refuses and names it.
using PieceSink = std::function<bool(const uint8_t* p, size_t n)>;
bool write_frame_pieces(const FrameBuffer& f, const PieceSink& sink, SendStage* stage);

// Sends the frame held in `f` as it stands: the 3 header bytes, then
// length() data bytes in pieces of at most 32050 bytes. A frame of one
// piece leaves in one call (header and data together); a longer one sends
// the header, then each piece. A negative length sends nothing and returns
// ok. *stage tells which part failed.
NetStatus send_frame(int fd, const FrameBuffer& f, const FdWaiter& wait,
                     SendStage* stage = nullptr);

// The frame receiver: keeps what one recv() brought beyond the current
// frame, so that a frame usually costs one system call. read() hands out
// one frame into `f`: 3 header bytes, then the data, with a NUL put behind
// the data. A negative length is bad_length. One reader serves one
// connection for its whole life, as bytes may wait in it.
class FrameReader {
  public:
    NetStatus read(int fd, FrameBuffer* f, const FdWaiter& wait);
    // Bytes received but not yet handed out.
    size_t pending() const { return end_ - start_; }
    // Wait for readiness before reading when nothing is buffered (for a
    // non-blocking socket that is usually empty between requests: saves the
    // read that would only report "would block").
    void set_wait_first(bool on) { wait_first_ = on; }

  private:
    NetStatus fill(int fd, size_t need, const FdWaiter& wait);
    static constexpr size_t kSize = 2 * kFrameBufferSize;
    uint8_t buf_[kSize];
    size_t start_ = 0, end_ = 0;
    bool wait_first_ = false;
};

// A waiter that polls with a time-out in milliseconds (-1: none).
FdWaiter poll_waiter(int timeout_ms);

}  // namespace pb
