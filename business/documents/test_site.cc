// The document tests' site: folders, records, keys, documents and goldens.
#include "business/documents/test_site.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "business/chain.h"
#include "business/documents/invoice.h"
#include "business/keys.h"
#include "business/records.h"
#include "engine/engine.h"

namespace doctest {

namespace fs = std::filesystem;
using namespace pb;

// The files live under root_/GREENS, while ctx_.site names the same folder in backslash form, as
// the spool argument checked in statement_test shows.
TestSite::TestSite() {
    root_ = scratch_.root();
    site_ = root_ + "/GREENS";
    for (const char* d :
         {"ORDERS", "PAYMENTS", "TOPRINT", "STATEMENTS", "IMPEXP", "QUICKEN", "EXE"})
        fs::create_directories(site_ + "/" + d);
    setenv("PARBOOK_ROOT", root_.c_str(), 1);
    // Creating and closing the key file up front lets add_account open it later to insert account
    // keys.
    kf_init(0, 0);
    KeyFileHandle* h = kf_create((site_ + "/qxkkeys").c_str(), nullptr, 0);
    if (h != nullptr) kf_close(h);
    ctx_.site = "\\GREENS";
    ctx_.user_key = "ann_secret";
    ctx_.now = kNow;
    ctx_.slot = 3;
    // Each callback records its call as text in calls, so tests can compare exact strings.
    // host_operation writes its bytes as two-digit hex, for example {2, 15, 'B', '2', 0} becomes
    // "host 02 0f 42 32 00"; it and run_batch always report true.
    ctx_.start_program = [this](const std::string& program, const std::string& arg) {
        calls.push_back("spool " + program + " " + arg);
    };
    ctx_.host_operation = [this](const std::vector<uint8_t>& data) {
        std::string hex = "host";
        for (uint8_t b : data) hex += strf(" %02x", b);
        calls.push_back(hex);
        return true;
    };
    ctx_.run_batch = [this](const std::string& file) {
        calls.push_back("batch " + file);
        return true;
    };
}

TestSite::~TestSite() = default;

// A missing file reads as an empty string. archive relies on this for the first write to qxbarch.
std::string TestSite::read(const std::string& rel) const {
    std::ifstream in(path(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TestSite::exists(const std::string& rel) const { return fs::exists(path(rel)); }

void TestSite::write(const std::string& rel, const std::string& bytes) const {
    // The file is truncated, so the bytes replace any earlier content.
    std::ofstream out(path(rel), std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The new record number is the current record count plus one, with a negative count treated as
// zero, so the first account is record 1. Its link fields are -1, which marks no postings and no
// history.
int32_t TestSite::add_account(const std::string& number, const std::string& company,
                              const std::string& phone) {
    std::vector<uint8_t> a(acct::SIZE, 0);
    put_text(a.data(), acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN, number);
    put_text(a.data(), acct::COMPANYNAME, acct::COMPANYNAME_LEN, company);
    put_text(a.data(), acct::PHONE, acct::PHONE_LEN, phone);
    put_text(a.data(), acct::BILL_ADDR1, acct::BILL_ADDR_LEN, "100 Fairway Drive");
    put_text(a.data(), acct::BILL_CITY, acct::BILL_CITY_LEN, "Bend");
    put_text(a.data(), acct::BILL_STATE, acct::BILL_STATE_LEN, "OR");
    put_text(a.data(), acct::BILL_ZIP, acct::BILL_ZIP_LEN, "97701");
    put_text(a.data(), acct::SHIP_ADDR1, acct::SHIP_ADDR_LEN, "9 Dock Street");
    put_text(a.data(), acct::SHIP_CITY, acct::SHIP_CITY_LEN, "Redmond");
    put_text(a.data(), acct::SHIP_STATE, acct::SHIP_STATE_LEN, "OR");
    put_text(a.data(), acct::SHIP_ZIP, acct::SHIP_ZIP_LEN, "97756");
    put_i32(a.data(), acct::LASTCHANGED, kNow - 40 * kDay);
    put_i32(a.data(), acct::OLDESTOPEN, -1);
    put_i32(a.data(), acct::HISTORYFR, -1);
    put_i32(a.data(), acct::HISTORYLR, -1);
    put_i32(a.data(), acct::POSTFIRSTRECORD, -1);
    put_i32(a.data(), acct::POSTLASTRECORD, -1);
    std::string file = path("qxbaccts");
    int32_t n = int32_t(std::max<long>(rf_count(file.c_str(), long(acct::SIZE)), 0) + 1);
    write_record(file, n, acct::SIZE, a.data());
    // The account-number key maps to the record number. If the key file fails to open, the account
    // is written without a key.
    KeyFileHandle* h = kf_open((site_ + "/qxkkeys").c_str(), nullptr);
    if (h != nullptr) {
        std::string key = key_account(number);
        kf_insert(h, key.data(), int(key.size()), uint32_t(n), 0);
        kf_close(h);
    }
    return n;
}

std::vector<uint8_t> TestSite::account(int32_t recno) const {
    std::vector<uint8_t> a(acct::SIZE, 0);
    read_record(path("qxbaccts"), recno, acct::SIZE, a.data());
    return a;
}

void TestSite::put_account(int32_t recno, const std::vector<uint8_t>& rec) const {
    write_record(path("qxbaccts"), recno, acct::SIZE, rec.data());
}

// Appends a posting as record count + 1 and links it into the account's chain. The predecessor
// record, the new posting and the account are all written back, because chain_add_posting updates
// all three buffers.
int32_t TestSite::add_posting(int32_t account_recno, const PostingSpec& s) {
    std::vector<uint8_t> a = account(account_recno);
    std::vector<uint8_t> p(post::SIZE, 0);
    // The posting starts with the account number copied from the account record.
    std::memcpy(p.data(), a.data(), acct::ACCOUNTNUMBER_LEN);
    // A nonzero docnumber in the spec is used as given. Otherwise numbers come from the next_doc_
    // counter in order.
    put_i32(p.data(), post::DOCNUMBER, s.docnumber != 0 ? s.docnumber : next_doc_++);
    put_text(p.data(), post::DOCPREFIX, post::DOCPREFIX_LEN, "GRE");
    p[post::POSTTYPE] = uint8_t(s.type);
    p[post::NETDAYS] = uint8_t(s.net_days);
    p[post::DISCOUNTPCT] = uint8_t(s.discount_pct);
    put_i32(p.data(), post::POSTDATE, s.date);
    put_i32(p.data(), post::FULLAMOUNT, s.full);
    put_text(p.data(), shipto::TEXT1, shipto::TEXT1_LEN, s.text1);
    put_text(p.data(), shipto::ADDR1, shipto::ADDR_LEN, s.ship1);
    put_text(p.data(), shipto::ADDR2, shipto::ADDR_LEN, s.ship2);
    put_text(p.data(), shipto::CITY, shipto::CITY_LEN, s.ship_city);
    put_text(p.data(), shipto::STATE, shipto::STATE_LEN, s.ship_state);
    put_text(p.data(), shipto::ZIP, shipto::ZIP_LEN, s.ship_zip);
    put_text(p.data(), shipto::TEXT2, shipto::TEXT2_LEN, s.text2);
    put_text(p.data(), post::POSTREF, post::POSTREF_LEN, s.ref);
    put_text(p.data(), post::DESCRIPTION, post::DESCRIPTION_LEN, s.desc);
    put_text(p.data(), post::ENTEREDBY, post::ENTEREDBY_LEN, s.entered_by);
    // At most CARDDIGITS_LEN digits are copied, with no terminator.
    for (size_t i = 0; i < s.card.size() && i < post::CARDDIGITS_LEN; ++i)
        p[post::CARDDIGITS + i] = s.card[i];

    std::string file = path("qxbpost");
    int32_t n = int32_t(std::max<long>(rf_count(file.c_str(), long(post::SIZE)), 0) + 1);
    int32_t pred = chain_predecessor(a.data());
    std::vector<uint8_t> before(post::SIZE, 0);
    bool have_pred = pred > 0 && read_record(file, pred, post::SIZE, before.data());
    chain_add_posting(a.data(), p.data(), have_pred ? before.data() : nullptr, n, s.date);
    // APPLIED is written after chain_add_posting, so the spec's applied amount is what reaches the
    // file.
    put_i32(p.data(), post::APPLIED, s.applied);
    if (have_pred) write_record(file, pred, post::SIZE, before.data());
    write_record(file, n, post::SIZE, p.data());
    put_account(account_recno, a);
    return n;
}

std::vector<uint8_t> TestSite::posting(int32_t recno) const {
    std::vector<uint8_t> p(post::SIZE, 0);
    read_record(path("qxbpost"), recno, post::SIZE, p.data());
    return p;
}

void TestSite::put_posting(int32_t recno, const std::vector<uint8_t>& rec) const {
    write_record(path("qxbpost"), recno, post::SIZE, rec.data());
}

// Each line occupies orderline::SIZE bytes, one after another. The quantity is stored twice, and
// chop and rail each come as whole, numerator and denominator, with chop holding two such triples.
std::vector<uint8_t> TestSite::order_bytes(const std::vector<OrderLine>& lines) {
    std::vector<uint8_t> doc(lines.size() * orderline::SIZE, 0);
    for (size_t i = 0; i < lines.size(); ++i) {
        uint8_t* l = doc.data() + i * orderline::SIZE;
        const OrderLine& o = lines[i];
        put_text(l, orderline::ITEMCODE, orderline::ITEMCODE_LEN, o.code);
        put_text(l, orderline::DESCRIPTION, orderline::DESCRIPTION_LEN, o.desc);
        put_i32(l, orderline::UNITPRICE, o.unit_cents);
        put_f32(l, orderline::QUANTITY, o.qty);
        put_f32(l, orderline::QTYCOPY, o.qty);
        put_i16(l, orderline::CHOP1_WHOLE, int16_t(o.chop[0]));
        l[orderline::CHOP1_NUM] = uint8_t(o.chop[1]);
        l[orderline::CHOP1_DEN] = uint8_t(o.chop[2]);
        put_i16(l, orderline::CHOP2_WHOLE, int16_t(o.chop[3]));
        l[orderline::CHOP2_NUM] = uint8_t(o.chop[4]);
        l[orderline::CHOP2_DEN] = uint8_t(o.chop[5]);
        put_i16(l, orderline::RAIL_WHOLE, int16_t(o.rail[0]));
        l[orderline::RAIL_NUM] = uint8_t(o.rail[1]);
        l[orderline::RAIL_DEN] = uint8_t(o.rail[2]);
        put_i16(l, orderline::LINEDISCOUNT, int16_t(o.discount));
        put_i32(l, orderline::AMOUNT, o.amount_cents);
    }
    return doc;
}

// The order file is named from the posting's prefix and document number, as
// ORDERS/<prefix><number>.ORD.
void TestSite::write_order(int32_t posting_recno, const std::vector<OrderLine>& lines) const {
    std::vector<uint8_t> p = posting(posting_recno);
    std::vector<uint8_t> doc = order_bytes(lines);
    std::string name = strf("ORDERS/%s%ld.ORD", posting_prefix(p.data()).c_str(),
                            long(get_i32(p.data(), post::DOCNUMBER)));
    write(name, std::string(doc.begin(), doc.end()));
}

// Moves a posting's order or payment document into qxbarch. The document is appended at the
// archive's old end, and that offset and the document's length are stored in the posting before
// the source file is deleted. For example, an empty archive and a 300-byte document give offset 0
// and length 300, so the next document starts at 300.
void TestSite::archive(int32_t posting_recno) {
    std::vector<uint8_t> p = posting(posting_recno);
    bool payment = p[post::POSTTYPE] == post::TYPE_PAYMENT;
    std::string prefix = posting_prefix(p.data());
    long number = long(get_i32(p.data(), post::DOCNUMBER));
    std::string name = payment ? strf("PAYMENTS/P%s%ld.PAY", prefix.c_str(), number)
                               : strf("ORDERS/%s%ld.ORD", prefix.c_str(), number);
    std::string doc = read(name);
    std::string arch = read("qxbarch");
    put_i32(p.data(), post::ARCHOFFSET, int32_t(arch.size()));
    put_i16(p.data(), post::ARCHLENGTH, int16_t(doc.size()));
    write("qxbarch", arch + doc);
    std::remove(path(name).c_str());
    put_posting(posting_recno, p);
}

// Appends an inventory record as record count + 1, in the same way add_account numbers accounts.
void TestSite::add_item(const std::string& number, const std::string& desc, int32_t length_cents,
                        int32_t chop_cents, float width, const std::string& unit) {
    std::vector<uint8_t> it(inv::SIZE, 0);
    put_text(it.data(), inv::ITEMNUMBER, inv::ITEMNUMBER_LEN, number);
    put_text(it.data(), inv::DESCRIPTION, inv::DESCRIPTION_LEN, desc);
    put_i32(it.data(), inv::LENGTHPRICE, length_cents);
    put_i32(it.data(), inv::CHOPPRICE, chop_cents);
    put_f32(it.data(), inv::WIDTH, width);
    put_text(it.data(), inv::UNIT, inv::UNIT_LEN, unit);
    std::string file = path("qxbinven");
    int32_t n = int32_t(std::max<long>(rf_count(file.c_str(), long(inv::SIZE)), 0) + 1);
    write_record(file, n, inv::SIZE, it.data());
}

void expect_golden(const std::string& name, const std::string& actual) {
    std::string file = std::string(DOCUMENTS_TESTDATA) + "/" + name;
    const char* update = std::getenv("PARBOOK_UPDATE_GOLDEN");
    // With PARBOOK_UPDATE_GOLDEN=1, the golden is rewritten from the actual text and nothing is
    // compared.
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << actual;
        return;
    }
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in.good()) << "missing golden file " << file;
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), actual) << "differs from " << file;
}

// Splits on form feeds. Text after the last one counts as a page only if it is nonempty, so "a\fb"
// gives {"a", "b"}, "a\f" gives {"a"} and empty text gives no pages.
std::vector<std::string> pages(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\f') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

// Counts newline characters, so a final line without a newline is not counted.
int count_lines(const std::string& text) {
    int n = 0;
    for (char c : text)
        if (c == '\n') ++n;
    return n;
}

}  // namespace doctest
