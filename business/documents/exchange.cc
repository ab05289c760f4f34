// Warehouse exchange phases and the inventory exchange.
#include "business/documents/exchange.h"

#include <unistd.h>

#include <cstring>

#include "business/keys.h"
#include "business/records.h"
#include "engine/engine.h"

namespace pb::inline documents {

namespace {

// Seconds in a day. Cut-offs subtract days times this from ctx.now in 64-bit arithmetic and then
// narrow the result to int32_t.
constexpr int32_t kDay = 86400;
// The comparison is >=, so an account text of 7 characters is exported and one of 8 characters is
// skipped.
constexpr size_t kMaxExportAccount = 8;  // accounts numbered this long stay home

// Opens in append mode so that each posting adds to the files phase 1 truncated. An empty path
// fails without touching the disk. A zero length still creates the file. A failing fclose counts
// as failure because buffered bytes may not have reached the file.
bool append_bytes(const std::string& path, const void* data, size_t len) {
    if (path.empty()) return false;
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) return false;
    bool ok = len == 0 || std::fwrite(data, 1, len, f) == len;
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

// All exchange files go through site_confined. serve_exchange treats an empty result as a refused
// name, and append_bytes rejects an empty path.
std::string impexp(const DocContext& ctx, const std::string& name) {
    return site_confined(ctx, "IMPEXP\\" + name);
}

// The document of a posting for the exchange: its file while ARCHLENGTH is
// negative, else its archive range; at most 21600 bytes either way. A file
// that cannot be read gives an empty document.
std::vector<uint8_t> exchange_document(const DocContext& ctx, const uint8_t* p) {
    // A non-negative ARCHLENGTH means the document lies in the archive at ARCHOFFSET with that
    // length. The read is capped at kExchangeDocLimit like the file case.
    int16_t length = get_i16(p, post::ARCHLENGTH);
    if (length >= 0)
        return read_archive_range(ctx, get_i32(p, post::ARCHOFFSET), length, kExchangeDocLimit);
    std::string prefix = posting_prefix(p);
    long number = long(get_i32(p, post::DOCNUMBER));
    // For example, prefix "W" and number 12 give ORDERS\W12.ORD for an order and PAYMENTS\PW12.PAY
    // for a payment.
    std::string rel = p[post::POSTTYPE] == post::TYPE_PAYMENT
                          ? strf("PAYMENTS\\P%s%ld.PAY", prefix.c_str(), number)
                          : strf("ORDERS\\%s%ld.ORD", prefix.c_str(), number);
    std::vector<uint8_t> doc;
    // The result of read_file is not checked. A missing document leaves doc empty, and the posting
    // then carries length 0 in NEWPOST.DAT.
    read_file(site_confined(ctx, rel), kExchangeDocLimit, &doc);
    return doc;
}

// Exports order and payment postings from st->cursor onward that have a short enough account and a
// LASTCHANGED at or after the cut-off. Each posting's document is appended to NEWORDERS.DAT before
// the posting itself goes to NEWPOST.DAT, so a reader can split NEWORDERS.DAT by walking the
// ARCHLENGTH values in NEWPOST.DAT in order.
int phase_postings(const DocContext& ctx, ExchangeState* st) {
    std::string postings = site_file(ctx, "qxbpost");
    // rf_count gives -1 for a missing file. Creating the file empty lets the scan run over zero
    // records and export nothing.
    if (rf_count(postings.c_str(), long(post::SIZE)) < 0) write_file(postings, "", 0);
    std::string newpost = impexp(ctx, "NEWPOST.DAT");
    std::string neworders = impexp(ctx, "NEWORDERS.DAT");
    std::string log_path = impexp(ctx, "explog.txt");

    RecordScan scan(postings, post::SIZE);
    scan.seek(st->cursor);
    uint8_t p[post::SIZE];
    std::string log;
    int exported = 0;
    while (scan.next(p)) {
        uint8_t type = p[post::POSTTYPE];
        if (type != post::TYPE_ORDER && type != post::TYPE_PAYMENT) continue;
        std::string account = get_text(p, post::ACCOUNT, post::ACCOUNT_LEN);
        if (account.size() >= kMaxExportAccount) continue;
        int32_t changed = get_i32(p, post::LASTCHANGED);
        // The comparison is strict, so a posting changed exactly at the cut-off is exported.
        if (changed < st->cutoff) continue;

        std::string prefix = posting_prefix(p);
        long number = long(get_i32(p, post::DOCNUMBER));
        // The date text gets its own line end and the format adds another, so each log entry ends
        // in two line ends.
        std::string when = time_text24(changed) + "\n";
        if (type == post::TYPE_ORDER)
            log += strf("Acct %s, Order %s%ld, DLC - %s\n", account.c_str(), prefix.c_str(), number,
                        when.c_str());
        else
            log += strf("Acct %s, Payment P%s%ld, DLC - %s\n", account.c_str(), prefix.c_str(),
                        number, when.c_str());

        std::vector<uint8_t> doc = exchange_document(ctx, p);
        append_bytes(neworders, doc.data(), doc.size());
        // Only the local copy changes, not the posting file. The 21600-byte limit keeps the size
        // within int16_t's 32767.
        put_i16(p, post::ARCHLENGTH, int16_t(doc.size()));
        append_bytes(newpost, p, post::SIZE);
        ++exported;
    }
    // Log entries collect in memory and are appended in one write after the scan.
    append_bytes(log_path, log.data(), log.size());
    // The cursor resets after a full scan, so a later phase starts again at record 1.
    st->cursor = 1;
    return exported;
}

int phase_accounts(const DocContext& ctx, ExchangeState* st) {
    std::string newacct = impexp(ctx, "NEWACCT.DAT");
    // NEWACCT.DAT is truncated here, not in phase 1, so repeating phase 3 replaces the file
    // instead of adding to it. If the file cannot be created, nothing is exported.
    if (!write_file(newacct, "", 0)) return 0;
    RecordScan scan(site_file(ctx, "qxbaccts"), acct::SIZE);
    scan.seek(st->cursor);
    uint8_t a[acct::SIZE];
    std::vector<uint8_t> out;
    int exported = 0;
    while (scan.next(a)) {
        if (get_i32(a, acct::LASTCHANGED) < st->cutoff) continue;
        out.insert(out.end(), a, a + acct::SIZE);
        ++exported;
    }
    append_bytes(newacct, out.data(), out.size());
    return exported;
}

}  // namespace

// Phase is the u16 at byte 0, and days is byte 2 (0 when absent). The name runs from byte 3 to its
// first NUL or the end of the data. A request shorter than 2 bytes gets an empty reply and 0.
int serve_exchange(const DocContext& ctx, ExchangeState* st, const uint8_t* data, size_t len,
                   std::vector<uint8_t>* reply) {
    reply->clear();
    if (len < 2) return 0;
    int phase = get_u16(data, 0);
    int days = len > 2 ? data[2] : 0;
    std::string name;
    if (len > 3) {
        const char* s = reinterpret_cast<const char*>(data + 3);
        name.assign(s, strnlen(s, len - 3));
    }

    // Phase 1 stores the start time in <name>.inp, resets the state, truncates the output files,
    // and then falls through into phase 2 in the same call. Its return value is therefore the
    // posting count.
    if (phase == 1) {
        std::string inp = impexp(ctx, name + ".inp");
        if (name.empty() || inp.empty()) {
            reply->push_back(0);
            return 0;
        }
        uint8_t b[4];
        put_i32(b, 0, ctx.now);
        write_file(inp, b, 4);
        int32_t cutoff = ctx.now;
        std::vector<uint8_t> last;
        // With no valid .DAT the cut-off stays at now, so a first exchange with days 99 or more
        // exports only postings changed at this moment.
        if (read_file(impexp(ctx, name + ".DAT"), 4, &last) && last.size() == 4)
            cutoff = get_i32(last.data(), 0);
        // Example: days 5 gives ctx.now - 432000. Any days value below 99 overrides the stored
        // date.
        if (days < 99) cutoff = int32_t(int64_t(ctx.now) - int64_t(days) * kDay);
        st->active = true;
        st->cutoff = cutoff;
        st->cursor = 1;
        st->name = name;
        write_file(impexp(ctx, "NEWPOST.DAT"), "", 0);
        write_file(impexp(ctx, "NEWORDERS.DAT"), "", 0);
        write_file(impexp(ctx, "explog.txt"), "", 0);
        phase = 2;
    }
    if (phase == 2) {
        int n = st->active ? phase_postings(ctx, st) : 0;
        reply->push_back(0);
        return n;
    }
    if (phase == 3) {
        int n = st->active ? phase_accounts(ctx, st) : 0;
        reply->push_back(0);
        return n;
    }
    // The commit copies the start time from .inp into .DAT. The next exchange with days of 99 or
    // more therefore begins where this one began, not when it committed. Without a 4-byte .inp
    // nothing is written, but the state is still cleared.
    if (phase == 999) {
        std::string inp = impexp(ctx, (name.empty() ? st->name : name) + ".inp");
        std::vector<uint8_t> began;
        if (read_file(inp, 4, &began) && began.size() == 4) {
            ::unlink(inp.c_str());
            write_file(impexp(ctx, (name.empty() ? st->name : name) + ".DAT"), began.data(), 4);
        }
        st->active = false;
        return 0;
    }
    // An unknown phase gets an empty reply.
    return 0;
}

// ---------------------------------------------------------------------------
// Inventory exchange.

namespace {

// A price list column: commas and control bytes would shift the columns,
// so they become spaces.
std::string column(std::string s) {
    for (char& c : s)
        if (c == ',' || static_cast<unsigned char>(c) < 32) c = ' ';
    return s;
}

}  // namespace

// The line has ten commas and eleven columns, matching the heading. Prices are stored in cents, so
// a LENGTHPRICE of 245 prints as 2.45.
std::string price_list_line(const uint8_t* item) {
    return strf("%s,%s,%2.2f,%s,,,%2.2f,%2.2f,,,\n",
                column(get_text(item, inv::ITEMNUMBER, inv::ITEMNUMBER_LEN)).c_str(),
                column(get_text(item, inv::DESCRIPTION, inv::DESCRIPTION_LEN)).c_str(),
                double(get_f32(item, inv::WIDTH)),
                column(get_text(item, inv::UNIT, inv::UNIT_LEN)).c_str(),
                get_i32(item, inv::LENGTHPRICE) / 100.0, get_i32(item, inv::CHOPPRICE) / 100.0);
}

// A request of 2 bytes or fewer counts as an import. The command file is written and run even when
// a price list write fails. Only a failed write of expinv.bat returns 0.
int serve_inventory_exchange(const DocContext& ctx, const uint8_t* data, size_t len,
                             std::vector<uint8_t>* reply) {
    reply->clear();
    bool export_dir = len > 2 && data[2] != 0;
    std::string bat = site_file(ctx, "expinv.bat");
    std::string script;
    if (export_dir) {
        static const char* const kHeading =
            "Mldg#,Description,Width,UM,UPC,Wedges,Length Price,Chop Price,Join "
            "Price,Qty,Pricing\n";
        std::string fv = kHeading, web = kHeading;
        RecordScan scan(site_file(ctx, "qxbinven"), inv::SIZE);
        uint8_t it[inv::SIZE];
        while (scan.next(it)) {
            std::string line = price_list_line(it);
            web += line;
            // fv.txt takes only items with both prices at 1 cent or more. webinventory.txt takes
            // every item.
            if (get_i32(it, inv::LENGTHPRICE) >= 1 && get_i32(it, inv::CHOPPRICE) >= 1) fv += line;
        }
        write_file(impexp(ctx, "fv.txt"), fv.data(), fv.size());
        write_file(impexp(ctx, "webinventory.txt"), web.data(), web.size());
        script = "cd " + ctx.site + "\n\\tradeset\\z -add inv.zip qxbinven\ncopy inv.zip a:\\\n";
    } else {
        script = "cd " + ctx.site + "\\impexp\n\\tradeset\\z -extract -overwrite inv.zip\n";
    }
    if (!write_file(bat, script.data(), script.size())) return 0;
    if (ctx.run_batch) ctx.run_batch(site_dos(ctx, "expinv.bat"));
    // On import the whole request goes to the host after run_batch is called.
    if (!export_dir && ctx.host_operation) {
        std::vector<uint8_t> op(data, data + len);
        ctx.host_operation(op);
    }
    return 1;
}

}  // namespace pb::inline documents
