// Batch files sent to a real server with the run-batch-file request: one
// starts the print spooler on the site's TOPRINT folder, two carry the
// inventory file through z onto the diskette drive and back.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/server_process.h"

namespace pb::test {
namespace {

// Waits (bounded) until `done` holds.
template <class F>
bool eventually(F done, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

class OutsidePrograms : public ServerScenario {
  protected:
    void SetUp() override {
        ServerScenario::SetUp();
        drive_a = root + "/diskette";
        std::filesystem::create_directory(drive_a);
        setenv("PARBOOK_DRIVE_A", drive_a.c_str(), 1);
        setenv("PARBOOK_SPOOL_RETRY_MS", "10", 1);
    }
    void TearDown() override {
        ServerScenario::TearDown();
        unsetenv("PARBOOK_DRIVE_A");
        unsetenv("PARBOOK_SPOOL_RETRY_MS");
    }
    // Stores a batch file and asks the server to run it; true when the
    // server echoed the request (it started the file).
    bool run_batch(Client& c, const std::string& name, const std::string& text) {
        if (c.store_file(name, text) != ClientStatus::ok) return false;
        std::string reply;
        if (c.request(24, name.c_str(), name.size() + 1, &reply) != ClientStatus::ok) return false;
        return reply.size() >= name.size() && reply.compare(0, name.size(), name) == 0;
    }
    std::string drive_a;
};

TEST_F(OutsidePrograms, BatchFileStartsTheSpoolerOnTheSitesJobs) {
    std::ofstream(root + "/ALDERPRINTERS.DAT") << "\\printed.inv\r\n\\printed.sta\r\n";
    start_server();
    Client c;
    LogonReply r;
    ASSERT_EQ(connect_logon(&c, &r), ClientStatus::ok);
    ASSERT_EQ(c.store_file("TOPRINT\\DEM7.ORD", "INVOICE 7\f"), ClientStatus::ok);
    // A stored batch file names the site's folders from the site's top, and
    // its programs run below the top.
    ASSERT_TRUE(
        run_batch(c, "print.bat",
                  "@echo off\r\ncd \\TOPRINT\r\n\\exe\\AlderPrinter.exe \\TOPRINT\\*.ORD\r\n"));
    EXPECT_TRUE(
        eventually([&] { return !std::filesystem::exists(site_dir() + "/TOPRINT/DEM7.ORD"); }));
    EXPECT_EQ("INVOICE 7\f", slurp(root + "/printed.inv"));
    EXPECT_FALSE(std::filesystem::exists(root + "/printed.sta"));
}

TEST_F(OutsidePrograms, InventoryFileTravelsThroughZAndTheDiskette) {
    start_server();
    Client c;
    LogonReply r;
    ASSERT_EQ(connect_logon(&c, &r), ClientStatus::ok);
    std::string items;
    for (int i = 0; i < 500; ++i) items += "MLD-" + std::to_string(i) + std::string(120, '\0');
    // The inventory record file is the host's: laid in place here, since a
    // file block may not write it.
    std::ofstream(site_dir() + "/qxbinven", std::ios::binary) << items;
    EXPECT_NE(c.store_file("QXBINVEN", "over"), ClientStatus::ok);
    // Export: packed in the exchange folder. A stored batch file stays in the
    // site: the diskette is the exchange's own command file's business.
    ASSERT_TRUE(
        run_batch(c, "expinv.bat",
                  "cd \\IMPEXP\n\\tradeset\\z -add inv.zip \\qxbinven\ncopy inv.zip a:\\\n"));
    ASSERT_TRUE(
        eventually([&] { return std::filesystem::exists(site_dir() + "/IMPEXP/inv.zip"); }));
    // Import: unpacked in the exchange folder over what is there.
    ASSERT_TRUE(eventually([&] {
        return c.store_file("IMPEXP\\qxbinven", "old") == ClientStatus::ok &&
               slurp(site_dir() + "/IMPEXP/qxbinven") == "old";
    }));
    ASSERT_TRUE(
        run_batch(c, "expinv.bat", "cd \\impexp\n\\tradeset\\z -extract -overwrite inv.zip\n"));
    EXPECT_TRUE(eventually([&] { return slurp(site_dir() + "/IMPEXP/qxbinven") == items; }));
    EXPECT_FALSE(std::filesystem::exists(drive_a + "/inv.zip"));
    // A stored batch file neither unpacks an archive into the site's top,
    // over the host's files, nor packs into one of them.
    ASSERT_TRUE(eventually([&] {
        return c.store_file("IMPEXP\\qxbinven", "forged") == ClientStatus::ok &&
               slurp(site_dir() + "/IMPEXP/qxbinven") == "forged";
    }));
    ASSERT_TRUE(run_batch(c, "over.bat",
                          "cd \\impexp\nz -add forged.zip qxbinven\n"
                          "z -extract -overwrite forged.zip \\\n"));
    ASSERT_TRUE(run_batch(c, "into.bat", "cd \\impexp\nz -add \\qxbinven qxbinven\n"));
    ASSERT_TRUE(
        eventually([&] { return std::filesystem::exists(site_dir() + "/IMPEXP/forged.zip"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(slurp(site_dir() + "/qxbinven"), items);
}

}  // namespace
}  // namespace pb::test
