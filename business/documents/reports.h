// Management reports: text files in the site folder named after the
// session's user key, "%s\%s.txt", replaced by every report.
//
// Request data: "business/documents/request_data.h".
//
// Program table "%s\program.dat": up to 10 entries of 42 bytes (the first
// 420 bytes of the file) in order of rising requirements; an entry whose
// first byte is not above 32 ends the table.
//   OFFSET SIZE FIELD
//        0   20 NAME of the program
//       20    8 MINAVERAGE, f64 dollars: least average monthly purchases
//       28    8 MINMONTH, f64 dollars: least purchases in each month
//       36    2 MONTHS looked at (i16)
//       38    2 PERCENT, the program's discount (i16)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "business/documents/doc_common.h"

namespace pb::inline documents {

namespace program {
constexpr size_t ENTRY_SIZE = 42;
constexpr size_t MAX_ENTRIES = 10;
constexpr size_t NAME = 0, NAME_LEN = 20;
constexpr size_t MINAVERAGE = 20;
constexpr size_t MINMONTH = 28;
constexpr size_t MONTHS = 36;
constexpr size_t PERCENT = 38;
}  // namespace program

enum ReportNumber {
    kReportDelinquent = 1,
    kReportAging = 2,
    kReportTwelveMonth = 3,
    kReportProgramCheck = 4,
    kReportSales = 5,
    kReportPostings = 6,
    kReportProgram = 7,
};

// Serves a report request. The reply is empty. Returns 1 when the report
// was written, 0 when its record files could not be opened.
int serve_report(const DocContext& ctx, const uint8_t* data, size_t len,
                 std::vector<uint8_t>* reply);

// The report text alone (no file written); false when the report's record
// files cannot be opened. Report 7 in update mode writes the accounts.
bool report_text(const DocContext& ctx, const uint8_t* data, size_t len, std::string* out);

}  // namespace pb::inline documents
