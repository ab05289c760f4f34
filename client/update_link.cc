// The Internet update over libcurl: configuration, web reads, FTP, time.
#include "client/update_link.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "platform/process.h"
#include "platform/system_clock.h"

namespace pb::client {

namespace {

// Seconds allowed for making a connection; kStallTimeoutS is how long a transfer may run below one
// byte per second before libcurl aborts it.
constexpr long kConnectTimeoutS = 10;
constexpr long kStallTimeoutS = 30;
// Each round of run_transfer waits at most this many milliseconds on the sockets before handing
// one millisecond to the shell.
constexpr int kPollMs = 50;
// Attempts at opening the FTP link in refresh_site_directory, with a 1000 ms pause after each
// failure, so a machine that is offline gives up after about ten seconds.
constexpr int kDirectoryTries = 10;

// Process-wide link state. Settings are loaded lazily, config_read turns true only after a decoded
// configuration, and ftp_open is true only while ftp_multi holds a logged-on connection.
struct LinkState {
    bool have_settings = false;
    UpdateSettings settings;
    bool config_read = false;
    bool directory_refreshed = false;
    CURLM* ftp_multi = nullptr;  // holds the FTP connection between transfers
    bool ftp_open = false;
    bool curl_started = false;
};

// A function-local static, built on first use, so every caller shares the same state.
LinkState& state() {
    static LinkState s;
    return s;
}

// Global libcurl setup runs at most once; read_url, internet_link and refresh_site_directory call
// this before creating handles.
void start_curl() {
    if (!state().curl_started) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        state().curl_started = true;
    }
}

// An unset variable leaves *out as it was, so the UpdateSettings defaults stay.
void env_setting(const char* name, std::string* out) {
    if (const char* v = std::getenv(name)) *out = v;
}

// False for a missing path or one that is not a regular file, such as a folder; *size is then left
// untouched.
bool file_size(const std::string& path, long long* size) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = st.st_size;
    return true;
}

// Runs one transfer on `multi` while the program's event loop goes on.
CURLcode run_transfer(SessionShell& shell, CURLM* multi, CURL* easy) {
    // Each pass drives the transfer, then drains every finished message. Only this handle's DONE
    // message sets the result, and a failing perform is reported as CURLE_FAILED_INIT.
    curl_multi_add_handle(multi, easy);
    int running = 1;
    CURLcode result = CURLE_OK;
    for (;;) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        bool done = false;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done || running == 0) break;
        // Waits for socket activity or kPollMs, then lets the shell run for a moment so the screen
        // keeps responding during long transfers.
        curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
        shell.pause(1);
    }
    // Only the easy handle is detached, so the multi handle and its cached connection stay for the
    // next transfer. The caller still owns and frees `easy`.
    curl_multi_remove_handle(multi, easy);
    return result;
}

// NOSIGNAL keeps libcurl from using signals for its timeouts; the low-speed pair aborts a transfer
// stalled below 1 byte/s for kStallTimeoutS.
void common_options(CURL* c) {
    curl_easy_setopt(c, CURLOPT_USERAGENT, kAgentName);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallTimeoutS);
}

// The sink pairs the output string with its byte cap. For example, a cap of 10, 8 bytes held and a
// 5-byte chunk give room 2, so 2 bytes are kept and 5 are returned. Returning less would make
// libcurl fail the transfer.
size_t append_limited(char* p, size_t size, size_t n, void* user) {
    auto* sink = static_cast<std::pair<std::string*, size_t>*>(user);
    size_t bytes = size * n;
    size_t room = sink->second > sink->first->size() ? sink->second - sink->first->size() : 0;
    sink->first->append(p, bytes < room ? bytes : room);
    return bytes;  // the rest is read and dropped, as a full buffer stops taking
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// A short fwrite returns fewer bytes than offered, which libcurl treats as a write error, so a
// full disk fails the transfer.
size_t write_file(char* p, size_t size, size_t n, void* user) {
    return std::fwrite(p, size, n, static_cast<FILE*>(user)) * size;
}

// "a/b c" -> "a/b%20c": each segment of a path escaped for a URL.
std::string escape_path(CURL* c, const std::string& path) {
    // The loop runs while start <= size, so the last segment is handled even when empty. "a/"
    // gives "a/", and "" gives "". In "a/b c", "a" is followed by '/', then "b c" becomes "b%20c"
    // and start passes the end.
    std::string out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string seg = path.substr(start, slash - start);
        char* e = curl_easy_escape(c, seg.c_str(), int(seg.size()));
        out += e ? e : "";
        curl_free(e);
        if (slash < path.size()) out += '/';
        start = slash + 1;
    }
    return out;
}

// The URL of `path` on the FTP server: relative paths below the FTP folder,
// a leading "/" from the server's top.
std::string ftp_url(CURL* c, const std::string& path) {
    const UpdateSettings& s = update_settings();
    std::string url = "ftp://" + s.ftp_host + "/";
    if (!path.empty() && path[0] == '/') return url + "%2F" + escape_path(c, path.substr(1));
    if (s.ftp_folder != "NONE" && !s.ftp_folder.empty()) url += escape_path(c, s.ftp_folder) + "/";
    return url + escape_path(c, path);
}

// Returns nullptr when no handle can be made. SINGLECWD changes into the whole folder with one
// command. Bodies are discarded unless the caller sets its own write function.
CURL* ftp_handle(const std::string& path) {
    CURL* c = curl_easy_init();
    if (!c) return nullptr;
    common_options(c);
    const UpdateSettings& s = update_settings();
    curl_easy_setopt(c, CURLOPT_URL, ftp_url(c, path).c_str());
    curl_easy_setopt(c, CURLOPT_USERNAME, s.ftp_user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, s.ftp_password.c_str());
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    return c;
}

// Dropping the multi handle ends the cached FTP connection. With no multi it only resets the
// flags.
void close_ftp() {
    LinkState& st = state();
    if (st.ftp_multi) curl_multi_cleanup(st.ftp_multi);
    st.ftp_multi = nullptr;
    st.ftp_open = false;
}

// Logs on to the FTP host and enters the FTP folder (an empty listing
// request: the logon and the folder change, no transfer).
bool open_ftp(SessionShell& shell) {
    // Any earlier connection is dropped first, so every open logs on afresh.
    close_ftp();
    LinkState& st = state();
    st.ftp_multi = curl_multi_init();
    CURL* c = ftp_handle("");
    if (!st.ftp_multi || !c) {
        if (c) curl_easy_cleanup(c);
        close_ftp();
        return false;
    }
    // NOBODY makes the request a logon plus folder change with no listing transferred.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    CURLcode r = run_transfer(shell, st.ftp_multi, c);
    curl_easy_cleanup(c);
    // On success the multi handle is kept, so later ftp_get and ftp_size calls reuse this
    // logged-on connection.
    st.ftp_open = r == CURLE_OK;
    if (!st.ftp_open) close_ftp();
    return st.ftp_open;
}

// Fetches `path` of the FTP server into `local` as an unconverted byte copy,
// through a temporary file so that a failed fetch keeps the old one.
bool ftp_get(SessionShell& shell, const std::string& path, const std::string& local) {
    LinkState& st = state();
    // Needs a successful open_ftp first; otherwise nothing is written.
    if (!st.ftp_open) return false;
    std::string part = local + ".part";
    FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) return false;
    CURL* c = ftp_handle(path);
    if (!c) {
        std::fclose(f);
        unlink(part.c_str());
        return false;
    }
    // Binary mode, so the bytes arrive unchanged.
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_file);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, f);
    CURLcode r = run_transfer(shell, st.ftp_multi, c);
    curl_easy_cleanup(c);
    // The fclose result counts too, so a failed final flush also rejects the copy.
    bool ok = std::fclose(f) == 0 && r == CURLE_OK;
    // The old `local` is replaced only after a complete, closed download; on any failure the .part
    // file is removed.
    if (ok) ok = std::rename(part.c_str(), local.c_str()) == 0;
    if (!ok) unlink(part.c_str());
    return ok;
}

// The size of `path` on the FTP server; -1 when it is not there.
long long ftp_size(SessionShell& shell, const std::string& path) {
    // With NOBODY on a file, libcurl asks the server for its size. A successful request whose size
    // is unknown also yields -1.
    LinkState& st = state();
    if (!st.ftp_open) return -1;
    CURL* c = ftp_handle(path);
    if (!c) return -1;
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    CURLcode r = run_transfer(shell, st.ftp_multi, c);
    curl_off_t size = -1;
    if (r == CURLE_OK) curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    curl_easy_cleanup(c);
    return r == CURLE_OK ? static_cast<long long>(size) : -1;
}

// An empty web host turns into an empty address, which read_url rejects, so the result is false.
// The decoded text overwrites fields of the shared update_settings(). config_read is set only on
// success.
bool read_update_config(SessionShell& shell) {
    const std::string& web = update_settings().web_host;
    std::string text;
    if (read_url(shell, web.empty() ? "" : web + "/" + kUpdateConfigName, &text, kConfigReadMax) <=
        0)
        return false;
    // The configuration passes through its local file, read back and deleted.
    {
        std::ofstream f(kUpdateConfigName, std::ios::binary | std::ios::trunc);
        f.write(text.data(), std::streamsize(text.size()));
    }
    std::ifstream in(kUpdateConfigName, std::ios::binary);
    std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    unlink(kUpdateConfigName);
    if (!decode_update_config(back, &update_settings())) return false;
    state().config_read = true;
    return true;
}

// Reads the time page, finds h:m:s near the time marker and sets the system clock to that time of
// the current UTC day. Any failure returns quietly with the clock unchanged. The 2000 ms pause
// keeps the message visible.
void set_clock_from_time_service(SessionShell& shell) {
    const UpdateSettings& s = update_settings();
    std::string page;
    if (read_url(shell, s.time_url, &page, kTimePageMax) <= 0) return;
    int h = 0, m = 0, sec = 0;
    if (!find_time_of_day(page, s.time_marker, &h, &m, &sec)) return;
    int64_t target = time_of_day_target(int64_t(std::time(nullptr)), h, m, sec);
    set_system_clock(target);
    time_t shown = time_t(target);
    struct tm lt {};
    localtime_r(&shown, &lt);
    char msg[80];
    std::snprintf(msg, sizeof msg, "Connection to Internet at %02d:%02d:%02d", lt.tm_hour,
                  lt.tm_min, lt.tm_sec);
    shell.show_message(msg);
    shell.pause(2000);
}

}  // namespace

// Variables that are not set keep the UpdateSettings defaults.
UpdateSettings settings_from_environment() {
    UpdateSettings s;
    env_setting("PARBOOK_UPDATE_FTP_USER", &s.ftp_user);
    env_setting("PARBOOK_UPDATE_FTP_PASSWORD", &s.ftp_password);
    env_setting("PARBOOK_UPDATE_FTP", &s.ftp_host);
    env_setting("PARBOOK_UPDATE_WEB", &s.web_host);
    env_setting("PARBOOK_UPDATE_FTP_FOLDER", &s.ftp_folder);
    env_setting("PARBOOK_TIME_URL", &s.time_url);
    env_setting("PARBOOK_TIME_MARKER", &s.time_marker);
    return s;
}

// The environment is read on first use only. Later calls return the same object, which
// read_update_config then updates in place.
UpdateSettings& update_settings() {
    LinkState& st = state();
    if (!st.have_settings) {
        st.settings = settings_from_environment();
        st.have_settings = true;
    }
    return st.settings;
}

// Afterwards the next update_settings() rereads the environment, internet_link rereads the
// configuration, and a `once` directory refresh goes to the network again.
void reset_update_state() {
    close_ftp();
    LinkState& st = state();
    st.have_settings = false;
    st.config_read = false;
    st.directory_refreshed = false;
}

bool decode_update_config(std::string_view text, UpdateSettings* s) {
    std::string lines[kConfigLines];
    size_t pos = 0;
    for (int i = 0; i < kConfigLines; i++) {
        if (pos >= text.size()) return false;
        size_t end = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = line.substr(0, kConfigLineMax);
        for (char c : line) lines[i] += char(uint8_t(uint8_t(c) - kConfigShift));
    }
    s->ftp_user = lines[1];
    s->ftp_password = lines[2];
    s->ftp_host = lines[3];
    s->web_host = lines[4];
    s->ftp_folder = lines[5];
    return true;
}

// The inverse of decode_update_config's shift, with the same wrap modulo 256. It neither truncates
// nor adds a line end.
std::string encode_config_line(std::string_view plain) {
    std::string out;
    for (char c : plain) out += char(uint8_t(uint8_t(c) + kConfigShift));
    return out;
}

// Returns the number of bytes kept, at most `size`. It returns 0 with *out empty on an empty
// address, a setup failure, a transfer error, a status of 400 or more, or a body containing "404".
// Each call uses its own multi handle and a fresh connection.
long read_url(SessionShell& shell, const std::string& address, std::string* out, size_t size) {
    out->clear();
    if (address.empty()) return 0;
    start_curl();
    CURLM* multi = curl_multi_init();
    CURL* c = curl_easy_init();
    if (!multi || !c) {
        if (c) curl_easy_cleanup(c);
        if (multi) curl_multi_cleanup(multi);
        return 0;
    }
    common_options(c);
    // Reloaded from the server, nothing cached.
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    std::pair<std::string*, size_t> sink(out, size);
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_limited);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    CURLcode r = run_transfer(shell, multi, c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    // An error status is not the page asked for, whatever its text says.
    if (r != CURLE_OK || status >= 400 || out->find("404") != std::string::npos) {
        out->clear();
        return 0;
    }
    return long(out->size());
}

// For "Time 12:34:56 UTC" with marker " UTC", at = 13, the colons before it are at 10 and 7, and
// start backs over the digits to 5. The 8 characters "12:34:56" then give 12, 34 and 56. A marker
// at position 0 is rejected, and seconds up to 60 are accepted.
bool find_time_of_day(std::string_view page, std::string_view marker, int* h, int* m, int* s) {
    if (marker.empty()) return false;
    size_t at = page.find(marker);
    if (at == std::string_view::npos || at == 0) return false;
    size_t c2 = page.rfind(':', at - 1);
    if (c2 == std::string_view::npos || c2 == 0) return false;
    size_t c1 = page.rfind(':', c2 - 1);
    if (c1 == std::string_view::npos) return false;
    size_t start = c1;
    while (start > 0 && page[start - 1] >= '0' && page[start - 1] <= '9') start--;
    std::string text(page.substr(start, 8));
    int a = 0, b = 0, c = 0;
    if (std::sscanf(text.c_str(), "%2d:%2d:%2d", &a, &b, &c) != 3) return false;
    if (a < 0 || a > 23 || b < 0 || b > 59 || c < 0 || c > 60) return false;
    *h = a;
    *m = b;
    *s = c;
    return true;
}

// The double modulo floors toward the earlier midnight even for negative times. now = 90000 gives
// day 86400, so 02:00:00 gives 93600. now = -3600 gives day -86400.
int64_t time_of_day_target(int64_t now, int h, int m, int s) {
    int64_t day = now - ((now % 86400) + 86400) % 86400;
    return day + int64_t(h) * 3600 + int64_t(m) * 60 + s;
}

// kLinkReadConfig always rereads the configuration and returns. Other modes read it only when
// config_read is still false. kLinkTest also sets the clock. Every mode closes the FTP link;
// kLinkClose stops there, and the rest reopen it, returning 0 with a warning on failure.
int internet_link(SessionShell& shell, int mode) {
    start_curl();
    LinkState& st = state();
    if (mode == kLinkTest) shell.show_message(kTextTesting);
    if (mode == kLinkReadConfig || !st.config_read) {
        if (!read_update_config(shell)) return 0;
        if (mode == kLinkReadConfig) return 1;
    }
    if (mode == kLinkTest) set_clock_from_time_service(shell);
    close_ftp();
    if (mode == kLinkClose) return 1;
    if (!open_ftp(shell)) {
        shell.show_warning(kTextNotConnected);
        return 0;
    }
    if (mode != kLinkOpen) shell.show_message(kTextConnectionOk);
    return 1;
}

// Returns 0 when the link test fails, 1 when `name` from the FTP folder was saved as
// local_folder/name, and 2 when connected but the fetch failed. The link is closed after every
// attempt.
int download_file(SessionShell& shell, const std::string& name, bool show,
                  const std::string& local_folder) {
    if (internet_link(shell, kLinkTest) != 1) {
        shell.show_page(kPageNotOnline);
        return 0;
    }
    if (show) {
        shell.show_page(kPageFtpFile);
        shell.show_message("Connecting to Parbook - Server Site");
        shell.show_message("Downloading Update - " + name);
    }
    bool fetched = ftp_get(shell, name, local_folder + "/" + name);
    internet_link(shell, kLinkClose);
    if (fetched) return 1;
    if (show) {
        shell.show_warning(kTextNotAvailable);
        shell.pause(4000);
    }
    return 2;
}

// A relative path is made absolute from the current folder and marked executable before it is
// spawned. The result is true only when spawn_process returns a positive value.
bool fetch_and_start_installer(SessionShell& shell, const std::string& name,
                               const std::string& local_folder) {
    if (download_file(shell, name, true, local_folder) != 1) return false;
    std::string path = local_folder + "/" + name;
    if (path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
    }
    chmod(path.c_str(), 0755);
    SpawnOptions so;
    so.new_session = true;  // the installer outlives the client
    return spawn_process({path}, so) > 0;
}

// The flag is set before any network use, so with `once` even a failed refresh is not repeated.
// Only a known remote size that differs from the local one, or a missing local file, triggers a
// download: local 1200 and remote 1200 fetch nothing, while remote 1300 fetches. The result says
// whether the local file exists afterwards.
bool refresh_site_directory(SessionShell& shell, const std::string& local_path, bool once) {
    LinkState& st = state();
    long long local_size = -1;
    bool have_local = file_size(local_path, &local_size);
    if (once && st.directory_refreshed) return have_local;
    st.directory_refreshed = true;
    // An installation without an update site keeps its own directory.
    if (update_settings().web_host.empty()) return have_local;
    start_curl();
    internet_link(shell, kLinkReadConfig);
    // The FTP host may take a moment; a machine without the Internet must
    // not hang here, so the tries are bounded.
    bool open = false;
    for (int i = 0; i < kDirectoryTries && !open; i++) {
        open = internet_link(shell, kLinkOpen) == 1;
        if (!open) shell.pause(1000);
    }
    if (!open) return have_local;
    long long remote = ftp_size(shell, kRemoteSiteDirectory);
    if (remote >= 0 && !(have_local && local_size == remote))
        ftp_get(shell, kRemoteSiteDirectory, local_path);
    internet_link(shell, kLinkClose);
    return file_size(local_path, &local_size);
}

}  // namespace pb::client
