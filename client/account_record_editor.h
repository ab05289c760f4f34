// The account record editor (activity "arrecord", ADMIN): every field of
// the 502-byte account record by its name, its value in its own format
// (text, dollars, dates, flags, counts, record numbers, hex for bytes of no
// meaning of their own), on two pages: `arrecord.tmp` the bytes a client
// writes (0 to 385), `arrecord2.tmp` the bytes the database host keeps
// (386 to 501, read only: a client's write never changes them). The
// account is found by its number (a "*" or "?" lists them; F1 lists all);
// End saves the record in place with record operation 3.
#pragma once

namespace pb::client {

class App;

constexpr const char* kPageRecordEditor = "arrecord.tmp";
constexpr const char* kPageRecordEditorHost = "arrecord2.tmp";
constexpr const char* kTextRecordEditor =
    "Enter an Account number, change its fields, Press END to save";

void run_account_record_editor(App& app);

}  // namespace pb::client
