// The pick lists: screens that find a record by a partial key and return
// its record number. Each shows up to 15 numbered rows on its page
// (`keymenu.tmp`; the postings lists `wcpost.tmp`; old statements
// `statmenu.tmp`) with "Use Up and Down Arrow to Select, then Press Enter".
// Up and Down move the selection, Enter or a click on a row chooses it,
// Page Down asks for the next page (while the last one was full), Page Up
// goes back one page (never before the first), Escape or the right button
// returns 0. An empty first page shows "No Matches found..Press Escape"
// and "None Found" and beeps.
//
//   table_search(app, 2, 2, "SM*")        -> record number of an account, or 0
//   postings_since_statement(app, "A100")  -> record number of a posting, or 0
#pragma once

#include <cstdint>
#include <string_view>

#include "client/pick_rows.h"

namespace pb::client {

class App;

constexpr const char* kPageKeyMenu = "keymenu.tmp";
constexpr const char* kPagePostings = "wcpost.tmp";
constexpr const char* kPageStatements = "statmenu.tmp";

constexpr const char* kTextPickHelp = "Use Up and Down Arrow to Select, then Press Enter";
constexpr const char* kTextNoMatches = "No Matches found..Press Escape";
constexpr const char* kTextNoneFound = "None Found";

// Every list may hand the chosen row to the caller as well (`chosen`).

// Table search: a browse of the key index by key number of a file ("%02d%02d"
// with file and key number, then the pattern). Rows: key text, the
// record's second text, record number. Page Down browses forward (6) and
// Page Up backward (7) from the page's last or first key; the first page
// uses `first_op`. Title "TABLE SEARCH FOR %s" when the pattern holds "*"
// or "?".
int32_t table_search(App& app, int file, int key_number, std::string_view pattern,
                     int first_op = kOpBrowseForward, PickRow* chosen = nullptr);

// Field search: records under the key number whose text at byte
// `field_offset` of the record holds `pattern` (all records under the key
// when it is empty). Page Down searches forward (8), Page Up backward (9).
// Title "FIELD SEARCH FOR %s".
int32_t field_search(App& app, int file, int key_number, std::string_view pattern,
                     int16_t field_offset, int first_op = kOpSearchForward,
                     PickRow* chosen = nullptr);

// The account's postings of the current statement period (walk mode
// `mode`), 12 for Page Down and 13 for Page Up. Rows: document name, date,
// amounts. Choosing an order shows "Loading Order, please Wait"; the
// caller opens it.
int32_t postings_since_statement(App& app, std::string_view account,
                                 int first_op = kOpPostingsForward, int mode = kWalkPeriod,
                                 PickRow* chosen = nullptr);

// "Credit/Debit List": the account's postings (walk mode `mode`, by default
// the whole history). F2 on an order shows its payment log
// "\PAYMENTS\%s.MUL" in the editor; a row whose document name ends in
// ".MUL" is shown that way when chosen, and the list stays.
int32_t credit_debit_list(App& app, std::string_view account, int first_op = kOpPostingsForward,
                          int mode = kWalkHistory, PickRow* chosen = nullptr);

// "Searching for all old Statements: %s": the account's statement file
// "\STATEMENTS\%s.STA"; returns the chosen snapshot's number in that file
// (1 the oldest), 0 when none was chosen.
int32_t old_statements_list(App& app, std::string_view account, PickRow* chosen = nullptr);

// Fetches a text file of the server (at most 32000 bytes), writes it as
// `local` in the client's folder, shows it in "notepad.exe" until it is
// closed and, with store_back, stores the edited text again. False when
// the server did not answer.
bool edit_remote_text(App& app, const std::string& remote, const std::string& local,
                      bool store_back);

}  // namespace pb::client
