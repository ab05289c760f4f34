// Record layouts, key strings, posting chains and walk modes.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "business/chain.h"
#include "business/keys.h"
#include "business/records.h"

namespace pb {
namespace {

using Rec = std::vector<uint8_t>;

// Checks the record-file table entry by entry. Numbers 1 to 9 each have a name and a record size.
// Number 4, "spare", has an entry of size 0 but is not usable, so a caller must ask
// record_file_usable and not just test for a non-null entry.
TEST(RecordFiles, TableAndUsableNumbers) {
    struct Case {
        int no;
        const char* name;
        int size;
        bool usable;
    } cases[] = {
        {1, "qxbvardb", 622, true}, {2, "qxbaccts", 502, true}, {3, "qxbstate", 502, true},
        {4, "spare", 0, false},     {5, "qxbinven", 177, true}, {6, "qxbpost", 332, true},
        {7, "qxbmsg", 44, true},    {8, "qxbterms", 29, true},  {9, "qxbteetm", 8874, true},
    };
    for (const auto& c : cases) {
        const RecordFile* f = record_file(c.no);
        // ASSERT ends the test at the first missing entry, since the next lines would read through
        // a null pointer.
        ASSERT_NE(f, nullptr) << c.no;
        EXPECT_STREQ(f->name, c.name);
        EXPECT_EQ(f->size, c.size);
        EXPECT_EQ(record_file_usable(c.no), c.usable) << c.no;
    }
    // Numbers outside 1..9, negative or byte-sized like 255, give no entry and are never usable.
    for (int bad : {-1, 0, 10, 255}) {
        EXPECT_EQ(record_file(bad), nullptr);
        EXPECT_FALSE(record_file_usable(bad));
    }
    // The layouts agree with the table.
    EXPECT_EQ(int(acct::SIZE), record_file(2)->size);
    EXPECT_EQ(int(post::SIZE), record_file(6)->size);
    EXPECT_EQ(int(inv::SIZE), record_file(5)->size);
    EXPECT_EQ(int(tee::SIZE), record_file(9)->size);
    EXPECT_EQ(tee::SLOT_COUNT, 384u);
    // The last of the 384 tee slots ends exactly at the record's end, so no bytes follow it in the
    // 8874-byte record.
    EXPECT_EQ(tee_slot_offset(tee::SLOT_COUNT - 1) + tee::SLOT_SIZE, tee::SIZE);
}

// 32- and 16-bit values go in little-endian at any offset, even an unaligned one, and the 0xAA
// fill shows the bytes on either side are left alone.
TEST(Accessors, LittleEndianBigEndianAndTextKeepNeighbours) {
    Rec r(16, 0xAA);
    // -2 is 0xFFFFFFFE, so offset 1 gets 0xFE, offsets 2 to 4 get 0xFF, and offset 5 keeps 0xAA.
    put_i32(r.data(), 1, -2);
    EXPECT_EQ(r[0], 0xAA);
    EXPECT_EQ(r[1], 0xFE);
    EXPECT_EQ(r[4], 0xFF);
    EXPECT_EQ(r[5], 0xAA);
    EXPECT_EQ(get_i32(r.data(), 1), -2);
    // Stock references are big-endian. make_stock_ref(40) puts 2 in the top byte (r[8]) and 40 in
    // the low byte (r[11]), and stock_ref_offset gets 40 back from the get_be32 value.
    put_be32(r.data(), 8, make_stock_ref(40));
    EXPECT_EQ(r[8], 2);
    EXPECT_EQ(r[11], 40);
    EXPECT_EQ(stock_ref_offset(get_be32(r.data(), 8)), 40u);
    put_i16(r.data(), 12, -1);
    EXPECT_EQ(get_i16(r.data(), 12), -1);
    // The same two bytes read as -1 signed and as 0xFFFF unsigned.
    EXPECT_EQ(get_u16(r.data(), 12), 0xFFFF);

    Rec t(10, 'x');
    put_text(t.data(), 2, 4, "abcdef");  // truncated to 3 plus NUL
    EXPECT_EQ(get_text(t.data(), 2, 4), "abc");
    EXPECT_EQ(t[1], 'x');
    EXPECT_EQ(t[6], 'x');
    // A field with no NUL inside reads as all of its bytes, not cut short and not read past its
    // end.
    Rec u(4, 'z');  // no terminator inside the field
    EXPECT_EQ(get_text(u.data(), 0, 4), "zzzz");
}

TEST(Records, PrefixSettledDeletedAndStockOffsets) {
    Rec p(post::SIZE, 0);
    std::memcpy(p.data() + post::DOCPREFIX, "ABCD", 4);  // no terminator stored
    // The stored prefix is taken as at most three characters, so "ABCD" without a terminator reads
    // as "ABC". site_prefix cuts a site name the same way and keeps a shorter one whole.
    EXPECT_EQ(posting_prefix(p.data()), "ABC");
    EXPECT_EQ(site_prefix("demo"), "dem");
    EXPECT_EQ(site_prefix("ab"), "ab");

    // In these cases a debit is settled only when APPLIED equals NETAMOUNT, so 1000 applied
    // against a net of 980 is not settled. A credit with all 500 of its FULLAMOUNT applied is
    // settled even with NETAMOUNT 0. Type 'X' is not settled.
    struct Case {
        uint8_t type;
        int32_t full, net, applied;
        bool settled;
    } cases[] = {
        {'D', 1000, 980, 980, true}, {'D', 1000, 980, 1000, false}, {'C', 500, 0, 500, true},
        {'C', 500, 500, 200, false}, {'X', 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        p[post::POSTTYPE] = c.type;
        put_i32(p.data(), post::FULLAMOUNT, c.full);
        put_i32(p.data(), post::NETAMOUNT, c.net);
        put_i32(p.data(), post::APPLIED, c.applied);
        EXPECT_EQ(posting_settled(p.data()), c.settled) << c.type << c.applied;
    }
    EXPECT_FALSE(posting_deleted(p.data()));
    // A posting counts as deleted once "DELETED" is written over the start of its record.
    std::memcpy(p.data(), "DELETED", 7);
    EXPECT_TRUE(posting_deleted(p.data()));

    // Stock offsets must stay below 400000, and being in range is not enough: 30 fails.
    EXPECT_TRUE(stock_offset_ok(0));
    EXPECT_TRUE(stock_offset_ok(399980));
    EXPECT_FALSE(stock_offset_ok(400000));
    EXPECT_FALSE(stock_offset_ok(0xFFFFFF));
    EXPECT_FALSE(stock_offset_ok(30));
}

// The discount is full × pct / 100, rounded half up, then taken off. For example, 1999 at 2% gives
// 39.98, which rounds to 40, leaving 1959. 1 at 50% gives 0.5, which rounds to 1, leaving 0. 3 at
// 10% gives 0.3, which rounds to 0, leaving 3.
TEST(Records, NetAmountRoundsDiscountHalfUp) {
    struct Case {
        int32_t full;
        int pct;
        int32_t net;
    } cases[] = {
        {1999, 2, 1959}, {1000, 0, 1000},   {1, 50, 0}, {3, 10, 3},
        {10000, 100, 0}, {-1999, 2, -1960},  // discount -39.98 + 0.5 truncates toward zero to -39
    };
    for (const auto& c : cases)
        EXPECT_EQ(net_amount(c.full, c.pct), c.net) << c.full << " " << c.pct;
}

TEST(Records, OrderLinesEndAtEmptyItemCodeAndAtBufferEnd) {
    Rec doc(orderline::SIZE * 3 + 50, 0);
    for (int i = 0; i < 3; ++i) doc[i * orderline::SIZE + orderline::ITEMCODE] = 'A';
    EXPECT_EQ(order_line_count(doc.data(), doc.size()), 3u);
    doc[1 * orderline::SIZE + orderline::ITEMCODE] = 0;
    EXPECT_EQ(order_line_count(doc.data(), doc.size()), 1u);
    EXPECT_EQ(order_line_count(doc.data(), orderline::SIZE - 1), 0u);
}

TEST(Records, AllocationEntryFromInvoice) {
    Rec inv(post::SIZE, 0), e(alloc::SIZE, 0xEE);
    put_i32(inv.data(), post::DOCNUMBER, 1234);
    std::memcpy(inv.data() + post::DOCPREFIX, "dem", 4);
    put_i32(inv.data(), post::POSTDATE, 1700000000);
    put_i32(inv.data(), post::NETAMOUNT, 980);
    put_i32(inv.data(), post::APPLIED, 100);
    inv[post::NETDAYS] = 30;
    // The 0xEE fill shows that every checked field is written. AMOUNT starts at 0, and the posting
    // number passed in (17) becomes INVOICE.
    alloc_from_invoice(e.data(), inv.data(), 17);
    EXPECT_EQ(get_i32(e.data(), alloc::INVOICE), 17);
    EXPECT_EQ(get_i32(e.data(), alloc::DOCNUMBER), 1234);
    EXPECT_EQ(get_text(e.data(), alloc::DOCPREFIX, 4), "dem");
    EXPECT_EQ(get_i32(e.data(), alloc::POSTDATE), 1700000000);
    EXPECT_EQ(get_i32(e.data(), alloc::NETAMOUNT), 980);
    EXPECT_EQ(get_i32(e.data(), alloc::APPLIED), 100);
    EXPECT_EQ(get_i32(e.data(), alloc::AMOUNT), 0);
    EXPECT_EQ(e[alloc::NETDAYS], 30);
}

// Keys start with a two-digit file number that matches the table (02 accounts, 05 inventory, 06
// postings, 09 tee), then a two-digit index. In posting keys a credit puts 'P' before the prefix
// and the document number is padded to nine digits. Document names are not padded. A month key
// uses day 01. Scratch dates are padded to nine digits, so 86400 becomes "000086400". date_text
// turns seconds into DD-MM-YYYY.
TEST(Keys, BuildersMakeTheIndexShapes) {
    Rec p(post::SIZE, 0);
    put_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN, "ACME");
    put_text(p.data(), post::DOCPREFIX, post::DOCPREFIX_LEN, "dem");
    put_i32(p.data(), post::DOCNUMBER, 42);
    p[post::POSTTYPE] = 'D';
    std::string order_by_account = key_posting_by_account(p.data());
    std::string order_by_doc = key_posting_by_doc(p.data());
    p[post::POSTTYPE] = 'C';
    std::string pay_by_account = key_posting_by_account(p.data());
    std::string pay_by_doc = key_posting_by_doc(p.data());

    struct Case {
        std::string got, want;
    } cases[] = {
        {key_account("ACME"), "0201ACME"},
        {key_company("Acme Frames"), "0202Acme Frames"},
        {key_phone("555-1234"), "0203555-1234"},
        {key_item("M100"), "0501M100"},
        {order_by_account, "0601ACME-dem000000042"},
        {order_by_doc, "0602dem000000042"},
        {pay_by_account, "0601ACME-Pdem000000042"},
        {pay_by_doc, "0602Pdem000000042"},
        {key_tee_day(2026, 3, 7), "090120260307"},
        {key_tee_day("20261231"), "090120261231"},
        {key_tee_month(2026, 12), "090120261201"},
        {key_scratch_account("ACME", 5), "ACME-000000005"},
        {key_scratch_date(1700000000), "1700000000"},
        {key_scratch_date(86400), "000086400"},
        {order_doc_name("dem", 100), "dem100"},
        {payment_doc_name("dem", 7), "Pdem7"},
        {statement_doc_mark("dem", 100, false), " dem100"},
        {statement_doc_mark("dem", 7, true), "*Pdem7"},
        {order_doc_path("\\demo", "dem", 100), "\\demo\\ORDERS\\dem100.ORD"},
        {payment_doc_path("\\demo", "dem", 7), "\\demo\\PAYMENTS\\Pdem7.PAY"},
        {payment_history_path("\\demo", "dem", 100), "\\demo\\PAYMENTS\\dem100.MUL"},
        {date_text(86400 * 31), "02-01-1970"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A posting file in memory for the chain tests.
struct Book {
    Rec account = Rec(acct::SIZE, 0);
    std::map<int32_t, Rec> postings;
    int32_t now = 1700000000;

    int32_t add(uint8_t type, int32_t full, int pct = 0) {
        // Posting numbers run 1, 2, 3 in the order added, and the walk tables below rely on this.
        int32_t n = int32_t(postings.size()) + 1;
        Rec p(post::SIZE, 0);
        p[post::POSTTYPE] = type;
        p[post::DISCOUNTPCT] = uint8_t(pct);
        put_i32(p.data(), post::FULLAMOUNT, full);
        int32_t pred = chain_predecessor(account.data());
        // The predecessor's record is passed so its next link can be set. No record is passed when
        // chain_predecessor gives 0 or -1.
        uint8_t* pp = pred > 0 ? postings[pred].data() : nullptr;
        chain_add_posting(account.data(), p.data(), pp, n, now);
        postings[n] = p;
        return n;
    }
    int32_t a(size_t off) const { return get_i32(account.data(), off); }
    int32_t p(int32_t n, size_t off) { return get_i32(postings[n].data(), off); }
    PostingReader reader() {
        // A posting missing from the map makes the reader fail, and the walk reports this as
        // read_failed.
        return [this](int32_t n, uint8_t* out) {
            auto it = postings.find(n);
            if (it == postings.end()) return false;
            std::memcpy(out, it->second.data(), post::SIZE);
            return true;
        };
    }
    // Starts where walk_start puts the given mode and records every posting visited, never
    // stopping early.
    std::vector<int32_t> walk(int mode, WalkResult* res = nullptr) {
        std::vector<int32_t> seen;
        WalkResult r = walk_postings(account.data(), mode, walk_start(account.data(), mode),
                                     reader(), [&](int32_t n, const uint8_t*) {
                                         seen.push_back(n);
                                         return true;
                                     });
        if (res) *res = r;
        return seen;
    }
};

// All five account pointers start at -1 and all end up at the first posting. Its own links stay
// -1. Both of its balances equal the net 1959 (1999 less 2%).
TEST(PostingChain, FirstPostingOfNewAccountSetsEveryPointer) {
    Book b;
    for (size_t off : {acct::POSTFIRSTRECORD, acct::HISTORYFR, acct::POSTLASTRECORD,
                       acct::HISTORYLR, acct::OLDESTOPEN})
        put_i32(b.account.data(), off, -1);
    put_i32(b.account.data(), acct::BALANCE, 0);
    int32_t n = b.add('D', 1999, 2);
    for (size_t off : {acct::POSTFIRSTRECORD, acct::HISTORYFR, acct::POSTLASTRECORD,
                       acct::HISTORYLR, acct::OLDESTOPEN})
        EXPECT_EQ(b.a(off), n) << off;
    EXPECT_EQ(b.p(n, post::NETAMOUNT), 1959);
    EXPECT_EQ(b.p(n, post::POSTPREVIOUS_RECORD), -1);
    EXPECT_EQ(b.p(n, post::POSTNEXT_RECORD), -1);
    EXPECT_EQ(b.p(n, post::POSTNUMBER), n);
    EXPECT_EQ(get_i16(b.postings[n].data(), post::ARCHLENGTH), -1);
    EXPECT_EQ(b.p(n, post::LASTCHANGED), b.now);
    EXPECT_EQ(b.p(n, post::RUN_BAL), 1959);
    EXPECT_EQ(b.p(n, post::INV_BAL), 1959);
    EXPECT_EQ(b.a(acct::BALANCE), 1959);
    EXPECT_EQ(b.a(acct::PERIODCOUNT), 1);
}

TEST(PostingChain, OrdersAndPaymentsLinkAndCarryFigures) {
    Book b;
    int32_t o1 = b.add('D', 1000);
    int32_t c1 = b.add('C', 300);
    int32_t o2 = b.add('D', 500, 10);
    EXPECT_EQ(b.p(o1, post::POSTNEXT_RECORD), c1);
    EXPECT_EQ(b.p(c1, post::POSTPREVIOUS_RECORD), o1);
    EXPECT_EQ(b.p(c1, post::POSTNEXT_RECORD), o2);
    EXPECT_EQ(b.p(o2, post::POSTPREVIOUS_RECORD), c1);
    // A payment lowers the running figure only; invoices are settled later.
    EXPECT_EQ(b.p(c1, post::RUN_BAL), 1000 - 300);
    // INV_BAL still shows 1000 after the payment, while RUN_BAL shows 700.
    EXPECT_EQ(b.p(c1, post::INV_BAL), 1000);
    EXPECT_EQ(b.p(c1, post::PAYSEQ), 1);
    EXPECT_EQ(b.a(acct::PAYMENTCOUNT), 1);
    // Running figure starts at the account's BALANCE (the open figure).
    EXPECT_EQ(b.p(o2, post::NETAMOUNT), 450);
    // The result is 1450, not 700 + 450, because the payment changed only c1's running figure and
    // BALANCE stayed 1000.
    EXPECT_EQ(b.p(o2, post::RUN_BAL), 1000 + 450);
    EXPECT_EQ(b.p(o2, post::INV_BAL), 1450);
    EXPECT_EQ(b.a(acct::BALANCE), 1450);
    EXPECT_EQ(b.a(acct::POSTLASTRECORD), o2);
    EXPECT_EQ(b.a(acct::HISTORYLR), o2);
    EXPECT_EQ(b.a(acct::POSTFIRSTRECORD), o1);
    EXPECT_EQ(b.a(acct::OLDESTOPEN), o1);
    // PERIODCOUNT counts the payment too, giving 3.
    EXPECT_EQ(b.a(acct::PERIODCOUNT), 3);
}

// A zero-amount invoice does not become OLDESTOPEN. The next real invoice does, while still
// linking after the void one.
TEST(PostingChain, VoidFirstPostingLeavesOldestOpenForTheNextInvoice) {
    Book b;
    put_i32(b.account.data(), acct::HISTORYFR, 5);  // history exists, OLDESTOPEN unset
    put_i32(b.account.data(), acct::HISTORYLR, 0);
    put_i32(b.account.data(), acct::OLDESTOPEN, -1);
    int32_t v = b.add('D', 0);
    EXPECT_EQ(b.a(acct::OLDESTOPEN), -1);
    int32_t o = b.add('D', 700);
    EXPECT_EQ(b.a(acct::OLDESTOPEN), o);
    EXPECT_EQ(b.p(o, post::POSTPREVIOUS_RECORD), v);
}

// Closing moves the period's total (100 + 200) into PREVBALANCE, resets the period pointers to 0
// and moves the period count into HISTORYCOUNT.
TEST(PostingChain, ClosingAPeriodMovesItIntoHistoryAndTheChainGoesOn) {
    Book b;
    b.add('D', 100);
    int32_t o2 = b.add('D', 200);
    close_period(b.account.data());
    EXPECT_EQ(b.a(acct::PREVBALANCE), 300);
    EXPECT_EQ(b.a(acct::POSTFIRSTRECORD), 0);
    EXPECT_EQ(b.a(acct::POSTLASTRECORD), 0);
    EXPECT_EQ(b.a(acct::HISTORYLR), o2);
    EXPECT_EQ(b.a(acct::HISTORYCOUNT), 2);
    EXPECT_EQ(b.a(acct::PERIODCOUNT), 0);

    // An empty period keeps the history's end.
    close_period(b.account.data());
    EXPECT_EQ(b.a(acct::HISTORYLR), o2);
    EXPECT_EQ(b.a(acct::HISTORYFR), 1);

    // The first posting after a close links after the end of history (o2) and starts the new
    // period on its own.
    int32_t o3 = b.add('D', 50);
    EXPECT_EQ(b.p(o2, post::POSTNEXT_RECORD), o3);
    EXPECT_EQ(b.p(o3, post::POSTPREVIOUS_RECORD), o2);
    EXPECT_EQ(b.a(acct::POSTFIRSTRECORD), o3);
    EXPECT_EQ(b.a(acct::POSTLASTRECORD), o3);
    EXPECT_EQ(b.a(acct::HISTORYFR), 1);
}

TEST(WalkModes, StartDirectionStopAndSettledSkips) {
    // History: 1 (settled), 2 (open) | period: 3 (open), 4 (settled), 5 (open).
    Book b;
    for (int i = 0; i < 2; ++i) b.add('D', 100);
    close_period(b.account.data());
    for (int i = 0; i < 3; ++i) b.add('D', 100);
    for (int32_t n : {1, 4}) put_i32(b.postings[n].data(), post::APPLIED, 100);
    put_i32(b.account.data(), acct::OLDESTOPEN, 2);

    // Modes 0 to 3 walk backward from the last posting and modes 4 to 7 walk forward. Modes 0 and
    // 4 cover the period only. Modes 1, 2, 5 and 6 skip settled postings (1 and 4) and reach back
    // into history only as far as OLDESTOPEN (2). Modes 3 and 7 visit everything.
    struct Case {
        int mode;
        std::vector<int32_t> want;
    } cases[] = {
        {0, {5, 4, 3}}, {1, {5, 3, 2}}, {2, {5, 3, 2}}, {3, {5, 4, 3, 2, 1}},
        {4, {3, 4, 5}}, {5, {2, 3, 5}}, {6, {2, 3, 5}}, {7, {1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        WalkResult r;
        EXPECT_EQ(b.walk(c.mode, &r), c.want) << "mode " << c.mode;
        EXPECT_EQ(r.status, WalkStatus::done) << "mode " << c.mode;
    }
    WalkResult r;
    EXPECT_TRUE(b.walk(8, &r).empty());
    EXPECT_EQ(r.status, WalkStatus::bad_mode);

    // Mode 1 falls back to HISTORYLR when the period is empty; mode 5 to
    // POSTFIRSTRECORD when nothing is open.
    close_period(b.account.data());
    // After this close the period is empty, so mode 1 starts from HISTORYLR, which is 5.
    EXPECT_EQ(walk_start(b.account.data(), 1), 5);
    put_i32(b.account.data(), acct::OLDESTOPEN, -1);
    put_i32(b.account.data(), acct::POSTFIRSTRECORD, 3);
    EXPECT_EQ(walk_start(b.account.data(), 5), 3);
}

TEST(WalkModes, CorruptLinksAreReportedNotFollowed) {
    Book b;
    for (int i = 0; i < 4; ++i) b.add('D', 100);
    struct Case {
        int mode;
        int32_t posting;
        size_t field;
        int32_t value;
        std::vector<int32_t> want;
    } cases[] = {
        {7, 2, post::POSTNEXT_RECORD, 1000001, {1, 2}},
        {7, 2, post::POSTNEXT_RECORD, 1, {1, 2}},      // backwards: a loop
        {7, 3, post::POSTNEXT_RECORD, 3, {1, 2, 3}},   // to itself
        {3, 3, post::POSTPREVIOUS_RECORD, 4, {4, 3}},  // backward walk going up
        {3, 4, post::POSTPREVIOUS_RECORD, 2000000, {4}},
    };
    for (const auto& c : cases) {
        Book copy = b;
        put_i32(copy.postings[c.posting].data(), c.field, c.value);
        WalkResult r;
        EXPECT_EQ(copy.walk(c.mode, &r), c.want) << c.mode << " " << c.value;
        EXPECT_EQ(r.status, WalkStatus::corrupt);
        EXPECT_EQ(r.bad_link, c.value);
    }
    Book copy = b;
    // A bad starting pointer in the account means nothing is visited.
    put_i32(copy.account.data(), acct::HISTORYFR, 1000001);
    WalkResult r;
    EXPECT_TRUE(copy.walk(7, &r).empty());
    EXPECT_EQ(r.status, WalkStatus::corrupt);

    copy = b;
    // With posting 3 gone, 1 and 2 are visited and then read_failed is reported at 3.
    copy.postings.erase(3);
    EXPECT_EQ(copy.walk(7, &r), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(r.status, WalkStatus::read_failed);
    EXPECT_EQ(r.at, 3);
}

TEST(WalkModes, VisitorStopsAndWalkResumesWhereItStopped) {
    Book b;
    for (int i = 0; i < 5; ++i) b.add('D', 100);
    std::vector<int32_t> seen;
    // Returning false stops the walk, so this visitor stops at every second posting.
    auto take_two = [&](int32_t n, const uint8_t*) {
        seen.push_back(n);
        return seen.size() % 2 != 0;
    };
    WalkResult r =
        walk_postings(b.account.data(), 7, walk_start(b.account.data(), 7), b.reader(), take_two);
    // r.at is the posting where the visitor stopped. Resuming from its next link goes on with 3
    // and stops again at 4.
    EXPECT_EQ(r.at, 2);
    r = walk_postings(b.account.data(), 7, b.p(r.at, post::POSTNEXT_RECORD), b.reader(), take_two);
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace pb
