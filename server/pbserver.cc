// PBServer: the course server program.
#include <cstdio>
#include <string>

#include "server/host_link_site.h"
#include "server/server_main.h"

int main(int argc, char** argv) {
    pb::ServerOptions o;
    bool help = false;
    std::string err;
    if (!pb::parse_server_options(argc, argv, &o, &help, &err)) {
        std::fprintf(stderr, "PBServer: %s (try --help)\n", err.c_str());
        return 2;
    }
    if (help) {
        std::printf(
            "usage: PBServer [VISIT] [--port N] [--address A] [--idle-ms N] [--log FILE]\n"
            "  Listens on the port (default 2345, or PARBOOK_PORT), starts a fresh copy\n"
            "  on every accepted connection and serves that client.\n"
            "  --idle-ms N   idle timer period (two silent periods end a session)\n"
            "  --log FILE    append the log there instead of standard error\n");
        return 0;
    }
    auto host = pb::make_site_host_link();
    pb::run_server(o, &pb::course_handlers(), host.get());
}
