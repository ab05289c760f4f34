// Small pieces shared by the benchmark programs: the command line, and a
// free port for those that start servers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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

// A loopback port that is free now.
inline int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

}  // namespace bench
