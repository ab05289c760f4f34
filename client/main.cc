// ParbookManager and Parbook: the desktop client (the edition is fixed by
// the build). Options: --headless, --script FILE, --shots DIR, --scale N,
// --port N; then optionally user, password and course.
#include <cstdio>
#include <cstring>
#include <string>

#include "client/app.h"

// Every argument is checked for --help before parse_options runs. So --help prints the usage and
// exits with 0 wherever it stands, even beside words parse_options would reject.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf(
                "usage: %s [--headless [--script FILE] [--shots DIR]] [--scale N] [--port N] [USER "
                "PASSWORD "
                "COURSE]\n"
                "  The client of the warehouse and golf course sites. Runs in a window, or with "
                "--headless\n"
                "  without a display (virtual time); --script drives it from a file of commands "
                "(type, key,\n"
                "  click, rclick, hot, wait-text, advance, shot, dump-text, expect-exit) and "
                "--shots names\n"
                "  the folder for its screenshots. Exactly three words pre-fill the login.\n"
                "  PARBOOK_ROOT is the installation root, PARBOOK_PORT the server port (2345),\n"
                "  PARBOOK_WINDOWS_DIR the Windows folder of the desktop copies (C:\\WINDOWS),\n"
                "  PARBOOK_SET_CLOCK=1 lets the logon set the computer's clock.\n",
                pb::client::kProgramName);
            return 0;
        }
    }
    pb::client::Options o;
    std::string error;
    // A parse failure prints the reason with a pointer to --help and exits with 2.
    if (!pb::client::parse_options(argc, argv, &o, &error)) {
        std::fprintf(stderr, "%s: %s (--help)\n", pb::client::kProgramName, error.c_str());
        return 2;
    }
    // The App has static storage duration rather than living in main's frame; if start_client
    // returns, main ends with 0, as falling off main's end does.
    static pb::client::App app;
    app.start_client(o);
}
