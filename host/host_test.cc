// The host's start-up, user slots and commands on a temporary site folder.
#include "host/host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "business/keys.h"
#include "business/records.h"
#include "engine/engine.h"
#include "engine/io_layer.h"
#include "host/record_io.h"
#include "hostlink/hostlink.h"
#include "testsupport/scratch_dir.h"

namespace pb {
namespace {

namespace fs = std::filesystem;
using Rec = std::vector<uint8_t>;

// Noon on the 15th of a month in 2026 (UTC), so the month holds in any zone
// the tests run in.
int64_t mid_month(int month) {
    // A zeroed tm leaves minutes, seconds and tm_isdst at 0, and timegm reads the fields as UTC.
    // So mid_month(3) is 15 March 2026 at 12:00 UTC, which is still March from UTC-12 through
    // UTC+14.
    struct tm tm {};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = 15;
    tm.tm_hour = 12;
    return int64_t(timegm(&tm));
}

// A file that cannot be opened comes back as an empty string, so snapshot() below can compare
// files that do not exist yet.
std::string read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Binary mode keeps "\n" as one byte, which the startup.dat comparisons depend on.
void write_file(const std::string& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Each test gets its own scratch root holding a "golf" site folder. The table and the inventory
// are filled with 0xCC, so any byte the host does not set stays visible. The clock stands in
// mid-March, the same month startup.dat stores.
class HostSite : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = root_ + "/golf";
        fs::create_directories(dir_);
        // Next order 100, next payment 200, site name golf, an empty second name and month 3, in
        // the order format_startup writes.
        write_file(dir_ + "/startup.dat", "100,200,golf,,3\n");
        table_.assign(kLedgerShareSize, 0xCC);
        inventory_.assign(kInventorySize, 0xCC);
        // Today's month equals the stored month 3, so by default start-up finds no month change to
        // apply.
        now_ = mid_month(3);
    }
    // The month-change test already closes the host at the end of each round, so this can be a
    // second host_close_files on the same state.
    void TearDown() override { host_close_files(h_); }

    // An ASSERT inside this helper returns only from start(); the test records the failure and
    // goes on.
    void start() {
        h_.site_dir = dir_;
        h_.table = table_.data();
        h_.inventory = inventory_.data();
        h_.handle = 4242;
        // Skipping the disk flushes only makes the tests faster; the files still receive the
        // writes.
        h_.sync_writes = false;
        // The host reads time only through this clock, so tests move now_ to change the month or a
        // restock time.
        h_.clock = [this] { return now_; };
        h_.log = [this](const std::string& l) { log_.push_back(l); };
        ASSERT_TRUE(host_startup(h_));
        // host_startup zeroes every slot and keeps slot 0 for itself, so the first register always
        // lands in slot 1, including on a second start() in the same test.
        user_ = host_register(h_, 777, 0);
        ASSERT_EQ(user_, 1);
        // The host's own slot holds "\\golf", but requests name the folder in capitals. Commands
        // work here only because the folder is matched without regard to case.
        put_text(slot(), slot::FOLDER, slot::FOLDER_LEN, "\\GOLF");
    }

    // Keys present before the host starts.
    void seed_keys(const std::vector<std::pair<std::string, uint32_t>>& keys) {
        // The engine is started and shut down around the key file, so the host later opens a
        // finished file on its own.
        ASSERT_EQ(kf_init(0, 0), 1);
        KeyFileHandle* k = kf_create((dir_ + "/qxkkeys").c_str(), nullptr, 0);
        ASSERT_NE(k, nullptr);
        for (const auto& [key, v] : keys)
            ASSERT_EQ(kf_insert(k, key.data(), int(key.size()), v, 0), 1);
        kf_close(k);
        kf_shutdown();
    }

    // Slot n begins at n * slot::SIZE in the shared table.
    uint8_t* slot() { return table_.data() + size_t(user_) * slot::SIZE; }
    void begin(int file, int cmd) {
        // Clearing the whole request area keeps a longer key or record from the previous command
        // from running into this one.
        std::memset(slot() + slot::AREA, 0, slot::AREA_LEN);
        slot()[slot::FILENO] = uint8_t(file);
        slot()[slot::COMMAND] = uint8_t(cmd);
    }
    void put_key(const std::string& key) {
        // The terminator is copied too; the host needs it to find where the key ends.
        std::memcpy(slot() + slot::ARGS, key.c_str(), key.size() + 1);
    }
    int32_t run() {
        EXPECT_TRUE(host_execute(h_, user_));
        // For the record commands the 32-bit value at RESULT is the record number the host used,
        // or -1.
        return get_i32(slot(), slot::RESULT);
    }
    // The reply length is stored big-endian, unlike RESULT.
    int reply_len() { return get_be16(slot(), slot::REPLY_LEN); }

    int32_t keyed_write(int file, const std::string& key, const Rec& rec) {
        begin(file, kCmdKeyedWrite);
        put_key(key);
        // The record starts right after the key's terminator, so its offset depends on the key.
        // For "0201ACME" it is ARGS + 9.
        std::memcpy(slot() + slot::ARGS + key.size() + 1, rec.data(), rec.size());
        return run();
    }
    int32_t keyed_read(int file, const std::string& key, Rec* out) {
        begin(file, kCmdKeyedRead);
        put_key(key);
        int32_t r = run();
        // Record-size bytes are copied whatever the result, so a miss shows what the host left in
        // DATA.
        out->assign(slot() + slot::DATA, slot() + slot::DATA + record_file(file)->size);
        return r;
    }
    int32_t write(int file, int32_t n, const Rec& rec) {
        begin(file, kCmdWrite);
        // The record number is passed in RESULT. These tests use 0 for a new posting and -1 to
        // append a message record.
        put_i32(slot(), slot::RESULT, n);
        std::memcpy(slot() + slot::DATA, rec.data(), rec.size());
        return run();
    }
    int32_t read(int file, int32_t n, Rec* out) {
        begin(file, kCmdRead);
        put_i32(slot(), slot::RESULT, n);
        int32_t r = run();
        out->assign(slot() + slot::DATA, slot() + slot::DATA + record_file(file)->size);
        return r;
    }
    int32_t keyed_delete(int file, const std::string& key) {
        begin(file, kCmdKeyedDelete);
        put_key(key);
        // The tests expect -1 here even when the delete succeeds, so success is checked by the
        // keys being gone.
        return run();
    }
    // Record numbers start at 1, so "> 0" also treats a 0 result as absent.
    bool has_key(const std::string& key) { return key_lookup(h_, key) > 0; }

    Rec account(const std::string& number, const std::string& company, const std::string& phone) {
        Rec a(acct::SIZE, 0);
        put_text(a.data(), acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN, number);
        put_text(a.data(), acct::COMPANYNAME, acct::COMPANYNAME_LEN, company);
        put_text(a.data(), acct::PHONE, acct::PHONE_LEN, phone);
        // The keyed write derives secondary keys from the company name (prefix 0202) and the phone
        // (prefix 0203), as the account tests check.
        for (size_t off : {acct::POSTFIRSTRECORD, acct::HISTORYFR, acct::POSTLASTRECORD,
                           acct::HISTORYLR, acct::OLDESTOPEN})
            put_i32(a.data(), off, -1);
        return a;
    }
    int32_t new_order(const std::string& acct_no, int32_t full) {
        Rec p(post::SIZE, 0);
        put_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN, acct_no);
        // A document number of -1 leaves the numbering to the host. The first order here gets the
        // counter's 100.
        put_i32(p.data(), post::DOCNUMBER, -1);
        p[post::POSTTYPE] = 'D';
        put_i32(p.data(), post::FULLAMOUNT, full);
        // Record number 0 with type 'D' asks for a new order. The return value is the posting's
        // record number.
        return write(kFilePostings, 0, p);
    }
    long file_size(const std::string& name) {
        struct stat st;
        // -1 means the file does not exist, which lets the damaged-index test accept "missing or
        // empty" with <= 0.
        return stat((dir_ + "/" + name).c_str(), &st) == 0 ? long(st.st_size) : -1;
    }

    ::pb::test::ScratchDir scratch_{"pbhost"};
    // scratch_ is declared above root_, so it is built first and root() is valid in this
    // initializer.
    std::string root_ = scratch_.root(), dir_;
    Rec table_, inventory_;
    int64_t now_ = 0;
    HostState h_;
    int user_ = 0;
    std::vector<std::string> log_;
};

// Keys exist for order numbers 100, 101 and 103 and for payment 200. The order counter stops at
// the first free number, 102, without looking past 103, and the payment counter moves to 201.
TEST_F(HostSite, StartUpTakesSlotZeroAndAdvancesCountersPastKeysInUse) {
    seed_keys({{key_posting_by_doc("gol", 100, false), 1},
               {key_posting_by_doc("gol", 101, false), 2},
               {key_posting_by_doc("gol", 103, false), 3},
               {key_posting_by_doc("gol", 200, true), 4}});
    // The stored site name is replaced by the folder name, and the second name keeps only its text
    // up to the first space.
    write_file(dir_ + "/startup.dat", "100,200,oldname,second place,3\n");
    start();
    // Start-up writes the host's own handle and its folder, as "\\" plus the lowercase folder
    // name, into slot 0.
    EXPECT_EQ(get_u32(table_.data(), slot::HANDLE), 4242u);
    EXPECT_EQ(get_text(table_.data(), slot::FOLDER, slot::FOLDER_LEN), "\\golf");
    // Every other slot starts zeroed (the table was filled with 0xCC).
    EXPECT_EQ(table_[2 * slot::SIZE + 100], 0);
    // Slot 98's last byte is 99 * slot::SIZE - 1, the last byte of the 99-slot table.
    EXPECT_EQ(table_[98 * slot::SIZE + slot::SIZE - 1], 0);
    EXPECT_EQ(read_file(dir_ + "/startup.dat"), "102,201,golf,second,3\n");
}

// A CRLF ending is accepted, the second name is cut at a space, a missing month reads as 0, and a
// fourth field with no fifth is taken as the month. Fewer than three fields, a non-numeric counter
// or an empty text all fail.
TEST(StartupFile, ParsesTheCounterLine) {
    struct Case {
        const char* text;
        bool ok;
        long order, payment;
        const char* site;
        const char* second;
        int month;
    } cases[] = {
        {"100,200,golf,,3\n", true, 100, 200, "golf", "", 3},
        {"7,8,golf,North Wing,12\r\n", true, 7, 8, "golf", "North", 12},
        {"7,8,golf,5", true, 7, 8, "golf", "", 5},
        {"7,8,golf", true, 7, 8, "golf", "", 0},
        {"7,8", false, 0, 0, "", "", 0},
        {"x,8,golf,,1", false, 0, 0, "", "", 0},
        {"", false, 0, 0, "", "", 0},
    };
    for (const auto& c : cases) {
        StartupCounters s;
        ASSERT_EQ(parse_startup(c.text, &s), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(s.next_order, c.order);
        EXPECT_EQ(s.next_payment, c.payment);
        EXPECT_EQ(s.site_name, c.site);
        EXPECT_EQ(s.second_name, c.second);
        EXPECT_EQ(s.month, c.month);
        // format_startup always ends the line with a newline.
        EXPECT_EQ(format_startup(s).back(), '\n');
    }
}

TEST_F(HostSite, MonthChangeResetsForwardAndLoadsBackward) {
    struct Case {
        int stored, today;
        bool reset;  // monthly counts zeroed and written as the new month
    } cases[] = {{12, 1, true}, {5, 4, false}, {3, 4, true}, {6, 6, false}};
    // A later month, including 12 to 1, starts a new month from the stored month's image with its
    // monthly counts zeroed. An earlier or equal month loads today's own image. For 3 to 4, entry
    // 0 gets live count 3 and monthly count 0, written as record 4. For 5 to 4, record 4 is loaded
    // as it is: live 4, monthly 40.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " -> " + std::to_string(c.today));
        // Each round starts from a fresh file, so the previous round's month write cannot satisfy
        // this round's checks.
        fs::remove(dir_ + "/INVENTORY.FIL");
        // Image of each month m: entry 0 live count m, monthly count 10 * m.
        for (int m = 1; m <= 12; ++m) {
            Rec img(stock::TABLE_SIZE, 0);
            put_u32(img.data(), stock::LIVE, uint32_t(m));
            put_u32(img.data(), stock::MONTH, uint32_t(10 * m));
            ASSERT_TRUE(record_write(dir_ + "/INVENTORY.FIL", img.data(), m,
                                     long(stock::TABLE_SIZE), false));
        }
        write_file(dir_ + "/startup.dat", "1,1,golf,," + std::to_string(c.stored) + "\n");
        now_ = mid_month(c.today);
        start();
        // from is the month whose image ends up in the table: the stored month on a reset, today's
        // month otherwise.
        int from = c.reset ? c.stored : c.today;
        EXPECT_EQ(get_u32(inventory_.data(), stock::LIVE), uint32_t(from));
        EXPECT_EQ(get_u32(inventory_.data(), stock::MONTH), c.reset ? 0u : uint32_t(10 * from));
        Rec img(stock::TABLE_SIZE);
        ASSERT_TRUE(
            record_read(dir_ + "/INVENTORY.FIL", img.data(), c.today, long(stock::TABLE_SIZE)));
        EXPECT_EQ(img, inventory_);
        // startup.dat always ends with today's month, whether the image was reset or loaded.
        EXPECT_EQ(read_file(dir_ + "/startup.dat"), "1,1,golf,," + std::to_string(c.today) + "\n");
        // Closing here lets the next round's start() open the files again and register user 777 in
        // slot 1.
        host_close_files(h_);
    }
}

// With no INVENTORY.FIL the table starts zeroed. Writing it as record 3, for March, makes the file
// three records long.
TEST_F(HostSite, MissingInventoryImageIsCreatedZeroed) {
    start();
    EXPECT_EQ(inventory_, Rec(kInventorySize, 0));
    EXPECT_EQ(file_size("INVENTORY.FIL"), long(3 * stock::TABLE_SIZE));
}

// After the earlier register, the other 97 user slots are 2 to 98.
TEST_F(HostSite, RegistersUpTo98UsersAndIgnoresThe99th) {
    start();  // user 1 registered
    for (int i = 2; i <= 98; ++i) ASSERT_EQ(host_register(h_, 1000 + i, 0), i);
    EXPECT_EQ(h_.users, 98);
    // With no free slot, register returns 0 and changes neither the count nor the host's slot 0.
    EXPECT_EQ(host_register(h_, 5000, 0), 0);
    EXPECT_EQ(h_.users, 98);
    EXPECT_EQ(get_u32(table_.data(), slot::HANDLE), 4242u);
    // Each register and unregister logs the window title. After a register it shows the folder
    // name form.
    EXPECT_EQ(log_.back(), "\\golf Golf Course - 98 Users");

    struct Case {
        int slot;
        bool ok;
    } cases[] = {{0, false}, {99, false}, {-1, false}, {50, true}, {50, false}};
    // Slot 0 is the host's own, 99 and -1 are outside the table, and the second unregister of 50
    // fails because that slot is no longer registered.
    for (const auto& c : cases) EXPECT_EQ(host_unregister(h_, c.slot), c.ok) << c.slot;
    EXPECT_EQ(h_.users, 97);
    // After an unregister the logged title takes the "Ledgerd" form.
    EXPECT_EQ(log_.back(), "Ledgerd - 97 Users");
    EXPECT_EQ(get_u32(table_.data() + 50 * slot::SIZE, slot::HANDLE), 0u);
    // The freed slot is the first free one again; the tag is kept.
    EXPECT_EQ(host_register(h_, 6000, 7), 50);
    // The tag passed to host_register is stored in the slot with the handle.
    EXPECT_EQ(get_u16(table_.data() + 50 * slot::SIZE, slot::TAG), 7);
}

// A command whose change cannot be journaled is not made at all: neither
// its record nor any of its keys, and its reply says so.
int failing_write_at(int, uint64_t, uint32_t, const void*) { return -1; }

// 502 is the size of one account record in qxbaccts.
TEST_F(HostSite, CommandThatCannotBeJournaledMakesNothing) {
    start();
    ASSERT_EQ(keyed_write(kFileAccounts, "0201ACME", account("ACME", "Acme Frames", "555-0100")),
              1);
    // While the replacement is in place, every write through the engine's I/O layer fails. It is
    // put back on the next line but one, before any check.
    IoLayer* io = kf_io_layer();
    auto write_at = io->write_at;
    io->write_at = failing_write_at;
    int32_t r = keyed_write(kFileAccounts, "0201BETA", account("BETA", "Beta Gilt", "555-0200"));
    io->write_at = write_at;
    EXPECT_EQ(r, -1);
    EXPECT_FALSE(has_key("0201BETA"));
    EXPECT_FALSE(has_key("0202Beta Gilt"));
    EXPECT_FALSE(has_key("0203555-0200"));
    // Neither the record nor its name and phone keys were written, so the file still holds only
    // ACME.
    EXPECT_EQ(file_size("qxbaccts"), 502);
    // The site takes the next command as before.
    EXPECT_EQ(keyed_write(kFileAccounts, "0201BETA", account("BETA", "Beta Gilt", "555-0200")), 2);
    // A failed command leaves nothing behind, so the retry gets record 2 as if it were the first
    // try.
    EXPECT_TRUE(has_key("0203555-0200"));
    EXPECT_EQ(file_size("qxbaccts"), 2 * 502);
}

// A command's writes reach the files when it ends, and a start-up after a
// crash that lost them makes them again from the site journal.
TEST_F(HostSite, StartUpMakesAgainWhatTheJournalHolds) {
    // The second write is the one the simulated crash will lose.
    start();
    ASSERT_EQ(keyed_write(kFileAccounts, "0201ACME", account("ACME", "Acme Frames", "555-0100")),
              1);
    // The key file as it stood after the first account only.
    const std::string before_keys = read_file(dir_ + "/qxkkeys");
    ASSERT_EQ(keyed_write(kFileAccounts, "0201BETA", account("BETA", "Beta Gilt", "555-0200")), 2);
    EXPECT_EQ(file_size("qxbaccts"), 2 * 502);
    // The machine stops: the host never closes, and the writes over the
    // files after the journal's record are lost.
    const std::string journal = read_file(dir_ + "/ledgerd.jnl");
    // Dropping the handle without kf_close, and ending the engine scope, stands for a process that
    // stops without closing its files.
    h_.keys = nullptr;
    h_.engine.reset();
    // The key file and the account file are set back to their state before the second write. Only
    // the journal still holds that write.
    write_file(dir_ + "/qxkkeys", before_keys);
    std::filesystem::resize_file(dir_ + "/qxbaccts", 502);
    write_file(dir_ + "/ledgerd.jnl", journal);
    // Clearing the resolved paths and files_open makes start() open every file afresh, as on a new
    // run.
    h_.paths.clear();
    h_.files_open = false;
    // Start-up replays the journal, so record 2 and its keys return without any new command.
    start();
    EXPECT_EQ(file_size("qxbaccts"), 2 * 502);
    Rec got;
    ASSERT_EQ(keyed_read(kFileAccounts, "0201BETA", &got), 2);
    EXPECT_EQ(get_text(got.data(), acct::COMPANYNAME, acct::COMPANYNAME_LEN), "Beta Gilt");
    EXPECT_TRUE(has_key("0203555-0200"));
    EXPECT_TRUE(has_key("0202Acme Frames"));
}

// A key index that is there but cannot be opened is left as it is: the
// host neither puts an empty index in its place (every key lost, and the
// site would then check sound) nor writes records it cannot key.
struct DamagedIndex {
    // Used as the name of each generated test.
    const char* what;
    // 0 gives an empty file, 20 cuts it inside its header, and -1 writes 'x' bytes of the same
    // length as the real index.
    int keep;  // bytes of a real index kept; -1: bytes that are no index
};

// Each instance runs the HostSite fixture with one DamagedIndex parameter.
class DamagedKeyIndex : public HostSite, public ::testing::WithParamInterface<DamagedIndex> {};

// Start-up still succeeds with a damaged index, but every keyed command fails rather than write a
// record it cannot key.
TEST_P(DamagedKeyIndex, IsKeptAndNothingIsWrittenWithoutIt) {
    seed_keys({{"0201OLD", 1}});
    std::string bytes = read_file(dir_ + "/qxkkeys");
    bytes = GetParam().keep < 0 ? std::string(bytes.size(), 'x')
                                : bytes.substr(0, size_t(GetParam().keep));
    write_file(dir_ + "/qxkkeys", bytes);
    start();
    EXPECT_EQ(keyed_write(kFileAccounts, "0201ACME", account("ACME", "Acme", "555")), -1);
    Rec got;
    EXPECT_EQ(keyed_read(kFileAccounts, "0201OLD", &got), -1);
    // The index bytes are left exactly as they were found.
    EXPECT_EQ(read_file(dir_ + "/qxkkeys"), bytes);
    // No account record was written, so qxbaccts is either missing or empty.
    EXPECT_LE(file_size("qxbaccts"), 0);
    size_t said = 0;
    // The message is counted over start-up and both commands; keys_unusable_logged keeps it to one
    // line.
    for (const std::string& l : log_) said += l.find("cannot be opened") != std::string::npos;
    EXPECT_EQ(said, 1u);  // once, not once per command
}

INSTANTIATE_TEST_SUITE_P(HostSite, DamagedKeyIndex,
                         ::testing::Values(DamagedIndex{"empty", 0},
                                           DamagedIndex{"cut_in_its_header", 20},
                                           DamagedIndex{"no_index", -1}),
                         [](const ::testing::TestParamInfo<DamagedIndex>& i) {
                             // Test names take the case's what text, for example empty.
                             return std::string(i.param.what);
                         });

TEST_F(HostSite, KeyedAccountWriteKeepsHostBytesAndMovesSecondaryKeys) {
    start();
    Rec a = account("ACME", "Acme Frames", "555-0100");
    ASSERT_EQ(keyed_write(kFileAccounts, "0201ACME", a), 1);
    // The reply is the 502-byte record plus 4 bytes.
    EXPECT_EQ(reply_len(), 502 + 4);
    // The record number sits above the result word's low byte, so record 1 reads as 1 * 256 plus
    // the low byte.
    EXPECT_EQ(get_u32(slot(), slot::RESULTWORD), 1u * 256 + 2);
    EXPECT_TRUE(has_key("0202Acme Frames"));
    EXPECT_TRUE(has_key("0203555-0100"));

    // The host's own bytes of the stored account.
    Rec stored;
    ASSERT_EQ(read(kFileAccounts, 1, &stored), 1);
    // Bytes from HOST_KEPT to the end of the record are set to their own index, so kept bytes can
    // be told apart from the 0xEE the next request sends.
    for (size_t i = acct::HOST_KEPT; i < acct::SIZE; ++i) stored[i] = uint8_t(i);
    ASSERT_TRUE(record_write(dir_ + "/qxbaccts", stored.data(), 1, acct::SIZE, false));

    Rec b = account("ACME", "Acme Moulding", "555-0199");
    std::fill(b.begin() + acct::HOST_KEPT, b.end(), 0xEE);
    ASSERT_EQ(keyed_write(kFileAccounts, "0201ACME", b), 1);
    Rec got;
    ASSERT_EQ(keyed_read(kFileAccounts, "0201ACME", &got), 1);
    EXPECT_EQ(get_text(got.data(), acct::COMPANYNAME, acct::COMPANYNAME_LEN), "Acme Moulding");
    // The request's bytes are ignored from HOST_KEPT on; the stored ones survive the rewrite.
    for (size_t i = acct::HOST_KEPT; i < acct::SIZE; ++i) ASSERT_EQ(got[i], uint8_t(i)) << i;
    // Changing the name and the phone removes the old secondary keys and adds new ones, and the
    // rewrite stays in record 1.
    EXPECT_FALSE(has_key("0202Acme Frames"));
    EXPECT_FALSE(has_key("0203555-0100"));
    EXPECT_TRUE(has_key("0202Acme Moulding"));
    EXPECT_EQ(file_size("qxbaccts"), 502);

    // A key equal to a stored one but for letter case writes nothing.
    EXPECT_EQ(keyed_write(kFileAccounts, "0201acme", account("acme", "Lower", "2")), -1);
    // The refused write leaves the file at one record and adds no secondary key.
    EXPECT_EQ(file_size("qxbaccts"), 502);
    EXPECT_FALSE(has_key("0202Lower"));

    // A second account appends; a prefix of a key is not a match.
    ASSERT_EQ(keyed_write(kFileAccounts, "0201ACME2", account("ACME2", "Two", "1")), 2);
    // Keys match only in full, so "0201ACM" misses.
    EXPECT_EQ(keyed_read(kFileAccounts, "0201ACM", &got), -1);
    // On a miss the DATA area comes back zeroed.
    EXPECT_EQ(got, Rec(acct::SIZE, 0));

    // Command 3 on an existing account also keeps the host's bytes.
    ASSERT_EQ(write(kFileAccounts, 1, b), 1);
    ASSERT_EQ(read(kFileAccounts, 1, &got), 1);
    // The kept byte at HOST_KEPT still holds its index value, not 0xEE.
    EXPECT_EQ(got[acct::HOST_KEPT], uint8_t(acct::HOST_KEPT));
}

// Stock entries are 20 bytes, one per inventory record, at (record - 1) * 20. 400000 bytes
// therefore hold 20000 entries.
TEST_F(HostSite, InventoryItemGetsItsStockEntryAndReadShowsTheLiveCount) {
    start();
    // Inventory record numbers count within qxbinven alone, so the items are records 1 and 2
    // despite this account.
    ASSERT_EQ(keyed_write(kFileAccounts, "0201X", account("X", "X", "X")),
              1);  // an unrelated record
    Rec item(inv::SIZE, 0);
    put_text(item.data(), inv::ITEMNUMBER, inv::ITEMNUMBER_LEN, "M100");
    put_text(item.data(), inv::SECONDKEY, inv::SECONDKEY_LEN, "0502OAK 2IN");
    put_u32(item.data(), inv::RECEIVED, 40);
    ASSERT_EQ(keyed_write(kFileInventory, "0501M100", item), 1);
    put_text(item.data(), inv::SECONDKEY, inv::SECONDKEY_LEN, "0502PINE");
    put_u32(item.data(), inv::RECEIVED, 7);
    ASSERT_EQ(keyed_write(kFileInventory, "0501M200", item), 2);

    // Record 2's entry starts at (2 - 1) * 20 = 20.
    const uint8_t* e2 = inventory_.data() + 20;
    EXPECT_EQ(get_u32(e2, stock::LIVE), 7u);
    // A new item's restock time is the host clock at the write.
    EXPECT_EQ(get_u32(e2, stock::RESTOCKTIME), uint32_t(now_));
    Rec got;
    ASSERT_EQ(keyed_read(kFileInventory, "0501M200", &got), 2);
    // The read reply is the 177-byte item record plus 8 bytes; the live count follows the record.
    EXPECT_EQ(reply_len(), 177 + 8);
    EXPECT_EQ(get_u32(slot(), slot::DATA + inv::SIZE), 7u);
    // The low part 0x14 is 20, the entry's byte offset in the table.
    EXPECT_EQ(get_be32(got.data(), inv::STOCKREF), 0x02000014u);
    // The received quantity goes into the live count and is stored as 0.
    EXPECT_EQ(get_u32(got.data(), inv::RECEIVED), 0u);
    EXPECT_TRUE(has_key("0502PINE"));

    // Received stock adds to the live count of an existing item.
    put_u32(got.data(), inv::RECEIVED, 5);
    ASSERT_EQ(keyed_write(kFileInventory, "0501M200", got), 2);
    // 7 + 5 = 12: the received quantity adds to the existing live count.
    EXPECT_EQ(get_u32(e2, stock::LIVE), 12u);
    Rec img(stock::TABLE_SIZE);
    // The change is also written to INVENTORY.FIL as record 3, the current month.
    ASSERT_TRUE(record_read(dir_ + "/INVENTORY.FIL", img.data(), 3, long(stock::TABLE_SIZE)));
    EXPECT_EQ(get_u32(img.data() + 20, stock::LIVE), 12u);

    // A keyed delete removes the item's key and the secondary key held in its record.
    ASSERT_EQ(keyed_delete(kFileInventory, "0501M200"), -1);
    EXPECT_FALSE(has_key("0502PINE"));
    EXPECT_FALSE(has_key("0501M200"));
}

// A keyed write of an item that exists already (a change of its price or
// description) keeps its stock entry: live count, pending count, this
// month's sales and their times; the received quantity is added. Only a
// new item starts a fresh entry.
TEST_F(HostSite, KeyedWriteOfAnExistingItemKeepsItsStockCounts) {
    start();
    Rec item(inv::SIZE, 0);
    put_text(item.data(), inv::ITEMNUMBER, inv::ITEMNUMBER_LEN, "M100");
    put_u32(item.data(), inv::RECEIVED, 40);
    ASSERT_EQ(keyed_write(kFileInventory, "0501M100", item), 1);
    uint8_t* e = inventory_.data();
    EXPECT_EQ(get_u32(e, stock::LIVE), 40u);  // the 0xCC fill is gone
    EXPECT_EQ(get_u32(e, stock::MONTH), 0u);
    // These fields are changed by hand in the table, so the next write must keep them rather than
    // recompute them.
    put_u32(e, stock::PENDING, 12);
    put_u32(e, stock::MONTH, 9);
    put_u32(e, stock::SALETIME, 1234);
    put_u32(e, stock::LIVE, 31);  // 9 sold

    Rec changed;
    ASSERT_EQ(keyed_read(kFileInventory, "0501M100", &changed), 1);
    put_text(changed.data(), inv::DESCRIPTION, inv::DESCRIPTION_LEN, "Oak, new price");
    put_u32(changed.data(), inv::LENGTHPRICE, 250);
    put_u32(changed.data(), inv::RECEIVED, 5);
    now_ += 60;
    ASSERT_EQ(keyed_write(kFileInventory, "0501M100", changed), 1);
    // 31 + 5 = 36: received stock is added to the live count as it stands, not to the first 40.
    EXPECT_EQ(get_u32(e, stock::LIVE), 36u);
    EXPECT_EQ(get_u32(e, stock::PENDING), 12u);
    EXPECT_EQ(get_u32(e, stock::MONTH), 9u);
    EXPECT_EQ(get_u32(e, stock::SALETIME), 1234u);
    // The restock time moves to the new clock, while the sale time stays.
    EXPECT_EQ(get_u32(e, stock::RESTOCKTIME), uint32_t(now_));
    Rec img(stock::TABLE_SIZE);
    ASSERT_TRUE(record_read(dir_ + "/INVENTORY.FIL", img.data(), 3, long(stock::TABLE_SIZE)));
    // The kept monthly count is also what INVENTORY.FIL now holds for March.
    EXPECT_EQ(get_u32(img.data(), stock::MONTH), 9u);
}

TEST_F(HostSite, NewPostingsAreNumberedChainedAndKeyed) {
    start();
    ASSERT_EQ(keyed_write(kFileAccounts, "0201ACME", account("ACME", "Acme", "1")), 1);
    // The first order takes the counter's 100; the second one takes 101.
    ASSERT_EQ(new_order("ACME", 1999), 1);
    ASSERT_EQ(new_order("ACME", 500), 2);
    // startup.dat is rewritten at once with the next order number, 102. The payment counter is
    // unchanged.
    EXPECT_EQ(read_file(dir_ + "/startup.dat"), "102,200,golf,,3\n");
    Rec p;
    ASSERT_EQ(read(kFilePostings, 2, &p), 2);
    EXPECT_EQ(get_i32(p.data(), post::DOCNUMBER), 101);
    // The document prefix comes back as "gol" for this site.
    EXPECT_EQ(posting_prefix(p.data()), "gol");
    // Each posting stores the record of the account's previous posting, forming a backward chain.
    EXPECT_EQ(get_i32(p.data(), post::POSTPREVIOUS_RECORD), 1);
    // An account-and-document key and a document-only key are added, with the number padded to
    // nine digits.
    EXPECT_TRUE(has_key("0601ACME-gol000000101"));
    EXPECT_TRUE(has_key("0602gol000000101"));
    Rec a;
    ASSERT_EQ(read(kFileAccounts, 1, &a), 1);
    // The account's last posting record now points to the newest posting, record 2.
    EXPECT_EQ(get_i32(a.data(), acct::HISTORYLR), 2);
    // 1999 + 500: each order's full amount is added to the account balance.
    EXPECT_EQ(get_i32(a.data(), acct::BALANCE), 2499);
    // An order whose account has no key gets -1.
    EXPECT_EQ(new_order("NOBODY", 5), -1);  // no such account
}

TEST_F(HostSite, KeyedAccountDeleteRemovesItsPostings) {
    start();
    ASSERT_EQ(keyed_write(kFileAccounts, "0201ACME", account("ACME", "Acme", "555")), 1);
    ASSERT_EQ(keyed_write(kFileAccounts, "0201KEEP", account("KEEP", "Keep", "556")), 2);
    ASSERT_EQ(new_order("ACME", 100), 1);
    ASSERT_EQ(new_order("KEEP", 100), 2);
    ASSERT_EQ(new_order("ACME", 100), 3);
    // ACME's postings 1 and 3 are removed along with the account itself.
    ASSERT_EQ(keyed_delete(kFileAccounts, "0201ACME"), -1);
    for (const char* k :
         {"0201ACME", "0202Acme", "0203555", "0601ACME-gol000000100", "0601ACME-gol000000102"})
        EXPECT_FALSE(has_key(k)) << k;
    // The numbers stay taken by the cleared records.
    EXPECT_EQ(key_lookup(h_, "0602gol000000100"), 1);
    // The 0602 document keys survive and still point at records 1 and 3, so 100 and 102 are never
    // numbered again.
    EXPECT_EQ(key_lookup(h_, "0602gol000000102"), 3);
    // KEEP's posting 2 sits between ACME's postings and is untouched.
    EXPECT_TRUE(has_key("0601KEEP-gol000000101"));
    Rec p;
    ASSERT_EQ(read(kFilePostings, 1, &p), 1);
    // A removed posting is left as a zeroed record rather than taken out, so later record numbers
    // do not shift.
    EXPECT_EQ(p, Rec(post::SIZE, 0));
    ASSERT_EQ(read(kFilePostings, 2, &p), 2);
    EXPECT_NE(p, Rec(post::SIZE, 0));
    ASSERT_EQ(read(kFileAccounts, 1, &p), 1);
    EXPECT_EQ(p, Rec(acct::SIZE, 0));
}

TEST_F(HostSite, InsertKeyCommandRefusesDuplicates) {
    start();
    begin(kFilePostings, kCmdInsertKey);
    put_key("0699ABC");
    // The value goes 8 bytes after ARGS, just past "0699ABC" and its terminator.
    put_i32(slot(), slot::ARGS + 8, 12);
    // On success the reply is the inserted value.
    EXPECT_EQ(run(), 12);
    EXPECT_EQ(key_lookup(h_, "0699ABC"), 12);
    // The same key again is refused as a duplicate.
    EXPECT_EQ(run(), -1);
}

TEST_F(HostSite, RecordFileReplacedUnderTheHostIsReadAfresh) {
    start();
    // -1 appends: the empty message file gets record 1, 44 bytes long.
    ASSERT_EQ(write(kFileMessages, -1, Rec(44, 'a')), 1);
    Rec got;
    ASSERT_EQ(read(kFileMessages, 1, &got), 1);
    EXPECT_EQ(got, Rec(44, 'a'));
    // Another program puts a new file in its place.
    Rec two(88, 'b');
    ASSERT_TRUE(record_write(dir_ + "/qxbmsg.new", two.data(), 1, 88, false));
    // The rename swaps the file's contents without the host being told.
    ASSERT_EQ(std::rename((dir_ + "/qxbmsg.new").c_str(), (dir_ + "/qxbmsg").c_str()), 0);
    // The 88-byte file reads as two 44-byte records, so the host sees the new file and not the one
    // it had before.
    ASSERT_EQ(read(kFileMessages, 2, &got), 2);
    EXPECT_EQ(got, Rec(44, 'b'));
    fs::remove(dir_ + "/qxbmsg");
    // Once the file is gone, a read fails instead of serving old data.
    EXPECT_EQ(read(kFileMessages, 1, &got), -1);
    // An append to the missing file creates it with the single new record.
    ASSERT_EQ(write(kFileMessages, -1, Rec(44, 'c')), 1);
    EXPECT_EQ(read_file(dir_ + "/qxbmsg"), std::string(44, 'c'));
}

// Requests of random bytes, for every command: answered without a crash,
// without touching any other slot, and without a file outside the site.
TEST_F(HostSite, RandomRequestsStayInsideTheirSlotAndSite) {
    // The ANN account gives the half of the requests that carry its key something to find.
    start();
    ASSERT_EQ(keyed_write(kFileAccounts, "0201ANN", account("ANN", "Ann", "1")), 1);
    ASSERT_EQ(host_register(h_, 888, 0), 2);
    // Slot 2 is registered only so its bytes can be compared after the run.
    std::vector<uint8_t> other(table_.begin() + 2 * slot::SIZE, table_.begin() + 3 * slot::SIZE);
    std::vector<uint8_t> host_slot(table_.begin(), table_.begin() + slot::SIZE);
    // A fixed seed makes every run send the same 800 requests, so a failure can be repeated.
    std::mt19937 rng(20260312);
    // Besides the commands carried out, the list holds 0, 7 and 99 to reach the refusing paths.
    const uint8_t cmds[] = {1, 2, 3, 4, 5, 16, 23, 0, 7, 14, 15, 21, 99};
    for (int i = 0; i < 800; ++i) {
        uint8_t* s = slot();
        // Mostly short printable texts with a terminator, sometimes raw bytes.
        size_t len = rng() % 64;
        // The first len bytes are random, and after that about one byte in eight is; the rest are
        // 0, so most texts end.
        for (size_t k = 0; k < slot::AREA_LEN; ++k)
            s[slot::AREA + k] = k < len || rng() % 8 == 0 ? uint8_t(rng()) : 0;
        // File numbers 0 to 11 include ones outside the site's files.
        s[slot::FILENO] = uint8_t(rng() % 12);
        s[slot::COMMAND] = cmds[rng() % std::size(cmds)];
        // The 8 bytes copied include the key's terminator.
        if (rng() % 2) std::memcpy(s + slot::ARGS, "0201ANN", 8);
        // Record numbers from -1 to 3 reach the edges of the short files.
        if (rng() % 3 == 0) put_i32(s, slot::RESULT, int32_t(rng() % 5) - 1);
        ASSERT_TRUE(host_execute(h_, user_)) << i;
        // The random fill can overwrite the folder, and a wrong folder would make every later
        // request fail before it reached the command.
        put_text(s, slot::FOLDER, slot::FOLDER_LEN, "\\golf");
    }
    // Only the requesting slot may change; slot 2 and the host's slot 0 must keep every byte.
    EXPECT_TRUE(std::equal(other.begin(), other.end(), table_.begin() + 2 * slot::SIZE));
    EXPECT_TRUE(std::equal(host_slot.begin(), host_slot.end(), table_.begin()));
    // rfind(dir_, 0) == 0 tests that the path starts with the site folder.
    for (const auto& e : fs::recursive_directory_iterator(root_))
        EXPECT_EQ(e.path().string().rfind(dir_, 0), 0u) << e.path();
}

// A tee day stores hours from FIRST_HOUR and 16 slot positions per hour. Slot n is hour FIRST_HOUR
// + n / 16 at the minute of position n % 16.
class TeeTimes : public HostSite {
  protected:
    // The day becomes record 1 of qxbteetm.
    void publish() {
        start();
        ASSERT_EQ(keyed_write(kFileAccounts, "0201ANN", account("ANN", "Ann", "1")), 1);
        Rec day(tee::SIZE, 0);
        std::memcpy(day.data(), "20260307", 8);
        day[tee::FIRST_HOUR] = 7;
        day[tee::LAST_HOUR] = 18;
        // Minutes are stored plus one, 1, 11, 21 up to 51, so position 3's 31 shows as 30 and
        // position 0's 1 shows as 00.
        for (int i = 0; i < 6; ++i) day[tee::MINUTES + i] = uint8_t(i * 10 + 1);
        // The price of a party of p is at PRICES + 2 * p and is 1000 * p. Only parties 1 to 6 have
        // one, so party 4 costs 4000.
        for (int p = 1; p <= 6; ++p) put_u16(day.data(), tee::PRICES + 2 * p, uint16_t(1000 * p));
        // Slot 5 is blocked, and no booking may take it.
        day[tee_slot_offset(5) + tee::SLOT_STATE] = tee::STATE_BLOCKED;
        ASSERT_EQ(keyed_write(kFileTeeTimes, key_tee_day("20260307"), day), 1);
    }
    // The reply is a single byte at RESULT: 1 when the booking or cancellation was made, 0 when it
    // was refused.
    uint8_t book(int slot_no, int party, const std::string& name, int32_t day = 1) {
        begin(kFileTeeTimes, kCmdTeeTime);
        // The day's record number goes in RESULT; after it come the slot number, the party size
        // and the name.
        put_i32(slot(), slot::RESULT, day);
        put_u16(slot(), slot::DATA, uint16_t(slot_no));
        slot()[slot::DATA + 2] = uint8_t(party);
        std::memcpy(slot() + slot::DATA + 3, name.c_str(), name.size() + 1);
        EXPECT_TRUE(host_execute(h_, user_));
        EXPECT_EQ(reply_len(), 1);
        return slot()[slot::RESULT];
    }
    Rec day() {
        Rec d(tee::SIZE);
        EXPECT_TRUE(record_read(dir_ + "/qxbteetm", d.data(), 1, tee::SIZE));
        return d;
    }
};

TEST_F(TeeTimes, BookingTwiceWithOneNameBooksThenCancels) {
    publish();
    // Slot 19: hour 7 + 19 / 16 = 8, position 3 = minute 30.
    ASSERT_EQ(book(19, 4, "ANN"), 1);
    // Each call reads the day again from the file, so the check is on what was written.
    Rec d = day();
    EXPECT_EQ(get_text(d.data(), tee_slot_offset(19), 22), "ANN");
    // The slot state of a booked slot holds the party size.
    EXPECT_EQ(d[tee_slot_offset(19) + tee::SLOT_STATE], 4);
    Rec p;
    ASSERT_EQ(read(kFilePostings, 1, &p), 1);
    EXPECT_EQ(get_text(p.data(), post::DESCRIPTION, post::DESCRIPTION_LEN),
              "Tee Time - 03-07-2026 at 08:30 AM Party of 4");
    EXPECT_EQ(get_text(p.data(), post::ENTEREDBY, post::ENTEREDBY_LEN), "Internet Sale");
    // 4000 is the price of a party of 4 in the published day.
    EXPECT_EQ(get_i32(p.data(), post::FULLAMOUNT), 4000);
    EXPECT_EQ(p[post::POSTTYPE], 'D');
    EXPECT_EQ(get_i32(p.data(), post::POSTDATE), int32_t(now_));

    // The card record: 287 bytes, byte i stored as value - 64 + i.
    std::string card = read_file(dir_ + "/qxbccard");
    // The card record written for the booking is 287 bytes long.
    ASSERT_EQ(card.size(), 287u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(uint8_t(card[i] + 64 - i), uint8_t("ANN"[i])) << i;

    // A slot held under another name is refused and keeps its booking.
    EXPECT_EQ(book(19, 2, "BOB"), 0);  // held by another name
    // Booking again under the holder's name cancels instead of booking twice.
    ASSERT_EQ(book(19, 4, "ANN"), 1);  // same name: cancels
    d = day();
    // Cancelling clears the slot's state and its name.
    EXPECT_EQ(d[tee_slot_offset(19) + tee::SLOT_STATE], 0);
    EXPECT_EQ(get_text(d.data(), tee_slot_offset(19), 22), "");
    ASSERT_EQ(read(kFilePostings, 1, &p), 1);
    // The cancelled booking's posting keeps its record and number with the amounts zeroed, and no
    // new posting is appended.
    EXPECT_EQ(get_i32(p.data(), post::FULLAMOUNT), 0);
    EXPECT_EQ(get_i32(p.data(), post::NETAMOUNT), 0);
    EXPECT_EQ(get_i32(p.data(), post::POSTNUMBER), 1);
    EXPECT_EQ(record_count(dir_ + "/qxbpost", post::SIZE), 1);
}

TEST_F(TeeTimes, AfternoonTextsBlockedSlotsAndPartySizes) {
    publish();
    // Slot 80: hour 7 + 5 = 12, position 0; slot 97: hour 13 shows as 01 PM.
    ASSERT_EQ(book(80, 1, "ANN"), 1);
    // 97 / 16 = 6 gives hour 13, and 97 % 16 = 1 gives position 1, minute 10; hour 13 is shown as
    // 01 PM.
    ASSERT_EQ(book(97, 2, "ANN"), 1);
    Rec p;
    ASSERT_EQ(read(kFilePostings, 1, &p), 1);
    EXPECT_EQ(get_text(p.data(), post::DESCRIPTION, post::DESCRIPTION_LEN),
              "Tee Time - 03-07-2026 at 12:00 PM Party of 1");
    ASSERT_EQ(read(kFilePostings, 2, &p), 2);
    EXPECT_EQ(get_text(p.data(), post::DESCRIPTION, post::DESCRIPTION_LEN),
              "Tee Time - 03-07-2026 at 01:10 PM Party of 2");
    // The blocked state is checked before the name.
    EXPECT_EQ(book(5, 2, ""), 0);  // blocked, even for an empty name
    EXPECT_EQ(book(5, 2, "ANN"), 0);
    EXPECT_EQ(book(6, 0, "ANN"), 0);  // no party
    // With no price stored for a party of 7, the booking is refused and slot 6 stays free.
    EXPECT_EQ(book(6, 7, "ANN"), 0);  // no price for 7
    EXPECT_EQ(day()[tee_slot_offset(6) + tee::SLOT_STATE], 0);
}

// Every bad request is answered with an error and changes nothing.
TEST_F(TeeTimes, BadRequestsGetAnErrorAndChangeNothing) {
    // After publish, the accounts and tee files each hold one record.
    publish();
    // With one posting on file, posting record 9 lies past the end.
    ASSERT_EQ(new_order("ANN", 100), 1);
    // An inventory file that already holds 20000 items: a new one has no entry.
    {
        // 20000 zeroed item records make the next new item record 20001. Its entry would start at
        // 20000 * 20 = 400000, past the table.
        Rec zero(inv::SIZE * stock::ENTRIES, 0);
        ASSERT_TRUE(record_write(dir_ + "/qxbinven", zero.data(), 1, long(zero.size()), false));
    }
    struct Case {
        const char* what;
        std::function<void()> fill;
    } cases[] = {
        {"file 0",
         [&] {
             begin(0, kCmdKeyedRead);
             put_key("0201ANN");
         }},
        {"file 10",
         [&] {
             begin(10, kCmdRead);
             put_i32(slot(), slot::RESULT, 1);
         }},
        {"spare file 4",
         [&] {
             begin(4, kCmdWrite);
             put_i32(slot(), slot::RESULT, 1);
         }},
        {"record 0",
         [&] {
             begin(2, kCmdWrite);
             put_i32(slot(), slot::RESULT, 0);
         }},
        {"record -5",
         [&] {
             begin(2, kCmdRead);
             put_i32(slot(), slot::RESULT, -5);
         }},
        {"past the end",
         [&] {
             begin(2, kCmdWrite);
             put_i32(slot(), slot::RESULT, 3);
         }},
        {"read past the end",
         [&] {
             begin(2, kCmdRead);
             put_i32(slot(), slot::RESULT, 2);
         }},
        {"posting past the end",
         [&] {
             begin(6, kCmdWrite);
             put_i32(slot(), slot::RESULT, 9);
             slot()[slot::DATA + post::POSTTYPE] = 'D';
         }},
        {"unterminated key",
         [&] {
             begin(2, kCmdKeyedWrite);
             // ARGS is filled to the end of the slot with no terminator.
             std::memset(slot() + slot::ARGS, 'A', slot::SIZE - slot::ARGS);
         }},
        {"unterminated read key",
         [&] {
             begin(2, kCmdKeyedRead);
             std::memset(slot() + slot::ARGS, 'A', slot::SIZE - slot::ARGS);
         }},
        {"key too long",
         [&] {
             begin(2, kCmdKeyedDelete);
             // The key is 124 characters long; the host refuses it as too long.
             put_key("0201" + std::string(120, 'A'));
         }},
        {"empty key", [&] { begin(2, kCmdKeyedWrite); }},
        {"stock entry past 400000",
         [&] {
             begin(5, kCmdKeyedWrite);
             put_key("0501NEW");
             // The received quantity sits in the record, which starts right after "0501NEW" and
             // its terminator at ARGS + 8.
             put_u32(slot(), slot::ARGS + 8 + inv::RECEIVED, 9);
         }},
        {"tee slot 384",
         [&] {
             begin(9, kCmdTeeTime);
             put_i32(slot(), slot::RESULT, 1);
             // 384 = 24 * 16, or 24 hours of 16 slots.
             put_u16(slot(), slot::DATA, 384);
             std::memcpy(slot() + slot::DATA + 3, "ANN", 4);
         }},
        {"tee slot 65535",
         [&] {
             begin(9, kCmdTeeTime);
             put_i32(slot(), slot::RESULT, 1);
             put_u16(slot(), slot::DATA, 65535);
             std::memcpy(slot() + slot::DATA + 3, "ANN", 4);
         }},
        {"tee day past the end",
         [&] {
             begin(9, kCmdTeeTime);
             // The tee file holds only day 1.
             put_i32(slot(), slot::RESULT, 2);
             std::memcpy(slot() + slot::DATA + 3, "ANN", 4);
         }},
        {"tee name unterminated",
         [&] {
             begin(9, kCmdTeeTime);
             put_i32(slot(), slot::RESULT, 1);
             std::memset(slot() + slot::DATA + 3, 'N', slot::SIZE - slot::DATA - 3);
         }},
        {"tee on another file",
         [&] {
             // The tee command needs the tee file; here it is sent to file 2.
             begin(2, kCmdTeeTime);
             put_i32(slot(), slot::RESULT, 1);
             std::memcpy(slot() + slot::DATA + 3, "ANN", 4);
         }},
        {"command 9", [&] { begin(2, 9); }},
        {"command 200", [&] { begin(2, 200); }},
        {"another site's folder",
         [&] {
             begin(2, kCmdRead);
             put_i32(slot(), slot::RESULT, 1);
             // The folder climbs out of the site with "..", and the request is refused.
             put_text(slot(), slot::FOLDER, slot::FOLDER_LEN, "\\..\\other");
         }},
    };
    // The snapshot is taken after the 20000-record inventory file was written, so that file counts
    // as unchanged too.
    auto snapshot = [&] {
        std::vector<std::string> files;
        for (const char* f : {"qxbaccts", "qxbpost", "qxbinven", "qxbteetm", "qxkkeys",
                              "INVENTORY.FIL", "startup.dat"})
            files.push_back(read_file(dir_ + "/" + f));
        return files;
    };
    const auto before = snapshot();
    const Rec inv_before = inventory_;
    // The cases run one after another in the same slot, each starting from begin()'s cleared area.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.fill();
        ASSERT_TRUE(host_execute(h_, user_));
        int32_t r = get_i32(slot(), slot::RESULT);
        EXPECT_TRUE(r == -1 || r == 0) << r;  // tee-time replies carry one byte 0
        // On every error the part of the result word above its low byte reads as -1.
        EXPECT_EQ(int32_t(get_u32(slot(), slot::RESULTWORD)) >> 8, -1);
        // No file and no byte of the inventory table may change, and the same holds after the case
        // below that refuses unregistered slots outright.
        EXPECT_TRUE(snapshot() == before);
        EXPECT_TRUE(inventory_ == inv_before);
        // The folder case changed the folder, and the next case needs "\\golf" back. Slot 2 is
        // unregistered in this test, so the check that follows refuses it along with 0, 98, 99, -1
        // and 100000.
        put_text(slot(), slot::FOLDER, slot::FOLDER_LEN, "\\golf");
    }
    // Slots that are not registered users are refused outright.
    for (int s : {0, 2, 98, 99, -1, 100000}) EXPECT_FALSE(host_execute(h_, s)) << s;
}

}  // namespace
}  // namespace pb
