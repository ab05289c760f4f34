// Site directory lines, the course look-up and the address rule.
#include "client/site_list.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <fstream>

namespace pb::client {

// Trailing CR/LF is trimmed, then the line is split at each "_" into at most kSiteFields pieces;
// e.g. "A_B_C\r\n" gives "A", "B", "C" followed by eight empty strings from the resize below.
std::vector<std::string> split_site_fields(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::vector<std::string> f;
    size_t at = 0;
    while (f.size() < size_t(kSiteFields)) {
        size_t cut = line.find('_', at);
        if (cut == std::string_view::npos) {
            // The last piece is everything after the final "_", so a line ending in "_" ends with
            // an empty field.
            f.emplace_back(line.substr(std::min(at, line.size())));
            break;
        }
        // Once eleven pieces are taken the loop stops, so the eleventh field ends at the next "_"
        // and anything after it is never read.
        f.emplace_back(line.substr(at, cut - at));
        at = cut + 1;
    }
    // Padding short lines with empty strings lets callers index f[0] to f[10] without checking the
    // size.
    f.resize(kSiteFields);
    return f;
}

SiteLine parse_site_line(std::string_view line) {
    std::vector<std::string> f = split_site_fields(line);
    SiteLine s;
    s.key = f[0];
    s.address = f[1];
    s.database = f[2];
    s.display = f[3];
    // Fields 5 to 10 (indices 4 to 9) are split but not kept.
    s.contact = f[10];
    return s;
}

bool line_names_course(std::string_view line, std::string_view course) {
    if (course.empty() || line.empty() || line[0] == '*') return false;
    // The size test guarantees line[course.size()] exists; "DEMO" against course "DEMO" fails, as
    // does "DEMOX_..." because "X" is not "_".
    return line.size() > course.size() && line.compare(0, course.size(), course) == 0 &&
           line[course.size()] == '_';
}

// Stops at the first match and leaves *out untouched when nothing matches; a final line without
// "\n" is still checked.
bool find_site_in_text(std::string_view text, std::string_view course, SiteLine* out) {
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string_view line =
            text.substr(at, nl == std::string_view::npos ? text.size() - at : nl - at);
        at = nl == std::string_view::npos ? text.size() : nl + 1;
        if (line_names_course(line, course)) {
            *out = parse_site_line(line);
            return true;
        }
    }
    return false;
}

SiteFind find_site(const std::string& path, std::string_view course, SiteLine* out) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file falls back to the built-in line, so a course equal to its key
    // still gives found.
    if (!in)
        return find_site_in_text(kDefaultSiteLine, course, out) ? SiteFind::found
                                                                : SiteFind::no_file;
    std::string line;
    while (std::getline(in, line)) {
        if (line_names_course(line, course)) {
            *out = parse_site_line(line);
            return SiteFind::found;
        }
    }
    return SiteFind::not_found;
}

std::string make_site_line(std::string_view key, std::string_view address,
                           std::string_view database, std::string_view display,
                           std::string_view contact) {
    // Replacing "_" keeps each part inside its own field, and replacing line breaks keeps the
    // result on one line.
    auto clean = [](std::string_view s) {
        std::string t(s);
        for (char& c : t)
            if (c == '_' || c == '\n' || c == '\r') c = '-';
        return t;
    };
    std::string line =
        clean(key) + "_" + clean(address) + "_" + clean(database) + "_" + clean(display);
    // Six fillers make fields 5 to 10, so the contact lands in field 11.
    for (int i = 5; i <= 10; i++) line += "_zzzzzz";
    return line + "_" + clean(contact);
}

AddressKind address_kind(std::string_view address) {
    return !address.empty() && std::isdigit(static_cast<unsigned char>(address[0]))
               ? AddressKind::dotted
               : AddressKind::name;
}

bool resolve_site_address(const std::string& address, uint32_t* ipv4) {
    if (address_kind(address) == AddressKind::dotted) {
        in_addr a{};
        // A dotted-looking address that inet_aton cannot read is not retried as a host name.
        if (inet_aton(address.c_str(), &a) == 0) return false;
        *ipv4 = a.s_addr;
        return true;
    }
    if (address.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // AF_INET makes ai_addr a sockaddr_in; only the first result is used, already in network byte
    // order.
    if (getaddrinfo(address.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    *ipv4 = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return true;
}

}  // namespace pb::client
