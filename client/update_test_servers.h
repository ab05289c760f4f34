// Local web and FTP servers for the Internet update's tests: Python's
// http.server and pyftpdlib (Debian's python3 and python3-pyftpdlib), each
// started on a loopback port the system chooses (read back from a port
// file), in a process group of its own, and ended with the object.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace pb::client::test {

// The Python the Debian packages install into (not a user's own).
constexpr const char* kSystemPython = "/usr/bin/python3";

constexpr const char* kServerScript = R"PY(
import os, sys
kind, folder, port_file = sys.argv[1], sys.argv[2], sys.argv[3]
def publish(port):
    with open(port_file + ".new", "w") as f:
        f.write(str(port))
    os.rename(port_file + ".new", port_file)
if kind == "http":
    import functools, http.server
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *a):
            pass
    s = http.server.HTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
    publish(s.server_address[1])
    s.serve_forever()
else:
    import logging
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
    logging.basicConfig(level=logging.ERROR)
    a = DummyAuthorizer()
    a.add_user(sys.argv[4], sys.argv[5], folder, perm="elr")
    h = FTPHandler
    h.authorizer = a
    s = FTPServer(("127.0.0.1", 0), h)
    publish(s.socket.getsockname()[1])
    s.serve_forever()
)PY";

class LocalServer {
  public:
    // kind "http" serves `folder`; kind "ftp" serves it to user/password.
    LocalServer(const std::string& kind, const std::string& folder, const std::string& scratch,
                const std::string& user = "", const std::string& password = "") {
        std::string script = scratch + "/serve_" + kind + ".py";
        std::ofstream(script) << kServerScript;
        std::string port_file = scratch + "/" + kind + ".port";
        std::vector<std::string> argv = {kSystemPython, script, kind, folder, port_file};
        if (kind == "ftp") {
            argv.push_back(user);
            argv.push_back(password);
        }
        SpawnOptions so;
        so.new_session = true;
        pid_ = spawn_process(argv, so);
        for (int i = 0; i < 500 && pid_ > 0; i++) {
            std::ifstream f(port_file);
            if (f >> port_) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~LocalServer() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        for (int i = 0; i < 100; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;
    int port() const { return port_; }

  private:
    int pid_ = -1;
    int port_ = 0;
};

}  // namespace pb::client::test
