// Starting and ending the database host while users come and go: users are
// separate processes (as the servers are), started together or one right
// after another, so that logons meet a host that is starting, a host that
// another logon is starting at the same moment, and a host that is ending.
// Every logon must get a working slot and every request its answer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "business/keys.h"
#include "business/records.h"
#include "host/host.h"
#include "hostlink/hostlink.h"
#include "platform/host_ipc.h"
#include "platform/process.h"
#include "platform/shared_block.h"
#include "testsupport/test_site.h"

namespace pb {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSite = "races";

// Exit codes of a user process: 0 all well, else what went wrong first.
enum UserFault {
    kFine = 0,
    kJoinFailed = 10,     // + HostLinkStatus
    kNoHostInSlot0 = 30,  // slot 0 does not name a live host after joining
    kWriteFailed = 31,    // keyed write not carried out or wrong result
    kReadFailed = 32,     // keyed read back gave another record
    kSlotLost = 33,       // the own slot no longer holds this user
    kBadWait = 40,
};

std::vector<uint8_t> account(const std::string& no, const std::string& company) {
    std::vector<uint8_t> a(acct::SIZE, 0);
    put_text(a.data(), acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN, no);
    put_text(a.data(), acct::COMPANYNAME, acct::COMPANYNAME_LEN, company);
    return a;
}

// One session of a user: join, then `ops` keyed writes each read back,
// checking that the slot table still names this user and a live host.
int user_session(const HostLinkOptions& opt, const std::string& name, int ops) {
    HostLink link;
    HostLinkStatus st = link.open(kSite, "ann_pw", opt);
    if (st != HostLinkStatus::ok) return kJoinFailed + int(st);
    uint32_t me = uint32_t(getpid());
    for (int k = 0; k < ops; ++k) {
        if (!host_running(link.table())) return kNoHostInSlot0;
        uint8_t* s = link.slot();
        if (get_u32(s, slot::HANDLE) != me) return kSlotLost;
        std::string no = name + "-" + std::to_string(k);
        std::string company = "Company " + no;
        std::string key = key_account(no);
        std::vector<uint8_t> rec = account(no, company);
        std::memset(s + slot::AREA, 0, slot::AREA_LEN);
        s[slot::FILENO] = kFileAccounts;
        s[slot::COMMAND] = kCmdKeyedWrite;
        std::memcpy(s + slot::ARGS, key.c_str(), key.size() + 1);
        std::memcpy(s + slot::ARGS + key.size() + 1, rec.data(), rec.size());
        if (link.operate() != HostLinkStatus::ok || get_i32(s, slot::RESULT) < 1)
            return kWriteFailed;
        std::memset(s + slot::AREA, 0, slot::AREA_LEN);
        s[slot::FILENO] = kFileAccounts;
        s[slot::COMMAND] = kCmdKeyedRead;
        std::memcpy(s + slot::ARGS, key.c_str(), key.size() + 1);
        if (link.operate() != HostLinkStatus::ok || get_i32(s, slot::RESULT) < 1 ||
            get_text(s + slot::DATA, acct::COMPANYNAME, acct::COMPANYNAME_LEN) != company)
            return kReadFailed;
    }
    if (get_u32(link.slot(), slot::HANDLE) != me) return kSlotLost;
    link.close();
    return kFine;
}

class HostRace : public ::testing::Test {
  protected:
    void SetUp() override {
        // Hosts started by the user processes outlive them; they become
        // this process's children, so that every one of them is ended here.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        setenv("PARBOOK_ROOT", root_.c_str(), 1);
        ASSERT_EQ(site.install(), 0);
        opt_.program = std::string(PARBOOK_BIN_DIR) + "/ledgerd";
        opt_.wait_step_ms = 20;
        opt_.max_wait_steps = 500;  // 10 s
        opt_.reply_timeout_ms = 10000;
    }
    void TearDown() override {
        kill_children();
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // Kills and reaps every process whose parent is this one.
    static void kill_children() {
        for (int round = 0; round < 50; ++round) {
            std::vector<int> kids;
            for (const auto& e : fs::directory_iterator("/proc")) {
                std::string name = e.path().filename();
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                std::ifstream f(e.path() / "stat");
                std::string line;
                if (!std::getline(f, line)) continue;
                size_t close = line.rfind(')');
                if (close == std::string::npos) continue;
                std::istringstream rest(line.substr(close + 2));
                char state;
                int ppid = 0;
                rest >> state >> ppid;
                if (ppid == getpid()) kids.push_back(std::stoi(name));
            }
            if (kids.empty()) return;
            for (int pid : kids) kill(pid, SIGKILL);
            for (int pid : kids) waitpid(pid, nullptr, 0);
        }
    }

    // Forks a user process that waits for the pipe `gate` to close, runs `sessions`
    // sessions one after another and exits with the first fault.
    int fork_user(const int gate[2], const std::string& name, int sessions, int ops) {
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char c;
            if (read(gate[0], &c, 1) != 0) _exit(kBadWait);
            for (int i = 0; i < sessions; ++i) {
                int r = user_session(opt_, name + "s" + std::to_string(i), ops);
                if (r != kFine) _exit(r);
            }
            _exit(kFine);
        }
        return pid;
    }

    // True once the process `pid` is in a timed sleep (bounded: 10 s); read
    // from the system call it is blocked in.
    static bool sleeping_between_attempts(int pid) {
        const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
        for (int i = 0; i < 10000; ++i) {
            std::ifstream f(path);
            long call = -1;
            if (f >> call && (call == SYS_clock_nanosleep || call == SYS_nanosleep)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Waits for a user process; its fault code, or -1 when it did not exit.
    static int user_result(int pid) {
        int st = 0;
        if (waitpid(pid, &st, 0) != pid) return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
    }

    test::TempSite site{kSite, "pbhostrace"};
    std::string root_ = site.root(), site_ = site.dir();
    HostLinkOptions opt_;
};

// Several logons find no host and start one at the same moment; the round
// after starts while the previous round's host is ending. Every user must
// join one live host, keep its slot and have every request carried out.
TEST_F(HostRace, SimultaneousLogonsAgainstNoHostOrAnEndingHostAllJoin) {
    constexpr int kRounds = 20, kUsers = 4;
    for (int round = 0; round < kRounds; ++round) {
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<int> pids;
        for (int u = 0; u < kUsers; ++u)
            pids.push_back(
                fork_user(gate, "R" + std::to_string(round) + "U" + std::to_string(u), 1, 3));
        close(gate[0]);
        close(gate[1]);  // all start now
        for (size_t u = 0; u < pids.size(); ++u)
            EXPECT_EQ(user_result(pids[u]), kFine) << "round " << round << " user " << u;
        if (HasFailure()) break;
    }
    // The last host ends with its last user and leaves slot 0 empty.
    SharedBlock share;
    ASSERT_TRUE(open_shared_block(site_, kLedgerShareName, kLedgerShareSize, false, &share));
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = get_u32(share.data(), slot::HANDLE) == 0;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended);
}

// Users whose sessions come and go in tight succession: the host keeps
// ending as the last session leaves while the next logon is joining.
TEST_F(HostRace, SessionsComingAndGoingNeverMeetAnEndingHost) {
    constexpr int kUsers = 3, kSessions = 25;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<int> pids;
    for (int u = 0; u < kUsers; ++u)
        pids.push_back(fork_user(gate, "C" + std::to_string(u), kSessions, 1));
    close(gate[0]);
    close(gate[1]);
    for (size_t u = 0; u < pids.size(); ++u) EXPECT_EQ(user_result(pids[u]), kFine) << "user " << u;
}

// A second ledgerd started for a site that has a host leaves at once and
// changes nothing: not the slot table, not the inventory table, not the
// counters file; the first host's user goes on working.
TEST_F(HostRace, ASecondHostLeavesTheSiteUntouched) {
    HostLink link;
    ASSERT_EQ(link.open(kSite, "ann_pw", opt_), HostLinkStatus::ok);
    SharedBlock inventory;
    ASSERT_TRUE(open_shared_block(site_, kInventoryName, kInventorySize, false, &inventory));
    // Marks in the user's slot and the inventory table that a start-up
    // would clear.
    std::memset(link.slot() + slot::DATA, 0x5A, 64);
    std::memset(inventory.data(), 0xA5, 20);
    std::vector<uint8_t> table(link.table(), link.table() + kLedgerShareSize);
    std::vector<uint8_t> stock(inventory.data(), inventory.data() + kInventorySize);
    auto slurp = [](const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    std::string counters = slurp(site_ + "/startup.dat");

    SpawnOptions so;
    so.cwd = site_;
    int second = spawn_process({opt_.program}, so);
    ASSERT_GT(second, 0);
    EXPECT_EQ(wait_process(second), 1);
    EXPECT_TRUE(std::equal(table.begin(), table.end(), link.table()));
    EXPECT_TRUE(std::equal(stock.begin(), stock.end(), inventory.data()));
    EXPECT_EQ(slurp(site_ + "/startup.dat"), counters);

    uint8_t* s = link.slot();
    std::string key = key_account("KEEP");
    std::memset(s + slot::AREA, 0, slot::AREA_LEN);
    s[slot::FILENO] = kFileAccounts;
    s[slot::COMMAND] = kCmdKeyedRead;
    std::memcpy(s + slot::ARGS, key.c_str(), key.size() + 1);
    EXPECT_EQ(link.operate(), HostLinkStatus::ok);
    EXPECT_EQ(get_i32(s, slot::RESULT), -1);
    link.close();
}

// A host told to end (SIGTERM) refuses new users while its own are still
// attached; a logon in that time waits it out and gets a fresh host.
TEST_F(HostRace, ALogonDuringANotifiedShutdownGetsAFreshHost) {
    HostLink first;
    ASSERT_EQ(first.open(kSite, "ann_pw", opt_), HostLinkStatus::ok);
    int old_host = int(get_u32(first.table(), slot::HANDLE));
    ASSERT_EQ(kill(old_host, SIGTERM), 0);
    for (int i = 0; i < 500 && !first.host_gone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(first.host_gone());
    // The notified host lives on until its user leaves: the user leaves
    // while the logon below is waiting.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    int pid = fork_user(gate, "N", 1, 2);
    close(gate[0]);
    close(gate[1]);
    // Its logon has met the ending host once it sleeps: the only sleep
    // between the gate and a joined host is the wait between attempts,
    // and every attempt while `first` stays is refused.
    ASSERT_TRUE(sleeping_between_attempts(pid)) << "the logon never waited";
    first.close();
    EXPECT_EQ(user_result(pid), kFine);
}

// A host that cannot start up is started once per wait step, not over and
// over, and the logon gives up when the wait is over.
TEST_F(HostRace, AHostThatCannotStartIsStartedOncePerStep) {
    std::string script = root_ + "/failing-host";
    std::string count = root_ + "/starts";
    {
        std::ofstream f(script);
        f << "#!/bin/sh\necho x >> '" << count << "'\nexit 1\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    HostLinkOptions opt = opt_;
    opt.program = script;
    opt.wait_step_ms = 100;
    opt.max_wait_steps = 3;
    HostLink link;
    EXPECT_EQ(link.open(kSite, "ann_pw", opt), HostLinkStatus::start_timeout);
    std::ifstream in(count);
    int starts = 0;
    for (std::string line; std::getline(in, line);) ++starts;
    EXPECT_GE(starts, 1);
    EXPECT_LE(starts, 4);
}

}  // namespace
}  // namespace pb
