// A small site for the document tests: a root folder under the temp dir
// with one site "\GREENS", its folders, record files and key index, written
// directly (the way the host leaves them), and a context with a fixed now.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "business/documents/doc_common.h"
#include "testsupport/scratch_dir.h"

namespace doctest {

// Sunday 15 March 2026, 14:03:55 UTC (the tests run with TZ=UTC).
constexpr int32_t kNow = 1773583435;
constexpr int32_t kDay = 86400;

struct OrderLine {
    std::string code;
    std::string desc;
    float qty = 1;
    int32_t unit_cents = 0;
    int32_t amount_cents = 0;
    int chop[6] = {0, 0, 0, 0, 0, 0};  // whole, num, den for both dimensions
    int rail[3] = {0, 0, 0};
    int discount = 0;
};

struct PostingSpec {
    char type = 'D';
    int32_t full = 0;  // FULLAMOUNT cents
    int discount_pct = 0;
    int net_days = 0;
    int32_t date = kNow;
    int32_t applied = 0;
    std::string ref;
    std::string desc;
    std::string text1, text2;  // order texts
    std::string ship1, ship2, ship_city, ship_state, ship_zip;
    int32_t docnumber = 0;  // 0: the next number of the site
    std::string entered_by;
    std::vector<uint8_t> card;  // card digit values
};

class TestSite {
  public:
    TestSite();
    ~TestSite();
    TestSite(const TestSite&) = delete;
    TestSite& operator=(const TestSite&) = delete;

    pb::DocContext& ctx() { return ctx_; }
    // Host path of a file below the site folder ("TOPRINT/X.ORD").
    std::string path(const std::string& rel) const { return site_ + "/" + rel; }
    std::string read(const std::string& rel) const;
    bool exists(const std::string& rel) const;
    void write(const std::string& rel, const std::string& bytes) const;

    // Appends an account (and its key); returns its record number.
    int32_t add_account(const std::string& number, const std::string& company,
                        const std::string& phone = "541-555-0101");
    std::vector<uint8_t> account(int32_t recno) const;
    void put_account(int32_t recno, const std::vector<uint8_t>& rec) const;

    // Appends a posting to an account's chain the way the host takes it in;
    // returns its record number.
    int32_t add_posting(int32_t account_recno, const PostingSpec& spec);
    std::vector<uint8_t> posting(int32_t recno) const;
    void put_posting(int32_t recno, const std::vector<uint8_t>& rec) const;

    // Writes the order document of a posting into ORDERS.
    void write_order(int32_t posting_recno, const std::vector<OrderLine>& lines) const;
    static std::vector<uint8_t> order_bytes(const std::vector<OrderLine>& lines);
    // Moves a posting's document file into the archive.
    void archive(int32_t posting_recno);

    // Appends an inventory item.
    void add_item(const std::string& number, const std::string& desc, int32_t length_cents,
                  int32_t chop_cents, float width = 1.5f, const std::string& unit = "FT");

    // Calls the hooks saw: "spool <program> <arg>", "host <hex>", "batch <file>".
    std::vector<std::string> calls;

  private:
    pb::test::ScratchDir scratch_{"pbdocs"};
    std::string root_;
    std::string site_;
    pb::DocContext ctx_;
    int32_t next_doc_ = 1001;
};

// Compares a produced text with a golden file of testdata/; with
// PARBOOK_UPDATE_GOLDEN=1 in the environment the golden file is rewritten.
void expect_golden(const std::string& name, const std::string& actual);

// Splits a text at '\f' into pages.
std::vector<std::string> pages(const std::string& text);
int count_lines(const std::string& text);

}  // namespace doctest
