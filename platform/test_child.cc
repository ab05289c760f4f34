// Child program for the process tests: "exit N", "sleep MS", "pwd FILE"
// (writes its working directory to FILE), "fd N" (exit 0 when fd N is open),
// "pipe N" (waits for end of file on fd N: exit 0, or 7 after 10 s).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    if (!std::strcmp(argv[1], "exit")) return std::atoi(argv[2]);
    if (!std::strcmp(argv[1], "sleep")) {
        usleep(static_cast<useconds_t>(std::atoi(argv[2])) * 1000);
        return 0;
    }
    if (!std::strcmp(argv[1], "pwd")) {
        char buf[4096];
        if (!getcwd(buf, sizeof buf)) return 3;
        FILE* f = std::fopen(argv[2], "w");
        if (!f) return 4;
        std::fputs(buf, f);
        std::fclose(f);
        return 0;
    }
    if (!std::strcmp(argv[1], "pipe")) {
        int fd = std::atoi(argv[2]);
        char b;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) != 1) return 7;
            ssize_t n = read(fd, &b, 1);
            if (n == 0) return 0;
            if (n < 0) return 8;
        }
    }
    if (!std::strcmp(argv[1], "fd")) return fcntl(std::atoi(argv[2]), F_GETFD) >= 0 ? 0 : 1;
    return 2;
}
