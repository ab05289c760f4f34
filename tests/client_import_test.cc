// Warehouse import between two sites, each with its own PBServer (one on
// 127.0.0.1, one on 127.0.0.2, the same port) and ledgerd: orders, a
// payment and a new account entered at the other site are pulled into the
// home site by a scripted ParbookManager; an import killed while merging
// is finished by the next one without connecting out, and nothing is
// merged twice.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "business/records.h"
#include "tests/server_process.h"

namespace pb::test {
namespace {

struct Posting {
    std::string account, prefix;
    int32_t number;
    char type;
    int32_t full, applied;
};

class WarehouseImport : public ::testing::Test {
  protected:
    void SetUp() override {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        setenv("PARBOOK_ROOT", root.c_str(), 1);
        for (const char* s : {"pine", "pinehurst"}) {
            ASSERT_EQ(run({bin("pbsite"), "create", s}), 0);
            ASSERT_EQ(run({bin("pbsite"), "adduser", s, "ann", "pw", "ADMIN WS"}), 0);
        }
        ASSERT_EQ(run({bin("pbsite"), "install-client"}), 0);
        ts = root + "/tradeset";
        std::string editor = root + "/editor.sh";
        std::ofstream(editor) << "#!/bin/sh\necho \"$@\" >> " << root << "/editor.log\n";
        chmod(editor.c_str(), 0755);
        std::ofstream(ts + "/notepad.alias") << editor;
        start(0, "127.0.0.1");
        start(1, "127.0.0.2");
        std::ofstream(ts + "/golfcourses.txt")
            << "PINE_127.0.0.1_pinebooks_Pine Valley_1 Road_x_Town_GA_30000_555-0100_Pro shop\n"
            << "PINEHURST_127.0.0.2_hurstbooks_Pinehurst_2 Road_x_Town_NC_28000_555-0200_Pro "
               "shop\n";
    }
    void TearDown() override {
        for (int i = 0; i < 2; i++) stop(i);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    static std::string bin(const std::string& name) {
        return std::string(PARBOOK_BIN_DIR) + "/" + name;
    }
    int run(const std::vector<std::string>& argv, std::vector<std::string> env = {}) {
        SpawnOptions so;
        so.env = std::move(env);
        int pid = spawn_process(argv, so);
        return pid < 0 ? -1 : wait_process(pid);
    }
    int host_pid(const std::string& site) const {
        std::ifstream f(root + "/" + site + "/exe/LEDGERDSHARE.blk", std::ios::binary);
        uint8_t b[4] = {};
        if (!f.read(reinterpret_cast<char*>(b), 4)) return 0;
        return int(get_u32(b));
    }
    // PBServer of site i on `address`; the first takes a port the system
    // chooses, the second the same port on its own address.
    void start(int i, const std::string& address) {
        std::string log = root + "/server" + std::to_string(i) + ".log";
        std::string port_file = root + "/server" + std::to_string(i) + ".port";
        SpawnOptions so;
        so.new_session = true;
        server[i] = spawn_process({bin("PBServer"), "--port", i == 0 ? "0" : std::to_string(port),
                                   "--port-file", port_file, "--address", address, "--log", log},
                                  so);
        ASSERT_GT(server[i], 0);
        for (int t = 0; t < 250; t++) {
            if (slurp(log).find("Visits") != std::string::npos) {
                if (i == 0) port = std::atoi(slurp(port_file).c_str());
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "server " << i << " did not start";
    }
    void stop(int i) {
        if (server[i] <= 0) return;
        kill(-server[i], SIGTERM);
        int host = host_pid(i == 0 ? "pine" : "pinehurst");
        if (host > 0) kill(host, SIGTERM);
        for (int t = 0; t < 100; t++) {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            if (kill(-server[i], 0) != 0 && !(host > 0 && process_alive(host))) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(-server[i], SIGKILL);
        if (host > 0 && process_alive(host)) kill(host, SIGKILL);
        server[i] = -1;
    }
    // pbcli at a site; its exit status.
    int cli(const std::string& site, const std::string& address, std::vector<std::string> words) {
        std::vector<std::string> argv = {bin("pbcli"),         "--address", address, "--port",
                                         std::to_string(port), site,        "ann",   "pw"};
        argv.insert(argv.end(), words.begin(), words.end());
        return run(argv);
    }
    int client(const std::string& script, std::vector<std::string> env = {}) {
        std::string path = root + "/script.txt";
        std::ofstream(path) << script;
        env.push_back("PARBOOK_PORT=" + std::to_string(port));
        env.push_back("PARBOOK_ROOT=" + root);
        env.push_back("PARBOOK_UPDATE_WEB=");
        return run({bin("ParbookManager"), "--headless", "--script", path, "--shots",
                    root + "/shots", "ann", "pw", "pine"},
                   env);
    }
    std::vector<Posting> postings(const std::string& site) {
        std::string all = slurp(root + "/" + site + "/qxbpost");
        std::vector<Posting> out;
        for (size_t at = 0; at + post::SIZE <= all.size(); at += post::SIZE) {
            const auto* p = reinterpret_cast<const uint8_t*>(all.data() + at);
            if (p[post::POSTTYPE] != 'C' && p[post::POSTTYPE] != 'D') continue;
            out.push_back({get_text(p, post::ACCOUNT, post::ACCOUNT_LEN), posting_prefix(p),
                           get_i32(p, post::DOCNUMBER), char(p[post::POSTTYPE]),
                           get_i32(p, post::FULLAMOUNT), get_i32(p, post::APPLIED)});
        }
        return out;
    }
    std::vector<std::string> accounts(const std::string& site) {
        std::string all = slurp(root + "/" + site + "/qxbaccts");
        std::vector<std::string> out;
        for (size_t at = 0; at + acct::SIZE <= all.size(); at += acct::SIZE) {
            const auto* p = reinterpret_cast<const uint8_t*>(all.data() + at);
            out.push_back(get_text(p, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN) + "|" +
                          get_text(p, acct::COMPANYNAME, acct::COMPANYNAME_LEN));
        }
        return out;
    }
    // An account written at a site as the account screen writes it: with
    // the time of its change, by which the exchange picks it up.
    void account(const std::string& site, const std::string& address, const std::string& number,
                 const std::string& name) {
        std::string rec(acct::SIZE, '\0');
        auto* p = reinterpret_cast<uint8_t*>(rec.data());
        put_text(p, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN, number);
        put_text(p, acct::COMPANYNAME, acct::COMPANYNAME_LEN, name);
        put_text(p, acct::PHONE, acct::PHONE_LEN, "555-0101");
        put_i32(p, acct::LASTCHANGED, int32_t(time(nullptr)));
        std::string path = root + "/account.rec";
        std::ofstream(path, std::ios::binary) << rec;
        ASSERT_EQ(cli(site, address, {"keyed-write", "2", "0201" + number, path}), 0);
    }
    // Business at both sites: home has account A100 with order PIN<n>; the
    // other site has A100 under a new name, a new account B200 whose order
    // gets the same number PIN<n>, an order of A100 and a payment of B200.
    void enter_business() {
        account("pine", "127.0.0.1", "A100", "Home Links");
        ASSERT_EQ(cli("pine", "127.0.0.1", {"order", "A100", "50.00", "home order"}), 0);
        account("pinehurst", "127.0.0.2", "A100", "Home Links Renamed");
        account("pinehurst", "127.0.0.2", "B200", "Visitor Golf");
        ASSERT_EQ(cli("pinehurst", "127.0.0.2", {"order", "B200", "120.00", "visitor order"}), 0);
        ASSERT_EQ(cli("pinehurst", "127.0.0.2", {"order", "A100", "30.00", "away order"}), 0);
        ASSERT_EQ(cli("pinehurst", "127.0.0.2", {"payment", "B200", "120.00", "CHK77", "--apply"}),
                  0);
    }
    // The main menu's import: "+", the warehouse typed, 7 days.
    std::string import_script(const std::string& extra_wait) {
        return "wait-text \"Type your user name\"\ntype \\n\nwait-text \"Select a Feature\"\n"
               "type +\nwait-text \"Select the Warehouse to Import\"\nshot choose\n"
               "type PINEHURST\\n\nwait-text \"How many days\"\nshot days\nclick 5000 3925\n" +
               extra_wait + "wait-text \"Select a Feature\" 60\nshot after\n";
    }
    void check_home() {
        std::vector<Posting> home = postings("pine");
        std::map<std::string, int> count;
        for (const Posting& p : home)
            count[p.account + " " + p.type + p.prefix + std::to_string(p.number)]++;
        // The clashing order came in as T<n>, the A100 order and the
        // payment under their own numbers; each once.
        int t_orders = 0, b_payments = 0;
        for (const Posting& p : home) {
            if (p.account == "B200" && p.type == 'D') {
                EXPECT_EQ(p.prefix, "T");
                EXPECT_EQ(p.applied, 12000);  // paid by the imported payment
                t_orders++;
            }
            if (p.account == "B200" && p.type == 'C') b_payments++;
        }
        EXPECT_EQ(t_orders, 1);
        EXPECT_EQ(b_payments, 1);
        int a100 = 0;
        for (const Posting& p : home) a100 += p.account == "A100";
        EXPECT_EQ(a100, 2);
        for (auto& [k, n] : count) EXPECT_EQ(n, 1) << k;
        std::vector<std::string> acc = accounts("pine");
        EXPECT_EQ(std::count(acc.begin(), acc.end(), "A100|Home Links Renamed"), 1);
        EXPECT_EQ(std::count(acc.begin(), acc.end(), "B200|Visitor Golf"), 1);
        EXPECT_EQ(acc.size(), 2u);
        EXPECT_EQ(run({bin("pbsite"), "check", "pine"}), 0);
        EXPECT_EQ(run({bin("pbsite"), "check", "pinehurst"}), 0);
        for (const char* f : {"NEWPOST", "NEWORDERS", "NEWACCT"})
            EXPECT_FALSE(std::filesystem::exists(ts + "/IMPEXP/" + f + ".DAT")) << f;
    }

    ScratchDir scratch{"pbimport"};
    std::string root = scratch.root();
    std::string ts;
    int port = 0;
    int server[2] = {-1, -1};
};

TEST_F(WarehouseImport, SevenDaysFromTheOtherSiteAreMergedAndLogged) {
    enter_business();
    ASSERT_EQ(client(import_script("")), 0);
    check_home();
    std::string log = slurp(ts + "/logfile.txt");
    for (const char* line :
         {"Import Log from Warehouse PINEHURST, Date: ", "New or Updated Accounts - \n\n",
          "  Account A100 was merged into Accounting Database pinebooks on ",
          "  Account B200 was newly added on ", "\nNew or Updated Orders - \n\n",
          "Acct B200 Order pin", " changed to Order T", "Acct A100 Order pin",
          "Acct B200 Payment Ppin", "  Imported Invoice Record converted in Payment File - T"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_NE(slurp(root + "/editor.log").find("logfile.txt"), std::string::npos);
    // The other site recorded the import as taken.
    EXPECT_TRUE(std::filesystem::exists(root + "/pinehurst/IMPEXP/PINE.DAT"));
}

TEST_F(WarehouseImport, KilledMergeIsFinishedByTheNextImportWithoutConnectingOut) {
    enter_business();
    // The client dies after merging the first posting.
    int rc = client(import_script(""), {"PARBOOK_TEST_KILL_IMPORT_AFTER=1"});
    EXPECT_EQ(rc, 128 + SIGKILL);
    for (const char* f : {"NEWPOST", "NEWORDERS", "NEWACCT"})
        EXPECT_TRUE(std::filesystem::exists(ts + "/IMPEXP/" + f + ".DAT")) << f;
    // The other site is gone: the next import must not need it.
    stop(1);
    ASSERT_EQ(client(import_script("wait-text \"Last Import was terminated prematurely\"\n")), 0);
    check_home();
}

TEST_F(WarehouseImport, InventoryFromTheDisketteIsSentImportedAndReported) {
    std::string floppy = root + "/floppy";
    std::filesystem::create_directories(floppy);
    std::string script =
        "wait-text \"Type your user name\"\ntype \\n\nwait-text \"Select a Feature\"\n"
        "type -\nwait-text \"Choose what to do with the inventory file\"\nshot exportit\nclick "
        "5000 3650\n"
        "wait-text \"How should the warehouse take in\"\nshot impdesc\nclick 5000 3425\n";
    std::vector<std::string> env = {"PARBOOK_DRIVE_A=" + floppy};
    // No file on the diskette: the upload ends with its message.
    ASSERT_EQ(
        client(
            script +
                "wait-text \"No Inventory File was found on the Diskette, please Export first!\"\n"
                "wait-text \"Select a Feature\" 30\n",
            env),
        0);
    // The diskette's inventory file: one item, packed by z.
    std::string item(inv::SIZE, '\0');
    auto* p = reinterpret_cast<uint8_t*>(item.data());
    put_text(p, inv::ITEMNUMBER, inv::ITEMNUMBER_LEN, "MLD-7");
    put_text(p, inv::DESCRIPTION, inv::DESCRIPTION_LEN, "Oak frame");
    put_i32(p, inv::LENGTHPRICE, 250);
    put_i32(p, inv::CHOPPRICE, 300);
    std::ofstream(floppy + "/qxbinven", std::ios::binary) << item;
    SpawnOptions so;
    so.cwd = floppy;
    int pid = spawn_process({bin("z"), "-add", "INV.ZIP", "qxbinven"}, so);
    ASSERT_EQ(wait_process(pid), 0);
    std::filesystem::remove(floppy + "/qxbinven");
    ASSERT_EQ(client(script + "wait-text \"Select a Feature\" 60\n", env), 0);
    std::string report = slurp(ts + "/REPORT.TXT");
    EXPECT_NE(report.find("Items Added - 1"), std::string::npos) << report;
    EXPECT_NE(slurp(root + "/editor.log").find("report.txt"), std::string::npos);
    // The item is at home now.
    std::string items = slurp(root + "/pine/qxbinven");
    ASSERT_GE(items.size(), inv::SIZE);
    EXPECT_EQ(get_text(reinterpret_cast<const uint8_t*>(items.data()), inv::ITEMNUMBER,
                       inv::ITEMNUMBER_LEN),
              "MLD-7");
}

}  // namespace
}  // namespace pb::test
