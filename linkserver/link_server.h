// The link server KVX: the course server's session and handlers served over
// a connection that KVX makes out to a peer instead of accepting one. What
// differs from the course server lives here: the command line, the connect
// with its 5-second time-out and start-up texts, the logon with the phone
// number and the new-client file, and the handler table that carries it.
// The rest (no idle timer, posting lines without tee-time texts, the card
// digits of the accounting export as stored text) are options of the
// server library that KVX turns.
#pragma once

#include <cstdint>
#include <string>

#include "server/server_main.h"
#include "server/session.h"

namespace pb {

constexpr const char* kNewCustomer = "New Customer!";
constexpr int kLinkPhoneDigits = 10;  // a phone text this long asks for an account
constexpr int64_t kLinkConnectMs = 5000;

struct LinkOptions {
    int port = 0;                         // peer's TCP port
    std::string address;                  // dotted numeric address or host name
    std::string command_line;             // "PORT ADDRESS" as given, for the title
    int64_t connect_ms = kLinkConnectMs;  // connect time-out
    int64_t host_watch_ms = 5000;
    std::string log_path;  // "" = standard error
    std::string root;      // --root: the installation root ("" = PARBOOK_ROOT)
};

// Parses "PORT ADDRESS" (read like "%d %s") and the options --connect-ms N,
// --log FILE, --root DIR. False with a message in *err when the port or address is
// missing or unusable; *help for --help.
bool parse_link_options(int argc, char** argv, LinkOptions* o, bool* help, std::string* err);

// The window title "KVXServer - %s" with the command line.
std::string link_title(const LinkOptions& o);

// Where the peer's address came from.
enum class PeerLookup {
    numeric,  // begins with a digit: taken as a dotted address, no look-up
    name,     // looked up by name
};

// Turns the peer's address into an IPv4 address (network order in *addr).
// An address that begins with a digit is numeric and never looked up.
// False with the text "Address %s Not Found ??? , err = %d" in *text when
// the numeric form is not valid or the look-up fails.
bool resolve_peer(const std::string& address, uint32_t* addr, PeerLookup* how, std::string* text);

enum class ConnectStatus {
    ok = 0,
    not_found,  // the address did not resolve
    failed,     // socket, event or connect failure (texts of start-up)
    refused,    // the peer answered the connect with a refusal
    timeout,    // no connection within the time-out
};

// Connects out to the peer: resolves the address, opens a non-blocking TCP
// socket and connects, waiting at most timeout_ms (the connect timer). On
// ok *fd is the connected socket; otherwise *text holds the status text the
// failing step formatted ("" for the time-out).
ConnectStatus connect_peer(const std::string& address, int port, int64_t timeout_ms, int* fd,
                           std::string* text, PeerLookup* how = nullptr);

// Logon (code 1) of the link server: "site,user,password,phone,". A known
// user is accepted as by the course server but without the credit-card
// byte; an unknown one is refused, or with a phone text of 10 or more
// characters recorded in "\SITE\NEWCLIENTS\USER_PASSWORD_PHONE.txt" and
// answered "New Customer!". No revision check.
void handle_link_logon(Session& s, const FrameBuffer& req);

// Writes the new-client file of an unknown user into the site folder at
// host path site_dir. False when the user key or phone cannot form a file
// name inside the folder, or the file cannot be written.
bool write_new_client(const std::string& site_dir, const std::string& user_key,
                      const std::string& phone);

// The course server's handlers with the link server's logon.
const HandlerTable& link_handlers();

// Server options for serving the connected socket `fd`: no listening, no
// copies, no idle timer, posting lines without tee-time texts, card digits
// as stored text.
ServerOptions link_server_options(const LinkOptions& o, int fd);

}  // namespace pb
