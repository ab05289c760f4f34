// Pieces of the logon shared by the course server and the link server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/session.h"

namespace pb {

// The four comma-ended fields of a logon request (missing ones empty).
std::vector<std::string> split_logon_fields(std::string_view data);

// A site name from the network names one folder below the root: not empty,
// no separators, drive colons, control characters or "..".
bool site_name_ok(std::string_view site);

// Host path of the site's folder, or "" when the name is not acceptable or
// the folder does not exist.
std::string site_folder_dir(std::string_view site);

// Looks the user key up in the site's users.txt: a line (up to 255
// characters) that begins with the key followed by '*'. On a match *rights
// is the rest of the line from the '*'.
bool find_user(const std::string& site_dir, const std::string& user_key, std::string* rights);

// The same look-up, saying why a key does not match (for the log).
enum class UserMatch {
    found,
    no_file,  // the site has no users.txt
    no_line,  // no line begins with the key
    no_star,  // lines begin with the key but none has '*' right after it
};
UserMatch match_user(const std::string& site_dir, const std::string& user_key, std::string* rights);

// A text from the network made fit for one log line: control bytes and
// bytes above 126 as '?', at most 40 characters.
std::string log_text(std::string_view s);

// Makes the reply data `text` and marks the session refused.
void logon_refuse(Session& s, const char* text);

// Marks the session logged on, appends the rights text, a NUL, the clock
// and (when card_byte) the credit-card byte to the echo standing in the
// reply, and joins the site's host.
void logon_accept(Session& s, const std::string& site, const std::string& site_dir,
                  const std::string& user_key, const std::string& rights, bool card_byte);

}  // namespace pb
