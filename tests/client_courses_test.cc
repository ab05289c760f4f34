// The customer edition's course list: the login's "[" brings the site
// directory from the update FTP server (the configuration from the update
// web site), builds the course directory and lists 31 courses on 3 pages in
// every order; choosing one fills the login's course.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "client/update_test_servers.h"
#include "tests/server_process.h"

namespace pb::test {
namespace {

// Adds 16 to each byte, wrapping past 255 through uint8_t: 'A' (65) becomes 'Q' (81); the client's
// configuration file holds its lines in this form.
std::string shift16(const std::string& plain) {
    std::string out;
    for (char c : plain) out += char(uint8_t(uint8_t(c) + 16));
    return out;
}

// SetUp installs the client under root, serves scratch/web over HTTP and scratch/ftp over FTP with
// the login fetcher/pw, then writes the shifted configuration and the course directory; each test
// then calls run with a script.
class CourseList : public ::testing::Test {
  protected:
    void SetUp() override {
        // The child started by std::system inherits this variable, so pbsite installs the client
        // under the scratch root.
        setenv("PARBOOK_ROOT", root.c_str(), 1);
        ASSERT_EQ(std::system(
                      (std::string(PARBOOK_BIN_DIR) + "/pbsite install-client >/dev/null").c_str()),
                  0);
        std::filesystem::create_directories(scratch.path("web"));
        std::filesystem::create_directories(scratch.path("ftp/GOLF"));
        // public_html is named as the last line of the configuration written below.
        std::filesystem::create_directories(scratch.path("ftp/public_html"));
        http = std::make_unique<client::test::LocalServer>("http", scratch.path("web"),
                                                           scratch.root());
        ftp = std::make_unique<client::test::LocalServer>("ftp", scratch.path("ftp"),
                                                          scratch.root(), "fetcher", "pw");
        // A port of 0 or less means that server did not start, so nothing below could be fetched.
        ASSERT_GT(http->port(), 0);
        ASSERT_GT(ftp->port(), 0);
        web = "http://127.0.0.1:" + std::to_string(http->port());
        // Six lines, each shifted and ended by an unshifted newline: "1", the FTP login and
        // password, the FTP address with its live port, the web address, then public_html.
        std::ofstream cfg(scratch.path("web/parbookobj.exe"), std::ios::binary);
        for (std::string l :
             {std::string("1"), std::string("fetcher"), std::string("pw"),
              "127.0.0.1:" + std::to_string(ftp->port()), web, std::string("public_html")})
            cfg << shift16(l) << "\n";
        const char* states[] = {"FL", "GA", "SC", "NC", "AZ", "CA", "TX"};
        std::ofstream dir(scratch.path("ftp/GOLF/golfcourses.txt"));
        dir << "* the golf courses\n";
        // Fields are split by '_'; for i=4: C04, db4, Pine Valley 04, Town28 ((4*7)%31), AZ
        // (states[4%7]), 30004, 555-0114 and "999" because 4%4 is 0, which the list shows as the
        // phone number.
        for (int i = 1; i <= 31; i++) {
            char line[200];
            std::snprintf(line, sizeof line,
                          "C%02d_127.0.0.1_db%d_Pine Valley %02d_1 Fairway_Suite "
                          "%d_Town%02d_%s_%05d_555-01%02d_%s\n",
                          i, i, i, i, (i * 7) % 31, states[i % 7], 30000 + i, 10 + i,
                          i % 4 ? "Pro shop" : "999");
            dir << line;
        }
    }
    // PARBOOK_UPDATE_FTP points at port 1, not the test FTP server, whose address reaches the
    // client only through the configuration file. Returns -1 when the client could not be spawned,
    // else its exit status.
    int run(const std::string& script) {
        std::string path = scratch.path("script.txt");
        std::ofstream(path) << script;
        SpawnOptions so;
        so.env = {"PARBOOK_ROOT=" + root, "PARBOOK_UPDATE_WEB=" + web,
                  "PARBOOK_UPDATE_FTP=127.0.0.1:1", "PARBOOK_TIME_URL=" + web + "/time.txt"};
        int pid = spawn_process({std::string(PARBOOK_BIN_DIR) + "/Parbook", "--headless",
                                 "--script", path, "--shots", scratch.path("shots")},
                                so);
        return pid < 0 ? -1 : wait_process(pid);
    }

    pb::test::ScratchDir scratch{"pbcourses"};
    // Members are built in declaration order, so scratch already exists when root is derived from
    // it.
    std::string root = scratch.path("root");
    std::unique_ptr<client::test::LocalServer> http, ftp;
    std::string web;
};

TEST_F(CourseList, ThreePagesInEveryOrderAndTheChosenCourseFillsTheLogin) {
    // Order buttons of sortby.tmp, top to bottom; the list's "Sort order"
    // button; the third row of the list.
    std::string script =
        "wait-text \"Type the name\"\n"
        "click 6800 6300\n"
        "wait-text \"THESE GOLF COURSES ARE AVAILABLE FOR RESERVATIONS\" 30\n"
        "wait-text \"PAGE 1  OF 3  -  BY COURSE NAME\"\n"
        "wait-text \"(C01) - PINE VALLEY 01 - TOWN07, GA - PRO SHOP\"\n"
        "wait-text \"(C04) - PINE VALLEY 04 - TOWN28, AZ - 555-0114\"\n"
        "key PageDown\nkey PageDown\nkey PageDown\n"
        "wait-text \"PAGE 3  OF 3\"\n"
        "wait-text \"(C31) - PINE VALLEY 31\"\n";
    const char* names[] = {"BY STATE", "BY CITY", "BY TELEPHONE"};
    for (int i = 0; i < 3; i++) {
        // The y of button i+1 counts from 2100 in steps of 700 and adds 250: 2950, 3650 and 4350
        // for state, city and telephone.
        script += "click 6200 7600\nwait-text \"Choose how\"\nclick 5000 " +
                  std::to_string(2100 + (i + 1) * 700 + 250) + "\nwait-text \"PAGE 1  OF 3  -  " +
                  names[i] + "\"\nkey PageDown\nkey PageDown\nwait-text \"PAGE 3  OF 3\"\n";
    }
    script +=
        "click 6200 7600\nwait-text \"Choose how\"\ntype fl\nclick 5000 5150\n"
        "wait-text \"PAGE 1  OF 1  -  ONE STATE: FL\"\n"
        "wait-text \"(C07) - FL - PINE VALLEY 07, TOWN18 - PRO SHOP\"\n"
        "shot onestate\n"
        "click 5000 2833\n"
        "wait-text \"Type the name\"\n"
        "dump-text " +
        scratch.path("login.txt") + "\n";
    ASSERT_EQ(run(script), 0);
    // The directory came from the FTP server and the index was built.
    EXPECT_EQ(slurp(root + "/Parbook/golfcourses.txt"),
              slurp(scratch.path("ftp/GOLF/golfcourses.txt")));
    EXPECT_TRUE(std::filesystem::exists(root + "/Parbook/coursekeys"));
    // FL: C07, C14, C21, C28; the third row is C21.
    EXPECT_NE(slurp(scratch.path("login.txt")).find("C21"), std::string::npos);
}

}  // namespace
}  // namespace pb::test
