// The program-qualification settings: the server's "\program.dat" (its
// layout is the program table of business/documents/reports.h), shown on
// page `rprogdata.tmp` one program a row, edited, and stored back whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pb::client {

class App;

constexpr const char* kPageProgramData = "rprogdata.tmp";
constexpr const char* kProgramFile = "\\program.dat";
constexpr const char* kProgramHelp = "proghelp.txt";
constexpr int kProgramRowFields = 5;  // name, two amounts, two counts
constexpr int kProgramNameWidth = 19;

// One row of the table as the page edits it.
struct ProgramRow {
    std::string name;        // up to 19 characters
    double min_average = 0;  // dollars
    double min_month = 0;    // dollars
    int months = 0;
    int percent = 0;
};

// The ten rows of a program table (missing bytes read as zeros).
std::vector<ProgramRow> read_program_table(std::string_view file);

// Puts the rows into the file's bytes in place: the table's 420 bytes are
// written, every byte after them is kept.
void write_program_table(const std::vector<ProgramRow>& rows, std::string* file);

// The page's texts of a row's fields, in field order: name, the amounts as
// "%-10.2F" (trailing blanks cut), the counts as "%d"; all blank for a row
// not in use (no name, all numbers 0).
std::vector<std::string> program_row_texts(const ProgramRow& row);

// Reads a row back from its five field texts: amounts as "%F", counts as
// "%d". False (and *row unchanged) when a number does not read.
bool program_row_from_texts(const std::vector<std::string>& texts, ProgramRow* row);

// The settings screen: fetches "\program.dat", lets the operator edit it
// and stores it back. Returns the qualification run chosen on the page
// (0 check only, 1 check and set the accounts' programs), or -1 when the
// operator left without storing.
int run_program_settings(App& app);

}  // namespace pb::client
