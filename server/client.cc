// Client side of the wire protocol.
#include "server/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/byte_order.h"

namespace pb {

// The final return covers values outside the enumerators.
const char* client_status_text(ClientStatus s) {
    switch (s) {
        case ClientStatus::ok:
            return "ok";
        case ClientStatus::connect_failed:
            return "cannot connect";
        case ClientStatus::not_connected:
            return "not connected";
        case ClientStatus::net:
            return "connection lost";
        case ClientStatus::refused:
            return "logon refused";
        case ClientStatus::revision:
            return "server wants another revision";
        case ClientStatus::bad_reply:
            return "unexpected reply";
    }
    return "?";
}

Client::~Client() { close(); }

// This may be called any number of times; fd_ of -1 marks the client as not connected.
void Client::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Every network failure goes through here, so after it the client is not connected.
ClientStatus Client::fail(ClientStatus s) {
    close();
    return s;
}

ClientStatus Client::connect(const std::string& address, int port, int timeout_ms) {
    close();
    timeout_ms_ = timeout_ms;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    // On a failed connect errno says why (0: the address does not resolve).
    if (getaddrinfo(address.c_str(), service.c_str(), &hints, &res) != 0 || !res) {
        errno = 0;
        return ClientStatus::connect_failed;
    }
    // A non-blocking socket lets the connect below be bounded by poll. adopt then sets the
    // blocking mode it needs.
    int fd = socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        freeaddrinfo(res);
        return ClientStatus::connect_failed;
    }
    int r = ::connect(fd, res->ai_addr, res->ai_addrlen);
    freeaddrinfo(res);
    if (r != 0 && errno != EINPROGRESS) {
        int e = errno;
        ::close(fd);
        errno = e;
        return ClientStatus::connect_failed;
    }
    if (r != 0) {
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        int ready = poll(&p, 1, timeout_ms);
        // The connect has finished when poll reports the socket writable and SO_ERROR is 0.
        if (ready != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err) {
            ::close(fd);
            // errno becomes ETIMEDOUT when poll timed out. Otherwise it becomes the socket's
            // error, or, when that is 0, the errno left by poll or getsockopt.
            errno = ready == 0 ? ETIMEDOUT : err ? err : errno;
            return ClientStatus::connect_failed;
        }
    }
    return adopt(fd, timeout_ms);
}

// An already connected descriptor is taken over, and a different current one is closed first.
// TCP_NODELAY sends each frame at once. A new FrameReader drops bytes buffered from an earlier
// connection.
ClientStatus Client::adopt(int fd, int timeout_ms) {
    if (fd < 0) return ClientStatus::not_connected;
    if (fd != fd_) close();
    timeout_ms_ = timeout_ms;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (waiter_) {
        // The waiter runs the caller's event loop while the socket is busy.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    } else {
        // From here on the socket blocks, bounded by the time-out.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (!waiter_ && timeout_ms >= 0) {
        // 2500 ms becomes 2 s and 500000 µs. A negative time-out sets no limit, so calls may block
        // indefinitely.
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    fd_ = fd;
    reader_ = std::make_unique<FrameReader>();
    return ClientStatus::ok;
}

// The wait of a blocking socket: a send or receive that reports "would
// block" has run out of time.
static const FdWaiter& no_wait() {
    static const FdWaiter w = [](int, bool) { return false; };
    return w;
}

ClientStatus Client::send(uint8_t code, const void* data, size_t n) {
    if (fd_ < 0) return ClientStatus::not_connected;
    // An oversized payload is refused before anything is sent, and the connection stays open.
    if (n > size_t(kFrameMaxData)) return ClientStatus::bad_reply;
    out_.assign(code, data, n);
    return send_out();
}

ClientStatus Client::send_out() {
    // The waiter when one is set, otherwise no_wait, decides what a would-block means.
    if (send_frame(fd_, out_, waiter_ ? waiter_ : no_wait()) != NetStatus::ok)
        return fail(ClientStatus::net);
    return ClientStatus::ok;
}

ClientStatus Client::receive() {
    if (fd_ < 0) return ClientStatus::not_connected;
    if (reader_->read(fd_, &reply_, waiter_ ? waiter_ : no_wait()) != NetStatus::ok)
        return fail(ClientStatus::net);
    return ClientStatus::ok;
}

// The reply text is copied into out only when both the send and the receive succeed.
ClientStatus Client::request(uint8_t code, const void* data, size_t n, std::string* out) {
    ClientStatus s = send(code, data, n);
    if (s == ClientStatus::ok) s = receive();
    if (s == ClientStatus::ok && out) *out = std::string(reply_.view());
    return s;
}

ClientStatus Client::logon(const std::string& site, const std::string& user,
                           const std::string& password, LogonReply* r,
                           const std::string& revision) {
    // Site a, user b, password c and revision d give a,b,c,d, with each field followed by a comma.
    std::string req = site + "," + user + "," + password + "," + revision + ",";
    std::string data;
    ClientStatus s = request(1, req.data(), req.size(), &data);
    if (s != ClientStatus::ok) return s;
    *r = LogonReply{};
    r->text = data;
    // A reply starting with Rev means the server wants another revision; it is checked before the
    // echo.
    if (data.compare(0, 3, "Rev") == 0) return ClientStatus::revision;
    // An accepted reply starts with the request echoed in full and must carry more bytes after it.
    if (data.size() <= req.size() || data.compare(0, req.size(), req) != 0)
        return ClientStatus::refused;
    r->echo = req;
    size_t nul = data.find('\0', req.size());
    // After the echo come the rights text up to a zero byte, four clock bytes and an optional card
    // byte. A 9-byte echo with rights RW puts the zero at 11 and the clock at 12 to 15, so at
    // least 16 bytes are needed.
    if (nul == std::string::npos || nul + 5 > data.size()) return ClientStatus::bad_reply;
    r->rights = data.substr(req.size(), nul - req.size());
    r->clock = int32_t(get_u32(data.data(), nul + 1));
    if (nul + 5 < data.size()) r->card_byte = uint8_t(data[nul + 5]);
    return ClientStatus::ok;
}

// The result is two zero bytes followed by the record number as a 32-bit field, 6 bytes in all.
std::string Client::number_data(int32_t recno) {
    std::string d(2, '\0');
    append_u32(&d, uint32_t(recno));
    return d;
}

std::string Client::write_data(int32_t recno, std::string_view rec) {
    std::string d = number_data(recno);
    d.append(rec);
    return d;
}

std::string Client::record_request(int file, int op, std::string_view op_data) {
    std::string req;
    req.push_back(char(file));
    req.push_back(char(op));
    req.append(op_data);
    return req;
}

void Client::parse_record_reply(std::string_view data, int32_t* result, std::string* record) {
    // Fewer than 4 bytes give a result of -1. The record is whatever follows the first four bytes,
    // and empty when nothing does.
    if (result) *result = data.size() >= 4 ? int32_t(get_u32(data.data())) : -1;
    // assign() keeps the caller's buffer for a string read again and again.
    if (record) record->assign(data.size() > 4 ? data.substr(4) : std::string_view());
}

std::string Client::block_request(const std::string& name, uint32_t block, int32_t size,
                                  std::string_view bytes) {
    // The layout is the name, a zero byte, the block number, the size, and the data bytes for a
    // write.
    std::string req = name;
    req.push_back('\0');
    append_u32(&req, block);
    append_u32(&req, uint32_t(size));
    req.append(bytes);
    return req;
}

ClientStatus Client::parse_block_reply(std::string_view data, uint32_t* count, std::string* bytes) {
    if (data.size() < 4) return ClientStatus::bad_reply;
    uint32_t n = get_u32(data.data());
    if (count) *count = n;
    if (bytes) {
        // A count larger than the bytes present is refused. data.size() is at least 4 here, so the
        // subtraction cannot wrap.
        if (n > data.size() - 4) return ClientStatus::bad_reply;
        *bytes = std::string(data.substr(4, n));
    }
    return ClientStatus::ok;
}

ClientStatus Client::record(int file, int op, std::string_view op_data, int32_t* result,
                            std::string* record, std::string* raw) {
    if (fd_ < 0) return ClientStatus::not_connected;
    // File and op take two bytes of the frame, so op_data may use at most kFrameMaxData - 2.
    if (op_data.size() > size_t(kFrameMaxData) - 2) return ClientStatus::bad_reply;
    // The request is laid out in the frame buffer itself, the reply read
    // from the receive buffer: no copies on the way.
    size_t n = 2 + op_data.size();
    // The frame is filled in place as code 16, then a length of 2 plus op_data, then the file and
    // op bytes ahead of op_data.
    out_.set_code(16);
    out_.set_length(int(n));
    out_.bytes[3] = 0;
    out_.data()[0] = uint8_t(file);
    out_.data()[1] = uint8_t(op);
    if (!op_data.empty()) std::memcpy(out_.data() + 2, op_data.data(), op_data.size());
    out_.data()[n] = 0;
    ClientStatus s = send_out();
    if (s == ClientStatus::ok) s = receive();
    if (s != ClientStatus::ok) return s;
    std::string_view data = reply_.view();
    if (raw) raw->assign(data);
    parse_record_reply(data, result, record);
    return ClientStatus::ok;
}

ClientStatus Client::read_block(const std::string& name, uint32_t block, int32_t size,
                                std::string* bytes) {
    std::string req = block_request(name, block, size);
    std::string data;
    ClientStatus s = request(18, req.data(), req.size(), &data);
    if (s != ClientStatus::ok) return s;
    return parse_block_reply(data, nullptr, bytes);
}

ClientStatus Client::write_block(const std::string& name, uint32_t block, int32_t size,
                                 std::string_view bytes, uint32_t* written) {
    std::string req = block_request(name, block, size, bytes);
    std::string data;
    ClientStatus s = request(17, req.data(), req.size(), &data);
    if (s != ClientStatus::ok) return s;
    return parse_block_reply(data, written, nullptr);
}

ClientStatus Client::fetch_file(const std::string& name, std::string* bytes, int block_size) {
    // Blocks are read from number 1 until one comes back shorter than block_size. A file whose
    // length is an exact multiple ends with one extra, empty read.
    if (block_size < 1 || block_size > kFrameMaxData - 4) block_size = 32000;
    bytes->clear();
    for (uint32_t block = 1;; block++) {
        std::string part;
        ClientStatus s = read_block(name, block, block_size, &part);
        if (s != ClientStatus::ok) return s;
        bytes->append(part);
        if (int(part.size()) < block_size) return ClientStatus::ok;
    }
}

ClientStatus Client::store_file(const std::string& name, std::string_view bytes, int block_size) {
    // The limit leaves frame room for the name, its zero byte and the two 32-bit fields.
    // Out-of-range sizes fall back to 32000.
    if (block_size < 1 || block_size > kFrameMaxData - 16 - int(name.size())) block_size = 32000;
    // An empty input writes a single empty first block and nothing else.
    if (bytes.empty()) return write_block(name, 1, 0, "");
    // Replace any older, longer file first.
    ClientStatus s = write_block(name, 1, 0, "");
    if (s != ClientStatus::ok) return s;
    for (size_t at = 0; at < bytes.size(); at += size_t(block_size)) {
        std::string_view part = bytes.substr(at, size_t(block_size));
        uint32_t written = 0;
        // Byte mode keeps a short last block at its place.
        s = write_block(name, uint32_t(at), -int32_t(part.size()), part, &written);
        if (s != ClientStatus::ok) return s;
        // Every block must be reported as written in full; anything less ends the store.
        if (written != part.size()) return ClientStatus::bad_reply;
    }
    return ClientStatus::ok;
}

void Client::bye() {
    // send's result is ignored, and close runs whatever it returns.
    if (fd_ >= 0) send(0, nullptr, 0);
    close();
}

bool Client::peer_closed(int wait_ms) {
    if (fd_ < 0) return true;
    // Bytes already buffered mean the peer has not closed yet.
    if (reader_ && reader_->pending() > 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A poll time-out or error counts as still open.
    if (poll(&p, 1, wait_ms) != 1) return false;
    char b;
    // MSG_PEEK looks at one byte without using it up. A read of 0 means an orderly close, and a
    // hard error also counts as closed.
    ssize_t n = recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return false;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    close();
    return true;
}

}  // namespace pb
