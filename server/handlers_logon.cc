// Logon (code 1): revision check, users.txt match, rights text, clock and
// the credit-card byte, then joining the site's database host.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "business/records.h"
#include "engine/engine_cpp.h"
#include "platform/dos_path.h"
#include "server/logon.h"
#include "server/session.h"

namespace pb {

// Splits at commas into at most four fields and pads with empty strings, so callers can always
// index f[0] to f[3]; anything after the fourth comma is ignored. Example: "fz,ann,pw,Rev 1.9,"
// gives "fz", "ann", "pw", "Rev 1.9", and "a,b" gives "a", "b", "", "".
std::vector<std::string> split_logon_fields(std::string_view data) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < data.size() && out.size() < 4) {
        size_t comma = data.find(',', start);
        if (comma == std::string_view::npos) comma = data.size();
        out.emplace_back(data.substr(start, comma - start));
        start = comma + 1;
    }
    while (out.size() < 4) out.emplace_back();
    return out;
}

// The name must be one folder name directly under the root: it cannot be empty, it must be shorter
// than FOLDER_LEN - 1, it cannot be "." or "..", and it cannot contain control bytes, DEL or any
// of '\\', '/', ':'.
bool site_name_ok(std::string_view site) {
    if (site.empty() || site.size() >= slot::FOLDER_LEN - 1) return false;
    if (site == "." || site == "..") return false;
    for (char c : site) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127 || c == '\\' || c == '/' || c == ':') return false;
    }
    return true;
}

// An empty result means refusal: the name is bad, the mapping of "\\site" fails, or the mapped
// path is not an existing directory.
std::string site_folder_dir(std::string_view site) {
    if (!site_name_ok(site)) return "";
    std::string dir;
    if (map_path("\\" + std::string(site), &dir) != PathStatus::ok) return "";
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    return dir;
}

// Only UserMatch::found counts; a missing file, no matching line and a line without '*' all give
// false.
bool find_user(const std::string& site_dir, const std::string& user_key, std::string* rights) {
    return match_user(site_dir, user_key, rights) == UserMatch::found;
}

// The first line that starts with user_key followed at once by '*' wins, and rights takes the text
// from that '*' on. Example: the key "ann_pw" and the line "ann_pw*ADMIN" give "*ADMIN". An empty
// key returns no_line without opening the file.
UserMatch match_user(const std::string& site_dir, const std::string& user_key,
                     std::string* rights) {
    if (user_key.empty()) return UserMatch::no_line;
    std::string path = resolve_below(site_dir, "users.txt");
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return UserMatch::no_file;
    char line[256];
    bool found = false, without_star = false;
    bool at_line_start = true;
    while (std::fgets(line, sizeof line, f)) {
        size_t len = std::strlen(line);
        // A chunk that does not end in '\n' was cut by fgets, so the next chunk continues the same
        // line and must not be matched as a line of its own.
        bool whole = len > 0 && line[len - 1] == '\n';
        bool starts = at_line_start;
        at_line_start = whole;
        if (!starts) continue;  // the rest of a line longer than 255 characters
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
        // A prefix match alone is not enough: "ann_pwx*..." shares the prefix but fails the '*'
        // test below.
        if (len >= user_key.size() && std::memcmp(line, user_key.data(), user_key.size()) == 0) {
            if (len > user_key.size() && line[user_key.size()] == '*') {
                *rights = std::string(line + user_key.size(), len - user_key.size());
                found = true;
                break;
            }
            // A line for another password ("ann_pwx*...") says nothing
            // about this one; a line with no '*' at all is a broken one.
            if (!std::memchr(line + user_key.size(), '*', len - user_key.size()))
                without_star = true;
        }
    }
    std::fclose(f);
    // A found line takes precedence over a broken one; no_star is reported only when no line
    // matched.
    if (found) return UserMatch::found;
    return without_star ? UserMatch::no_star : UserMatch::no_line;
}

// Keeps at most 40 bytes and turns every byte outside printable ASCII into '?', so text from the
// network cannot break a log line.
std::string log_text(std::string_view s) {
    std::string out;
    for (char c : s.substr(0, 40)) {
        unsigned char u = static_cast<unsigned char>(c);
        out.push_back(u < 32 || u > 126 ? '?' : c);
    }
    return out;
}

void logon_refuse(Session& s, const char* text) {
    reply_data(s, text, std::strlen(text));
    s.refused = true;
    s.state = kStateRefused;
}

// The tail is appended after whatever the reply already holds, and it is cut to fit kFrameMaxData.
// Example: an 18-byte echo and rights "*ADMIN" give 6 + 1 + 4 + 1 = 12 tail bytes and a reply of
// 30.
void logon_accept(Session& s, const std::string& site, const std::string& site_dir,
                  const std::string& user_key, const std::string& rights, bool card_byte) {
    s.site = site;
    s.site_dir = site_dir;
    s.folder_text = "\\" + site;
    s.user_key = user_key;
    s.rights = rights;
    s.logged_on = true;
    s.state = kStateServing;

    // Echo (already in the reply buffer), rights text, NUL, clock[, card].
    int n = s.reply.length();
    std::string tail = rights;
    tail.push_back('\0');
    uint8_t clock[4];
    put_i32(clock, 0, int32_t(std::time(nullptr)));
    tail.append(reinterpret_cast<char*>(clock), 4);
    if (card_byte) {
        std::string card = resolve_below(site_dir, "creditcardsmustbevalid.txt");
        struct stat st;
        tail.push_back(stat(card.c_str(), &st) == 0 ? 1 : 0);
    }
    size_t room = size_t(kFrameMaxData - n);
    size_t add = tail.size() < room ? tail.size() : room;
    std::memcpy(s.reply.data() + n, tail.data(), add);
    s.reply.set_length(n + int(add));

    // The engine scope is created only once per session and is kept across later logons; without a
    // host, slot keeps its old value.
    if (!s.engine) s.engine = std::make_shared<kf::EngineScope>();
    if (s.host) s.slot = s.host->join(site_dir, s.folder_text, user_key);
}

void handle_logon(Session& s, const FrameBuffer& req) {
    // The reply starts as an echo of the whole request.
    int n = req.length();
    // The frame header and all n data bytes are copied, so the reply begins as the request's echo
    // that logon_accept appends to.
    std::memcpy(s.reply.bytes, req.bytes, size_t(kFrameDataOffset + n));
    std::vector<std::string> f = split_logon_fields(req.view());
    const std::string& site = f[0];
    // Joins user and password with '_' so the key has the same form as the start of a users.txt
    // line.
    std::string user_key = f[1] + "_" + f[2];
    // The log names the site and the user, never the password.
    std::string who = "site '" + log_text(site) + "' user '" + log_text(f[1]) + "'";
    auto refused = [&](const char* reply, const std::string& why) {
        if (s.log) s.log("logon refused: " + who + ": " + why);
        logon_refuse(s, reply);
    };
    // This is a prefix check: f[3] only has to begin with kRevision. The refusal reply is the
    // expected revision text itself.
    if (std::strncmp(f[3].c_str(), kRevision, std::strlen(kRevision)) != 0) {
        refused(kRevision, "revision '" + log_text(f[3]) + "', not " + kRevision);
        return;
    }
    std::string dir = site_folder_dir(site);
    if (dir.empty()) {
        refused(kRefused,
                site_name_ok(site) ? "no such site folder under the root" : "not a site name");
        return;
    }
    std::string rights;
    switch (match_user(dir, user_key, &rights)) {
        case UserMatch::found:
            break;
        case UserMatch::no_file:
            refused(kRefused, "the site has no users.txt");
            return;
        case UserMatch::no_line:
            refused(kRefused, "no users.txt line for this user and password");
            return;
        case UserMatch::no_star:
            refused(kRefused,
                    "the users.txt line for this user and password has no '*' after the password");
            return;
    }
    logon_accept(s, site, dir, user_key, rights, true);
    if (s.log) {
        // Rights always start with '*' here, since a found line has one right after the key, so
        // substr(1) leaves only the rights letters.
        if (s.slot >= 0 || !s.host)
            s.log("logon: " + who + ", rights '" + log_text(rights.substr(1)) + "'");
        else
            s.log("logon: " + who + ": the site's database host could not be joined");
    }
}

}  // namespace pb
