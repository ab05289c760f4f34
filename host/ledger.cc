// Record and document access shared by the host's ledger commands.
#include "host/ledger.h"

#include <sys/stat.h>

#include <cstdio>

#include "business/keys.h"
#include "business/records.h"
#include "host/host.h"
#include "host/record_io.h"
#include "platform/dos_path.h"

namespace pb {

const std::string& postings_file(HostState& h) {
    return host_file(h, record_file(kFilePostings)->name);
}
const std::string& accounts_file(HostState& h) {
    return host_file(h, record_file(kFileAccounts)->name);
}

// A record number outside 1 to kMaxRecordNumber is refused before any file access, so false covers
// both a bad number and a failed read.
bool read_posting(HostState& h, int32_t n, uint8_t* p) {
    return n >= 1 && n <= kMaxRecordNumber && record_read(postings_file(h), p, n, post::SIZE);
}
// The same range check as reads; whether the write is synced comes from h.sync_writes.
bool write_posting(HostState& h, int32_t n, const uint8_t* p) {
    return n >= 1 && n <= kMaxRecordNumber &&
           record_write(postings_file(h), p, n, post::SIZE, h.sync_writes);
}
bool read_account(HostState& h, int32_t n, uint8_t* a) {
    return n >= 1 && n <= kMaxRecordNumber && record_read(accounts_file(h), a, n, acct::SIZE);
}
bool write_account(HostState& h, int32_t n, const uint8_t* a) {
    return n >= 1 && n <= kMaxRecordNumber &&
           record_write(accounts_file(h), a, n, acct::SIZE, h.sync_writes);
}

int32_t account_recno(HostState& h, const std::string& name) {
    // An empty name, or a negative result from host_keys_ready, gives -1 without a key lookup.
    if (name.empty() || host_keys_ready(h) < 0) return -1;
    return key_lookup(h, key_account(name));
}

namespace {

// A prefix names a file only when it holds plain name characters.
bool prefix_ok(const std::string& prefix) {
    // Space and control bytes, bytes 127 and up, path separators, dots, colons and wildcards are
    // refused; an empty prefix passes.
    for (unsigned char c : prefix)
        if (c <= ' ' || c >= 127 || c == '/' || c == '\\' || c == '.' || c == ':' || c == '*' ||
            c == '?')
            return false;
    return true;
}

int64_t file_size(const std::string& path) {
    struct stat st;
    // A missing path or anything that is not a regular file, such as a folder, gives -1, which
    // read_range reports as missing.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return int64_t(st.st_size);
}

}  // namespace

std::string posting_doc_file(HostState& h, const uint8_t* p) {
    std::string prefix = posting_prefix(p);
    int32_t number = get_i32(p, post::DOCNUMBER);
    // The "" returned here makes read_doc_file report missing.
    if (!prefix_ok(prefix) || number < 0) return "";
    // Only payment postings map to PAYMENTS/.PAY; every other posting type maps to ORDERS/.ORD.
    if (p[post::POSTTYPE] == post::TYPE_PAYMENT)
        return resolve_below(h.site_dir, "PAYMENTS/" + payment_doc_name(prefix, number) + ".PAY");
    return resolve_below(h.site_dir, "ORDERS/" + order_doc_name(prefix, number) + ".ORD");
}

std::string order_history_file(HostState& h, const uint8_t* p) {
    std::string prefix = posting_prefix(p);
    int32_t number = get_i32(p, post::DOCNUMBER);
    if (!prefix_ok(prefix) || number < 0) return "";
    return resolve_below(h.site_dir, "PAYMENTS/" + order_doc_name(prefix, number) + ".MUL");
}

DocStatus read_doc_file(const std::string& path, std::vector<uint8_t>* doc) {
    doc->clear();
    if (path.empty()) return DocStatus::missing;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return DocStatus::missing;
    // The buffer holds one byte more than the limit, so an oversize file is caught: 21601 bytes
    // read gives too_large, exactly 21600 gives ok.
    doc->resize(kMaxDocument + 1);
    size_t got = std::fread(doc->data(), 1, doc->size(), f);
    bool err = std::ferror(f) != 0;
    std::fclose(f);
    doc->resize(got);
    // A read error wins over the empty and size checks.
    if (err) return DocStatus::missing;
    if (got == 0) return DocStatus::empty;
    if (got > kMaxDocument) return DocStatus::too_large;
    return DocStatus::ok;
}

DocStatus read_range(FILE* f, int64_t size, int64_t off, int64_t len, std::vector<uint8_t>* doc) {
    doc->clear();
    // The order matters: a zero length is empty even with no open file, and lengths are judged
    // before the file is.
    if (len == 0) return DocStatus::empty;
    if (len < 0) return DocStatus::bad_range;
    if (len > int64_t(kMaxDocument)) return DocStatus::too_large;
    if (!f || size < 0) return DocStatus::missing;
    // The whole range must fit in the file: with size 100, offset 90 and length 20, the result is
    // bad_range.
    if (off < 0 || off + len > size) return DocStatus::bad_range;
    doc->resize(size_t(len));
    // A failed seek or a short read leaves doc empty and reports missing.
    if (std::fseek(f, long(off), SEEK_SET) != 0 ||
        std::fread(doc->data(), 1, size_t(len), f) != size_t(len)) {
        doc->clear();
        return DocStatus::missing;
    }
    return DocStatus::ok;
}

DocStatus read_archive_range(HostState& h, int64_t off, int64_t len, std::vector<uint8_t>* doc) {
    const std::string& path = host_file(h, kArchiveName);
    // The archive is opened only for a positive length; for zero or negative lengths read_range
    // returns before it needs the file.
    FILE* f = len > 0 ? std::fopen(path.c_str(), "rb") : nullptr;
    DocStatus st = read_range(f, file_size(path), off, len, doc);
    if (f) std::fclose(f);
    return st;
}

DocStatus read_posting_doc(HostState& h, const uint8_t* p, bool file_below_one,
                           std::vector<uint8_t>* doc) {
    int16_t len = get_i16(p, post::ARCHLENGTH);
    // With file_below_one, a length of 0 reads the document file; without it, 0 goes to the
    // archive and yields empty, and -2 yields bad_range.
    bool from_file = file_below_one ? len < 1 : len == -1;
    if (from_file) return read_doc_file(posting_doc_file(h, p), doc);
    return read_archive_range(h, get_i32(p, post::ARCHOFFSET), len, doc);
}

}  // namespace pb
