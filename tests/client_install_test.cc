// pbsite install-client lays out "\tradeset" and "\Parbook" under the root
// with everything the client reads, names the local sites in the site
// directory, and brings the folders up to date when run again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/site_list.h"
#include "screen/engine.h"
#include "screen/page_source.h"
#include "testsupport/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that is missing or cannot be opened gives an empty string,
// so a failed check shows empty text rather than crashing.
std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class InstallClient : public ::testing::Test {
  protected:
    // The root comes from the scratch directory, which is built before SetUp runs.
    // PARBOOK_CLIENT_FILES is cleared so a value in the test's own environment cannot reach the
    // pbsite runs, which inherit it through the shell.
    void SetUp() override {
        root = scratch.root();
        setenv("PARBOOK_ROOT", root.c_str(), 1);
        unsetenv("PARBOOK_CLIENT_FILES");
    }
    // Runs pbsite with its output in pbsite.out.
    int pbsite(const std::vector<std::string>& args) {
        // Each argument is wrapped in single quotes so a site line with spaces stays one shell
        // word; an argument must not itself contain a single quote.
        std::string cmd = std::string(PARBOOK_BIN_DIR) + "/pbsite";
        for (const std::string& a : args) cmd += " '" + a + "'";
        // Both streams go to pbsite.out and the file is overwritten on each call, so a check on it
        // sees only the latest run.
        cmd += " > '" + root + "/pbsite.out' 2>&1";
        int r = std::system(cmd.c_str());
        // A run ended by a signal, or a shell that could not run, counts as -1, never as an exit
        // code.
        return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
    }
    pb::test::ScratchDir scratch{"pbinst"};
    std::string root;
};

TEST_F(InstallClient, LaysOutBothFoldersWithEverythingTheClientReads) {
    ASSERT_EQ(pbsite({"create", "demo"}), 0);
    ASSERT_EQ(pbsite({"create", "pines"}), 0);
    ASSERT_EQ(pbsite({"install-client"}), 0);
    EXPECT_TRUE(fs::is_directory(root + "/Vistrel"));
    for (const char* folder : {"tradeset", "Parbook"}) {
        std::string dir = root + "/" + folder;
        for (const char* f :
             {"MAINMENU.BK", "login1.tmp", "login.tmp", "LOGFAIL.TMP", "update.tmp",
              "newclient.tmp", "nobatch.tmp", "getallc.tmp", "char1x1", "palette.dat",
              "winfont.dat", "rtvw.dat", "moxtbl.dat", "vw.lib", "golfcourses.txt"})
            EXPECT_TRUE(fs::exists(dir + "/" + f)) << folder << "/" << f;
        // Page files are one 3200-byte page; the home book reaches block 21,
        // which holds the first character set.
        EXPECT_EQ(fs::file_size(dir + "/LOGFAIL.TMP"), 3200u);
        // The book is 21 pages of 3200 bytes, 67200 bytes, since it reaches block 21.
        EXPECT_EQ(fs::file_size(dir + "/MAINMENU.BK"), 21u * 3200u);
        EXPECT_EQ(fs::file_size(dir + "/palette.dat"), 1028u);
        EXPECT_EQ(fs::file_size(dir + "/winfont.dat"), 60u);
        float h = 0, v = 0;
        // rtvw.dat is text holding two numbers; both must parse and be positive.
        std::ifstream rt(dir + "/rtvw.dat");
        ASSERT_TRUE(rt >> h >> v);
        EXPECT_GT(h, 0);
        EXPECT_GT(v, 0);

        std::string sites = dir + "/golfcourses.txt";
        pb::client::SiteLine s;
        // Sites created as "demo" and "pines" are looked up in upper case; on failure the whole
        // site file is shown.
        ASSERT_EQ(pb::client::find_site(sites, "DEMO", &s), pb::client::SiteFind::found)
            << slurp(sites);
        EXPECT_EQ(s.address, "127.0.0.1");
        EXPECT_EQ(
            pb::client::split_site_fields(slurp(sites).substr(slurp(sites).find("DEMO_"))).size(),
            11u);
        ASSERT_EQ(pb::client::find_site(sites, "PINES", &s), pb::client::SiteFind::found);
        // The two client folders themselves must not be listed as sites.
        EXPECT_EQ(pb::client::find_site(sites, "TRADESET", &s), pb::client::SiteFind::not_found);
        EXPECT_EQ(pb::client::find_site(sites, "PARBOOK", &s), pb::client::SiteFind::not_found);
    }
}

// The pick lists are shown by both editions; each folder's copy names its
// own edition in the banner, and everything else on the page is the same.
TEST_F(InstallClient, PickListsNameTheEditionThatShowsThem) {
    ASSERT_EQ(pbsite({"create", "demo"}), 0);
    ASSERT_EQ(pbsite({"install-client"}), 0);
    for (const char* page : {"keymenu.tmp", "wcpost.tmp", "statmenu.tmp"}) {
        SCOPED_TRACE(page);
        std::string manager = slurp(root + "/tradeset/" + page);
        std::string customer = slurp(root + "/Parbook/" + page);
        ASSERT_EQ(manager.size(), 3200u);
        ASSERT_EQ(customer.size(), 3200u);
        // Each 3200-byte page is turned into source text so the two editions can be compared as
        // strings.
        std::string m = pb::screen::page_to_source(reinterpret_cast<const uint8_t*>(manager.data()),
                                                   manager.size());
        std::string c = pb::screen::page_to_source(
            reinterpret_cast<const uint8_t*>(customer.data()), customer.size());
        EXPECT_NE(m.find("\"PARBOOK MANAGER\""), std::string::npos) << m;
        EXPECT_EQ(c.find("MANAGER"), std::string::npos) << c;
        // 17 is the length of the quoted banner, 15 letters plus 2 quotes. Putting "PARBOOK" in
        // its place must give the customer page exactly. The guard skips the replace when the
        // banner check above has already failed.
        size_t at = m.find("\"PARBOOK MANAGER\"");
        if (at != std::string::npos) {
            EXPECT_EQ(m.replace(at, 17, "\"PARBOOK\""), c) << "only the banner differs";
        }
    }
    // The golfers' own pages are the same in both folders.
    EXPECT_EQ(slurp(root + "/tradeset/custorder.tmp"), slurp(root + "/Parbook/custorder.tmp"));
    // A second run over an unchanged Parbook folder must report it as already up to date.
    ASSERT_EQ(pbsite({"install-client"}), 0);
    EXPECT_NE(slurp(root + "/pbsite.out").find("/Parbook already up to date"), std::string::npos)
        << slurp(root + "/pbsite.out");
}

TEST_F(InstallClient, RunAgainBringsItUpToDateAndKeepsTheOperatorsFiles) {
    ASSERT_EQ(pbsite({"create", "demo"}), 0);
    ASSERT_EQ(pbsite({"install-client"}), 0);
    std::string dir = root + "/tradeset";
    // The book as first installed, to compare with after it is damaged.
    std::string book = slurp(dir + "/MAINMENU.BK");
    // The operator chose a font and added a remote site; a page was damaged.
    std::ofstream(dir + "/winfont.dat", std::ios::binary) << std::string(60, 'F');
    std::ofstream(dir + "/golfcourses.txt", std::ios::app)
        << "FARAWAY_10.1.2.3_far_Far Away_a_b_c_d_e_f_Call\n";
    // The shipped page is overwritten while the operator's font and site line are changed too. The
    // rerun must restore the page but keep both operator files.
    std::ofstream(dir + "/MAINMENU.BK", std::ios::binary) << "broken";
    // The site created after the first install must be added by the rerun.
    ASSERT_EQ(pbsite({"create", "pines"}), 0);

    ASSERT_EQ(pbsite({"install-client"}), 0);
    EXPECT_EQ(slurp(dir + "/MAINMENU.BK"), book);
    EXPECT_EQ(slurp(dir + "/winfont.dat"), std::string(60, 'F'));
    std::string sites = slurp(dir + "/golfcourses.txt");
    EXPECT_NE(sites.find("FARAWAY_10.1.2.3_"), std::string::npos);
    EXPECT_NE(sites.find("PINES_127.0.0.1_"), std::string::npos);
    // One line per local site, however often it runs.
    ASSERT_EQ(pbsite({"install-client"}), 0);
    sites = slurp(dir + "/golfcourses.txt");
    // Equal first and last positions mean DEMO_ occurs once; this check would also pass if it were
    // absent, which the earlier lookup rules out.
    EXPECT_EQ(sites.find("DEMO_"), sites.rfind("DEMO_"));
    // The third run finds nothing to change, so its fresh output reports it.
    EXPECT_NE(slurp(root + "/pbsite.out").find("already up to date"), std::string::npos);
}

TEST_F(InstallClient, WithoutARootItFails) {
    unsetenv("PARBOOK_ROOT");
    EXPECT_NE(pbsite({"install-client"}), 0);
    // The root is put back for the tests that run later in the same process.
    setenv("PARBOOK_ROOT", root.c_str(), 1);
}

}  // namespace

namespace {

// The accelerators click the n-th button (kind 231) of the menu's page 1:
// A 2, S 3, P 4, N 5, R 6, + 7, I 8, X 9, C 10, - 11, H 13.
TEST(ClientPages, MenuButtonsAreNumberedForTheAccelerators) {
    // Only the first 3200 bytes are read: page 1 of the book.
    std::ifstream in(std::string(PARBOOK_CLIENT_PAGES_DIR) + "/MAINMENU.BK", std::ios::binary);
    std::vector<uint8_t> page(3200);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(page.data()), 3200));
    std::vector<uint8_t> list;
    pb::screen::HotList hot;
    pb::screen::compile_page(page.data(), page.size(), false, &list, &hot);
    std::vector<std::pair<int, std::string>> buttons;
    for (size_t i = 0; i < hot.size(); i++) {
        const uint8_t* r = hot.record(i);
        // Only records of kind 0xE7 (231) are buttons. Byte 12 holds the code, byte 13 the text
        // length, and the text starts at byte 14.
        if (r[0] != 0xE7) continue;
        buttons.emplace_back(r[12], std::string(reinterpret_cast<const char*>(r + 14), r[13]));
    }
    // At least 13 buttons are needed so that index n-1 in the table below stays in range.
    ASSERT_GE(buttons.size(), 13u);
    struct Want {
        int n;
        int code;
        const char* text;
    } want[] = {{1, 253, ""},  {2, 25, "1"},  {3, 25, "2"}, {4, 25, "3"}, {5, 26, "1"},
                {6, 25, "5"},  {7, 27, "1"},  {8, 25, "4"}, {9, 99, ""},  {10, 27, "3"},
                {11, 27, "6"}, {12, 27, "2"}, {13, 24, ""}};
    for (const Want& w : want) {
        EXPECT_EQ(buttons[size_t(w.n - 1)].first, w.code) << "button " << w.n;
        EXPECT_EQ(buttons[size_t(w.n - 1)].second, w.text) << "button " << w.n;
    }
}

// The login pages carry the connect and course-list hot spots and the entry
// fields the login fills.
TEST(ClientPages, LoginPagesHaveTheirFieldsAndHotSpots) {
    // login1.tmp must hold four entry fields and login.tmp two.
    for (auto [name, fields] : {std::pair<const char*, int>{"login1.tmp", 4}, {"login.tmp", 2}}) {
        std::ifstream in(std::string(PARBOOK_CLIENT_PAGES_DIR) + "/" + name, std::ios::binary);
        std::vector<uint8_t> page(3200);
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(page.data()), 3200)) << name;
        std::vector<uint8_t> list;
        pb::screen::HotList hot;
        pb::screen::compile_page(page.data(), page.size(), false, &list, &hot);
        int entries = 0;
        std::string letters;
        for (size_t i = 0; i < hot.size(); i++) {
            const uint8_t* r = hot.record(i);
            // Records of kind 0xD3 count as entry fields. The texts of the buttons are joined in
            // hot-list order and must spell "Z[" on both pages.
            if (r[0] == 0xD3) entries++;
            if (r[0] == 0xE7) letters += std::string(reinterpret_cast<const char*>(r + 14), r[13]);
        }
        EXPECT_EQ(entries, fields) << name;
        EXPECT_EQ(letters, "Z[") << name;
    }
}

}  // namespace
