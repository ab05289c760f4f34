// The client's Internet update: the update settings and the update
// configuration that replaces them, web reads, the FTP connection and file
// downloads from the update FTP server, the time service, the installer
// fetched when the server runs a newer revision, and keeping the site
// directory "golfcourses.txt" equal to the FTP copy.
//
// HTTP and FTP go through libcurl with the agent name "Microsoft Internet
// Explorer". Every transfer runs the program's event loop while it waits
// (through SessionShell::pause), so input, timers and repaints go on.
// Transfers are bounded: 10 s to connect, and a transfer that moves no byte
// for 30 s fails.
//
// State is process-wide, as the program has one update link: the settings,
// whether the configuration was read in this run, whether the directory
// was refreshed in this run, and the open FTP connection.
//
// Settings (built-in defaults, then the environment, then the update
// configuration read from the web site):
//
//   SETTING       ENVIRONMENT                   DEFAULT
//   FTP user      PARBOOK_UPDATE_FTP_USER       parbook.updates@parbookgolf.net
//   FTP password  PARBOOK_UPDATE_FTP_PASSWORD   kd731905
//   FTP host      PARBOOK_UPDATE_FTP            ftp.parbookgolf.net  (HOST or HOST:PORT; port 21)
//   web host      PARBOOK_UPDATE_WEB            http://www.parbookgolf.net  (empty: no update site)
//   FTP folder    PARBOOK_UPDATE_FTP_FOLDER     public_html  ("NONE": the FTP start folder)
//   time page     PARBOOK_TIME_URL              http://worldtimeapi.org/api/timezone/Etc/UTC.txt
//   time marker   PARBOOK_TIME_MARKER           "+00:00\nday_of_week"
//
// The update configuration "parbookobj.exe" (at the web host followed by
// "/parbookobj.exe") is text of six lines, every character stored with its
// code raised by 16:
//
//   LINE  SETTING
//   1     read and not used
//   2     FTP user
//   3     FTP password
//   4     FTP host
//   5     web host
//   6     FTP folder
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/session.h"

namespace pb::client {

constexpr const char* kAgentName = "Microsoft Internet Explorer";
constexpr const char* kUpdateConfigName = "parbookobj.exe";
constexpr const char* kRemoteSiteDirectory = "/GOLF/golfcourses.txt";
constexpr const char* kInstallerManager = "InstallParbookManager.Exe";
constexpr const char* kInstallerCustomer = "InstallParbook.Exe";
constexpr const char* kPageNotOnline = "notonline.tmp";
constexpr const char* kPageFtpFile = "ftpfile.tmp";
constexpr const char* kTextNotAvailable = "File is NOT AVAILABLE or DOES NOT EXIST!";
constexpr const char* kTextNotConnected = "You Are not Connected to the Internet";
constexpr const char* kTextConnectionOk = "Connection to the Internet is OK!";
constexpr const char* kTextTesting = "Testing Your Internet Connection...Please Wait";
constexpr int kConfigLines = 6;
constexpr size_t kConfigLineMax = 128;
constexpr size_t kConfigReadMax = 500;
constexpr size_t kTimePageMax = 60000;
constexpr int kConfigShift = 16;

// internet_link modes.
constexpr int kLinkTest = 1;        // test, set the clock, open FTP, with messages
constexpr int kLinkOpen = 2;        // open FTP without messages
constexpr int kLinkClose = 3;       // close FTP
constexpr int kLinkReadConfig = 4;  // only read the update configuration

struct UpdateSettings {
    std::string ftp_user = "parbook.updates@parbookgolf.net";
    std::string ftp_password = "kd731905";
    std::string ftp_host = "ftp.parbookgolf.net";
    std::string web_host = "http://www.parbookgolf.net";
    std::string ftp_folder = "public_html";
    std::string time_url = "http://worldtimeapi.org/api/timezone/Etc/UTC.txt";
    std::string time_marker = "+00:00\nday_of_week";
};

// The built-in settings with the environment's replacements.
UpdateSettings settings_from_environment();

// The process-wide settings (first use: settings_from_environment()).
UpdateSettings& update_settings();

// Forgets what this run has done (settings, configuration read, directory
// refreshed) and closes the FTP connection; tests start each case so.
void reset_update_state();

// Reads the six lines of an update configuration (each cut at its line end
// and at 128 characters, every code lowered by 16) into lines 2 to 6 of
// *s. False, and *s unchanged, when the text has fewer than six lines.
bool decode_update_config(std::string_view text, UpdateSettings* s);
// One line as the configuration stores it (codes raised by 16).
std::string encode_config_line(std::string_view plain);

// Reads a web address into *out (at most `size` bytes). The byte count, or
// 0 when the address is empty, nothing could be read, the server answered
// with an error status, or the text contains "404".
long read_url(SessionShell& shell, const std::string& address, std::string* out, size_t size);

// The time of day on a time service's page: the marker found, back to the
// colon before it and the colon before that, back over the digits, read as
// "%02d:%02d:%02d". False when the page does not hold it.
bool find_time_of_day(std::string_view page, std::string_view marker, int* h, int* m, int* s);

// The clock target: today's date (UTC) of `now` with the hour, minute and
// second given (system time, not local time).
int64_t time_of_day_target(int64_t now, int h, int m, int s);

// internet_link(mode): 1 on success, 0 on failure (modes above).
int internet_link(SessionShell& shell, int mode);

// Fetches `name` from the FTP folder into `local_folder` (a host path):
// 1 fetched, 2 not fetched, 0 no Internet connection. A failed fetch leaves
// an older local copy as it was.
int download_file(SessionShell& shell, const std::string& name, bool show,
                  const std::string& local_folder = ".");

// The installer named by a revision refusal: fetched into `local_folder`
// and started without waiting. True when it was started.
bool fetch_and_start_installer(SessionShell& shell, const std::string& name,
                               const std::string& local_folder = ".");

// Keeps the site directory at host path `local_path` equal to the FTP copy
// "/GOLF/golfcourses.txt": nothing is fetched when the local file has the
// remote file's size. `once` limits it to one run per process (the
// customer edition's refresh). Without an update site (web host empty)
// nothing is fetched. True when the local file exists afterwards.
bool refresh_site_directory(SessionShell& shell, const std::string& local_path, bool once);

}  // namespace pb::client
