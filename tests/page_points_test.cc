// Pages written as source and shown live: the example sources survive
// pagetool compile, dump, compile; and the example plant page, compiled
// from its source, shows and updates values from a server session's point
// partition through the client's frame channel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "hostlink/hostlink.h"
#include "platform/test_files.h"
#include "screen/page_source.h"
#include "screen/points.h"
#include "screen/screen_test_util.h"
#include "server/points_service.h"
#include "server/session.h"

namespace pb {
namespace {

using screen::test::Bytes;

using pb_test::slurp;

// pagetool is run as a separate program through the shell, and each command must exit with 0.
// Every .src example goes through compile, then dump, then a compile of the dump. The two compiled
// files must match byte for byte, so the dump has to carry everything the compiler reads.
TEST(PageSourceTool, ExamplesSurviveCompileDumpCompile) {
    std::string tool = std::string(PARBOOK_BIN_DIR) + "/pagetool";
    // The process id in the scratch directory name keeps concurrent runs of this test from sharing
    // files.
    std::string tmp = ::testing::TempDir() + "/page_points_tool." + std::to_string(getpid());
    std::filesystem::create_directories(tmp);
    int checked = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(PARBOOK_SOURCE_DIR) + "/pages/examples")) {
        if (entry.path().extension() != ".src") continue;
        std::string name = entry.path().stem().string();
        std::string first = tmp + "/" + name + ".1", dump = tmp + "/" + name + ".dump",
                    second = tmp + "/" + name + ".2";
        ASSERT_EQ(std::system((tool + " compile " + entry.path().string() + " " + first).c_str()),
                  0)
            << name;
        ASSERT_EQ(std::system((tool + " dump " + first + " > " + dump).c_str()), 0) << name;
        ASSERT_EQ(std::system((tool + " compile " + dump + " " + second).c_str()), 0) << name;
        std::string a = slurp(first), b = slurp(second);
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, b) << name;
        checked++;
    }
    // Other extensions are skipped, so this catches an examples directory where fewer than two
    // sources were actually found and checked.
    EXPECT_GE(checked, 2);
    // A source error names the file and line and fails.
    std::string bad = tmp + "/bad.src";
    std::ofstream(bad) << "clear-page\nfill colour=red box=(1,2)\n";
    EXPECT_NE(
        std::system((tool + " compile " + bad + " " + tmp + "/bad.out 2>" + tmp + "/err").c_str()),
        0);
    EXPECT_EQ(slurp(tmp + "/err"), bad + ":2: bad value for box: \"(1,2)\"\n");
}

// Builds a demo site with one shared PLANT block and a variable file. A session is logged on to
// that site, and its frame channel is the host of the screen engine's points. The example plant
// page is compiled into the test directory so each test can open it.
class LivePage : public screen::test::ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        site = dir + "/demo";
        std::filesystem::create_directories(site + "/exe");
        // The block opened on the next line is sized 4096 here and must agree with the PLANT size
        // listed in shared.txt.
        std::ofstream(site + "/exe/shared.txt") << "LEDGERDSHARE SIZE(BYTES): 1002870\n"
                                                   "PLANT SIZE(BYTES): 4096 IC:YES\n";
        ASSERT_TRUE(open_shared_block(site, "PLANT", 4096, true, &plant));
        std::string vars;
        // Each variable record is encoded into vardb::SIZE bytes and appended, so the variable
        // file is the four records back to back. All of them sit in partition 2 of PLANT at
        // offsets 16, 32, 40 and 48, which are the offsets the test body writes.
        for (VarRecord v :
             {VarRecord{"TEMP1", "BOILER TEMPERATURE", "DEG F", "PLANT", 2, 16, kPointShort, 1},
              VarRecord{"FLOW", "FEED FLOW", "GPM", "PLANT", 2, 32, kPointReal, 0},
              VarRecord{"PUMP", "PUMP RUNNING", "", "PLANT", 2, 40, kPointBoolean, 0},
              VarRecord{"TAG", "BOILER TAG", "", "PLANT", 2, 48, kPointUndefined, 0}}) {
            std::string rec(vardb::SIZE, '\0');
            vardb_encode(v, reinterpret_cast<uint8_t*>(rec.data()));
            vars += rec;
        }
        std::ofstream(site + "/qxbvardb", std::ios::binary) << vars;

        session_init(&s, &course_handlers(), nullptr);
        s.logged_on = true;
        s.site = "demo";
        s.site_dir = site;
        // Every frame the engine sends is loaded into the same request buffer and handled by the
        // session. A failed handler, or a suppressed reply when one is expected, reports failure
        // to the engine. Otherwise the session's reply bytes are copied out.
        channel = std::make_unique<screen::FrameChannel>([this](uint8_t code, const uint8_t* d,
                                                                size_t n, bool want_reply,
                                                                std::vector<uint8_t>* reply) {
            req->assign(code, d, n);
            if (!session_handle(&s, req.get())) return false;
            if (want_reply) {
                if (s.reply.suppressed()) return false;
                std::string_view v = s.reply.view();
                reply->assign(v.begin(), v.end());
            }
            return true;
        });
        // The points need their host channel before install_points hands them to the engine.
        pts.host = channel.get();
        screen::install_points(e, &pts);
        start();

        screen::CompiledBook book;
        screen::SourceError err;
        ASSERT_TRUE(screen::compile_source(
            slurp(std::string(PARBOOK_SOURCE_DIR) + "/pages/examples/plant.src"), &book, &err))
            << err.line << ": " << err.message;
        std::string msg;
        ASSERT_TRUE(screen::write_compiled(dir + "/plant.pg", book, dir, &msg)) << msg;
    }
    void TearDown() override {
        session_close(&s);
        ScreenTest::TearDown();
    }
    // Lists the text of each hot record whose first byte is one of the three codes tested, in
    // hot-list order. Each text is cut to the length stored with the record.
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < e.hot.size(); i++) {
            const uint8_t* r = e.hot.record(i);
            if (r[0] != 0xC9 && r[0] != 0xCA && r[0] != 0xDE) continue;
            out.emplace_back(reinterpret_cast<const char*>(r + screen::field::TEXT),
                             r[screen::field::TEXT_LEN]);
        }
        return out;
    }
    void put16(size_t off, int16_t v) { put_i16(plant.data(), off, v); }
    void putf(size_t off, float v) { put_f32(plant.data(), off, v); }

    std::string site;
    SharedBlock plant;
    Session s;
    std::unique_ptr<FrameBuffer> req = std::make_unique<FrameBuffer>();
    std::unique_ptr<screen::FrameChannel> channel;
    screen::Points pts;
};

// The partition is filled before the page is opened, so the very first update already has real
// values to show.
TEST_F(LivePage, ShowsAndUpdatesValuesFromThePartition) {
    put16(16, 180);
    put16(18, 200);
    putf(32, 10.0f);
    plant.data()[40] = 1;
    std::memcpy(plant.data() + 48, "BOILER1", 7);
    // Opening verifies the page: the server resolves the names, the page
    // is written back with the identifiers, and the fields are registered.
    ASSERT_EQ(screen::open_page(e, "plant.pg", 1, screen::kDisplayLive), 0);
    Bytes page = screen::test::read_file(dir + "/plant.pg");
    std::string text(page.begin(), page.end());
    size_t at = text.find("TEMP1");
    ASSERT_NE(at, std::string::npos);
    // The four bytes starting five bytes before the variable name must be the identifier the
    // server resolved. This proves the page file on disk was rewritten.
    EXPECT_EQ(text.substr(at - 5, 4), std::string("\x02\x00\x00\x10", 4));
    EXPECT_EQ(slurp(dir + "/error.fil"),
              "POINT IDENTIFIER DIAGNOSTIC LISTING:\r\n\r\n  NO ERRORS!\r\n");
    EXPECT_FALSE(pts.invalid_ids);
    ASSERT_TRUE(s.points);
    EXPECT_EQ(s.points->watched(), 5u);

    // The first update is timestamped 1000 and the later ones 2000 and 3000, so each call is a
    // later time than the one before.
    ASSERT_GE(screen::update_values(e, pts, 1000), 5);
    EXPECT_EQ(shown(), (std::vector<std::string>{"  180", "  200", "  37.9", "01", "BOILER1 "}));
    // One value changes: the server sends only it, the engine redraws it
    // (and the text field, which is always redrawn).
    put16(16, 181);
    EXPECT_EQ(screen::update_values(e, pts, 2000), 2);
    EXPECT_EQ(shown()[0], "  181");
    EXPECT_EQ(shown()[2], "  37.9");
    // An operator entry goes back to the partition: F1, 185, Return on the
    // temperature field.
    win.push_key(screen::kVkF1);
    for (char c : std::string("185\r")) win.push_char(static_cast<uint8_t>(c));
    size_t temp = 0;
    while (temp < e.hot.size() && e.hot.record(temp)[0] != 0xC9) temp++;
    ASSERT_LT(temp, e.hot.size());
    screen::enter_value(e, pts, e.hot.record(temp));
    EXPECT_EQ(get_i16(plant.data(), 16), 181);  // queued until the entry sequence ends
    // The click ends the queued key sequence, so the second enter_value writes 185 to offset 16 of
    // the partition.
    win.push_click(5, 5, true);
    screen::enter_value(e, pts, e.hot.record(temp));
    EXPECT_EQ(get_i16(plant.data(), 16), 185);
    screen::update_values(e, pts, 3000);
    EXPECT_EQ(shown()[0], "  185");
}

}  // namespace
}  // namespace pb
