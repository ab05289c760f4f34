// Command line of the course server: the visit number read like "%ld",
// the port from the option or PARBOOK_PORT, and refusals of bad values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "server/server_main.h"

namespace pb {
namespace {

struct Parsed {
    bool ok;
    bool help;
    ServerOptions o;
};

Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "PBServer");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    Parsed p{};
    std::string err;
    p.ok = parse_server_options(int(argv.size()), argv.data(), &p.o, &p.help, &err);
    return p;
}

TEST(ServerOptions, VisitPortAndTimers) {
    unsetenv("PARBOOK_PORT");
    struct Case {
        std::vector<std::string> args;
        long visit;
        int port;
        int64_t idle;
        int listen_fd;
    } cases[] = {
        {{}, 0, 2345, 180000, -1},
        {{"7"}, 7, 2345, 180000, -1},
        {{"12abc"}, 12, 2345, 180000, -1},  // leading digits, like "%ld"
        {{"3", "--port", "4100", "--idle-ms", "250"}, 3, 4100, 250, -1},
        {{"--listen-fd", "5", "9"}, 9, 2345, 180000, 5},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.args);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.o.visit, c.visit);
        EXPECT_EQ(p.o.port, c.port);
        EXPECT_EQ(p.o.idle_ms, c.idle);
        EXPECT_EQ(p.o.listen_fd, c.listen_fd);
    }
    setenv("PARBOOK_PORT", "4242", 1);
    EXPECT_EQ(parse({}).o.port, 4242);
    EXPECT_EQ(parse({"--port", "4300"}).o.port, 4300);  // the option wins
    unsetenv("PARBOOK_PORT");
    EXPECT_TRUE(parse({"--help"}).help);
}

TEST(ServerOptions, ClientLimitAndLogonDeadline) {
    unsetenv("PARBOOK_PORT");
    Parsed d = parse({});
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.o.max_clients, 98);
    EXPECT_EQ(d.o.logon_ms, 60000);
    Parsed p = parse({"--max-clients", "2", "--logon-ms", "300"});
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.o.max_clients, 2);
    EXPECT_EQ(p.o.logon_ms, 300);
}

// Port 0 leaves the choice to the system; it is taken only with a port file
// to report the chosen port in. A copy handed the socket needs neither.
TEST(ServerOptions, AnyPortNeedsAPortFile) {
    unsetenv("PARBOOK_PORT");
    Parsed p = parse({"--port", "0", "--port-file", "/run/pb.port"});
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.o.port, 0);
    EXPECT_EQ(p.o.port_file, "/run/pb.port");
    EXPECT_FALSE(parse({"--port", "0"}).ok);
    EXPECT_FALSE(parse({"--port-file"}).ok);
    Parsed fixed = parse({"--port-file", "/run/pb.port"});  // a fixed port is reported too
    ASSERT_TRUE(fixed.ok);
    EXPECT_EQ(fixed.o.port, 2345);
    setenv("PARBOOK_PORT", "0", 1);
    EXPECT_FALSE(parse({}).ok);  // the environment keeps naming a real port
    unsetenv("PARBOOK_PORT");
}

TEST(ServerOptions, BadValuesAreRefused) {
    unsetenv("PARBOOK_PORT");
    const std::vector<std::string> bad[] = {
        {"--port"},
        {"--port", "0"},
        {"--port", "70000"},
        {"--port", "12x"},
        {"--idle-ms", "0"},
        {"--idle-ms", "-5"},
        {"--listen-fd", "-1"},
        {"--bogus"},
        {"--max-clients", "0"},
        {"--max-clients"},
        {"--logon-ms", "0"},
        {"--logon-ms", "x"},
    };
    for (const auto& b : bad)
        EXPECT_FALSE(parse(b).ok) << b[0] << " " << (b.size() > 1 ? b[1] : "");
    setenv("PARBOOK_PORT", "nope", 1);
    EXPECT_FALSE(parse({}).ok);
    unsetenv("PARBOOK_PORT");
}

}  // namespace
}  // namespace pb
