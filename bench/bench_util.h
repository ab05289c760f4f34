// Small pieces shared by the benchmark programs: the command line, and the
// port a server started by one of them reports.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace bench {

using Clock = std::chrono::steady_clock;

// The command line of a benchmark that takes up to max_numbers positive
// numbers: --help (or -h) prints the usage; an option it does not know, an
// argument that is not a positive number, or one too many ends it with a
// line on stderr, before it starts or writes anything. Returns -1 to go on,
// else the exit code to end with.
inline int check_args(int argc, char** argv, const char* usage, int max_numbers) {
    int numbers = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        char* end = nullptr;
        double v = std::strtod(argv[i], &end);
        bool number = !a.empty() && a[0] != '-' && *end == '\0' && v > 0;
        const char* what = !number ? (a[0] == '-' ? "unknown option" : "not a positive number:")
                                   : (++numbers > max_numbers ? "one argument too many:" : nullptr);
        if (what) {
            std::fprintf(stderr, "%s: %s %s\n%s", argv[0], what, argv[i], usage);
            return 2;
        }
    }
    return -1;
}

inline double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The port a server started with "--port 0 --port-file PATH" reports in
// its port file; 0 when none came within `secs`.
inline int wait_port_file(const std::string& path, double secs) {
    auto t0 = Clock::now();
    while (seconds_since(t0) < secs) {
        std::ifstream f(path);
        int port = 0;
        if (f >> port && port > 0) return port;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

}  // namespace bench
