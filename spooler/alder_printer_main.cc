// AlderPrinter: prints the job files matching its one argument, a pattern
// such as "\SITE\TOPRINT\*.ORD", onto the destinations of the printers list
// "C:\ALDERPRINTERS.DAT", deleting each file once printed. Always ends with
// exit code 0; its messages go to stderr.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "spooler/spooler.h"

namespace {

const char* kUsageLine =
    "usage: AlderPrinter [--retry-ms=N] [--pause-ms=N] PATTERN (--help for more)\n";

void usage() {
    std::cout << "usage: AlderPrinter [--retry-ms=N] [--pause-ms=N] PATTERN\n"
                 "  Copies every file matching PATTERN (for example \"\\SITE\\TOPRINT\\*.ORD\")\n"
                 "  onto its printer destination from C:\\ALDERPRINTERS.DAT (line 1: files\n"
                 "  holding .ORD, line 2: files holding .STA), then deletes it. Always exits 0.\n"
                 "  C: and a leading \\ or / are the installation root (PARBOOK_ROOT), so the\n"
                 "  printers list is ROOT/ALDERPRINTERS.DAT.\n"
                 "Destinations (each line as it stands, trailing blanks included):\n"
                 "  lp:QUEUE     hands the job to the system's print queue (lp -d QUEUE)\n"
                 "  \\PATH, /PATH a DOS path under the installation root: /dev/lp0 is\n"
                 "               ROOT/dev/lp0, not the device; a Linux absolute path is never\n"
                 "               taken as it is\n"
                 "  X:\\PATH      drive X's folder, PARBOOK_DRIVE_X (drive C is the root): to\n"
                 "               print on a device, set PARBOOK_DRIVE_P=/dev and write P:\\lp0\n"
                 "  NAME         a file in the job folder (the pattern's folder)\n"
                 "  A destination that refuses the copy is tried again until it accepts.\n"
                 "  --retry-ms=N   wait between attempts of a refused copy (default 1000;\n"
                 "                 also PARBOOK_SPOOL_RETRY_MS)\n"
                 "  --pause-ms=N   pause after a job folder error (default 3000;\n"
                 "                 also PARBOOK_SPOOL_PAUSE_MS)\n";
}

// Accepts only a whole non-negative decimal number of milliseconds up to 3600000 (one hour).
// "12abc", "" and "-5" fail, and an overflowing value is rejected by the range check; *out is
// written only on success.
bool parse_ms(const char* text, int64_t* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (*end != '\0' || v < 0 || v > 3600000) return false;
    *out = v;
    return true;
}

}  // namespace

// Environment values are read before the options, so a --retry-ms or --pause-ms option overrides
// the matching PARBOOK_SPOOL_* variable; a bad environment value is reported and the default is
// kept.
int main(int argc, char** argv) {
    pb::SpoolOptions opt;
    if (const char* v = std::getenv("PARBOOK_SPOOL_RETRY_MS"); v && !parse_ms(v, &opt.retry_ms))
        std::cerr << "AlderPrinter: ignoring PARBOOK_SPOOL_RETRY_MS=" << v << '\n';
    if (const char* v = std::getenv("PARBOOK_SPOOL_PAUSE_MS"); v && !parse_ms(v, &opt.pause_ms))
        std::cerr << "AlderPrinter: ignoring PARBOOK_SPOOL_PAUSE_MS=" << v << '\n';
    // Options come first. The exit code stays 0 whatever happens, so a bad
    // option shows on standard error only; nothing is printed then.
    int first = 1;
    // A lone "-" is not an option, so it and everything after it start the pattern. The loop stops
    // at the first argument that does not begin with '-'.
    for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0'; ++first) {
        std::string a = argv[first];
        // --help writes the long usage text to stdout, while -h writes only the short line to
        // stderr; both end the run without printing anything.
        if (a == "--help") {
            usage();
            return 0;
        }
        if (a == "-h") {
            std::cerr << kUsageLine;
            return 0;
        }
        // Both prefixes are 11 characters, so argv[first] + 11 is the value. For example
        // "--retry-ms=250" gives "250". A matching prefix with a bad value falls through to the
        // error below.
        if (a.rfind("--retry-ms=", 0) == 0 && parse_ms(argv[first] + 11, &opt.retry_ms)) continue;
        if (a.rfind("--pause-ms=", 0) == 0 && parse_ms(argv[first] + 11, &opt.pause_ms)) continue;
        std::cerr << "AlderPrinter: unknown option or bad value " << a << '\n' << kUsageLine;
        return 0;
    }
    // The remaining arguments are joined back into one command line and the pattern is cut out of
    // it. A pattern containing blanks therefore arrives whole, whether it came as one argument or
    // as quoted pieces.
    std::string cmdline = pb::command_line_from_args(argc, argv, first);
    std::string pattern = pb::job_pattern_from_command_line(cmdline);
    // spool_run returns 0 on every path, which keeps the exit code at 0.
    return pb::spool_run(pattern, opt, pb::SpoolHooks{}, nullptr);
}
