// Accounting export: IIF rows of customers, inventory items and invoices.
#include "business/documents/iif_export.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "business/keys.h"
#include "business/records.h"
#include "engine/engine.h"

namespace pb::inline documents {

namespace {

constexpr int32_t kDay = 86400;

// A text field of a row: tabs, line ends and other control bytes would
// break the row apart, so they become spaces.
std::string field(std::string s) {
    // The cast makes only bytes 0 to 31 count as control bytes. Bytes of 128 and above pass
    // through unchanged.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    return s;
}

// Double-quote characters (inches) become 'i'.
std::string inches(std::string s) {
    // For example, 12" Oak becomes 12i Oak, and control bytes are then blanked by field.
    for (char& c : s)
        if (c == '"') c = 'i';
    return field(std::move(s));
}

// An empty city gives an empty cell even when a state is stored. Otherwise the cell is "City, ST".
std::string city_state(const uint8_t* a, size_t city, size_t city_len, size_t state,
                       size_t state_len) {
    std::string c = get_text(a, city, city_len);
    if (c.empty()) return "";
    return c + ", " + get_text(a, state, state_len);
}

// Amounts are stored in cents, so 12345 becomes "123.45".
std::string money(int64_t cents) { return strf("%-4.2f", cents / 100.0); }

// "-%-4.2f" for an amount, or the amount without its sign when negative.
std::string negated(double value) {
    if (value < 0) return strf("%-4.2f", -value);
    return strf("-%-4.2f", value);
}

// Each transaction file begins with this header, and invoice_transaction writes its TRNS and SPL
// rows in this column order.
const char* const kTrnsHeader =
    "!TRNS\tTRNSID\tTIMESTAMP\tTRNSTYPE\tDATE\tACCNT\tNAME\tAMOUNT\tDOCNUM\tMEMO\tTOPRINT\t"
    "DUEDATE\tTERMS\tPAID\t\n"
    "!SPL\tTRNSTYPE\tDATE\tACCNT\tNAME\tAMOUNT\tQNTY\tINVITEM\tMEMO\t\n"
    "!ENDTRNS\n";

bool put_text_file(const DocContext& ctx, const char* rel, const std::string& text) {
    std::string path = site_file(ctx, rel);
    return write_file(path, text.data(), text.size());
}

// A missing account file returns 0 and writes nothing. Each record gives one CUST row whose third
// and fourth address cells hold city and state, then zip.
int export_customers(const DocContext& ctx) {
    RecordScan scan(site_file(ctx, "qxbaccts"), acct::SIZE);
    if (!scan.ok()) return 0;
    std::string out =
        "!CUST\tNAME\tBADDR1\tBADDR2\tBADDR3\tBADDR4\tSADDR1\tSADDR2\tSADDR3\tSADDR4\tPHONE1\t"
        "COMPANYNAME\n";
    uint8_t a[acct::SIZE];
    while (scan.next(a)) {
        out += "CUST\t";
        out += field(get_text(a, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN)) + "\t";
        out += field(get_text(a, acct::BILL_ADDR1, acct::BILL_ADDR_LEN)) + "\t";
        out += field(get_text(a, acct::BILL_ADDR2, acct::BILL_ADDR_LEN)) + "\t";
        out += field(city_state(a, acct::BILL_CITY, acct::BILL_CITY_LEN, acct::BILL_STATE,
                                acct::BILL_STATE_LEN)) +
               "\t";
        out += field(get_text(a, acct::BILL_ZIP, acct::BILL_ZIP_LEN)) + "\t";
        out += field(get_text(a, acct::SHIP_ADDR1, acct::SHIP_ADDR_LEN)) + "\t";
        out += field(get_text(a, acct::SHIP_ADDR2, acct::SHIP_ADDR_LEN)) + "\t";
        out += field(city_state(a, acct::SHIP_CITY, acct::SHIP_CITY_LEN, acct::SHIP_STATE,
                                acct::SHIP_STATE_LEN)) +
               "\t";
        out += field(get_text(a, acct::SHIP_ZIP, acct::SHIP_ZIP_LEN)) + "\t";
        out += field(get_text(a, acct::PHONE, acct::PHONE_LEN)) + "\t";
        out += field(get_text(a, acct::COMPANYNAME, acct::COMPANYNAME_LEN)) + "\n";
    }
    return put_text_file(ctx, "QUICKEN\\CUSTOMERS.IIF", out) ? 1 : 0;
}

int export_inventory(const DocContext& ctx) {
    RecordScan scan(site_file(ctx, "qxbinven"), inv::SIZE);
    // A missing inventory file returns 0 and writes nothing.
    if (!scan.ok()) return 0;
    std::string out =
        "!INVITEM\tNAME\tINVITEMTYPE\tDESC\tPURCHASEDESC\tACCNT\tASSETACCNT\tCOGSACCNT\tQNTY\t"
        "QNTY\tPRICE\tREORDERPOINT\n";
    uint8_t it[inv::SIZE];
    while (scan.next(it)) {
        out += "INVITEM\t";
        out += field(get_text(it, inv::ITEMNUMBER, inv::ITEMNUMBER_LEN)) + "\t";
        out += "INVENTORY\t";
        out += inches(get_text(it, inv::DESCRIPTION, inv::DESCRIPTION_LEN)) + "\t";
        out += "Vendor TBD\tSales\tInventory value\tCost of Goods Sold\t0\t0\t";
        // PRICE is the length price in cents, right-aligned to width 6, so 245 gives "  2.45". The
        // quantity columns are fixed at 0 and the reorder point at 999.
        out += strf("%6.2f\t", get_i32(it, inv::LENGTHPRICE) / 100.0);
        out += "999\t\n";
    }
    return put_text_file(ctx, "QUICKEN\\INVENTORY.IIF", out) ? 1 : 0;
}

// The 29 card digits as text: digit values print as '0' to '9', other
// printable bytes as themselves, control bytes as spaces.
std::string card_digits(const uint8_t* p) {
    std::string s;
    for (size_t i = 0; i < post::CARDDIGITS_LEN; ++i) {
        uint8_t b = p[post::CARDDIGITS + i];
        // For example, stored bytes 4, 1 and '-' give "41-".
        if (b <= 9)
            s += char('0' + b);
        else if (b < 32)
            s += ' ';
        else
            s += char(b);
    }
    return s;
}

// The card digits as stored text (the link server's MEMO): the field's
// bytes up to its first NUL, unchanged, except that tab and line-end bytes
// become spaces so that they cannot split the row.
std::string card_stored_text(const uint8_t* p) {
    std::string s;
    for (size_t i = 0; i < post::CARDDIGITS_LEN; ++i) {
        uint8_t b = p[post::CARDDIGITS + i];
        if (b == 0) break;
        s += (b == '\t' || b == '\n' || b == '\r') ? ' ' : char(b);
    }
    return s;
}

// Writes one invoice transaction. `paid` selects the paid-invoice form.
// Returns false when the invoice was skipped (no document lines).
bool invoice_transaction(const DocContext& ctx, const uint8_t* p, bool paid, std::string* out,
                         std::string* errors) {
    // Orders with no lines write nothing and return false, so callers can count only written
    // transactions.
    std::vector<uint8_t> doc = read_posting_document(ctx, p);
    size_t lines = order_line_count(doc.data(), doc.size());
    if (lines == 0) return false;

    std::string prefix = posting_prefix(p);
    int32_t number = get_i32(p, post::DOCNUMBER);
    int32_t date = get_i32(p, post::POSTDATE);
    int32_t full = get_i32(p, post::FULLAMOUNT);
    int32_t net = get_i32(p, post::NETAMOUNT);
    int32_t applied = get_i32(p, post::APPLIED);
    std::string account = field(get_text(p, post::ACCOUNT, post::ACCOUNT_LEN));
    std::string day = slash_date_text(date);
    // The prefix byte goes above the low 24 bits of the number. For example, prefix byte 2 and
    // number 15 give 33554447.
    int64_t trnsid = int64_t(uint8_t(p[post::DOCPREFIX])) * 16777216 + number;

    *out += "TRNS\t";
    *out += strf("%lld\t", static_cast<long long>(trnsid));
    *out += strf("%ld\t", long(date));
    *out += "INVOICE\t";
    *out += day + "\t";
    *out += paid ? "Accounts Receivable\t" : "Invoices Unpaid\t";
    *out += account + "\t";
    *out += money(paid ? int64_t(net) : int64_t(net) - applied) + "\t";
    *out += field(order_doc_name(prefix, number)) + "\t";
    *out += (ctx.card_memo_as_stored ? card_stored_text(p) : card_digits(p)) + "\t";
    *out += p[post::PRINTCOUNT] != 0 ? "N\t" : "Y\t";
    *out += slash_date_text(int32_t(int64_t(date) + int64_t(p[post::NETDAYS]) * kDay)) + "\t";
    *out += strf("Net %d, %d Percent\t", int(p[post::NETDAYS]), int(p[post::DISCOUNTPCT]));
    *out += paid ? "Y\t\n" : "N\t\n";

    int64_t sum = 0;
    for (size_t i = 0; i < lines; ++i) {
        // Order lines are taken as fixed-size records laid back to back.
        const uint8_t* l = doc.data() + i * orderline::SIZE;
        int32_t amount = get_i32(l, orderline::AMOUNT);
        std::string code = get_text(l, orderline::ITEMCODE, orderline::ITEMCODE_LEN);
        // A leading '/' or '+' is dropped, so "+1120" exports as 1120.
        if (!code.empty() && (code[0] == '/' || code[0] == '+')) code.erase(0, 1);
        *out += "SPL\tINVOICE\t";
        *out += day + "\t";
        *out += paid ? "Resale Income\t" : "Sales\t";
        *out += account + "\t";
        *out += negated(amount / 100.0) + "\t";
        *out += negated(get_f32(l, orderline::QUANTITY)) + "\t";
        *out += field(code) + "\t";
        *out += inches(get_text(l, orderline::DESCRIPTION, orderline::DESCRIPTION_LEN)) + "\t\n";
        sum += amount;
    }

    *out += "SPL\tINVOICE\t" + day + "\tResale Discounts\t" + account + "\t" + money(sum - net) +
            "\t\tDISCOUNTS\tDiscounts Applied to Invoice\t\n";
    if (!paid) {
        *out += "SPL\tINVOICE\t" + day + "\tResale Income\t" + account + "\t" + money(applied) +
                "\t\tPAYMENTS\tCustomer Payments Applied to Invoice\t\n";
        // An open invoice whose line total is nonzero and equals neither the full nor the net
        // amount is logged to errors but still exported.
        if (sum != 0 && sum != full && sum != net)
            *errors += strf("Invoice %s%ld not balanced, cost %lld, amount %d, discount %d\n",
                            prefix.c_str(), long(number), static_cast<long long>(sum), full, net);
    }
    *out += "ENDTRNS\t\n";
    return true;
}

// Days is the u16 at bytes 2 and 3. Optional text from byte 4 reads "skip,write". Without
// OPENINV.DAT the cut-off is 0, which lets every dated posting through unless days is below 99.
int export_open(const DocContext& ctx, const uint8_t* data, size_t len) {
    std::string postings = site_file(ctx, "qxbpost");
    if (rf_count(postings.c_str(), long(post::SIZE)) < 0) return 0;
    int days = len >= 4 ? get_u16(data, 2) : 0;
    std::string arg;
    if (len > 4) {
        const char* s = reinterpret_cast<const char*>(data + 4);
        arg.assign(s, strnlen(s, len - 4));
    }

    std::string dat = site_file(ctx, "QUICKEN\\OPENINV.DAT");
    int32_t cutoff = 0;
    std::vector<uint8_t> stored;
    if (read_file(dat, 4, &stored) && stored.size() == 4) cutoff = get_i32(stored.data(), 0);
    if (days < 99) cutoff = int32_t(int64_t(ctx.now) - int64_t(days) * kDay);

    // Unpaid, undeleted, dated orders within the cut-off go into a scratch index under
    // key_scratch_date of their date, and the walk visits them in that key order.
    ScratchIndex order(ctx);
    {
        RecordScan scan(postings, post::SIZE);
        uint8_t p[post::SIZE];
        while (scan.next(p)) {
            int32_t date = get_i32(p, post::POSTDATE);
            if (p[post::POSTTYPE] != post::TYPE_ORDER || posting_deleted(p)) continue;
            if (date < 1 || date < cutoff) continue;
            if (get_i32(p, post::NETAMOUNT) == get_i32(p, post::APPLIED)) continue;
            order.add(key_scratch_date(date), scan.recno());
        }
    }

    // An empty argument means skip nothing and no limit (write -1). "10,5" skips 10 and writes 5.
    // "10" alone sets write to 0, so the walk stops before writing anything. Negative values
    // become 0.
    long skip = 0, write = -1;
    if (!arg.empty()) {
        char* end = nullptr;
        skip = std::strtol(arg.c_str(), &end, 10);
        write = (end != nullptr && *end == ',') ? std::strtol(end + 1, nullptr, 10) : 0;
        if (skip < 0) skip = 0;
        if (write < 0) write = 0;
    }

    std::string errors = "Export Open Invoices to Quicken Error Log\n\n";
    std::string out = kTrnsHeader;
    long seen = 0, written = 0;
    // Unreadable records are passed over uncounted. Skipped records count in seen before the line
    // check, so an order with no lines uses up a skip but never counts toward write.
    order.walk([&](const std::string&, int32_t n) {
        if (write >= 0 && written >= write) return false;
        uint8_t p[post::SIZE];
        if (!read_record(postings, n, post::SIZE, p)) return true;
        if (seen++ < skip) return true;
        if (invoice_transaction(ctx, p, false, &out, &errors)) ++written;
        return write < 0 || written < write;
    });
    // The error log is written even when it holds only its heading, and its result is not checked.
    put_text_file(ctx, "QUICKEN\\ERRORS.TXT", errors);
    if (!put_text_file(ctx, "QUICKEN\\OPENINV.IIF", out)) return 0;
    // The cut-off used here, not ctx.now, is stored, and only for a run without an argument. A
    // partial run leaves the stored cut-off unchanged.
    if (arg.empty()) {
        uint8_t b[4];
        put_i32(b, 0, cutoff);
        write_file(dat, b, 4);
    }
    return 1;
}

// Collects settled, dated, not yet exported postings of any type. Only orders with a positive full
// amount produce a transaction, but every visited posting is flagged as exported.
int export_paid(const DocContext& ctx) {
    std::string postings = site_file(ctx, "qxbpost");
    if (rf_count(postings.c_str(), long(post::SIZE)) < 0) return 0;
    ScratchIndex order(ctx);
    {
        RecordScan scan(postings, post::SIZE);
        uint8_t p[post::SIZE];
        while (scan.next(p)) {
            if (posting_deleted(p) || get_i32(p, post::POSTDATE) < 1) continue;
            if (p[post::EXPORTED] != 0 || !posting_settled(p)) continue;
            order.add(key_scratch_date(get_i32(p, post::POSTDATE)), scan.recno());
        }
    }
    std::string out = kTrnsHeader;
    std::string errors;
    std::vector<int32_t> visited;
    order.walk([&](const std::string&, int32_t n) {
        uint8_t p[post::SIZE];
        if (!read_record(postings, n, post::SIZE, p)) return true;
        if (p[post::POSTTYPE] == post::TYPE_ORDER && get_i32(p, post::FULLAMOUNT) >= 1)
            invoice_transaction(ctx, p, true, &out, &errors);
        visited.push_back(n);
        return true;
    });
    // If the file cannot be written, nothing is flagged, so the next run finds the same postings
    // again.
    if (!put_text_file(ctx, "QUICKEN\\PAIDINV.IIF", out)) return 0;
    // Flags are set only once the file holding the transactions is written.
    for (int32_t n : visited) {
        uint8_t p[post::SIZE];
        if (!read_record(postings, n, post::SIZE, p)) continue;
        p[post::EXPORTED] = 1;
        // Each record is read again before it is flagged, and a failed flag write is ignored.
        write_record(postings, n, post::SIZE, p);
    }
    return 1;
}

}  // namespace

// The reply is always empty. Requests shorter than 2 bytes and unknown codes return 0.
int serve_iif_export(const DocContext& ctx, const uint8_t* data, size_t len,
                     std::vector<uint8_t>* reply) {
    reply->clear();
    if (len < 2) return 0;
    switch (get_u16(data, 0)) {
        case kIifInventory:
            return export_inventory(ctx);
        case kIifCustomers:
            return export_customers(ctx);
        case kIifPaid:
        case kIifPaidAlso:
            return export_paid(ctx);
        case kIifOpen:
            return export_open(ctx, data, len);
        case kIifRestock:
            if (!ctx.host_operation) return 0;
            // Restock sends the host a fixed request for the account file with operation 20. It
            // returns 1 only when host_operation reports success.
            return ctx.host_operation({uint8_t(kFileAccounts), 20, 0, 0}) ? 1 : 0;
        default:
            return 0;
    }
}

}  // namespace pb::inline documents
