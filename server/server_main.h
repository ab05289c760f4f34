// The process model shared by the course server and the link server:
// options, the listening hand-over, the serving loop with its idle and
// host-watch timers, and the orderly exit.
#pragma once

#include <cstdint>
#include <string>

#include "server/session.h"

namespace pb {

struct ServerOptions {
    long visit = 0;
    int port = 2345;
    std::string address = "0.0.0.0";
    int listen_fd = -1;        // inherited listening socket of a fresh copy
    int64_t idle_ms = 180000;  // idle timer period; two ticks end the process
    int64_t host_watch_ms = 5000;
    std::string log_path;  // "" = standard error
    std::string root;      // --root: the installation root ("" = PARBOOK_ROOT)
    // Where the listener writes the port it is bound to (decimal and a
    // newline, put in place whole). Port 0 lets the system choose a free
    // port and is taken only with a port file, so that the port is known.
    std::string port_file;
    // Connections served at once by one listening chain (the listener and
    // every copy started from it); more are closed on accept. The site's
    // host has this many user slots.
    long max_clients = 98;
    // A connection without a logon answered (accepted or refused) this
    // long after its accept ends.
    int64_t logon_ms = 60000;

    // Link server: a connection the program made itself is served as it
    // is, without listening and without copies; `title` is logged in place
    // of the visit title. idle_ms 0 runs no idle timer.
    int conn_fd = -1;
    std::string title;
    // Session variants: tee-time texts in posting lines, and the card
    // digits of the accounting export's MEMO written as stored text.
    bool tee_variants = true;
    bool card_memo_as_stored = false;
};

// A whole decimal number from lo to hi (command-line values).
bool parse_long(const char* s, long lo, long hi, long* out);

// Parses the command line: [visit] [--port N] [--address A] [--listen-fd N]
// [--idle-ms N] [--log FILE] [--root DIR] [--port-file FILE] [--max-clients N]
// [--logon-ms N]. PARBOOK_PORT
// supplies the default port; port 0 (any free port) needs --port-file.
// Returns false (with a message in *err) on a bad option; *help for --help.
bool parse_server_options(int argc, char** argv, ServerOptions* o, bool* help, std::string* err);

// Appends one line to the server log.
void server_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Runs the course server with the given handler table and host link:
// listens (or takes over the inherited socket), hands the socket to a fresh
// copy on accept, serves the one connection, and ends through the orderly
// exit. With o.conn_fd set it serves that connection instead of listening.
// Does not return.
[[noreturn]] void run_server(const ServerOptions& o, const HandlerTable* handlers,
                             HostAccess* host);

}  // namespace pb
