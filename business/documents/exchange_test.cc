// Warehouse exchange: phases and their state, cut-offs, documents and
// lengths in the exchange files, and the inventory exchange.
#include "business/documents/exchange.h"

#include <gtest/gtest.h>

#include <cstring>

#include "business/documents/test_site.h"
#include "business/records.h"

namespace {

using namespace doctest;
using namespace pb;

// The extra byte ends the name with a NUL. Days is truncated to one byte, which holds the 120 used
// below.
std::vector<uint8_t> request(int phase, int days, const std::string& name) {
    std::vector<uint8_t> d(3 + name.size() + 1, 0);
    put_u16(d.data(), 0, uint16_t(phase));
    d[2] = uint8_t(days);
    std::memcpy(d.data() + 3, name.data(), name.size());
    return d;
}

// Keeps the site, the exchange state and the last reply together, so successive phases share state
// the way one session would.
struct Exchange {
    TestSite site;
    ExchangeState state;
    std::vector<uint8_t> reply;
    // The defaults are days 99, meaning "since the last completed exchange", and the name WEST,
    // whose files are IMPEXP/WEST.inp and IMPEXP/WEST.DAT.
    int phase(int phase, int days = 99, const std::string& name = "WEST") {
        std::vector<uint8_t> req = request(phase, days, name);
        return serve_exchange(site.ctx(), &state, req.data(), req.size(), &reply);
    }
    // Reads ARCHLENGTH from each whole 332-byte record. A trailing partial record is ignored.
    std::vector<int16_t> lengths() {
        std::string posts = site.read("IMPEXP/NEWPOST.DAT");
        std::vector<int16_t> out;
        for (size_t at = 0; at + post::SIZE <= posts.size(); at += post::SIZE)
            out.push_back(
                get_i16(reinterpret_cast<const uint8_t*>(posts.data() + at), post::ARCHLENGTH));
        return out;
    }
};

// Writes the 4-byte date a completed exchange leaves behind, which sets the cut-off when days is
// 99 or more.
void put_date(TestSite& site, const std::string& rel, int32_t date) {
    uint8_t b[4];
    put_i32(b, 0, date);
    site.write(rel, std::string(reinterpret_cast<char*>(b), 4));
}

// Two order lines take 216 bytes, and the payment has no document, so its length is 0. Both
// postings, two days and one day old, fall within the five-day cut-off.
TEST(ExchangePhases, DocumentsOfTwoHundredSixteenAndZeroBytes) {
    Exchange x;
    int32_t a = x.site.add_account("CASC01", "Cascade");
    PostingSpec s;
    s.full = 900;
    s.date = kNow - 2 * kDay;
    int32_t p1 = x.site.add_posting(a, s);
    x.site.write_order(
        p1, {{"1120", "Oak", 1, 450, 900, {}, {}, 0}, {"1121", "Ash", 1, 0, 0, {}, {}, 0}});
    PostingSpec pay;
    pay.type = 'C';
    pay.full = 900;
    pay.date = kNow - kDay;
    x.site.add_posting(a, pay);  // its payment document does not exist
    ASSERT_EQ(x.phase(1, 5), 2);
    EXPECT_EQ(x.reply, std::vector<uint8_t>{0});
    EXPECT_EQ(x.site.read("IMPEXP/NEWORDERS.DAT").size(), 216u);
    EXPECT_EQ(x.lengths(), (std::vector<int16_t>{216, 0}));
    expect_golden("exchange_explog.golden", x.site.read("IMPEXP/explog.txt"));
    // The rest of each posting travels unchanged.
    std::string posts = x.site.read("IMPEXP/NEWPOST.DAT");
    std::vector<uint8_t> first(posts.begin(), posts.begin() + post::SIZE);
    std::vector<uint8_t> stored = x.site.posting(p1);
    // After ARCHLENGTH is set to the exported length, the stored posting must match the exported
    // one byte for byte.
    put_i16(stored.data(), post::ARCHLENGTH, 216);
    EXPECT_EQ(first, stored);
}

TEST(ExchangePhases, ArchivedDocumentTakesExactlyItsRange) {
    Exchange x;
    int32_t a = x.site.add_account("A1", "Alpha");
    PostingSpec s;
    s.full = 900;
    int32_t p1 = x.site.add_posting(a, s);
    int32_t p2 = x.site.add_posting(a, s);
    x.site.write_order(p1, {{"1120", "Oak", 1, 450, 900, {}, {}, 0}});
    x.site.write_order(p2,
                       {{"9", "Elm", 1, 450, 900, {}, {}, 0}, {"8", "Fir", 1, 1, 1, {}, {}, 0}});
    x.site.archive(p1);
    x.site.archive(p2);
    ASSERT_EQ(x.phase(1, 1), 2);
    EXPECT_EQ(x.lengths(), (std::vector<int16_t>{108, 216}));
    EXPECT_EQ(x.site.read("IMPEXP/NEWORDERS.DAT"), x.site.read("qxbarch"));
}

// Days 1 gives now - 86400, which passes the 20-hour and 1-second postings (2). Days 5 passes all
// three. Days 99 with no .DAT leaves the cut-off at now, which passes nothing. Days 120 is at
// least 99, so the stored date from 4 days ago applies (3).
TEST(ExchangePhases, WhatTheCutOffAndAccountLengthLetThrough) {
    struct Case {
        int days;
        int32_t last_exchange;  // 0 = no ".DAT" file
        int expected;
    };
    // Postings changed 3 days, 20 hours and 1 second ago, plus one of an
    // account numbered with 8 characters changed now.
    const Case cases[] = {
        {0, 0, 0},  // cut-off now
        {1, 0, 2},  // the last 24 hours
        {5, 0, 3},
        {99, 0, 0},  // first exchange: nothing
        {99, kNow - 2 * kDay, 2},
        {120, kNow - 4 * kDay, 3},
    };
    for (const Case& c : cases) {
        Exchange x;
        int32_t a = x.site.add_account("SEVEN77", "Seven");
        int32_t b = x.site.add_account("EIGHT888", "Eight");
        for (int32_t age : {3 * kDay, 20 * 3600, 1}) {
            PostingSpec s;
            s.full = 100;
            s.date = kNow - age;
            x.site.add_posting(a, s);
        }
        PostingSpec s;
        s.full = 100;
        s.date = kNow;
        x.site.add_posting(b, s);
        if (c.last_exchange != 0) put_date(x.site, "IMPEXP/WEST.DAT", c.last_exchange);
        EXPECT_EQ(x.phase(1, c.days), c.expected) << c.days << " " << c.last_exchange;
        EXPECT_EQ(x.site.read("IMPEXP/NEWPOST.DAT").size(), size_t(c.expected) * post::SIZE);
        // The posting changed now belongs to the 8-character account, and no case ever logs it.
        EXPECT_EQ(x.site.read("IMPEXP/explog.txt").find("EIGHT888"), std::string::npos);
    }
}

// A1 changed a day ago, within days 3, so phase 3 exports only A1. Phase 1 finds no postings and
// returns 0.
TEST(ExchangePhases, AccountsCommitAndTheNextExchange) {
    Exchange x;
    int32_t a = x.site.add_account("A1", "Alpha");
    x.site.add_account("B2", "Beta");
    std::vector<uint8_t> acc = x.site.account(a);
    put_i32(acc.data(), acct::LASTCHANGED, kNow - kDay);
    x.site.put_account(a, acc);  // B2 changed 40 days ago

    ASSERT_EQ(x.phase(1, 3), 0);
    EXPECT_EQ(x.site.read("IMPEXP/WEST.inp").size(), 4u);
    ASSERT_EQ(x.phase(3), 1);
    EXPECT_EQ(x.reply, std::vector<uint8_t>{0});
    EXPECT_EQ(x.site.read("IMPEXP/NEWACCT.DAT"), std::string(acc.begin(), acc.end()));

    // Committing an hour later must still store kNow, the start of the exchange.
    x.site.ctx().now = kNow + 3600;  // the commit comes later
    ASSERT_EQ(x.phase(999), 0);
    EXPECT_TRUE(x.reply.empty());
    EXPECT_FALSE(x.site.exists("IMPEXP/WEST.inp"));
    std::string dat = x.site.read("IMPEXP/WEST.DAT");
    ASSERT_EQ(dat.size(), 4u);
    EXPECT_EQ(get_i32(reinterpret_cast<const uint8_t*>(dat.data()), 0), kNow);

    // The next exchange since the last completed one starts where it began.
    PostingSpec s;
    s.full = 100;
    s.date = kNow + 60;
    x.site.add_posting(a, s);
    s.date = kNow - 60;
    x.site.add_posting(a, s);
    // The stored kNow is the cut-off, so the posting at kNow+60 passes and the one at kNow-60 does
    // not.
    EXPECT_EQ(x.phase(1, 99), 1);
}

TEST(ExchangePhases, OtherPhasesAndNamesFromOutside) {
    Exchange x;
    x.site.add_account("A1", "Alpha");
    // Phase 2 without a begun exchange still replies with the 0 byte but exports nothing.
    EXPECT_EQ(x.phase(2), 0);  // no exchange begun
    EXPECT_EQ(x.reply, std::vector<uint8_t>{0});
    EXPECT_EQ(x.phase(7), 0);
    EXPECT_TRUE(x.reply.empty());
    // A name reaching outside the site is refused: the result is 0 and no .inp file exists at
    // either level.
    EXPECT_EQ(x.phase(1, 1, "../../escape"), 0);
    EXPECT_FALSE(x.site.exists("../escape.inp"));
    EXPECT_FALSE(x.site.exists("../../escape.inp"));
}

// The posting file is missing at first. Phase 1 creates it and exports nothing.
TEST(ExchangePhases, MissingPostingFileIsCreatedEmpty) {
    Exchange x;
    EXPECT_EQ(x.phase(1, 5), 0);
    EXPECT_TRUE(x.site.exists("qxbpost"));
    EXPECT_EQ(x.site.read("IMPEXP/NEWPOST.DAT").size(), 0u);
}

// D4410 has both prices and is the only item in fv.txt. N220 has a chop price of 0 and M1 a length
// price of 0. The commas in D4410's description become spaces, and the prices 245 and 310 cents
// print as 2.45 and 3.10.
TEST(InventoryExchange, PriceListsAndTheCommandFile) {
    TestSite site;
    site.add_item("D4410", "Walnut, dark, scoop", 245, 310, 2.25f);
    site.add_item("N220", "Silver bead", 95, 0, 0.75f, "EA");
    site.add_item("M1", "Free sample", 0, 120);
    // The reply is filled in advance to check that it is cleared.
    std::vector<uint8_t> reply{5};
    std::vector<uint8_t> req = {5, 22, 1, 0};
    ASSERT_EQ(serve_inventory_exchange(site.ctx(), req.data(), req.size(), &reply), 1);
    EXPECT_TRUE(reply.empty());
    expect_golden("exchange_webinventory.golden", site.read("IMPEXP/webinventory.txt"));
    std::string fv = site.read("IMPEXP/fv.txt");
    EXPECT_NE(fv.find("D4410,Walnut  dark  scoop,2.25,FT,,,2.45,3.10,,,\n"), std::string::npos);
    EXPECT_EQ(fv.find("N220"), std::string::npos);
    EXPECT_EQ(fv.find("M1,"), std::string::npos);
    // Every line of both lists, heading included, has exactly ten commas.
    for (const std::string& file : {fv, site.read("IMPEXP/webinventory.txt")}) {
        size_t start = 0;
        while (start < file.size()) {
            size_t end = file.find('\n', start);
            std::string line = file.substr(start, end - start);
            EXPECT_EQ(std::count(line.begin(), line.end(), ','), 10) << line;
            start = end + 1;
        }
    }
    EXPECT_EQ(site.read("expinv.bat"),
              "cd \\GREENS\n\\tradeset\\z -add inv.zip qxbinven\ncopy inv.zip a:\\\n");
    EXPECT_EQ(site.calls, std::vector<std::string>{"batch \\GREENS\\expinv.bat"});
}

// Byte 2 is 0, so this is an import. The host receives the whole request, and operation 22 appears
// as 16 in hexadecimal.
TEST(InventoryExchange, ImportUnpacksAndHandsOnToTheHost) {
    TestSite site;
    std::vector<uint8_t> reply;
    std::vector<uint8_t> req = {5, 22, 0, 2};
    ASSERT_EQ(serve_inventory_exchange(site.ctx(), req.data(), req.size(), &reply), 1);
    EXPECT_EQ(site.read("expinv.bat"),
              "cd \\GREENS\\impexp\n\\tradeset\\z -extract -overwrite inv.zip\n");
    EXPECT_EQ(site.calls,
              (std::vector<std::string>{"batch \\GREENS\\expinv.bat", "host 05 16 00 02"}));
}

}  // namespace
