// The invoice and statement writers end in files copied onto their
// printers by AlderPrinter, and the inventory exchange's command files carry
// the inventory file through z onto the diskette and back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "business/documents/exchange.h"
#include "business/documents/invoice.h"
#include "business/documents/statement.h"
#include "business/documents/test_site.h"
#include "business/records.h"
#include "platform/batch.h"
#include "platform/dos_path.h"
#include "platform/process.h"
#include "platform/test_files.h"
#include "spooler/spooler.h"

namespace {

using namespace doctest;
using namespace pb;

using pb_test::slurp;

// A test site whose programs really run: the spooler from the site's EXE
// folder onto file printers under the root, command files through our
// interpreter with z beside the other programs.
class PrintingSite : public ::testing::Test {
  protected:
    void SetUp() override {
        root = std::getenv("PARBOOK_ROOT");
        mkdir((root + "/printers").c_str(), 0755);
        std::ofstream(root + "/ALDERPRINTERS.DAT")
            << "\\printers\\invoices.prn\n\\printers\\statements.prn\n";
        // The link must not already exist: POSIX symlink fails on an existing path, and the test
        // stops there.
        ASSERT_EQ(0, symlink((std::string(PARBOOK_BIN_DIR) + "/AlderPrinter").c_str(),
                             site.path("EXE/AlderPrinter").c_str()));
        // The hook runs the spooler to completion before returning, so by the time a serve call
        // returns, the printer file has been written.
        site.ctx().start_program = [this](const std::string& program, const std::string& arg) {
            // What the job files held when the spooler was started.
            std::vector<std::string> jobs;
            // The job files are read before the spooler starts, because afterwards none remain in
            // TOPRINT (see toprint_holds). Each snapshot is keyed by the name after the last
            // slash.
            list_matching(arg, &jobs);
            for (auto& j : jobs) queued[j.substr(j.find_last_of('/') + 1)] = slurp(j);
            int pid = start_spooler(program, arg);
            ASSERT_GT(pid, 0);
            EXPECT_EQ(0, wait_process(pid));
        };
    }
    // Reports whether any job file with this ending is still waiting in TOPRINT. An empty match
    // list means the spooler took every job.
    bool toprint_holds(const char* ending) {
        std::vector<std::string> left;
        list_matching(std::string("\\GREENS\\TOPRINT\\*") + ending, &left);
        return !left.empty();
    }

    TestSite site;
    std::string root;
    // Maps each job file name to its contents as queued. The tests compare these contents with
    // what reached the printer file.
    std::map<std::string, std::string> queued;
};

TEST_F(PrintingSite, PrintedInvoiceGoesToTheInvoicePrinter) {
    int32_t acct = site.add_account("CASC01", "Cascade Frame Shop");
    PostingSpec s;
    s.full = 11466;
    int32_t order = site.add_posting(acct, s);
    site.write_order(order, {{"M100", "Glazing points", 10, 1274, 11466, {}, {}, 0}});
    std::string name = "ORDERS\\GRE1001.ORD";
    // The request holds the account at offset 0, the order at 4, a flag byte at 8, and the
    // unterminated file name from 9 on. This 18-character name gives 27 bytes.
    std::vector<uint8_t> req(9 + name.size(), 0);
    put_i32(req.data(), 0, acct);
    put_i32(req.data(), 4, order);
    req[8] = 1;
    std::memcpy(req.data() + 9, name.data(), name.size());
    std::vector<uint8_t> reply;
    ASSERT_EQ(1, serve_print_invoice(site.ctx(), req.data(), req.size(), &reply));
    // Exactly one job was handed to the spooler.
    ASSERT_EQ(1u, queued.size());
    std::string printed = slurp(root + "/printers/invoices.prn");
    // The printer file holds the queued job byte for byte.
    EXPECT_EQ(queued.begin()->second, printed);
    EXPECT_NE(std::string::npos, printed.find("Glazing points"));
    EXPECT_FALSE(toprint_holds(".ORD"));
    // Only the first printer listed received output.
    EXPECT_FALSE(std::ifstream(root + "/printers/statements.prn").good());
}

TEST_F(PrintingSite, PrintedStatementGoesToTheStatementPrinter) {
    int32_t acct = site.add_account("CASC01", "Cascade Frame Shop");
    PostingSpec s;
    s.full = 12000;
    s.date = kNow - 45 * kDay;
    site.add_posting(acct, s);
    // Six bytes: the account at offset 0, a flag at 4, and a zero at 5.
    std::vector<uint8_t> req(6, 0);
    put_i32(req.data(), 0, acct);
    req[4] = 1;
    std::vector<uint8_t> reply;
    ASSERT_EQ(1, serve_statements(site.ctx(), req.data(), req.size(), &reply));
    ASSERT_EQ(1u, queued.size());
    std::string printed = slurp(root + "/printers/statements.prn");
    EXPECT_EQ(queued.begin()->second, printed);
    EXPECT_NE(std::string::npos, printed.find("Cascade Frame Shop"));
    EXPECT_FALSE(toprint_holds(".STA"));
}

TEST_F(PrintingSite, InventoryExchangeCommandFilesPackAndUnpack) {
    std::string drive_a = root + "/diskette";
    mkdir(drive_a.c_str(), 0755);
    // The command files' a: drive resolves to this folder.
    setenv("PARBOOK_DRIVE_A", drive_a.c_str(), 1);
    site.add_item("D4410", "Walnut scoop", 245, 310);
    site.add_item("N220", "Silver bead", 95, 0);
    std::string site_host = site.path("");
    // Drops the trailing separator so the interpreter gets the site's top folder itself.
    site_host.pop_back();
    pb::BatchOptions opt;
    opt.program_dir = PARBOOK_BIN_DIR;
    int runs = 0;
    // Each command file runs through the interpreter, taking its programs from the build's binary
    // folder. Only exit status 0 counts as success, and every run is counted.
    site.ctx().run_batch = [&](const std::string& dos) {
        pb::BatchResult res;
        int st = pb::run_batch_file(host_path(dos), site_host, opt, &res);
        EXPECT_EQ(0, st) << res.failure;
        ++runs;
        return st == 0;
    };
    std::vector<uint8_t> reply;
    std::vector<uint8_t> out = {5, 22, 1, 0};
    ASSERT_EQ(1, serve_inventory_exchange(site.ctx(), out.data(), out.size(), &reply));
    ASSERT_TRUE(std::ifstream(drive_a + "/inv.zip").good());

    // The receiving site gets the archive into its exchange folder and
    // unpacks it there before the host imports it.
    std::string items = slurp(site.path("qxbinven"));
    // The inventory file holds the two added items at inv::SIZE bytes each.
    ASSERT_EQ(2 * size_t(inv::SIZE), items.size());
    // Copies the archive from the diskette folder into IMPEXP, as the receiving site would.
    std::ofstream(site.path("IMPEXP/inv.zip"), std::ios::binary) << slurp(drive_a + "/inv.zip");
    std::vector<uint8_t> in = {5, 22, 0, 2};
    ASSERT_EQ(1, serve_inventory_exchange(site.ctx(), in.data(), in.size(), &reply));
    // Each exchange ran exactly one command file.
    EXPECT_EQ(2, runs);
    // The unpacked file matches the packed one byte for byte.
    EXPECT_EQ(items, slurp(site.path("IMPEXP/qxbinven")));
    unsetenv("PARBOOK_DRIVE_A");
}

}  // namespace
