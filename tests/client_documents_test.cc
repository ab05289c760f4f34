// Reports, Quicken exports and statements through the desktop client
// against a real PBServer and ledgerd: what the editor is given must be the
// file the server wrote, byte for byte the same as what pbcli fetches for
// the same request.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/client_scenario.h"

namespace pb::test {
namespace {

class ClientDocuments : public ClientScenario {
  protected:
    void SetUp() override {
        ClientScenario::SetUp();
        // This editor keeps a copy of every file it is given, numbered in
        // the order it was started (it runs in the client's folder).
        seen = root + "/seen";
        std::filesystem::create_directories(seen);
        std::string editor = root + "/copying-editor.sh";
        std::ofstream(editor) << "#!/bin/sh\n"
                                 "n=$(ls "
                              << seen
                              << " | wc -l)\n"
                                 "cp \"$1\" "
                              << seen
                              << "/$n\n"
                                 "echo \"$1\" >> "
                              << root << "/editor.log\n";
        chmod(editor.c_str(), 0755);
        std::ofstream(root + "/tradeset/notepad.alias", std::ios::trunc) << editor;
    }

    void TearDown() override {
        // PARBOOK_SHOTS_DIR keeps the screens of the run for a look.
        if (const char* keep = std::getenv("PARBOOK_SHOTS_DIR");
            keep && std::filesystem::exists(shots))
            std::filesystem::copy(shots, keep,
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
        ClientScenario::TearDown();
    }

    // pbcli as user ann; 0 when the command succeeded.
    int pbcli(const std::vector<std::string>& args, const std::string& user = "ann") {
        std::vector<std::string> argv = {bin("pbcli"), "--port", std::to_string(port),
                                         "demo",       user,     "pw"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_tool(argv);
    }
    // The server file NAME as pbcli fetches it.
    std::string pbcli_fetch(const std::string& name) {
        std::string out = root + "/fetched";
        std::filesystem::remove(out);
        EXPECT_EQ(pbcli({"fetch", name, out}), 0) << name;
        return slurp(out);
    }

    // The copy of the n-th file the editor was given (from 0), once the
    // editor has made it.
    std::string seen_file(int n) {
        std::string path = seen + "/" + std::to_string(n);
        for (int i = 0; i < 250 && !std::filesystem::exists(path); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return slurp(path);
    }
    int seen_count() const {
        int n = 0;
        for (auto& e : std::filesystem::directory_iterator(seen)) n += e.is_regular_file() ? 1 : 0;
        return n;
    }

    // Two accounts with orders, entered through the server.
    void orders() {
        ASSERT_EQ(pbcli({"new-account", "A100", "Acme Mouldings", "555-0100"}), 0);
        ASSERT_EQ(pbcli({"new-account", "B200", "Birch Frames", "555-0200"}), 0);
        ASSERT_EQ(pbcli({"order", "A100", "120.50", "first order"}), 0);
        ASSERT_EQ(pbcli({"order", "A100", "80.25", "second order"}), 0);
        ASSERT_EQ(pbcli({"order", "B200", "42.00"}), 0);
    }

    std::string seen;
};

// Report 2 (aging) and report 3 (twelve months of one account, sales and
// payments) each reach the editor with the user's report file; the second
// run replaces the first run's file.
TEST_F(ClientDocuments, AgingAndTwelveMonthReportsReachTheEditor) {
    start_server();
    orders();
    int rc = run_client(kLogon +
                            "type R\n"
                            "wait-text \"Select a report\"\n"
                            "shot reports\n"
                            "hot 2\n"
                            "wait-text \"by using the Keyboard\"\n"
                            "type R\n"
                            "wait-text \"Select a report\"\n"
                            "hot 3\n"
                            "wait-text \"Press END\"\n"
                            "shot r12month\n"
                            "key Backspace\nkey Backspace\nkey Backspace\n"
                            // An account that does not exist is not taken for every account.
                            "type Z999\n"
                            "key End\n"
                            "wait-text \"Account Z999 not found\"\n"
                            "key Backspace\nkey Backspace\nkey Backspace\nkey Backspace\n"
                            "type A100\n"
                            "key End\n"
                            "wait-text \"Which twelve months\"\n"
                            "shot r12montha\n"
                            "hot 2\n"
                            "wait-text \"by using the Keyboard\"\n",
                        {"ann", "pw", "demo"});
    ASSERT_EQ(rc, 0);
    std::string aging = seen_file(0);
    std::string twelve = seen_file(1);
    // Fresh orders are not overdue: the aging report holds its heading.
    EXPECT_NE(aging.find("Account Aging Report"), std::string::npos) << aging;
    EXPECT_NE(twelve.find("A100"), std::string::npos) << twelve;
    EXPECT_NE(aging, twelve);
    // The report file is the one named by user and password, and the last
    // report is what it holds now.
    EXPECT_EQ(twelve, pbcli_fetch("\\ann_pw.TXT"));
    EXPECT_EQ(slurp(root + "/editor.log"), "REPORT.TXT\nREPORT.TXT\n");
    // The same requests through pbcli give the same files (the title line
    // holds the time of the run: only there may they differ).
    ASSERT_EQ(pbcli({"report", "aging"}), 0);
    std::string by_pbcli = pbcli_fetch("\\ann_pw.TXT");
    auto cut_times = [](const std::string& s) { return s.substr(s.find('\n') + 1); };
    EXPECT_EQ(cut_times(aging), cut_times(by_pbcli));
    ASSERT_EQ(pbcli({"report", "activity", "A100"}), 0);
    EXPECT_EQ(cut_times(twelve), cut_times(pbcli_fetch("\\ann_pw.TXT")));
}

// Report 7 is for administrators: without "ADMIN" the button does nothing
// and nothing is asked of the server; with it the settings are edited,
// stored and the qualification runs.
TEST_F(ClientDocuments, ProgramQualificationNeedsTheAdminLevel) {
    start_server();
    int rc = run_client(kLogon +
                            "type R\n"
                            "wait-text \"Select a report\"\n"
                            "hot 7\n"
                            "wait-text \"by using the Keyboard\"\n"
                            "dump-text " +
                            root +
                            "/after.txt\n"
                            // The button of code 0 returns as well.
                            "type R\n"
                            "wait-text \"Select a report\"\n"
                            "hot 8\n"
                            "wait-text \"by using the Keyboard\"\n",
                        {"wendy", "pw", "demo"});
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(dump("after.txt").find("PROGRAM NAME"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(site_dir() + "/wendy_pw.txt"));
    EXPECT_EQ(seen_count(), 0);

    orders();
    rc = run_client(kLogon +
                        "type R\n"
                        "wait-text \"Select a report\"\n"
                        "hot 7\n"
                        "wait-text \"PROGRAM NAME\"\n"
                        "type SILVER\\t250\\t10\\t2\\t5\\n\n"
                        "shot rprogdata\n"
                        "hot 51\n"
                        "wait-text \"by using the Keyboard\"\n",
                    {"ann", "pw", "demo"});
    ASSERT_EQ(rc, 0);
    std::string report = seen_file(0);
    EXPECT_NE(report.find("Program Qualification Report"), std::string::npos) << report;
    EXPECT_EQ(report, pbcli_fetch("\\ann_pw.TXT"));
    // The stored table: the first program as typed.
    std::string table = pbcli_fetch("\\program.dat");
    ASSERT_GE(table.size(), 420u);
    EXPECT_STREQ(table.c_str(), "SILVER");
    EXPECT_EQ(get_f64(table.data(), 20), 250.0);
    EXPECT_EQ(get_f64(table.data(), 28), 10.0);
    EXPECT_EQ(get_u16(table.data(), 36), 2);
    EXPECT_EQ(get_u16(table.data(), 38), 5);
}

// The accounts export reaches the editor as the client's REPORT.TXT with
// the server's CUSTOMERS.IIF; the restocking import without an export.txt
// on the server shows its page and sends nothing.
TEST_F(ClientDocuments, QuickenExportReachesTheEditor) {
    start_server();
    orders();
    int rc = run_client(kLogon +
                            "hot 15\n"
                            "wait-text \"EXPORT TO QUICKEN\"\n"
                            "shot qimpexp\n"
                            "hot 2\n"
                            "wait-text \"by using the Keyboard\"\n"
                            "hot 15\n"
                            "wait-text \"EXPORT TO QUICKEN\"\n"
                            "hot 6\n"
                            "wait-text \"NO RESTOCKING EXPORT\"\n"
                            "shot noexport\n"
                            "hot 1\n"
                            "wait-text \"by using the Keyboard\"\n"
                            // The payments export is asked for and nothing shown.
                            "hot 15\n"
                            "wait-text \"EXPORT TO QUICKEN\"\n"
                            "hot 3\n"
                            "wait-text \"by using the Keyboard\"\n",
                        {"ann", "pw", "demo"});
    ASSERT_EQ(rc, 0);
    std::string customers = seen_file(0);
    EXPECT_NE(customers.find("Acme Mouldings"), std::string::npos) << customers;
    EXPECT_EQ(customers, pbcli_fetch("\\QUICKEN\\CUSTOMERS.IIF"));
    EXPECT_EQ(slurp(root + "/editor.log"), root + "/tradeset/REPORT.TXT\n");
    EXPECT_EQ(seen_count(), 1);
    EXPECT_FALSE(std::filesystem::exists(site_dir() + "/export.res"));
    EXPECT_TRUE(std::filesystem::exists(site_dir() + "/QUICKEN/PAIDINV.IIF"));
}

// An account chosen from the account list, its postings since the last
// statement listed and an order chosen there opened; a statement printed from the statements menu
// closes the account's period and keeps its snapshot; viewing that old statement gives the editor
// the server's view of it, and the local copy is gone once the editor closed.
TEST_F(ClientDocuments, SingleStatementPrintedAndOldStatementViewed) {
    start_server();
    orders();
    int rc = run_client(kLogon +
                            "type S\n"
                            "wait-text \"F2-Single\"\n"
                            "type A1*\\n\n"
                            "wait-text \"TABLE SEARCH FOR A1*\"\n"
                            "key Enter\n"
                            "wait-text \"Acme Mouldings\"\n"
                            "shot stmtmenu\n"
                            "key F5\n"
                            "wait-text \"SEARCH ALL POSTINGS FOR ACCOUNT: A100\"\n"
                            "shot stmt-postings\n"
                            // An order chosen there opens on the order screen.
                            "key Enter\n"
                            "wait-text \"Page 1 of 40\"\n"
                            "wait-text \" Account A100   Terms\"\n"
                            "wait-text \"Acme Mouldings - dem2\"\n"
                            "shot stmt-order-opened\n"
                            "key Escape\n"
                            "wait-text \"F2-Single\"\n"
                            "key F5\n"
                            "wait-text \"SEARCH ALL POSTINGS FOR ACCOUNT: A100\"\n"
                            "key Escape\n"
                            "wait-text \"F2-Single\"\n"
                            "key F2\n"
                            "wait-text \"sent to the printer\"\n"
                            "key F4\n"
                            "wait-text \"OLD STATEMENT\"\n"
                            "shot printit\n"
                            "hot 1\n"
                            "wait-text \"F2-Single\"\n"
                            "key F3\n"
                            "wait-text \"HOW MANY STATEMENTS\"\n"
                            "shot howmany\n"
                            "key Escape\n"
                            "wait-text \"F2-Single\"\n"
                            "key Escape\n"
                            "wait-text \"by using the Keyboard\"\n",
                        {"ann", "pw", "demo"});
    ASSERT_EQ(rc, 0);
    // One snapshot of the account, made by the print.
    std::string snap = pbcli_fetch("\\STATEMENTS\\A100.STA");
    ASSERT_EQ(snap.size(), 502u);
    EXPECT_STREQ(snap.c_str(), "A100");
    // The editor had the view of snapshot 1: what the server writes when
    // pbcli asks for the same view.
    std::string viewed = seen_file(0);
    EXPECT_NE(viewed.find("Statement of Account"), std::string::npos) << viewed;
    EXPECT_EQ(viewed, pbcli_fetch("\\TOPRINT\\A100.TXT"));
    // An invoice due today turns past due ("*") with the second it was
    // posted in: between two runs only those marks may differ.
    auto unmarked = [](std::string t) {
        std::replace(t.begin(), t.end(), '*', ' ');
        return t;
    };
    std::filesystem::remove(site_dir() + "/TOPRINT/A100.TXT");
    ASSERT_EQ(pbcli({"raw", "19", "01000000 00 41313030 00"}), 0);
    EXPECT_EQ(unmarked(viewed), unmarked(pbcli_fetch("\\TOPRINT\\A100.TXT")));
    EXPECT_EQ(slurp(root + "/editor.log"), "statement.fil\n");
    EXPECT_FALSE(std::filesystem::exists(root + "/tradeset/statement.fil"));
}

// F7 has the host rebuild the posting chains of the account typed, and
// with no account typed those of every account: the chains' first and last
// postings come back after they were lost.
TEST_F(ClientDocuments, RelinkRebuildsTheChainsOfOneAccountOrAll) {
    start_server();
    orders();
    // Account record n: its chain's first and last postings (HISTORYFR,
    // HISTORYLR).
    std::string rec_path = root + "/account.rec";
    auto chain = [&](int n) {
        EXPECT_EQ(pbcli({"read", "2", std::to_string(n), rec_path}), 0);
        std::string rec = slurp(rec_path);
        EXPECT_EQ(rec.size(), 502u);
        return rec.size() < 502 ? std::pair(0, 0)
                                : std::pair(get_i32(rec.data(), 470), get_i32(rec.data(), 478));
    };
    // The chain pointers are lost in the record file itself (the host
    // keeps them through record writes).
    auto lose_chain = [&](int n) {
        std::fstream f(site_dir() + "/qxbaccts", std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(f.is_open());
        uint8_t none[4] = {0xff, 0xff, 0xff, 0xff};
        for (long off : {470L, 478L}) {
            f.seekp((n - 1) * 502L + off);
            f.write(reinterpret_cast<const char*>(none), 4);
        }
        ASSERT_TRUE(f.good());
    };
    ASSERT_EQ(chain(1), std::pair(1, 2));  // A100: orders 1 and 2
    ASSERT_EQ(chain(2), std::pair(3, 3));  // B200: order 3
    lose_chain(1);
    lose_chain(2);
    ASSERT_EQ(chain(1), std::pair(-1, -1));
    ASSERT_EQ(chain(2), std::pair(-1, -1));
    int rc = run_client(kLogon +
                            "type S\n"
                            "wait-text \"F2-Single\"\n"
                            "type B200\\n\n"
                            "wait-text \"Birch Frames\"\n"
                            "key F7\n"
                            "wait-text \"were Relinked\"\n"
                            "key Escape\n"
                            "wait-text \"by using the Keyboard\"\n",
                        {"ann", "pw", "demo"});
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(chain(2), std::pair(3, 3));
    EXPECT_EQ(chain(1), std::pair(-1, -1));  // only the account typed
    rc = run_client(kLogon +
                        "type S\n"
                        "wait-text \"F2-Single\"\n"
                        "key F7\n"
                        "wait-text \"every Account were Relinked\"\n"
                        "key Escape\n"
                        "wait-text \"by using the Keyboard\"\n",
                    {"ann", "pw", "demo"});
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(chain(1), std::pair(1, 2));
}

}  // namespace
}  // namespace pb::test
