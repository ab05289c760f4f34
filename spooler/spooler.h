// AlderPrinter, the print spooler: empties one kind of print job out of a
// TOPRINT folder onto the printer destination configured for it.
//
// A run reads the printers list "C:\ALDERPRINTERS.DAT" (line 1: invoice
// destination, line 2: statement destination), makes the job pattern's
// folder the current directory, and for every file the pattern matches, in
// directory order, copies it byte for byte onto its destination (".ORD" in
// the name: invoice destination; ".STA": statement destination; both: both,
// invoice first), retrying a refused copy once a second until it succeeds,
// then deletes it. Runs may overlap (every print file starts one): each job
// is locked while it is printed, so that it is printed by one run only.
//
// A destination is a DOS path mapped through the path layer (a file or a
// device), or "lp:QUEUE", which hands the job to the system's print queue
// with the `lp` command ("lp:" alone: the default queue).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pb {

// The fixed place of the printers list.
inline constexpr const char* kPrintersListPath = "C:\\ALDERPRINTERS.DAT";

// A destination keeps at most this many characters of its line.
inline constexpr size_t kDestinationMax = 99;

// The message shown when the job folder cannot be made current.
inline constexpr const char* kErrorAssigningPathname = "Error assigning pathname";

struct PrinterList {
    std::string invoice;    // line 1, for names holding ".ORD"
    std::string statement;  // line 2, for names holding ".STA"
    bool has_invoice = false;
    bool has_statement = false;
};

// Reads the first two lines of a printers list. Each line keeps at most 99
// characters (the rest of a longer line is skipped, so line 2 is always the
// second line of the file); the line feed is cut (and a carriage return
// before it, as text-mode reading does); trailing blanks stay. A line that
// is missing, or empty, leaves its has_ flag false.
void parse_printers(std::string_view text, PrinterList* out);

// Reads the printers list from a host path. Returns false (errno set) when
// the file cannot be read.
bool read_printers(const std::string& host_path, PrinterList* out);

// The job pattern from a command line: when it holds a double quote, the
// text between the first and the next double quote (blanks included, to the
// end when there is no second quote); otherwise the first blank-separated
// word. Further words are ignored.
std::string job_pattern_from_command_line(std::string_view cmdline);

// Rebuilds a command line from separate arguments the way a caller on the
// original platform would have written it: arguments joined by blanks, an
// argument that holds a blank and no quote wrapped in double quotes.
std::string command_line_from_args(int argc, const char* const* argv, int first);

enum class CopyStatus {
    ok = 0,
    source_gone,  // the job file vanished (another spooler printed it)
    refused,      // the destination refused the copy: retry
    same_file,    // the destination is the job file itself
};

// Copies one job file (host path) onto a destination as configured.
// *why gets a short reason on failure.
CopyStatus copy_to_destination(const std::string& job_host_path, const std::string& destination,
                               std::string* why);

struct SpoolOptions {
    int64_t retry_ms = 1000;       // wait between attempts of a refused copy
    int64_t pause_ms = 3000;       // pause after "Error assigning pathname"
    int64_t retry_log_ms = 60000;  // a refused copy is logged at most this often
    std::string printers_dos = kPrintersListPath;
};

// Seams for tests; every member may be left empty for the real behaviour.
struct SpoolHooks {
    std::function<CopyStatus(const std::string& job, const std::string& dest, std::string* why)>
        copy;
    std::function<void(int64_t ms)> sleep;                 // default: real sleep
    std::function<int64_t()> now_ms;                       // default: monotonic clock
    std::function<void(const std::string& line)> message;  // default: stderr
};

struct SpoolReport {
    int found = 0;              // files the search returned
    int printed = 0;            // copies that succeeded
    int attempts = 0;           // copy attempts, successful or not
    int deleted = 0;            // job files deleted
    int left = 0;               // job files left in place (no destination for them)
    bool folder_error = false;  // the job folder could not be made current
    bool no_printers = false;   // the printers list could not be read
};

// One run of the spooler for a job pattern (a DOS path whose last
// component may hold wildcards). Changes the process's current directory
// to the job folder and searches it there; when the folder cannot be made
// current ("Error assigning pathname") the whole pattern is searched from
// where the run started. Job files are copied and deleted by their full
// names. Returns 0, the program's exit code, in every case.
int spool_run(const std::string& job_pattern, const SpoolOptions& opt, const SpoolHooks& hooks,
              SpoolReport* report);

// Starts the spooler for a job pattern and does not wait, as the servers do
// after writing print files: the program named by program_dos (for example
// "\SITE\EXE\AlderPrinter.exe"), else AlderPrinter beside the running
// program. The pattern travels as one argument, blanks and all. Returns the
// child's pid for the caller to reap, or -1 when no program could be started.
int start_spooler(const std::string& program_dos, const std::string& job_pattern);

}  // namespace pb
