// PBServer: the course server program.
#include <cstdio>
#include <string>

#include "platform/install_root.h"
#include "server/host_link_site.h"
#include "server/server_main.h"

int main(int argc, char** argv) {
    pb::ServerOptions o;
    bool help = false;
    std::string err;
    // Bad options print the reason and exit with 2; --help is honoured only once parsing has
    // succeeded.
    if (!pb::parse_server_options(argc, argv, &o, &help, &err)) {
        std::fprintf(stderr, "PBServer: %s (try --help)\n", err.c_str());
        return 2;
    }
    if (help) {
        std::printf(
            "usage: PBServer [VISIT] [--root DIR] [--port N] [--address A] [--idle-ms N] [--log "
            "FILE]\n"
            "                [--port-file FILE] [--max-clients N] [--logon-ms N]\n"
            "  Listens on the port (default 2345, or PARBOOK_PORT) on the address\n"
            "  (default 0.0.0.0, every address), starts a fresh copy on every accepted\n"
            "  connection and serves that client. Serves every site under the root.\n"
            "  --root DIR    the installation root (default: PARBOOK_ROOT; one of the\n"
            "                two is needed)\n"
            "  --port-file FILE  write the port listened on there once listening\n"
            "                (with --port 0 the system chooses a free port)\n"
            "  --idle-ms N   idle timer period (two silent periods end a session)\n"
            "  --max-clients N  clients served at once (default 98, the site host's\n"
            "                user slots), counted in ROOT/PBServer.PORT.clients; a\n"
            "                connection over it is closed at once\n"
            "  --logon-ms N  a connection without a logon this long ends (default 60000)\n"
            "  --log FILE    append the log there instead of standard error\n"
            "  Runs in the foreground; pbctl starts, stops and shows it in the background.\n");
        return 0;
    }
    // require_install_root receives the --root value, and an empty result ends the program with 2;
    // the help text names PARBOOK_ROOT as the alternative when --root is absent.
    if (pb::require_install_root("PBServer", o.root.c_str()).empty()) return 2;
    auto host = pb::make_site_host_link();
    // The host link is owned by main and must outlive run_server, which receives only a raw
    // pointer; main returns 0 when run_server returns.
    pb::run_server(o, &pb::course_handlers(), host.get());
}
