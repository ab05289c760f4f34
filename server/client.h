// Client side of the wire protocol: connecting to a server, sending
// requests and receiving replies in frames, the logon exchange, remote
// record requests, and whole-file fetch and store by blocks. Used by the
// command-line client, the tests and the desktop client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/frame.h"

namespace pb {

enum class ClientStatus {
    ok = 0,
    connect_failed,
    not_connected,
    net,        // send or receive failed; the connection is closed
    refused,    // logon refused ("Refused!")
    revision,   // logon answered with the server's revision ("Rev 1.9")
    bad_reply,  // a reply too short for its request
};

const char* client_status_text(ClientStatus s);

struct LogonReply {
    std::string echo;    // the request as the server echoed it
    std::string rights;  // rights text from the '*' on
    int32_t clock = 0;   // server's time
    int card_byte = -1;  // 1 when card numbers must be valid, -1 when absent
    std::string text;    // whole reply data when refused
};

class Client {
  public:
    Client() = default;
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Connects over TCP; timeout_ms bounds the connect and every later wait
    // for the server (-1: none).
    ClientStatus connect(const std::string& address, int port, int timeout_ms = 10000);
    // Takes over a connected socket, such as the link server's connection
    // accepted by its peer; timeout_ms as for connect(). The client owns fd.
    ClientStatus adopt(int fd, int timeout_ms = 10000);
    // A program that runs an event loop waits through it: with a waiter
    // set, adopted sockets stay non-blocking and every wait for the socket
    // goes to the waiter (false gives up: the send or receive fails).
    void set_waiter(FdWaiter waiter) { waiter_ = std::move(waiter); }
    void close();
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Sends one request frame. On a failure the connection is closed.
    ClientStatus send(uint8_t code, const void* data, size_t n);
    // Receives one reply frame into reply().
    ClientStatus receive();
    // send + receive; the reply data is returned in *out when given.
    ClientStatus request(uint8_t code, const void* data, size_t n, std::string* out = nullptr);
    const FrameBuffer& reply() const { return reply_; }

    // Logon: "site,user,password,revision,".
    ClientStatus logon(const std::string& site, const std::string& user,
                       const std::string& password, LogonReply* r,
                       const std::string& revision = "Rev 1.9");

    // Remote record request (code 16): file, operation, operation data.
    // *result is the reply's leading u32 (when present), *record the rest.
    ClientStatus record(int file, int op, std::string_view op_data, int32_t* result = nullptr,
                        std::string* record = nullptr, std::string* raw = nullptr);
    // Request data and reply parsing, for callers that send and receive
    // themselves. A remote record request: file, operation, operation data.
    static std::string record_request(int file, int op, std::string_view op_data);
    // *result is the reply's leading u32 (-1 when the reply is shorter),
    // *record the rest.
    static void parse_record_reply(std::string_view data, int32_t* result, std::string* record);
    // A file block request: name, NUL, block, size, then the bytes to store.
    static std::string block_request(const std::string& name, uint32_t block, int32_t size,
                                     std::string_view bytes = {});
    // The count that leads a block reply and, for a fetch, the bytes after
    // it; bad_reply when the reply is shorter than its count says.
    static ClientStatus parse_block_reply(std::string_view data, uint32_t* count,
                                          std::string* bytes);

    // Operation data helpers.
    static std::string number_data(int32_t recno);                       // 2 unused bytes + u32
    static std::string write_data(int32_t recno, std::string_view rec);  // ... + the record

    // File blocks: one block of a file (code 18) and writing one (code 17).
    ClientStatus read_block(const std::string& name, uint32_t block, int32_t size,
                            std::string* bytes);
    ClientStatus write_block(const std::string& name, uint32_t block, int32_t size,
                             std::string_view bytes, uint32_t* written = nullptr);
    // Whole files in blocks of block_size (at most 32763): fetch reads until
    // a short block; store writes block 1, 2, ... (a store of an empty file
    // deletes it).
    ClientStatus fetch_file(const std::string& name, std::string* bytes, int block_size = 32000);
    ClientStatus store_file(const std::string& name, std::string_view bytes,
                            int block_size = 32000);

    // Tells the server the session is over (code 0) and closes.
    void bye();

    // End-of-connection notice: true when the server has closed the
    // connection (waiting at most wait_ms for it); the connection is then
    // closed here too. Data that arrives instead is left unread.
    bool peer_closed(int wait_ms = 0);

  private:
    ClientStatus fail(ClientStatus s);
    // Sends the frame standing in out_.
    ClientStatus send_out();
    int fd_ = -1;
    int timeout_ms_ = 10000;
    FdWaiter waiter_;
    FrameBuffer out_{};
    FrameBuffer reply_{};
    std::unique_ptr<FrameReader> reader_;
};

}  // namespace pb
