// The site directory "golfcourses.txt" of the client's installation folder:
// one site per line, fields separated by "_", lines beginning with "*"
// ignored. The client reads four fields of a line:
//
//   FIELD  USE
//   1      site key name, matched against the course name typed at login
//   2      server address: dotted (leading digit) or a host name
//   3      accounting database name (import log lines)
//   4      site display name ("CONNECTING TO %s", tee-time page titles)
//   5-10   first and second address line, city, state, zip, phone
//   11     contact text (tee-time page titles)
//
// A line has eleven fields, as kDefaultSiteLine, which stands in for the
// whole file while the file is missing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pb::client {

constexpr const char* kSiteDirectoryFile = "golfcourses.txt";
constexpr const char* kDefaultSiteLine =
    "zzzzzz_127.001.001.001_zzzzzz_zzzzzz_zzzzzz_zzzzzz_zzzzzz_zzzzzz_zzzzzz_zzzzzz_zzzzzz";
constexpr int kSiteFields = 11;

struct SiteLine {
    std::string key;       // field 1
    std::string address;   // field 2
    std::string database;  // field 3
    std::string display;   // field 4
    std::string contact;   // field 11
};

// The fields of one line (the line end cut off); fields a short line lacks
// are empty, fields past the eleventh are ignored.
std::vector<std::string> split_site_fields(std::string_view line);
SiteLine parse_site_line(std::string_view line);

// True when the line is the site of `course`: it does not begin with "*"
// and begins with the course name immediately followed by "_" (so a course
// that is only the beginning of a longer key does not match). An empty
// course names no site.
bool line_names_course(std::string_view line, std::string_view course);

// The first line of a directory's text that names `course`.
bool find_site_in_text(std::string_view text, std::string_view course, SiteLine* out);

enum class SiteFind {
    found,
    not_found,
    no_file,  // the file is missing: only the built-in default line was searched
};

// Looks `course` up in the directory file at host path `path`.
SiteFind find_site(const std::string& path, std::string_view course, SiteLine* out);

// A directory line from its parts: fields 5 to 10 get the filler "zzzzzz"
// and "_" inside a part (which would shift the fields) becomes "-".
std::string make_site_line(std::string_view key, std::string_view address,
                           std::string_view database, std::string_view display,
                           std::string_view contact);

enum class AddressKind { dotted, name };

// The address rule: a leading digit means a dotted address, anything else a
// host name to look up.
AddressKind address_kind(std::string_view address);

// Resolves a site address to an IPv4 address (network byte order). A dotted
// address is read as the classic resolver reads it ("127.001.001.001" is
// 127.1.1.1); a name is looked up. False when neither gives an address.
bool resolve_site_address(const std::string& address, uint32_t* ipv4);

}  // namespace pb::client
