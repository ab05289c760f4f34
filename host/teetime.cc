// Tee-time booking and cancelling (command 23), with the internet-sale
// posting and the card record of a booking.
#include <cstdio>
#include <cstring>
#include <vector>

#include "business/chain.h"
#include "business/keys.h"
#include "business/records.h"
#include "host/host.h"
#include "host/posting_intake.h"
#include "host/record_io.h"
#include "hostlink/protocol.h"

namespace pb {

namespace {

// Card record appended to qxbccard for every booking, 287 bytes; each byte
// at position i is stored as (value - 64 + i) mod 256.
//
//   OFFSET SIZE FIELD
//        0   89 account number, company name and phone (account 0..88)
//       89   30 card text and valid flag (account 316..345)
//      119    8 the day's date "%04d%02d%02d"
//      127    2 time slot number
//      129    1 party size
//      130    4 price in cents
//      134    4 time of the booking
//      138   50 the tee-time text
//      188   99 zero
constexpr size_t kCardSize = 287;

// The result word packs the result above the tee-times file number: day 5 gives 5*256 +
// kFileTeeTimes, and -1 wraps to 0xFFFFFF00 plus the file number. The reply area is one byte long.
// The whole result value is zeroed first, so only its first byte, 0 or 1, is left set.
void reply(uint8_t* s, int32_t result, uint8_t booked) {
    put_u32(s, slot::RESULTWORD, uint32_t(result) * 256u + kFileTeeTimes);
    reply_set_length(s + slot::AREA, 1);
    // The reply's one data byte stands where the result value starts.
    put_i32(s, slot::RESULT, 0);
    s[slot::RESULT] = booked;
}

// Returns 0 for the whole field when any byte is not an ASCII digit: "2024" gives 2024, but "20a4"
// gives 0.
int digits(const uint8_t* p, size_t n) {
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return 0;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

// The hour is the day's first hour plus one for each full row of POSITIONS slots. The minute byte
// is stored one higher, so 0 reads as minute 0 and 31 as minute 30. Hours past 12 are shown minus
// 12: 13 shows 01 PM, and 12 stays 12 PM.
std::string tee_text(const uint8_t* day, size_t slot_no, int party) {
    int year = digits(day + tee::DATE, 4), month = digits(day + tee::DATE + 4, 2),
        mday = digits(day + tee::DATE + 6, 2);
    int hour = day[tee::FIRST_HOUR] + int(slot_no / tee::POSITIONS);
    int minute_byte = day[tee::MINUTES + slot_no % tee::POSITIONS];
    int minute = minute_byte > 0 ? minute_byte - 1 : 0;
    bool am = hour < 12;
    int shown = hour > 12 ? hour - 12 : hour;
    char buf[96];
    std::snprintf(buf, sizeof buf, "Tee Time - %02d-%02d-%04d at %02d:%02d %s Party of %d", month,
                  mday, year, shown, minute, am ? "AM" : "PM", party);
    return buf;
}

void append_card(HostState& h, const uint8_t* account, const uint8_t* day, size_t slot_no,
                 int party, int32_t price, const std::string& text) {
    // The 99 tail bytes are left zero before encoding, so they are stored as i - 64.
    uint8_t c[kCardSize] = {};
    std::memcpy(c, account, 89);
    std::memcpy(c + 89, account + acct::CARDTEXT, 30);
    std::memcpy(c + 119, day + tee::DATE, tee::DATE_LEN);
    put_u16(c, 127, uint16_t(slot_no));
    c[129] = uint8_t(party);
    put_i32(c, 130, price);
    put_i32(c, 134, int32_t(host_now(h)));
    put_text(c, 138, 50, text);
    // The encoding uses each byte's position: value 0x41 at position 2 is stored as 0x41 - 64 + 2
    // = 3.
    for (size_t i = 0; i < kCardSize; ++i) c[i] = uint8_t(c[i] - 64 + i);
    bytes_append(host_file(h, kCardFileName), c, kCardSize, h.sync_writes);
}

void internet_sale(HostState& h, const std::string& name, const uint8_t* day, size_t slot_no,
                   int party, const std::string& text) {
    // Without an account number or a readable account record, neither the posting nor the card is
    // made.
    int32_t an = key_lookup(h, key_account(name));
    std::vector<uint8_t> account(acct::SIZE, 0);
    if (an < 1 || !record_read(host_file(h, record_file(kFileAccounts)->name), account.data(), an,
                               acct::SIZE)) {
        host_log(h, "tee time booked for " + name + " without an account: no sale posted");
        return;
    }
    // The day's price table holds one u16 per party size, indexed by party, so party 3 reads
    // PRICES + 6.
    int32_t price = get_u16(day, tee::PRICES + size_t(party) * 2);
    std::vector<uint8_t> p(post::SIZE, 0);
    put_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN, name);
    put_i32(p.data(), post::DOCNUMBER, -1);
    p[post::POSTTYPE] = post::TYPE_ORDER;
    put_i32(p.data(), post::FULLAMOUNT, price);
    put_i32(p.data(), post::POSTDATE, int32_t(host_now(h)));
    put_text(p.data(), post::ENTEREDBY, post::ENTEREDBY_LEN, "Internet Sale");
    put_text(p.data(), post::DESCRIPTION, post::DESCRIPTION_LEN, text);
    // A failed posting is only logged; the card below is still appended.
    if (posting_new(h, p.data()) < 1) host_log(h, "tee time sale for " + name + " not posted");
    append_card(h, account.data(), day, slot_no, party, price, text);
}

// Zeroes the amounts of the account's latest posting for this tee time.
void cancel_sale(HostState& h, const std::string& name, const std::string& text) {
    int32_t an = key_lookup(h, key_account(name));
    std::vector<uint8_t> account(acct::SIZE, 0);
    if (an < 1 || !record_read(host_file(h, record_file(kFileAccounts)->name), account.data(), an,
                               acct::SIZE))
        return;
    const std::string& ppath = host_file(h, record_file(kFilePostings)->name);
    std::vector<uint8_t> found;
    PostingReader reader = [&](int32_t n, uint8_t* out) {
        return record_read(ppath, out, n, post::SIZE);
    };
    // The visitor returns false to stop the walk at the first matching posting.
    walk_postings(account.data(), 3, walk_start(account.data(), 1), reader,
                  [&](int32_t, const uint8_t* p) {
                      std::string d = get_text(p, post::DESCRIPTION, post::DESCRIPTION_LEN);
                      // A match needs the same length and equal first 33 characters. Two texts of
                      // equal length that differ only after character 33 therefore match.
                      if (d.size() == text.size() && d.compare(0, 33, text, 0, 33) == 0) {
                          found.assign(p, p + post::SIZE);
                          return false;
                      }
                      return true;
                  });
    if (found.empty()) return;
    // Only the two amounts are cleared; the rest of the posting is written back unchanged.
    put_i32(found.data(), post::FULLAMOUNT, 0);
    put_i32(found.data(), post::NETAMOUNT, 0);
    posting_change(h, found.data());
}

}  // namespace

void tee_time_command(HostState& h, uint8_t* s) {
    // The request holds the day number in RESULT, the slot as a u16 at DATA, the party size at
    // DATA+2, and a NUL-terminated name from DATA+3.
    int32_t day_no = get_i32(s, slot::RESULT);
    size_t slot_no = get_u16(s, slot::DATA);
    int party = s[slot::DATA + 2];
    const size_t name_at = slot::DATA + 3;
    // The NUL must fall inside the slot; otherwise the request is rejected before the name is
    // read.
    const void* end = std::memchr(s + name_at, 0, slot::SIZE - name_at);
    if (s[slot::FILENO] != kFileTeeTimes || slot_no >= tee::SLOT_COUNT || end == nullptr)
        return reply(s, -1, 0);
    std::string name(reinterpret_cast<const char*>(s + name_at),
                     size_t(static_cast<const uint8_t*>(end) - (s + name_at)));
    if (name.empty() || name.size() >= tee::SLOT_NAME_LEN) return reply(s, -1, 0);

    const std::string& path = host_file(h, record_file(kFileTeeTimes)->name);
    std::vector<uint8_t> day(tee::SIZE);
    if (!record_read(path, day.data(), day_no, tee::SIZE)) return reply(s, -1, 0);
    uint8_t* ts = day.data() + tee_slot_offset(slot_no);
    uint8_t state = ts[tee::SLOT_STATE];
    std::string holder = get_text(ts, 0, tee::SLOT_NAME_LEN);

    if (state == tee::STATE_BLOCKED) return reply(s, day_no, 0);
    if (state == tee::STATE_FREE) {
        if (party < 1 || party > tee::MAX_PARTY) return reply(s, day_no, 0);
        put_text(ts, 0, tee::SLOT_NAME_LEN, name);
        // For a booked slot, the state byte holds the party size, which cancelling reads back at
        // 287.
        ts[tee::SLOT_STATE] = uint8_t(party);
        if (!record_write(path, day.data(), day_no, tee::SIZE, h.sync_writes))
            return reply(s, -1, 0);
        // The reply is set before the sale, so a failed sale does not undo the booking. Sales are
        // made only when the keys are ready.
        reply(s, day_no, 1);
        if (host_keys_ready(h) >= 0)
            internet_sale(h, name, day.data(), slot_no, party,
                          tee_text(day.data(), slot_no, party));
        return;
    }
    // Only the holder can cancel; any other name gets a 0 reply at 296.
    if (holder == name) {
        std::string text = tee_text(day.data(), slot_no, state);
        // Clears the slot's first 20 bytes, where the holder's name is kept.
        std::memset(ts, 0, 20);
        ts[tee::SLOT_STATE] = 0;
        if (!record_write(path, day.data(), day_no, tee::SIZE, h.sync_writes))
            return reply(s, -1, 0);
        reply(s, day_no, 1);
        if (host_keys_ready(h) >= 0) cancel_sale(h, name, text);
        return;
    }
    reply(s, day_no, 0);
}

}  // namespace pb
