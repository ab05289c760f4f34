// The warehouse session: the client's one connection to a site's server.
// Site look-up in "golfcourses.txt", connecting, the logon exchange and its
// outcomes, the send and receive primitives with their failure texts, the
// idle drop after 60 s and the silent re-logon, remote record requests and
// file block transfers.
//
// The session never blocks: every wait (connect, reply, pauses, a page
// shown until clicked) goes to the SessionShell, which the program
// implements by running its one event loop (input, timers, repaints go on;
// the socket is a watched descriptor). Tests implement it with a fake.
//
// Connection state, one byte:
//
//   VALUE  MEANING                          SENDS AND RECEIVES
//   0      not connected                    skipped
//   1      logged on                        performed
//   2      idle: dropped after 60 s         skipped; the next input logs on again
//
// The receive buffer is a FrameBuffer (server/frame.h): bytes 0 and 1 the
// reply's data length (high byte first), byte 2 the code, data from byte 4.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "client/site_list.h"
#include "server/client.h"
#include "server/frame.h"

namespace pb::client {

constexpr int kDefaultServerPort = 2345;
constexpr int kTimerConnect = 2;
constexpr int kTimerIdle = 200;
constexpr int kConnectTimeoutMs = 10000;
constexpr int kIdleTimeoutMs = 60000;
constexpr const char* kClientRevision = "Rev 1.9";

constexpr uint8_t kStateNotConnected = 0;
constexpr uint8_t kStateLoggedOn = 1;
constexpr uint8_t kStateIdle = 2;

// Request codes the session sends itself.
constexpr uint8_t kCodeEnd = 0;
constexpr uint8_t kCodeLogon = 1;
constexpr uint8_t kCodeRecord = 16;
constexpr uint8_t kCodeFileStore = 17;
constexpr uint8_t kCodeFileFetch = 18;
constexpr uint8_t kCodeBatch = 24;

// Page files the session shows.
constexpr const char* kPageLogonFailed = "LOGFAIL.TMP";
constexpr const char* kPageUpdate = "update.tmp";
constexpr const char* kPageNewClient = "newclient.tmp";

// Texts shown on the message line.
constexpr const char* kTextSendLost =
    "TIME OUT LOST COMMUNICATIONS WITH GOLF COURSE...SHUTTING DOWN";
constexpr const char* kTextReceiveLost = "Connection to Warehouse Lost...closing down in 5 seconds";
constexpr const char* kTextLogonComplete = "LOGON COMPLETE - YOU ARE LOGGED ON";
constexpr const char* kTextRetryAbort = "Communications failure, Retry, Abort > ";

enum class Edition { manager, customer };

// What the session asks of the program around it.
class SessionShell {
  public:
    virtual ~SessionShell() = default;

    // One-shot timer `id` of the program's clock (virtual in headless
    // runs): `fired` runs from the event loop after ms milliseconds unless
    // stop_timer(id) came first. Starting a running timer restarts it.
    virtual void start_timer(int id, int ms, std::function<void()> fired) = 0;
    virtual void stop_timer(int id) = 0;

    // Runs the event loop until fd is ready for reading (for_write false)
    // or writing, or until give_up() holds (checked after every round).
    // Returns true when the descriptor is ready; false when give_up() held
    // or the program is ending.
    virtual bool wait_fd(int fd, bool for_write, const std::function<bool()>& give_up) = 0;

    // Runs the event loop for ms milliseconds (the session's pauses).
    virtual void pause(int ms) = 0;

    // Shows a page file (LOGFAIL.TMP, update.tmp ...) without waiting.
    virtual void show_page(const std::string& page) = 0;
    // Shows a page file and waits for a click on one of its hot spots or a
    // key (returns at once when the program is ending).
    virtual void show_page_and_wait(const std::string& page) = 0;

    // One line on the message line ("" clears it).
    virtual void show_message(std::string_view text) = 0;
    // One line on the message line in the warning colour.
    virtual void show_warning(std::string_view text) { show_message(text); }

    // Waits for one typed character; -1 when the program is ending.
    virtual int read_key() = 0;

    // The program's exit routine. It does not return in the programs; a
    // test's shell returns, and the session then refuses further work.
    virtual void exit_program() = 0;
};

// The logon identity, filled by the login screen and the logon reply.
struct Identity {
    std::string user;  // up to 31 characters
    std::string password;
    std::string course;        // up to 31 characters, upper-cased by the login
    std::string course_title;  // "%s Golf Course"
    std::string rights;        // the logon reply after its first "*", up to 31 characters
    int card_check = 0;        // last byte of the logon reply
    int64_t server_clock = 0;  // the server's time from the logon reply
};

enum class SiteChoice {
    found,      // site() holds the line; course_title is set
    not_found,  // no line names the course (the login clears it)
};

enum class ConnectResult {
    connected,  // state 1
    failed,     // address not found or connection refused: LOGFAIL.TMP was shown; login again
    ended,      // timer 2 fired first: LOGFAIL.TMP was shown and the program was ended
};

enum class LogonResult {
    accepted,  // state 1, rights, clock and card byte taken, "LOGON COMPLETE" shown
    refused,   // state 0, socket closed: the login screen comes back
    ended,     // update needed, new customer, or connection lost: the program was ended
};

enum class Io {
    ok,
    skipped,  // state 0 or 2: nothing sent or received; the reply is empty
    ended,    // the connection was lost and the program was ended
};

class Session {
  public:
    Session(SessionShell& shell, Edition edition);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Settings: the server port (default 2345) and the site directory's
    // host path (default "golfcourses.txt" in the current directory).
    void set_port(int port) { port_ = port; }
    void set_site_directory(std::string host_path) { site_file_ = std::move(host_path); }

    Identity& identity() { return id_; }
    const Identity& identity() const { return id_; }
    uint8_t state() const { return state_; }
    const SiteLine& site() const { return site_; }
    bool receiving() const { return receiving_; }
    int fd() const { return client_.fd(); }
    // True once the session has ended the program (tests).
    bool ended() const { return ended_; }

    // The site look-up of the login's connect: the first directory line
    // naming identity().course. While the directory is missing,
    // fetch_site_directory() is asked for it once; without it only the
    // built-in default line is searched.
    SiteChoice choose_site();

    // Connects to the chosen site's server: timer 2 (10 s), address rule,
    // non-blocking connect, waiting through the shell.
    ConnectResult connect();

    // The logon exchange after a successful connect, and every outcome.
    LogonResult logon();

    // Ends the connection the operator asked to leave (reconnect): the
    // end-of-connection notice, the socket closed, state 0.
    void disconnect();

    // Called by the program's event wait before it handles an input event:
    // in state 2 runs the silent re-logon (connect to the remembered
    // address, logon steps 2 to 8 with the remembered identity).
    void before_input();

    // Request primitives. send_request sends one frame; receive_reply reads
    // one into reply(). A lost connection shows its text, pauses and ends
    // the program (Io::ended).
    Io send_request(uint8_t code, const void* data, size_t n);
    Io receive_reply();
    Io request(uint8_t code, const void* data, size_t n);
    const FrameBuffer& reply() const { return reply_; }
    std::string_view reply_data() const { return reply_.view(); }
    // The notice (code 0, no data) sent before the client drops a
    // connection; in state 1 only. A failure to send it is not a lost
    // connection: the connection is being dropped anyway.
    void end_connection_notice();

    // Remote record request (code 16): file number, operation, the
    // operation's key text or record. Returns the reply's leading 32-bit
    // result (-1 when skipped, lost or too short); *record gets the rest.
    int32_t remote_record_request(int file, int op, std::string_view data,
                                  std::string* record = nullptr);

    // One file block: code 18 fetches block `block` of `remote` (at most
    // `size` bytes) into *buffer; code 17 stores `buffer` as that block
    // (size negative: byte mode, |size| bytes). Returns the reply's count
    // (-1 when skipped, lost or malformed).
    int32_t file_transfer(const std::string& remote, uint8_t code, std::string* buffer,
                          int32_t size, uint32_t block);
    // A whole file: blocks 1, 2, ... of block_size until a shorter one.
    // False when a block could not be fetched.
    bool fetch_file(const std::string& remote, int block_size, std::string* out);

    // At the program's exit: the end-of-connection notice when logged on,
    // the socket closed.
    void close_at_exit();

    // Fetches the site directory at host path `path` from the update FTP
    // server when it is missing, and rebuilds the course directory beside
    // it; true when the file is there afterwards.
    bool fetch_site_directory(const std::string& path);
    // Fetches the installer named by a revision refusal from the update FTP
    // server into the current folder and starts it without waiting; true
    // when it was started.
    bool fetch_and_start_installer(const std::string& name);

  private:
    void arm_connect_timer();
    ConnectResult connect_to(uint32_t ipv4);
    ConnectResult connect_failed(bool show_page);
    LogonResult exchange();
    void lost(const char* text, int pause_ms);
    void close_socket();
    void idle_timer_fired();
    void end_program();

    SessionShell& shell_;
    Edition edition_;
    Identity id_;
    SiteLine site_;
    std::string site_file_ = kSiteDirectoryFile;
    int port_ = kDefaultServerPort;
    uint32_t address_ = 0;  // remembered for the silent re-logon
    uint8_t state_ = kStateNotConnected;
    bool receiving_ = false;
    bool connecting_ = false;
    bool connect_timed_out_ = false;
    bool ended_ = false;
    bool shell_gave_up_ = false;
    Client client_;
    FrameBuffer reply_{};
};

}  // namespace pb::client
