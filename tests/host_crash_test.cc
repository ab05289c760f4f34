// A host command is one change of the site, all or nothing: ledgerd killed
// (SIGKILL) at random points of a run of new accounts, new orders,
// payments with their application (part of an order paid, its payment
// history line, the account's amounts) and archive passes, and the
// machine's power lost after a command (every write the host did not sync
// lost, file by file at random), leave a site that the integrity check
// finds sound, holding exactly the answered commands plus at most the one
// under way, made whole or not at all -- the money included. pbsite check
// finishes what a stopped host left in the site journal, and leaves the
// journal of a host that serves.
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
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "business/keys.h"
#include "business/records.h"
#include "host/host.h"
#include "host/record_io.h"
#include "host/site_check.h"
#include "host/site_journal.h"
#include "hostlink/hostlink.h"
#include "platform/dos_path.h"
#include "platform/process.h"
#include "testsupport/test_site.h"

namespace pb {
namespace {

namespace fs = std::filesystem;
using Rec = std::vector<uint8_t>;

// What the test asks the host for.
enum class Kind {
    account,  // a new account
    order,    // a new order of an account
    payment,  // a new payment of an order's account (its posting only)
    apply,    // the application of the last payment: part of its order paid
    archive,  // the documents of the postings taken into the archive
};
struct Command {
    Kind kind;
    std::string name;  // the account number
    int32_t amount = 0;
    size_t order = 0;    // payment: the order it pays (index in the model)
    size_t payment = 0;  // apply: the payment applied (index in the model)
};

// A document the client stored for a posting (its path, its bytes).
struct Doc {
    std::string path;
    std::string bytes;
    bool must_archive = false;  // an answered archive pass came after it
};

struct OrderModel {
    std::string name;  // its account
    int32_t recno = 0;
    int32_t due = 0;
    int32_t applied = 0;            // by the answered applications
    std::vector<std::string> refs;  // their payments, in order
    Doc doc;
};

struct PaymentModel {
    enum State { waiting, applied, abandoned };
    int32_t recno = 0;
    size_t order = 0;
    int32_t amount = 0;
    std::string ref;
    State state = waiting;
    Doc doc;
};

// What the site holds after the answered commands.
struct Model {
    std::vector<std::string> accounts;
    std::vector<OrderModel> orders;
    std::vector<PaymentModel> payments;
    long postings = 0;
    std::optional<size_t> to_apply;  // a payment whose application comes next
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

// pbsite's exit status and what it printed.
struct ToolRun {
    int status = -1;
    std::string out;
};

ToolRun pbsite(const std::string& args) {
    std::string cmd = std::string(PARBOOK_BIN_DIR) + "/pbsite " + args + " 2>&1";
    ToolRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The names of the files that differ between two pictures of a site.
std::set<std::string> changed_files(const std::map<std::string, std::string>& a,
                                    const std::map<std::string, std::string>& b) {
    std::set<std::string> out;
    for (const auto& [n, bytes] : a) {
        auto it = b.find(n);
        if (it == b.end() || it->second != bytes) out.insert(n);
    }
    for (const auto& [n, bytes] : b)
        if (!a.count(n)) out.insert(n);
    return out;
}

bool same_name(std::string a, std::string b) {
    for (char& c : a) c = char(std::tolower(uint8_t(c)));
    for (char& c : b) c = char(std::tolower(uint8_t(c)));
    return a == b;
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

    // Runs one command: > 0 answered (an account's or posting's record
    // number, 1 for the others), 0 refused, -1 when the host did not
    // answer.
    int32_t run(const Command& c) {
        uint8_t* s = link_->slot();
        if (!s) return -1;
        std::memset(s + slot::AREA, 0, slot::AREA_LEN);
        switch (c.kind) {
            case Kind::account: {
                Rec a(acct::SIZE, 0);
                put_text(a.data(), acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN, c.name);
                put_text(a.data(), acct::COMPANYNAME, acct::COMPANYNAME_LEN, "Firm " + c.name);
                put_text(a.data(), acct::PHONE, acct::PHONE_LEN, "555" + c.name);
                std::string key = key_account(c.name);
                s[slot::FILENO] = kFileAccounts;
                s[slot::COMMAND] = kCmdKeyedWrite;
                std::memcpy(s + slot::ARGS, key.c_str(), key.size() + 1);
                std::memcpy(s + slot::ARGS + key.size() + 1, a.data(), a.size());
                break;
            }
            case Kind::order:
            case Kind::payment: {
                const bool order = c.kind == Kind::order;
                Rec p(post::SIZE, 0);
                put_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN, c.name);
                put_i32(p.data(), post::DOCNUMBER, -1);
                p[post::POSTTYPE] = order ? post::TYPE_ORDER : post::TYPE_PAYMENT;
                put_i32(p.data(), post::POSTDATE, int32_t(time(nullptr)));
                put_i32(p.data(), post::FULLAMOUNT, c.amount);
                put_i32(p.data(), post::NETAMOUNT, c.amount);
                put_i16(p.data(), post::ARCHLENGTH, -1);  // its document is a file
                if (!order)
                    put_text(p.data(), post::POSTREF, post::POSTREF_LEN,
                             "R" + std::to_string(serial_++));
                s[slot::FILENO] = kFilePostings;
                s[slot::COMMAND] = kCmdWrite;
                put_i32(s, slot::RESULT, 0);
                std::memcpy(s + slot::DATA, p.data(), p.size());
                break;
            }
            case Kind::apply: {
                const PaymentModel& pm = model_.payments[c.payment];
                std::string name = "\\PAYMENTS\\" + fs::path(pm.doc.path).filename().string();
                s[slot::FILENO] = kFilePostings;
                s[slot::COMMAND] = kCmdPaymentHistory;
                std::memcpy(s + slot::ARGS, name.c_str(), name.size() + 1);
                put_i32(s, slot::ARGS + name.size() + 1, pm.recno);
                break;
            }
            case Kind::archive:
                s[slot::FILENO] = kFilePostings;
                s[slot::COMMAND] = kCmdArchive;
                break;
        }
        if (link_->operate() != HostLinkStatus::ok) return -1;
        if (c.kind == Kind::apply || c.kind == Kind::archive) return 1;
        int32_t r = get_i32(s, slot::RESULT);
        return r > 0 ? r : 0;
    }

    Rec read_posting(int32_t n) {
        Rec p(post::SIZE, 0);
        EXPECT_TRUE(record_read(postings_path(), p.data(), n, post::SIZE)) << "posting " << n;
        return p;
    }
    std::string postings_path() const {
        return resolve_below(site_.dir(), record_file(kFilePostings)->name);
    }

    // Takes an answered command into the model, with the client's part
    // of it: the document of a new order, the application list of a new
    // payment (one entry: the amount on its order).
    void answered(const Command& c, int32_t r) {
        switch (c.kind) {
            case Kind::account:
                model_.accounts.push_back(c.name);
                break;
            case Kind::order: {
                ++model_.postings;
                OrderModel o;
                o.name = c.name;
                o.recno = r;
                o.due = c.amount;
                Rec p = read_posting(r);
                o.doc.path = site_.path(
                    "ORDERS/" +
                    order_doc_name(posting_prefix(p.data()), get_i32(p.data(), post::DOCNUMBER)) +
                    ".ORD");
                o.doc.bytes = "ORDER " + c.name + " " + std::string(size_t(40 + r % 300), 'x');
                site_.write(fs::path(o.doc.path).lexically_relative(site_.dir()).string(),
                            o.doc.bytes);
                model_.orders.push_back(o);
                break;
            }
            case Kind::payment: {
                ++model_.postings;
                PaymentModel pm;
                pm.recno = r;
                pm.order = c.order;
                pm.amount = c.amount;
                Rec p = read_posting(r);
                pm.ref = get_text(p.data(), post::POSTREF, post::POSTREF_LEN);
                Rec entry(alloc::SIZE, 0);
                alloc_from_invoice(entry.data(), read_posting(model_.orders[c.order].recno).data(),
                                   model_.orders[c.order].recno);
                put_i32(entry.data(), alloc::AMOUNT, c.amount);
                pm.doc.path = site_.path(
                    "PAYMENTS/" +
                    payment_doc_name(posting_prefix(p.data()), get_i32(p.data(), post::DOCNUMBER)) +
                    ".PAY");
                pm.doc.bytes.assign(entry.begin(), entry.end());
                site_.write(fs::path(pm.doc.path).lexically_relative(site_.dir()).string(),
                            pm.doc.bytes);
                model_.payments.push_back(pm);
                model_.to_apply = model_.payments.size() - 1;
                break;
            }
            case Kind::apply: {
                PaymentModel& pm = model_.payments[c.payment];
                pm.state = PaymentModel::applied;
                model_.orders[pm.order].applied += pm.amount;
                model_.orders[pm.order].refs.push_back(pm.ref);
                model_.to_apply.reset();
                break;
            }
            case Kind::archive:
                for (OrderModel& o : model_.orders)
                    if (!o.doc.path.empty()) o.doc.must_archive = true;
                for (PaymentModel& pm : model_.payments)
                    if (!pm.doc.path.empty()) pm.doc.must_archive = true;
                break;
        }
    }

    // The next command of a random mix: new accounts, orders of the
    // accounts made so far, payments of part of an order's open amount
    // each followed by its application, now and then an archive pass.
    Command next(std::mt19937& rng) {
        if (model_.to_apply) return Command{Kind::apply, "", 0, 0, *model_.to_apply};
        const unsigned pick = rng() % 20;
        if (model_.accounts.empty() || pick < 5)
            return Command{Kind::account, "C" + std::to_string(serial_++)};
        if (pick == 19 && !model_.orders.empty()) return Command{Kind::archive, ""};
        if (pick >= 13 && !model_.orders.empty()) {
            // An order with 2.00 or more open, paid in part so that at least
            // 1.00 stays open (the archive pass would write off less).
            size_t from = rng() % model_.orders.size();
            for (size_t i = 0; i < model_.orders.size(); ++i) {
                size_t k = (from + i) % model_.orders.size();
                const OrderModel& o = model_.orders[k];
                int32_t open = o.due - o.applied;
                if (open < 200) continue;
                return Command{Kind::payment, o.name, int32_t(1 + rng() % uint32_t(open - 100)), k};
            }
        }
        return Command{Kind::order, model_.accounts[rng() % model_.accounts.size()],
                       int32_t(100 + rng() % 90000)};
    }

    // A posting's document: still the client's file, or in the archive
    // whole and the file gone. must_archive asks for the second; the file
    // may be missing after a power loss (the client did not sync it).
    void expect_doc(const Doc& d, const Rec& p, const std::string& what, bool power_lost) {
        if (d.path.empty()) return;
        int16_t len = get_i16(p.data(), post::ARCHLENGTH);
        if (len < 0) {
            EXPECT_FALSE(d.must_archive) << what << ": not archived by an answered pass";
            if (!power_lost || fs::exists(d.path)) {
                std::ifstream in(d.path, std::ios::binary);
                std::ostringstream ss;
                ss << in.rdbuf();
                EXPECT_EQ(ss.str(), d.bytes) << what << ": its document file";
            }
            return;
        }
        EXPECT_FALSE(fs::exists(d.path)) << what << ": archived, its file kept";
        ASSERT_EQ(size_t(len), d.bytes.size()) << what;
        std::ifstream in(resolve_below(site_.dir(), kArchiveName), std::ios::binary);
        std::string got(d.bytes.size(), '\0');
        in.seekg(get_i32(p.data(), post::ARCHOFFSET));
        in.read(got.data(), std::streamsize(got.size()));
        EXPECT_EQ(got, d.bytes) << what << ": its archived copy";
    }

    // The money, read from the files with no host running: each order's
    // APPLIED, each payment's, and the order's payment history (.MUL)
    // agree with the answered applications; the one under way (maybe) is
    // made whole or not at all, and the model learns which.
    void expect_money(const Command* maybe, bool power_lost) {
        bool maybe_made = false;
        if (maybe && maybe->kind == Kind::apply) {
            const PaymentModel& pm = model_.payments[maybe->payment];
            int32_t got = get_i32(read_posting(pm.recno).data(), post::APPLIED);
            EXPECT_TRUE(got == 0 || got == pm.amount) << "payment " << pm.ref << " applied " << got;
            maybe_made = got == pm.amount;
        }
        for (size_t i = 0; i < model_.orders.size(); ++i) {
            const OrderModel& o = model_.orders[i];
            const std::string what = "order " + std::to_string(o.recno);
            Rec p = read_posting(o.recno);
            std::vector<std::string> refs = o.refs;
            int32_t applied = o.applied;
            if (maybe_made && model_.payments[maybe->payment].order == i) {
                refs.push_back(model_.payments[maybe->payment].ref);
                applied += model_.payments[maybe->payment].amount;
            }
            EXPECT_EQ(get_i32(p.data(), post::APPLIED), applied) << what;
            expect_doc(o.doc, p, what, power_lost);
            const std::string mul = resolve_below(
                site_.dir(),
                "PAYMENTS/" +
                    order_doc_name(posting_prefix(p.data()), get_i32(p.data(), post::DOCNUMBER)) +
                    ".MUL");
            std::ifstream in(mul, std::ios::binary);
            std::string line, last;
            size_t lines = 0;
            while (std::getline(in, line)) {
                if (line.find(" $") == std::string::npos || line.find("TOTAL") != std::string::npos)
                    continue;
                ++lines;
                last = line;
                EXPECT_TRUE(lines <= refs.size() &&
                            line.find(" " + refs[lines - 1] + " ") != std::string::npos)
                    << what << ": history line " << lines << " '" << line << "'";
            }
            EXPECT_EQ(lines, refs.size()) << what << ": lines of its payment history";
            if (!last.empty()) {
                double payment = 0, paid = 0, balance = 0;
                size_t at = last.find(" $");
                ASSERT_EQ(
                    std::sscanf(last.c_str() + at, " $%lf $%lf $%lf", &payment, &paid, &balance), 3)
                    << last;
                EXPECT_NEAR(paid, applied / 100.0, 0.005) << what << ": " << last;
                EXPECT_NEAR(balance, (o.due - applied) / 100.0, 0.005) << what << ": " << last;
            }
        }
        for (const PaymentModel& pm : model_.payments) {
            Rec p = read_posting(pm.recno);
            const bool whole = pm.state == PaymentModel::applied ||
                               (maybe_made && &pm == &model_.payments[maybe->payment]);
            EXPECT_EQ(get_i32(p.data(), post::APPLIED), whole ? pm.amount : 0)
                << "payment " << pm.ref;
            expect_doc(pm.doc, p, "payment " + pm.ref, power_lost);
        }
        if (maybe && maybe->kind == Kind::apply) {
            Command c = *maybe;
            if (maybe_made) {
                answered(c, 1);
            } else {
                model_.payments[c.payment].state = PaymentModel::abandoned;
                model_.to_apply.reset();
            }
        }
    }

    // The site holds exactly the answered commands, plus at most `maybe`
    // (made whole or not at all), and is sound. The model learns whether
    // `maybe` was made.
    void expect_site(const Command* maybe, bool power_lost = false) {
        leave();
        SiteCheckReport r;
        EXPECT_TRUE(site_check(site_.dir(), &r)) << [&] {
            std::string all;
            for (const std::string& p : r.problems) all += p + "\n";
            return all;
        }();
        const long accounts = long(model_.accounts.size());
        const bool new_account = maybe && maybe->kind == Kind::account;
        const bool new_posting =
            maybe && (maybe->kind == Kind::order || maybe->kind == Kind::payment);
        EXPECT_GE(r.accounts, accounts);
        EXPECT_LE(r.accounts, accounts + (new_account ? 1 : 0));
        EXPECT_GE(r.postings, model_.postings);
        EXPECT_LE(r.postings, model_.postings + (new_posting ? 1 : 0));
        expect_money(maybe, power_lost);
        if (new_posting && r.postings > model_.postings) {
            // Made but not answered: its number is the last; a payment
            // made so applies nothing and is not applied later.
            ++model_.postings;
            if (maybe->kind == Kind::order) {
                OrderModel o;
                o.name = maybe->name;
                o.recno = int32_t(r.postings);
                o.due = maybe->amount;
                model_.orders.push_back(o);
            } else {
                PaymentModel pm;
                pm.recno = int32_t(r.postings);
                pm.order = maybe->order;
                pm.amount = maybe->amount;
                pm.state = PaymentModel::abandoned;
                EXPECT_EQ(get_i32(read_posting(pm.recno).data(), post::APPLIED), 0);
                model_.payments.push_back(pm);
            }
        }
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
        for (const std::string& name : model_.accounts) EXPECT_TRUE(find(name)) << name;
        if (new_account) {
            EXPECT_EQ(find(maybe->name), r.accounts > accounts) << maybe->name;
            if (r.accounts > accounts) model_.accounts.push_back(maybe->name);
        }
    }

    test::TempSite site_{"crash", "pbcrash"};
    HostLinkOptions opt_;
    std::unique_ptr<HostLink> link_;
    std::vector<int> pids_;
    int host_ = 0;
    int serial_ = 1;
    Model model_;
};

TEST_F(HostCrash, KilledHostLeavesExactlyTheAnsweredCommands) {
    std::mt19937 rng(20261213);
    std::map<Kind, int> answered_kinds;
    for (int round = 0; round < 6; ++round) {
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
            Command c = next(rng);
            int32_t r = run(c);
            if (r < 0) {
                in_flight = std::make_unique<Command>(c);
                break;
            }
            ASSERT_GT(r, 0) << "command refused";
            answered(c, r);
            answered_kinds[c.kind]++;
        }
        killer.join();
        kill_host();
        ASSERT_TRUE(join());  // the next host finishes what was journaled
        expect_site(in_flight.get());
        leave();
    }
    // The mix reached the payments (archive passes are rarer: the power
    // loss test makes sure of one).
    for (Kind k : {Kind::account, Kind::order, Kind::payment, Kind::apply})
        EXPECT_GT(answered_kinds[k], 0) << "kind " << int(k);
}

TEST_F(HostCrash, PowerLossKeepsExactlyTheJournaledCommands) {
    std::mt19937 rng(777);
    // The programs the site links to are shared with every other test.
    const auto program_time = fs::last_write_time(opt_.program);
    ASSERT_TRUE(join());
    // The host's start took a checkpoint: every file is on the disk now.
    std::map<std::string, std::string> on_disk = site_files(site_.dir());
    // The files as the host left them after each answered command: what
    // reached the system's cache, of which only the synced journal is sure
    // to be on the disk. The client's documents are written unsynced too.
    std::vector<std::map<std::string, std::string>> after;
    std::vector<Model> models;
    std::set<Kind> kinds;
    size_t archived_at = 0;
    for (size_t i = 0; i < 40; ++i) {
        Command c = next(rng);
        // One archive pass late in the run, over many documents (not
        // between a payment and its application, which reads its list).
        if (i >= 30 && !archived_at && !model_.to_apply) c = Command{Kind::archive, ""};
        if (c.kind == Kind::archive && !archived_at) archived_at = i;
        int32_t r = run(c);
        ASSERT_GT(r, 0);
        answered(c, r);
        kinds.insert(c.kind);
        after.push_back(site_files(site_.dir()));
        models.push_back(model_);
    }
    EXPECT_EQ(kinds.size(), 5u) << "the run holds every kind of command";
    ASSERT_GT(archived_at, 0u);
    kill_host();
    for (int trial = 0; trial < 6; ++trial) {
        // Half the trials lose power after the archive pass.
        size_t k =
            trial % 2 ? archived_at + rng() % (after.size() - archived_at) : rng() % after.size();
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
        model_ = models[k];
        expect_site(nullptr, true);
        leave();
    }
    EXPECT_EQ(fs::last_write_time(opt_.program), program_time)
        << "the host program was written over";
}

// After a stop the files may lag behind the journal (here: the postings
// written, the accounts file not): pbsite check finishes the journal the
// way the next host start does and then finds the site sound; told to
// leave the journal, it says the journal is unfinished instead of calling
// the state damage, and leaves the journal and the data files as they are.
TEST_F(HostCrash, CheckFinishesTheJournalAStoppedHostLeft) {
    std::mt19937 rng(4242);
    ASSERT_TRUE(join());
    const std::map<std::string, std::string> on_disk = site_files(site_.dir());
    for (int i = 0; i < 10; ++i) {
        Command c = i < 3 ? Command{Kind::account, "K" + std::to_string(i)} : next(rng);
        int32_t r = run(c);
        ASSERT_GT(r, 0);
        answered(c, r);
    }
    std::map<std::string, std::string> stopped = site_files(site_.dir());
    kill_host();
    for (auto& [rel, bytes] : stopped) {
        if (!same_name(rel, record_file(kFileAccounts)->name)) continue;
        auto old = on_disk.find(rel);
        bytes = old == on_disk.end() ? std::string() : old->second;
    }
    put_site_files(site_.dir(), stopped);
    SiteCheckReport raw;
    ASSERT_FALSE(site_check(site_.dir(), &raw)) << "the files should lag behind the journal";
    const int pending = site_journal_pending(site_.dir());
    ASSERT_GT(pending, 0);

    ToolRun left = pbsite("check --leave-journal " + site_.site());
    EXPECT_EQ(left.status, 3) << left.out;
    EXPECT_NE(
        left.out.find("unfinished: ledgerd.jnl holds " + std::to_string(pending) + " command(s)"),
        std::string::npos)
        << left.out;
    EXPECT_EQ(left.out.find("damaged:"), std::string::npos) << left.out;
    // (The index's own journal is the engine's: opening the index may
    // take a checkpoint of it.)
    std::set<std::string> changed = changed_files(site_files(site_.dir()), stopped);
    changed.erase(std::string(kKeyFileName) + ".jnl");
    EXPECT_EQ(changed, std::set<std::string>{})
        << "a check that leaves the journal changed the site";

    ToolRun finished = pbsite("check " + site_.site());
    EXPECT_EQ(finished.status, 0) << finished.out;
    EXPECT_NE(finished.out.find("journal: " + std::to_string(pending) + " command(s)"),
              std::string::npos)
        << finished.out;
    EXPECT_EQ(finished.out.find("damaged:"), std::string::npos) << finished.out;
    EXPECT_EQ(site_journal_pending(site_.dir()), 0);
    SiteCheckReport r;
    EXPECT_TRUE(site_check(site_.dir(), &r)) << ::testing::PrintToString(r.problems);
    EXPECT_EQ(r.accounts, long(model_.accounts.size()));
    EXPECT_EQ(r.postings, model_.postings);
    expect_money(nullptr, false);

    // A compress stopped part way is finished by the next host start as
    // well: the check says so, with or without the journal left, instead
    // of calling the site damaged.
    const std::string map = site_.dir() + "/qxbtemp.map";
    std::ofstream(map, std::ios::binary) << std::string(8, '\0');
    for (const char* args : {"check ", "check --leave-journal "}) {
        SCOPED_TRACE(args);
        ToolRun t = pbsite(args + site_.site());
        EXPECT_EQ(t.status, 3) << t.out;
        EXPECT_NE(t.out.find("unfinished: a compress of the archive was stopped part way"),
                  std::string::npos)
            << t.out;
        EXPECT_EQ(t.out.find("damaged:"), std::string::npos) << t.out;
    }
    fs::remove(map);
}

// While a host serves the site its journal holds the commands it already
// wrote over the files: the check must not make them again under the
// host's feet, nor call them unfinished.
TEST_F(HostCrash, CheckLeavesTheJournalOfAServingHost) {
    std::mt19937 rng(99);
    ASSERT_TRUE(join());
    for (int i = 0; i < 6; ++i) {
        Command c = next(rng);
        int32_t r = run(c);
        ASSERT_GT(r, 0);
        answered(c, r);
    }
    const int pending = site_journal_pending(site_.dir());
    ASSERT_GT(pending, 0);
    const std::string journal = site_.read(kSiteJournalName);
    for (const char* args : {"check ", "check --leave-journal "}) {
        SCOPED_TRACE(args);
        ToolRun t = pbsite(args + site_.site());
        EXPECT_EQ(t.status, 0) << t.out;
        EXPECT_NE(t.out.find("host: ledgerd serves"), std::string::npos) << t.out;
        EXPECT_EQ(t.out.find("unfinished"), std::string::npos) << t.out;
        EXPECT_EQ(site_.read(kSiteJournalName), journal) << "the host's journal was touched";
    }
    ASSERT_GT(run(Command{Kind::account, "AFTER"}), 0) << "the host serves on after the check";
}

}  // namespace
}  // namespace pb
