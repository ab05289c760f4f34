// The rows of the pick lists, without a window: the request data of each
// list's pages and the parsing of the server's answers (browse, search and
// posting-line replies, statement snapshot files). The screens that show
// them are in pick_list.h.
//
// Browse reply (record operations 6 and 7):
//   keyed field of the first record, NUL
//   per record: first text field, NUL, second text field (accounts: a space
//               and the phone follow), NUL, u32 record number
//   after the 15th record: NUL, keyed field of the 15th record
// Search reply (8, 9) and posting lines (12, 13):
//   per entry: text, NUL, text, NUL, u32 record number
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/record_ops.h"

namespace pb::client {

constexpr int kPickRows = 15;  // rows of a pick list page

// Posting walk modes the lists use by default: the current statement
// period newest first, and the whole history newest first.
constexpr int kWalkPeriod = 0;
constexpr int kWalkHistory = 3;

struct PickRow {
    std::string name;    // key text, field text, document name, statement date
    std::string detail;  // second text, posting amounts, statement balance
    int32_t recno = 0;   // what choosing the row returns
};

struct PickPage {
    std::vector<PickRow> rows;  // in the order shown (top first)
    // Keyed fields of the top and bottom rows (browse pages only; empty
    // when the reply does not carry them).
    std::string top_key;
    std::string bottom_key;
    bool full() const { return static_cast<int>(rows.size()) >= kPickRows; }
};

// Parses a browse reply. A backward browse lists records nearest first;
// the page is turned so that the top row comes first. False when the reply
// is cut short inside an entry.
bool parse_browse_reply(std::string_view data, bool backward, PickPage* page);

// Parses a search or posting-line reply (entries of two texts and a record
// number). `backward` turns the rows as above.
bool parse_entry_reply(std::string_view data, bool backward, PickPage* page);

// The rows of a statement file: one 502-byte account snapshot per
// statement, oldest first; a row per snapshot numbered from 1 (the number
// chosen is the snapshot's record number in the file), its date and
// balance. A trailing partial record is ignored.
std::vector<PickRow> statement_rows(std::string_view file);

// The browse key of a table search's first page: "%02d%02d" with the file
// and key number, then the pattern. A pattern holding "*" or "?" is cut at
// its first wildcard and ends in "*", so the list starts at the first key
// that begins with the text before it (the server knows only "*").
std::string table_search_key(int file, int key_number, std::string_view pattern);
// The four digits that page on from a keyed field: the file and key
// number, except for the item list asked by the bare "0501", which the
// server walks by the second key ("0502").
std::string table_page_digits(int file, int key_number, std::string_view pattern);

// Field search operation data: "%02d%02d" with file and key number, then
// "*", the search text, NUL and the i16 byte offset of the field searched.
// Without a search text only the four digits.
std::string field_search_data(int file, int key_number, std::string_view text, int16_t offset);

// Posting-line operation data: "0201" and the account number, NUL, mode.
std::string posting_lines_data(std::string_view account, int mode);

// True when the pattern asks for the table search ("*" or "?").
bool has_wildcard(std::string_view pattern);

}  // namespace pb::client
