// Host messages: the channel between a site's database host (ledgerd) and
// its users (the servers). One local stream socket per site, named in the
// abstract namespace after the site folder's host path. Every message is one
// fixed 16-byte frame:
//
//   OFFSET SIZE FIELD
//        0    4 type (u32, little-endian): register 1025, database operation
//               1026, unregister 1027; host to user: reply 1100, destroy 2
//        4    4 first parameter (register: user handle; others: slot number;
//               reply: the type answered)
//        8    4 second parameter (register: user tag; operation: option byte;
//               reply: the slot concerned)
//       12    4 result (i32; reply only: 1 done, 0 nothing done, -1 refused;
//               register: the slot, 0 when none is free, -1 when the host
//               is ending and takes nobody new)
//
// Every request gets exactly one reply, sent when the host has finished it;
// a destroy notice may arrive at any time and asks the user to end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pb {

enum HostMsgType : uint32_t {
    kHostMsgDestroy = 2,
    kHostMsgRegister = 1025,
    kHostMsgOperation = 1026,
    kHostMsgUnregister = 1027,
    kHostMsgReply = 1100,
};

constexpr size_t kHostMsgSize = 16;

struct HostMsg {
    uint32_t type = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    int32_t result = 0;
};

void host_msg_encode(const HostMsg& m, uint8_t* out);
HostMsg host_msg_decode(const uint8_t* in);

// The abstract socket name of a site's host, from the site folder's host
// path (made absolute and canonical when it exists).
std::string host_socket_name(const std::string& site_dir);

// Host side: binds and listens on the site's socket. Returns the listening
// descriptor (non-blocking, close-on-exec) or -1 with errno set; EADDRINUSE
// means another host serves the site.
int host_listen(const std::string& site_dir);
// Accepts one user connection (non-blocking, close-on-exec). Connections
// from another user id are refused. Returns -1 when none is pending.
int host_accept(int listen_fd);

// User side: connects to the site's host; -1 (errno set) when none listens.
int host_connect(const std::string& site_dir);

// Sends one message whole; false when the peer is gone.
bool host_send(int fd, const HostMsg& m);
// Blocking receive of one whole message: 1 received, 0 the peer closed,
// -1 error. timeout_ms < 0 waits without limit.
int host_recv(int fd, HostMsg* m, int timeout_ms = -1);

}  // namespace pb
