// Customer statements: statement text, snapshots and period close, and the
// statements request for one account or all accounts.
#include "business/documents/statement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "business/chain.h"
#include "business/keys.h"
#include "business/records.h"
#include "engine/engine.h"

namespace pb::inline documents {

namespace {

// The headings line up with the columns of aging_line: 2, 15, 28, 41 and 54.
constexpr const char* kAgingHeading =
    "  0-29         30-59        60-89        90-119       120+\n";
// The account's five aging buckets, in the order of the heading.
constexpr size_t kAging[5] = {acct::AGING0, acct::AGING30, acct::AGING60, acct::AGING90,
                              acct::AGING120};

std::string acct_text(const uint8_t* a, size_t off, size_t len) { return get_text(a, off, len); }

// Each bucket is turned from cents to dollars and left-aligned in 10 characters after the "$". For
// example, 150000 becomes "$1500.00   ".
std::string aging_line(const uint8_t* a) {
    TextLine l;
    static const int cols[5] = {2, 15, 28, 41, 54};
    for (int i = 0; i < 5; ++i) l.put(cols[i], strf("$%-10.2f", get_i32(a, kAging[i]) / 100.0));
    return l.str() + "\n";
}

// Follows POSTNEXT_RECORD from a posting; -1 when the link is none,
// corrupt or does not move forward (record numbers grow along the chain).
int32_t next_link(int32_t at, const uint8_t* posting) {
    int32_t next = get_i32(posting, post::POSTNEXT_RECORD);
    // Requiring the link to grow means a chain that loops or points back ends the walk instead of
    // cycling.
    if (recno_none(next) || recno_corrupt(next) || next <= at) return -1;
    return next;
}

// Builds the statement text of one account record `stmt`, live or a snapshot, while the name and
// address come from the live record. write() is called once. It also stores the computed balance
// in stmt's BALANCE, which balance() then returns.
class StatementWriter {
  public:
    StatementWriter(const DocContext& ctx, int mode, uint8_t* stmt, const uint8_t* live,
                    bool from_file)
        : ctx_(ctx),
          mode_(mode),
          s_(stmt),
          live_(live),
          from_file_(from_file),
          postings_(site_file(ctx, "qxbpost")) {}

    std::string write() {
        // Only print (1) and reprint (2) break pages and add form feeds. A view is one unbroken
        // text.
        paging_ = mode_ == 1 || mode_ == 2;
        header();
        // Activity means POSTFIRSTRECORD is set. Without it, only the prior unpaid invoices and
        // the totals are written.
        bool activity = !recno_none(get_i32(s_, acct::POSTFIRSTRECORD));
        counted("* after Invoice Amount indicates PAST DUE Invoice\n");
        counted(activity ? "*P indicates a Payment received\n"
                         : "*P indicates a payment received\n");
        counted("\n");

        // The balance is summed from the lines written, not taken from the stored BALANCE.
        balance_ = 0;
        unpaid_prior();
        if (!activity) {
            counted("****  No activity this statement period  ****\n");
            totals();
            return out_;
        }
        period_activity();
        // Reserves six lines for the totals block, which is written without counting. A page break
        // then comes before the totals rather than in the middle of them.
        count_ += 6;
        if (paging_ && count_ >= kStatementPageLines) page_break();
        totals();
        current_section();
        return out_;
    }

    int32_t balance() const { return balance_; }

  private:
    // Writes counted lines without a page check (the header, the notes).
    void counted(const std::string& text) {
        out_ += text;
        // Counts every newline, so text with several lines such as "\n\n\n" adds 3 to the count.
        for (char c : text)
            if (c == '\n') ++count_;
    }

    // Writes a line of a section; the page breaks when the count reaches 40.
    void section_line(const std::string& text) {
        counted(text);
        if (paging_ && count_ >= kStatementPageLines) page_break();
    }

    void page_break() {
        // The form feed ends the page. The header is written again, counted against the new page.
        out_ += '\f';
        ++page_;
        count_ = 0;
        header();
    }

    void header() {
        for (const std::string& h : company_header(ctx_)) counted(h + "\n");
        counted("\n");
        TextLine title;
        title.put(19, "Statement of Account");
        title.put(44, "Date: " + date_text(ctx_.now));
        counted(title.str() + "\n\n");
        TextLine page;
        page.put(7, strf("Page:%d", page_));
        counted(page.str() + "\n");
        TextLine who;
        who.put(7, acct_text(live_, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN));
        who.put(16, acct_text(live_, acct::COMPANYNAME, acct::COMPANYNAME_LEN));
        counted(who.str() + "\n");
        TextLine a1;
        a1.put(16, acct_text(live_, acct::BILL_ADDR1, acct::BILL_ADDR_LEN));
        counted(a1.str() + "\n");
        std::string addr2 = acct_text(live_, acct::BILL_ADDR2, acct::BILL_ADDR_LEN);
        // The second address line is written only when it is not blank.
        if (!addr2.empty()) {
            TextLine a2;
            a2.put(16, addr2);
            counted(a2.str() + "\n");
        }
        TextLine city;
        city.put(16,
                 strf("%s, %s %s", acct_text(live_, acct::BILL_CITY, acct::BILL_CITY_LEN).c_str(),
                      acct_text(live_, acct::BILL_STATE, acct::BILL_STATE_LEN).c_str(),
                      acct_text(live_, acct::BILL_ZIP, acct::BILL_ZIP_LEN).c_str()));
        counted(city.str() + "\n");
        counted("\n\n\n");
    }

    // Formats one posting and sets *moves to its effect on the balance, in cents. A payment shows
    // the amount and its unapplied rest as negatives. An order within its NETDAYS window, or
    // already paid to its net amount, is due at net. Otherwise it is due at the full amount,
    // marked '*'. Example: full 20000, net 19600, applied 0, NETDAYS 10, 15 days old gives
    // "200.00*" and moves 20000.
    std::string posting_line(const uint8_t* p, int64_t* moves) {
        bool payment = p[post::POSTTYPE] == post::TYPE_PAYMENT;
        std::string prefix = posting_prefix(p);
        int32_t number = get_i32(p, post::DOCNUMBER);
        int32_t full = get_i32(p, post::FULLAMOUNT);
        int32_t net = get_i32(p, post::NETAMOUNT);
        int32_t applied = get_i32(p, post::APPLIED);
        TextLine l;
        l.put(0, statement_doc_mark(prefix, number, payment) + " ");
        l.put(10, date_text(get_i32(p, post::POSTDATE)) + " ");
        l.put(23, get_text(p, post::POSTREF, post::POSTREF_LEN) + " ");
        if (payment) {
            l.put(34, strf("-$% 10.2f ", full / 100.0));
            l.put(48, strf("-$% 10.2f ", (int64_t(full) - applied) / 100.0));
            *moves = -(int64_t(full) - applied);
        } else {
            // Both the age and the window are in seconds; the window is NETDAYS days times 86400.
            int64_t age = int64_t(ctx_.now) - get_i32(p, post::POSTDATE);
            int64_t window = int64_t(p[post::NETDAYS]) * 86400;
            int64_t due;
            if (age <= window || net <= applied) {
                due = net;
                l.put(34, strf(" $% 10.2f ", net / 100.0));
            } else {
                due = full;
                l.put(34, strf(" $% 10.2f* ", full / 100.0));
            }
            l.put(48, strf(" $% 10.2f ", (due - applied) / 100.0));
            *moves = due - applied;
        }
        return l.str() + "\n";
    }

    // Walks the chain from OLDESTOPEN up to, but not including, POSTFIRSTRECORD, which covers the
    // postings before this period. The heading appears once the first record is read, even if no
    // line follows it. Only orders not yet applied to their net amount are listed.
    void unpaid_prior() {
        int32_t first = get_i32(s_, acct::POSTFIRSTRECORD);
        int32_t at = get_i32(s_, acct::OLDESTOPEN);
        bool any = false;
        uint8_t p[post::SIZE];
        // When POSTFIRSTRECORD is 0 or below there is no period, so the walk runs to the end of
        // the chain.
        while (at > 0 && !recno_corrupt(at) && (first <= 0 || at < first)) {
            if (!read_record(postings_, at, post::SIZE, p)) break;
            if (!any) {
                section_line("Unpaid Invoices prior to this Statement Period\n\n");
                section_line(" Invoice  Date         Ref         Amount        Remaining\n");
                any = true;
            }
            if (p[post::POSTTYPE] == post::TYPE_ORDER &&
                get_i32(p, post::NETAMOUNT) != get_i32(p, post::APPLIED)) {
                int64_t moves = 0;
                section_line(posting_line(p, &moves));
                balance_ += int32_t(moves);
            }
            at = next_link(at, p);
        }
        if (any) section_line("\n");
    }

    void period_activity() {
        // Walks from POSTFIRSTRECORD through HISTORYLR inclusive. Only orders and payments of at
        // least one cent are listed, so voids with a zero amount add nothing.
        section_line("Activity for this Statement Period\n\n");
        section_line(" Inv/Pay  Date         Ref         Amount        Remaining\n");
        int32_t last = get_i32(s_, acct::HISTORYLR);
        int32_t at = get_i32(s_, acct::POSTFIRSTRECORD);
        uint8_t p[post::SIZE];
        while (at > 0 && !recno_corrupt(at) && at <= last) {
            if (!read_record(postings_, at, post::SIZE, p)) break;
            uint8_t type = p[post::POSTTYPE];
            if (get_i32(p, post::FULLAMOUNT) >= 1 &&
                (type == post::TYPE_ORDER || type == post::TYPE_PAYMENT)) {
                int64_t moves = 0;
                section_line(posting_line(p, &moves));
                balance_ += int32_t(moves);
            }
            at = next_link(at, p);
        }
    }

    void totals() {
        // The balance is written into the statement record. After a live print, one_statement
        // saves that record.
        put_i32(s_, acct::BALANCE, balance_);
        out_ += strf("\nAccount Balance - $%10.2f\n", balance_ / 100.0);
        out_ += "\nAging of Account Summary (days)\n\n";
        out_ += kAgingHeading;
        out_ += aging_line(s_);
        if (paging_) out_ += '\f';
    }

    void current_section() {
        // Only a view or print of a snapshot shows this section, and only when some aging bucket
        // differs from the live record. A reprint never shows it.
        if (mode_ != 0 && mode_ != 1) return;
        if (!from_file_) return;
        bool differs = false;
        for (size_t off : kAging)
            if (get_i32(s_, off) != get_i32(live_, off)) differs = true;
        if (!differs) return;
        out_ += "\nCurrent Balances as of " + time_text24(ctx_.now) + "\n";
        out_ +=
            strf("\nCURRENT Account Balance - $%10.2f\n", get_i32(live_, acct::BALANCE) / 100.0);
        out_ += "\nCURRENT Aging of Account Summary (days)\n\n";
        out_ += kAgingHeading;
        out_ += aging_line(live_);
        if (paging_) out_ += '\f';
    }

    // ctx_ is held by reference, so the context must outlive the writer. s_ is writable because
    // totals() stores BALANCE into it.
    const DocContext& ctx_;
    int mode_;
    uint8_t* s_;
    const uint8_t* live_;
    bool from_file_;
    std::string postings_;
    std::string out_;
    bool paging_ = false;
    int page_ = 1;
    int count_ = 0;
    int32_t balance_ = 0;
};

// Keeps the snapshot of a closing statement: appended, or when the file
// already holds 15 the oldest is dropped. A partial record at the end of
// the file is overwritten.
bool keep_snapshot(const DocContext& ctx, const uint8_t* snapshot) {
    std::string acct_no = get_text(snapshot, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN);
    std::string path = site_confined(ctx, "STATEMENTS\\" + acct_no + ".STA");
    if (path.empty()) return false;
    std::vector<uint8_t> all;
    // Reads at most one record past the 15 kept. Dividing by acct::SIZE drops a partial record at
    // the end. For example, 15 records plus 10 bytes count as 15; the oldest is dropped and the
    // new snapshot appended, so 15 remain.
    read_file(path, size_t(kStatementSnapshots) * acct::SIZE + acct::SIZE, &all);
    size_t count = all.size() / acct::SIZE;
    if (count > size_t(kStatementSnapshots)) count = kStatementSnapshots;
    all.resize(count * acct::SIZE);
    if (count == size_t(kStatementSnapshots)) all.erase(all.begin(), all.begin() + acct::SIZE);
    all.insert(all.end(), snapshot, snapshot + acct::SIZE);
    return write_file(path, all.data(), all.size());
}

// Truncating with empty text creates or empties the file. A failing fclose also counts as failure.
bool append_text(const std::string& path, const std::string& text, bool truncate) {
    if (path.empty()) return false;
    std::FILE* f = std::fopen(path.c_str(), truncate ? "wb" : "ab");
    if (f == nullptr) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

// Writes one statement and, for a print of the live record, closes the
// period. `all_file` is the ALL.STA path of an all-accounts print run.
bool one_statement(const DocContext& ctx, AccountIndex& index, int mode, uint8_t* stmt,
                   int32_t stmt_recno, bool from_file, const std::string& all_file) {
    std::string acct_no = get_text(stmt, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN);
    // The live record is found by account number, so a snapshot is paired with the account's
    // current record.
    int32_t live_recno = index.find(acct_no);
    if (live_recno < 1) return false;
    uint8_t live[acct::SIZE] = {};
    if (!read_record(site_file(ctx, "qxbaccts"), live_recno, acct::SIZE, live)) return false;

    StatementWriter w(ctx, mode, stmt, live, from_file);
    std::string text = w.write();
    bool written;
    // An all-accounts run appends to ALL.STA. A single statement replaces its own TOPRINT file:
    // .TXT for a view, .STA for a print or reprint.
    if (!all_file.empty()) {
        written = append_text(all_file, text, false);
    } else {
        std::string name = "TOPRINT\\" + acct_no + (mode == 0 ? ".TXT" : ".STA");
        written = append_text(site_confined(ctx, name), text, true);
    }
    if (!written) return false;

    // Only a print of the live record with period activity closes the period. The snapshot is
    // copied before close_period changes stmt, so it keeps the period and the balance just
    // computed. Its LASTCHANGED of now is what the reprint window checks later.
    if (mode == 1 && !from_file && !recno_none(get_i32(stmt, acct::POSTFIRSTRECORD))) {
        uint8_t snapshot[acct::SIZE];
        std::memcpy(snapshot, stmt, acct::SIZE);
        put_i32(snapshot, acct::LASTCHANGED, ctx.now);
        keep_snapshot(ctx, snapshot);
        close_period(stmt);
        write_record(site_file(ctx, "qxbaccts"), stmt_recno, acct::SIZE, stmt);
    }
    return true;
}

std::string request_text(const uint8_t* data, size_t len, size_t off) {
    // Reads a NUL-ended string from the offset, bounded by len so a missing NUL cannot run past
    // the data. Returns "" when the offset is at or past the end.
    if (off >= len) return "";
    const char* s = reinterpret_cast<const char*>(data + off);
    return std::string(s, strnlen(s, len - off));
}

}  // namespace

int serve_statements(const DocContext& ctx, const uint8_t* data, size_t len,
                     std::vector<uint8_t>* reply) {
    // The reply always stays empty. The result is the number of statements written.
    reply->clear();
    if (len < 4) return 0;
    int32_t recno = get_i32(data, 0);
    // A missing mode byte, or one above 2, means view.
    int mode = len > 4 ? data[4] : 0;
    if (mode > 2) mode = 0;
    std::string accounts = site_file(ctx, "qxbaccts");
    AccountIndex index(ctx);
    int written = 0;

    // A nonzero record is one account, read from the named snapshot file, or from qxbaccts when no
    // name is given. It is written only when its balance is above zero.
    if (recno != 0) {
        std::string name = request_text(data, len, 5);
        std::string file =
            name.empty() ? accounts : site_confined(ctx, "STATEMENTS\\" + name + ".STA");
        if (rf_count(file.c_str(), long(acct::SIZE)) < 0) return 0;
        uint8_t stmt[acct::SIZE];
        if (!read_record(file, recno, acct::SIZE, stmt)) return 0;
        if (get_i32(stmt, acct::BALANCE) > 0 &&
            one_statement(ctx, index, mode, stmt, recno, !name.empty(), ""))
            ++written;
        // The spooler is started for print and reprint even when nothing was written.
        if (mode != 0) start_spooler(ctx, "*.STA");
        return written;
    }

    long count = rf_count(accounts.c_str(), long(acct::SIZE));
    if (count < 0) return 0;
    int limit = len >= 8 ? get_u16(data, 6) : 0;
    std::string start = request_text(data, len, 8);

    // Orders the accounts by account number. The key also carries the record number, so records
    // sharing an account number are all kept.
    ScratchIndex order(ctx);
    {
        RecordScan scan(accounts, acct::SIZE);
        uint8_t a[acct::SIZE];
        while (scan.next(a))
            order.add(key_scratch_account(get_text(a, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN),
                                          scan.recno()),
                      scan.recno());
    }
    std::string all_file;
    if (mode != 0) {
        all_file = site_confined(ctx, "TOPRINT\\ALL.STA");
        // A print run first empties ALL.STA; each statement is then appended to it.
        if (!append_text(all_file, "", true)) return 0;
    }

    // With a start number, accounts are skipped until one matches it exactly. If none matches,
    // nothing is written.
    bool started = start.empty();
    order.walk([&](const std::string&, int32_t n) {
        uint8_t a[acct::SIZE];
        if (!read_record(accounts, n, acct::SIZE, a)) return true;
        std::string acct_no = get_text(a, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN);
        if (!started) {
            if (acct_no != start) return true;
            started = true;
        }
        if (mode == 2) {
            // Reprint uses the last snapshot in the account's file. It needs an account number, a
            // positive balance, and a LASTCHANGED within kReprintWindow of now. Because from_file
            // is true, nothing is written back.
            std::string snap_path = site_confined(ctx, "STATEMENTS\\" + acct_no + ".STA");
            long snaps = rf_count(snap_path.c_str(), long(acct::SIZE));
            uint8_t s[acct::SIZE];
            if (snaps < 1 || !read_record(snap_path, int32_t(snaps), acct::SIZE, s)) return true;
            if (!get_text(s, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN).empty() &&
                get_i32(s, acct::BALANCE) > 0 &&
                get_i32(s, acct::LASTCHANGED) > ctx.now - kReprintWindow &&
                one_statement(ctx, index, mode, s, n, true, all_file))
                ++written;
        } else {
            if (ctx.host_operation) {
                // The operation holds the accounts file code, the byte 15, the account number, and
                // a trailing zero byte.
                std::vector<uint8_t> op(acct_no.size() + 3, 0);
                op[0] = uint8_t(kFileAccounts);
                op[1] = 15;
                std::memcpy(op.data() + 2, acct_no.data(), acct_no.size());
                ctx.host_operation(op);
            }
            // The record is read again after the host operation, so the statement reflects
            // whatever that operation changed.
            if (!read_record(accounts, n, acct::SIZE, a)) return true;
            // Records whose first byte is 0 are skipped, as are records with a balance of zero or
            // below.
            if (a[0] != 0 && get_i32(a, acct::BALANCE) > 0 &&
                one_statement(ctx, index, mode, a, n, false, all_file))
                ++written;
        }
        // Returning false stops the walk once the limit is reached. A limit of 0 never stops it.
        return limit == 0 || written < limit;
    });
    if (mode != 0) start_spooler(ctx, "*.STA");
    return written;
}

}  // namespace pb::inline documents
