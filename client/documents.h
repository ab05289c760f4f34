// What the statements, reports and Quicken menus share: fetching a file
// that the server wrote and showing it in the editor, the account look-up
// by account number, and the relink of posting chains.
#pragma once

#include <cstdint>
#include <string>

namespace pb::client {

class App;

// The local file every report and export is fetched into.
constexpr const char* kReportFile = "REPORT.TXT";
constexpr int kResultBlock = 10000;

// Fetches the server file `server_name` in blocks of 10000 bytes (block 1,
// 2, ... while a full block comes back) into `local` (a DOS path, by
// default REPORT.TXT in the client's folder) and opens it in "notepad.exe"
// without waiting. A file the server does not have opens as an empty file.
// False when the local file cannot be written or the editor not started.
bool fetch_result_file(App& app, const std::string& server_name,
                       const std::string& local = kReportFile);

// The account whose number is `number` (accounts key 1): its record number,
// with the record in *record; 0 or below when there is none.
int32_t look_up_account(App& app, const std::string& number, std::string* record = nullptr);

// Account record `recno` read whole from the accounts file into *record;
// false when the server did not hand out a whole record.
bool fetch_account_record(App& app, int32_t recno, std::string* record);

// Has the database host rebuild the posting chains of account record
// `account`, or of every account when it is negative.
void relink_accounts(App& app, int32_t account);

}  // namespace pb::client
