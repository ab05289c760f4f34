// KVX: the link server program. Connects out to the peer named on its
// command line and serves that peer's requests like the course server.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "linkserver/link_server.h"
#include "platform/install_root.h"
#include "server/host_link_site.h"
#include "server/server_main.h"

namespace {

// A start-up failure: the text the failing step formatted, under its
// title, on standard error and in the log.
void report(const pb::LinkOptions& o, const char* title, const std::string& text) {
    std::string line = std::string(title) + ": " + text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::fprintf(stderr, "%s\n", line.c_str());
    if (!o.log_path.empty()) {
        if (FILE* f = std::fopen(o.log_path.c_str(), "a")) {
            std::fprintf(f, "pid %d: %s\n", int(getpid()), line.c_str());
            std::fclose(f);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    pb::LinkOptions o;
    bool help = false;
    std::string err;
    if (!pb::parse_link_options(argc, argv, &o, &help, &err)) {
        std::fprintf(stderr, "KVX: %s (try --help)\n", err.c_str());
        return 2;
    }
    if (help) {
        std::printf(
            "usage: KVX PORT ADDRESS [--root DIR] [--connect-ms N] [--log FILE]\n"
            "  Connects out to the peer at ADDRESS (a dotted numeric address, or a\n"
            "  host name that is looked up) on PORT and serves its requests.\n"
            "  --connect-ms N  give up when the peer has not accepted within N ms\n"
            "                  (default 5000)\n"
            "  --root DIR      the installation root (default: PARBOOK_ROOT; one of\n"
            "                  the two is needed)\n"
            "  --log FILE      append the log there instead of standard error\n");
        return 0;
    }
    if (pb::require_install_root("KVX", o.root.c_str()).empty()) return 2;

    int fd = -1;
    std::string text;
    pb::ConnectStatus cs = pb::connect_peer(o.address, o.port, o.connect_ms, &fd, &text);
    if (cs == pb::ConnectStatus::timeout) {
        report(o, pb::link_title(o).c_str(), "no connection within the connect time-out");
        return 1;
    }
    if (cs != pb::ConnectStatus::ok) {
        report(o, "TcpConnect", text);
        return 1;
    }
    auto host = pb::make_site_host_link();
    pb::run_server(pb::link_server_options(o, fd), &pb::link_handlers(), host.get());
}
