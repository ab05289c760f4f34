// The program-qualification settings screen and its table.
#include "client/program_settings.h"

#include <sys/stat.h>

#include <fstream>

#include "client/app.h"
#include "client/documents.h"
#include "platform/dos_path.h"

namespace pb::client {

namespace {

// Hot spot codes of the page.
constexpr int kHotCheck = 1;   // store, then check only
constexpr int kHotUpdate = 2;  // store, then check and set the programs
// Help opens the same notepad file as F1. Cancel leaves without storing, like Esc.
constexpr int kHotHelp = 3;
constexpr int kHotCancel = 4;

// The lines end in "\r\n" so the written file reads as DOS text.
const char* kHelpText =
    "PROGRAM QUALIFICATION SETTINGS\r\n"
    "\r\n"
    "Each row is one discount program, in order of rising requirements; a\r\n"
    "row whose name is blank ends the table.\r\n"
    "\r\n"
    "  Program name      the name shown on the report\r\n"
    "  Least average     dollars of purchases a month on average\r\n"
    "  Least each month  dollars of purchases in every one of the months\r\n"
    "  Months            how many whole months back are looked at (1 to 12)\r\n"
    "  Discount %        the program's discount, a whole number\r\n"
    "\r\n"
    "The programs are tried in order; an account qualifies for the last one\r\n"
    "whose requirements it meets before the first one it does not meet.\r\n"
    "\r\n"
    "SAVE AND CHECK stores the table on the server and lists the accounts\r\n"
    "with the program each one qualifies for. SAVE AND SET PROGRAMS does\r\n"
    "the same and gives each account the discount of its program (an account\r\n"
    "that qualifies for none loses its discount). CANCEL leaves the table as\r\n"
    "it was.\r\n";

// The help text beside the program; written from the built-in text when
// the installation has none.
void show_help(App& app) {
    // When host_path gives an empty path, nothing is written, but notepad is still started.
    std::string host = host_path(kProgramHelp);
    struct stat st {};
    // The file is written only when stat fails. An existing file is never overwritten, so an
    // installation's own text is kept.
    if (!host.empty() && stat(host.c_str(), &st) != 0)
        std::ofstream(host, std::ios::binary) << kHelpText;
    screen::run_program(app.engine(), true, "notepad.exe", {kProgramHelp});
}

}  // namespace

int run_program_settings(App& app) {
    app.message("Loading the Program Qualification settings...Please wait");
    std::string file;
    app.session().fetch_file(kProgramFile, kResultBlock, &file);
    // read_program_table pads a short or empty file with zeros, so the page always gets its ten
    // rows.
    std::vector<ProgramRow> rows = read_program_table(file);

    FormSpec spec;
    spec.page = kPageProgramData;
    spec.message = "Change the Programs, then SAVE AND CHECK or SAVE AND SET PROGRAMS; F1 Help";
    // Fields run five per row in the order program_row_texts returns, so field i *
    // kProgramRowFields + f is field f of row i; the fill and read loops below depend on this.
    for (size_t i = 0; i < rows.size(); i++) {
        std::string n = std::to_string(i + 1);
        spec.fields.push_back({"name" + n, kProgramNameWidth, "", false, false, Tone::normal});
        spec.fields.push_back({"average" + n, 10, "", false, false, Tone::normal});
        spec.fields.push_back({"month" + n, 10, "", false, false, Tone::normal});
        spec.fields.push_back({"months" + n, 3, "", false, false, Tone::normal});
        spec.fields.push_back({"percent" + n, 3, "", false, false, Tone::normal});
    }
    spec.keys = {{screen::kVkF1, false, "F1 Help"}, {screen::kVkEscape, false, "Esc Cancel"}};
    // Enter on the last field goes round to the first: the page is left by
    // its buttons.
    spec.after_entry = [](Form&, int) { return false; };
    Form form(app.engine(), spec);
    // show fails when the page file cannot be found, and the screen returns as if cancelled.
    if (!form.show()) {
        app.message(std::string("Page ") + kPageProgramData + " not found", Tone::warning);
        return -1;
    }
    app.page_name = kPageProgramData;
    app.set_title_line();
    for (size_t i = 0; i < rows.size(); i++) {
        std::vector<std::string> t = program_row_texts(rows[i]);
        for (int f = 0; f < kProgramRowFields; f++)
            form.set_value(int(i) * kProgramRowFields + f, t[size_t(f)]);
    }
    form.focus(0);
    for (;;) {
        FormOutcome out = form.run();
        if (out.how == FormExit::closed) app.exit_client();
        if (out.how == FormExit::cancel ||
            (out.how == FormExit::key && out.key == screen::kVkEscape))
            return -1;
        // Exits that are not hot spots get code 0. Apart from F1, they fall through to the
        // continue below and the form runs again.
        int hot = out.how == FormExit::hot ? out.spot.code : 0;
        if ((out.how == FormExit::key && out.key == screen::kVkF1) || hot == kHotHelp) {
            show_help(app);
            continue;
        }
        if (hot == kHotCancel) return -1;
        if (hot != kHotCheck && hot != kHotUpdate) continue;
        // Every row must read before anything is stored.
        bool ok = true;
        // The loop stops at the first row that does not read and focuses that row's least-average
        // field, whichever number failed. Rows before it are already overwritten in rows, but
        // every save attempt reads all rows again.
        for (size_t i = 0; i < rows.size() && ok; i++) {
            std::vector<std::string> t;
            for (int f = 0; f < kProgramRowFields; f++)
                t.push_back(form.value(int(i) * kProgramRowFields + f));
            if (!program_row_from_texts(t, &rows[i])) {
                form.focus(int(i) * kProgramRowFields + 1);
                form.message("Row " + std::to_string(i + 1) +
                                 ": amounts are dollars, months and percent whole numbers",
                             Tone::warning);
                ok = false;
            }
        }
        if (!ok) continue;
        // The rows are written into the fetched bytes in place, so anything after the table goes
        // back to the server unchanged.
        write_program_table(rows, &file);
        int32_t n = app.session().file_transfer(kProgramFile, kCodeFileStore, &file,
                                                int32_t(file.size()), 1);
        // A transfer count other than the whole file counts as a failure. The form stays open so
        // the operator can try again.
        if (n != int32_t(file.size())) {
            form.message("The settings could not be stored on the server", Tone::warning);
            continue;
        }
        return hot == kHotUpdate ? 1 : 0;
    }
}

}  // namespace pb::client
