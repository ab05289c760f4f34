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

void usage() {
    std::cout << "usage: AlderPrinter [--retry-ms=N] [--pause-ms=N] PATTERN\n"
                 "  Copies every file matching PATTERN (for example \"\\SITE\\TOPRINT\\*.ORD\")\n"
                 "  onto its printer destination from C:\\ALDERPRINTERS.DAT (line 1: files\n"
                 "  holding .ORD, line 2: files holding .STA), then deletes it.\n"
                 "  A destination is a path, or lp:QUEUE for the system's print queue.\n"
                 "  --retry-ms=N   wait between attempts of a refused copy (default 1000;\n"
                 "                 also PARBOOK_SPOOL_RETRY_MS)\n"
                 "  --pause-ms=N   pause after a job folder error (default 3000;\n"
                 "                 also PARBOOK_SPOOL_PAUSE_MS)\n";
}

bool parse_ms(const char* text, int64_t* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (*end != '\0' || v < 0 || v > 3600000) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    pb::SpoolOptions opt;
    if (const char* v = std::getenv("PARBOOK_SPOOL_RETRY_MS"); v && !parse_ms(v, &opt.retry_ms))
        std::cerr << "AlderPrinter: ignoring PARBOOK_SPOOL_RETRY_MS=" << v << '\n';
    if (const char* v = std::getenv("PARBOOK_SPOOL_PAUSE_MS"); v && !parse_ms(v, &opt.pause_ms))
        std::cerr << "AlderPrinter: ignoring PARBOOK_SPOOL_PAUSE_MS=" << v << '\n';
    int first = 1;
    for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
        std::string a = argv[first];
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        }
        if (a.rfind("--retry-ms=", 0) == 0 && parse_ms(argv[first] + 11, &opt.retry_ms)) continue;
        if (a.rfind("--pause-ms=", 0) == 0 && parse_ms(argv[first] + 11, &opt.pause_ms)) continue;
        std::cerr << "AlderPrinter: unknown option " << a << '\n';
        usage();
        return 0;
    }
    std::string cmdline = pb::command_line_from_args(argc, argv, first);
    std::string pattern = pb::job_pattern_from_command_line(cmdline);
    return pb::spool_run(pattern, opt, pb::SpoolHooks{}, nullptr);
}
