// Payment posting rules: fast pay, the exact search by masks and by the
// subset-sum table (the same answer), amounts, rows, the memo's date, and
// the payment's posting record and document.
#include "client/payment_rules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "base/byte_order.h"
#include "business/records.h"

namespace pb::client {
namespace {

std::vector<int> chosen(const std::vector<uint8_t>& sel) {
    std::vector<int> out;
    for (size_t i = 0; i < sel.size(); i++)
        if (sel[i]) out.push_back(int(i));
    return out;
}

// The written cases: each amount list with its payment, what fast pay
// applies from the first entry, and what the exact search selects.
TEST(PaymentRules, FastAndSlowPayOnTheWrittenCases) {
    struct Case {
        const char* what;
        std::vector<int32_t> open;
        int32_t payment;
        std::vector<int> fast;  // entries fast pay selects
        int32_t fast_difference;
        int slow_found;         // find_exact_combination's result
        std::vector<int> slow;  // entries it selects
    } cases[] = {
        {"100/50/25 with 75", {10000, 5000, 2500}, 7500, {1, 2}, 0, 1, {1, 2}},
        {"60/40/40 with 80", {6000, 4000, 4000}, 8000, {0}, 2000, 1, {1, 2}},
        // A credit before the point where the remainder would drop below
        // 0 helps: -10 then 30 pays 20.
        {"credit first", {-1000, 5000, 3000}, 2000, {0, 2}, 0, 1, {0, 2}},
        // A credit after it cannot: 30 already leaves the remainder below
        // 0 and the mask is abandoned there.
        {"credit after", {3000, -1000}, 2000, {1}, 3000, 0, {}},
        {"nothing fits", {5000, 6000}, 1000, {}, 1000, 0, {}},
    };
    for (const Case& c : cases) {
        size_t n = c.open.size();
        std::vector<uint8_t> sel(n, 0);
        std::vector<int32_t> paid(n, 0);
        FastPayResult f = fast_pay(c.payment, c.payment, 0, c.open, sel, paid);
        EXPECT_TRUE(f.ran) << c.what;
        EXPECT_EQ(chosen(sel), c.fast) << c.what;
        EXPECT_EQ(f.difference, c.fast_difference) << c.what;
        EXPECT_EQ(f.applied, c.payment - c.fast_difference) << c.what;
        for (int i : c.fast) EXPECT_EQ(paid[size_t(i)], c.open[size_t(i)]) << c.what;

        std::vector<uint8_t> walk(n, 1);
        EXPECT_EQ(find_exact_combination(c.payment, int(n), c.open.data(), walk.data()),
                  c.slow_found)
            << c.what;
        EXPECT_EQ(chosen(walk), c.slow) << c.what;
        std::vector<uint8_t> screen(n, 0);
        ExactResult r = slow_pay_search(c.payment, c.open, screen);
        EXPECT_EQ(r, c.slow_found ? ExactResult::found : ExactResult::impossible) << c.what;
        EXPECT_EQ(chosen(screen), c.slow) << c.what;
    }
}

TEST(PaymentRules, FastPayStartsAtTheCursorKeepsSelectionsAndNeedsAnAmount) {
    std::vector<int32_t> open = {2500, 5000, 2500, 1000};
    std::vector<uint8_t> sel = {0, 0, 1, 0};
    std::vector<int32_t> paid = {0, 0, 2500, 0};
    // 25.00 of 90.00 applied already by hand; the walk starts at entry 1.
    FastPayResult f = fast_pay(9000, 6500, 1, open, sel, paid);
    EXPECT_EQ(chosen(sel), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(f.applied, 8500);
    EXPECT_EQ(f.difference, 500);
    EXPECT_EQ(paid[0], 0);

    std::vector<uint8_t> none(4, 0);
    FastPayResult zero = fast_pay(0, 0, 0, open, none, paid);
    EXPECT_FALSE(zero.ran);
    EXPECT_EQ(chosen(none), std::vector<int>{});
}

// 22 loaded invoices with a credit run the mask walk; 23 are too many for
// it. With every amount above 0 the table decides far beyond that.
TEST(PaymentRules, TheMaskWalkLimitHoldsOnlyWithACredit) {
    std::vector<int32_t> open;
    for (int i = 0; i < 23; i++) open.push_back(1000 + 100 * i);
    open[0] = -500;
    int32_t payment = open[20] + open[21];
    std::vector<uint8_t> sel(22, 0);
    EXPECT_EQ(slow_pay_search(payment, std::span(open).first(22), sel), ExactResult::found);
    std::vector<uint8_t> walk(22, 0);
    ASSERT_EQ(find_exact_combination(payment, 22, open.data(), walk.data()), 1);
    EXPECT_EQ(sel, walk);

    std::vector<uint8_t> sel23(23, 0);
    EXPECT_EQ(slow_pay_search(payment, open, sel23), ExactResult::too_long);
    EXPECT_EQ(chosen(sel23), std::vector<int>{});

    open[0] = 500;
    EXPECT_EQ(slow_pay_search(payment, open, sel23), ExactResult::found);
    std::vector<uint8_t> walk23(23, 0);
    ASSERT_EQ(find_exact_combination(payment, 23, open.data(), walk23.data()), 1);
    EXPECT_EQ(sel23, walk23);
}

// The table gives the mask walk's answer: the same result and the same
// selection, over random tables of up to 20 entries whose amounts repeat
// often (many exact combinations to choose among) and payments that are
// sums of some entries, near misses or beyond the total.
TEST(PaymentRules, TableSearchEqualsTheMaskWalk) {
    std::mt19937 rng(20261213);
    int found = 0, impossible = 0;
    for (int n = 1; n <= 20; n++) {
        // Fewer tables where a walk with no answer tries a million masks.
        for (int trial = 0; trial < (n <= 14 ? 40 : 12); trial++) {
            int32_t unit = trial % 3 == 0 ? 100 : 1;
            int32_t top = trial % 2 ? 9 : 400;
            std::vector<int32_t> open(static_cast<size_t>(n));
            int64_t total = 0;
            for (int32_t& a : open) {
                a = int32_t(1 + rng() % uint32_t(top)) * unit;
                total += a;
            }
            int32_t payment = 0;
            switch (trial % 4) {
                case 0:
                case 1:
                    for (int32_t a : open)
                        if (rng() % 2) payment += a;
                    break;
                case 2:
                    payment = int32_t(rng() % uint32_t(total + 2));
                    break;
                case 3:
                    payment = int32_t(total + 1 + rng() % 3);
                    break;
            }
            std::vector<uint8_t> walk(size_t(n), 0), table(size_t(n), 0);
            int w = find_exact_combination(payment, n, open.data(), walk.data());
            ExactResult t = find_exact_combination_table(payment, open, table, 60000);
            ASSERT_EQ(t, w ? ExactResult::found : ExactResult::impossible)
                << "n " << n << " trial " << trial << " payment " << payment;
            ASSERT_EQ(table, walk) << "n " << n << " trial " << trial << " payment " << payment;
            (w ? found : impossible)++;
        }
    }
    // Both outcomes were compared, many times each.
    EXPECT_GT(found, 200);
    EXPECT_GT(impossible, 100);
}

TEST(PaymentRules, TableSearchEdges) {
    struct Case {
        const char* what;
        std::vector<int32_t> open;
        int32_t payment;
        ExactResult result;
        std::vector<int> selected;
    } cases[] = {
        {"no entries", {}, 0, ExactResult::impossible, {}},
        {"payment 0", {500}, 0, ExactResult::found, {}},
        {"negative payment", {500}, -500, ExactResult::impossible, {}},
        {"beyond the total", {500, 700}, 1201, ExactResult::impossible, {}},
        {"all of them", {500, 700}, 1200, ExactResult::found, {0, 1}},
        {"not a multiple of the dollars", {10000, 20000}, 15050, ExactResult::impossible, {}},
        {"earliest highest entry", {100, 200, 300, 300}, 300, ExactResult::found, {0, 1}},
        {"credit is left to the walk", {100, -100}, 100, ExactResult::impossible, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> sel(c.open.size(), 1);
        EXPECT_EQ(find_exact_combination_table(c.payment, c.open, sel), c.result) << c.what;
        EXPECT_EQ(chosen(sel), c.selected) << c.what;
    }
    // Past the table's size the search gives up.
    std::vector<int32_t> open = {3, 5, 7};
    std::vector<uint8_t> sel(3, 0);
    EXPECT_EQ(find_exact_combination_table(12, open, sel, 1000, 12), ExactResult::too_long);
    EXPECT_EQ(find_exact_combination_table(12, open, sel, 1000, 13), ExactResult::found);
    EXPECT_EQ(chosen(sel), (std::vector<int>{1, 2}));
}

// 300 invoices: the earliest exact combination is found where the mask
// walk could never go.
TEST(PaymentRules, ThreeHundredInvoicesAreSearched) {
    std::mt19937 rng(7);
    std::vector<int32_t> open(300);
    for (int32_t& a : open) a = int32_t(5000 + rng() % 200000);
    int32_t payment = open[299] + open[150] + open[3];
    std::vector<uint8_t> sel(300, 0);
    ASSERT_EQ(slow_pay_search(payment, open, sel, 60000), ExactResult::found);
    int64_t sum = 0;
    int highest = -1;
    for (int i = 0; i < 300; i++)
        if (sel[size_t(i)]) {
            sum += open[size_t(i)];
            highest = i;
        }
    EXPECT_EQ(sum, payment);
    // No combination that ends earlier exists: the entries before the
    // highest one cannot pay it, nor the rest, with the walk's rule.
    std::vector<uint8_t> before(size_t(highest), 0);
    EXPECT_EQ(find_exact_combination_table(payment, std::span(open).first(size_t(highest)), before,
                                           60000),
              ExactResult::impossible);
}

TEST(PaymentRules, AmountsAsTyped) {
    struct Case {
        const char* text;
        bool ok;
        int32_t cents;
    } cases[] = {
        {"75", true, 7500},
        {"75.5", true, 7550},
        {"$ 1,234.56", true, 123456},
        {"-3.10", true, -310},
        {"0", true, 0},
        {".05", true, 5},
        {"", false, 0},
        {"1.234", false, 0},
        {"12a", false, 0},
        {"1.2.3", false, 0},
        {"99999999999", false, 0},
        {"$", false, 0},
    };
    for (const Case& c : cases) {
        int32_t v = -1;
        EXPECT_EQ(parse_dollars(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.cents) << c.text;
        }
    }
    EXPECT_EQ(dollars9(123456), "$  1234.56");
    EXPECT_EQ(dollars10(-5), "$     -0.05");
}

TEST(PaymentRules, InvoiceRowsShowAgeOrPaid) {
    int64_t now = 1'800'000'000;
    EXPECT_EQ(invoice_row("DEM", 12, 7550, int32_t(now - 3 * 86400 - 5), now), "DEM12;$75.50 3");
    EXPECT_EQ(invoice_row("DEM", 7, 0, int32_t(now - 40 * 86400), now), "DEM7;$0.00 PAID");
    EXPECT_EQ(invoice_row("", 1, 5, int32_t(now), now), "1;$0.05 0");
}

TEST(PaymentRules, MemoDateRule) {
    setenv("TZ", "UTC", 1);
    tzset();
    int32_t d = 0;
    ASSERT_TRUE(memo_date("check DATE 03-15-2026", &d));
    EXPECT_EQ(d, 1773532800);  // 2026-03-15 00:00 UTC
    ASSERT_TRUE(memo_date("DATE3-1-2026 late", &d));
    EXPECT_EQ(d, 1772323200);
    for (const char* m :
         {"no date here", "DATE 02-30-2026", "DATE 13-01-2026", "date 03-15-2026", "DATE soon"})
        EXPECT_FALSE(memo_date(m, &d)) << m;
}

TEST(PaymentRules, FilterWords) {
    const char* words[8] = {"NEW ", "UNMP", "ALL-", "ALL ", "NEW ", "UNMP", "ALL-", "ALL "};
    for (int i = 0; i < 8; i++) EXPECT_STREQ(filter_word(i), words[i]) << i;
}

// The document holds the selected entries only, in table order, each with
// its applied amount; the posting is a numbered-by-the-host payment.
TEST(PaymentRules, DocumentAndPostingOfAPayment) {
    std::vector<PayEntry> table;
    for (int i = 0; i < 3; i++) {
        uint8_t b[alloc::SIZE] = {};
        put_i32(b, alloc::INVOICE, 10 + i);
        put_i32(b, alloc::DOCNUMBER, 100 + i);
        put_text(b, alloc::DOCPREFIX, alloc::DOCPREFIX_LEN, "DEM");
        put_i32(b, alloc::NETAMOUNT, 5000);
        put_i32(b, alloc::APPLIED, i == 2 ? 1000 : 0);
        b[alloc::NETDAYS] = 30;
        table.push_back(entry_from_open_invoice(b));
    }
    EXPECT_EQ(table[2].loaded_open, 4000);
    table[0].selected = 1;
    table[0].paid = 5000;
    table[2].selected = 1;
    table[2].paid = 1500;
    std::string doc = payment_document(table);
    ASSERT_EQ(doc.size(), 2 * alloc::SIZE);
    const uint8_t* d = reinterpret_cast<const uint8_t*>(doc.data());
    EXPECT_EQ(get_i32(d, alloc::INVOICE), 10);
    EXPECT_EQ(get_i32(d, alloc::AMOUNT), 5000);
    EXPECT_EQ(get_i32(d + alloc::SIZE, alloc::INVOICE), 12);
    EXPECT_EQ(get_i32(d + alloc::SIZE, alloc::APPLIED), 1000);
    EXPECT_EQ(get_i32(d + alloc::SIZE, alloc::AMOUNT), 1500);
    EXPECT_EQ(d[alloc::SIZE + alloc::NETDAYS], 30);
    PayEntry again = entry_from_document(d + alloc::SIZE);
    EXPECT_TRUE(again.selected);
    EXPECT_EQ(again.paid, 1500);
    EXPECT_EQ(again.open(), 2500);

    setenv("TZ", "UTC", 1);
    tzset();
    PaymentInput in{"ACME", 6500, "CHK881", "paid DATE 03-15-2026", "ann", true};
    std::string rec = new_payment_posting(in, 1'800'000'000);
    ASSERT_EQ(rec.size(), post::SIZE);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(rec.data());
    EXPECT_EQ(get_text(p, post::ACCOUNT, post::ACCOUNT_LEN), "ACME");
    EXPECT_EQ(get_i32(p, post::DOCNUMBER), -1);
    EXPECT_EQ(p[post::POSTTYPE], 'C');
    EXPECT_EQ(p[post::HOLD], 1);
    EXPECT_EQ(get_i32(p, post::POSTDATE), 1773532800);
    EXPECT_EQ(get_i32(p, post::FULLAMOUNT), 6500);
    EXPECT_EQ(get_i32(p, post::APPLIED), 0);
    EXPECT_EQ(get_text(p, post::POSTREF, post::POSTREF_LEN), "CHK881");
    EXPECT_EQ(get_i16(p, post::ARCHLENGTH), -1);

    // A change keeps what the stored record holds besides the operator's
    // fields; without a memo date the stored date stays.
    std::string stored = rec;
    put_i32(reinterpret_cast<uint8_t*>(stored.data()), post::DOCNUMBER, 17);
    PaymentInput change{"ACME", 7000, "CHK882", "", "ann", false};
    std::string changed = changed_payment_posting(stored, change);
    const uint8_t* c = reinterpret_cast<const uint8_t*>(changed.data());
    EXPECT_EQ(get_i32(c, post::DOCNUMBER), 17);
    EXPECT_EQ(get_i32(c, post::FULLAMOUNT), 7000);
    EXPECT_EQ(c[post::HOLD], 0);
    EXPECT_EQ(get_i32(c, post::POSTDATE), 1773532800);
    EXPECT_EQ(get_text(c, post::POSTREF, post::POSTREF_LEN), "CHK882");
}

// A held change keeps the payment's application on the books, so an
// applied payment may be posted held only with the amount and the list of
// invoices and amounts it was applied with; otherwise its document would
// name amounts it never paid and the next change would take them back.
TEST(PaymentRules, HeldChangeOfAnAppliedPaymentKeepsWhatItPays) {
    auto doc = [](std::vector<std::pair<int32_t, int32_t>> items) {
        std::string d(items.size() * alloc::SIZE, '\0');
        for (size_t i = 0; i < items.size(); i++) {
            auto* b = reinterpret_cast<uint8_t*>(d.data()) + i * alloc::SIZE;
            put_i32(b, alloc::INVOICE, items[i].first);
            put_i32(b, alloc::AMOUNT, items[i].second);
            put_i32(b, alloc::NETAMOUNT, 9999);  // the rest of an entry may differ
        }
        return d;
    };
    auto stored = [](int32_t amount, int32_t applied) {
        std::string r(post::SIZE, '\0');
        put_i32(reinterpret_cast<uint8_t*>(r.data()), post::FULLAMOUNT, amount);
        put_i32(reinterpret_cast<uint8_t*>(r.data()), post::APPLIED, applied);
        return r;
    };
    const std::string was = doc({{5, 400}, {7, 200}});
    struct Case {
        const char* what;
        int32_t applied;  // of the stored payment
        std::string now;
        int32_t amount;
        bool allowed;
    };
    const Case cases[] = {
        {"unchanged (memo, reference, date only)", 600, doc({{5, 400}, {7, 200}}), 600, true},
        {"never applied: anything goes", 0, doc({{9, 100}}), 100, true},
        {"amount changed", 600, doc({{5, 400}, {7, 200}}), 700, false},
        {"an entry's amount changed", 600, doc({{5, 400}, {7, 100}}), 600, false},
        {"another invoice", 600, doc({{5, 400}, {8, 200}}), 600, false},
        {"an invoice added", 600, doc({{5, 400}, {7, 200}, {8, 0}}), 600, false},
        {"an invoice dropped", 600, doc({{5, 400}}), 600, false},
        {"everything cleared", 600, doc({}), 600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(held_change_keeps_application(stored(600, c.applied), was, c.now, c.amount),
                  c.allowed);
    }
    EXPECT_EQ(document_applied(was), 600);
    EXPECT_FALSE(held_change_keeps_application("", was, was, 600)) << "no stored record";
}

}  // namespace
}  // namespace pb::client
