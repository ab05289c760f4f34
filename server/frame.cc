// Frame send and receive over a stream socket.
#include "server/frame.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pb {

void FrameBuffer::assign(uint8_t c, const void* src, size_t n) {
    if (n > size_t(kFrameMaxData)) n = kFrameMaxData;
    set_code(c);
    set_length(int(n));
    bytes[3] = 0;
    if (n) std::memmove(data(), src, n);
    data()[n] = 0;
}

const char* net_status_text(NetStatus s) {
    switch (s) {
        case NetStatus::ok:
            return "ok";
        case NetStatus::closed:
            return "connection closed";
        case NetStatus::error:
            return "socket error";
        case NetStatus::bad_length:
            return "bad frame length";
        case NetStatus::timeout:
            return "timed out";
        case NetStatus::short_write:
            return "short write";
    }
    return "?";
}

std::vector<int> frame_pieces(int length) {
    std::vector<int> out{kFrameHeader};
    for (int left = length; left > 0; left -= kFramePiece)
        out.push_back(left < kFramePiece ? left : kFramePiece);
    return out;
}

bool write_frame_pieces(const FrameBuffer& f, const PieceSink& sink, SendStage* stage) {
    if (stage) *stage = SendStage::none;
    int n = f.length();
    if (n < 0) return true;
    std::vector<int> pieces = frame_pieces(n);
    const uint8_t* p = f.bytes;
    if (!sink(p, kFrameHeader)) {
        if (stage) *stage = SendStage::header;
        return false;
    }
    p = f.data();
    for (size_t i = 1; i < pieces.size(); i++) {
        if (!sink(p, size_t(pieces[i]))) {
            if (stage)
                *stage = i + 1 == pieces.size() ? SendStage::last_piece : SendStage::middle_piece;
            return false;
        }
        p += pieces[i];
    }
    return true;
}

static bool default_wait(int fd, bool for_write) {
    pollfd p{fd, short(for_write ? POLLOUT : POLLIN), 0};
    for (;;) {
        int r = poll(&p, 1, -1);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

FdWaiter poll_waiter(int timeout_ms) {
    return [timeout_ms](int fd, bool for_write) {
        pollfd p{fd, short(for_write ? POLLOUT : POLLIN), 0};
        for (;;) {
            int r = poll(&p, 1, timeout_ms);
            if (r > 0) return true;
            if (r == 0) return false;
            if (errno != EINTR) return false;
        }
    };
}

// Writes all n bytes, waiting while the socket is full.
// `more` tells the kernel that further pieces follow, so that the header
// and a short data piece leave in one segment.
static NetStatus send_all(int fd, const uint8_t* p, size_t n, const FdWaiter& wait, bool more) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        if (w > 0) {
            p += w;
            n -= size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!(wait ? wait(fd, true) : default_wait(fd, true))) return NetStatus::timeout;
            continue;
        }
        return NetStatus::error;
    }
    return NetStatus::ok;
}

// Sends the header and a data part of at most one piece in one call (a
// frame is one system call and one segment in the common case). A short
// frame is put together behind the header and sent as one run of bytes
// (cheaper than gathering two); a longer one is gathered from the buffer.
// Returns the bytes that went out, or -1 with errno set when none did.
static ssize_t send_header_and_data(int fd, const FrameBuffer& f, size_t data_len) {
    constexpr size_t kJoined = 2048;
    if (data_len <= kJoined) {
        uint8_t joined[kFrameHeader + kJoined];
        std::memcpy(joined, f.bytes, size_t(kFrameHeader));
        std::memcpy(joined + kFrameHeader, f.data(), data_len);
        for (;;) {
            ssize_t w = send(fd, joined, size_t(kFrameHeader) + data_len, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            return w;
        }
    }
    iovec iov[2];
    iov[0].iov_base = const_cast<uint8_t*>(f.bytes);
    iov[0].iov_len = size_t(kFrameHeader);
    iov[1].iov_base = const_cast<uint8_t*>(f.data());
    iov[1].iov_len = data_len;
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = 2;
    for (;;) {
        ssize_t w = sendmsg(fd, &m, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        return w;
    }
}

NetStatus send_frame(int fd, const FrameBuffer& f, const FdWaiter& wait, SendStage* stage) {
    NetStatus st = NetStatus::ok;
    if (f.length() > 0 && f.length() <= kFramePiece) {
        // One piece of data: the whole frame in one call; what a full
        // socket left behind is sent as the rest of the same piece.
        if (stage) *stage = SendStage::none;
        size_t data_len = size_t(f.length());
        ssize_t w = send_header_and_data(fd, f, data_len);
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) w = 0;
        if (w < 0) {
            if (stage) *stage = SendStage::header;
            return NetStatus::error;
        }
        size_t sent = size_t(w);
        if (sent < size_t(kFrameHeader)) {
            st = send_all(fd, f.bytes + sent, size_t(kFrameHeader) - sent, wait, true);
            if (st != NetStatus::ok) {
                if (stage) *stage = SendStage::header;
                return st;
            }
            sent = size_t(kFrameHeader);
        }
        size_t done = sent - size_t(kFrameHeader);
        st = send_all(fd, f.data() + done, data_len - done, wait, false);
        if (st != NetStatus::ok && stage) *stage = SendStage::last_piece;
        return st;
    }
    size_t left = f.length() > 0 ? size_t(kFrameHeader + f.length()) : size_t(kFrameHeader);
    bool ok = write_frame_pieces(
        f,
        [&](const uint8_t* p, size_t n) {
            left -= n;
            st = send_all(fd, p, n, wait, left > 0);
            return st == NetStatus::ok;
        },
        stage);
    return ok ? NetStatus::ok : st;
}

// Makes at least `need` bytes available from start_.
NetStatus FrameReader::fill(int fd, size_t need, const FdWaiter& wait) {
    if (end_ - start_ >= need) return NetStatus::ok;
    if (start_ > 0) {
        std::memmove(buf_, buf_ + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (wait_first_ && wait && !wait(fd, false)) return NetStatus::timeout;
    while (end_ < need) {
        ssize_t r = recv(fd, buf_ + end_, kSize - end_, 0);
        if (r > 0) {
            end_ += size_t(r);
            continue;
        }
        if (r == 0) return NetStatus::closed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!(wait ? wait(fd, false) : default_wait(fd, false))) return NetStatus::timeout;
            continue;
        }
        return NetStatus::error;
    }
    return NetStatus::ok;
}

NetStatus FrameReader::read(int fd, FrameBuffer* f, const FdWaiter& wait) {
    NetStatus st = fill(fd, kFrameHeader, wait);
    if (st != NetStatus::ok) return st;
    std::memcpy(f->bytes, buf_ + start_, kFrameHeader);
    f->bytes[3] = 0;
    int n = f->length();
    if (n < 0) return NetStatus::bad_length;
    st = fill(fd, size_t(kFrameHeader + n), wait);
    if (st != NetStatus::ok) return st;
    std::memcpy(f->data(), buf_ + start_ + kFrameHeader, size_t(n));
    f->data()[n] = 0;
    start_ += size_t(kFrameHeader + n);
    if (start_ == end_) start_ = end_ = 0;
    return NetStatus::ok;
}

}  // namespace pb
