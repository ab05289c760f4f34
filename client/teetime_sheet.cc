// Tee-time sheet layout, posting text and month set-up rules.
#include "client/teetime_sheet.h"

#include <cctype>
#include <cstdio>

#include "base/byte_order.h"

namespace pb::client {

// Hours from 13 on lose 12 and 12 stays 12, so 13 gives "01 PM", 12 gives "12 PM" and 0 gives "00
// AM"; below 12 is AM.
std::string hour_label(int hour) {
    char buf[16];
    int shown = hour > 12 ? hour - 12 : hour;
    std::snprintf(buf, sizeof buf, "%02d %s", shown, hour < 12 ? "AM" : "PM");
    return buf;
}

namespace {

// The minute of a position byte, -1 for an unused (or impossible) one.
int position_minute(uint8_t b) { return b == 0 || b > 60 ? -1 : b - 1; }

}  // namespace

// The hour range comes from the record's first and last hours, clipped to the half; every position
// of each hour is then tried in order. Example: first 7:30, last 9:00, morning: last minute 0
// makes end 8, so rows 7 and 8, and positions of hour 7 below :30 are dropped.
std::vector<SheetRow> sheet_rows(const uint8_t* day, Half half) {
    std::vector<SheetRow> rows;
    // Hours and minutes are single bytes of the day record, read as plain numbers.
    int first = day[tee::FIRST_HOUR], first_minute = day[tee::FIRST_MINUTE];
    int last = day[tee::LAST_HOUR], last_minute = day[tee::LAST_MINUTE];
    // A first hour of 0 is how a day without times is stored (a blank first time parses to 0:00),
    // and above 23 is no hour, so both give an empty vector.
    if (first == 0 || first > 23) return rows;
    // Only the last hour is clamped; a last hour below the first simply leaves the loop below
    // empty.
    if (last > 23) last = 23;
    // The last hour has times only when its last minute is not 0.
    int end = last_minute == 0 ? last - 1 : last;
    // from/to start as the whole day; each half then narrows them.
    int from = first, to = end;
    if (half == Half::morning) {
        // The morning stops at 11 and holds at most kMorningRows hours from the first hour.
        // Example: first 1, end 11 gives to = 1 + 8 - 1 = 8.
        if (to > 11) to = 11;
        if (to > first + kMorningRows - 1) to = first + kMorningRows - 1;
    } else if (from < 12) {
        // The evening starts at 12, or at the first hour when that is later. Example: first 10,
        // last 14:00 gives end 13, so rows 12 and 13; a day starting at 13 has from > to in the
        // morning and no rows.
        from = 12;
    }
    for (int hour = from; hour <= to; hour++) {
        SheetRow row;
        row.hour = hour;
        row.label = hour_label(hour);
        for (int pos = 0; pos < int(tee::POSITIONS); pos++) {
            // A position byte holds minute + 1, so 0 (and anything above 60) marks a position with
            // no time.
            int minute = position_minute(day[tee::MINUTES + size_t(pos)]);
            if (minute < 0) continue;
            // Only the first hour is cut by the first minute; later hours show every used
            // position.
            if (hour == first && minute < first_minute) continue;
            // break, not continue: the rest of the last hour's positions are dropped once one
            // passes the last minute, so positions are expected in rising minute order.
            if (hour == last && minute > last_minute) break;
            // Slots count every position of every hour from the first hour, used or not, so a gap
            // keeps later slot numbers. Example: first hour 7, hour 8, position 1 gives (8 - 7) *
            // 16 + 1 = 17.
            int slot = (hour - first) * int(tee::POSITIONS) + pos;
            // The record holds tee::SLOT_COUNT slots; a slot past them ends the row rather than
            // reading outside the record.
            if (slot >= int(tee::SLOT_COUNT)) break;
            char label[16];  // room for any int, though a minute takes two digits
            std::snprintf(label, sizeof label, ":%02d", minute);
            // Each cell carries the state byte read from its slot's area of the record at the time
            // of the call.
            row.cells.push_back(
                {minute, pos, label, slot, day[tee_slot_offset(size_t(slot)) + tee::SLOT_STATE]});
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Blocked shows "**", free shows nothing, and any other state is the party size as a number, e.g.
// 3 gives "3".
std::string slot_state_text(uint8_t state) {
    if (state == tee::STATE_BLOCKED) return "**";
    if (state == tee::STATE_FREE) return "";
    return std::to_string(int(state));
}

// The inverse of the slot numbering of sheet_rows: whole multiples of tee::POSITIONS are hours
// after the first hour. Example: first hour 7, slot 101 gives 7 + 6 = 13.
int slot_hour(const uint8_t* day, int slot) {
    return day[tee::FIRST_HOUR] + slot / int(tee::POSITIONS);
}

int slot_minute(const uint8_t* day, int slot) {
    // The position is the slot's remainder (101 % 16 = 5); an unused position reads as minute 0
    // rather than -1.
    int m = position_minute(day[tee::MINUTES + size_t(slot % int(tee::POSITIONS))]);
    return m < 0 ? 0 : m;
}

// The date is the record's first tee::DATE_LEN bytes read as year, month and day; parts that do
// not parse stay 0. Example: "20270514", slot 101, first hour 7, minutes :00 to :50, party 3 gives
// "Tee Time - 05-14-2027 at 01:50 PM Party of 3".
std::string tee_posting_text(const uint8_t* day, int slot, int party) {
    std::string date(reinterpret_cast<const char*>(day + tee::DATE), tee::DATE_LEN);
    int y = 0, mo = 0, d = 0;
    std::sscanf(date.c_str(), "%4d%2d%2d", &y, &mo, &d);
    int hour = slot_hour(day, slot);
    char buf[96];
    std::snprintf(buf, sizeof buf, "Tee Time - %02d-%02d-%04d at %02d:%02d %s Party of %d", mo, d,
                  y, hour > 12 ? hour - 12 : hour, slot_minute(day, slot), hour < 12 ? "AM" : "PM",
                  party);
    return buf;
}

// Each party size has a 16-bit cent price at tee::PRICES + 2 * party; sizes outside
// 1..tee::MAX_PARTY read as 0 without touching the record.
int32_t tee_price(const uint8_t* day, int party) {
    if (party < 1 || party > tee::MAX_PARTY) return 0;
    return get_u16(day, tee::PRICES + size_t(party) * 2);
}

// Bad party sizes change nothing; cents are clamped to 0..65535 because the field holds 16 bits,
// so 70000 is stored as 65535.
void set_tee_price(uint8_t* day, int party, int32_t cents) {
    if (party < 1 || party > tee::MAX_PARTY) return;
    if (cents < 0) cents = 0;
    if (cents > 65535) cents = 65535;
    put_u16(day, tee::PRICES + size_t(party) * 2, uint16_t(cents));
}

// Needs at least 8 leading digits; extra characters are ignored and months or days are not
// range-checked. Example: "20270514" gives "05-14-2027".
std::string date8_shown(std::string_view date8) {
    if (date8.size() < 8) return "";
    for (size_t i = 0; i < 8; i++)
        if (!std::isdigit(static_cast<unsigned char>(date8[i]))) return "";
    return std::string(date8.substr(4, 2)) + "-" + std::string(date8.substr(6, 2)) + "-" +
           std::string(date8.substr(0, 4));
}

// Zero-padded year, month, day with no range check: (2027, 5, 4) gives "20270504".
std::string date8(int year, int month, int day) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", year, month, day);
    return buf;
}

// Gregorian leap rule: 2028 has a 29-day February, 2100 (divisible by 100, not 400) 28, 2000 29; a
// month outside 1..12 has 0 days.
int days_in_month(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

void next_month(int* year, int* month) {
    // December rolls over to January of the next year.
    if (++*month > 12) {
        *month = 1;
        ++*year;
    }
}

void first_free_month(int* year, int* month, const std::function<bool(int, int)>& has_month) {
    // Steps one month at a time while has_month says true, asking once per month looked at plus
    // the month that ends the walk. Example: from 11-2026 with only 02-2027 free, it asks 11, 12,
    // 1, 2 and stops at 2027-02. 1200 months bounds the walk at 100 years.
    for (int i = 0; i < 1200 && has_month(*year, *month); i++) next_month(year, month);
}

std::string time_text(int hour, int minute) {
    // 0:00 shows blank, the same text parse_time reads back as 0:00, so a day without times
    // round-trips as empty fields.
    if (hour == 0 && minute == 0) return "";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", hour, minute);
    return buf;
}

namespace {

std::string trimmed(std::string_view s) {
    // Only blanks are trimmed, not tabs or zero bytes.
    size_t a = 0, b = s.size();
    while (a < b && s[a] == ' ') a++;
    while (b > a && s[b - 1] == ' ') b--;
    return std::string(s.substr(a, b - a));
}

bool all_digits(std::string_view s) {
    // An empty string counts as no number, so "7:" or ":30" fail in parse_time.
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

bool parse_time(std::string_view text, int* hour, int* minute) {
    std::string t = trimmed(text);
    // Blank means no time: 0:00, which apply_settings stores as a first hour of 0.
    if (t.empty()) {
        *hour = *minute = 0;
        return true;
    }
    std::string h, m;
    size_t colon = t.find(':');
    if (colon != std::string::npos) {
        h = t.substr(0, colon);
        m = t.substr(colon + 1);
    } else if (t.size() == 3 || t.size() == 4) {
        h = t.substr(0, t.size() - 2);
        m = t.substr(t.size() - 2);
    } else {
        return false;
    }
    // Hours may have one or two digits and minutes exactly two, so "7:30" passes and "7:5" fails;
    // checking digits first keeps std::stoi from seeing signs or letters.
    if (!all_digits(h) || !all_digits(m) || h.size() > 2 || m.size() != 2) return false;
    int hh = std::stoi(h), mm = std::stoi(m);
    // No check below zero is needed after the digit test; "24:00" and "7:60" fail here.
    if (hh > 23 || mm > 59) return false;
    *hour = hh;
    *minute = mm;
    return true;
}

std::string price_text(int32_t cents) {
    char buf[32];
    // Dollars with two decimals: 4550 gives "45.50" and 5 gives "0.05".
    std::snprintf(buf, sizeof buf, "%4.2f", cents / 100.0);
    return buf;
}

bool parse_price(std::string_view text, int32_t* cents) {
    std::string t = trimmed(text);
    // A leading "$" is dropped along with blanks after it, so "$40" reads as "40".
    if (!t.empty() && t[0] == '$') t = trimmed(t.substr(1));
    if (t.empty()) {
        *cents = 0;
        return true;
    }
    size_t dot = t.find('.');
    std::string whole = t.substr(0, dot), frac = dot == std::string::npos ? "" : t.substr(dot + 1);
    // A missing whole part counts as 0, so ".75" is 75 cents.
    if (whole.empty()) whole = "0";
    // At most 3 whole digits and 2 fraction digits: "1.234" fails.
    if (!all_digits(whole) || whole.size() > 3 || frac.size() > 2 ||
        (!frac.empty() && !all_digits(frac)))
        return false;
    // The fraction is padded on the right, so "12.5" becomes 12 and "50", i.e. 1250 cents.
    frac.resize(2, '0');
    // The largest accepted value is 999.99 before the 16-bit check below, e.g. "700" gives 70000
    // and fails.
    int32_t v = std::stoi(whole) * 100 + std::stoi(frac);
    if (v > 65535) return false;  // a price is 16 bits of cents
    *cents = v;
    return true;
}

// Shows the minute of a position byte, e.g. byte 1 gives "0"; an unused byte gives "".
std::string minute_text(uint8_t position_byte) {
    int m = position_minute(position_byte);
    return m < 0 ? "" : std::to_string(m);
}

// Blank clears the position (byte 0); up to two digits 0..59 are stored as minute + 1, so "0"
// gives 1 and "60" fails without writing.
bool parse_minute(std::string_view text, uint8_t* position_byte) {
    std::string t = trimmed(text);
    if (t.empty()) {
        *position_byte = 0;
        return true;
    }
    if (!all_digits(t) || t.size() > 2) return false;
    int m = std::stoi(t);
    if (m > 59) return false;
    *position_byte = uint8_t(m + 1);
    return true;
}

}  // namespace pb::client
