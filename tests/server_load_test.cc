// Load through the course server and the host: 50 clients at once write
// orders and payments and read them back. Afterwards no posting is lost or
// doubled, document numbers are unique and dense, and every account's
// chain and balances add up.
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "business/keys.h"
#include "business/records.h"
#include "tests/server_process.h"

namespace pb::test {
namespace {

// 50 clients with 4 postings each give 200 postings. Client t writes to account t % 10, so every
// account gets the postings of 5 clients, 20 in all.
constexpr int kClients = 50;
constexpr int kPerClient = 4;  // two orders and two payments each
constexpr int kAccounts = 10;

std::string acct_number(int i) { return "LOAD" + std::to_string(i); }

std::string account_record(int i) {
    // The record starts as zero bytes; only the account number and company name are filled in.
    std::string a(acct::SIZE, '\0');
    auto* p = reinterpret_cast<uint8_t*>(a.data());
    put_text(p, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN, acct_number(i));
    put_text(p, acct::COMPANYNAME, acct::COMPANYNAME_LEN, "Load Company " + std::to_string(i));
    return a;
}

std::string posting_record(int account, bool payment, int32_t cents) {
    std::string r(post::SIZE, '\0');
    auto* p = reinterpret_cast<uint8_t*>(r.data());
    put_text(p, post::ACCOUNT, post::ACCOUNT_LEN, acct_number(account));
    // DOCNUMBER is written as -1. The read-back below requires the server to have given it a
    // number of 1 or more.
    put_i32(p, post::DOCNUMBER, -1);
    p[post::POSTTYPE] = payment ? post::TYPE_PAYMENT : post::TYPE_ORDER;
    put_i32(p, post::POSTDATE, int32_t(std::time(nullptr)));
    // Full and net amounts are equal, so the chain check's order term (adds NETAMOUNT) and payment
    // term (subtracts FULLAMOUNT) use the same cents.
    put_i32(p, post::FULLAMOUNT, cents);
    put_i32(p, post::NETAMOUNT, cents);
    put_text(p, post::DESCRIPTION, post::DESCRIPTION_LEN, "load");
    return r;
}

const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST_F(ServerScenario, FiftyClientsWriteOrdersAndPaymentsThroughTheHost) {
    start_server();
    // The accounts come from a session of their own that ends before the
    // fifty log on: their logons meet the host ending and start a new one.
    {
        Client c;
        LogonReply r;
        ASSERT_EQ(connect_logon(&c, &r), ClientStatus::ok);
        for (int i = 0; i < kAccounts; i++) {
            int32_t res = -1;
            // The data is the account key, one NUL byte, then the record. Results must run 1, 2, 3
            // and so on: one new record number per account, in write order.
            std::string data =
                key_account(acct_number(i)) + std::string(1, '\0') + account_record(i);
            ASSERT_EQ(c.record(kFileAccounts, 16, data, &res), ClientStatus::ok);
            ASSERT_EQ(res, i + 1);
        }
        c.bye();
    }

    std::atomic<int> failures{0};
    std::mutex mu;
    std::vector<std::string> why;
    // Called from many threads: the counter is atomic, and the reasons list is guarded by mu,
    // which also guards amount_of.
    auto fail = [&](const std::string& w) {
        failures++;
        std::lock_guard<std::mutex> lock(mu);
        why.push_back(w);
    };
    std::map<int32_t, int32_t> amount_of;  // record number -> amount written
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; t++) {
        threads.emplace_back([&, t] {
            Client c;
            LogonReply r;
            ClientStatus ls = connect_logon(&c, &r);
            if (ls != ClientStatus::ok) {
                fail(std::string("logon: ") + client_status_text(ls) + " " + r.text);
                return;
            }
            for (int k = 0; k < kPerClient; k++) {
                // Amounts are unique per posting: client 3's third posting (k = 2) writes 100 *
                // (3*4 + 2 + 1) = 1500 cents. Odd k writes payments and even k writes orders, so
                // each client writes two of each.
                int32_t cents = 100 * (t * kPerClient + k + 1);
                std::string rec = posting_record(t % kAccounts, k % 2 == 1, cents);
                int32_t recno = -1;
                if (c.record(kFilePostings, 3, Client::write_data(0, rec), &recno) !=
                        ClientStatus::ok ||
                    recno < 1) {
                    fail("write of client " + std::to_string(t) + " posting " + std::to_string(k) +
                         ": result " + std::to_string(recno));
                    // A failed posting is recorded and the client goes on with its next one.
                    continue;
                }
                std::string back;
                int32_t got = 0;
                if (c.record(kFilePostings, 2, Client::number_data(recno), &got, &back) !=
                        ClientStatus::ok ||
                    got != recno || back.size() != post::SIZE ||
                    get_i32(u8(back), post::FULLAMOUNT) != cents ||
                    get_i32(u8(back), post::DOCNUMBER) < 1) {
                    fail("read back " + std::to_string(recno));
                    continue;
                }
                std::lock_guard<std::mutex> lock(mu);
                // emplace fails when the record number is already in the map, that is, when the
                // server handed the same record number to two writes.
                if (!amount_of.emplace(recno, cents).second) {
                    failures++;  // a record number given twice
                    why.push_back("twice " + std::to_string(recno));
                }
            }
            c.bye();
        });
    }
    for (auto& th : threads) th.join();
    for (auto& w : why) ADD_FAILURE() << w;
    // The host's log is attached only when something failed.
    if (!why.empty()) ADD_FAILURE() << "host log:\n" << slurp(site_dir() + "/ledgerd.log");
    ASSERT_EQ(failures.load(), 0);
    ASSERT_EQ(amount_of.size(), size_t(kClients * kPerClient));

    // Every posting once, numbered densely per type.
    std::string all = slurp(site_dir() + "/qxbpost");
    // Exactly 200 records in the postings file: none lost, none written twice.
    ASSERT_EQ(all.size(), post::SIZE * kClients * kPerClient);
    std::set<int32_t> orders, payments;
    std::map<std::string, std::vector<int32_t>> by_account;
    // Record n sits at offset (n - 1) * post::SIZE. Each one must be a posting a client wrote,
    // with that client's amount and POSTNUMBER n.
    for (int32_t n = 1; n <= kClients * kPerClient; n++) {
        const uint8_t* p = u8(all) + size_t(n - 1) * post::SIZE;
        ASSERT_EQ(amount_of.count(n), 1u) << n;
        EXPECT_EQ(get_i32(p, post::FULLAMOUNT), amount_of[n]);
        EXPECT_EQ(get_i32(p, post::POSTNUMBER), n);
        auto& set = p[post::POSTTYPE] == post::TYPE_PAYMENT ? payments : orders;
        EXPECT_TRUE(set.insert(get_i32(p, post::DOCNUMBER)).second) << "number twice: " << n;
        by_account[get_text(p, post::ACCOUNT, post::ACCOUNT_LEN)].push_back(n);
    }
    // half is 100. Each set holds 100 unique document numbers; with the smallest at 1 and the
    // largest at 100, they are exactly 1 to 100, with no gaps.
    int half = kClients * kPerClient / 2;
    ASSERT_EQ(orders.size(), size_t(half));
    ASSERT_EQ(payments.size(), size_t(half));
    EXPECT_EQ(*orders.begin(), 1);
    EXPECT_EQ(*orders.rbegin(), half);
    EXPECT_EQ(*payments.begin(), 1);
    EXPECT_EQ(*payments.rbegin(), half);

    // Chains: from HISTORYFR forward through every posting of the account,
    // previous links mirroring, the open amount adding up to the balance.
    std::string accounts = slurp(site_dir() + "/qxbaccts");
    ASSERT_EQ(accounts.size(), acct::SIZE * kAccounts);
    for (int i = 0; i < kAccounts; i++) {
        const uint8_t* a = u8(accounts) + size_t(i) * acct::SIZE;
        const std::vector<int32_t>& mine = by_account[acct_number(i)];
        std::vector<int32_t> walked;
        int32_t prev = -1, running = 0;
        // The walk stops at a link below 1, or once it holds one more posting than the account
        // has, so a looping chain ends and fails the comparison below.
        for (int32_t at = get_i32(a, acct::HISTORYFR); at >= 1 && walked.size() <= mine.size();) {
            const uint8_t* p = u8(all) + size_t(at - 1) * post::SIZE;
            walked.push_back(at);
            EXPECT_EQ(get_i32(p, post::POSTPREVIOUS_RECORD), prev)
                << acct_number(i) << " at " << at;
            // An order adds its net amount and a payment takes off its full amount: an order of
            // 100 then a payment of 200 gives running balances of 100 and -100.
            running += p[post::POSTTYPE] == post::TYPE_ORDER ? get_i32(p, post::NETAMOUNT)
                                                             : -get_i32(p, post::FULLAMOUNT);
            EXPECT_EQ(get_i32(p, post::RUN_BAL), running) << acct_number(i) << " at " << at;
            prev = at;
            at = get_i32(p, post::POSTNEXT_RECORD);
        }
        // by_account lists each account's records in ascending record number, so the chain must
        // link them in that order.
        EXPECT_EQ(walked, mine) << acct_number(i);
        EXPECT_EQ(get_i32(a, acct::HISTORYLR), mine.back());
        // The account's balance must equal the last running balance of its chain.
        EXPECT_EQ(get_i32(a, acct::BALANCE), running) << acct_number(i);
    }
}

}  // namespace
}  // namespace pb::test
