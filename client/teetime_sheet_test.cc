// The tee-time sheet's layout from a day record, the booking text and
// price, and the month set-up rules.
#include "client/teetime_sheet.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/byte_order.h"

namespace pb::client {
namespace {

// A zeroed day record dated "20270514" with the given first and last times; the listed minutes
// fill positions from 0 on, stored as minute + 1, and the rest stay unused.
struct Day {
    std::vector<uint8_t> b = std::vector<uint8_t>(tee::SIZE, 0);
    Day(int first, int first_min, int last, int last_min, std::initializer_list<int> minutes) {
        std::memcpy(b.data(), "20270514", 8);
        b[tee::FIRST_HOUR] = uint8_t(first);
        b[tee::FIRST_MINUTE] = uint8_t(first_min);
        b[tee::LAST_HOUR] = uint8_t(last);
        b[tee::LAST_MINUTE] = uint8_t(last_min);
        size_t i = 0;
        // The +1 is the position-byte encoding that parse_minute writes.
        for (int m : minutes) b[tee::MINUTES + i++] = uint8_t(m + 1);
    }
    // Sets a slot's state byte, numbered as sheet_rows numbers slots.
    void state(int slot, uint8_t s) { b[tee_slot_offset(size_t(slot)) + tee::SLOT_STATE] = s; }
};

// "07 AM :30 :40 :50 | 08 AM ..." with "=state" after a cell that is not free.
std::string shown(const std::vector<SheetRow>& rows) {
    // Hours are joined by " | " and cells follow their hour's label, so an empty result means no
    // rows at all.
    std::string s;
    for (const SheetRow& r : rows) {
        if (!s.empty()) s += " | ";
        s += r.label;
        for (const SheetCell& c : r.cells) {
            s += " " + c.label;
            // A state of 0 (free) adds nothing, so only booked and blocked cells get "=".
            if (c.state) s += "=" + slot_state_text(c.state);
        }
    }
    return s;
}

TEST(TeeSheet, RowsOfEachHalf) {
    // Six positions at :00 to :50; most cases share them so only the times and the half differ.
    const std::initializer_list<int> tens = {0, 10, 20, 30, 40, 50};
    struct Case {
        const char* what;
        Day day;
        Half half;
        const char* rows;
    } cases[] = {
        {"first minute cuts the first hour", Day(7, 30, 9, 0, tens), Half::morning,
         "07 AM :30 :40 :50 | 08 AM :00 :10 :20 :30 :40 :50"},
        {"last minute 0: the last hour has no row", Day(16, 0, 18, 0, tens), Half::evening,
         "04 PM :00 :10 :20 :30 :40 :50 | 05 PM :00 :10 :20 :30 :40 :50"},
        {"last minute 20 stops the last row after :20", Day(17, 0, 18, 20, tens), Half::evening,
         "05 PM :00 :10 :20 :30 :40 :50 | 06 PM :00 :10 :20"},
        {"12 stays 12 PM", Day(11, 0, 13, 0, {0, 30}), Half::evening, "12 PM :00 :30"},
        {"morning ends at 11", Day(10, 0, 14, 0, {0}), Half::morning, "10 AM :00 | 11 AM :00"},
        {"evening starts at 12", Day(10, 0, 14, 0, {0}), Half::evening, "12 PM :00 | 01 PM :00"},
        {"evening starts at a later first hour", Day(14, 15, 15, 30, {0, 15, 30, 45}),
         Half::evening, "02 PM :15 :30 :45 | 03 PM :00 :15 :30"},
        {"morning of an afternoon day is empty", Day(13, 0, 18, 0, {0}), Half::morning, ""},
        {"at most 8 morning rows", Day(1, 0, 12, 0, {5}), Half::morning,
         "01 AM :05 | 02 AM :05 | 03 AM :05 | 04 AM :05 | 05 AM :05 | 06 AM :05 | 07 AM :05 | 08 "
         "AM :05"},
        {"unused positions are skipped", Day(8, 0, 9, 0, {}), Half::morning, "08 AM"},
        {"no tee times on a day with first hour 0", Day(0, 0, 18, 0, tens), Half::evening, ""},
    };
    // Positions with gaps between them keep their own slot numbers.
    for (const Case& c : cases)
        EXPECT_EQ(shown(sheet_rows(c.day.b.data(), c.half)), c.rows) << c.what;
}

// Zeroing position 2 drops :20 from the sheet, yet :30 stays position 3, so the 08:30 slot is 16 +
// 3 = 19, not 18.
TEST(TeeSheet, SlotIndexesAndStates) {
    Day d(7, 30, 9, 0, {0, 10, 20, 30, 40, 50});
    d.b[tee::MINUTES + 2] = 0;  // :20 unused: positions keep their numbers
    d.state(16 + 1, 3);         // 08:10 party of 3
    d.state(16 + 3, 99);        // 08:30 blocked
    auto rows = sheet_rows(d.b.data(), Half::morning);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].cells.front().slot, 3);  // 07:30 is position 3 of hour 0
    EXPECT_EQ(shown(rows), "07 AM :30 :40 :50 | 08 AM :00 :10=3 :30=** :40 :50");
    // Hour 8 shows :00, :10, :30; its second cell :10 is slot 16 + 1 = 17 and its third :30 is
    // slot 19.
    EXPECT_EQ(rows[1].cells[1].slot, 17);
    EXPECT_EQ(rows[1].cells[2].slot, 19);
}

TEST(TeeSheet, HourLabels) {
    struct {
        int hour;
        const char* label;
    } cases[] = {{7, "07 AM"}, {11, "11 AM"}, {12, "12 PM"}, {13, "01 PM"}, {23, "11 PM"}};
    // 12 stays 12 PM and 13 becomes 01 PM.
    for (auto& c : cases) EXPECT_EQ(hour_label(c.hour), c.label);
}

TEST(TeeSheet, PostingTextAndPrice) {
    Day d(7, 0, 18, 30, {0, 10, 20, 30, 40, 50});
    // Party p costs 1000 * p + 50 cents, so a party of 3 reads back 3050.
    for (int p = 1; p <= 6; p++) set_tee_price(d.b.data(), p, 1000 * p + 50);
    EXPECT_EQ(get_u16(d.b.data(), 28), 1050);  // a party of 1 at offset 28
    EXPECT_EQ(tee_price(d.b.data(), 3), 3050);
    // Party sizes 0 and 7 lie outside 1..6 and read 0.
    EXPECT_EQ(tee_price(d.b.data(), 0), 0);
    EXPECT_EQ(tee_price(d.b.data(), 7), 0);
    struct {
        int slot, party;
        const char* text;
    } cases[] = {
        {1, 2, "Tee Time - 05-14-2027 at 07:10 AM Party of 2"},
        {5 * 16 + 0, 4, "Tee Time - 05-14-2027 at 12:00 PM Party of 4"},
        {6 * 16 + 5, 3, "Tee Time - 05-14-2027 at 01:50 PM Party of 3"},
    };
    // With first hour 7, slot 80 is hour 12 position 0 (12:00 PM) and slot 101 is hour 13 position
    // 5 (01:50 PM).
    for (auto& c : cases) EXPECT_EQ(tee_posting_text(d.b.data(), c.slot, c.party), c.text);
}

TEST(TeeMonth, FirstFreeMonthSkipsPublishedOnesAcrossTheYear) {
    std::vector<std::pair<int, int>> asked;
    int y = 2026, m = 11;
    // Every month but 02-2027 counts as published, so the walk crosses the year end; asked records
    // each call in order.
    first_free_month(&y, &m, [&](int yy, int mm) {
        asked.push_back({yy, mm});
        return !(yy == 2027 && mm == 2);
    });
    EXPECT_EQ(y, 2027);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(asked,
              (std::vector<std::pair<int, int>>{{2026, 11}, {2026, 12}, {2027, 1}, {2027, 2}}));
    // 2028 is a leap year; 2100 is not (a century not divisible by 400).
    EXPECT_EQ(days_in_month(2028, 2), 29);
    EXPECT_EQ(days_in_month(2100, 2), 28);
    EXPECT_EQ(days_in_month(2027, 4), 30);
}

TEST(TeeMonth, FieldTexts) {
    // Starting at -1 shows that a successful parse writes both outputs.
    int h = -1, mi = -1;
    struct {
        const char* in;
        bool ok;
        int h, m;
    } times[] = {{"07:30", true, 7, 30}, {"7:30", true, 7, 30},  {"1830", true, 18, 30},
                 {"", true, 0, 0},       {"24:00", false, 0, 0}, {"7:60", false, 0, 0},
                 {"ab:cd", false, 0, 0}};
    for (auto& t : times) {
        EXPECT_EQ(parse_time(t.in, &h, &mi), t.ok) << t.in;
        if (t.ok) {
            // Hour and minute compared as one number so a failing case names its input once.
            EXPECT_EQ(h * 100 + mi, t.h * 100 + t.m) << t.in;
        }
    }
    EXPECT_EQ(time_text(7, 5), "07:05");
    EXPECT_EQ(time_text(0, 0), "");
    // -1 shows that a successful parse writes the cents.
    int32_t c = -1;
    struct {
        const char* in;
        bool ok;
        int32_t cents;
    } prices[] = {{"12.50", true, 1250}, {"12.5", true, 1250}, {"$40", true, 4000},
                  {"", true, 0},         {".75", true, 75},    {"1.234", false, 0},
                  {"700", false, 0},     {"x", false, 0}};
    // "700" fails as 70000 cents exceeds 16 bits; "1.234" has three fraction digits.
    for (auto& p : prices) {
        EXPECT_EQ(parse_price(p.in, &c), p.ok) << p.in;
        if (p.ok) {
            EXPECT_EQ(c, p.cents) << p.in;
        }
    }
    EXPECT_EQ(price_text(4550), "45.50");
    // 9 is no position byte parse_minute writes, so the checks below show each write.
    uint8_t b = 9;
    EXPECT_TRUE(parse_minute("0", &b));
    EXPECT_EQ(b, 1);
    EXPECT_EQ(minute_text(b), "0");
    EXPECT_TRUE(parse_minute("", &b));
    EXPECT_EQ(b, 0);
    EXPECT_EQ(minute_text(b), "");
    // A failed parse leaves the byte as the blank parse set it.
    EXPECT_FALSE(parse_minute("60", &b));
    EXPECT_EQ(date8_shown("20270514"), "05-14-2027");
    EXPECT_EQ(date8(2027, 5, 4), "20270504");
}

}  // namespace
}  // namespace pb::client
