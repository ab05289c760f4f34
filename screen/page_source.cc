// Page sources: record lines, page and book compilation, decompilation.
#include "screen/page_source.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>

#include "base/byte_order.h"
#include "screen/block_file.h"
#include "screen/records.h"

namespace pb::screen {

namespace {

// Names for colour bytes 0-15, used in both directions: value_text turns a byte into its name, and
// parse_value turns a name back into its index. Bytes above 15 are written as hex.
const char* const kColours[16] = {"black",  "cyan",      "magenta", "white", "red",    "green",
                                  "blue",   "yellow",    "grey",    "teal",  "purple", "silver",
                                  "maroon", "darkgreen", "navy",    "olive"};

struct CodeName {
    int code;
    const char* name;
};
// Looked up first match first in table order, in both directions. Bytes without a name are written
// as plain decimal.
const CodeName kCodes[] = {{255, "none"},       {21, "program"},        {22, "program-nodir"},
                           {23, "program-alt"}, {254, "program-pause"}, {32, "exit"},
                           {253, "exit-alt"},   {0, "bitmap"}};

std::string hex_run(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        // Each byte becomes two upper-case hex digits with no separator, which is the form
        // parse_hex_run reads back.
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

// Quote and backslash are escaped, printable ASCII passes through, and every other byte becomes
// \xHH. For example, H, i, a quote and byte 1 give "Hi\"\x01". tokenize reads exactly these
// escapes back.
std::string quoted(const uint8_t* s, size_t n) {
    std::string out = "\"";
    for (size_t i = 0; i < n; i++) {
        uint8_t c = s[i];
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        }
    }
    return out + "\"";
}

// A stored float (little-endian) as the shortest decimal text that reads
// back to the same bits, else as its bits in hexadecimal.
std::string float_text(const uint8_t* p) {
    float f = get_f32(p, 0);
    uint32_t bits = get_u32(p, 0);
    char b[32];
    // Nine significant digits are enough to round-trip any finite float. Infinities and NaNs skip
    // the decimal try and are written as 0x followed by eight hex digits, which source_to_record
    // reads back as raw bits.
    if (std::isfinite(f)) {
        std::snprintf(b, sizeof b, "%.9g", static_cast<double>(f));
        uint8_t back[4];
        put_f32(back, 0, std::strtof(b, nullptr));
        if (get_u32(back, 0) == bits) return b;
    }
    std::snprintf(b, sizeof b, "0x%08X", bits);
    return b;
}

std::string value_text(const RecordField& f, const uint8_t* r) {
    const uint8_t* p = r + f.off;
    char b[64];
    switch (f.kind) {
        case FieldKind::u8:
            std::snprintf(b, sizeof b, "%d", p[0]);
            return b;
        case FieldKind::u16:
            // u16, box and at values are big-endian.
            std::snprintf(b, sizeof b, "%d", get_be16(p));
            return b;
        case FieldKind::colour:
            if (p[0] < 16) return kColours[p[0]];
            std::snprintf(b, sizeof b, "0x%02X", p[0]);
            return b;
        case FieldKind::box:
            std::snprintf(b, sizeof b, "(%d,%d)-(%d,%d)", get_be16(p), get_be16(p, 2),
                          get_be16(p, 4), get_be16(p, 6));
            return b;
        case FieldKind::at:
            std::snprintf(b, sizeof b, "(%d,%d)", get_be16(p), get_be16(p, 2));
            return b;
        case FieldKind::letter:
            // Letters, digits and the listed signs print as themselves. Anything else, including
            // 0, prints as hex, so parse_value reads it back as a number.
            if (std::isalnum(p[0]) || (p[0] != 0 && std::strchr("*+-/.%$&!?@", p[0]) != nullptr))
                return std::string(1, static_cast<char>(p[0]));
            std::snprintf(b, sizeof b, "0x%02X", p[0]);
            return b;
        case FieldKind::code:
            for (const CodeName& c : kCodes)
                if (c.code == p[0]) return c.name;
            std::snprintf(b, sizeof b, "%d", p[0]);
            return b;
        case FieldKind::page:
            if (p[0] == 255) return "none";
            std::snprintf(b, sizeof b, "%d", p[0]);
            return b;
        case FieldKind::id:
            // The four bytes print in stored order as one hex number, which parse_value writes
            // back big-endian.
            std::snprintf(b, sizeof b, "0x%02X%02X%02X%02X", p[0], p[1], p[2], p[3]);
            return b;
        case FieldKind::hex:
            return hex_run(p, static_cast<size_t>(f.size));
    }
    return std::string();
}

// ---- parsing ---------------------------------------------------------------

bool parse_number(std::string_view s, long max, long* out) {
    if (s.empty()) return false;
    std::string t(s);
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hex and octal with a leading 0. The whole text must be used, and
    // the value must lie in 0..max. For example, "0x1F" gives 31, "010" gives 8, and "12a" fails.
    long v = std::strtol(t.c_str(), &end, 0);
    if (*end != 0 || v < 0 || v > max) return false;
    *out = v;
    return true;
}

bool parse_hex_run(std::string_view s, std::vector<uint8_t>* out) {
    out->clear();
    // Text of odd length fails; each pair of characters makes one byte.
    if (s.size() % 2) return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        long v;
        std::string byte = "0x" + std::string(s.substr(i, 2));
        // Both characters of each pair must be hex digits.
        if (!std::isxdigit(static_cast<unsigned char>(s[i])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 1])) || !parse_number(byte, 255, &v))
            return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// "(x,y)" -> two numbers; returns the rest after ')'.
bool parse_pair(std::string_view* s, long* x, long* y) {
    // For example, "(10,20)-(30,40)" gives 10 and 20 and leaves "-(30,40)". Each number must lie
    // in 0..65535.
    if (s->empty() || (*s)[0] != '(') return false;
    // Both searches cover the whole rest, so in "(1)(2,3)" the comma lies after the first close
    // and the pair fails.
    size_t comma = s->find(','), close = s->find(')');
    if (comma == std::string_view::npos || close == std::string_view::npos || comma > close)
        return false;
    if (!parse_number(s->substr(1, comma - 1), 0xFFFF, x) ||
        !parse_number(s->substr(comma + 1, close - comma - 1), 0xFFFF, y))
        return false;
    s->remove_prefix(close + 1);
    return true;
}

bool parse_value(const RecordField& f, std::string_view v, uint8_t* r) {
    // Each case writes the record only once the whole value has parsed, so a failed field leaves
    // its bytes as they were.
    uint8_t* p = r + f.off;
    long n, x, y;
    switch (f.kind) {
        case FieldKind::u8:
            if (!parse_number(v, 255, &n)) return false;
            p[0] = static_cast<uint8_t>(n);
            return true;
        case FieldKind::u16:
            if (!parse_number(v, 0xFFFF, &n)) return false;
            put_be16(p, 0, static_cast<int>(n));
            return true;
        case FieldKind::colour:
            // A colour name is tried first, then a number from 0 to 255.
            for (int i = 0; i < 16; i++)
                if (v == kColours[i]) {
                    p[0] = static_cast<uint8_t>(i);
                    return true;
                }
            if (!parse_number(v, 255, &n)) return false;
            p[0] = static_cast<uint8_t>(n);
            return true;
        case FieldKind::box: {
            long x2, y2;
            // The expected form is "(x,y)-(x2,y2)" with nothing after it.
            if (!parse_pair(&v, &x, &y) || v.empty() || v[0] != '-') return false;
            v.remove_prefix(1);
            if (!parse_pair(&v, &x2, &y2) || !v.empty()) return false;
            put_be16(p, 0, static_cast<int>(x));
            put_be16(p, 2, static_cast<int>(y));
            put_be16(p, 4, static_cast<int>(x2));
            put_be16(p, 6, static_cast<int>(y2));
            return true;
        }
        case FieldKind::at:
            if (!parse_pair(&v, &x, &y) || !v.empty()) return false;
            put_be16(p, 0, static_cast<int>(x));
            put_be16(p, 2, static_cast<int>(y));
            return true;
        case FieldKind::letter:
            // A single character is taken literally, so "5" stores the byte '5' rather than 5.
            // Longer text is read as a number.
            if (v.size() == 1) {
                p[0] = static_cast<uint8_t>(v[0]);
                return true;
            }
            if (!parse_number(v, 255, &n)) return false;
            p[0] = static_cast<uint8_t>(n);
            return true;
        case FieldKind::code:
            for (const CodeName& c : kCodes)
                if (v == c.name) {
                    p[0] = static_cast<uint8_t>(c.code);
                    return true;
                }
            if (!parse_number(v, 255, &n)) return false;
            p[0] = static_cast<uint8_t>(n);
            return true;
        case FieldKind::page:
            if (v == "none") {
                p[0] = 255;
                return true;
            }
            if (!parse_number(v, 255, &n)) return false;
            p[0] = static_cast<uint8_t>(n);
            return true;
        case FieldKind::id: {
            std::string t(v);
            char* end = nullptr;
            unsigned long long u = std::strtoull(t.c_str(), &end, 0);
            // Accepts any base that strtoull takes with base 0, provided the value fits in 32
            // bits.
            if (t.empty() || *end != 0 || u > 0xFFFFFFFFull) return false;
            put_be32(p, 0, static_cast<uint32_t>(u));
            return true;
        }
        case FieldKind::hex: {
            std::vector<uint8_t> b;
            // The hex run must have exactly the field's size in bytes.
            if (!parse_hex_run(v, &b) || b.size() != static_cast<size_t>(f.size)) return false;
            std::memcpy(p, b.data(), b.size());
            return true;
        }
    }
    return false;
}

// Splits a line into tokens: quoted texts (unescaped, marked by a leading
// '"') and runs of other characters; '#' outside quotes ends the line.
bool tokenize(std::string_view line, std::vector<std::string>* out, std::string* error) {
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            i++;
            continue;
        }
        // A '#' outside quotes ends the line as a comment; inside a quoted text it is kept.
        if (c == '#') break;
        if (c == '"') {
            // The leading quote marks the token as text for source_to_record. The closing quote is
            // not kept.
            std::string t = "\"";
            i++;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d != '\\') {
                    t.push_back(d);
                    continue;
                }
                if (i >= line.size()) break;
                char e = line[i++];
                if (e == 'x') {
                    long v;
                    if (i + 2 > line.size() ||
                        !std::isxdigit(static_cast<unsigned char>(line[i])) ||
                        !std::isxdigit(static_cast<unsigned char>(line[i + 1])) ||
                        !parse_number("0x" + std::string(line.substr(i, 2)), 255, &v)) {
                        *error = "bad \\x escape";
                        return false;
                    }
                    t.push_back(static_cast<char>(v));
                    i += 2;
                } else if (e == '"' || e == '\\') {
                    t.push_back(e);
                } else {
                    *error = std::string("unknown escape \\") + e;
                    return false;
                }
            }
            if (!closed) {
                *error = "unterminated text";
                return false;
            }
            out->push_back(t);
            continue;
        }
        size_t start = i;
        // A bare token ends at whitespace or a quote, so name="x" splits into "name=" and a text
        // token.
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
               line[i] != '"')
            i++;
        out->emplace_back(line.substr(start, i - start));
    }
    return true;
}

}  // namespace

std::string record_to_source(const uint8_t* r, int len) {
    const RecordInfo* s = record_info(r[0]);
    // Unknown ops, and records shorter than their table's fixed part, become '#' lines, which
    // tokenize treats as empty, so compile_source skips them.
    if (!s || len < s->base) {
        char b[16];
        std::snprintf(b, sizeof b, "%02X", r[0]);
        return std::string("# unknown record ") + b;
    }
    return s->name + record_fields_to_source(r, len);
}

std::string record_fields_to_source(const uint8_t* r, int len) {
    const RecordInfo* s = record_info(r[0]);
    if (!s || len < s->base) return std::string();
    std::string out;
    // Fixed fields come out as name=value in table order, followed by the tail after s->base in
    // the form its kind needs.
    for (const RecordField& f : s->fields)
        out += std::string(" ") + f.name + "=" + value_text(f, r);
    const uint8_t* tail = r + s->base;
    size_t n = static_cast<size_t>(len - s->base);
    switch (s->tail) {
        case RecordTail::none:
            break;
        case RecordTail::text:
            out += " " + quoted(tail, n);
            break;
        case RecordTail::bytes:
        case RecordTail::value_list:
            out += " data=" + hex_run(tail, n);
            break;
        case RecordTail::codes:
            out += " codes=" + hex_run(tail, n);
            break;
        case RecordTail::points: {
            out += " points=";
            // Only whole 4-byte items are shown; a leftover of 1 to 3 bytes is dropped. For
            // example, tail bytes 00 0A 00 14 give (10,20).
            for (size_t i = 0; i + 4 <= n; i += 4) {
                char b[32];
                std::snprintf(b, sizeof b, "%s(%d,%d)", i ? "," : "", get_be16(tail, i),
                              get_be16(tail + i, 2));
                out += b;
            }
            break;
        }
        case RecordTail::floats: {
            out += " k=";
            for (size_t i = 0; i + 4 <= n; i += 4) out += (i ? "," : "") + float_text(tail + i);
            break;
        }
    }
    return out;
}

bool source_to_record(std::string_view line, std::vector<uint8_t>* out, std::string* error) {
    std::vector<std::string> tok;
    if (!tokenize(line, &tok, error)) return false;
    if (tok.empty()) {
        *error = "empty line";
        return false;
    }
    const RecordInfo* s = record_named(tok[0]);
    // The end record is implied: a page's records end at the first one.
    if (!s || s->op == kOpEnd) {
        *error = "unknown record \"" + tok[0] + "\"";
        return false;
    }
    // The fixed part starts zeroed, so any field not named stays 0. A field named twice keeps its
    // last value.
    std::vector<uint8_t> r(static_cast<size_t>(s->base), 0);
    r[0] = s->op;
    std::vector<uint8_t> tail;
    bool have_text = false;
    for (size_t i = 1; i < tok.size(); i++) {
        const std::string& t = tok[i];
        if (t[0] == '"') {
            // A text is allowed only in text-tailed records, and only once.
            if (s->tail != RecordTail::text || have_text) {
                *error = "unexpected text";
                return false;
            }
            tail.assign(t.begin() + 1, t.end());
            have_text = true;
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            *error = "expected name=value, found \"" + t + "\"";
            return false;
        }
        std::string key = t.substr(0, eq);
        std::string_view v = std::string_view(t).substr(eq + 1);
        bool done = false;
        for (const RecordField& f : s->fields) {
            if (key != f.name) continue;
            if (!parse_value(f, v, r.data())) {
                *error = "bad value for " + key + ": \"" + std::string(v) + "\"";
                return false;
            }
            done = true;
        }
        if (done) continue;
        // The tail key must match the record's tail kind. data serves both the bytes and the
        // value_list tails.
        bool tail_key = (key == "data" &&
                         (s->tail == RecordTail::bytes || s->tail == RecordTail::value_list)) ||
                        (key == "codes" && s->tail == RecordTail::codes) ||
                        (key == "points" && s->tail == RecordTail::points) ||
                        (key == "k" && s->tail == RecordTail::floats);
        if (!tail_key) {
            *error = "unknown field " + key + " of " + s->name;
            return false;
        }
        // A tail key given twice keeps only its last value.
        tail.clear();
        bool ok = true;
        if (s->tail == RecordTail::points) {
            // Pairs may be separated by commas or not, so "(1,2),(3,4)" and "(1,2)(3,4)" give the
            // same 8 bytes.
            while (ok && !v.empty()) {
                long x, y;
                ok = parse_pair(&v, &x, &y);
                if (ok) {
                    append_be16(&tail, static_cast<uint16_t>(x));
                    append_be16(&tail, static_cast<uint16_t>(y));
                    if (!v.empty() && v[0] == ',') v.remove_prefix(1);
                }
            }
        } else if (s->tail == RecordTail::floats) {
            while (ok && !v.empty()) {
                size_t comma = v.find(',');
                std::string item(v.substr(0, comma));
                v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
                char* end = nullptr;
                uint8_t b[4];
                // Items starting with 0x are raw bits; others are decimal floats. For example,
                // "k=1.5,2" gives two 4-byte floats.
                if (item.size() > 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X')) {
                    unsigned long long bits = std::strtoull(item.c_str(), &end, 16);
                    put_u32(b, 0, static_cast<uint32_t>(bits));
                    ok = *end == 0 && bits <= 0xFFFFFFFFull;
                } else {
                    put_f32(b, 0, std::strtof(item.c_str(), &end));
                    ok = !item.empty() && *end == 0;
                }
                tail.insert(tail.end(), b, b + 4);
            }
        } else {
            ok = parse_hex_run(v, &tail);
        }
        if (!ok) {
            *error = "bad value for " + key;
            return false;
        }
    }
    // Counts and lengths follow from the tail.
    size_t n = tail.size();
    switch (s->tail) {
        case RecordTail::none:
            break;
        case RecordTail::text:
        case RecordTail::bytes:
            if (n > 255) {
                *error = "text or data longer than 255 bytes";
                return false;
            }
            // The one-byte count at s->count_at holds the tail's byte length.
            r[static_cast<size_t>(s->count_at)] = static_cast<uint8_t>(n);
            break;
        case RecordTail::codes:
            if (n > 3000) {
                *error = "too many codes";
                return false;
            }
            // Codes keep a two-byte count.
            put_be16(r.data(), s->count_at, static_cast<int>(n));
            break;
        case RecordTail::points:
        case RecordTail::floats:
            if (n / 4 > 255) {
                *error = "too many items";
                return false;
            }
            // The count is the number of 4-byte items. For example, "points=(1,2),(3,4)" gives 8
            // bytes and a count of 2.
            r[static_cast<size_t>(s->count_at)] = static_cast<uint8_t>(n / 4);
            break;
        case RecordTail::value_list:
            // The check runs after all tokens are read, so the counts in r[3] and r[4] may be
            // given in any order. For example, r[3] = 2 and r[4] = 1 need 8 bytes.
            if (n != static_cast<size_t>(2 * r[3] + 4 * r[4])) {
                *error = "data does not hold shorts x 2 + longs x 4 bytes";
                return false;
            }
            break;
    }
    r.insert(r.end(), tail.begin(), tail.end());
    *out = std::move(r);
    return true;
}

std::string page_to_source(const uint8_t* page, size_t size) {
    std::string out;
    size_t at = 0;
    // Stops before the end record, which source_to_record refuses and compile_source adds back.
    while (at < size && page[at] != kOpEnd) {
        int len = record_length(page + at, size - at, RecordSet::stored);
        if (len == 0) {
            char b[80];
            std::snprintf(b, sizeof b, "# unreadable record %02X at %zu: the page ends here\n",
                          page[at], at);
            return out + b;
        }
        out += record_to_source(page + at, len) + "\n";
        at += static_cast<size_t>(len);
    }
    return out;
}

bool compile_source(std::string_view text, CompiledBook* out, SourceError* err) {
    *out = CompiledBook();
    std::vector<uint8_t> cur;
    // Records before any page line go to page 1.
    int page = 1;
    bool any = false;
    auto seal = [&](int line) {
        // A page line without records still sets any, so it gives a page holding only the end
        // record.
        if (!any && cur.empty()) return true;
        std::vector<uint8_t> p(kPageSize, 0);
        // Two bytes are kept free: one for the end record and one for the byte seal_page writes
        // after it.
        if (cur.size() + 2 > static_cast<size_t>(kPageSize)) {
            err->line = line;
            err->message = "page " + std::to_string(page) + " holds " + std::to_string(cur.size()) +
                           " bytes of records; at most 3198 fit";
            return false;
        }
        if (!cur.empty()) std::memcpy(p.data(), cur.data(), cur.size());
        p[cur.size()] = kOpEnd;
        seal_page(p.data());
        out->pages[page] = std::move(p);
        cur.clear();
        any = false;
        return true;
    };
    int line_no = 0;
    size_t at = 0;
    // Using <= reads a last line that has no newline. A text ending in a newline gives one more
    // empty line, which is skipped.
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        std::string_view line =
            text.substr(at, nl == std::string_view::npos ? text.size() - at : nl - at);
        at = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        line_no++;
        std::vector<std::string> tok;
        std::string msg;
        if (!tokenize(line, &tok, &msg)) {
            *err = {line_no, msg};
            return false;
        }
        if (tok.empty()) continue;
        if (tok[0] == "book" && tok.size() == 1) {
            out->is_book = true;
            continue;
        }
        if (tok[0] == "charset") {
            if (tok.size() != 2 || tok[1][0] != '"') {
                *err = {line_no, "charset takes a quoted file name"};
                return false;
            }
            out->charset_file = tok[1].substr(1);
            // A charset line also makes the output a book.
            out->is_book = true;
            continue;
        }
        if (tok[0] == "page") {
            long n;
            if (tok.size() != 2 || !parse_number(tok[1], kMaxPage, &n) || n < 1) {
                *err = {line_no, "page takes a number from 1 to 20"};
                return false;
            }
            // The previous page is sealed before the new number takes effect. Records already on
            // implicit page 1 make a later "page 1" line fail as given twice.
            if (!seal(line_no)) return false;
            if (out->pages.count(static_cast<int>(n))) {
                *err = {line_no, "page " + tok[1] + " given twice"};
                return false;
            }
            page = static_cast<int>(n);
            any = true;
            out->is_book = true;
            continue;
        }
        std::vector<uint8_t> rec;
        if (!source_to_record(line, &rec, &msg)) {
            *err = {line_no, msg};
            return false;
        }
        cur.insert(cur.end(), rec.begin(), rec.end());
        any = true;
    }
    if (!seal(line_no)) return false;
    // An empty source still gives page 1 holding only the end record.
    if (out->pages.empty()) {
        std::vector<uint8_t> p(kPageSize, 0);
        p[0] = kOpEnd;
        seal_page(p.data());
        out->pages[1] = std::move(p);
    }
    return true;
}

bool write_compiled(const std::string& path, const CompiledBook& book, const std::string& base_dir,
                    std::string* error) {
    std::vector<uint8_t> bytes;
    if (!book.is_book) {
        // Without a page, book or charset line, only page 1 exists, and its block alone is
        // written.
        bytes = book.pages.begin()->second;
    } else {
        int last = book.pages.empty() ? 0 : book.pages.rbegin()->first;
        std::vector<uint8_t> set;
        if (!book.charset_file.empty()) {
            // A relative charset name is joined to base_dir.
            std::string f = book.charset_file[0] == '/' ? book.charset_file
                                                        : base_dir + "/" + book.charset_file;
            std::ifstream in(f, std::ios::binary);
            set.resize(kPageSize);
            if (in) {
                // The charset is read from block kCharsetBlock of the given file. A file shorter
                // than that block fails.
                in.seekg(static_cast<std::streamoff>(kCharsetBlock - 1) * kPageSize);
                in.read(reinterpret_cast<char*>(set.data()), kPageSize);
            }
            if (!in || in.gcount() != kPageSize) {
                *error = "cannot read block 21 of " + f;
                return false;
            }
            last = kCharsetBlock;
        }
        // Page n goes at (n - 1) * kPageSize, and gaps between pages stay zero. The file ends at
        // the last page, or at the charset block when there is one.
        bytes.assign(static_cast<size_t>(last) * kPageSize, 0);
        for (const auto& [n, p] : book.pages)
            std::memcpy(bytes.data() + static_cast<size_t>(n - 1) * kPageSize, p.data(), kPageSize);
        if (!set.empty())
            std::memcpy(bytes.data() + static_cast<size_t>(kCharsetBlock - 1) * kPageSize,
                        set.data(), kPageSize);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

std::string book_to_source(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string out = "book\n";
    std::vector<uint8_t> page(kPageSize);
    for (int n = 1; n <= kMaxPage; n++) {
        std::fill(page.begin(), page.end(), 0);
        // clear resets the stream flags left by a short read, so the seekg can work.
        in.clear();
        in.seekg(static_cast<std::streamoff>(n - 1) * kPageSize);
        in.read(reinterpret_cast<char*>(page.data()), kPageSize);
        // A short last block is zero-padded; reading stops once nothing more can be read.
        if (in.gcount() <= 0) break;
        // Blocks without a page end are skipped, so their numbers are absent from the source.
        if (find_page_end(page.data(), kPageSize) < 0) continue;
        out += "page " + std::to_string(n) + "\n" + page_to_source(page.data(), kPageSize);
    }
    return out;
}

}  // namespace pb::screen
