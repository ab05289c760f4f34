// Invoice print file: page layout, order lines and the print-invoice request.
#include "business/documents/invoice.h"

#include <cstring>

#include "business/keys.h"
#include "business/records.h"
#include "engine/engine.h"

namespace pb::inline documents {

namespace {

std::string text(const uint8_t* rec, size_t off, size_t len) { return get_text(rec, off, len); }

// True for an empty string as well as for all spaces.
bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// "CHOP 16 1/2 X 20" and its kin.
std::string chop_size(const uint8_t* line) {
    // A fraction is printed only when its numerator is non-zero, and otherwise the denominator is
    // ignored: whole 16, 1/2, then 20 with 0/0 gives "CHOP 16 1/2 X 20".
    int w1 = get_i16(line, orderline::CHOP1_WHOLE), n1 = line[orderline::CHOP1_NUM],
        d1 = line[orderline::CHOP1_DEN];
    int w2 = get_i16(line, orderline::CHOP2_WHOLE), n2 = line[orderline::CHOP2_NUM],
        d2 = line[orderline::CHOP2_DEN];
    if (n1 != 0 && n2 != 0) return strf("CHOP %d %d/%d X %d %d/%d", w1, n1, d1, w2, n2, d2);
    if (n1 != 0) return strf("CHOP %d %d/%d X %d", w1, n1, d1, w2);
    if (n2 != 0) return strf("CHOP %d X %d %d/%d", w1, w2, n2, d2);
    return strf("CHOP %d X %d", w1, w2);
}

std::string rail_size(const uint8_t* line) {
    int w = get_i16(line, orderline::RAIL_WHOLE), n = line[orderline::RAIL_NUM],
        d = line[orderline::RAIL_DEN];
    // 8 with 3/4 gives "RAIL 8 3/4"; a zero numerator gives "RAIL 8".
    if (n != 0) return strf("RAIL %d %d/%d", w, n, d);
    return strf("RAIL %d", w);
}

// A plain line takes one page slot; chop and rail lines take two, the second for the size text and
// prices.
enum class LineKind { plain, chop, rail };

// Chop wins over rail. A '+' mark or any non-zero chop whole makes a chop line even without a
// mark, for example an unmarked line with chop 11 X 14. Only after that do a '/' mark or a rail
// whole make a rail line.
LineKind line_kind(const uint8_t* line) {
    char mark = char(line[orderline::ITEMCODE]);
    bool chop = mark == '+' || get_i16(line, orderline::CHOP1_WHOLE) != 0 ||
                get_i16(line, orderline::CHOP2_WHOLE) != 0;
    if (chop) return LineKind::chop;
    if (mark == '/' || get_i16(line, orderline::RAIL_WHOLE) != 0) return LineKind::rail;
    return LineKind::plain;
}

// Renders one invoice into out_, which only grows, so each instance serves one write call. The
// account and posting records are borrowed and must outlive the writer.
class InvoiceWriter {
  public:
    InvoiceWriter(const DocContext& ctx, const uint8_t* account, const uint8_t* posting, bool print)
        : ctx_(ctx), a_(account), p_(posting), print_(print) {}

    // Fills each page with whole lines until the next one would pass the slot count; a two-slot
    // line never splits and moves to the next page. For example, 45 plain lines at 39 print slots
    // give 39 on page one and 6 on page two.
    std::string write(const std::vector<uint8_t>& doc) {
        size_t lines = order_line_count(doc.data(), doc.size());
        int slots = print_ ? kInvoicePrintSlots : kInvoiceViewSlots;
        size_t next = 0;
        bool first_page = true;
        for (;;) {
            page_top();
            int used = 0;
            while (next < lines) {
                const uint8_t* line = doc.data() + next * orderline::SIZE;
                int need = line_kind(line) == LineKind::plain ? 1 : 2;
                if (used + need > slots) break;
                order_line(line);
                used += need;
                ++next;
            }
            int32_t applied = get_i32(p_, post::APPLIED);
            // The credit line appears only on the first page and uses one slot there.
            if (first_page && applied != 0) {
                TextLine l;
                l.put(1, "CREDIT");
                l.put(19, "******* ACCOUNT CREDIT APPLIED ********");
                l.put(69, strf("%10.2f", applied / 100.0));
                emit(l);
                ++used;
            }
            first_page = false;
            // A page that is not the last ends with a form feed right after its lines and gets no
            // totals.
            if (next < lines) {
                out_ += '\f';
                continue;
            }
            // The last page is padded with empty lines to its slot count, so the totals always
            // land on the same row. With no lines at all, one padded page with totals is still
            // written.
            for (; used < slots; ++used) out_ += '\n';
            totals();
            out_ += '\f';
            break;
        }
        return out_;
    }

  private:
    void emit(const TextLine& l) { out_ += l.str() + '\n'; }
    void empty() { out_ += '\n'; }

    void page_top() {
        std::string name = order_doc_name(posting_prefix(p_), get_i32(p_, post::DOCNUMBER));
        // The user is the part of user_key before its first '_', or the whole key when there is
        // none.
        std::string user = ctx_.user_key.substr(0, ctx_.user_key.find('_'));
        std::string printed = "Printed: " + printed_time_text(ctx_.now);
        std::string by = "By: " + user;
        empty();
        empty();
        empty();
        // Both branches add five lines after the three empty ones. The print layout prints no
        // company header, while the view layout prints up to four company header lines; resize(4)
        // pads them with empty strings or drops the extras, and each is cut to 29 characters.
        if (print_) {
            TextLine l1;
            l1.put(69, name);
            emit(l1);
            empty();
            TextLine l2;
            l2.put(42, printed);
            emit(l2);
            TextLine l3;
            l3.put(42, by);
            emit(l3);
            empty();
        } else {
            std::vector<std::string> head = company_header(ctx_);
            head.resize(4);
            for (std::string& h : head)
                if (h.size() > 29) h.resize(29);
            TextLine l1, l2, l3, l4;
            l1.put(3, head[0]);
            l1.put(69, name);
            l2.put(3, head[1]);
            l3.put(3, head[2]);
            l3.put(42, printed);
            l4.put(3, head[3]);
            l4.put(42, by);
            emit(l1);
            emit(l2);
            emit(l3);
            emit(l4);
            empty();
        }

        std::string text1 = text(p_, shipto::TEXT1, shipto::TEXT1_LEN);
        std::string text2 = text(p_, shipto::TEXT2, shipto::TEXT2_LEN);
        // One line is always emitted here, so the block below starts on the same row either way.
        if (!text1.empty()) {
            TextLine l;
            l.put(12, text2);
            emit(l);
        } else {
            empty();
        }

        // The company name goes in both the bill-to column (12) and the ship-to column (45).
        std::string company = text(a_, acct::COMPANYNAME, acct::COMPANYNAME_LEN);
        TextLine b1;
        b1.put(3, text(a_, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN));
        b1.put(12, company);
        b1.put(45, company);
        emit(b1);
        TextLine b2;
        b2.put(12, text(a_, acct::BILL_ADDR1, acct::BILL_ADDR_LEN));
        b2.put(45, text(p_, shipto::ADDR1, shipto::ADDR_LEN));
        emit(b2);
        TextLine b3;
        b3.put(12, text(a_, acct::BILL_ADDR2, acct::BILL_ADDR_LEN));
        b3.put(45, text(p_, shipto::ADDR2, shipto::ADDR_LEN));
        // The second address line is left out when both columns are blank. The extra empty line
        // after the city line then keeps the block at the same height.
        bool line3 = !blank(b3.str());
        if (line3) emit(b3);
        TextLine b4;
        b4.put(12, strf("%s, %s   %s", text(a_, acct::BILL_CITY, acct::BILL_CITY_LEN).c_str(),
                        text(a_, acct::BILL_STATE, acct::BILL_STATE_LEN).c_str(),
                        text(a_, acct::BILL_ZIP, acct::BILL_ZIP_LEN).c_str()));
        b4.put(45, strf("%s, %s   %s", text(p_, shipto::CITY, shipto::CITY_LEN).c_str(),
                        text(p_, shipto::STATE, shipto::STATE_LEN).c_str(),
                        text(p_, shipto::ZIP, shipto::ZIP_LEN).c_str()));
        emit(b4);
        if (!line3) empty();
        empty();
        empty();

        TextLine t;
        // Zero net days prints "COD", otherwise "Net 10 Days" and its kin; column 27 shows order
        // text 1, falling back to text 2.
        int netdays = p_[post::NETDAYS];
        t.put(1, netdays == 0 ? std::string("COD") : strf("Net %d Days", netdays));
        t.put(16, date_text(get_i32(p_, post::POSTDATE)));
        t.put(27, text1.empty() ? text2 : text1);
        emit(t);
        empty();
        empty();
    }

    void order_line(const uint8_t* line) {
        LineKind kind = line_kind(line);
        std::string code = text(line, orderline::ITEMCODE, orderline::ITEMCODE_LEN);
        // The '+' or '/' mark only chooses the line kind and is not printed.
        if (!code.empty() && (code[0] == '+' || code[0] == '/')) code.erase(0, 1);
        std::string desc = text(line, orderline::DESCRIPTION, orderline::DESCRIPTION_LEN);
        int discount = get_i16(line, orderline::LINEDISCOUNT);
        if (discount != 0) desc += strf(" (%d%%)", discount);
        double qty = get_f32(line, orderline::QUANTITY);
        std::string prices_unit = strf(" % 6.2f", get_i32(line, orderline::UNITPRICE) / 100.0);
        std::string prices_amount = strf(" % 8.2f", get_i32(line, orderline::AMOUNT) / 100.0);

        TextLine first;
        // The quantity fills six columns from 1, and then 12 spaces put the description at column
        // 19; the item code is then placed at column 10, inside those spaces.
        first.put(1, strf("% 6g", qty) + std::string(12, ' ') + desc);
        first.put(10, code);
        // A plain line carries its prices on the same line. Chop and rail lines move them to the
        // second line, after the size text.
        if (kind == LineKind::plain) {
            first.put(61, prices_unit);
            first.put(70, prices_amount);
            emit(first);
            return;
        }
        emit(first);
        TextLine second;
        second.put(19, kind == LineKind::chop ? chop_size(line) : rail_size(line));
        second.put(61, prices_unit);
        second.put(70, prices_amount);
        emit(second);
    }

    // The balance line shows FULLAMOUNT minus APPLIED, for example 10000 - 2500 gives "$   75.00".
    // It becomes an empty line when APPLIED equals a non-zero NETAMOUNT. The 64-bit subtraction
    // keeps extreme values from overflowing.
    void totals() {
        int32_t full = get_i32(p_, post::FULLAMOUNT);
        int32_t net = get_i32(p_, post::NETAMOUNT);
        int32_t applied = get_i32(p_, post::APPLIED);
        if (net == applied && net != 0) {
            empty();
        } else {
            TextLine l;
            l.put(70, strf("$% 8.2f", (int64_t(full) - applied) / 100.0));
            emit(l);
        }
        int pct = p_[post::DISCOUNTPCT];
        // With a discount percent, the line shows NETAMOUNT minus APPLIED, for example 9800 - 0
        // gives $98.00 at 02 percent. When that is 0, it prints the paid-in-full text instead.
        if (pct != 0) {
            TextLine l;
            int64_t open = int64_t(net) - applied;
            if (open == 0)
                l.put(
                    5,
                    strf("This Invoice has been paid in full, Thank You!        -          $% 8.2f",
                         0.0));
            else
                l.put(5, strf("If paid within %d days price is discounted %02d percent -          "
                              "$% 8.2f",
                              int(p_[post::NETDAYS]), pct, open / 100.0));
            emit(l);
        }
    }

    const DocContext& ctx_;
    const uint8_t* a_;
    const uint8_t* p_;
    bool print_;
    std::string out_;
};

}  // namespace

// A fresh writer per call, so output never carries over between invoices.
std::string invoice_text(const DocContext& ctx, const uint8_t* account, const uint8_t* posting,
                         const std::vector<uint8_t>& doc, bool print) {
    return InvoiceWriter(ctx, account, posting, print).write(doc);
}

int serve_print_invoice(const DocContext& ctx, const uint8_t* data, size_t len,
                        std::vector<uint8_t>* reply) {
    reply->clear();
    // Nine bytes are needed for the two record numbers and the mode; any byte other than 1 in the
    // mode means view.
    if (len < 9) return 0;
    int32_t account_no = get_i32(data, 0);
    int32_t posting_no = get_i32(data, 4);
    bool print = data[8] == 1;
    std::string name(reinterpret_cast<const char*>(data + 9), len - 9);
    // The name ends at its first zero byte, so a zero-terminated request works the same as one
    // without the zero.
    name.resize(strnlen(name.c_str(), name.size()));

    uint8_t account[acct::SIZE] = {};
    std::string accounts = site_file(ctx, "qxbaccts");
    // A negative count from rf_count ends the request with 0 before anything is written.
    if (rf_count(accounts.c_str(), long(acct::SIZE)) < 0) return 0;
    read_record(accounts, account_no, acct::SIZE, account);
    uint8_t posting[post::SIZE] = {};
    std::string postings = site_file(ctx, "qxbpost");
    if (rf_count(postings.c_str(), long(post::SIZE)) < 0) return 0;
    // Only the posting record has to be read; without it no invoice can be named.
    if (!read_record(postings, posting_no, post::SIZE, posting)) return 0;

    std::vector<uint8_t> doc;
    // A named document is resolved inside the site folder. When there is no name or nothing was
    // read, the posting's archive range is used, and both reads stop at orderline::MAX_DOC.
    if (!name.empty()) read_file(site_confined(ctx, name), orderline::MAX_DOC, &doc);
    if (doc.empty())
        doc = read_archive_range(ctx, get_i32(posting, post::ARCHOFFSET),
                                 get_i16(posting, post::ARCHLENGTH), orderline::MAX_DOC);

    std::string out = invoice_text(ctx, account, posting, doc, print);
    // For example, TOPRINT\GRE1001.ORD when printing and TOPRINT\GRE1001.TXT when viewing.
    std::string file = strf("TOPRINT\\%s%ld.%s", posting_prefix(posting).c_str(),
                            long(get_i32(posting, post::DOCNUMBER)), print ? "ORD" : "TXT");
    if (!write_file(site_confined(ctx, file), out.data(), out.size())) return 0;
    // The count and spooler follow a successful write only, and only in print mode. PRINTCOUNT
    // stops at 255 instead of wrapping to 0, and the whole posting record is written back.
    if (print) {
        if (posting[post::PRINTCOUNT] < 255) posting[post::PRINTCOUNT]++;
        write_record(postings, posting_no, post::SIZE, posting);
        start_spooler(ctx, "*.ORD");
    }
    return 1;
}

}  // namespace pb::inline documents
