// The warehouse session: site look-up, connect, logon, requests, idle drop.
#include "client/session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "client/course_directory.h"
#include "client/update_link.h"
#include "platform/system_clock.h"

namespace pb::client {

namespace {

// The rights text after the "*" is cut to this many characters, so a reply with 40 'W's after its
// star leaves rights as 31 'W's.
constexpr size_t kMaxIdentityText = 31;
// Only this many leading characters of the logon reply go to the message line; the reply
// "DEMO,ann,pw,Rev 1.9,*ADMIN WS..." shows as "DEMO,ann,pw,Rev 1.9,*AD".
constexpr size_t kMessageCopy = 23;

// Any path that stat can reach counts, whatever kind of file it is.
bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

// The reply starts empty, so reply_data() reads as empty before the first request.
Session::Session(SessionShell& shell, Edition edition) : shell_(shell), edition_(edition) {
    reply_.assign(0, nullptr, 0);
    // Every wait for the socket runs the program's event loop.
    client_.set_waiter([this](int fd, bool for_write) {
        // The wait also gives up once the session has ended. A false from the shell is remembered
        // in shell_gave_up_, so that lost() knows the program is already ending and shows nothing.
        bool ready = shell_.wait_fd(fd, for_write, [this] { return ended_; });
        if (!ready) shell_gave_up_ = true;
        return ready;
    });
}

Session::~Session() { client_.close(); }

// The course directory is rebuilt in the folder that holds the site file: "sites/golfcourses.txt"
// gives "sites", and a bare name gives ".". A failed refresh returns false before the rebuild.
bool Session::fetch_site_directory(const std::string& path) {
    if (!refresh_site_directory(shell_, path, false)) return false;
    size_t cut = path.find_last_of('/');
    rebuild_course_directory(cut == std::string::npos ? "." : path.substr(0, cut), path);
    return file_exists(path);
}

bool Session::fetch_and_start_installer(const std::string& name) {
    return client::fetch_and_start_installer(shell_, name);
}

// ended_ is set before exit_program because a test shell returns from it, and every later request
// must then be refused.
void Session::end_program() {
    state_ = kStateNotConnected;
    close_socket();
    ended_ = true;
    shell_.exit_program();
}

// Stopping the idle timer here means a closed connection can never be dropped as idle later.
void Session::close_socket() {
    client_.close();
    shell_.stop_timer(kTimerIdle);
}

// Only a missing file leads to one fetch and a second search. Any other miss is not_found, and
// site_ and course_title change only on a find.
SiteChoice Session::choose_site() {
    SiteLine line;
    SiteFind f = find_site(site_file_, id_.course, &line);
    if (f == SiteFind::no_file && fetch_site_directory(site_file_))
        f = find_site(site_file_, id_.course, &line);
    if (f != SiteFind::found) return SiteChoice::not_found;
    site_ = line;
    id_.course_title = id_.course + " Golf Course";
    return SiteChoice::found;
}

// The timer only sets a flag. The wait in connect_to checks that flag and gives up, and
// connecting_ keeps a timer that fires outside a connect from marking anything.
void Session::arm_connect_timer() {
    connect_timed_out_ = false;
    shell_.start_timer(kTimerConnect, kConnectTimeoutMs, [this] {
        // Only a connect under way can time out.
        if (connecting_) connect_timed_out_ = true;
    });
}

// Returns ended rather than failed when the session has already ended the program, so callers do
// not send the operator back to the login.
ConnectResult Session::connect_failed(bool show_page) {
    // The connect timer is stopped here too, so that a failure that sent
    // the operator back to the login cannot end the program 10 s later.
    shell_.stop_timer(kTimerConnect);
    close_socket();
    state_ = kStateNotConnected;
    if (show_page) shell_.show_page_and_wait(kPageLogonFailed);
    return ended_ ? ConnectResult::ended : ConnectResult::failed;
}

// The connect timer is armed before the address look-up. The resolved address is kept in address_
// for the silent re-logon in before_input.
ConnectResult Session::connect() {
    if (ended_) return ConnectResult::ended;
    arm_connect_timer();
    state_ = kStateNotConnected;
    close_socket();
    uint32_t ipv4 = 0;
    if (!resolve_site_address(site_.address, &ipv4)) return connect_failed(true);
    address_ = ipv4;
    return connect_to(ipv4);
}

// Each call first closes any earlier socket. A connect that succeeds at once skips the wait and
// the SO_ERROR check.
ConnectResult Session::connect_to(uint32_t ipv4) {
    close_socket();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "socket() failed, errno=%d\n", errno);
        return connect_failed(true);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port_));
    a.sin_addr.s_addr = ipv4;
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // EINPROGRESS is the usual answer of a non-blocking connect. Any other errno fails at once.
    if (r != 0 && errno != EINPROGRESS) {
        std::fprintf(stderr, "connect() failed, errno=%d\n", errno);
        ::close(fd);
        return connect_failed(true);
    }
    if (r != 0) {
        connecting_ = true;
        // Writability marks the end of a pending connect. The wait gives up when timer 2 has fired
        // or the session has ended.
        bool ready = shell_.wait_fd(fd, true, [this] { return connect_timed_out_ || ended_; });
        connecting_ = false;
        if (!ready) {
            ::close(fd);
            // A time-out does not go back to the login: the page is shown and the program is
            // ended. A refused connect, by contrast, returns failed.
            if (connect_timed_out_) {
                connect_failed(false);
                shell_.show_page_and_wait(kPageLogonFailed);
                end_program();
                return ConnectResult::ended;
            }
            // Otherwise the shell gave up because the program is ending, so only the timer is
            // stopped and no page is shown.
            shell_.stop_timer(kTimerConnect);
            ended_ = true;  // the program is ending under the wait
            return ConnectResult::ended;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // Once the socket is writable, SO_ERROR holds the outcome of the pending connect. A
        // refusal arrives here as a nonzero err and gives failed.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err != 0) {
            std::fprintf(stderr, "connect() failed, errno=%d\n", err);
            ::close(fd);
            return connect_failed(true);
        }
    }
    // The connect notification: the time-out is over, the idle clock runs.
    shell_.stop_timer(kTimerConnect);
    // The idle clock starts at the connect. Each send stops it and starts it again, so the 60 s
    // count from the latest request.
    shell_.start_timer(kTimerIdle, kIdleTimeoutMs, [this] { idle_timer_fired(); });
    if (client_.adopt(fd, -1) != ClientStatus::ok) return connect_failed(true);
    // The state becomes 1 before the logon exchange because send_request sends nothing in any
    // other state.
    state_ = kStateLoggedOn;
    return ConnectResult::connected;
}

// The message and the one-second pause belong only to the login. before_input calls exchange
// directly, so the silent re-logon shows neither.
LogonResult Session::logon() {
    if (ended_) return LogonResult::ended;
    char msg[160];
    std::snprintf(msg, sizeof msg, "Connecting to %s, Please Wait...", id_.course_title.c_str());
    shell_.show_message(msg);
    LogonResult r = exchange();
    if (r == LogonResult::accepted) {
        shell_.show_message(kTextLogonComplete);
        shell_.pause(1000);
    }
    return r;
}

// The logon text is "course,user,password,revision,", for example "DEMO,ann,pw,Rev 1.9,". The loop
// repeats until a non-empty reply comes back or the operator answers.
LogonResult Session::exchange() {
    for (;;) {
        std::string req =
            id_.course + "," + id_.user + "," + id_.password + "," + kClientRevision + ",";
        Io io = request(kCodeLogon, req.data(), req.size());
        if (io == Io::ended) return LogonResult::ended;
        // A skipped request (state not 1) is handled like an empty reply: both lead to the retry
        // prompt.
        if (io == Io::ok && reply_.length() > 0) break;
        // Nothing came back: the operator decides.
        shell_.show_message(kTextRetryAbort);
        int k;
        // Only R, r, A or a ends the wait; every other key is ignored. -1 means the program is
        // ending.
        do {
            k = shell_.read_key();
        } while (k != -1 && k != 'R' && k != 'r' && k != 'A' && k != 'a');
        if (k == -1) {
            ended_ = true;
            return LogonResult::ended;
        }
        if (k == 'A' || k == 'a') break;
    }
    std::string_view data = reply_.view();
    // The text stops at the first zero byte, so the clock and card bytes that follow it are kept
    // out of the text and out of every search below.
    std::string text(data.data(), strnlen(data.data(), data.size()));
    shell_.show_message(text.substr(0, kMessageCopy));

    // The outcomes are tested in order: "Refused!" anywhere, then a leading "Rev", then "New
    // Customer!" anywhere. The first match wins.
    if (text.find("Refused!") != std::string::npos) {
        // The notice must be sent before the state drops to 0, because end_connection_notice sends
        // only in state 1.
        end_connection_notice();
        shell_.stop_timer(kTimerConnect);
        close_socket();
        shell_.show_message("");
        state_ = kStateNotConnected;
        return LogonResult::refused;
    }
    if (text.compare(0, 3, "Rev") == 0) {
        // This client is older than the server: offer the new installer.
        shell_.show_page(kPageUpdate);
        // The installer name depends on the edition: manager or customer.
        bool started = fetch_and_start_installer(edition_ == Edition::manager ? kInstallerManager
                                                                              : kInstallerCustomer);
        end_connection_notice();
        shell_.stop_timer(kTimerConnect);
        close_socket();
        state_ = kStateNotConnected;
        // Without an installer under way the page stays until the operator
        // has read it.
        if (!started) shell_.show_page_and_wait(kPageUpdate);
        end_program();
        return LogonResult::ended;
    }
    if (text.find("New Customer!") != std::string::npos) {
        end_connection_notice();
        shell_.stop_timer(kTimerConnect);
        close_socket();
        state_ = kStateNotConnected;
        shell_.show_page_and_wait(kPageNewClient);
        end_program();
        return LogonResult::ended;
    }

    // Accepted: rights after the first "*", then the zero, the server's
    // clock and the card-check byte.
    size_t star = text.find('*');
    // With "*ADMIN WS" the rights become "ADMIN WS". A reply without a "*" clears any rights left
    // from an earlier logon.
    id_.rights = star == std::string::npos ? "" : text.substr(star + 1, kMaxIdentityText);
    // The zero's index equals the text's length, since the text ends at the first zero byte.
    size_t zero = text.size();
    const uint8_t* d = reply_.data();
    size_t n = data.size();
    id_.server_clock = 0;
    id_.card_check = 0;
    // The clock needs the four bytes at zero+1 to zero+4. The card byte at zero+5 is taken only
    // when it is present; otherwise card_check stays 0.
    if (zero + 5 <= n) {
        id_.server_clock = get_i32(d, zero + 1);
        set_system_clock(id_.server_clock);
    }
    if (zero + 5 < n) id_.card_check = d[zero + 5];
    return LogonResult::accepted;
}

// The notice goes only from state 1, so a disconnect from state 0 or 2 sends nothing.
void Session::disconnect() {
    if (state_ == kStateLoggedOn) end_connection_notice();
    close_socket();
    state_ = kStateNotConnected;
}

// connect_to does not arm timer 2 itself, so the timer is armed here. A failed connect returns
// with the state at 0. The result of the exchange is not examined, and a refusal also leaves state
// 0.
void Session::before_input() {
    while (state_ == kStateIdle && !ended_) {
        arm_connect_timer();
        state_ = kStateNotConnected;
        if (connect_to(address_) != ConnectResult::connected) return;
        char msg[160];
        std::snprintf(msg, sizeof msg, "Processing Request to %s Golf Course, Please Wait...",
                      id_.course.c_str());
        shell_.show_message(msg);
        exchange();
    }
}

// The timer works only in state 1. While a reply is awaited it is re-armed for another 60 s.
// Otherwise the session sends the notice, closes the socket and moves to state 2, so the next
// input logs on again.
void Session::idle_timer_fired() {
    if (ended_ || state_ != kStateLoggedOn) return;
    if (receiving_) {
        // A reply is still being awaited: the connection is not idle.
        shell_.start_timer(kTimerIdle, kIdleTimeoutMs, [this] { idle_timer_fired(); });
        return;
    }
    end_connection_notice();
    close_socket();
    state_ = kStateIdle;
}

// The reply is emptied and the state set to 0 before anything is shown, so no caller can read the
// last reply as an answer.
void Session::lost(const char* text, int pause_ms) {
    reply_.assign(0, nullptr, 0);
    state_ = kStateNotConnected;
    close_socket();
    if (shell_gave_up_) {
        // The program is ending under the wait: nothing more to say.
        ended_ = true;
        return;
    }
    shell_.show_message(text);
    shell_.pause(pause_ms);
    end_program();
}

// Data longer than one frame holds is skipped rather than cut. The idle timer is paused during the
// send.
Io Session::send_request(uint8_t code, const void* data, size_t n) {
    if (ended_) return Io::ended;
    if (state_ != kStateLoggedOn || n > size_t(kFrameMaxData)) return Io::skipped;
    shell_.stop_timer(kTimerIdle);
    if (client_.send(code, data, n) != ClientStatus::ok) {
        lost(kTextSendLost, 2000);
        return Io::ended;
    }
    shell_.start_timer(kTimerIdle, kIdleTimeoutMs, [this] { idle_timer_fired(); });
    return Io::ok;
}

// receiving_ marks the wait, so an idle timer that fires meanwhile re-arms instead of dropping the
// connection.
Io Session::receive_reply() {
    if (ended_) return Io::ended;
    if (state_ != kStateLoggedOn) {
        // Nothing was asked: no stale reply may be read as this one.
        reply_.assign(0, nullptr, 0);
        return Io::skipped;
    }
    receiving_ = true;
    ClientStatus s = client_.receive();
    receiving_ = false;
    if (s != ClientStatus::ok) {
        lost(kTextReceiveLost, 5000);
        return Io::ended;
    }
    const FrameBuffer& in = client_.reply();
    // A negative length counts as zero. The header and the data are copied, and a zero is written
    // after the data, so the data also reads as a zero-ended string.
    int len = in.length() > 0 ? in.length() : 0;
    std::memcpy(reply_.bytes, in.bytes, size_t(kFrameDataOffset + len));
    reply_.data()[len] = 0;
    return Io::ok;
}

// A skipped send empties the reply, so callers see length 0 and not an earlier answer.
Io Session::request(uint8_t code, const void* data, size_t n) {
    Io io = send_request(code, data, n);
    if (io != Io::ok) {
        if (io == Io::skipped) reply_.assign(0, nullptr, 0);
        return io;
    }
    return receive_reply();
}

void Session::end_connection_notice() {
    // The notice always comes before the connection is dropped, so a peer
    // that has already gone (a refused logon is closed by the server) is no
    // reason to end the program: the notice is sent without the failure rule.
    if (ended_ || state_ != kStateLoggedOn) return;
    // The idle timer is stopped first so that it cannot fire on a connection that is being
    // dropped.
    shell_.stop_timer(kTimerIdle);
    client_.send(kCodeEnd, nullptr, 0);
}

// A second call sends nothing, because the state is already 0.
void Session::close_at_exit() {
    if (state_ == kStateLoggedOn && !ended_) end_connection_notice();
    close_socket();
    state_ = kStateNotConnected;
}

// The record is cleared first, so a request that fails leaves it empty. The result stays -1 when
// the reply cannot be parsed.
int32_t Session::remote_record_request(int file, int op, std::string_view data,
                                       std::string* record) {
    std::string req = Client::record_request(file, op, data);
    if (record) record->clear();
    if (request(kCodeRecord, req.data(), req.size()) != Io::ok) return -1;
    int32_t result = -1;
    Client::parse_record_reply(reply_data(), &result, record);
    return result;
}

// A store sends at most |size| bytes of the buffer. With size -5 and "hello world", only "hello"
// is sent.
int32_t Session::file_transfer(const std::string& remote, uint8_t code, std::string* buffer,
                               int32_t size, uint32_t block) {
    std::string_view store;
    if (code == kCodeFileStore) {
        size_t want = size < 0 ? size_t(-int64_t(size)) : size_t(size);
        store = std::string_view(*buffer).substr(0, want);
    }
    std::string req = Client::block_request(remote, block, size, store);
    if (request(code, req.data(), req.size()) != Io::ok) return -1;
    uint32_t count = 0;
    if (code == kCodeFileFetch) {
        std::string bytes;
        if (Client::parse_block_reply(reply_data(), &count, &bytes) != ClientStatus::ok) return -1;
        // A fetched block longer than a non-negative size is cut to size. The returned count is
        // the buffer's length, not the reply's count.
        if (size >= 0 && bytes.size() > size_t(size)) bytes.resize(size_t(size));
        *buffer = std::move(bytes);
        return int32_t(buffer->size());
    }
    if (Client::parse_block_reply(reply_data(), &count, nullptr) != ClientStatus::ok) return -1;
    return int32_t(count);
}

// Blocks are numbered from 1. A 25000-byte file with block_size 10000 takes blocks of 10000, 10000
// and 5000 bytes. A file of an exact multiple of the block size needs one more, empty block to end
// the loop.
bool Session::fetch_file(const std::string& remote, int block_size, std::string* out) {
    out->clear();
    if (block_size < 1) return false;
    for (uint32_t block = 1;; block++) {
        std::string part;
        int32_t got = file_transfer(remote, kCodeFileFetch, &part, block_size, block);
        if (got < 0) return false;
        out->append(part);
        if (got < block_size) return true;
    }
}

}  // namespace pb::client
