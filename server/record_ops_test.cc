// Record operations served by the server itself (read by number, browse,
// search, distinct records, posting lines) and open invoices, against a
// temporary site with a real key index and record files.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "business/keys.h"
#include "business/records.h"
#include "engine/engine.h"
#include "server/session.h"
#include "testsupport/test_site.h"

namespace pb {
namespace {

struct Entry {
    std::string first, second;
    uint32_t recno;
};

// Browse and search replies: [keyed NUL] (text NUL text NUL u32)* [NUL keyed].
struct Listing {
    std::string from;
    std::vector<Entry> entries;
    std::string next;  // paging key after a full page
    bool has_next = false;
};

// Parses a reply. With keyed_first, the text up to the first NUL is the starting key. Each entry
// is two NUL-ended texts and a 4-byte record number. After 15 keyed entries comes a NUL and the
// paging key. A malformed entry fails the test and stops the parse rather than reading past the
// reply.
Listing parse_listing(const std::string& d, bool keyed_first) {
    Listing l;
    size_t at = 0;
    if (keyed_first && !d.empty()) {
        size_t nul = d.find('\0');
        l.from = d.substr(0, nul);
        at = nul + 1;
    }
    while (at < d.size()) {
        // Only keyed replies carry a paging key, and only after a full page of 15.
        if (keyed_first && l.entries.size() == 15) {
            EXPECT_EQ(d[at], '\0');
            l.next = d.substr(at + 1);
            l.has_next = true;
            break;
        }
        size_t n1 = d.find('\0', at);
        size_t n2 = d.find('\0', n1 + 1);
        EXPECT_NE(n2, std::string::npos);
        // The entry needs the NUL at n2 plus 4 bytes of record number, so n2 + 5 must not exceed
        // the reply.
        EXPECT_LE(n2 + 5, d.size());
        if (n2 == std::string::npos || n2 + 5 > d.size()) break;
        l.entries.push_back(Entry{d.substr(at, n1 - at), d.substr(n1 + 1, n2 - n1 - 1),
                                  get_u32(reinterpret_cast<const uint8_t*>(d.data()), n2 + 1)});
        at = n2 + 5;
    }
    return l;
}

std::string acct_no(int i) {
    char t[16];
    // Index 0 gives A000, so record i + 1 holds account number A(i).
    std::snprintf(t, sizeof t, "A%03d", i);
    return t;
}

class RecordOps : public ::testing::Test {
  protected:
    void SetUp() override {
        site.write("users.txt", "ann_pw*ADMIN\n");
        kf_init(0, 0);
        // The key index is created empty, then reopened through a shared handle that the test
        // inserts through.
        KeyFileHandle* h = kf_create(site.path("qxkkeys").c_str(), nullptr, 0);
        ASSERT_NE(h, nullptr);
        kf_close(h);
        // Written through a shared handle, as the host keeps it.
        idx = kf_open_ex(site.path("qxkkeys").c_str(), nullptr, 1, 0);
        ASSERT_NE(idx, nullptr);
        session_init(&s, &course_handlers(), nullptr);
        // Logon request 1 carries comma-ended site, user, password and revision texts, matching
        // the users file written above.
        req->assign(1, "demo,ann,pw,Rev 1.9,", 20);
        ASSERT_TRUE(session_handle(&s, req.get()));
        ASSERT_TRUE(s.logged_on);
    }
    void TearDown() override {
        session_close(&s);
        if (idx) kf_close(idx);
        kf_shutdown();
    }
    void key(const std::string& k, uint32_t recno) {
        if (!idx) idx = kf_open_ex(site.path("qxkkeys").c_str(), nullptr, 1, 0);
        // Each insert must report 1.
        ASSERT_EQ(kf_insert(idx, k.data(), int(k.size()), recno, 1), 1) << k;
    }
    // The writer's handle closes before the session reads, as the host's
    // lives in another process.
    void flush() {
        if (idx) kf_close(idx);
        idx = nullptr;
    }
    void put(int file, int32_t recno, const uint8_t* rec) {
        const RecordFile* rf = record_file(file);
        // Writes the record at its number into the file's path in the site, at the file's record
        // size.
        ASSERT_EQ(rf_write(site.path(rf->name).c_str(), rec, recno, rf->size), rf->size);
    }
    // Accounts A000.. with their three keys.
    void add_accounts(int n) {
        for (int i = 0; i < n; i++)
            add_account(i + 1, acct_no(i), "Company " + acct_no(i), "555-" + acct_no(i));
        // The writer's handle closes before the session reads (see flush).
        flush();
    }
    void add_account(int32_t recno, const std::string& number, const std::string& company,
                     const std::string& phone, uint8_t* out = nullptr) {
        uint8_t a[acct::SIZE] = {};
        put_text(a, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN, number);
        put_text(a, acct::COMPANYNAME, acct::COMPANYNAME_LEN, company);
        put_text(a, acct::PHONE, acct::PHONE_LEN, phone);
        if (out) std::memcpy(out, a, sizeof a);
        // Each account is stored and then keyed three ways: by number, by company and by phone.
        put(kFileAccounts, recno, a);
        key(key_account(number), uint32_t(recno));
        key(key_company(company), uint32_t(recno));
        key(key_phone(phone), uint32_t(recno));
    }
    // Request 16: a file number byte and an operation byte, then the data. Returns the reply.
    std::string op(int file, int opno, const std::string& data) {
        std::string d;
        d.push_back(char(file));
        d.push_back(char(opno));
        d += data;
        req->assign(16, d.data(), d.size());
        EXPECT_TRUE(session_handle(&s, req.get()));
        return std::string(s.reply.view());
    }
    Listing browse(int file, int opno, const std::string& k) {
        // A browse key is the key text ended by a NUL.
        return parse_listing(op(file, opno, k + std::string(1, '\0')), true);
    }

    test::TempSite site;
    KeyFileHandle* idx = nullptr;
    Session s;
    std::unique_ptr<FrameBuffer> req = std::make_unique<FrameBuffer>();
};

TEST_F(RecordOps, ReadByNumber) {
    add_accounts(3);
    struct Case {
        int32_t recno;
        bool found;
    } cases[] = {{2, true}, {3, true}, {4, false}, {0, false}, {-1, false}, {2000000, false}};
    for (const auto& c : cases) {
        // The data is two zero bytes and then the record number. Every reply holds the 4-byte
        // number echoed, then a whole record, zeroed for 4, 0, −1 and 2000000.
        std::string d(2, '\0');
        uint8_t x[4];
        put_i32(x, 0, c.recno);
        d.append(reinterpret_cast<char*>(x), 4);
        std::string r = op(kFileAccounts, 2, d);
        ASSERT_EQ(r.size(), 4 + acct::SIZE) << c.recno;
        EXPECT_EQ(get_i32(reinterpret_cast<const uint8_t*>(r.data()), 0), c.recno);
        std::string rec = r.substr(4);
        if (c.found)
            EXPECT_EQ(get_text(reinterpret_cast<const uint8_t*>(rec.data()), 0, 20),
                      acct_no(c.recno - 1));
        else
            EXPECT_EQ(rec, std::string(acct::SIZE, '\0')) << c.recno;
    }
}

TEST_F(RecordOps, BrowsePagesByFifteen) {
    add_accounts(40);
    // Keys begin with four digits: 0201 for account numbers, 0202 for company names, 0203 for
    // phones. A trailing '*' lists from the first key with the prefix. The second text joins
    // company and phone.
    Listing p1 = browse(kFileAccounts, 6, "0201*");
    ASSERT_EQ(p1.entries.size(), 15u);
    EXPECT_EQ(p1.from, "A000");
    EXPECT_EQ(p1.entries[0].first, "A000");
    EXPECT_EQ(p1.entries[0].second, "Company A000 555-A000");
    EXPECT_EQ(p1.entries[0].recno, 1u);
    EXPECT_EQ(p1.entries[14].first, "A014");
    ASSERT_TRUE(p1.has_next);
    // The paging key is the last entry's key. Browsing from it starts after it, so page 2 begins
    // at A015 and page 3 holds the last 10.
    EXPECT_EQ(p1.next, "A014");

    Listing p2 = browse(kFileAccounts, 6, "0201" + p1.next);
    ASSERT_EQ(p2.entries.size(), 15u);
    EXPECT_EQ(p2.entries[0].first, "A015");
    EXPECT_EQ(p2.next, "A029");
    Listing p3 = browse(kFileAccounts, 6, "0201" + p2.next);
    ASSERT_EQ(p3.entries.size(), 10u);
    EXPECT_EQ(p3.entries.back().first, "A039");
    EXPECT_FALSE(p3.has_next);

    // Backward from the second page's first record.
    Listing b = browse(kFileAccounts, 7, "0201A015");
    ASSERT_EQ(b.entries.size(), 15u);
    EXPECT_EQ(b.entries[0].first, "A014");
    EXPECT_EQ(b.entries[14].first, "A000");
    EXPECT_EQ(browse(kFileAccounts, 7, "0201A000").entries.size(), 0u);

    // A prefix ends the list where its keys end; the name key shows the
    // keyed field first.
    Listing pre = browse(kFileAccounts, 6, "0201A01*");
    ASSERT_EQ(pre.entries.size(), 10u);
    EXPECT_EQ(pre.entries[9].first, "A019");
    Listing byname = browse(kFileAccounts, 6, "0202Company A03*");
    ASSERT_EQ(byname.entries.size(), 10u);
    EXPECT_EQ(byname.from, "Company A030");
}

TEST_F(RecordOps, BrowseStopsAtTheEndMarkerAndSkipsRepeatedRecords) {
    add_accounts(5);
    // The number A002zzzzzz sorts right after A002. The browse stops there, so only A000 to A002
    // are listed.
    add_account(6, "A002zzzzzz", "End", "0");
    // A second phone key of record 2 must not list record 2 twice.
    key("0203555-A001x", 2);
    flush();
    Listing l = browse(kFileAccounts, 6, "0201*");
    ASSERT_EQ(l.entries.size(), 3u);
    EXPECT_EQ(l.entries[2].first, "A002");
    Listing ph = browse(kFileAccounts, 6, "0203555-*");
    std::vector<uint32_t> recs;
    for (auto& e : ph.entries) recs.push_back(e.recno);
    // Record 2 has phone keys 555-A001 and 555-A001x but is listed once. Record 6's phone "0" is
    // outside the 555- prefix.
    EXPECT_EQ(recs, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST_F(RecordOps, InventoryBrowseTurnsToTheSecondKey) {
    for (int i = 1; i <= 3; i++) {
        uint8_t it[inv::SIZE] = {};
        std::string number = "ITEM" + std::to_string(i);
        // The second keys run 0502c-frame, 0502b-frame, 0502a-frame for items 1 to 3. They sort in
        // reverse of the item numbers, so a listing in second-key order shows ITEM3 first.
        std::string second = "0502" + std::string(1, char('d' - i)) + "-frame";  // c, b, a
        put_text(it, inv::ITEMNUMBER, inv::ITEMNUMBER_LEN, number);
        put_text(it, inv::DESCRIPTION, inv::DESCRIPTION_LEN, "Moulding " + std::to_string(i));
        put_text(it, inv::SECONDKEY, inv::SECONDKEY_LEN, second);
        put(kFileInventory, i, it);
        key(key_item(number), uint32_t(i));
        key(second, uint32_t(i));
    }
    flush();
    // A bare 0501 with nothing after it lists in second-key order from a-frame. The starting key
    // is shown without its four digits.
    Listing l = browse(kFileInventory, 6, "0501");
    ASSERT_EQ(l.entries.size(), 3u);
    EXPECT_EQ(l.from, "a-frame");
    EXPECT_EQ(l.entries[0].first, "ITEM3");
    EXPECT_EQ(l.entries[0].second, "Moulding 3");
    EXPECT_EQ(l.entries[2].first, "ITEM1");
}

TEST_F(RecordOps, SearchWithTextAndOffset) {
    add_accounts(40);
    auto search = [&](int opno, const std::string& digits, const std::string& text, int16_t off) {
        // A search sends the digits, then, when a text or an offset is given, '*', the text, a NUL
        // and a 16-bit offset.
        std::string d = digits;
        if (!text.empty() || off) {
            d += "*" + text;
            d.push_back('\0');
            uint8_t x[2];
            put_i16(x, 0, off);
            d.append(reinterpret_cast<char*>(x), 2);
        }
        return parse_listing(op(kFileAccounts, opno, d), false);
    };
    Listing all = search(8, "0201", "", 0);
    ASSERT_EQ(all.entries.size(), 15u);
    EXPECT_EQ(all.entries[0].first, "A000");
    EXPECT_EQ(all.entries[0].second, "Company A000");
    // Operation 9 searches back from the last key, so its first entry is A039.
    Listing back = search(9, "0201", "", 0);
    ASSERT_EQ(back.entries.size(), 15u);
    EXPECT_EQ(back.entries[0].first, "A039");
    // Only companies holding A02 at the company-name offset match: Company A020 to A029. Search
    // entries show the company alone, without the phone.
    Listing text = search(8, "0202", "A02", int16_t(acct::COMPANYNAME));
    ASSERT_EQ(text.entries.size(), 10u);
    EXPECT_EQ(text.entries[0].first, "A020");
    EXPECT_EQ(text.entries[9].first, "A029");
    // Offsets outside the record find nothing.
    for (int16_t off : {int16_t(-1), int16_t(502), int16_t(32767)})
        EXPECT_EQ(search(8, "0202", "A02", off).entries.size(), 0u) << off;
}

TEST_F(RecordOps, DistinctNextAndPrevious) {
    add_accounts(3);
    struct Case {
        int opno;
        const char* key;
        int32_t want;  // 0: none
    } cases[] = {
        {10, "0201A000", 2}, {10, "0201A001", 3}, {10, "0201A002", 0},  // not into the name keys
        {11, "0201A002", 2}, {11, "0201A000", 0}, {10, "0201", 1},
    };
    for (const auto& c : cases) {
        // Operation 10 returns the next record after the key, 11 the previous one. The reply is
        // the 4-byte record number, followed by the record only when one is found; otherwise it is
        // 0 alone. A bare 0201 finds record 1.
        std::string r = op(kFileAccounts, c.opno, std::string(c.key) + std::string(1, '\0'));
        ASSERT_GE(r.size(), 4u);
        EXPECT_EQ(get_i32(reinterpret_cast<const uint8_t*>(r.data()), 0), c.want) << c.key;
        EXPECT_EQ(r.size(), c.want ? 4 + acct::SIZE : 4u) << c.key;
    }
}

// ---- postings ------------------------------------------------------------------

class PostingOps : public RecordOps {
  protected:
    // Account 1 with n chained postings: orders, every third one paid, and
    // a payment every fifth.
    void add_chain(int n) {
        uint8_t a[acct::SIZE];
        // Account record 1 gets first and last posting numbers 1 and n and is rewritten with them.
        add_account(1, "A000", "Company", "555", a);
        put_i32(a, acct::HISTORYFR, 1);
        put_i32(a, acct::POSTFIRSTRECORD, 1);
        put_i32(a, acct::HISTORYLR, n);
        put_i32(a, acct::POSTLASTRECORD, n);
        put_i32(a, acct::OLDESTOPEN, 1);
        put(kFileAccounts, 1, a);
        flush();
        for (int i = 1; i <= n; i++) {
            uint8_t p[post::SIZE] = {};
            put_text(p, post::ACCOUNT, post::ACCOUNT_LEN, "A000");
            put_text(p, post::DOCPREFIX, post::DOCPREFIX_LEN, "DEM");
            put_i32(p, post::DOCNUMBER, 100 + i);
            // Each fifth posting is a payment. Orders whose number is a multiple of 3 are fully
            // applied, and amounts are 1000 × i. Each posting links to i − 1 and i + 1, and the
            // last links to 0.
            bool payment = i % 5 == 0;
            p[post::POSTTYPE] = payment ? post::TYPE_PAYMENT : post::TYPE_ORDER;
            put_i32(p, post::FULLAMOUNT, 1000 * i);
            put_i32(p, post::NETAMOUNT, 1000 * i);
            put_i32(p, post::APPLIED, (!payment && i % 3 == 0) ? 1000 * i : 0);
            put_i32(p, post::POSTDATE, 86400 * 365);
            put_i32(p, post::POSTPREVIOUS_RECORD, i - 1);
            put_i32(p, post::POSTNEXT_RECORD, i < n ? i + 1 : 0);
            put(kFilePostings, i, p);
        }
    }
    std::vector<uint32_t> page(int opno, int mode) {
        std::string d = "0201A000";
        d.push_back('\0');
        d.push_back(char(mode));
        // The data is the account key, a NUL and a mode byte. Only the record numbers are kept.
        std::string r = op(kFileAccounts, opno, d);
        std::vector<uint32_t> recs;
        for (auto& e : parse_listing(r, false).entries) recs.push_back(e.recno);
        return recs;
    }
    static std::vector<uint32_t> range(uint32_t from, uint32_t to) {
        std::vector<uint32_t> v;
        for (uint32_t i = from; i <= to; i++) v.push_back(i);
        return v;
    }
};

TEST_F(PostingOps, PostingLinesPageByFifteenBothWays) {
    add_chain(40);
    // Each operation 12 continues where the session's last page ended, and 13 goes back a page, so
    // the order of these calls matters. After the last posting an empty page comes, and the next
    // call starts from posting 1 again.
    EXPECT_EQ(page(12, 7), range(1, 15));
    EXPECT_EQ(page(12, 7), range(16, 30));
    EXPECT_EQ(page(13, 7), range(1, 15));
    EXPECT_EQ(page(12, 7), range(16, 30));
    EXPECT_EQ(page(12, 7), range(31, 40));
    EXPECT_EQ(page(12, 7), std::vector<uint32_t>{});  // run out
    EXPECT_EQ(page(12, 7), range(1, 15));             // and starts over

    // Backward mode from the last posting.
    std::vector<uint32_t> want;
    for (uint32_t i = 40; i >= 26; i--) want.push_back(i);
    // Mode 3 starts from the last posting and walks back.
    EXPECT_EQ(page(12, 3), want);

    // Mode 6 leaves out paid orders (every third that is not a payment).
    std::vector<uint32_t> open;
    // This builds the first 15 postings that are not paid orders: 1, 2, 4, 5, 7, 8, 10 and so on.
    for (uint32_t i = 1; open.size() < 15; i++)
        if (i % 3 != 0 || i % 5 == 0) open.push_back(i);
    EXPECT_EQ(page(12, 6), open);

    // Unknown modes and accounts answer with nothing.
    EXPECT_EQ(page(12, 8), std::vector<uint32_t>{});
    EXPECT_EQ(op(kFileAccounts, 12, std::string("0201NOPE\0\7", 10)), "");
}

TEST_F(PostingOps, OpenInvoicesPageByThirty) {
    add_chain(100);  // 100 postings: 20 payments, 27 paid orders, 53 open orders
    std::vector<uint32_t> open;
    for (uint32_t i = 1; i <= 100; i++)
        if (i % 5 != 0 && i % 3 != 0) open.push_back(i);
    ASSERT_EQ(open.size(), 53u);
    auto invoices = [&](int32_t acct, int pg) {
        // Request 21 takes the account's 4-byte record number and a page byte. Each reply entry is
        // alloc::SIZE bytes, with an amount of 0 and a net amount of 1000 × invoice.
        std::string d(4, '\0');
        put_i32(reinterpret_cast<uint8_t*>(d.data()), 0, acct);
        d.push_back(char(pg));
        req->assign(21, d.data(), d.size());
        EXPECT_TRUE(session_handle(&s, req.get()));
        std::string r(s.reply.view());
        EXPECT_EQ(r.size() % alloc::SIZE, 0u);
        std::vector<uint32_t> recs;
        for (size_t at = 0; at + alloc::SIZE <= r.size(); at += alloc::SIZE) {
            const uint8_t* e = reinterpret_cast<const uint8_t*>(r.data()) + at;
            recs.push_back(get_u32(e, alloc::INVOICE));
            EXPECT_EQ(get_i32(e, alloc::AMOUNT), 0);
            EXPECT_EQ(get_i32(e, alloc::NETAMOUNT), int32_t(1000 * get_u32(e, alloc::INVOICE)));
        }
        return recs;
    };
    // The 53 open orders come back 30 per page: 30, then 23, then none. Page 0 answers like page
    // 1.
    EXPECT_EQ(invoices(1, 1), std::vector<uint32_t>(open.begin(), open.begin() + 30));
    EXPECT_EQ(invoices(1, 2), std::vector<uint32_t>(open.begin() + 30, open.end()));
    EXPECT_EQ(invoices(1, 3), std::vector<uint32_t>{});
    EXPECT_EQ(invoices(1, 0), invoices(1, 1));
    EXPECT_EQ(invoices(2, 1), std::vector<uint32_t>{});  // no such account
    EXPECT_EQ(invoices(-5, 1), std::vector<uint32_t>{});
}

TEST_F(PostingOps, ChainsThatLoopEndTheWalk) {
    add_chain(5);
    // Posting 3 links back to 2: the walk must stop, not loop.
    uint8_t p[post::SIZE];
    ASSERT_EQ(rf_read(site.path("qxbpost").c_str(), p, 3, post::SIZE), long(post::SIZE));
    put_i32(p, post::POSTNEXT_RECORD, 2);
    put(kFilePostings, 3, p);
    // The walk stops on reaching posting 2 a second time, listing 1 to 3.
    EXPECT_EQ(page(12, 7), range(1, 3));
    std::string d(4, '\0');
    put_i32(reinterpret_cast<uint8_t*>(d.data()), 0, 1);
    d.push_back(1);
    req->assign(21, d.data(), d.size());
    ASSERT_TRUE(session_handle(&s, req.get()));
    // Posting 3 is a paid order (3 is a multiple of 3), so only 1 and 2 are open.
    EXPECT_EQ(s.reply.length(), int(2 * alloc::SIZE));  // postings 1 and 2
}

}  // namespace
}  // namespace pb
