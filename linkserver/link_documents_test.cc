// The accounting export's MEMO as each server writes it: the course server
// turns card digit values into the characters '0' to '9', the link server
// writes the card field as stored text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "business/documents/iif_export.h"
#include "business/documents/test_site.h"
#include "business/records.h"

namespace {

using namespace doctest;
using namespace pb;

// The MEMO column (the tenth) of the first TRNS row of OPENINV.IIF.
std::string open_invoice_memo(TestSite& site) {
    std::vector<uint8_t> d(5, 0);
    put_u16(d.data(), 0, uint16_t(kIifOpen));
    put_u16(d.data(), 2, 99);
    std::vector<uint8_t> reply;
    EXPECT_EQ(serve_iif_export(site.ctx(), d.data(), d.size(), &reply), 1);
    std::string text = site.read("QUICKEN/OPENINV.IIF");
    size_t row = text.find("\nTRNS\t");
    if (row == std::string::npos) return "<no row>";
    size_t end = text.find('\n', row + 1);
    std::string line = text.substr(row + 1, end - row - 1);
    std::vector<std::string> cols;
    size_t at = 0;
    for (;;) {
        size_t tab = line.find('\t', at);
        cols.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
    }
    return cols.size() > 9 ? cols[9] : "<short row>";
}

TEST(LinkCardMemo, DigitValuesOrStoredText) {
    std::string zeros29(29, '0');
    struct Case {
        std::vector<uint8_t> card;
        std::string course;  // MEMO written by the course server
        std::string link;    // MEMO written by the link server
    } cases[] = {
        // Digit values: converted by the course server, kept by the link
        // server (up to the first zero byte).
        {{4, 1, 1, 1, 2, 2}, "411122" + std::string(23, '0'), std::string("\4\1\1\1\2\2", 6)},
        // Text digits read the same both ways, but only the link server
        // stops at the field's end of text.
        {{'4', '1', '1', '1'}, "4111" + std::string(25, '0'), "4111"},
        {{}, zeros29, ""},
        // A tab stored in the field cannot split the link server's row.
        {{'1', 9, '2', 10, '3', 13},
         std::string("1") + char('0' + 9) + "2 3 " + std::string(23, '0'),
         "1 2 3 "},
    };
    for (const auto& c : cases) {
        for (bool stored : {false, true}) {
            TestSite site;
            site.ctx().card_memo_as_stored = stored;
            int32_t a = site.add_account("CASC01", "Cascade Frame Shop");
            site.add_item("D4410", "Walnut scoop", 245, 310);
            PostingSpec s;
            s.full = 10000;
            s.date = kNow - 2 * kDay;
            s.card = c.card;
            int32_t p = site.add_posting(a, s);
            site.write_order(p, {{"/D4410", "Walnut scoop", 10, 1000, 10000, {}, {}, 0}});
            EXPECT_EQ(open_invoice_memo(site), stored ? c.link : c.course)
                << (stored ? "link " : "course ") << c.card.size();
        }
    }
}

}  // namespace
