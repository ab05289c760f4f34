// The Internet update against a local web server and a local FTP server:
// the update configuration, web reads and the "404" rule, the FTP logon and
// folder, downloads and their failures, the time service, the site
// directory kept at the FTP copy's size, the installer of a revision
// refusal; and the course directory with its five list orders.
#include "client/update_link.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/byte_order.h"
#include "client/course_directory.h"
#include "client/fake_shell.h"
#include "client/site_list.h"
#include "client/update_test_servers.h"
#include "testsupport/scratch_dir.h"

namespace pb::client {
namespace {

using test::FakeShell;
using test::LocalServer;

// Binary mode keeps CR LF, zero bytes and 0xff as they are, so the download test can compare its
// 15-byte text exactly.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Parent folders are made first because tests write into web, FTP and local trees that may not
// exist yet. Truncation matters to the size test: writing "short\n" over a longer file must leave
// exactly those 6 bytes.
void put(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Builds the six lines in the order decode_update_config expects: an unused first line, then user
// "fetcher", password, FTP host, web host and folder. Each line is shifted by encode_config_line
// and ends with "\n".
std::string config_text(const std::string& ftp_host, const std::string& web_host,
                        const std::string& folder, const std::string& password = "ftp-secret") {
    std::string t;
    for (const std::string& line : {std::string("Parbook update 2"), std::string("fetcher"),
                                    password, ftp_host, web_host, folder})
        t += encode_config_line(line) + "\n";
    return t;
}

TEST(UpdateConfig, ShiftedLinesReadBackAsPlainTextAndShortTextsChangeNothing) {
    UpdateSettings s;
    // The password holds byte 0x01. It is stored as 0x11 and lowered back, so a control character
    // survives the round trip.
    std::string text = config_text("ftp.example:2121", "http://web.example", "NONE", "pw\x01");
    ASSERT_TRUE(decode_update_config(text, &s));
    EXPECT_EQ(s.ftp_user, "fetcher");
    EXPECT_EQ(s.ftp_password, "pw\x01");
    EXPECT_EQ(s.ftp_host, "ftp.example:2121");
    EXPECT_EQ(s.web_host, "http://web.example");
    EXPECT_EQ(s.ftp_folder, "NONE");

    // A line stored without the shift reads back as other characters.
    UpdateSettings plain;
    // This unshifted text still has six lines, so decoding succeeds. Every character is lowered by
    // 16 all the same, so the host line cannot read back as the plain name.
    ASSERT_TRUE(decode_update_config("a\nb\nc\nftp.example\nd\ne\n", &plain));
    EXPECT_NE(plain.ftp_host, "ftp.example");
    EXPECT_EQ(plain.ftp_host, std::string("\x56\x64\x60\x1e\x55\x68\x51\x5d\x60\x5c\x55", 11));

    // Lines end at CR LF too, and are cut at 128 characters.
    UpdateSettings crlf;
    std::string longline(200, char('x' + 16));
    ASSERT_TRUE(decode_update_config(
        "1\r\n" + encode_config_line("u") + "\r\n2\r\n" + longline + "\r\n3\r\n4", &crlf));
    EXPECT_EQ(crlf.ftp_user, "u");
    EXPECT_EQ(crlf.ftp_host, std::string(128, 'x'));

    // Fewer than six lines: nothing replaced.
    UpdateSettings kept;
    // The first line is "Parbook update 2" (16 characters plus "\n" = 17). Cutting at 20 leaves
    // only three bytes of the second line, so the text has two lines, not six, and nothing is
    // read.
    EXPECT_FALSE(decode_update_config(config_text("h", "w", "f").substr(0, 20), &kept));
    // Compared against a freshly built UpdateSettings, this shows that not even the lines that
    // were present got written.
    EXPECT_EQ(kept.ftp_host, UpdateSettings().ftp_host);
}

TEST(TimeService, TimeOfDayBeforeTheMarkerAndTheDateKept) {
    struct Case {
        const char* page;
        const char* marker;
        bool found;
        int h, m, s;
    } cases[] = {
        {"datetime: 2026-12-13T10:01:58.484398+00:00\nday_of_week: 0\n", "+00:00\nday_of_week",
         true, 10, 1, 58},
        {"<b>Now: 7:05:09 UTC</b>", " UTC", true, 7, 5, 9},
        {"12:30 UTC", " UTC", false, 0, 0, 0},     // only one colon
        {"no time here", " UTC", false, 0, 0, 0},  // no marker
        {"99:99:99 UTC", " UTC", false, 0, 0, 0},  // not a time of day
    };
    for (const Case& c : cases) {
        // The -1 starting values make a "found" case that writes nothing fail the comparison.
        int h = -1, m = -1, s = -1;
        EXPECT_EQ(find_time_of_day(c.page, c.marker, &h, &m, &s), c.found) << c.page;
        if (c.found) {
            EXPECT_EQ((std::vector<int>{h, m, s}), (std::vector<int>{c.h, c.m, c.s})) << c.page;
        }
    }
    // 2026-12-13 23:59:59 UTC set to 00:00:01 stays on the 13th.
    int64_t now = 1797206399;
    // 23:59:59 is 86399 seconds past midnight, so now - 86399 is that day's midnight. Adding 1
    // gives 00:00:01 on the same day, not on the following one.
    EXPECT_EQ(time_of_day_target(now, 0, 0, 1), now - 86399 + 1);
}

// A web site and an FTP site on loopback; the update configuration on the
// web site points the client at the FTP site.
class UpdateSites : public ::testing::Test {
  protected:
    void SetUp() override {
        // Settings, the configuration-read flag and the once-a-run directory flag are
        // process-wide. Resetting here keeps a previous test's state from leaking into this one.
        reset_update_state();
        unsetenv("PARBOOK_SET_CLOCK");
        // download_file's default local folder is ".", and the configuration file is written in
        // the working folder. Running from the scratch root keeps both inside it.
        ASSERT_EQ(chdir(local.c_str()), 0);
        std::filesystem::create_directories(web);
        std::filesystem::create_directories(ftp + "/public_html");
        std::filesystem::create_directories(ftp + "/GOLF");
        http = std::make_unique<LocalServer>("http", web, scratch.root());
        ftpd = std::make_unique<LocalServer>("ftp", ftp, scratch.root(), "fetcher", "ftp-secret");
        // LocalServer leaves its port at 0 when the port file never appeared, so a server that
        // failed to start stops the test here.
        ASSERT_GT(http->port(), 0);
        ASSERT_GT(ftpd->port(), 0);
        web_host = "http://127.0.0.1:" + std::to_string(http->port());
        write_config("public_html");
        put(web + "/time.txt", "datetime: 2026-12-13T10:01:58.484398+00:00\nday_of_week: 0\n");
        // The built-in settings point nowhere reachable; the configuration
        // replaces them.
        setenv("PARBOOK_UPDATE_WEB", web_host.c_str(), 1);
        // Port 1 on loopback is not the FTP server. An FTP connection therefore succeeds only once
        // the web site's configuration has replaced this host.
        setenv("PARBOOK_UPDATE_FTP", "127.0.0.1:1", 1);
        setenv("PARBOOK_TIME_URL", (web_host + "/time.txt").c_str(), 1);
        // Without a marker in the environment, the default marker is used, and it matches the
        // time.txt page written above.
        unsetenv("PARBOOK_TIME_MARKER");
    }
    void TearDown() override {
        // Closing the FTP connection here happens before the servers and the scratch folder are
        // destroyed. Leaving the scratch folder lets it be removed.
        reset_update_state();
        chdir("/");
    }
    void write_config(const std::string& folder, const std::string& password = "ftp-secret") {
        // Uses ftpd's port, so it must run after ftpd is created in SetUp.
        put(web + "/parbookobj.exe",
            config_text("127.0.0.1:" + std::to_string(ftpd->port()), web_host, folder, password));
    }

    // Declared first because web, ftp and local are initialised from it. Members are built in
    // declaration order.
    pb::test::ScratchDir scratch{"pbupdate"};
    std::string web = scratch.path("web");
    std::string ftp = scratch.path("ftp");
    std::string local = scratch.root();
    std::unique_ptr<LocalServer> http, ftpd;
    std::string web_host;
    FakeShell shell;
};

TEST_F(UpdateSites, ConfigurationComesFromTheWebSiteOnceARunAndItsFileIsDeleted) {
    ASSERT_EQ(internet_link(shell, kLinkOpen), 1);
    EXPECT_EQ(update_settings().ftp_user, "fetcher");
    EXPECT_EQ(update_settings().ftp_host, "127.0.0.1:" + std::to_string(ftpd->port()));
    EXPECT_EQ(update_settings().ftp_folder, "public_html");
    // The configuration is fetched into the working folder and removed once read, so no copy stays
    // next to the program.
    EXPECT_FALSE(std::filesystem::exists(local + "/parbookobj.exe"));
    // Read once a run: a changed configuration counts only when mode 4
    // reads it again.
    write_config("NONE");
    ASSERT_EQ(internet_link(shell, kLinkOpen), 1);
    EXPECT_EQ(update_settings().ftp_folder, "public_html");
    ASSERT_EQ(internet_link(shell, kLinkReadConfig), 1);
    EXPECT_EQ(update_settings().ftp_folder, "NONE");
    internet_link(shell, kLinkClose);

    // Web reads: the whole page, an empty address, a missing page, and a
    // page that merely contains "404".
    std::string out;
    // 60000 is larger than time.txt, so the count equals the whole file's size.
    EXPECT_EQ(read_url(shell, web_host + "/time.txt", &out, 60000),
              long(slurp(web + "/time.txt").size()));
    EXPECT_EQ(read_url(shell, "", &out, 100), 0);
    // The server answers a missing page with an error status, which read_url reports as 0.
    EXPECT_EQ(read_url(shell, web_host + "/missing.txt", &out, 100), 0);
    put(web + "/price.txt", "Green fee $404.00 for the day");
    // The page is served normally, but "$404.00" contains "404", which is enough to make the read
    // count as failed.
    EXPECT_EQ(read_url(shell, web_host + "/price.txt", &out, 100), 0);
    // The size given bounds what is kept.
    EXPECT_EQ(read_url(shell, web_host + "/time.txt", &out, 10), 10);
}

TEST_F(UpdateSites, ConnectionTestSetsNoClockUnlessEnabledAndOpensTheFtpFolder) {
    ASSERT_EQ(internet_link(shell, kLinkTest), 1);
    EXPECT_TRUE(shell.logged("message " + std::string(kTextTesting)));
    // The time is the one on time.txt (10:01:58), read through the default marker.
    EXPECT_TRUE(shell.logged("message Connection to Internet at 10:01:58"));  // TZ=UTC
    EXPECT_TRUE(shell.logged("pause 2000"));
    EXPECT_TRUE(shell.logged("message " + std::string(kTextConnectionOk)));
    EXPECT_EQ(internet_link(shell, kLinkClose), 1);

    // Without the time page the clock is left alone and nothing is said.
    setenv("PARBOOK_TIME_URL", (web_host + "/gone.txt").c_str(), 1);
    reset_update_state();
    shell.log.clear();
    ASSERT_EQ(internet_link(shell, kLinkOpen), 1);
    ASSERT_EQ(internet_link(shell, kLinkTest), 1);
    for (const std::string& l : shell.log)
        EXPECT_EQ(l.find("Connection to Internet at"), std::string::npos);
    internet_link(shell, kLinkClose);
}

TEST_F(UpdateSites, WrongFtpPasswordIsNotConnected) {
    // The configuration read from the web now carries a password the FTP server rejects, so the
    // logon fails.
    write_config("public_html", "wrong");
    EXPECT_EQ(internet_link(shell, kLinkOpen), 0);
    EXPECT_TRUE(shell.logged("warning " + std::string(kTextNotConnected)));
    // A download then shows the not-online page and returns 0.
    EXPECT_EQ(download_file(shell, "InstallParbook.Exe", true), 0);
    EXPECT_TRUE(shell.logged("page notonline.tmp"));
}

TEST_F(UpdateSites, DownloadsComeFromTheFtpFolderOrTheStartFolder) {
    // The length 15 is given explicitly because the embedded zero byte would end a C string early.
    // CR LF, zero and 0xff check that the transfer is binary.
    put(ftp + "/public_html/notes.txt", std::string("line\r\nbytes \0\xff", 15));
    put(ftp + "/top.txt", "start folder");
    // An older local copy of a file the server lacks; the failed download below must leave it as
    // it was.
    put(local + "/missing.txt", "older copy");
    EXPECT_EQ(download_file(shell, "notes.txt", true), 1);
    EXPECT_EQ(slurp(local + "/notes.txt"), std::string("line\r\nbytes \0\xff", 15));
    EXPECT_TRUE(shell.logged("page ftpfile.tmp"));
    EXPECT_TRUE(shell.logged("message Connecting to Parbook - Server Site"));
    EXPECT_TRUE(shell.logged("message Downloading Update - notes.txt"));

    // A file the server does not have: 2, the message and 4 seconds; the
    // older local copy stays.
    shell.log.clear();
    EXPECT_EQ(download_file(shell, "missing.txt", true), 2);
    EXPECT_TRUE(shell.logged("warning " + std::string(kTextNotAvailable)));
    EXPECT_TRUE(shell.logged("pause 4000"));
    EXPECT_EQ(slurp(local + "/missing.txt"), "older copy");
    // Without `show`: no page, no message.
    shell.log.clear();
    EXPECT_EQ(download_file(shell, "missing.txt", false), 2);
    EXPECT_FALSE(shell.logged("warning " + std::string(kTextNotAvailable)));
    EXPECT_FALSE(shell.logged("page ftpfile.tmp"));

    // "NONE": the FTP start folder.
    write_config("NONE");
    // The configuration is read once a run, so the state is reset for the "NONE" configuration to
    // take effect.
    reset_update_state();
    EXPECT_EQ(download_file(shell, "top.txt", false), 1);
    EXPECT_EQ(slurp(local + "/top.txt"), "start folder");
    // notes.txt exists only under public_html. From the start folder it is not found, hence 2.
    EXPECT_EQ(download_file(shell, "notes.txt", false), 2);
}

TEST_F(UpdateSites, SiteDirectoryIsFetchedOnlyWhenItsSizeDiffers) {
    std::string remote =
        make_site_line("EAGLE", "127.0.0.1", "eagle", "Eagle Ridge", "Pro shop") + "\n";
    put(ftp + "/GOLF/golfcourses.txt", remote);
    std::string path = local + "/golfcourses.txt";
    // The local file does not exist yet, so its size differs and it is fetched.
    ASSERT_TRUE(refresh_site_directory(shell, path, true));
    EXPECT_EQ(slurp(path), remote);

    // Same size, other content: not fetched again.
    std::string same_size(remote.size(), 'x');
    put(path, same_size);
    ASSERT_TRUE(refresh_site_directory(shell, path, false));
    EXPECT_EQ(slurp(path), same_size);
    // Another size: fetched, but only once a run for the customer refresh.
    put(path, "short\n");
    // "short\n" is 6 bytes, unlike the remote file, but `once` is set and this run already
    // refreshed once, so nothing is fetched.
    ASSERT_TRUE(refresh_site_directory(shell, path, true));
    EXPECT_EQ(slurp(path), "short\n");
    // Without `once`, the size difference alone triggers the fetch.
    ASSERT_TRUE(refresh_site_directory(shell, path, false));
    EXPECT_EQ(slurp(path), remote);
}

// A course server that refuses every logon as an older revision.
class RevisionServer {
  public:
    // Binding to port 0 lets the system choose a free loopback port, which getsockname reads back.
    RevisionServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(fd_, 2);
        // Serves a single connection, waiting at most 10 s for it. It reads a 3-byte head whose
        // first two bytes are a big-endian length, then that many bytes. It answers with head {0,
        // 7, 1} and the 7-byte text "Rev 2.0"; the length fits in the second byte because the text
        // is under 256 bytes.
        thread_ = std::thread([this] {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 10000) != 1) return;
            int c = accept(fd_, nullptr, nullptr);
            uint8_t head[3];
            if (recv(c, head, 3, MSG_WAITALL) == 3) {
                std::string data(get_be16(head, 0), '\0');
                recv(c, data.data(), data.size(), MSG_WAITALL);
                std::string text = "Rev 2.0";
                uint8_t out[3] = {0, uint8_t(text.size()), 1};
                send(c, out, 3, MSG_NOSIGNAL);
                send(c, text.data(), text.size(), MSG_NOSIGNAL);
            }
            // Waits up to 2 s for the client to send or hang up before closing, so the reply is
            // not cut off by an early close.
            pollfd q{c, POLLIN, 0};
            poll(&q, 1, 2000);
            close(c);
        });
    }
    ~RevisionServer() {
        // The thread returns after its 10 s poll even when no client came, so this join does not
        // hang forever.
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(UpdateSites, RevisionRefusalFetchesAndStartsTheInstaller) {
    std::string marker = local + "/installer.ran";
    // The installer is a shell script that writes its own path ($0) into the marker file.
    put(ftp + "/public_html/InstallParbookManager.Exe",
        "#!/bin/sh\necho \"$0\" > " + marker + "\n");
    put(local + "/golfcourses.txt",
        make_site_line("DEMO", "127.0.0.1", "demo", "Demo Links", "Pro shop") + "\n");
    RevisionServer srv;
    Session s(shell, Edition::manager);
    s.set_port(srv.port());
    s.set_site_directory(local + "/golfcourses.txt");
    s.identity() = Identity{"ann", "pw", "DEMO", "", "", 0, 0};
    ASSERT_EQ(s.choose_site(), SiteChoice::found);
    ASSERT_EQ(s.connect(), ConnectResult::connected);
    EXPECT_EQ(s.logon(), LogonResult::ended);
    EXPECT_TRUE(shell.logged("page update.tmp"));
    EXPECT_TRUE(shell.logged("message Downloading Update - InstallParbookManager.Exe"));
    // Started without waiting: the update page is not held for a click.
    EXPECT_FALSE(shell.logged("wait update.tmp"));
    // The ended logon makes the client exit once.
    EXPECT_EQ(shell.exits, 1);
    bool ran = false;
    // Polls for at most 250 × 20 ms = 5 s, because the installer runs on its own while the test
    // goes on.
    for (int i = 0; i < 250 && !ran; i++) {
        ran = std::filesystem::exists(marker) && !slurp(marker).empty();
        if (!ran) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ran);
    // $0 holds the name of the manager edition's installer, which shows that one ran.
    EXPECT_NE(slurp(marker).find("InstallParbookManager.Exe"), std::string::npos);
    // Reaps the started installer and any other child that has ended, so none is left unreaped.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

TEST_F(UpdateSites, MissingSiteDirectoryIsFetchedAndIndexedAtLogin) {
    put(ftp + "/GOLF/golfcourses.txt",
        make_site_line("EAGLE", "127.0.0.1", "eagle", "Eagle Ridge", "Pro shop") + "\n");
    Session s(shell, Edition::customer);
    s.set_site_directory(local + "/golfcourses.txt");
    s.identity().course = "EAGLE";
    EXPECT_EQ(s.choose_site(), SiteChoice::found);
    EXPECT_EQ(s.site().display, "Eagle Ridge");
    // Finding exactly one course by key shows the fetched directory was also turned into the
    // course directory.
    EXPECT_EQ(walk_courses(local, 'I').size(), 1u);
}

// ---------------------------------------------------------------- courses

std::string course_line_text(int i, const std::string& state, const std::string& contact) {
    // The name uses 31 - i, so name order is the reverse of key order: C31 gets "Course 00 Links"
    // and C01 "Course 30 Links". The city is (i*7)%31, so i=5 gives Town04 and i=6 gives Town11.
    // The phone is 555-01 followed by 10+i, so i=5 gives 555-0115.
    char key[16], name[40], city[24];
    std::snprintf(key, sizeof key, "C%02d", i);
    std::snprintf(name, sizeof name, "Course %02d Links", 31 - i);
    std::snprintf(city, sizeof city, "Town%02d", (i * 7) % 31);
    return std::string(key) + "_127.0.0.1_db" + std::to_string(i) + "_" + name +
           "_1 Fairway_Suite " + std::to_string(i) + "_" + city + "_" + state + "_0" +
           std::to_string(1000 + i) + "_555-01" + std::to_string(10 + i) + "_" + contact;
}

TEST(CourseDirectory, ThirtyOneCoursesShowThreePagesInEveryOrder) {
    pb::test::ScratchDir dir("pbcourses");
    // A starred first line and a blank line precede the courses. The count of 31 below shows
    // neither becomes a course.
    std::string text = "* the site directory\n \n";
    for (int i = 1; i <= 31; i++)
        text += course_line_text(i, i % 3 == 0 ? "FL" : "ga", i == 5 ? "999 after 6" : "Pro shop") +
                "\n";
    put(dir.path("golfcourses.txt"), text);
    ASSERT_EQ(rebuild_course_directory(dir.root(), dir.path("golfcourses.txt")), 31);
    // 31 records and the closing default.
    EXPECT_EQ(std::filesystem::file_size(dir.path("COURSEDATA")), 32 * kCourseRecordSize);

    for (int order = 0; order < 4; order++) {
        std::vector<Course> all = walk_courses(dir.root(), course_order_letter(order));
        ASSERT_EQ(all.size(), 31u) << order;
        // The page counts fit pages of 14 lines: 31 and 30 need 3, while 14 and 10 need 1.
        EXPECT_EQ(course_pages(all.size()), 3) << order;
    }
    // By name: "Course 01 Links" is C30's.
    std::vector<Course> by_name = walk_courses(dir.root(), 'N');
    EXPECT_EQ(by_name.front().field[kCourseKey], "C31");  // "Course 00 Links"
    EXPECT_EQ(by_name.back().field[kCourseKey], "C01");
    // One state, its two letters typed in either case.
    std::vector<Course> fl = walk_courses(dir.root(), 'S', "fl");
    EXPECT_EQ(fl.size(), 10u);
    EXPECT_EQ(course_pages(fl.size()), 1);
    EXPECT_EQ(walk_courses(dir.root(), 'S', "GA").size(), 21u);
    EXPECT_TRUE(walk_courses(dir.root(), 'S', "TX").empty());

    // Line layouts: upper-cased, the phone for a "999" contact.
    Course c5 = walk_courses(dir.root(), 'I', "C05").front();
    EXPECT_EQ(course_line(c5, 0), "(C05) - COURSE 26 LINKS - TOWN04, GA - 555-0115");
    EXPECT_EQ(course_line(c5, 1), "(C05) - GA - COURSE 26 LINKS, TOWN04 - 555-0115");
    EXPECT_EQ(course_line(c5, 2), "(C05) - TOWN04 - COURSE 26 LINKS, GA - 555-0115");
    EXPECT_EQ(course_line(c5, 3), "(C05) - 555-0115 - COURSE 26 LINKS TOWN04, GA");
    EXPECT_EQ(course_line(c5, 4), course_line(c5, 1));
    Course c6 = walk_courses(dir.root(), 'I', "C06").front();
    // With an ordinary contact, the contact itself appears upper-cased where course 5 showed its
    // phone.
    EXPECT_EQ(course_line(c6, 0), "(C06) - COURSE 25 LINKS - TOWN11, FL - PRO SHOP");
    EXPECT_EQ(course_pages(30), 3);
    EXPECT_EQ(course_pages(14), 1);
}

TEST(CourseDirectory, RecordLayoutCutsLongFieldsAndKeepsTheirZero) {
    std::string line =
        std::string(15, 'K') + "_10.0.0.1_db_" + std::string(100, 'N') + "_a_b_c_ABC_z_p_contact";
    std::string rec = pack_course(line);
    ASSERT_EQ(rec.size(), kCourseRecordSize);
    Course c = unpack_course(reinterpret_cast<const uint8_t*>(rec.data()));
    EXPECT_EQ(c.field[kCourseKey], std::string(9, 'K'));
    EXPECT_EQ(c.field[kCourseDisplay], std::string(79, 'N'));
    EXPECT_EQ(c.field[kCourseState], "AB");
    EXPECT_EQ(c.field[kCourseContact], "contact");
    EXPECT_EQ(rec[kCourseFieldOffset[kCourseState] + 2], '\0');
}

}  // namespace
}  // namespace pb::client
