// Text form of display list records, one record a line: the offset, the
// operation byte, its name and its fields ("pagetool dump").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pb::screen {

// One line (without newline) for the record at r of length len.
std::string describe_record(const uint8_t* r, int len);

// Every record of a stored page up to and including its end record, then
// a line telling whether the checksum after the end record holds. Records
// that cannot be read end the dump with a line saying where.
std::string dump_page(const uint8_t* page, size_t size);

}  // namespace pb::screen
