// The host link: the byte-oriented request and reply protocol between the
// screen engine and the host that keeps the data points, over an abstract
// byte transport, plus the channels through which the engine's host
// requests travel (the link itself, the client's server connection, or
// nothing at all in the print spooler).
//
// Request (engine to host):
//
//   OFFSET SIZE FIELD
//        0    1 0x80 | (length / 128)     length = data bytes after escaping
//        1    1 0x80 | (length % 128)
//        2    1 0x80 | command
//        3    1 (byte 0 + byte 1 + byte 2) mod 256
//   the host answers 0x01; then the escaped data in blocks of at most 512
//   bytes, each followed by its byte sum mod 256, each answered by 0x01.
//
// Reply (host to engine):
//
//   OFFSET SIZE FIELD
//        0    1 length, high byte        length = data bytes after escaping
//        1    1 length, low byte
//        2    1 third byte (kept as the reply's code)
//        3    1 (byte 0 + byte 1 + byte 2) mod 256
//   a bad header sum is answered 0x00; otherwise the engine answers 0xFF
//   before each block of at most 512 bytes + byte sum, 0x00 to a bad block;
//   after the last block the engine sends 0xFF.
//
// Escaping (both directions): kLinkEscape becomes 0xFE 0xFD, 0xFE becomes
// 0xFE 0xFE; a sum byte equal to kLinkEscape is sent as 0xFE. The escape
// byte is the first byte of the reset sequence, so a reset can never be
// mistaken for data.
//
// Reset after a failure: after a one-second pause, up to 4 times send
// 0xFA 0xF0 0xE6 and wait for 0x80.
//
// A received reply is kept in a HostReply laid out as the wire header:
// bytes 0-1 the data length (big-endian), byte 2 the third byte, byte 3
// unused, data from byte 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/byte_order.h"

namespace pb::screen {

constexpr uint8_t kLinkEscape = 0xFA;
constexpr int kLinkBlock = 512;
constexpr uint8_t kLinkGo = 0x01;
constexpr uint8_t kLinkAck = 0xFF;
constexpr uint8_t kLinkNak = 0x00;
constexpr uint8_t kLinkResetAnswer = 0x80;
constexpr int kLinkMaxLength = 127 * 128 + 127;  // largest length of a request header
constexpr int kLinkDefaultTimeout = 4;           // reply time-out, seconds

// The two operations a link offers. recv returns the byte, or -1 when none
// came within timeout_s seconds.
class LinkTransport {
  public:
    virtual ~LinkTransport() = default;
    virtual bool send(uint8_t b) = 0;
    virtual int recv(int timeout_s) = 0;
    virtual void pause_ms(int ms) = 0;
};

// Escaping and unescaping of data; unescape returns false on a dangling or
// unknown escape pair.
std::vector<uint8_t> link_escape(const uint8_t* data, size_t n);
bool link_unescape(const uint8_t* data, size_t n, std::vector<uint8_t>* out);
// The sum byte as sent: sum mod 256, kLinkEscape replaced by 0xFE.
uint8_t link_sum(const uint8_t* p, size_t n);

// Engine side. Sends one request; 0 on success, 0xFF on failure (any
// answer but 0x01, a time-out, or data too long for the header).
int link_send_request(LinkTransport& t, uint8_t command, const uint8_t* data, size_t n,
                      int timeout_s);
// Receives one reply into `reply` (header layout above, data unescaped).
// 0 or 0xFF.
int link_receive_reply(LinkTransport& t, std::vector<uint8_t>* reply, int timeout_s);
// The reset sequence; true when the host answered 0x80.
bool link_reset(LinkTransport& t, int timeout_s);

// Host side (the counterpart, used by link hosts and tests).
// Receives one request: its command and unescaped data. 0 or 0xFF.
int link_receive_request(LinkTransport& t, uint8_t* command, std::vector<uint8_t>* data,
                         int timeout_s);
// Sends one reply. 0 or 0xFF.
int link_send_reply(LinkTransport& t, uint8_t third, const uint8_t* data, size_t n, int timeout_s);

using HostReply = std::vector<uint8_t>;
inline int host_reply_length(const HostReply& r) { return r.size() < 4 ? 0 : get_be16(r.data()); }
inline const uint8_t* host_reply_data(const HostReply& r) { return r.data() + 4; }

// Where the engine's host requests go. exchange() sends a request and,
// when want_reply, receives its reply; it returns 0 or 0xFF (failed).
class HostChannel {
  public:
    virtual ~HostChannel() = default;
    virtual int exchange(uint8_t command, const uint8_t* data, size_t n, bool want_reply,
                         HostReply* reply, int timeout_s) = 0;
    // Recovers the link after a failure; false when it cannot be recovered.
    virtual bool reset() { return true; }
};

// The host link over a byte transport.
class LinkChannel : public HostChannel {
  public:
    explicit LinkChannel(LinkTransport* t) : t_(t) {}
    int exchange(uint8_t command, const uint8_t* data, size_t n, bool want_reply, HostReply* reply,
                 int timeout_s) override;
    bool reset() override { return link_reset(*t_, 1); }

  private:
    LinkTransport* t_;
};

// No transport (the print spooler): sending does nothing, nothing is
// received, so a request that waits for a reply fails, and so does the
// reset.
class NullChannel : public HostChannel {
  public:
    int exchange(uint8_t, const uint8_t*, size_t, bool want_reply, HostReply*, int) override {
        return want_reply ? 0xFF : 0;
    }
    bool reset() override { return false; }
};

// The client: requests travel as frames of the wire protocol over the
// server connection. `send` sends one frame (code, data) and, when
// want_reply, leaves the reply frame's data in *reply_data; it returns
// false on a failed exchange.
//
// The server's scan reply holds only the values that changed, each after
// its place in the scan list (1..254, 255 starts the next group of 254).
// This channel keeps the value image of the scan list set by command 5 and
// hands the engine the whole image, so the engine sees every field's value
// in list order as the link delivers it.
class FrameChannel : public HostChannel {
  public:
    using Send = std::function<bool(uint8_t code, const uint8_t* data, size_t n, bool want_reply,
                                    std::vector<uint8_t>* reply_data)>;
    explicit FrameChannel(Send send) : send_(std::move(send)) {}
    int exchange(uint8_t command, const uint8_t* data, size_t n, bool want_reply, HostReply* reply,
                 int timeout_s) override;

    // Applies a scan reply to the value image; false when it does not fit
    // the scan list.
    bool apply_scan(const uint8_t* data, size_t n);
    const std::vector<uint8_t>& image() const { return image_; }

  private:
    Send send_;
    std::vector<int> sizes_;  // value size of each scan list place
    std::vector<size_t> at_;  // offset of each place in the image
    std::vector<uint8_t> image_;
};

}  // namespace pb::screen
