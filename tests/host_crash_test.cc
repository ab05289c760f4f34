// A host command is one change of the site, all or nothing: ledgerd killed
// (SIGKILL) at random points of a run of new accounts and new orders, and
// the machine's power lost after a command (every write the host did not
// sync lost, file by file at random), leave a site that the integrity
// check finds sound, holding exactly the answered commands plus at most
// the one under way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "business/keys.h"
#include "business/records.h"
#include "host/host.h"
#include "host/site_check.h"
#include "host/site_journal.h"
#include "hostlink/hostlink.h"
#include "platform/process.h"
#include "testsupport/test_site.h"

namespace pb {
namespace {

namespace fs = std::filesystem;
using Rec = std::vector<uint8_t>;

// What the test asked for, in order.
struct Command {
    bool account;      // a new account, else a new order of an account
    std::string name;  // the account number
    int32_t amount = 0;
};

// A data file of the site, by its path inside the site folder; "" for the
// programs' folder (shared blocks, and the programs linked in from the
// build) and for anything but a plain file. The path is taken as written:
// a link is never followed, so the programs it names are never read or
// written over here (other tests run them at the same time).
std::string data_file(const fs::directory_entry& e, const std::string& dir) {
    if (e.is_symlink() || !e.is_regular_file()) return "";
    std::string rel = e.path().lexically_relative(dir).string();
    if (rel.empty() || rel.rfind("exe", 0) == 0 || rel.rfind("..", 0) == 0) return "";
    return rel;
}

// Every data file of the site.
std::map<std::string, std::string> site_files(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string rel = data_file(e, dir);
        if (rel.empty()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        out[rel] = ss.str();
    }
    return out;
}

void put_site_files(const std::string& dir, const std::map<std::string, std::string>& files) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string rel = data_file(e, dir);
        if (!rel.empty() && !files.count(rel)) fs::remove(e.path());
    }
    for (const auto& [rel, bytes] : files) {
        fs::create_directories(fs::path(dir + "/" + rel).parent_path());
        std::ofstream out(dir + "/" + rel, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
}

class HostCrash : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(site_.install(), 0);
        opt_.program = std::string(PARBOOK_BIN_DIR) + "/ledgerd";
        opt_.wait_step_ms = 20;
        opt_.max_wait_steps = 250;
        opt_.reply_timeout_ms = 10000;
    }
    void TearDown() override {
        link_.reset();
        for (int pid : pids_) {
            if (poll_process(pid, nullptr)) continue;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    bool join() {
        link_ = std::make_unique<HostLink>();
        HostLinkStatus st = link_->open("crash", "ann_pw", opt_);
        if (st != HostLinkStatus::ok) {
            ADD_FAILURE() << "joining: " << host_link_status_text(st);
            return false;
        }
        if (link_->started_pid() > 0) pids_.push_back(link_->started_pid());
        host_ = int(get_u32(link_->table(), slot::HANDLE));
        if (host_ <= 0) ADD_FAILURE() << "joined, but slot 0 names no host";
        return host_ > 0;
    }
    // Leaves the host; it ends with its last user (checkpoint, files closed).
    void leave() {
        link_.reset();
        for (int waited = 0; waited < 5000 && process_alive(host_); waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(process_alive(host_));
    }
    void kill_host() {
        kill(host_, SIGKILL);
        for (int waited = 0; waited < 5000 && process_alive(host_); waited += 10) {
            int st;
            poll_process(host_, &st);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        link_.reset();
    }

    // Runs one command: > 0 answered (its record number), 0 refused, -1
    // when the host did not answer.
    int32_t run(const Command& c) {
        uint8_t* s = link_->slot();
        if (!s) return -1;
        std::memset(s + slot::AREA, 0, slot::AREA_LEN);
        if (c.account) {
            Rec a(acct::SIZE, 0);
            put_text(a.data(), acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN, c.name);
            put_text(a.data(), acct::COMPANYNAME, acct::COMPANYNAME_LEN, "Firm " + c.name);
            put_text(a.data(), acct::PHONE, acct::PHONE_LEN, "555" + c.name);
            std::string key = key_account(c.name);
            s[slot::FILENO] = kFileAccounts;
            s[slot::COMMAND] = kCmdKeyedWrite;
            std::memcpy(s + slot::ARGS, key.c_str(), key.size() + 1);
            std::memcpy(s + slot::ARGS + key.size() + 1, a.data(), a.size());
        } else {
            Rec p(post::SIZE, 0);
            put_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN, c.name);
            put_i32(p.data(), post::DOCNUMBER, -1);
            p[post::POSTTYPE] = post::TYPE_ORDER;
            put_i32(p.data(), post::POSTDATE, int32_t(time(nullptr)));
            put_i32(p.data(), post::FULLAMOUNT, c.amount);
            put_i32(p.data(), post::NETAMOUNT, c.amount);
            s[slot::FILENO] = kFilePostings;
            s[slot::COMMAND] = kCmdWrite;
            put_i32(s, slot::RESULT, 0);
            std::memcpy(s + slot::DATA, p.data(), p.size());
        }
        if (link_->operate() != HostLinkStatus::ok) return -1;
        int32_t r = get_i32(s, slot::RESULT);
        return r > 0 ? r : 0;
    }

    // The next command of a random mix: new accounts, and orders of the
    // accounts made so far.
    Command next(std::mt19937& rng, const std::vector<std::string>& accounts) {
        if (accounts.empty() || rng() % 3 == 0)
            return Command{true, "C" + std::to_string(serial_++), 0};
        return Command{false, accounts[rng() % accounts.size()], int32_t(100 + rng() % 90000)};
    }

    // The site holds exactly the accounts and orders of `done`, plus at
    // most `maybe`, and is sound.
    void expect_site(const std::vector<Command>& done, const Command* maybe) {
        leave();
        SiteCheckReport r;
        EXPECT_TRUE(site_check(site_.dir(), &r)) << [&] {
            std::string all;
            for (const std::string& p : r.problems) all += p + "\n";
            return all;
        }();
        long accounts = 0, orders = 0;
        for (const Command& c : done) (c.account ? accounts : orders)++;
        long extra_a = maybe && maybe->account ? 1 : 0, extra_o = maybe && !maybe->account ? 1 : 0;
        EXPECT_GE(r.accounts, accounts);
        EXPECT_LE(r.accounts, accounts + extra_a);
        EXPECT_GE(r.postings, orders);
        EXPECT_LE(r.postings, orders + extra_o);
        // Each answered account has its record under its key; the one under
        // way has both or neither.
        ASSERT_TRUE(join());
        auto find = [&](const std::string& name) {
            uint8_t* s = link_->slot();
            std::memset(s + slot::AREA, 0, slot::AREA_LEN);
            s[slot::FILENO] = kFileAccounts;
            s[slot::COMMAND] = kCmdKeyedRead;
            std::string key = key_account(name);
            std::memcpy(s + slot::ARGS, key.c_str(), key.size() + 1);
            EXPECT_EQ(link_->operate(), HostLinkStatus::ok);
            bool found = get_i32(s, slot::RESULT) > 0;
            if (found) {
                EXPECT_EQ(get_text(s + slot::DATA, acct::COMPANYNAME, acct::COMPANYNAME_LEN),
                          "Firm " + name);
            }
            return found;
        };
        for (const Command& c : done) {
            if (c.account) {
                EXPECT_TRUE(find(c.name)) << c.name;
            }
        }
        if (extra_a) {
            EXPECT_EQ(find(maybe->name), r.accounts > accounts) << maybe->name;
        }
    }

    test::TempSite site_{"crash", "pbcrash"};
    HostLinkOptions opt_;
    std::unique_ptr<HostLink> link_;
    std::vector<int> pids_;
    int host_ = 0;
    int serial_ = 1;
};

TEST_F(HostCrash, KilledHostLeavesExactlyTheAnsweredCommands) {
    std::mt19937 rng(20261213);
    std::vector<Command> done;
    std::vector<std::string> accounts;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_TRUE(join());
        // The host dies at a random moment of the run.
        const int victim = host_;
        const int delay_ms = 5 + int(rng() % 60);
        std::thread killer([victim, delay_ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            kill(victim, SIGKILL);
        });
        std::unique_ptr<Command> in_flight;
        for (int i = 0; i < 400; ++i) {
            Command c = next(rng, accounts);
            int32_t r = run(c);
            if (r < 0) {
                in_flight = std::make_unique<Command>(c);
                break;
            }
            ASSERT_GT(r, 0) << "command refused";
            done.push_back(c);
            if (c.account) accounts.push_back(c.name);
        }
        killer.join();
        kill_host();
        ASSERT_TRUE(join());  // the next host finishes what was journaled
        expect_site(done, in_flight.get());
        leave();
        // An account under way that was made counts from here on.
        if (in_flight && in_flight->account) {
            SiteCheckReport r;
            site_check(site_.dir(), &r);
            long made = 0;
            for (const Command& c : done) made += c.account ? 1 : 0;
            if (r.accounts > made) {
                done.push_back(*in_flight);
                accounts.push_back(in_flight->name);
            }
        } else if (in_flight) {
            SiteCheckReport r;
            site_check(site_.dir(), &r);
            long made = 0;
            for (const Command& c : done) made += c.account ? 0 : 1;
            if (r.postings > made) done.push_back(*in_flight);
        }
    }
}

TEST_F(HostCrash, PowerLossKeepsExactlyTheJournaledCommands) {
    std::mt19937 rng(777);
    // The programs the site links to are shared with every other test.
    const auto program_time = fs::last_write_time(opt_.program);
    ASSERT_TRUE(join());
    // The host's start took a checkpoint: every file is on the disk now.
    std::map<std::string, std::string> on_disk = site_files(site_.dir());
    std::vector<Command> done;
    std::vector<std::string> accounts;
    // The files as the host left them after each answered command: what
    // reached the system's cache, of which only the synced journal is sure
    // to be on the disk.
    std::vector<std::map<std::string, std::string>> after;
    for (int i = 0; i < 24; ++i) {
        Command c = next(rng, accounts);
        ASSERT_GT(run(c), 0);
        done.push_back(c);
        if (c.account) accounts.push_back(c.name);
        after.push_back(site_files(site_.dir()));
    }
    kill_host();
    for (int trial = 0; trial < 5; ++trial) {
        size_t k = rng() % after.size();
        SCOPED_TRACE(testing::Message() << "power lost after command " << k + 1);
        // Each file is found either as the last checkpoint left it or as
        // the host wrote it; the journal as synced.
        std::map<std::string, std::string> disk;
        std::set<std::string> names;
        for (const auto& [n, b] : on_disk) names.insert(n);
        for (const auto& [n, b] : after[k]) names.insert(n);
        for (const std::string& n : names) {
            bool synced = n == kSiteJournalName;
            bool newer = synced || rng() % 2;
            const auto& from = newer ? after[k] : on_disk;
            auto it = from.find(n);
            if (it != from.end()) disk[n] = it->second;
        }
        put_site_files(site_.dir(), disk);
        ASSERT_TRUE(join());
        std::vector<Command> expected(done.begin(), done.begin() + long(k) + 1);
        expect_site(expected, nullptr);
        leave();
    }
    EXPECT_EQ(fs::last_write_time(opt_.program), program_time)
        << "the host program was written over";
}

}  // namespace
}  // namespace pb
