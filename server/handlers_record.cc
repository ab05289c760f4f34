// Record operations (code 16) and open invoices (code 21). Keyed reads and
// every change go to the site's host through the session slot; reads by
// number, browses, searches, distinct-record steps and posting lines are
// served here from the record files and the key index opened shared.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "business/chain.h"
#include "business/keys.h"
#include "business/records.h"
#include "engine/engine.h"
#include "server/session.h"

namespace pb {

namespace {

// Text of a NUL-terminated string within n bytes.
std::string cstr(const uint8_t* p, int n) {
    // Zero or negative n gives empty text without reading p; with no NUL in the n bytes all n are
    // taken, so a field filling its whole width still comes back complete.
    if (n <= 0) return "";
    const void* nul = std::memchr(p, 0, size_t(n));
    size_t len = nul ? size_t(static_cast<const uint8_t*>(nul) - p) : size_t(n);
    return std::string(reinterpret_cast<const char*>(p), len);
}

bool read_record(const std::string& path, int32_t recno, int size, uint8_t* rec) {
    // An empty path, or a number that recno_none or recno_corrupt flags, fails without any read;
    // success needs rf_read to return exactly size bytes, so a short read at the end of the file
    // fails too.
    if (path.empty() || recno_none(recno) || recno_corrupt(recno)) return false;
    return rf_read(path.c_str(), rec, recno, size) == size;
}

// Offset of text field k (1-based) of a record: k - 1 strings and the runs
// of NUL bytes behind them are skipped. Returns size when there is none.
size_t field_offset(const uint8_t* rec, size_t size, int k) {
    // Example: for the bytes "AB\0\0CD\0" and k = 2, the one pass skips "AB" and both NULs and
    // leaves at = 4 on "CD"; k = 1 returns 0 without looping, and a k past the last string returns
    // size.
    size_t at = 0;
    for (int i = 1; i < k && at < size; i++) {
        while (at < size && rec[at] != 0) at++;
        while (at < size && rec[at] == 0) at++;
    }
    return at;
}

std::string field_at(const uint8_t* rec, size_t size, size_t at) {
    // An offset at or past size, as field_offset returns for a missing field, gives empty text;
    // otherwise the text runs to the next NUL or to the end of the record.
    if (at >= size) return "";
    size_t end = at;
    while (end < size && rec[end] != 0) end++;
    return std::string(reinterpret_cast<const char*>(rec + at), end - at);
}

// The next text field after the first one (the second field of a browse
// entry): empty when its first byte is 128 or more.
std::string second_field(const uint8_t* rec, size_t size) {
    size_t at = field_offset(rec, size, 2);
    // Only the first byte of the field is tested, so a field that starts with plain text but holds
    // high bytes later is still returned whole.
    if (at < size && rec[at] >= 128) return "";
    return field_at(rec, size, at);
}

bool starts_with_folded(std::string_view key, const std::string& prefix) {
    // Only the first prefix.size() bytes of key are compared, with kf_default_compare; a zero
    // result counts as key beginning with prefix under that comparison, not under plain byte
    // equality.
    if (key.size() < prefix.size()) return false;
    return kf_default_compare(key.data(), int(prefix.size()), prefix.data(), int(prefix.size())) ==
           0;
}

int step(KeyFileHandle* h, bool backward, uint32_t* v) {
    // The engine's result is passed on; callers take 1 as standing on an entry whose value is now
    // in *v.
    return backward ? kf_prev(h, v) : kf_next(h, v);
}

// The same move handing out the key of the entry reached as well (a view
// valid until the next engine call with h).
int step(KeyFileHandle* h, bool backward, uint32_t* v, std::string_view* key) {
    const void* k = nullptr;
    int len = 0;
    // On any result but 1 the view is cleared, so a caller never holds a key from a failed move.
    int r = kf_step(h, backward ? KF_STEP_PREV : KF_STEP_NEXT, &k, &len, v);
    *key = r == 1 ? std::string_view(static_cast<const char*>(k), size_t(len)) : std::string_view();
    return r;
}

// The entry the handle stands on: its key as a view, and its value.
bool current_entry(KeyFileHandle* h, uint32_t* v, std::string_view* key) {
    const void* k = nullptr;
    int len = 0;
    // KF_STEP_CURRENT reads the entry without moving the cursor, so calling this after a locate
    // does not change the position.
    if (kf_step(h, KF_STEP_CURRENT, &k, &len, v) != 1) return false;
    *key = std::string_view(static_cast<const char*>(k), size_t(len));
    return true;
}

// Places the cursor on the last entry whose key begins with prefix (or the
// last entry before where such keys would stand). Returns 1 when on an entry.
int locate_last(KeyFileHandle* h, const std::string& prefix, uint32_t* v) {
    // The prefix followed by eight 0xff bytes sorts after keys that begin with the prefix and
    // continue with lower bytes; locating it and stepping back once lands on the last such key, or
    // on the entry just before the range when the range is empty.
    std::string high = prefix + std::string(8, '\xff');
    // The locate result is not used; only the result of the backward step is returned.
    kf_locate(h, high.data(), int(high.size()), v);
    return kf_prev(h, v);
}

// A reply under construction, capped at the frame's data size.
struct Out {
    std::string b;
    void text(const std::string& t) { b += t; }
    void nul() { b.push_back('\0'); }
    void u32(uint32_t v) { append_u32(&b, v); }
    // The whole buffer goes to reply_data, including an empty one, which is how a page with no
    // entries is answered.
    void send(Session& s) { reply_data(s, b.data(), b.size()); }
};

std::string money(int32_t cents) {
    char t[64];
    // Cents become dollars with two decimals, a blank sign column for positive values and a width
    // of 10: 123456 gives "$   1234.56" and -500 gives "$     -5.00".
    std::snprintf(t, sizeof t, "$% 10.2f", cents / 100.0);
    return t;
}

}  // namespace

bool host_call(Session& s, const uint8_t* data, int n, uint8_t option) {
    // No host, a host not yet joined (request_area is null), a negative n, or an n larger than the
    // request area all answer empty without calling the host.
    uint8_t* area = s.host ? s.host->request_area() : nullptr;
    if (!area || n < 0 || size_t(n) > slot::AREA_LEN) {
        reply_empty(s);
        return false;
    }
    // The area is cleared first so no bytes of an earlier request stay behind the n bytes copied
    // in.
    std::memset(area, 0, slot::AREA_LEN);
    std::memcpy(area, data, size_t(n));
    // A failed call answers empty and returns false; handle_record then asks alive() to decide
    // whether the session ends.
    if (!s.host->call(option)) {
        reply_empty(s);
        return false;
    }
    // The host's reply frame is the wire frame: sent on as it stands.
    static_assert(reply_frame::DATA == size_t(kFrameDataOffset));
    int size = reply_frame_size(area, slot::AREA_LEN);
    // When reply_frame_size gives a negative size the client gets an empty reply, yet true is
    // returned because the host call itself went through.
    if (size < 0) {
        reply_empty(s);
        return true;
    }
    // The frame is copied whole, header included, into the session's reply; the static_assert
    // above keeps the data offsets of both frames equal so the copy lines up.
    std::memcpy(s.reply.bytes, area, size_t(size));
    return true;
}

void handle_record(Session& s, const FrameBuffer& req) {
    const uint8_t* d = req.data();
    int n = req.length();
    // Each request needs at least the file byte and the operation byte, and a file byte that
    // record_file_usable rejects answers empty.
    if (n < 2 || !record_file_usable(d[0])) {
        reply_empty(s);
        return;
    }
    int op = d[1];
    if (host_forwarded(op)) {
        // The session ends only when the call failed, a request area exists and the host no longer
        // reports alive; an oversize request, or a session with no host, leaves it running.
        if (!host_call(s, d, n, 0) && s.host && s.host->request_area() && !s.host->alive())
            s.end = true;
        return;
    }
    // In each pair of codes the higher one is the backward direction (or, for 12 and 13, the
    // previous page), and the routine reads that back from d[1].
    switch (op) {
        case kCmdRead:
            op_read_number(s, d, n);
            break;
        case 6:
        case 7:
            op_browse(s, d, n);
            break;
        case 8:
        case 9:
            op_search(s, d, n);
            break;
        case 10:
        case 11:
            op_distinct(s, d, n);
            break;
        case 12:
        case 13:
            op_posting_lines(s, d, n);
            break;
        case 22:
            op_exchange(s, d, n);
            break;
        default:
            reply_empty(s);
            break;
    }
}

void op_read_number(Session& s, const uint8_t* d, int n) {
    const RecordFile* rf = record_file(d[0]);
    // The record number sits at byte 4; a request shorter than 8 bytes uses 0 as the number.
    int32_t recno = n >= 8 ? get_i32(d, 4) : 0;
    // The number and the record go straight into the reply buffer.
    static_assert(kFrameMaxData >= 4);
    // The record is cut to what fits behind the 4-byte number in one frame: with a 300-byte record
    // and a kFrameMaxData of 256, 252 bytes would be sent.
    int size = rf->size < kFrameMaxData - 4 ? rf->size : kFrameMaxData - 4;
    uint8_t* out = s.reply.data();
    put_u32(out, 0, uint32_t(recno));
    // A failed read sends zeros of the same length, so the reply always has the echoed number and
    // 4 + size bytes.
    if (!read_record(record_path(s, d[0]), recno, size, out + 4))
        std::memset(out + 4, 0, size_t(size));
    s.reply.set_length(4 + size);
}

void op_browse(Session& s, const uint8_t* d, int n) {
    int file = d[0];
    bool backward = d[1] == 7;
    std::string key = cstr(d + 2, n - 2);
    // For the inventory file the key 0501 is always handled as 0502.
    if (file == kFileInventory && key == "0501") key = "0502";
    KeyFileHandle* h = session_index(s);
    std::string path = record_path(s, file);
    const RecordFile* rf = record_file(file);
    // Keys shorter than 4 characters cannot hold the two digits read below, so they answer empty,
    // like a missing index or path.
    if (key.size() < 4 || !h || path.empty()) {
        reply_empty(s);
        return;
    }
    // The third and fourth characters give the text field whose value heads the reply: "0304..."
    // gives field 4.
    int keyno = (key[2] - '0') * 10 + (key[3] - '0');
    // Inventory browses under 0502 head the page with the record's SECONDKEY text, from its fifth
    // character on, instead of a numbered field.
    bool item_second_key = file == kFileInventory && key.compare(0, 4, "0502") == 0;
    size_t star = key.find('*');
    bool from_prefix = star != std::string::npos;
    // With a '*', the text before it is both the start key and the prefix every entry must match;
    // without one, the whole key is the start point and only its first four characters must match.
    std::string prefix = from_prefix ? key.substr(0, star) : key.substr(0, 4);
    if (from_prefix) key = prefix;

    uint32_t v = 0, skip = 0;
    int r;
    if (from_prefix) {
        // Backward from a prefix starts on the last entry inside it; forward starts wherever the
        // prefix locates.
        r = backward ? locate_last(h, prefix, &v) : kf_locate(h, key.data(), int(key.size()), &v);
    } else {
        r = kf_locate(h, key.data(), int(key.size()), &v);
        // An exact match remembers its record, so the steps below pass over every entry of that
        // record and the page starts at a neighbouring record rather than the one asked for.
        if (r == KF_LOCATE_EQUAL) skip = v;
        // Backward always takes one step first; a forward locate that is not exact keeps the entry
        // it reached.
        if (backward || r == KF_LOCATE_EQUAL) {
            // Step off the given key to the neighbour of another record.
            r = step(h, backward, &v);
            while (r == 1 && skip && v == skip) r = step(h, backward, &v);
        }
    }
    std::string_view cur;
    bool on =
        (r == 1 || r == KF_LOCATE_EQUAL || r == KF_LOCATE_GREATER) && current_entry(h, &v, &cur);

    Out o;
    std::vector<uint8_t> rec(size_t(rf->size));
    int got = 0;
    uint32_t last = skip;
    while (on && got < kBrowseEntries) {
        if (!starts_with_folded(cur, prefix)) break;
        // Index entries that follow each other and point at the same record show that record only
        // once; last starts as the skipped record but is only compared after an entry was taken.
        if (got > 0 && v == last) {
            on = step(h, backward, &v, &cur) == 1;
            continue;
        }
        if (!read_record(path, int32_t(v), rf->size, rec.data())) break;
        std::string first = field_at(rec.data(), rec.size(), 0);
        // A first field that contains "zzzzzz" ends the page, and nothing after it is sent.
        if (first.find("zzzzzz") != std::string::npos) break;
        std::string keyed;
        if (item_second_key) {
            keyed = get_text(rec.data(), inv::SECONDKEY, inv::SECONDKEY_LEN);
            // The first four characters of the second key are dropped, and a shorter text gives
            // empty.
            keyed = keyed.size() >= 4 ? keyed.substr(4) : "";
        } else {
            keyed = field_at(rec.data(), rec.size(), field_offset(rec.data(), rec.size(), keyno));
        }
        // Only the first entry's keyed text heads the page, ended by a NUL.
        if (got == 0) {
            o.text(keyed);
            o.nul();
        }
        // Each entry is the first field, a NUL, the second field (plus a space and the phone
        // number for accounts), a NUL, and then the record number as a u32.
        o.text(first);
        o.nul();
        o.text(second_field(rec.data(), rec.size()));
        if (file == kFileAccounts) o.text(" " + get_text(rec.data(), acct::PHONE, acct::PHONE_LEN));
        o.nul();
        o.u32(v);
        last = v;
        got++;
        // A full page closes with a NUL and the keyed text of its last entry; a shorter page has
        // no such tail.
        if (got == kBrowseEntries) {
            o.nul();
            o.text(keyed);
            break;
        }
        on = step(h, backward, &v, &cur) == 1;
    }
    o.send(s);
}

void op_search(Session& s, const uint8_t* d, int n) {
    int file = d[0];
    bool backward = d[1] == 9;
    std::string data = cstr(d + 2, n - 2);
    KeyFileHandle* h = session_index(s);
    std::string path = record_path(s, file);
    const RecordFile* rf = record_file(file);
    if (data.size() < 4 || !h || path.empty()) {
        reply_empty(s);
        return;
    }
    std::string digits = data.substr(0, 4);
    // Inventory searches always use key number 02, whatever the request named: "0501" becomes
    // "0502".
    if (file == kFileInventory) digits.replace(2, 2, "02");
    std::string text;
    int offset = 0;
    // After the four digits, a '*' brings a text to look for, and a 16-bit offset follows the NUL
    // of the request; when those two bytes are missing the offset is 0.
    if (data.size() > 4 && data[4] == '*') {
        text = data.substr(5);
        size_t after = 2 + data.size() + 1;  // behind the search text's NUL
        // Example: the request "0301*ab" ends its text with a NUL at d[9], so the offset is read
        // from d[10] and d[11], and this needs n >= 12.
        offset = after + 2 <= size_t(n) ? get_i16(d, after) : 0;
    }
    uint32_t v = 0;
    // Only the four digits position the cursor; the search text does not narrow the index range
    // that is walked.
    int r = backward ? locate_last(h, digits, &v) : kf_locate(h, digits.data(), 4, &v);
    std::string_view cur;
    bool on =
        (r == 1 || r == KF_LOCATE_EQUAL || r == KF_LOCATE_GREATER) && current_entry(h, &v, &cur);
    Out o;
    std::vector<uint8_t> rec(size_t(rf->size));
    int got = 0;
    uint32_t last = 0;
    bool have_last = false;
    while (on && got < kBrowseEntries) {
        if (!starts_with_folded(cur, digits)) break;
        // Further entries of the record just handled are passed over without a second read;
        // have_last keeps a first entry that points at record 0 from being skipped.
        if (!(have_last && v == last)) {
            last = v;
            have_last = true;
            if (!read_record(path, int32_t(v), rf->size, rec.data())) break;
            std::string first = field_at(rec.data(), rec.size(), 0);
            // A first field that contains "zzzzzzzzzzz" ends the search.
            if (first.find("zzzzzzzzzzz") != std::string::npos) break;
            bool take = true;
            if (!text.empty()) {
                // The text must appear inside the NUL-ended field that starts at the given byte
                // offset; an offset outside the record rejects every record.
                take = offset >= 0 && offset < rf->size &&
                       field_at(rec.data(), rec.size(), size_t(offset)).find(text) !=
                           std::string::npos;
            }
            if (take) {
                o.text(first);
                o.nul();
                o.text(second_field(rec.data(), rec.size()));
                o.nul();
                o.u32(v);
                got++;
            }
        }
        // The cursor moves on whether or not the record was taken, so one page can pass many
        // records that do not match and stops only when the prefix ends or the page is full.
        on = step(h, backward, &v, &cur) == 1;
    }
    o.send(s);
}

void op_distinct(Session& s, const uint8_t* d, int n) {
    int file = d[0];
    bool backward = d[1] == 11;
    std::string key = cstr(d + 2, n - 2);
    KeyFileHandle* h = session_index(s);
    std::string path = record_path(s, file);
    const RecordFile* rf = record_file(file);
    Out o;
    if (key.size() < 4 || !h || path.empty()) {
        // This operation answers an unusable request with a zero record number rather than an
        // empty reply.
        o.u32(0);
        o.send(s);
        return;
    }
    std::string digits = key.substr(0, 4);
    uint32_t v = 0, skip = 0;
    // The whole key is located, not only its digits, and an exact match steps off its own record
    // in the same way browse does.
    int r = kf_locate(h, key.data(), int(key.size()), &v);
    if (r == KF_LOCATE_EQUAL) skip = v;
    if (backward || r == KF_LOCATE_EQUAL) {
        r = step(h, backward, &v);
        while (r == 1 && skip && v == skip) r = step(h, backward, &v);
    }
    std::string_view cur;
    bool on =
        (r == 1 || r == KF_LOCATE_EQUAL || r == KF_LOCATE_GREATER) && current_entry(h, &v, &cur);
    std::vector<uint8_t> rec(size_t(rf->size));
    // The reply is the number and raw bytes of the next other record under the same four digits,
    // or number 0 when there is none or it cannot be read.
    if (on && starts_with_folded(cur, digits) &&
        read_record(path, int32_t(v), rf->size, rec.data())) {
        o.u32(v);
        o.b.append(reinterpret_cast<char*>(rec.data()), rec.size());
    } else {
        o.u32(0);
    }
    o.send(s);
}

// ---- posting lines -----------------------------------------------------------

std::string posting_amount_text(const uint8_t* p, bool tee_variants) {
    char t[160];
    // Amounts are in cents: payments show the full amount and, once applied, the rest still
    // unapplied; orders show the net amount and what is still open.
    int32_t full = get_i32(p, post::FULLAMOUNT);
    int32_t net = get_i32(p, post::NETAMOUNT);
    int32_t applied = get_i32(p, post::APPLIED);
    char ref[16];
    // The posting reference is left-aligned in 8 columns, and anything past 15 characters is cut
    // by the 16-byte buffer.
    std::snprintf(ref, sizeof ref, "%-8s", get_text(p, post::POSTREF, post::POSTREF_LEN).c_str());
    if (p[post::POSTTYPE] == post::TYPE_PAYMENT) {
        // A zero full amount shows a payment as voided.
        if (full == 0)
            std::snprintf(t, sizeof t, "      *****VOIDED*****   %s", ref);
        else if (applied != 0)
            std::snprintf(t, sizeof t, "$% 10.2f $% 10.2f  %s", full / 100.0,
                          (full - applied) / 100.0, ref);
        else
            std::snprintf(t, sizeof t, "$% 10.2f              %s", full / 100.0, ref);
        return t;
    }
    std::string desc = get_text(p, post::DESCRIPTION, post::DESCRIPTION_LEN);
    // tee holds only when the caller allows it and the description begins with "Tee Time"; a
    // shorter description never matches.
    bool tee = tee_variants && desc.compare(0, 8, "Tee Time") == 0;
    std::string when = desc.size() > 11 ? desc.substr(11) : "";  // text from offset 238
    if (full == 0) {
        if (tee) return "CANCEL " + when;
        return "REPLACEMENT/VOID/SAMPLES - $0.00 ";
    }
    if (applied == 0) {
        if (tee) {
            std::snprintf(t, sizeof t, "$% 6.2f TEE TIME     ", net / 100.0);
            return t + when;
        }
        std::snprintf(t, sizeof t, "$% 10.2f                      ", net / 100.0);
        return t;
    }
    // A fully applied order shows $0.00 still open; a partly applied one puts '+' before the
    // reference instead of a space.
    if (applied == net) {
        if (tee) return "PAID   " + when;
        std::snprintf(t, sizeof t, "$% 10.2f $% 10.2f  %s", net / 100.0, (net - applied) / 100.0,
                      ref);
        return t;
    }
    std::snprintf(t, sizeof t, "$% 10.2f $% 10.2f +%s", net / 100.0, (net - applied) / 100.0, ref);
    return t;
}

std::string posting_line(const uint8_t* p, bool tee_variants) {
    bool payment = p[post::POSTTYPE] == post::TYPE_PAYMENT;
    // A line is the document mark, a NUL, then the date, the amount text and the invoice balance,
    // joined by spaces.
    std::string line = statement_doc_mark(posting_prefix(p), get_i32(p, post::DOCNUMBER), payment);
    line.push_back('\0');
    line += date_text(get_i32(p, post::POSTDATE));
    line += " " + posting_amount_text(p, tee_variants) + " " + money(get_i32(p, post::INV_BAL));
    int printed = p[post::PRINTCOUNT];
    // A positive print count adds two digits: 3 gives " 03".
    if (printed > 0) {
        char t[8];
        std::snprintf(t, sizeof t, " %02d", printed);
        line += t;
    }
    return line;
}

void op_posting_lines(Session& s, const uint8_t* d, int n) {
    std::string key = cstr(d + 2, n - 2);
    // The mode byte sits right after the key's NUL: the key "A100" puts it at d[7].
    size_t mode_at = 2 + key.size() + 1;
    KeyFileHandle* h = session_index(s);
    std::string acct_path = record_path(s, kFileAccounts);
    std::string post_path = record_path(s, kFilePostings);
    if (mode_at >= size_t(n) || !h || acct_path.empty() || key.empty()) {
        reply_empty(s);
        return;
    }
    int mode = d[mode_at];
    uint32_t v = 0;
    uint8_t account[acct::SIZE];
    // The mode must be below kWalkModes, and the key must locate exactly onto a readable account
    // record.
    if (mode >= kWalkModes || kf_locate(h, key.data(), int(key.size()), &v) != KF_LOCATE_EQUAL ||
        !read_record(acct_path, int32_t(v), int(acct::SIZE), account)) {
        reply_empty(s);
        return;
    }
    int32_t acct_rec = int32_t(v);
    bool forward = walk_forward(mode);
    // Walk state in s.walk carries paging between requests and is kept only for the same account
    // record and mode; any other pair starts again at walk_start.
    bool same = s.walk.account == acct_rec && s.walk.mode == mode;
    if (!same) s.walk = PostingWalk{acct_rec, mode, 0, walk_start(account, mode)};
    auto reader = [&](int32_t recno, uint8_t* p) {
        return read_record(post_path, recno, int(post::SIZE), p);
    };
    std::vector<std::pair<int32_t, std::string>> lines;

    // A previous-page request (13) needs a kept walk whose first posting is known; otherwise it is
    // served as the next page.
    if (d[1] == 13 && same && s.walk.first >= 1) {
        // The page before the current one: walk the other way from its first
        // posting, no further than where the mode starts.
        int32_t start = walk_start(account, mode);
        int32_t at = s.walk.first;
        uint8_t p[post::SIZE];
        std::vector<std::pair<int32_t, std::string>> back;
        // guard caps the walk at kMaxRecordNumber steps; the loop also stops at the mode's start
        // posting or once a page of lines is gathered.
        for (int guard = 0;
             guard < kMaxRecordNumber && at != start && int(back.size()) < kBrowseEntries;
             guard++) {
            if (!reader(at, p)) break;
            int32_t link = get_i32(p, forward ? post::POSTPREVIOUS_RECORD : post::POSTNEXT_RECORD);
            // A link must move the other way from at (lower when the mode walks forward, higher
            // when it walks backward), so links that loop end the walk.
            if (recno_none(link) || recno_corrupt(link) || (forward ? link >= at : link <= at))
                break;
            at = link;
            if (!reader(at, p)) break;
            // Settled postings are left out in modes that hide them, but the walk still moves on
            // through them.
            if (walk_skips_settled(mode) && posting_settled(p)) continue;
            back.emplace_back(at, posting_line(p, s.tee_variants));
        }
        if (!back.empty()) {
            // Lines were gathered nearest-first, so reversing restores page order, and the old
            // first posting becomes where the next page resumes.
            lines.assign(back.rbegin(), back.rend());
            s.walk.next = s.walk.first;
            s.walk.first = lines.front().first;
        }
    } else {
        // A next below 1 means the last page ended the walk.
        if (s.walk.next < 1) {
            // The walk has run out: this page is empty, the next one starts over.
            s.walk = PostingWalk{};
            reply_empty(s);
            return;
        }
        int32_t last = 0;
        int32_t after = 0;
        // The callback is handed one posting more than fits, to learn where the next page starts;
        // when the walk ends first, after stays 0 and the following request gets an empty page and
        // a reset.
        walk_postings(account, mode, s.walk.next, reader, [&](int32_t recno, const uint8_t* p) {
            if (int(lines.size()) == kBrowseEntries) {
                after = recno;
                return false;
            }
            lines.emplace_back(recno, posting_line(p, s.tee_variants));
            last = recno;
            return true;
        });
        (void)last;
        if (!lines.empty()) s.walk.first = lines.front().first;
        s.walk.next = after;
    }
    Out o;
    // Each line is sent as its text, a NUL, and the posting's record number.
    for (auto& [recno, text] : lines) {
        o.text(text);
        o.nul();
        o.u32(uint32_t(recno));
    }
    o.send(s);
}

// ---- open invoices -----------------------------------------------------------

void handle_open_invoices(Session& s, const FrameBuffer& req) {
    const uint8_t* d = req.data();
    int n = req.length();
    std::string acct_path = record_path(s, kFileAccounts);
    std::string post_path = record_path(s, kFilePostings);
    uint8_t account[acct::SIZE];
    if (n < 4 || acct_path.empty() ||
        !read_record(acct_path, get_i32(d, 0), int(acct::SIZE), account)) {
        reply_empty(s);
        return;
    }
    // The page byte is 1-based, and a missing or 0 byte means page 1: page 3 skips 2 ×
    // kInvoicesPerPage open invoices.
    int page = n >= 5 ? d[4] : 1;
    if (page < 1) page = 1;
    int skip = kInvoicesPerPage * (page - 1);
    // The walk starts at the account's oldest open posting, or at its first posting when that
    // number is below 1.
    int32_t at = get_i32(account, acct::OLDESTOPEN);
    if (at < 1) at = get_i32(account, acct::POSTFIRSTRECORD);
    Out o;
    uint8_t p[post::SIZE];
    int taken = 0;
    for (int guard = 0; guard < kMaxRecordNumber && !recno_none(at) && !recno_corrupt(at);
         guard++) {
        if (!read_record(post_path, at, int(post::SIZE), p)) break;
        // An invoice counts as open when it is an order posting, is not deleted, and its applied
        // amount differs from its net amount.
        if (p[post::POSTTYPE] == post::TYPE_ORDER && !posting_deleted(p) &&
            get_i32(p, post::NETAMOUNT) != get_i32(p, post::APPLIED)) {
            if (skip > 0) {
                skip--;
            } else {
                uint8_t e[alloc::SIZE];
                // Each invoice taken adds alloc::SIZE bytes, built from the posting and its record
                // number.
                alloc_from_invoice(e, p, at);
                o.b.append(reinterpret_cast<char*>(e), alloc::SIZE);
                if (++taken == kInvoicesPerPage) break;
            }
        }
        int32_t next = get_i32(p, post::POSTNEXT_RECORD);
        if (next <= at) break;  // list end, or a link that does not move on
        at = next;
    }
    o.send(s);
}

}  // namespace pb
