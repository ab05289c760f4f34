// The program table of "\program.dat" as the settings page edits it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "business/documents/reports.h"
#include "client/program_settings.h"

namespace pb::client {

namespace {

// The whole table, the 420 bytes the header names: one entry per program, up to MAX_ENTRIES.
constexpr size_t kTableSize = program::ENTRY_SIZE * program::MAX_ENTRIES;

// Only spaces are cut, at both ends; tabs and other blanks stay.
std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') i++;
    return s.substr(i);
}

}  // namespace

std::vector<ProgramRow> read_program_table(std::string_view file) {
    // The copy is cut to the table and padded with zeros, so bytes past the table are ignored and
    // missing ones read as 0.
    std::string t(file.substr(0, kTableSize));
    t.resize(kTableSize, '\0');
    const auto* p = reinterpret_cast<const uint8_t*>(t.data());
    std::vector<ProgramRow> rows(program::MAX_ENTRIES);
    for (size_t i = 0; i < rows.size(); i++) {
        const uint8_t* e = p + i * program::ENTRY_SIZE;
        const char* name = reinterpret_cast<const char*>(e + program::NAME);
        // strnlen stops at NAME_LEN, so a name field with no zero byte is not read past.
        rows[i].name.assign(name, strnlen(name, program::NAME_LEN));
        rows[i].min_average = get_f64(e, program::MINAVERAGE);
        rows[i].min_month = get_f64(e, program::MINMONTH);
        // The counts are 16-bit and read through int16_t, so a stored 65535 becomes -1.
        rows[i].months = int16_t(get_u16(e, program::MONTHS));
        rows[i].percent = int16_t(get_u16(e, program::PERCENT));
    }
    return rows;
}

void write_program_table(const std::vector<ProgramRow>& rows, std::string* file) {
    // The file is only grown, never shrunk, so a longer file keeps its tail.
    if (file->size() < kTableSize) file->resize(kTableSize, '\0');
    auto* p = reinterpret_cast<uint8_t*>(file->data());
    for (size_t i = 0; i < rows.size() && i < program::MAX_ENTRIES; i++) {
        uint8_t* e = p + i * program::ENTRY_SIZE;
        // The whole name field is zeroed first, so a shorter new name leaves no bytes of the old
        // one. At most kProgramNameWidth bytes are copied.
        std::memset(e + program::NAME, 0, program::NAME_LEN);
        std::memcpy(e + program::NAME, rows[i].name.data(),
                    std::min(rows[i].name.size(), size_t(kProgramNameWidth)));
        put_f64(e, program::MINAVERAGE, rows[i].min_average);
        put_f64(e, program::MINMONTH, rows[i].min_month);
        // The narrowing to 16 bits keeps values 0 to 32767, the range program_row_from_texts
        // accepts.
        put_u16(e, program::MONTHS, uint16_t(int16_t(rows[i].months)));
        put_u16(e, program::PERCENT, uint16_t(int16_t(rows[i].percent)));
    }
}

std::vector<std::string> program_row_texts(const ProgramRow& row) {
    // A row not in use is shown blank, ready to be typed into.
    if (row.name.empty() && row.min_average == 0 && row.min_month == 0 && row.months == 0 &&
        row.percent == 0)
        return std::vector<std::string>(kProgramRowFields);
    char a[64], m[64];
    // "%-10.2F" pads to ten characters on the right and trim cuts the padding: 125.5 gives "125.50
    // ", then "125.50". Longer values are simply wider.
    std::snprintf(a, sizeof a, "%-10.2F", row.min_average);
    std::snprintf(m, sizeof m, "%-10.2F", row.min_month);
    return {row.name, trim(a), trim(m), std::to_string(row.months), std::to_string(row.percent)};
}

bool program_row_from_texts(const std::vector<std::string>& texts, ProgramRow* row) {
    if (texts.size() != kProgramRowFields) return false;
    ProgramRow r;
    // The name is trimmed, then cut to 19 characters.
    r.name = trim(texts[0]).substr(0, kProgramNameWidth);
    double amount[2];
    for (int i = 0; i < 2; i++) {
        std::string t = trim(texts[size_t(1 + i)]);
        if (t.empty()) t = "0";
        char tail = 0;
        // "%c" catches anything after the number. "10.00x" reads two items and "ten" none, so only
        // a return of exactly 1 is a clean number. A blank field became "0" above.
        if (std::sscanf(t.c_str(), "%lF%c", &amount[i], &tail) != 1) return false;
    }
    int count[2];
    for (int i = 0; i < 2; i++) {
        std::string t = trim(texts[size_t(3 + i)]);
        if (t.empty()) t = "0";
        char tail = 0;
        // "1.5" reads 1 and '.', so it is refused. The range 0 to 32767 fits the signed 16-bit
        // count stored in the file.
        if (std::sscanf(t.c_str(), "%d%c", &count[i], &tail) != 1 || count[i] < 0 ||
            count[i] > 32767)
            return false;
    }
    // The row is assigned only after all four numbers have read, so *row is left unchanged on any
    // failure.
    r.min_average = amount[0];
    r.min_month = amount[1];
    r.months = count[0];
    r.percent = count[1];
    *row = r;
    return true;
}

}  // namespace pb::client
