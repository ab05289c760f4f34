// Page sources: the readable form of display pages and display books, and
// its compiler to the stored format (pages of 3200 bytes sealed with their
// checksum, see block_file.h).
//
// One record per line: the operation's name, then its fields as
// name=value, then a quoted text where the record has one. Coordinates are
// frame units (0..10000); colours are names (black cyan magenta white red
// green blue yellow grey teal purple silver maroon darkgreen navy olive) or
// numbers; target codes are page numbers or names (none program
// program-nodir program-alt program-pause exit exit-alt bitmap). Numbers
// are decimal or 0x hexadecimal; raw byte runs are hexadecimal digits.
// Text in quotes uses \" \\ and \xNN for other bytes. '#' starts a comment.
//
//   # the order menu
//   book
//   charset "char2x2"          block 21 of this file is copied (home books)
//   page 1
//   clear-page
//   fill colour=navy box=(0,0)-(10000,10000)
//   text colour=yellow at=(500,300) "ORDERS"
//   page-button colour=silver box=(500,900)-(3000,1500) thickness=20 page=2
//   point-id id=0xFFFFFFFF "TEMP1"
//   field at=(4000,300) colour=white type=F width=3 decimals=2 element=1 font=0xFF
//
// A source without "page" lines is one page. The end record is implied.
// Decompiling prints exactly this syntax, so compile, decompile, compile
// gives the same bytes for every record type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pb::screen {

struct SourceError {
    int line = 0;
    std::string message;
};

// One record as a source line (no newline): its name (the display-record
// table of records.h) and its fields.
std::string record_to_source(const uint8_t* r, int len);

// The fields of a record as its source line shows them after the name
// (" name=value ..." and the tail); "" for a record without fields.
std::string record_fields_to_source(const uint8_t* r, int len);

// Parses one source line into record bytes. False with a message when the
// line is not a record.
bool source_to_record(std::string_view line, std::vector<uint8_t>* out, std::string* error);

// The records of a stored page (up to its end record) as source lines.
// A page that cannot be read whole ends with a comment saying where.
std::string page_to_source(const uint8_t* page, size_t size);

struct CompiledBook {
    bool is_book = false;                       // "book" or "page" lines were given
    std::map<int, std::vector<uint8_t>> pages;  // page number -> sealed 3200-byte page
    std::string charset_file;                   // from a "charset" line ("" = none)
};

// Compiles a source. False with the first error.
bool compile_source(std::string_view text, CompiledBook* out, SourceError* err);

// Writes a compiled book (every page at its block; block 21 from the
// charset file, looked up relative to base_dir) or, for a single page, the
// page file. False when a file cannot be read or written.
bool write_compiled(const std::string& path, const CompiledBook& book, const std::string& base_dir,
                    std::string* error);

// The source of a whole book file: pages 1..20 that hold an end record.
std::string book_to_source(const std::string& path);

}  // namespace pb::screen
