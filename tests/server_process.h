// Test harness for scenarios that start real servers: the test site (a
// scratch root with a site made by pbsite), PBServer listening on a loopback port the
// system chose (read back from its port file), started in a
// process group of its own, and a teardown that ends every process the
// scenario started (the server copies and the site's host).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "platform/process.h"
#include "server/client.h"
#include "testsupport/test_site.h"

namespace pb::test {

// A loopback port that is free now, chosen below the range the system hands
// out for outgoing connections (32768 and up), so that a connection made by
// a test running in parallel cannot take it before the server binds it.
// Only for programs that must be told their port in advance (pbctl keeps
// to the port it was given); PBServer itself binds port 0 (see below).
inline int free_port() {
    static unsigned next = 20000u + unsigned(getpid()) * 37u % 12000u;
    for (int tries = 0; tries < 12000; ++tries) {
        int port = int(20000u + next++ % 12700u);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (ok) return port;
    }
    return 0;
}

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class ServerScenario : public ::testing::Test {
  protected:
    void SetUp() override {
        // Orphaned server copies come back to this process to be reaped.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        setenv("PARBOOK_ROOT", root.c_str(), 1);
        ASSERT_EQ(site.install(), 0);
        ASSERT_EQ(run_tool({bin("pbsite"), "adduser", "demo", "ann", "pw", "ADMIN WS"}), 0);
        std::ofstream(site_dir() + "/users.txt", std::ios::app) << "bob_pw\n";
    }
    void TearDown() override {
        if (server_pid > 0) kill(-server_pid, SIGTERM);
        int host = host_pid();
        if (host > 0) kill(host, SIGTERM);
        // Bounded: every child and adopted orphan is gone or killed.
        for (int i = 0; i < 100; i++) {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            if (!(server_pid > 0 && kill(-server_pid, 0) == 0) &&
                !(host > 0 && process_alive(host)))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (server_pid > 0) kill(-server_pid, SIGKILL);
        if (host > 0) kill(host, SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    static std::string bin(const std::string& name) {
        return std::string(PARBOOK_BIN_DIR) + "/" + name;
    }
    std::string site_dir() const { return root + "/demo"; }
    std::string log_path() const { return root + "/server.log"; }
    std::string port_path() const { return root + "/server.port"; }

    int run_tool(const std::vector<std::string>& argv) {
        int pid = spawn_process(argv);
        return pid < 0 ? -1 : wait_process(pid);
    }

    // Starts the listening server on a port the system chooses; waits
    // (bounded) until it accepts, then takes the port from its port file.
    void start_server(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {bin("PBServer"), "--port",    "0",
                                         "--port-file",   port_path(), "--address",
                                         "127.0.0.1",     "--log",     log_path()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        SpawnOptions so;
        so.new_session = true;  // its own process group, ended as a whole
        server_pid = spawn_process(argv, so);
        ASSERT_GT(server_pid, 0);
        for (int i = 0; i < 250; i++) {
            if (log_has("Visits")) {
                port = std::atoi(slurp(port_path()).c_str());
                ASSERT_GT(port, 0) << "no port in " << port_path();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "server did not start";
    }

    bool log_has(const std::string& text) const {
        return slurp(log_path()).find(text) != std::string::npos;
    }

    // Pids of the processes that logged "visit N serving".
    std::vector<int> serving_pids() const {
        std::vector<int> pids;
        std::istringstream in(slurp(log_path()));
        std::string line;
        while (std::getline(in, line)) {
            if (line.find(" serving") == std::string::npos) continue;
            pids.push_back(std::atoi(line.c_str() + 4));
        }
        return pids;
    }

    // The site's host as its slot table names it (0 when none).
    int host_pid() const {
        std::ifstream f(site_dir() + "/exe/LEDGERDSHARE.blk", std::ios::binary);
        uint8_t b[4] = {};
        if (!f.read(reinterpret_cast<char*>(b), 4)) return 0;
        return int(get_u32(b));
    }

    ClientStatus connect_logon(Client* c, LogonReply* r, const std::string& user = "ann",
                               const std::string& pw = "pw", const std::string& rev = "Rev 1.9") {
        ClientStatus s = c->connect("127.0.0.1", port, 10000);
        if (s != ClientStatus::ok) return s;
        return c->logon("demo", user, pw, r, rev);
    }

    // True when the server closes the connection within `ms` without
    // sending anything more.
    static bool closes_silently(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return false;
        char b;
        return recv(fd, &b, 1, 0) == 0;
    }

    TempSite site{"demo", "pbscn"};
    std::string root = site.root();
    int port = 0;
    int server_pid = -1;
};

}  // namespace pb::test
