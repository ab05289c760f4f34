// Record file table and the small record helpers of records.h.
#include "business/records.h"

#include <cmath>

namespace pb {

namespace {
// Lookups index this table by file number minus one, so entries must stay in file-number order.
const RecordFile kFiles[] = {
    {1, "qxbvardb", 622}, {2, "qxbaccts", 502}, {3, "qxbstate", 502},
    {4, "spare", 0},      {5, "qxbinven", 177}, {6, "qxbpost", 332},
    {7, "qxbmsg", 44},    {8, "qxbterms", 29},  {9, "qxbteetm", 8874},
};
}  // namespace

// Stops at the field's end even when no NUL is present, so a full field still yields all size
// bytes.
std::string get_text(const uint8_t* p, size_t off, size_t size) {
    const char* s = reinterpret_cast<const char*>(p + off);
    size_t n = 0;
    while (n < size && s[n] != '\0') ++n;
    return std::string(s, n);
}

// Text "ABCDEF" in a 4-byte field is stored as "ABC" and one NUL; zeroing the rest leaves none of
// a longer old text behind.
void put_text(uint8_t* p, size_t off, size_t size, std::string_view text) {
    if (size == 0) return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(p + off, text.data(), n);
    std::memset(p + off + n, 0, size - n);
}

// The bounds 1 to 9 match the nine table entries.
const RecordFile* record_file(int number) {
    if (number < 1 || number > 9) return nullptr;
    return &kFiles[number - 1];
}

bool record_file_usable(int number) {
    const RecordFile* f = record_file(number);
    return f != nullptr && f->size > 0;
}

// Reads only the first 3 bytes, so a fourth byte in the field never becomes part of the prefix.
std::string posting_prefix(const uint8_t* posting) {
    return get_text(posting, post::DOCPREFIX, post::DOCPREFIX_LEN - 1);
}

// "GREENS" gives "GRE"; a name shorter than 3 characters is kept whole.
std::string site_prefix(std::string_view site_name) {
    return std::string(site_name.substr(0, post::DOCPREFIX_LEN - 1));
}

// Only the first 7 bytes are compared, so any account text that begins "DELETED" counts.
bool posting_deleted(const uint8_t* posting) {
    return std::memcmp(posting + post::ACCOUNT, "DELETED", 7) == 0;
}

bool posting_cleared(const uint8_t* posting) {
    for (size_t i = 0; i < post::SIZE; ++i)
        if (posting[i] != 0) return false;
    return true;
}

bool posting_settled(const uint8_t* posting) {
    uint8_t type = posting[post::POSTTYPE];
    int32_t applied = get_i32(posting, post::APPLIED);
    if (type == post::TYPE_ORDER) return applied == get_i32(posting, post::NETAMOUNT);
    if (type == post::TYPE_PAYMENT) return applied == get_i32(posting, post::FULLAMOUNT);
    return false;
}

// 1003 cents at 15% gives a discount of trunc(150.45 + 0.5) = 150, so the net is 853; the
// subtraction is done in 64 bits.
int32_t net_amount(int32_t full_amount, int discount_pct) {
    double discount = std::trunc(double(full_amount) * discount_pct / 100.0 + 0.5);
    return int32_t(int64_t(full_amount) - int64_t(discount));
}

// Whole lines only: 250 bytes count as 2 lines, and buffers holding more than 200 lines are capped
// at 200.
size_t order_line_count(const uint8_t* doc, size_t len) {
    size_t lines = len / orderline::SIZE;
    if (lines > orderline::MAX_LINES) lines = orderline::MAX_LINES;
    for (size_t i = 0; i < lines; ++i)
        if (doc[i * orderline::SIZE + orderline::ITEMCODE] == '\0') return i;
    return lines;
}

// The prefix is copied as all 4 raw bytes, terminator included.
void alloc_from_invoice(uint8_t* entry, const uint8_t* invoice, int32_t recno) {
    put_i32(entry, alloc::INVOICE, recno);
    put_i32(entry, alloc::DOCNUMBER, get_i32(invoice, post::DOCNUMBER));
    std::memcpy(entry + alloc::DOCPREFIX, invoice + post::DOCPREFIX, alloc::DOCPREFIX_LEN);
    put_i32(entry, alloc::POSTDATE, get_i32(invoice, post::POSTDATE));
    put_i32(entry, alloc::NETAMOUNT, get_i32(invoice, post::NETAMOUNT));
    put_i32(entry, alloc::APPLIED, get_i32(invoice, post::APPLIED));
    put_i32(entry, alloc::AMOUNT, 0);
    entry[alloc::NETDAYS] = invoice[post::NETDAYS];
}

}  // namespace pb
