// The host link protocol and the engine's host channels.
#include "screen/link_codec.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace pb::screen {

namespace {

// 0xFE opens every two-byte escape pair, and the byte after it says which byte was meant.
constexpr uint8_t kEscapeMark = 0xFE;
constexpr uint8_t kEscapedEscape = 0xFD;
// Number of times the reset sequence is sent; a refused send also uses up one try.
constexpr int kResetTries = 4;

// Adds the first three header bytes mod 256 through the uint8_t cast, e.g. 0x80 + 0x84 + 0x86 =
// 0x18A gives 0x8A. Callers replace a kLinkEscape result with 0xFE themselves.
uint8_t header_sum(const uint8_t* h) { return static_cast<uint8_t>(h[0] + h[1] + h[2]); }

// A time-out returns -1, which never equals a byte value, so it counts as a wrong answer.
bool expect(LinkTransport& t, uint8_t want, int timeout_s) { return t.recv(timeout_s) == want; }

// Receives exactly n bytes; false on a time-out.
bool recv_bytes(LinkTransport& t, uint8_t* p, size_t n, int timeout_s) {
    for (size_t i = 0; i < n; i++) {
        int b = t.recv(timeout_s);
        if (b < 0) return false;
        p[i] = static_cast<uint8_t>(b);
    }
    return true;
}

// Stops at the first byte the transport refuses; the bytes before it are already on the link.
bool send_bytes(LinkTransport& t, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (!t.send(p[i])) return false;
    return true;
}

}  // namespace

// Each escaped byte costs one extra output byte, so n + 8 is only a starting reserve. Example:
// {0xFE, 0xFA, 0xFD} becomes FE FE FE FD FD.
std::vector<uint8_t> link_escape(const uint8_t* data, size_t n) {
    std::vector<uint8_t> out;
    out.reserve(n + 8);
    for (size_t i = 0; i < n; i++) {
        if (data[i] == kLinkEscape) {
            out.push_back(kEscapeMark);
            out.push_back(kEscapedEscape);
        } else if (data[i] == kEscapeMark) {
            out.push_back(kEscapeMark);
            out.push_back(kEscapeMark);
        } else {
            out.push_back(data[i]);
        }
    }
    return out;
}

// Reverses link_escape. out is cleared first, so after a failure it holds only the bytes decoded
// before the bad pair.
bool link_unescape(const uint8_t* data, size_t n, std::vector<uint8_t>* out) {
    out->clear();
    for (size_t i = 0; i < n; i++) {
        if (data[i] != kEscapeMark) {
            out->push_back(data[i]);
            continue;
        }
        // A 0xFE in the last position has no partner byte and fails.
        if (++i >= n) return false;
        if (data[i] == kEscapeMark) {
            out->push_back(kEscapeMark);
        } else if (data[i] == kEscapedEscape) {
            out->push_back(kLinkEscape);
        } else {
            return false;
        }
    }
    return true;
}

uint8_t link_sum(const uint8_t* p, size_t n) {
    uint8_t s = 0;
    for (size_t i = 0; i < n; i++) s = static_cast<uint8_t>(s + p[i]);
    return s == kLinkEscape ? kEscapeMark : s;
}

int link_send_request(LinkTransport& t, uint8_t command, const uint8_t* data, size_t n,
                      int timeout_s) {
    std::vector<uint8_t> esc = link_escape(data, n);
    // The check uses the escaped size because the header carries the escaped count. Seven bits per
    // header byte cap it at 16383, and the command must also fit in seven bits.
    if (esc.size() > static_cast<size_t>(kLinkMaxLength) || command >= 0x80) return 0xFF;
    uint8_t h[4];
    // Every header byte has its top bit set; e.g. an escaped length of 300 gives 0x82 (2) and 0xAC
    // (44).
    h[0] = static_cast<uint8_t>(0x80 | (esc.size() / 128));
    h[1] = static_cast<uint8_t>(0x80 | (esc.size() % 128));
    h[2] = static_cast<uint8_t>(0x80 | command);
    h[3] = header_sum(h);
    if (h[3] == kLinkEscape) h[3] = kEscapeMark;
    // The host must answer kLinkGo to the header before any data is sent. With no data the loop is
    // skipped, and this single Go ends the request.
    if (!send_bytes(t, h, 4) || !expect(t, kLinkGo, timeout_s)) return 0xFF;
    // Sends 512 escaped bytes per block, e.g. 1300 goes as 512, 512 and 276. Each block is
    // followed by its sum and waits for Go.
    for (size_t at = 0; at < esc.size(); at += kLinkBlock) {
        size_t len = std::min(esc.size() - at, static_cast<size_t>(kLinkBlock));
        if (!send_bytes(t, esc.data() + at, len) || !t.send(link_sum(esc.data() + at, len)))
            return 0xFF;
        if (!expect(t, kLinkGo, timeout_s)) return 0xFF;
    }
    return 0;
}

// The engine paces the sender: it sends kLinkAck before each block and once after the last, which
// matches the expects in link_send_reply.
int link_receive_reply(LinkTransport& t, std::vector<uint8_t>* reply, int timeout_s) {
    uint8_t h[4];
    if (!recv_bytes(t, h, 4, timeout_s)) return 0xFF;
    uint8_t want = header_sum(h);
    if (want == kLinkEscape) want = kEscapeMark;
    if (h[3] != want) {
        t.send(kLinkNak);
        return 0xFF;
    }
    // The reply header carries a plain 16-bit length rather than the request's two 7-bit fields.
    size_t len = get_be16(h);
    // All escaped bytes are gathered before unescaping, so an escape pair split across two blocks
    // still decodes.
    std::vector<uint8_t> esc(len);
    for (size_t at = 0; at < len; at += kLinkBlock) {
        size_t n = std::min(len - at, static_cast<size_t>(kLinkBlock));
        t.send(kLinkAck);
        uint8_t sum = 0;
        if (!recv_bytes(t, esc.data() + at, n, timeout_s) || !recv_bytes(t, &sum, 1, timeout_s) ||
            sum != link_sum(esc.data() + at, n)) {
            t.send(kLinkNak);
            return 0xFF;
        }
    }
    t.send(kLinkAck);
    std::vector<uint8_t> data;
    if (!link_unescape(esc.data(), esc.size(), &data)) return 0xFF;
    // Rebuilds the header with the unescaped length, puts the sender's third byte at index 2 and
    // leaves byte 3 zero.
    reply->assign(4, 0);
    put_be16(reply->data(), 0, static_cast<uint16_t>(data.size()));
    (*reply)[2] = h[2];
    reply->insert(reply->end(), data.begin(), data.end());
    return 0;
}

bool link_reset(LinkTransport& t, int timeout_s) {
    // The sequence starts with kLinkEscape, which escaped data never contains, so the host cannot
    // take it for data.
    static const uint8_t kSequence[3] = {kLinkEscape, 0xF0, 0xE6};
    t.pause_ms(1000);
    for (int i = 0; i < kResetTries; i++) {
        if (!send_bytes(t, kSequence, 3)) continue;
        if (expect(t, kLinkResetAnswer, timeout_s)) return true;
    }
    return false;
}

int link_receive_request(LinkTransport& t, uint8_t* command, std::vector<uint8_t>* data,
                         int timeout_s) {
    uint8_t h[4];
    if (!recv_bytes(t, h, 4, timeout_s)) return 0xFF;
    uint8_t want = header_sum(h);
    if (want == kLinkEscape) want = kEscapeMark;
    // Each request header byte must have its top bit set, and the sum is checked the same way as
    // in replies.
    if ((h[0] & 0x80) == 0 || (h[1] & 0x80) == 0 || (h[2] & 0x80) == 0 || h[3] != want) {
        t.send(kLinkNak);
        return 0xFF;
    }
    size_t len = static_cast<size_t>((h[0] & 0x7F) * 128 + (h[1] & 0x7F));
    *command = h[2] & 0x7F;
    // Go answers the header here, and answers each block inside the loop.
    t.send(kLinkGo);
    std::vector<uint8_t> esc(len);
    for (size_t at = 0; at < len; at += kLinkBlock) {
        size_t n = std::min(len - at, static_cast<size_t>(kLinkBlock));
        uint8_t sum = 0;
        if (!recv_bytes(t, esc.data() + at, n, timeout_s) || !recv_bytes(t, &sum, 1, timeout_s) ||
            sum != link_sum(esc.data() + at, n)) {
            t.send(kLinkNak);
            return 0xFF;
        }
        t.send(kLinkGo);
    }
    return link_unescape(esc.data(), esc.size(), data) ? 0 : 0xFF;
}

int link_send_reply(LinkTransport& t, uint8_t third, const uint8_t* data, size_t n, int timeout_s) {
    std::vector<uint8_t> esc = link_escape(data, n);
    // A reply's length field has 16 bits, so a reply may hold up to 65535 escaped bytes, more than
    // a request.
    if (esc.size() > 0xFFFF) return 0xFF;
    uint8_t h[4] = {0, 0, third, 0};
    put_be16(h, 0, static_cast<uint16_t>(esc.size()));
    h[3] = header_sum(h);
    if (h[3] == kLinkEscape) h[3] = kEscapeMark;
    if (!send_bytes(t, h, 4)) return 0xFF;
    for (size_t at = 0; at < esc.size(); at += kLinkBlock) {
        size_t len = std::min(esc.size() - at, static_cast<size_t>(kLinkBlock));
        // Waits for the engine's Ack before each block, and once more after the last block.
        if (!expect(t, kLinkAck, timeout_s)) return 0xFF;
        if (!send_bytes(t, esc.data() + at, len) || !t.send(link_sum(esc.data() + at, len)))
            return 0xFF;
    }
    return expect(t, kLinkAck, timeout_s) ? 0 : 0xFF;
}

int LinkChannel::exchange(uint8_t command, const uint8_t* data, size_t n, bool want_reply,
                          HostReply* reply, int timeout_s) {
    if (link_send_request(*t_, command, data, n, timeout_s) != 0) return 0xFF;
    if (!want_reply) return 0;
    HostReply scratch;
    // When the caller passes no buffer, the reply is still read off the link into scratch, so the
    // next exchange starts in step.
    return link_receive_reply(*t_, reply ? reply : &scratch, timeout_s);
}

namespace {

// Commands of the engine and the request codes they travel as.
constexpr uint8_t kCmdStart = 4;
constexpr uint8_t kCmdScanList = 5;
constexpr uint8_t kCmdScan = 6;
constexpr uint8_t kCmdFullScan = 14;
constexpr uint8_t kCmdInfo = 10;
// Each scan list entry is 8 bytes, and its value size is at byte 4.
constexpr int kEntryBlock = 8;
constexpr uint8_t kNextGroup = 255;
constexpr int kGroupPlaces = 254;

// Wraps bytes in the HostReply layout with the length capped at 0xFFFF; bytes 2 and 3 stay zero.
void to_reply(const std::vector<uint8_t>& data, HostReply* reply) {
    reply->assign(4, 0);
    size_t n = std::min<size_t>(data.size(), 0xFFFF);
    put_be16(reply->data(), 0, static_cast<uint16_t>(n));
    reply->insert(reply->end(), data.begin(), data.begin() + static_cast<long>(n));
}

}  // namespace

// Each byte b in 1..254 names place group*254 + (b-1) and is followed by that place's value bytes;
// 255 moves to the next group, so 255 then 47 is place 300. A zero byte, a place past the list or
// too few remaining bytes fails, and values copied before that stay in the image.
bool FrameChannel::apply_scan(const uint8_t* data, size_t n) {
    size_t group = 0;
    size_t i = 0;
    while (i < n) {
        uint8_t b = data[i++];
        if (b == kNextGroup) {
            group++;
            continue;
        }
        if (b == 0) return false;
        size_t place = group * kGroupPlaces + (b - 1);
        if (place >= sizes_.size()) return false;
        size_t sz = static_cast<size_t>(sizes_[place]);
        if (n - i < sz) return false;
        if (sz) std::memcpy(image_.data() + at_[place], data + i, sz);
        i += sz;
    }
    return true;
}

int FrameChannel::exchange(uint8_t command, const uint8_t* data, size_t n, bool want_reply,
                           HostReply* reply, int) {
    // Start forgets the list and the image; a full scan leaves both as they are.
    if (command == kCmdStart || command == kCmdFullScan) {
        if (command == kCmdStart) {
            sizes_.clear();
            at_.clear();
            image_.clear();
        }
    } else if (command == kCmdScanList) {
        sizes_.clear();
        at_.clear();
        size_t total = 0;
        // A trailing entry shorter than 8 bytes is ignored. Offsets accumulate, so sizes 1, 1, 2
        // give offsets 0, 1, 2 and a 4-byte image.
        for (size_t i = 0; i + kEntryBlock <= n; i += kEntryBlock) {
            at_.push_back(total);
            sizes_.push_back(data[i + 4]);
            total += data[i + 4];
        }
        // Every new list resets all values to zero.
        image_.assign(total, 0);
    }
    // The server's listing request is the point reference as a 16-bit
    // number (high byte first) and the mnemonic ended by a space; the
    // engine's is the information text "NAME (n)...".
    std::vector<uint8_t> listing;
    // Example: "TEMP1 (258) ..." becomes 0x01 0x02 followed by "TEMP1 ". With no '(' the index is
    // 0, and with no space the whole text is the name.
    if (command == kCmdInfo) {
        std::string text(reinterpret_cast<const char*>(data), n);
        std::string name = text.substr(0, text.find(' '));
        size_t open = text.find('(');
        int index = open == std::string::npos ? 0 : std::atoi(text.c_str() + open + 1);
        // listing is declared outside this block so that data, pointed at it below, stays valid
        // through send_.
        listing.clear();
        append_be16(&listing, static_cast<uint16_t>(index));
        listing.insert(listing.end(), name.begin(), name.end());
        listing.push_back(' ');
        data = listing.data();
        n = listing.size();
    }
    std::vector<uint8_t> got;
    // Requests without a reply on the server side travel without waiting.
    bool server_replies =
        !(command == kCmdStart || command == kCmdScanList || command == kCmdFullScan);
    // Start, list and full-scan frames never ask for a reply, so an engine that wants one gets a
    // zero-length reply.
    if (!send_(command, data, n, server_replies && want_reply, &got)) return 0xFF;
    if (!want_reply) return 0;
    HostReply scratch;
    HostReply* r = reply ? reply : &scratch;
    // The changes are merged into the image, and the engine gets the whole image rather than the
    // changes.
    if (command == kCmdScan) {
        if (!apply_scan(got.data(), got.size())) return 0xFF;
        to_reply(image_, r);
        return 0;
    }
    to_reply(got, r);
    return 0;
}

}  // namespace pb::screen
