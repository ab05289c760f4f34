// Block files: every binary file of the screen engine is an array of
// fixed-size blocks numbered from 1, read and written through one pair of
// operations. Also the display page store (3200-byte pages of a display
// book) and the page checksum.
//
// Display page (one 3200-byte block of a display book):
//
//   OFFSET  SIZE      FIELD
//   0       n         stored display list records, ending with record 0xFF
//   n       1         checksum: sum of byte[i] * i over bytes 0..n-2, mod 256
//                     (a sum of 0xFF is stored as 0xFE)
//   n + 1   3199 - n  zero bytes
//
// Pages are numbered 1 to 20; block 21 of a book may hold a character set
// (see resources.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pb::screen {

constexpr int kPageSize = 3200;
constexpr int kMaxPage = 20;
constexpr int kCharsetBlock = 21;

// Reads block n (from 1) of size s from the file named by the DOS path
// `name` into buf. Returns the number of bytes read (short at the end of the
// file), or -1 when the file cannot be opened or n < 1.
int read_block(std::string_view name, uint8_t* buf, int n, int s);

// Writes block n of size s, creating the file (mode 0600) when needed and
// never truncating it. Returns the bytes written, or -1 on failure.
int write_block(std::string_view name, const uint8_t* buf, int n, int s);

// The page checksum over the `len` bytes before the end record.
uint8_t page_checksum(const uint8_t* bytes, size_t len);

// Finds the end record of a stored page: the first 0xFF at a record
// boundary. Returns its offset, or -1 when the page has no valid end.
int find_page_end(const uint8_t* page, size_t size);

// Seals a page buffer of kPageSize bytes: writes the checksum after the end
// record and zeroes the rest. Returns false when the page has no end record
// or no room for the checksum.
bool seal_page(uint8_t* page);

// Writes page n of a book with its checksum (seal_page, then write_block).
// Returns false when the page cannot be sealed or written.
bool write_page(std::string_view book, int n, uint8_t* page);

}  // namespace pb::screen
