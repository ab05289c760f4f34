// The texts of posting lines: every amount variant of payments, orders and
// tee-time postings, and the balance with the print count.
#include <gtest/gtest.h>

#include <string>

#include "business/records.h"
#include "server/session.h"

namespace pb {
namespace {

// The fields put into an otherwise zeroed posting record: the type code, three amounts in cents,
// the reference and the description.
struct P {
    uint8_t type;
    int32_t full, net, applied;
    const char* ref;
    const char* desc;
};

// Returns the amount text of the built record. `tee` selects whether a tee-time description gets
// its own wording.
std::string amount(const P& p, bool tee = true) {
    uint8_t r[post::SIZE] = {};
    r[post::POSTTYPE] = p.type;
    put_i32(r, post::FULLAMOUNT, p.full);
    put_i32(r, post::NETAMOUNT, p.net);
    put_i32(r, post::APPLIED, p.applied);
    put_text(r, post::POSTREF, post::POSTREF_LEN, p.ref);
    put_text(r, post::DESCRIPTION, post::DESCRIPTION_LEN, p.desc);
    return posting_amount_text(r, tee);
}

TEST(PostingText, AmountVariants) {
    const char* tt = "Tee Time - 05-02-2026 at 08:10 AM Party of 4";
    struct Case {
        P p;
        const char* want;
    } cases[] = {
        {{'C', 12345, 12345, 0, "CHK77", ""}, "$    123.45              CHK77   "},
        {{'C', 12345, 12345, 2345, "CHK77", ""}, "$    123.45 $    100.00  CHK77   "},
        {{'C', 0, 0, 0, "CHK77", ""}, "      *****VOIDED*****   CHK77   "},
        {{'D', 10000, 9800, 0, "PO1", ""}, "$     98.00                      "},
        {{'D', 0, 0, 0, "PO1", ""}, "REPLACEMENT/VOID/SAMPLES - $0.00 "},
        {{'D', 10000, 9800, 9800, "PO1", ""}, "$     98.00 $      0.00  PO1     "},
        {{'D', 10000, 9800, 800, "PO1", ""}, "$     98.00 $     90.00 +PO1     "},
        {{'D', -500, -500, 0, "", ""}, "$     -5.00                      "},
        {{'D', 4000, 4000, 0, "", tt}, "$ 40.00 TEE TIME     05-02-2026 at 08:10 AM Party of 4"},
        {{'D', 0, 0, 0, "", tt}, "CANCEL 05-02-2026 at 08:10 AM Party of 4"},
        {{'D', 4000, 4000, 4000, "", tt}, "PAID   05-02-2026 at 08:10 AM Party of 4"},
    };
    // Amounts are cents: 12345 shows as 123.45 after "$". For 'D' the net amount is shown (9800
    // gives 98.00). A nonzero applied amount adds net minus applied: 9800 − 800 = 9000 gives
    // 90.00, with '+' before the reference. A zero full amount gives the void or cancel text.
    for (const auto& c : cases) EXPECT_EQ(amount(c.p), c.want) << c.want;
    // Without the tee-time variants a tee time reads like any order.
    EXPECT_EQ(amount({'D', 4000, 4000, 0, "", tt}, false), "$     40.00                      ");
}

TEST(PostingText, WholeLineWithMarkDateAndBalance) {
    uint8_t r[post::SIZE] = {};
    r[post::POSTTYPE] = 'D';
    put_text(r, post::DOCPREFIX, post::DOCPREFIX_LEN, "DEM");
    put_i32(r, post::DOCNUMBER, 1042);
    put_i32(r, post::POSTDATE, 1767225600 + 86400 * 40);  // 02-10-2026 UTC
    put_i32(r, post::FULLAMOUNT, 500);
    put_i32(r, post::NETAMOUNT, 500);
    put_i32(r, post::INV_BAL, 123456);
    std::string line = posting_line(r, true);
    // INV_BAL 123456 ends the line as $ 1234.56, after the date and the amount 500 shown as 5.00.
    EXPECT_EQ(line, std::string(" DEM1042\0", 9) +
                        "02-10-2026 $      5.00                       $   1234.56");
    r[post::PRINTCOUNT] = 3;
    // A nonzero print count is appended as a blank and two digits.
    EXPECT_EQ(posting_line(r, true).substr(line.size()), " 03");
    r[post::POSTTYPE] = 'C';
    // With type 'C' the line begins "*P" before the prefix and number.
    EXPECT_EQ(posting_line(r, true).substr(0, 9), std::string("*PDEM1042\0", 10).substr(0, 9));
}

}  // namespace
}  // namespace pb
