// The program table the settings page edits, and the document requests the
// menus send, read back as the server reads them.
#include <gtest/gtest.h>

#include <cstring>

#include "base/byte_order.h"
#include "business/documents/reports.h"
#include "business/documents/request_data.h"
#include "client/program_settings.h"

namespace pb::client {
namespace {

// A table of two programs followed by bytes that are not the table's.
std::string sample_file() {
    std::string f(420 + 6, '\0');
    auto* p = reinterpret_cast<uint8_t*>(f.data());
    std::memcpy(p + program::NAME, "SILVER", 6);
    put_f64(p, program::MINAVERAGE, 500.0);
    put_f64(p, program::MINMONTH, 125.5);
    put_u16(p, program::MONTHS, 3);
    put_u16(p, program::PERCENT, 5);
    uint8_t* q = p + program::ENTRY_SIZE;
    std::memcpy(q + program::NAME, "GOLD", 4);
    put_f64(q, program::MINAVERAGE, 1500.25);
    put_f64(q, program::MINMONTH, 1000.0);
    put_u16(q, program::MONTHS, 6);
    put_u16(q, program::PERCENT, 10);
    std::memcpy(p + 420, "TAIL!!", 6);
    return f;
}

TEST(ProgramTable, ShownRowsReadBackToTheSameBytes) {
    std::string file = sample_file();
    std::vector<ProgramRow> rows = read_program_table(file);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(program_row_texts(rows[0]),
              (std::vector<std::string>{"SILVER", "500.00", "125.50", "3", "5"}));
    EXPECT_EQ(program_row_texts(rows[1]),
              (std::vector<std::string>{"GOLD", "1500.25", "1000.00", "6", "10"}));
    EXPECT_EQ(program_row_texts(rows[2]), (std::vector<std::string>{"", "", "", "", ""}));
    // Every row through its texts and back leaves the file as it was,
    // the bytes after the table included.
    for (ProgramRow& r : rows) ASSERT_TRUE(program_row_from_texts(program_row_texts(r), &r));
    std::string out = file;
    write_program_table(rows, &out);
    EXPECT_EQ(out, file);
}

TEST(ProgramTable, EditedRowsAreStoredWhereTheServerReadsThem) {
    std::string file;  // no program.dat on the server yet
    std::vector<ProgramRow> rows = read_program_table(file);
    ASSERT_TRUE(program_row_from_texts({"BRONZE ", " 250.5", "100", "2", "3"}, &rows[0]));
    write_program_table(rows, &file);
    ASSERT_EQ(file.size(), 420u);
    const auto* p = reinterpret_cast<const uint8_t*>(file.data());
    EXPECT_STREQ(reinterpret_cast<const char*>(p + program::NAME), "BRONZE");
    EXPECT_EQ(get_f64(p, program::MINAVERAGE), 250.5);
    EXPECT_EQ(get_f64(p, program::MINMONTH), 100.0);
    EXPECT_EQ(get_u16(p, program::MONTHS), 2);
    EXPECT_EQ(get_u16(p, program::PERCENT), 3);
    // The row after the last program stays blank: it ends the table.
    EXPECT_EQ(p[program::ENTRY_SIZE + program::NAME], 0);
}

TEST(ProgramTable, TextsThatAreNotNumbersAreRefused) {
    ProgramRow row;
    row.name = "KEEP";
    struct Case {
        std::vector<std::string> texts;
        bool ok;
    } cases[] = {
        {{"A", "10.00", "5", "1", "2"}, true},   {{"A", "", "", "", ""}, true},  // blanks are 0
        {{"A", "ten", "5", "1", "2"}, false},     // amount not a number
        {{"A", "10.00x", "5", "1", "2"}, false},  // trailing junk
        {{"A", "10", "5", "1.5", "2"}, false},    // months whole
        {{"A", "10", "5", "1", "-2"}, false},     // no negative percent
        {{"A", "10", "5", "1", "40000"}, false},  // beyond the 16-bit count
    };
    for (const Case& c : cases) {
        ProgramRow r = row;
        EXPECT_EQ(program_row_from_texts(c.texts, &r), c.ok)
            << c.texts[1] << " " << c.texts[3] << " " << c.texts[4];
        if (!c.ok) {
            EXPECT_EQ(r.name, "KEEP");
        }
    }
    // A name longer than the field is cut to leave room for its zero.
    ProgramRow r;
    ASSERT_TRUE(program_row_from_texts({"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "1", "1", "1", "1"}, &r));
    EXPECT_EQ(r.name.size(), 19u);
}

// The bytes of every request the menus send, at the offsets the layouts
// name.
TEST(DocumentRequests, BytesFollowTheLayouts) {
    using namespace pb::documents;
    std::string r = report_twelve_month(42, 1);
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(get_u16(r.data(), report_request::NUMBER), 3);
    EXPECT_EQ(get_i32(r.data(), report_request::ARG), 42);
    EXPECT_EQ(r[report_request::VARIANT], 1);
    EXPECT_EQ(report_days(5, 31), std::string("\x05\x00\x1f\x00", 4));
    EXPECT_EQ(report_plain(2), std::string("\x02\x00", 2));
    EXPECT_EQ(report_program(1), std::string("\x07\x00\x01", 3));

    EXPECT_EQ(statement_one(7, statement_request::PRINT, ""), std::string("\x07\0\0\0\x01\0", 6));
    std::string old = statement_one(2, statement_request::VIEW, "A100");
    EXPECT_EQ(old, std::string("\x02\0\0\0\0A100\0", 10));
    std::string all = statement_all(statement_request::REPRINT, 25, "B200");
    ASSERT_EQ(all.size(), 13u);
    EXPECT_EQ(get_u32(all.data(), statement_request::ACCOUNT), 0u);
    EXPECT_EQ(all[statement_request::MODE], 2);
    EXPECT_EQ(all[statement_request::NAME], 0);
    EXPECT_EQ(get_u16(all.data(), statement_request::COUNT), 25);
    EXPECT_STREQ(all.c_str() + statement_request::START, "B200");

    EXPECT_EQ(export_twice(2), std::string("\x02\x00\x02\x00", 4));
    EXPECT_EQ(export_invoices(5, 99, ""), std::string("\x05\x00\x63\x00\x00", 5));
    EXPECT_EQ(export_plain(6), std::string("\x06\x00", 2));
}

}  // namespace
}  // namespace pb::client
