// Shared machinery of the server documents: the session context every
// document writer takes (site folder, user, the one "now", the hooks to the
// print spooler, the database host and the batch runner), fixed-column text
// lines, the time texts of the documents, record file access, order and
// payment document reading, and the session's scratch ordering index.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine_cpp.h"

namespace pb::inline documents {

// ---------------------------------------------------------------------------
// Session context.

struct DocContext {
    // Site folder as a DOS path, "\%s" with the site name ("\GREENS").
    std::string site;
    // The session's user key, "user_password".
    std::string user_key;
    // The one clock of a request: every date and time a document shows or
    // stores is taken from here.
    int32_t now = 0;
    // The session's slot number: names the scratch index "%s\key%d".
    int slot = 0;
    // The accounting export's MEMO: false writes the card digits' values as
    // the characters '0' to '9' (course server); true writes the field's
    // bytes as stored text (link server).
    bool card_memo_as_stored = false;
    // Starts a program (DOS path) with one argument and does not wait.
    // Unset: programs are started with spawn_process.
    std::function<void(const std::string& program, const std::string& arg)> start_program;
    // Forwards a record operation to the database host: data starts with the
    // file byte and the operation byte. Returns false when the host could
    // not be reached. Unset: nothing is forwarded.
    std::function<bool(const std::vector<uint8_t>& data)> host_operation;
    // Runs a command file (DOS path) without waiting. Unset: not run.
    std::function<bool(const std::string& batch_file)> run_batch;
};

// The host path of a file named relative to the site folder ("TOPRINT\X.ORD"),
// or "" when the site cannot be mapped.
std::string site_file(const DocContext& ctx, std::string_view rel);
// The DOS path "%s\<rel>" with the site folder.
std::string site_dos(const DocContext& ctx, std::string_view rel);
// Confines a name that came with a request to the site folder; "" when the
// name is not acceptable (absolute, drive letter, "..", control bytes).
std::string site_confined(const DocContext& ctx, std::string_view name);

// Starts "%s\EXE\AlderPrinter.exe" with the job pattern "%s\TOPRINT\<pattern>".
void start_spooler(const DocContext& ctx, const char* pattern);

// ---------------------------------------------------------------------------
// Text.

// printf into a std::string.
std::string strf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A 136-column output line of spaces; fields go in at fixed 0-based columns
// (text past column 135 is cut) and the line is taken with its trailing
// spaces removed.
class TextLine {
  public:
    static constexpr int kWidth = 136;
    TextLine();
    void put(int col, std::string_view text);
    std::string str() const;  // trailing spaces removed, no line end

  private:
    char buf_[kWidth];
};

// The 24-character local date and time, "Wed Jan 02 02:03:55 1980".
std::string time_text24(int32_t t);
// The "Printed:" time: "Wed Jan 02 02:03 PM 1980", 12-hour clock.
std::string printed_time_text(int32_t t);
// Local midnight of the day holding t.
int32_t local_midnight(int32_t t);
// Local calendar month and year of t (month 1 to 12).
void local_month(int32_t t, int* month, int* year);

// The IIF date: month/day/year.
std::string slash_date_text(int32_t t);

// The company header lines of the site: the lines of "address.txt" (line
// ends removed) or, when the file does not exist, the four built-in lines.
std::vector<std::string> company_header(const DocContext& ctx);

// ---------------------------------------------------------------------------
// Record files (whole fixed-size records, 1-based record numbers).

// The engine's record file calls (rf_read, rf_write_ex, rf_count) do the
// transfers; rf_count tells a missing file (-1) from an empty one (0).

// Reads record n; false on a short read or a missing file.
bool read_record(const std::string& path, int32_t n, size_t size, uint8_t* buf);
// Writes record n in place, creating the file (owner read/write) when
// missing; the data is on the disk before it returns.
bool write_record(const std::string& path, int32_t n, size_t size, const uint8_t* buf);

// Reads a file of whole records front to back, keeping it open.
class RecordScan {
  public:
    RecordScan(const std::string& path, size_t size);
    ~RecordScan();
    RecordScan(const RecordScan&) = delete;
    RecordScan& operator=(const RecordScan&) = delete;
    bool ok() const { return f_ != nullptr; }
    // Reads the next record into buf; false at the end (or a short read).
    bool next(uint8_t* buf);
    // Record number of the record last read.
    int32_t recno() const { return recno_; }
    // Continues with record n next.
    void seek(int32_t n);

  private:
    std::FILE* f_ = nullptr;
    size_t size_;
    int32_t recno_ = 0;
};

// Reads a whole file, at most `limit` bytes; false when it cannot be opened.
bool read_file(const std::string& path, size_t limit, std::vector<uint8_t>* out);
bool write_file(const std::string& path, const void* data, size_t len);

// Reads the archived range of a posting's document: only the part of
// [offset, offset + length) that lies inside `qxbarch` and within `limit`;
// nothing for a negative offset or a length below 1.
std::vector<uint8_t> read_archive_range(const DocContext& ctx, int32_t offset, int32_t length,
                                        size_t limit);

// A posting's document: the ".ORD" / ".PAY" file while ARCHLENGTH is
// negative, else its archive range. Orders are capped at 21600 bytes,
// payments at 8700.
std::vector<uint8_t> read_posting_document(const DocContext& ctx, const uint8_t* posting);

// ---------------------------------------------------------------------------
// Key index.

// The site's key index, opened shared for the length of one request.
class AccountIndex {
  public:
    explicit AccountIndex(const DocContext& ctx);
    ~AccountIndex();
    AccountIndex(const AccountIndex&) = delete;
    AccountIndex& operator=(const AccountIndex&) = delete;
    // Record number of the account whose key is exactly "0201" + account
    // number; -1 when it is not there (or the index cannot be opened).
    int32_t find(std::string_view account_number);

  private:
    kf::EngineScope engine_;  // the engine runs while the index is open
    kf::KeyFile index_;
};

// The session's scratch ordering index "%s\key%d": deleted and created
// afresh, filled, walked in key order (equal keys by value), and deleted on
// destruction. Keys compare as the key index does (letters without regard
// to case, shorter first on a common prefix).
class ScratchIndex {
  public:
    explicit ScratchIndex(const DocContext& ctx);
    ~ScratchIndex();
    ScratchIndex(const ScratchIndex&) = delete;
    ScratchIndex& operator=(const ScratchIndex&) = delete;
    void add(const std::string& key, int32_t value);
    // Visits entries in key order until the visitor returns false.
    void walk(const std::function<bool(const std::string& key, int32_t value)>& visit);

  private:
    struct Less {
        bool operator()(const std::pair<std::string, int32_t>& a,
                        const std::pair<std::string, int32_t>& b) const;
    };
    kf::EngineScope engine_;  // the engine runs while the index is open
    std::string path_;
    kf::KeyFile index_;  // the index file, when the engine could make it
    std::map<std::pair<std::string, int32_t>, bool, Less> memory_;
};

// Key order of the key index: ASCII letters folded to upper case, bytes
// unsigned, a prefix before the longer key.
int key_compare(std::string_view a, std::string_view b);

}  // namespace pb::inline documents
