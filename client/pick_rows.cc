// The rows of the pick lists: request data and reply parsing.
#include "client/pick_rows.h"

#include <algorithm>
#include <cstdio>

#include "base/byte_order.h"
#include "business/keys.h"
#include "business/records.h"

namespace pb::client {

namespace {

// Reads text up to a NUL at *at; false when no NUL follows.
bool take_text(std::string_view d, size_t* at, std::string* out) {
    // On failure *at is left unchanged.
    size_t nul = d.find('\0', *at);
    if (nul == std::string_view::npos) return false;
    out->assign(d.substr(*at, nul - *at));
    *at = nul + 1;
    return true;
}

// Reads a 4-byte integer with get_i32 and moves past it; fewer than 4 bytes left fails.
bool take_u32(std::string_view d, size_t* at, int32_t* out) {
    if (d.size() - *at < 4) return false;
    *out = get_i32(d.data() + *at);
    *at += 4;
    return true;
}

// An entry is the name and NUL, the detail and NUL, then a 4-byte record number. Any short part
// fails the whole reply.
bool take_entry(std::string_view d, size_t* at, PickRow* row) {
    return take_text(d, at, &row->name) && take_text(d, at, &row->detail) &&
           take_u32(d, at, &row->recno);
}

// Two-digit file and key numbers, each taken modulo 100, e.g. file 2 and key 3 give "0203".
std::string digits(int file, int key_number) {
    char t[8];
    std::snprintf(t, sizeof t, "%02d%02d", file % 100, key_number % 100);
    return t;
}

}  // namespace

// An empty reply is a valid empty page. Otherwise the layout is a key text, up to kPickRows
// entries and, after a full page, a NUL and the last key. Backward replies are flipped, and their
// edge keys are swapped so that top_key matches the first shown row.
bool parse_browse_reply(std::string_view d, bool backward, PickPage* page) {
    *page = PickPage{};
    if (d.empty()) return true;
    size_t at = 0;
    std::string first_key, last_key;
    if (!take_text(d, &at, &first_key)) return false;
    while (at < d.size() && static_cast<int>(page->rows.size()) < kPickRows) {
        PickRow r;
        if (!take_entry(d, &at, &r)) return false;
        page->rows.push_back(std::move(r));
    }
    // The last key is read only on a full page; after a short page the far edge key stays empty.
    if (page->full() && at < d.size() && d[at] == '\0') last_key.assign(d.substr(at + 1));
    if (page->rows.empty()) return true;
    if (backward) {
        std::reverse(page->rows.begin(), page->rows.end());
        page->top_key = last_key;
        page->bottom_key = first_key;
    } else {
        page->top_key = first_key;
        page->bottom_key = last_key;
    }
    return true;
}

// Entries only, without edge keys.
bool parse_entry_reply(std::string_view d, bool backward, PickPage* page) {
    *page = PickPage{};
    size_t at = 0;
    while (at < d.size() && static_cast<int>(page->rows.size()) < kPickRows) {
        PickRow r;
        if (!take_entry(d, &at, &r)) return false;
        page->rows.push_back(std::move(r));
    }
    if (backward) std::reverse(page->rows.begin(), page->rows.end());
    return true;
}

// Each whole acct::SIZE record gives one row, numbered from 1; trailing bytes are ignored. The
// balance is in cents, so 12345 shows as "$    123.45".
std::vector<PickRow> statement_rows(std::string_view file) {
    std::vector<PickRow> rows;
    size_t n = file.size() / acct::SIZE;
    for (size_t i = 0; i < n; i++) {
        const uint8_t* rec = reinterpret_cast<const uint8_t*>(file.data()) + i * acct::SIZE;
        PickRow r;
        r.recno = static_cast<int32_t>(i + 1);
        r.name = date_text(get_i32(rec, acct::LASTCHANGED));
        char t[64];
        std::snprintf(t, sizeof t, "$% 10.2f", get_i32(rec, acct::BALANCE) / 100.0);
        r.detail = t;
        rows.push_back(std::move(r));
    }
    return rows;
}

bool has_wildcard(std::string_view pattern) {
    return pattern.find_first_of("*?") != std::string_view::npos;
}

// e.g. "SM?TH" for file 2, key 2 gives "0202SM*". A pattern without a wildcard is appended whole.
std::string table_search_key(int file, int key_number, std::string_view pattern) {
    std::string key = digits(file, key_number);
    size_t w = pattern.find_first_of("*?");
    if (w == std::string_view::npos) return key.append(pattern);
    key.append(pattern.substr(0, w));
    key.push_back('*');
    return key;
}

// The empty inventory search by key 1 pages with the digits of key 2.
std::string table_page_digits(int file, int key_number, std::string_view pattern) {
    if (file == kFileInventory && key_number == 1 && pattern.empty()) return digits(file, 2);
    return digits(file, key_number);
}

// Empty text sends the digits alone, for all records. Otherwise: digits, '*', the text, NUL, then
// the offset as 16 bits.
std::string field_search_data(int file, int key_number, std::string_view text, int16_t offset) {
    std::string d = digits(file, key_number);
    if (text.empty()) return d;
    d.push_back('*');
    d.append(text);
    d.push_back('\0');
    append_u16(&d, static_cast<uint16_t>(offset));
    return d;
}

// The account key, a NUL, then the mode as a single byte.
std::string posting_lines_data(std::string_view account, int mode) {
    std::string d = key_account(account);
    d.push_back('\0');
    d.push_back(static_cast<char>(mode));
    return d;
}

}  // namespace pb::client
