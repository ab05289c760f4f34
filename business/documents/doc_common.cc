// Session context helpers, text lines, time texts, record and document
// access, and the scratch ordering index of the server documents.
#include "business/documents/doc_common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "base/nocase.h"
#include "business/keys.h"
#include "business/records.h"
#include "engine/engine.h"
#include "platform/dos_path.h"
#include "platform/process.h"

namespace pb::inline documents {

// ---------------------------------------------------------------------------
// Site paths and programs.

std::string site_dos(const DocContext& ctx, std::string_view rel) {
    std::string p = ctx.site;
    // A separator is added only when the site does not already end in one. Example: "\GREENS" and
    // "TOPRINT\X.ORD" give "\GREENS\TOPRINT\X.ORD".
    if (!p.empty() && p.back() != '\\' && p.back() != '/') p += '\\';
    p.append(rel);
    return p;
}

std::string site_file(const DocContext& ctx, std::string_view rel) {
    std::string host;
    // An unmappable site yields "". read_record, read_file and write_file then fail on the empty
    // path without touching any file.
    if (map_path(site_dos(ctx, rel), &host) != PathStatus::ok) return "";
    return host;
}

std::string site_confined(const DocContext& ctx, std::string_view name) {
    std::string folder;
    // The request name does not go through map_path. confine_name resolves it inside the mapped
    // site folder, and either step failing gives "".
    if (map_path(ctx.site, &folder) != PathStatus::ok) return "";
    std::string host;
    if (confine_name(folder, name, &host) != PathStatus::ok) return "";
    return host;
}

void start_spooler(const DocContext& ctx, const char* pattern) {
    std::string program = site_dos(ctx, "EXE\\AlderPrinter.exe");
    std::string arg = site_dos(ctx, std::string("TOPRINT\\") + pattern);
    // A caller-supplied starter takes over completely. Without one, a program that find_program
    // cannot locate is silently not started.
    if (ctx.start_program) {
        ctx.start_program(program, arg);
        return;
    }
    std::string exe = find_program(program);
    if (exe.empty()) return;
    // Spoolers started earlier by this process are reaped once they end.
    static std::vector<int> started;
    std::vector<int> running;
    for (int pid : started) {
        int status = 0;
        if (!poll_process(pid, &status)) running.push_back(pid);
    }
    started.swap(running);
    // The spooler gets its own session and, when the site maps, the site folder as its working
    // directory. Only a positive pid is recorded.
    SpawnOptions opt;
    opt.new_session = true;
    std::string folder;
    if (map_path(ctx.site, &folder) == PathStatus::ok) opt.cwd = folder;
    int pid = spawn_process({exe, arg}, opt);
    if (pid > 0) started.push_back(pid);
}

// ---------------------------------------------------------------------------
// Text.

std::string strf(const char* fmt, ...) {
    // The first pass formats into a 256-byte stack buffer, and vsnprintf returns the full length
    // needed. A longer result is formatted again with a fresh va_start, since the first pass
    // consumed `ap`. Example: 300 characters need a 301-byte buffer, which is trimmed back to 300.
    // A formatting error gives "".
    char small[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return "";
    if (size_t(n) < sizeof small) return std::string(small, size_t(n));
    std::string out(size_t(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    va_end(ap);
    out.resize(size_t(n));
    return out;
}

TextLine::TextLine() { std::memset(buf_, ' ', sizeof buf_); }

void TextLine::put(int col, std::string_view text) {
    // A column outside 0 to 135 is ignored, and text that reaches past the width is cut. Example:
    // 10 characters at column 130 write 6. Later puts overwrite earlier ones.
    if (col < 0 || col >= kWidth) return;
    size_t room = size_t(kWidth - col);
    size_t n = text.size() < room ? text.size() : room;
    std::memcpy(buf_ + col, text.data(), n);
}

std::string TextLine::str() const {
    int end = kWidth;
    while (end > 0 && buf_[end - 1] == ' ') --end;
    return std::string(buf_, size_t(end));
}

namespace {
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// If localtime_r fails, the zero-initialized fields are returned as they are.
struct tm local_tm(int32_t t) {
    time_t tt = t;
    struct tm tm {};
    localtime_r(&tt, &tm);
    return tm;
}
}  // namespace

std::string time_text24(int32_t t) {
    struct tm tm = local_tm(t);
    return strf("%s %s %02d %02d:%02d:%02d %04d", kDays[tm.tm_wday % 7], kMonths[tm.tm_mon % 12],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
}

std::string printed_time_text(int32_t t) {
    struct tm tm = local_tm(t);
    // The 12-hour clock maps hour 0 to 12 AM and hour 12 to 12 PM. Example: 14:05 prints "02:05
    // PM".
    int hour = tm.tm_hour % 12;
    if (hour == 0) hour = 12;
    return strf("%s %s %02d %02d:%02d %s %04d", kDays[tm.tm_wday % 7], kMonths[tm.tm_mon % 12],
                tm.tm_mday, hour, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM", tm.tm_year + 1900);
}

int32_t local_midnight(int32_t t) {
    struct tm tm = local_tm(t);
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    // -1 lets mktime decide daylight saving for midnight itself, which can differ from t's setting
    // on a changeover day.
    tm.tm_isdst = -1;
    return int32_t(mktime(&tm));
}

void local_month(int32_t t, int* month, int* year) {
    struct tm tm = local_tm(t);
    *month = tm.tm_mon + 1;
    *year = tm.tm_year + 1900;
}

std::string slash_date_text(int32_t t) {
    std::string d = date_text(t);
    for (char& c : d)
        if (c == '-') c = '/';
    return d;
}

// A missing file, or an unmappable site (fopen on ""), gives the four built-in lines. An existing
// but empty file gives no lines.
std::vector<std::string> company_header(const DocContext& ctx) {
    std::vector<std::string> lines;
    std::FILE* f = std::fopen(site_file(ctx, "address.txt").c_str(), "rb");
    if (f == nullptr) {
        return {"Parbook Moulding Supply", "1200 Harbor Road", "Riverton, OR 97031",
                "Phone: 541-555-0140"};
    }
    std::string line;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        // Lines split on '\n' with one trailing '\r' removed. Empty lines in the middle are kept,
        // and a last line without a line end is still added.
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += char(c);
        }
    }
    if (!line.empty()) {
        if (line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    std::fclose(f);
    return lines;
}

// ---------------------------------------------------------------------------
// Record files.

bool read_record(const std::string& path, int32_t n, size_t size, uint8_t* buf) {
    // Record numbers are 1-based. Success means the whole record was transferred; a short transfer
    // counts as failure.
    if (n < 1 || path.empty()) return false;
    return rf_read(path.c_str(), buf, n, long(size)) == long(size);
}

bool write_record(const std::string& path, int32_t n, size_t size, const uint8_t* buf) {
    if (n < 1 || path.empty()) return false;
    // Synced like the host's writes: a print count, a period close or an
    // export flag written here survives a crash of the machine.
    return rf_write_ex(path.c_str(), buf, n, long(size), RF_SYNC) == long(size);
}

RecordScan::RecordScan(const std::string& path, size_t size) : size_(size) {
    // An empty path leaves the file unopened; ok() is then false and next() returns false.
    if (!path.empty()) f_ = std::fopen(path.c_str(), "rb");
}

RecordScan::~RecordScan() {
    if (f_ != nullptr) std::fclose(f_);
}

bool RecordScan::next(uint8_t* buf) {
    if (f_ == nullptr) return false;
    // recno_ advances only on a full record, so a partial record at the end simply ends the scan.
    if (std::fread(buf, 1, size_, f_) != size_) return false;
    ++recno_;
    return true;
}

void RecordScan::seek(int32_t n) {
    if (f_ == nullptr || n < 1) return;
    // Record n starts (n - 1) records into the file. recno_ is set to n - 1 so that next() reports
    // n. Example: n = 3 with 332-byte records seeks to 664.
    fseeko(f_, off_t(n - 1) * off_t(size_), SEEK_SET);
    recno_ = n - 1;
}

bool read_file(const std::string& path, size_t limit, std::vector<uint8_t>* out) {
    out->clear();
    if (path.empty()) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    // Anything past `limit` is not read. An empty or short file still returns true with the bytes
    // it has.
    out->resize(limit);
    size_t n = std::fread(out->data(), 1, limit, f);
    out->resize(n);
    std::fclose(f);
    return true;
}

bool write_file(const std::string& path, const void* data, size_t len) {
    if (path.empty()) return false;
    // Written under a temporary name and renamed into place, so that a
    // spooler or a client never picks up a half-written print file.
    std::string tmp = path + ".part";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) return false;
    // Zero bytes still produce an empty file. fclose's result counts because buffered data reaches
    // the file only there. On any failure, the temporary file is removed and the target is left as
    // it was.
    bool ok = len == 0 || std::fwrite(data, 1, len, f) == len;
    if (std::fclose(f) != 0) ok = false;
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) std::remove(tmp.c_str());
    return ok;
}

std::vector<uint8_t> read_archive_range(const DocContext& ctx, int32_t offset, int32_t length,
                                        size_t limit) {
    std::vector<uint8_t> out;
    if (offset < 0 || length < 1) return out;
    std::string path = site_file(ctx, kArchiveName);
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return out;
    // The range is clamped to the file and to `limit`. Example: file 1000 bytes, offset 900,
    // length 300 gives 100 bytes. An offset at or past the end gives nothing, and a short read
    // shrinks the result.
    if (off_t(offset) >= st.st_size) return out;
    off_t avail = st.st_size - off_t(offset);
    size_t n = size_t(length);
    if (off_t(n) > avail) n = size_t(avail);
    if (n > limit) n = limit;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    if (fseeko(f, off_t(offset), SEEK_SET) == 0) {
        out.resize(n);
        out.resize(std::fread(out.data(), 1, n, f));
    }
    std::fclose(f);
    return out;
}

std::vector<uint8_t> read_posting_document(const DocContext& ctx, const uint8_t* posting) {
    bool payment = posting[post::POSTTYPE] == post::TYPE_PAYMENT;
    size_t limit = payment ? alloc::MAX_DOC : orderline::MAX_DOC;
    int16_t length = get_i16(posting, post::ARCHLENGTH);
    // ARCHLENGTH 0 or more means archived, and a length of 0 reads nothing.
    if (length >= 0)
        return read_archive_range(ctx, get_i32(posting, post::ARCHOFFSET), length, limit);
    // Unarchived documents are looked up by prefix and DOCNUMBER under PAYMENTS or ORDERS, through
    // site_confined. A missing file yields an empty vector.
    std::string prefix = posting_prefix(posting);
    int32_t number = get_i32(posting, post::DOCNUMBER);
    std::string rel = payment ? strf("PAYMENTS\\P%s%ld.PAY", prefix.c_str(), long(number))
                              : strf("ORDERS\\%s%ld.ORD", prefix.c_str(), long(number));
    std::vector<uint8_t> doc;
    read_file(site_confined(ctx, rel), limit, &doc);
    return doc;
}

// ---------------------------------------------------------------------------
// Key index.

int key_compare(std::string_view a, std::string_view b) {
    // The comparison is reduced to -1, 0 or 1.
    int c = compare_nocase(a, b);
    return (c > 0) - (c < 0);
}

AccountIndex::AccountIndex(const DocContext& ctx) {
    // When the key index cannot be mapped, index_ stays empty and find always returns -1.
    std::string path = site_file(ctx, kKeyFileName);
    // Opened shared like the host's handle; only read here. (A read-only
    // shared handle cannot take the index's range locks.)
    if (!path.empty()) index_ = kf::KeyFile::open(path.c_str(), 1, 0);
}

AccountIndex::~AccountIndex() = default;

int32_t AccountIndex::find(std::string_view account_number) {
    std::string key = key_account(account_number);
    KeyFileHandle* h = index_.get();
    // A key longer than kMaxKeyLength cannot be in the index. The text is compared again after
    // kf_find, and the zeroed buffer with two spare bytes keeps strnlen inside it.
    if (h == nullptr || key.size() > kMaxKeyLength) return -1;
    char text[kMaxKeyLength + 2] = {};
    std::memcpy(text, key.data(), key.size());
    uint32_t value = 0;
    // The index finds the first key that begins with the text; only the
    // account's own key counts, not a longer account number behind it.
    if (kf_find(h, text, int(key.size()), &value) == 1 &&
        key_compare(std::string_view(text, strnlen(text, sizeof text)), key) == 0)
        return int32_t(value);
    return -1;
}

bool ScratchIndex::Less::operator()(const std::pair<std::string, int32_t>& a,
                                    const std::pair<std::string, int32_t>& b) const {
    // Equal keys order by value. A repeated identical pair collapses into one map entry.
    int c = key_compare(a.first, b.first);
    if (c != 0) return c < 0;
    return a.second < b.second;
}

ScratchIndex::ScratchIndex(const DocContext& ctx) {
    // Each session slot has its own file. A leftover from an earlier session is deleted before the
    // file is created anew.
    path_ = site_file(ctx, strf("key%d", ctx.slot));
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    index_ = kf::KeyFile::create(path_.c_str(), 0, kf_default_compare);
}

ScratchIndex::~ScratchIndex() {
    // The index is closed before its file is deleted.
    index_.close();
    if (!path_.empty()) ::unlink(path_.c_str());
}

void ScratchIndex::add(const std::string& key, int32_t value) {
    KeyFileHandle* h = index_.get();
    // When the index was never created, entries go straight to memory_. When an insert into an
    // open index fails, everything the file already holds is copied into memory_ and the file is
    // closed, so no earlier entry is lost by the switch.
    if (h != nullptr && kf_insert(h, key.data(), int(key.size()), uint32_t(value), 1) == 1) return;
    if (h != nullptr) {
        // The index file failed: carry on with what it holds, in memory.
        uint32_t v = 0;
        const void* k;
        int len;
        for (int r = kf_step(h, KF_STEP_FIRST, &k, &len, &v); r == 1;
             r = kf_step(h, KF_STEP_NEXT, &k, &len, &v))
            memory_[{std::string(static_cast<const char*>(k), size_t(len)), int32_t(v)}] = true;
        index_.close();
    }
    memory_[{key, value}] = true;
}

void ScratchIndex::walk(const std::function<bool(const std::string& key, int32_t value)>& visit) {
    // While the file is open it supplies the order (kf_default_compare); otherwise memory_ does,
    // in Less order. A visitor returning false ends either walk.
    if (KeyFileHandle* h = index_.get()) {
        uint32_t v = 0;
        const void* k;
        int len;
        std::string key;
        for (int r = kf_step(h, KF_STEP_FIRST, &k, &len, &v); r == 1;
             r = kf_step(h, KF_STEP_NEXT, &k, &len, &v)) {
            key.assign(static_cast<const char*>(k), size_t(len));
            if (!visit(key, int32_t(v))) return;
        }
        return;
    }
    // memory_ serves as an ordered set; its bool is never read.
    for (const auto& [entry, unused] : memory_) {
        (void)unused;
        if (!visit(entry.first, entry.second)) return;
    }
}

}  // namespace pb::inline documents
