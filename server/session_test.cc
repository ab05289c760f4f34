// Session dispatch, logon, host forwarding, file blocks and batch files,
// served in-process against a temporary site.
#include "server/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "business/records.h"
#include "server/file_block.h"
#include "testsupport/test_site.h"

namespace pb {
namespace {

// A host that answers every operation through `answer`.
class FakeHost : public HostAccess {
  public:
    int join(const std::string&, const std::string&, const std::string& key) override {
        joined_key = key;
        return 5;
    }
    uint8_t* request_area() override { return area; }
    bool call(uint8_t) override {
        calls++;
        seen.assign(reinterpret_cast<char*>(area), slot::AREA_LEN);
        if (answer) answer(area);
        return up;
    }
    bool alive() override { return up; }
    void leave() override { left++; }

    uint8_t area[slot::AREA_LEN] = {};
    std::function<void(uint8_t*)> answer;
    std::string seen;
    std::string joined_key;
    bool up = true;
    int calls = 0;
    int left = 0;
};

std::string bytes(const FrameBuffer& f) { return std::string(f.view()); }

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        site.write("users.txt",
                   "ann_secret*ADMIN WS\n"
                   "bob_pw\n"
                   "bob_pwx*OPERATOR\n"
                   "carl_pw*\r\n");
        session_init(&s, &course_handlers(), &host);
        s.batch = [](const std::string&, const std::string&) { return true; };
    }
    void TearDown() override { session_close(&s); }

    // Sends a request; returns false when the session ends.
    bool request(uint8_t code, const std::string& data) {
        req->assign(code, data.data(), data.size());
        return session_handle(&s, req.get());
    }
    std::string reply() const { return bytes(s.reply); }
    bool logon(const std::string& text) { return request(1, text); }

    test::TempSite site;
    FakeHost host;
    Session s;
    std::unique_ptr<FrameBuffer> req = std::make_unique<FrameBuffer>();
};

TEST_F(SessionTest, LogonOutcomes) {
    struct Case {
        const char* request;
        const char* reply;  // nullptr: accepted
        const char* rights;
    } cases[] = {
        {"demo,ann,secret,Rev 1.9,", nullptr, "*ADMIN WS"},
        {"demo,ann,secret,Rev 1.9b,", nullptr, "*ADMIN WS"},  // begins with the revision
        {"demo,carl,pw,Rev 1.9,", nullptr, "*"},              // CR LF line end
        {"demo,ann,secret,Rev 1.8,", "Rev 1.9", nullptr},
        {"demo,ann,secret,,", "Rev 1.9", nullptr},
        {"demo,bob,pw,Rev 1.9,", "Refused!", nullptr},  // line without '*'
        {"demo,bob,p,Rev 1.9,", "Refused!", nullptr},   // key is a prefix of a line
        {"demo,ann,wrong,Rev 1.9,", "Refused!", nullptr},
        {"nosuch,ann,secret,Rev 1.9,", "Refused!", nullptr},
        {"..,ann,secret,Rev 1.9,", "Refused!", nullptr},
        {"demo/..,ann,secret,Rev 1.9,", "Refused!", nullptr},
        {"\\demo,ann,secret,Rev 1.9,", "Refused!", nullptr},
        {"", "Rev 1.9", nullptr},
    };
    for (const auto& c : cases) {
        session_close(&s);
        session_init(&s, &course_handlers(), &host);
        int32_t before = int32_t(std::time(nullptr));
        ASSERT_TRUE(logon(c.request)) << c.request;
        std::string r = reply();
        if (c.reply) {
            EXPECT_EQ(r, c.reply) << c.request;
            EXPECT_FALSE(s.logged_on);
            EXPECT_EQ(s.state, kStateRefused);
            continue;
        }
        EXPECT_TRUE(s.logged_on) << c.request;
        std::string echo = c.request;
        ASSERT_GE(r.size(), echo.size() + std::string(c.rights).size() + 6) << c.request;
        EXPECT_EQ(r.substr(0, echo.size()), echo);
        EXPECT_EQ(r.substr(echo.size(), std::string(c.rights).size()), c.rights);
        size_t nul = echo.size() + std::string(c.rights).size();
        EXPECT_EQ(r[nul], '\0');
        int32_t clock = get_i32(reinterpret_cast<const uint8_t*>(r.data()), nul + 1);
        EXPECT_GE(clock, before);
        EXPECT_LE(clock, int32_t(std::time(nullptr)));
        EXPECT_EQ(r.size(), nul + 6);
        EXPECT_EQ(r.back(), '\0');  // no creditcardsmustbevalid.txt
        EXPECT_EQ(s.reply.code(), 1);
    }
}

TEST_F(SessionTest, LogonCardByteAndHostJoin) {
    site.write("CreditCardsMustBeValid.TXT", "");
    ASSERT_TRUE(logon("demo,ann,secret,Rev 1.9,"));
    EXPECT_EQ(reply().back(), '\1');
    EXPECT_EQ(host.joined_key, "ann_secret");
    EXPECT_EQ(s.slot, 5);
    EXPECT_EQ(s.folder_text, "\\demo");
    EXPECT_EQ(s.state, kStateServing);
    session_close(&s);
    EXPECT_EQ(host.left, 1);
}

TEST_F(SessionTest, NothingButLogonBeforeLogon) {
    // A first request that is not a logon ends the session unserved.
    site.write("secret.txt", "x");
    EXPECT_FALSE(request(18, std::string("secret.txt\0\1\0\0\0\1\0\0\0", 19)));
    EXPECT_EQ(host.calls, 0);
}

TEST_F(SessionTest, RefusedSessionGetsNothingElse) {
    site.write("secret.txt", "x");
    ASSERT_TRUE(logon("demo,ann,wrong,Rev 1.9,"));
    EXPECT_EQ(reply(), "Refused!");
    struct Req {
        uint8_t code;
        std::string data;
    } reqs[] = {
        {18, std::string("secret.txt\0\1\0\0\0\1\0\0\0", 19)},
        {16, std::string("\2\1"
                         "0201A\0",
                         7)},
        {1, "demo,ann,secret,Rev 1.9,"},
        {24, "go.bat"},
    };
    for (const auto& r : reqs) {
        EXPECT_TRUE(request(r.code, r.data));
        EXPECT_TRUE(s.reply.suppressed()) << int(r.code);
    }
    EXPECT_EQ(host.calls, 0);
    EXPECT_FALSE(s.logged_on);
    session_close(&s);
    EXPECT_EQ(host.left, 0);  // the end of a refused session is not reported
}

TEST_F(SessionTest, DispatchOfCodes) {
    ASSERT_TRUE(logon("demo,ann,secret,Rev 1.9,"));
    struct Case {
        uint8_t code;
        bool continues;
        bool replies;
    } cases[] = {
        {39, true, false}, {200, true, false}, {255, true, false}, {2, true, false},  // no handler
        {1, true, false},  // a second logon
        {4, true, false},  // point scan start: no reply
        {21, true, true},  {0, false, false},
    };
    for (const auto& c : cases) {
        s.reply.set_length(0);
        bool go = request(c.code, "");
        EXPECT_EQ(go, c.continues) << int(c.code);
        if (go) {
            EXPECT_EQ(!s.reply.suppressed(), c.replies) << int(c.code);
        }
    }
}

TEST_F(SessionTest, HostOperationsGoThroughTheSlot) {
    ASSERT_TRUE(logon("demo,ann,secret,Rev 1.9,"));
    std::memset(host.area, 0x77, sizeof host.area);  // left over from an earlier request
    host.answer = [](uint8_t* a) {
        a[0] = 0;
        a[1] = 6;
        a[2] = 0x42;  // the code byte as the host left it
        a[3] = 0;
        put_i32(a, 4, 9);
        a[8] = 'o';
        a[9] = 'k';
    };
    std::string op = std::string("\2\1", 2) + "0201ACME" + std::string(1, '\0');
    ASSERT_TRUE(request(16, op));
    EXPECT_EQ(host.calls, 1);
    EXPECT_EQ(host.seen.substr(0, op.size()), op);
    EXPECT_EQ(host.seen.find_first_not_of('\0', op.size()), std::string::npos);  // cleared first
    EXPECT_EQ(s.reply.code(), 0x42);
    EXPECT_EQ(reply(), std::string("\x09\0\0\0ok", 6));

    // A reply length the slot cannot hold gives an empty reply.
    host.answer = [](uint8_t* a) {
        a[0] = 0x27;
        a[1] = 0x10;  // 10000: no room for the header
    };
    ASSERT_TRUE(request(16, op));
    EXPECT_EQ(s.reply.length(), 0);

    // Data longer than the request area never reaches the host.
    int before = host.calls;
    std::string big = std::string("\2\3", 2) + std::string(10001, 'x');
    ASSERT_TRUE(request(16, big));
    EXPECT_EQ(host.calls, before);
    EXPECT_EQ(s.reply.length(), 0);

    // Unusable file numbers are not forwarded.
    for (char file : {'\0', '\4', '\12', '\377'}) {
        ASSERT_TRUE(request(16, std::string(1, file) + std::string("\1"
                                                                   "0201A\0",
                                                                   7)));
        EXPECT_EQ(s.reply.length(), 0);
    }
    EXPECT_EQ(host.calls, before);

    // The host gone: the session ends.
    host.up = false;
    EXPECT_FALSE(request(16, op));
}

// ---- file blocks -------------------------------------------------------------

std::string block_req(const std::string& name, uint32_t number, int32_t size,
                      const std::string& payload = "") {
    std::string d = name;
    d.push_back('\0');
    uint8_t x[8];
    put_u32(x, 0, number);
    put_i32(x, 4, size);
    d.append(reinterpret_cast<char*>(x), 8);
    return d + payload;
}

uint32_t count_of(const std::string& r) {
    return r.size() >= 4 ? get_u32(reinterpret_cast<const uint8_t*>(r.data()), 0) : 0xFFFFFFFF;
}

TEST_F(SessionTest, FileBlockWrites) {
    ASSERT_TRUE(logon("demo,ann,secret,Rev 1.9,"));
    std::string longer(1000, 'L');
    struct Case {
        const char* name;
        std::string existing;
        uint32_t number;
        int32_t size;
        std::string payload;
        uint32_t count;
        std::string after;
    } cases[] = {
        // An order document written as block 1 replaces a longer file.
        {"ORDERS/DEM7.ORD", longer, 1, 216, std::string(216, 'o'), 216, std::string(216, 'o')},
        {"PAYMENTS/PDEM7.PAY", longer, 1, 10, "pppppppppp", 10, "pppppppppp"},
        {"notes.txt", longer, 1, 3, "abc", 3, "abc"},
        // Other names are written in place.
        {"defaultteetime.dat", "0123456789", 2, 3, "XYZ", 3, "012XYZ6789"},
        // Byte mode: offset and -size bytes.
        {"data.bin", "0123456789", 7, -2, "ab", 2, "0123456ab9"},
        // Only the bytes that came with the request are written.
        {"short.bin", "", 1, 100, "abc", 3, "abc"},
    };
    for (const auto& c : cases) {
        site.write(c.name, c.existing);
        ASSERT_TRUE(request(17, block_req(c.name, c.number, c.size, c.payload)));
        EXPECT_EQ(count_of(reply()), c.count) << c.name;
        EXPECT_EQ(site.read(c.name), c.after) << c.name;
    }
    // Size 0 deletes.
    site.write("gone.txt", "x");
    ASSERT_TRUE(request(17, block_req("gone.txt", 1, 0)));
    EXPECT_EQ(count_of(reply()), 0u);
    EXPECT_FALSE(site.exists("gone.txt"));
    // Names match the folders without regard to case.
    ASSERT_TRUE(request(17, block_req("orders\\DEM8.ORD", 1, 2, "hi")));
    EXPECT_EQ(site.read("ORDERS/DEM8.ORD"), "hi");
}

TEST_F(SessionTest, FileBlockReads) {
    ASSERT_TRUE(logon("demo,ann,secret,Rev 1.9,"));
    site.write("page.tmp", "0123456789");
    struct Case {
        uint32_t number;
        int32_t size;
        std::string want;
    } cases[] = {
        {1, 4, "0123"}, {3, 4, "89"}, {4, 4, ""}, {0, 4, ""},  // block 0 names nothing
        {2, -3, "234"}, {9, -5, "9"}, {1, 0, ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(request(18, block_req("PAGE.TMP", c.number, c.size)));
        std::string r = reply();
        EXPECT_EQ(count_of(r), c.want.size()) << c.number << "/" << c.size;
        EXPECT_EQ(r.substr(4), c.want);
    }
    // A request larger than a reply can carry is cut to what fits.
    site.write("big.bin", std::string(40000, 'b'));
    ASSERT_TRUE(request(18, block_req("big.bin", 1, 40000)));
    EXPECT_EQ(count_of(reply()), uint32_t(kFrameMaxData - 4));
    EXPECT_EQ(s.reply.length(), kFrameMaxData);
}

TEST_F(SessionTest, FileNamesAreConfinedToTheSite) {
    ASSERT_TRUE(logon("demo,ann,secret,Rev 1.9,"));
    const char* names[] = {
        "../outside/x.txt",
        "..\\outside\\x.txt",
        "ORDERS/../../outside/x.txt",
        "/tmp/pbsrv-abs.txt",
        "\\outside\\x.txt",
        "C:\\x.txt",
        "c:x.txt",
        "",
        "a\x01.txt",
    };
    std::filesystem::path outside_file = site.root() + "/outside/x.txt";
    for (const char* n : names) {
        ASSERT_TRUE(request(17, block_req(n, 1, 3, "bad")));
        EXPECT_EQ(count_of(reply()), 0u) << n;
        ASSERT_TRUE(request(18, block_req(n, 1, 3)));
        EXPECT_EQ(count_of(reply()), 0u) << n;
    }
    EXPECT_EQ(site.entries_outside(), 0u);
    EXPECT_FALSE(std::filesystem::exists("/tmp/pbsrv-abs.txt"));
}

// A write may start at the file's end but not past it: a 10-byte request at
// offset 0x7FFFFFFF once left a 2 GiB file with a hole, and a second block
// of an order document once deleted the document and wrote nothing.
TEST_F(SessionTest, FileBlockWritesNeverStartPastTheEnd) {
    ASSERT_TRUE(logon("demo,ann,secret,Rev 1.9,"));
    struct Case {
        const char* name;
        bool exists;
        uint32_t number;
        int32_t size;
        uint32_t count;
        std::string after;  // "" with exists false: still missing
    } cases[] = {
        {"far.bin", true, 0x7FFFFFFF, -10, 0, "0123456789"},
        {"far.bin", true, 11, -2, 0, "0123456789"},
        {"far.bin", true, 10, -2, 2, "0123456789ab"},
        {"far.bin", true, 0, -2, 2, "ab23456789"},
        {"far.bin", true, 3, 10, 0, "0123456789"},     // block 3 starts at 20
        {"far.bin", true, 2, 10, 10, "0123456789ab"},  // block 2 starts at the end
        {"new.bin", false, 5, -2, 0, ""},
        {"new.bin", false, 0x7FFFFFFF, -10, 0, ""},
        {"new.bin", false, 2, 10, 0, ""},
        {"new.bin", false, 0, -2, 2, "ab"},
        // A name written whole is deleted before its block is written: a
        // later block is refused and the file stays as it was.
        {"DEM9.ORD", true, 2, 10, 0, "0123456789"},
        {"notes.TXT", true, 3, 4, 0, "0123456789"},
        {"DEM9.ORD", true, 1, 4, 4, "abaa"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(site.path(c.name));
        if (c.exists) site.write(c.name, "0123456789");
        // The payload is "ab" followed by 'a's to the request's size.
        std::string payload = "ab" + std::string(size_t(std::abs(c.size)) - 2, 'a');
        ASSERT_TRUE(request(17, block_req(c.name, c.number, c.size, payload)));
        EXPECT_EQ(count_of(reply()), c.count) << c.name << " " << c.number << "/" << c.size;
        if (c.after.empty())
            EXPECT_FALSE(site.exists(c.name)) << c.name << " " << c.number << "/" << c.size;
        else
            EXPECT_EQ(site.read(c.name).substr(0, 12), c.after.substr(0, 12))
                << c.number << "/" << c.size;
        if (site.exists(c.name)) {
            EXPECT_LE(std::filesystem::file_size(site.path(c.name)), 20u);
        }
    }
}

// The site's exe holds links to the programs every site starts; the
// password file holds every password of the site. Neither is reached over
// the network, in any spelling, nor is anything through a link.
TEST_F(SessionTest, ProgramsLinksAndThePasswordFileAreOutOfReach) {
    ASSERT_TRUE(logon("demo,ann,secret,Rev 1.9,"));
    site.write("exe/shared.txt", "shared");
    std::ofstream(site.root() + "/outside/ledgerd") << "program";
    std::filesystem::create_symlink(site.root() + "/outside/ledgerd", site.path("exe/ledgerd"));
    std::filesystem::create_symlink(site.root() + "/outside", site.path("out"));
    std::filesystem::create_directories(site.path("ORDERS"));
    std::filesystem::create_symlink("../../outside/ledgerd", site.path("ORDERS/X.ORD"));
    const std::string users = site.read("users.txt");
    const char* names[] = {
        "exe/ledgerd",    "\\EXE\\LEDGERD", "\\exe\\shared.txt", "/Exe/new.dat",
        "\\out\\ledgerd", "out/new.txt",    "\\ORDERS\\X.ORD",   "users.txt",
        "\\USERS.TXT",    "/Users.txt",     ".\\users.txt",      "\\.\\USERS.txt",
    };
    for (const char* n : names) {
        ASSERT_TRUE(request(18, block_req(n, 1, 100)));
        EXPECT_EQ(reply(), std::string(4, '\0')) << n;
        ASSERT_TRUE(request(18, block_req(n, 0, -100)));
        EXPECT_EQ(reply(), std::string(4, '\0')) << n;
        for (int32_t size : {7, -7, 0}) {
            ASSERT_TRUE(request(17, block_req(n, size < 0 ? 0 : 1, size, "hostile")));
            EXPECT_EQ(count_of(reply()), 0u) << n << " size " << size;
        }
    }
    EXPECT_EQ(site.read("users.txt"), users);
    EXPECT_EQ(site.read("exe/shared.txt"), "shared");
    EXPECT_EQ(site.read("../outside/ledgerd"), "program");
    EXPECT_TRUE(std::filesystem::is_symlink(site.path("exe/ledgerd")));
    EXPECT_TRUE(std::filesystem::is_symlink(site.path("ORDERS/X.ORD")));
    EXPECT_FALSE(site.exists("exe/new.dat"));
    EXPECT_FALSE(std::filesystem::exists(site.root() + "/outside/new.txt"));
}

// The database's files change only through the host, which keeps them in
// step with its journal and key index: a file block that wrote into them or
// deleted them (a customer logon once deleted the key index) is refused,
// while reading them (the client fetches account and posting records so)
// still works. Files of the same names in the site's folders are ordinary.
TEST_F(SessionTest, TheHostsFilesAreReadButNeverWrittenByFileBlocks) {
    static std::vector<std::string> logged;
    logged.clear();
    s.log = [](const std::string& line) { logged.push_back(line); };
    ASSERT_TRUE(logon("demo,ann,secret,Rev 1.9,"));
    const char* names[] = {
        "qxkkeys",     "\\QXKKEYS",   "qxbaccts",      "/qxbpost",      "qxbteetm",
        "qxbarch",     "qxbccard",    "startup.dat",   "INVENTORY.FIL", "ledgerd.jnl",
        "qxkkeys.jnl", "ledgerd.log", "ORDERS\\X.JNL", ".\\QxbInven",
    };
    for (const char* n : names) {
        std::string rel = n;
        for (char& c : rel)
            if (c == '\\') c = '/';
        rel.erase(0, rel.find_first_not_of("./"));
        site.write(rel, "0123456789");
        for (int32_t size : {4, -4, 0}) {
            ASSERT_TRUE(request(17, block_req(n, size < 0 ? 0 : 1, size, "XXXX")));
            EXPECT_EQ(count_of(reply()), 0u) << n << " size " << size;
        }
        EXPECT_EQ(site.read(rel), "0123456789") << n;
        ASSERT_TRUE(request(18, block_req(n, 1, 4)));
        EXPECT_EQ(reply(), std::string("\4\0\0\0"
                                       "0123",
                                       8))
            << n;
    }
    // Each refusal is logged with the name as given.
    EXPECT_NE(std::find(logged.begin(), logged.end(),
                        "file block: \\QXKKEYS is kept by the database host; write refused"),
              logged.end());
    // A missing host file is not created either.
    std::filesystem::remove(site.path("qxbmsg"));
    ASSERT_TRUE(request(17, block_req("qxbmsg", 1, 4, "XXXX")));
    EXPECT_FALSE(site.exists("qxbmsg"));
    // The same names below the site's top are ordinary files.
    std::filesystem::create_directories(site.path("IMPEXP"));
    ASSERT_TRUE(request(17, block_req("IMPEXP\\qxbinven", 1, 3, "new")));
    EXPECT_EQ(count_of(reply()), 3u);
    EXPECT_EQ(site.read("IMPEXP/qxbinven"), "new");
}

// The customer edition's logon (INTERNET and the password every copy of it
// carries) is open to anyone: it once deleted keys, rewrote postings and
// the site's files and ran batch files. It is served what the customer
// edition asks for and refused the rest, each with the reply its request
// kind gives when it cannot be done; the host never sees a refused request.
TEST_F(SessionTest, CustomerLogonIsServedOnlyTheCustomerEditionsRequests) {
    site.write("users.txt", site.read("users.txt") + "INTERNET_TEETIME*CUSTOMER\n");
    bool batch_ran = false;
    static bool* ran = nullptr;
    ran = &batch_ran;
    s.batch = [](const std::string&, const std::string&) { return *ran = true; };
    ASSERT_TRUE(logon("demo,INTERNET,TEETIME,Rev 1.9,"));
    auto op = [](int file, int code, int32_t recno, const std::string& rest = "") {
        std::string d(8, '\0');
        d[0] = char(file);
        d[1] = char(code);
        put_i32(reinterpret_cast<uint8_t*>(d.data()), 4, recno);
        return d + rest;
    };
    const std::string key = std::string("0201ACME", 8) + std::string(1, '\0');
    struct Case {
        const char* what;
        std::string data;
        bool to_host;
    } record_ops[] = {
        {"keyed read of an account", std::string("\2\1", 2) + key, true},
        {"account's open items", std::string("\2\17", 2) + key, true},
        {"new posting", op(kFilePostings, 3, 0, std::string(332, 'p')), true},
        {"own account by key", std::string("\2\20", 2) + key + std::string(502, 'a'), true},
        {"tee-time booking", op(kFileTeeTimes, 23, 1), true},
        {"order to inventory", op(kFilePostings, 21, 0), true},
        {"change of a posting", op(kFilePostings, 3, 5, std::string(332, 'p')), false},
        {"delete a posting", op(kFilePostings, 3, -1, std::string(332, 'p')), false},
        {"account by number", op(kFileAccounts, 3, 1, std::string(502, 'a')), false},
        {"inventory item by key", std::string("\5\20", 2) + key + std::string(177, 'i'), false},
        {"key insert", std::string("\2\4", 2) + key + std::string(4, '\1'), false},
        {"keyed delete", std::string("\2\5", 2) + key, false},
        {"payment application", op(kFilePostings, 14, 0), false},
        {"archive", op(kFilePostings, 17, 0), false},
        {"compress", op(kFilePostings, 18, 0), false},
        {"rebuild every chain", op(kFileAccounts, 19, -1), false},
        {"restock import", op(kFileInventory, 20, 0), false},
        {"inventory import", op(kFileInventory, 22, 0), false},
    };
    for (const auto& c : record_ops) {
        int before = host.calls;
        ASSERT_TRUE(request(16, c.data)) << c.what;
        EXPECT_EQ(host.calls, before + (c.to_host ? 1 : 0)) << c.what;
        if (!c.to_host) {
            EXPECT_EQ(s.reply.length(), 0) << c.what;
        }
    }

    // The order document is stored; nothing else, and nothing deleted.
    std::filesystem::create_directories(site.path("ORDERS"));
    ASSERT_TRUE(request(17, block_req("\\ORDERS\\T1.ORD", 1, 3, "doc")));
    EXPECT_EQ(count_of(reply()), 3u);
    EXPECT_EQ(site.read("ORDERS/T1.ORD"), "doc");
    site.write("program.dat", "settings");
    site.write("NOTES/ACME.TXT", "note");
    struct Store {
        const char* name;
        int32_t size;
    } stores[] = {
        {"program.dat", 3},    {"\\NOTES\\ACME.TXT", 3}, {"\\ORDERS\\T1.ORD", 0},
        {"ORDERSX\\A.ORD", 3}, {"\\ORDERS", 3},          {"NOTES\\..\\ORDERS\\T2.ORD", 3},
    };
    for (const auto& c : stores) {
        ASSERT_TRUE(request(17, block_req(c.name, 1, c.size, "bad")));
        EXPECT_EQ(reply(), std::string(4, '\0')) << c.name;
    }
    EXPECT_EQ(site.read("ORDERS/T1.ORD"), "doc");
    EXPECT_EQ(site.read("program.dat"), "settings");
    EXPECT_EQ(site.read("NOTES/ACME.TXT"), "note");
    // Reading stays open.
    ASSERT_TRUE(request(18, block_req("program.dat", 1, 8)));
    EXPECT_EQ(reply().substr(4), "settings");

    // Batch files, statements, exchange, reports and exports are refused.
    site.write("run.bat", "del qxbpost\n");
    ASSERT_TRUE(request(24, std::string("run.bat\0", 8)));
    EXPECT_EQ(reply(), std::string(1, '\0'));
    EXPECT_FALSE(batch_ran);
    for (uint8_t code : {19, 22, 25, 26}) {
        ASSERT_TRUE(request(code, std::string("\1\0\0\0\1", 5))) << int(code);
        EXPECT_EQ(s.reply.length(), 0) << int(code);
    }
    EXPECT_EQ(site.entries_outside(), 0u);
}

TEST_F(SessionTest, FileBlockRequestsWithoutTheirNumbers) {
    ASSERT_TRUE(logon("demo,ann,secret,Rev 1.9,"));
    for (std::string d :
         {std::string("name.txt"), std::string("name.txt\0\1\0", 11), std::string()}) {
        ASSERT_TRUE(request(17, d));
        EXPECT_EQ(count_of(reply()), 0u);
        ASSERT_TRUE(request(18, d));
        EXPECT_EQ(count_of(reply()), 0u);
    }
    EXPECT_FALSE(site.exists("name.txt"));
}

// The warehouse exchange's phases belong to the session that began them: a
// second session of the same process that asks for a later phase without
// its own phase 1 exports nothing.
TEST_F(SessionTest, ExchangePhasesBelongToTheirSession) {
    site.write("IMPEXP/keep", "");
    auto phase = [](int n) {
        std::string d = {char(n & 0xFF), char(n >> 8), char(99)};
        return d + "WEST";
    };
    ASSERT_TRUE(logon("demo,ann,secret,Rev 1.9,"));
    ASSERT_TRUE(request(22, phase(1)));
    ASSERT_TRUE(site.exists("IMPEXP/NEWPOST.DAT"));
    EXPECT_FALSE(site.exists("IMPEXP/NEWACCT.DAT"));

    FakeHost other_host;
    Session other;
    session_init(&other, &course_handlers(), &other_host);
    auto req2 = std::make_unique<FrameBuffer>();
    std::string text = "demo,ann,secret,Rev 1.9,";
    req2->assign(1, text.data(), text.size());
    ASSERT_TRUE(session_handle(&other, req2.get()));
    text = phase(3);
    req2->assign(22, text.data(), text.size());
    ASSERT_TRUE(session_handle(&other, req2.get()));
    EXPECT_FALSE(site.exists("IMPEXP/NEWACCT.DAT"));
    session_close(&other);

    // The session that began the exchange goes on with it.
    ASSERT_TRUE(request(22, phase(3)));
    EXPECT_TRUE(site.exists("IMPEXP/NEWACCT.DAT"));
}

TEST_F(SessionTest, RunBatchFile) {
    ASSERT_TRUE(logon("demo,ann,secret,Rev 1.9,"));
    static std::string ran;
    s.batch = [](const std::string& path, const std::string&) {
        ran = path;
        return true;
    };
    site.write("go.bat", "rem nothing\n");
    ASSERT_TRUE(request(24, "GO.BAT"));
    EXPECT_EQ(reply(), "GO.BAT");
    EXPECT_EQ(ran, site.path("go.bat"));
    ASSERT_TRUE(request(24, "\\go.bat"));
    EXPECT_EQ(reply(), "\\go.bat");
    ran.clear();
    // A folder is a file that cannot be opened, as is anything in exe.
    site.write("ORDERS/X.ORD", "x");
    site.write("exe/go.bat", "rem\n");
    for (const char* n : {"missing.bat", "command", "../outside/x.bat", "/bin/sh", "ORDERS",
                          "\\ORDERS", "\\", "\\exe\\go.bat", "users.txt"}) {
        ASSERT_TRUE(request(24, n));
        EXPECT_EQ(reply(), std::string(1, '\0')) << n;
    }
    EXPECT_EQ(ran, "");
}

}  // namespace
}  // namespace pb
