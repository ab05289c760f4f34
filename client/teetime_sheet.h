// Tee-time rules without a window: which times of a day record a sheet
// shows (the morning or the afternoon/evening half), their labels, the
// booking's posting text and price, and the month set-up helpers of the
// inventory screen. The day record's layout is the tee-time record of
// business/records.h (namespace tee); the default day file
// "defaultteetime.dat" has the same layout.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "business/records.h"

namespace pb::client {

enum class Half { morning, evening };

// One time of a sheet row: the minute label ":%02d", the slot index
// ((hour - first hour) * 16 + position) and the slot's state byte
// (0 free, 1..98 the party size, 99 blocked).
struct SheetCell {
    int minute = 0;
    int position = 0;
    std::string label;
    int slot = 0;
    uint8_t state = 0;
};

// One hour of a sheet: "%02d AM" / "%02d PM" and its times in position order.
struct SheetRow {
    int hour = 0;
    std::string label;
    std::vector<SheetCell> cells;
};

// The morning sheet holds at most this many hours.
constexpr int kMorningRows = 8;

// The hour label: "%02d AM" below 12, else "%02d PM" with 12 staying 12
// and 13 and later less 12.
std::string hour_label(int hour);

// The rows of one half of a day record (tee::SIZE bytes):
//  morning: the first hour up to 11, at most kMorningRows rows;
//  evening: from 12 (or the first hour when later) to the last hour.
// The last hour has a row only when its last minute is not 0; in it the
// row stops at the first position whose minute is beyond the last minute.
// In the first hour only positions whose minute is at least the first
// minute are shown. Positions whose byte is 0 are unused. A day whose
// first hour is 0 (or not a time of day) has no rows.
std::vector<SheetRow> sheet_rows(const uint8_t* day, Half half);

// Text shown for a slot on a sheet: "**" blocked, the party size for a
// booked slot, "" for a free one.
std::string slot_state_text(uint8_t state);

// Hour and minute of a slot of the day record.
int slot_hour(const uint8_t* day, int slot);
int slot_minute(const uint8_t* day, int slot);

// The booking's posting text "Tee Time - %02d-%02d-%04d at %02d:%02d AM
// Party of %d" (month, day, year from the record's date; "PM" from 12 on,
// the hour less 12 from 13 on).
std::string tee_posting_text(const uint8_t* day, int slot, int party);

// The day's price in cents for a party of 1 to 6 (0 for other sizes).
int32_t tee_price(const uint8_t* day, int party);
void set_tee_price(uint8_t* day, int party, int32_t cents);

// "%02d-%02d-%04d" (month, day, year) of a date text "%04d%02d%02d";
// "" when it is not one.
std::string date8_shown(std::string_view date8);
// "%04d%02d%02d".
std::string date8(int year, int month, int day);

// ---------------------------------------------------------------- month set-up

int days_in_month(int year, int month);
void next_month(int* year, int* month);

// The first month, from (year, month) on, that has_month() says has no
// tee times yet (its first day is not on the server). Gives up after 100
// years of published months and returns the last one looked at.
void first_free_month(int* year, int* month,
                      const std::function<bool(int year, int month)>& has_month);

// "%02d:%02d" of a time, "" when both are 0.
std::string time_text(int hour, int minute);
// Reads "H:MM", "HH:MM" or "HHMM"; blank gives 0:00. False when it is no
// time of day.
bool parse_time(std::string_view text, int* hour, int* minute);
// "%4.2f" dollars of cents.
std::string price_text(int32_t cents);
// Reads decimal dollars ("12", "12.5", "12.50"; blank is 0) into cents.
// False when it is not an amount that fits a price.
bool parse_price(std::string_view text, int32_t* cents);
// The minute of a position: "" for an unused one, else "%d".
std::string minute_text(uint8_t position_byte);
// Reads a minute 0..59 into the position byte (minute + 1); blank clears.
bool parse_minute(std::string_view text, uint8_t* position_byte);

}  // namespace pb::client
