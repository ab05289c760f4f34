// ledgerd as a separate process: started by the host link library, shared by
// several users, ending with the last of them or on SIGTERM.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "business/keys.h"
#include "business/records.h"
#include "host/host.h"
#include "hostlink/hostlink.h"
#include "platform/host_ipc.h"
#include "platform/process.h"
#include "testsupport/test_site.h"

namespace pb {
namespace {

namespace fs = std::filesystem;

// Waits in short bounded steps for a condition.
bool eventually(const std::function<bool()>& cond, int max_ms = 5000) {
    // Checks every 10 ms, so the default 5000 ms allows 500 checks. The check after the loop still
    // counts a condition that turned true during the last sleep.
    for (int waited = 0; waited < max_ms; waited += 10) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// Each test runs against its own installed temporary site. Every link made by join stays in
// links_, and every host pid a link started goes to pids_, so TearDown can close the links and
// then reap or kill what remains.
class HostProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("PARBOOK_ROOT", root_.c_str(), 1);
        ASSERT_EQ(site.install(), 0);
        opt_.program = std::string(PARBOOK_BIN_DIR) + "/ledgerd";
        // 250 steps of 20 ms give the link up to 5000 ms in each of its waits.
        opt_.wait_step_ms = 20;
        opt_.max_wait_steps = 250;
        opt_.reply_timeout_ms = 10000;
    }
    void TearDown() override {
        // The links are destroyed before any host pid is looked at.
        links_.clear();
        for (int pid : pids_) {
            // A host that poll_process reports as ended is skipped. Any other is killed and waited
            // for, so no host from the test is left running.
            if (poll_process(pid, nullptr)) continue;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Every user opens site "links" with user key "ann_pw". The status is checked against want,
    // but the link is returned anyway, so a refused join can still be inspected. Only a link that
    // started a host reports a started pid above 0.
    HostLink* join(HostLinkStatus want = HostLinkStatus::ok) {
        links_.push_back(std::make_unique<HostLink>());
        HostLink* l = links_.back().get();
        EXPECT_EQ(l->open("links", "ann_pw", opt_), want);
        if (l->started_pid() > 0) pids_.push_back(l->started_pid());
        return l;
    }
    // Slot 0 of the table holds the host's pid in its HANDLE field; the first test compares it
    // with the pid the first link started.
    int host_pid(HostLink* l) { return int(get_u32(l->table(), slot::HANDLE)); }
    // Counts as ended once poll_process reports the pid finished or the process no longer exists,
    // within eventually's 5000 ms.
    bool host_ended(int pid) {
        return eventually([&] {
            int st;
            return poll_process(pid, &st) || !process_alive(pid);
        });
    }

    // The request is built in the link's own slot: file number, command, then the key with its NUL
    // in ARGS and the record right behind it. For "0201ACME" the record begins 9 bytes into ARGS.
    // Returns -3 without a slot, -2 when the operation fails, and otherwise the RESULT field the
    // host wrote.
    static int32_t keyed_write(HostLink* l, const std::string& key,
                               const std::vector<uint8_t>& rec) {
        uint8_t* s = l->slot();
        if (s == nullptr) return -3;
        // Clearing the area first keeps bytes of an earlier, longer request out of this one.
        std::memset(s + slot::AREA, 0, slot::AREA_LEN);
        s[slot::FILENO] = kFileAccounts;
        s[slot::COMMAND] = kCmdKeyedWrite;
        std::memcpy(s + slot::ARGS, key.c_str(), key.size() + 1);
        std::memcpy(s + slot::ARGS + key.size() + 1, rec.data(), rec.size());
        if (l->operate() != HostLinkStatus::ok) return -2;
        return get_i32(s, slot::RESULT);
    }
    // Uses the same layout as keyed_write, with the key alone. The company name is taken from the
    // DATA area the host filled, and it is assigned even when RESULT is negative.
    static int32_t keyed_read(HostLink* l, const std::string& key, std::string* company) {
        uint8_t* s = l->slot();
        if (s == nullptr) return -3;
        std::memset(s + slot::AREA, 0, slot::AREA_LEN);
        s[slot::FILENO] = kFileAccounts;
        s[slot::COMMAND] = kCmdKeyedRead;
        std::memcpy(s + slot::ARGS, key.c_str(), key.size() + 1);
        if (l->operate() != HostLinkStatus::ok) return -2;
        *company = get_text(s + slot::DATA, acct::COMPANYNAME, acct::COMPANYNAME_LEN);
        return get_i32(s, slot::RESULT);
    }
    // A zero-filled account record of acct::SIZE bytes with only the number and company name set.
    static std::vector<uint8_t> account(const std::string& no, const std::string& company) {
        std::vector<uint8_t> a(acct::SIZE, 0);
        put_text(a.data(), acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN, no);
        put_text(a.data(), acct::COMPANYNAME, acct::COMPANYNAME_LEN, company);
        return a;
    }

    // site is declared first, so it is constructed before root_ and site_ read from it.
    test::TempSite site{"links", "pbhostsc"};
    std::string root_ = site.root(), site_ = site.dir();
    HostLinkOptions opt_;
    std::vector<std::unique_ptr<HostLink>> links_;
    std::vector<int> pids_;
};

TEST_F(HostProcess, TwoUsersShareTheHostWhichEndsWithTheLast) {
    // The first user finds no host, so it starts one and reports that host's pid, which slot 0
    // also names.
    HostLink* a = join();
    ASSERT_TRUE(a->is_open());
    int pid = a->started_pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(host_pid(a), pid);
    EXPECT_EQ(get_text(a->table(), slot::FOLDER, slot::FOLDER_LEN), "\\links");
    HostLink* b = join();
    EXPECT_EQ(b->started_pid(), 0);  // found the running host
    EXPECT_NE(a->slot_number(), b->slot_number());
    EXPECT_EQ(get_text(b->slot(), slot::FOLDER, slot::FOLDER_LEN), "\\links");
    EXPECT_EQ(get_text(b->slot(), slot::USERKEY, slot::USERKEY_LEN), "ann_pw");

    // The results follow the order of the writes, 1 then 2. A read by the other user returns the
    // same value, so both users reach one shared file.
    EXPECT_EQ(keyed_write(a, "0201ACME", account("ACME", "Acme Frames")), 1);
    EXPECT_EQ(keyed_write(b, "0201BETA", account("BETA", "Beta Golf")), 2);
    std::string company;
    EXPECT_EQ(keyed_read(b, "0201ACME", &company), 1);
    EXPECT_EQ(company, "Acme Frames");
    EXPECT_EQ(keyed_read(a, "0201BETA", &company), 2);
    EXPECT_EQ(company, "Beta Golf");

    // After a leaves, the host still serves b. Only when b also leaves does the host end, with
    // exit code 0.
    a->close();
    EXPECT_FALSE(b->host_gone());
    EXPECT_EQ(keyed_read(b, "0201ACME", &company), 1);
    b->close();
    ASSERT_TRUE(host_ended(pid));
    int status = -1;
    EXPECT_EQ(wait_process(pid), 0);
    (void)status;

    // A later user starts a fresh host that finds the records.
    HostLink* c = join();
    ASSERT_TRUE(c->is_open());
    EXPECT_GT(c->started_pid(), 0);
    // The record b wrote before the first host ended is found by the new host.
    EXPECT_EQ(keyed_read(c, "0201BETA", &company), 2);
}

TEST_F(HostProcess, The99thUserIsIgnored) {
    // User slots run from 1 to 98: slot 0 belongs to the host, and 99 is refused in
    // ChannelRulesAreEnforced. These 98 joins fill every user slot.
    for (int i = 0; i < 98; ++i) ASSERT_TRUE(join()->is_open()) << i;
    HostLink* extra = join(HostLinkStatus::no_slot);
    EXPECT_FALSE(extra->is_open());
    // A released slot is taken by the next user.
    int freed = links_[40]->slot_number();
    // links_[40] is the 41st user. After it closes, its slot number is the one the next join
    // receives.
    links_[40]->close();
    HostLink* again = join();
    EXPECT_EQ(again->slot_number(), freed);
}

TEST_F(HostProcess, ChannelRulesAreEnforced) {
    HostLink* a = join();
    ASSERT_TRUE(a->is_open());
    int pid = host_pid(a);

    // A raw user: registers, then tries to use and release a's slot.
    int fd = host_connect(site_);
    ASSERT_GE(fd, 0);
    HostMsg r;
    // Registering with handle 99999 returns the new slot number in result, and that slot's HANDLE
    // field in the shared table then reads 99999.
    ASSERT_TRUE(host_send(fd, HostMsg{kHostMsgRegister, 99999, 0, 0}));
    ASSERT_EQ(host_recv(fd, &r, 5000), 1);
    int own = r.result;
    ASSERT_GT(own, 0);
    EXPECT_EQ(get_u32(a->table() + size_t(own) * slot::SIZE, slot::HANDLE), 99999u);
    // Operating on a's slot and unregistering it from this connection both get a reply of -1,
    // because the slot was registered by a different connection.
    for (uint32_t type : {kHostMsgOperation, kHostMsgUnregister}) {
        ASSERT_TRUE(host_send(fd, HostMsg{type, uint32_t(a->slot_number()), 0, 0}));
        ASSERT_EQ(host_recv(fd, &r, 5000), 1);
        EXPECT_EQ(r.type, kHostMsgReply);
        EXPECT_EQ(r.result, -1) << type;
    }
    // Slot 0, slot 99 and the largest uint32 are all refused with -1.
    for (uint32_t bad_slot : {0u, 99u, 0xFFFFFFFFu}) {
        ASSERT_TRUE(host_send(fd, HostMsg{kHostMsgOperation, bad_slot, 0, 0}));
        ASSERT_EQ(host_recv(fd, &r, 5000), 1);
        EXPECT_EQ(r.result, -1);
    }
    // a's slot still carries this test process's pid, so the refused unregister did not release
    // it.
    EXPECT_EQ(get_u32(a->slot(), slot::HANDLE), uint32_t(getpid()));

    // Its connection closes without unregistering: the slot is released.
    close(fd);
    // The host notices the closed connection and zeroes that slot's HANDLE.
    EXPECT_TRUE(eventually(
        [&] { return get_u32(a->table() + size_t(own) * slot::SIZE, slot::HANDLE) == 0; }));

    // A message of no known type ends that connection only.
    fd = host_connect(site_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(host_send(fd, HostMsg{7777, 1, 2, 3}));
    // A result of 0 from host_recv means the host closed the connection without replying.
    EXPECT_EQ(host_recv(fd, &r, 5000), 0);
    close(fd);

    // A second host for the same site gives up at once and leaves slot 0.
    SpawnOptions so;
    so.cwd = site_;
    // Started directly in the site folder, not through a link.
    int second = spawn_process({opt_.program}, so);
    ASSERT_GT(second, 0);
    pids_.push_back(second);
    // It exits with code 1, and slot 0 still names the first host.
    EXPECT_EQ(wait_process(second), 1);
    EXPECT_EQ(host_pid(a), pid);

    std::string company;
    // A key that was never written reads as -1, and getting that reply shows the host still serves
    // a after all of the above.
    EXPECT_EQ(keyed_read(a, "0201NONE", &company), -1);
}

TEST_F(HostProcess, SigtermNotifiesUsersAndTheHostEndsWhenTheyLeave) {
    HostLink* a = join();
    HostLink* b = join();
    ASSERT_TRUE(a->is_open() && b->is_open());
    int pid = host_pid(a);
    EXPECT_FALSE(a->host_gone());
    // After SIGTERM both users see host_gone, yet the process stays alive until they close; it
    // then exits with code 0.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_TRUE(eventually([&] { return a->host_gone() && b->host_gone(); }));
    // Its files are closed: requests get an error reply, nothing is written.
    EXPECT_EQ(keyed_write(a, "0201LATE", account("LATE", "Late")), -1);
    EXPECT_FALSE(fs::exists(site_ + "/qxbaccts"));
    EXPECT_TRUE(process_alive(pid));
    a->close();
    b->close();
    ASSERT_TRUE(host_ended(pid));
    EXPECT_EQ(wait_process(pid), 0);
}

TEST_F(HostProcess, ACrashedHostIsNoticedAndReplaced) {
    HostLink* a = join();
    ASSERT_TRUE(a->is_open());
    int pid = host_pid(a);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // After SIGKILL the link sees the host gone, and operate reports host_gone.
    EXPECT_TRUE(eventually([&] { return a->host_gone(); }));
    EXPECT_EQ(a->operate(), HostLinkStatus::host_gone);
    ASSERT_TRUE(host_ended(pid));
    // Slot 0 still names the dead process; the next user starts a new host.
    HostLink* b = join();
    ASSERT_TRUE(b->is_open());
    EXPECT_GT(b->started_pid(), 0);
    // The new host has a different pid from the dead one.
    EXPECT_NE(host_pid(b), pid);
}

TEST_F(HostProcess, TheHostKeepsNoDescriptorOfTheUserThatStartedIt) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);  // not close-on-exec, like a server's client socket
    HostLink* a = join();
    ASSERT_TRUE(a->is_open());
    close(p[1]);
    pollfd pf{p[0], POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 5000), 1);  // end of file: nobody else holds the write end
    char c;
    // A read of 0 confirms end of file. If the started host held the inherited write end, poll
    // would instead time out and return 0.
    EXPECT_EQ(read(p[0], &c, 1), 0);
    close(p[0]);
}

// pbsite: the site folder the host runs in, its users and its check.
class SiteTool : public ::testing::Test {
  protected:
    // The pbsite child started by std::system inherits PARBOOK_ROOT, and "create golf" then makes
    // root_/golf.
    void SetUp() override { setenv("PARBOOK_ROOT", root_.c_str(), 1); }
    // Output is discarded. The exit code is returned when pbsite exited normally, and -1
    // otherwise, for instance after a signal.
    static int run(const std::string& args) {
        std::string cmd = std::string(PARBOOK_BIN_DIR) + "/pbsite " + args + " >/dev/null 2>&1";
        int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    static std::string slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    test::ScratchDir scratch_{"pbsitetool"};
    // scratch_ is declared first, so root_ can read from it.
    std::string root_ = scratch_.root();
};

TEST_F(SiteTool, CreateAddUserAndCheck) {
    ASSERT_EQ(run("create golf"), 0);
    std::string site = root_ + "/golf";
    for (const char* d :
         {"ORDERS", "PAYMENTS", "TOPRINT", "STATEMENTS", "IMPEXP", "QUICKEN", "exe"})
        EXPECT_TRUE(fs::is_directory(site + "/" + d)) << d;
    EXPECT_TRUE(fs::exists(site + "/exe/ledgerd"));
    EXPECT_TRUE(fs::exists(site + "/qxkkeys"));
    EXPECT_EQ(slurp(site + "/users.txt"), "");
    // rfind with position 0 matches only at the start, so this checks that startup.dat begins with
    // "1,1,golf,,".
    EXPECT_EQ(slurp(site + "/startup.dat").rfind("1,1,golf,,", 0), 0u);

    // Expected codes: 0 for success, 1 for a refused name, password, rights or site, and 2 for a
    // missing argument or unknown command.
    struct Case {
        std::string args;
        int status;
    } cases[] = {
        {"adduser golf ann first OTHER", 0},
        {"adduser golf ann secret 'ADMIN WS'", 0},  // replaces ann's line: one password per user
        {"adduser golf ann secret 'ADMIN WS'", 0},  // the same line again changes nothing
        {"adduser golf 'b*b' pw X", 1},             // '*' ends the key in users.txt
        {"adduser golf a_b pw X", 1},               // "a_b"/"pw" would be "a"/"b_pw"
        {"adduser golf 'a,b' pw X", 1},             // the logon splits at commas
        {"adduser golf bob 'p,w' X", 1},
        {"adduser golf bob 'p*w' X", 1},
        {"adduser golf bob pw ''", 1},  // a line without rights
        {"adduser golf bob pw 'A,B'", 1},
        {"adduser nosuch ann pw X", 1},
        {"adduser ../etc ann pw X", 1},
        {"adduser golf ann", 2},
        {"frobnicate golf", 2},
        {"--help", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.args), c.status) << c.args;
    // Only ann's last line is left: her name and password joined by '_', then '*' and her rights.
    // No refused case wrote anything.
    EXPECT_EQ(slurp(site + "/users.txt"), "ann_secret*ADMIN WS\n");

    // A second create keeps the site's own data.
    std::ofstream(site + "/startup.dat") << "55,66,golf,,4\n";
    // The second create returns 0 and leaves both the edited startup.dat and users.txt as they
    // were.
    ASSERT_EQ(run("create golf"), 0);
    EXPECT_EQ(slurp(site + "/startup.dat"), "55,66,golf,,4\n");
    EXPECT_EQ(slurp(site + "/users.txt"), "ann_secret*ADMIN WS\n");

    // The site as created and edited passes the check before the damaged file is written.
    EXPECT_EQ(run("check golf"), 0);
    // A partial record at the end of a record file is damage.
    std::ofstream(site + "/qxbaccts", std::ios::binary) << std::string(503, 'a');
    EXPECT_EQ(run("check golf"), 1);
}

}  // namespace
}  // namespace pb
