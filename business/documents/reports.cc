// Management reports: delinquent accounts, aging, twelve-month purchases
// and activity, sales and posting activity, program qualification.
#include "business/documents/reports.h"

#include <cmath>
#include <cstring>
#include <map>

#include "business/keys.h"
#include "business/records.h"
#include "engine/engine.h"

namespace pb::inline documents {

namespace {

// Seconds in one day, used to turn posting-date differences into whole days and to step the
// activity window back from midnight.
constexpr int32_t kDay = 86400;

// Builds a line of n copies of c ending in a newline; callers that append a second newline get a
// blank line under the rule.
std::string rule(char c, int n) { return std::string(size_t(n), c) + "\n"; }

// The phone is cut to 12 characters so it fits between the name column and the days column of the
// delinquent report (41 + 12 = 53).
std::string phone12(const uint8_t* a) {
    std::string p = get_text(a, acct::PHONE, acct::PHONE_LEN);
    if (p.size() > 12) p.resize(12);
    return p;
}

std::string acct_no(const uint8_t* a) {
    return get_text(a, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN);
}

// Paths of the site's accounts and postings files, resolved together so every report opens the
// same pair.
struct Files {
    std::string accounts;
    std::string postings;
};

Files files_of(const DocContext& ctx) {
    return {site_file(ctx, "qxbaccts"), site_file(ctx, "qxbpost")};
}

// Account record numbers in account-number order, through the session's
// scratch index.
std::vector<int32_t> accounts_in_order(const DocContext& ctx, const std::string& accounts) {
    // The key is built from both the account number and the record number. The walk then yields
    // record numbers sorted by that key, and the callback returns true so the walk runs to the
    // end.
    std::vector<int32_t> out;
    // The scan sits in its own block, so it is finished before the index is walked.
    ScratchIndex order(ctx);
    {
        RecordScan scan(accounts, acct::SIZE);
        uint8_t a[acct::SIZE];
        while (scan.next(a)) order.add(key_scratch_account(acct_no(a), scan.recno()), scan.recno());
    }
    order.walk([&](const std::string&, int32_t n) {
        out.push_back(n);
        return true;
    });
    return out;
}

// ---------------------------------------------------------------------------
// 1: Delinquent Accounts.

bool delinquent(const DocContext& ctx, int days, std::string* out) {
    // Returns false, with only the cleared output, when either file cannot be counted (a negative
    // count). An empty but countable file still gives a report that has headings.
    Files f = files_of(ctx);
    if (rf_count(f.accounts.c_str(), long(acct::SIZE)) < 0 ||
        rf_count(f.postings.c_str(), long(post::SIZE)) < 0)
        return false;
    *out +=
        strf("Delinquent Accounts (%d days) Report for %s\n", days, time_text24(ctx.now).c_str());
    *out += rule('-', 66) + "\n";
    *out += "ACCT#     COMP NAME                      PHONE #      DAYS BALANCE  ACCT BAL\n";
    long found = 0;
    // OLDESTOPEN holds the record number of the account's oldest open posting. Accounts with no
    // number, no open posting (below 1) or a corrupt record number are skipped before any postings
    // read.
    for (int32_t n : accounts_in_order(ctx, f.accounts)) {
        uint8_t a[acct::SIZE];
        if (!read_record(f.accounts, n, acct::SIZE, a)) continue;
        int32_t oldest = get_i32(a, acct::OLDESTOPEN);
        if (acct_no(a).empty() || oldest < 1 || recno_corrupt(oldest)) continue;
        uint8_t p[post::SIZE];
        if (!read_record(f.postings, oldest, post::SIZE, p)) continue;
        // Only an order can make an account delinquent; an oldest open posting of any other type
        // drops the account.
        if (p[post::POSTTYPE] != post::TYPE_ORDER) continue;
        // Age is in whole days, truncated: a posting 3.9 days old counts as 3. The 64-bit
        // subtraction keeps a large gap from overflowing.
        int64_t age = (int64_t(ctx.now) - get_i32(p, post::POSTDATE)) / kDay;
        // An age equal to the requested days is listed, so days = 30 includes a posting exactly 30
        // days old.
        if (age < days) continue;
        TextLine l;
        l.put(0, acct_no(a));
        l.put(10, get_text(a, acct::COMPANYNAME, acct::COMPANYNAME_LEN));
        l.put(41, phone12(a));
        l.put(53, strf("% 3d", int(age)));
        // The open amount is the net minus what has been applied, in cents shown as dollars: 12345
        // − 2345 = 10000 prints as 100.00.
        l.put(59, strf("% 8.2f",
                       (int64_t(get_i32(p, post::NETAMOUNT)) - get_i32(p, post::APPLIED)) / 100.0));
        l.put(68, strf("% 10.2f", get_i32(a, acct::BALANCE) / 100.0));
        *out += l.str() + "\n";
        ++found;
    }
    if (found > 0)
        *out += strf("%ld Deliquent Accounts Found\n", found);
    else
        *out += "  No Deliquent Accounts Found!\n";
    return true;
}

// ---------------------------------------------------------------------------
// 2: Account Aging.

bool aging(const DocContext& ctx, std::string* out) {
    Files f = files_of(ctx);
    if (rf_count(f.accounts.c_str(), long(acct::SIZE)) < 0) return false;
    *out += strf("Account Aging Report for %s\n", time_text24(ctx.now).c_str());
    *out += rule('-', 64) + "\n";
    *out += "  ACCT#       COMP NAME                    PHONE #       ROA\n";
    for (int32_t n : accounts_in_order(ctx, f.accounts)) {
        uint8_t a[acct::SIZE];
        if (!read_record(f.accounts, n, acct::SIZE, a)) continue;
        // Offsets of the four aging buckets; an account is printed only if at least one of them is
        // nonzero.
        const size_t old[4] = {acct::AGING30, acct::AGING60, acct::AGING90, acct::AGING120};
        bool any = false;
        for (size_t off : old)
            if (get_i32(a, off) != 0) any = true;
        if (any) {
            TextLine l1;
            l1.put(2, acct_no(a));
            l1.put(12, get_text(a, acct::COMPANYNAME, acct::COMPANYNAME_LEN));
            l1.put(43, phone12(a));
            l1.put(56, strf("$% 10.2f", get_i32(a, acct::BALANCE) / 100.0));
            *out += l1.str() + "\n";
            TextLine l2;
            // Second line: the four bucket amounts at fixed columns, in the same order as the
            // offsets in old.
            const int cols[4] = {5, 20, 35, 50};
            for (int i = 0; i < 4; ++i)
                l2.put(cols[i], strf("$%10.2f", get_i32(a, old[i]) / 100.0));
            *out += l2.str() + "\n";
        }
        // Runs for every account, aged or not. Each of the four posting-link record numbers that
        // recno_corrupt rejects is reported with its field name and the account number.
        struct Check {
            size_t off;
            const char* name;
        };
        const Check checks[] = {{acct::POSTFIRSTRECORD, "POSTFIRSTRECORD"},
                                {acct::HISTORYFR, "HISTORYFR"},
                                {acct::POSTLASTRECORD, "POSTLASTRECORD"},
                                {acct::HISTORYLR, "HISTORYLR"}};
        for (const Check& c : checks) {
            int32_t v = get_i32(a, c.off);
            if (recno_corrupt(v))
                *out += strf("%s is %ld in account %s\n", c.name, long(v), acct_no(a).c_str());
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// 5 and 6: Sales Activity and Posting Activity.

bool activity(const DocContext& ctx, bool sales, int days, std::string* out) {
    Files f = files_of(ctx);
    if (rf_count(f.postings.c_str(), long(post::SIZE)) < 0) return false;
    // The window starts at local midnight, days − 1 days back. So days = 1 covers today only, and
    // days = 7 starts at midnight six days ago. With days = 0 the start is the coming midnight, so
    // no posting dated at or before now passes.
    int32_t start = int32_t(int64_t(local_midnight(ctx.now)) - int64_t(days - 1) * kDay);
    *out += strf(sales ? "Sales Activity (%d days) Report for %s\n"
                       : "Posting Activity (%d days) Report for %s\n",
                 days, time_text24(ctx.now).c_str());
    *out += rule('-', 64) + "\n";
    *out += sales ? "  ORDER#    ACCOUNT NUMBER     DATE         AMOUNT       DAYS BALANCE\n"
                  : "  POSTING    ACCOUNT NUMBER     DATE         AMOUNT       DAYS BALANCE\n";

    RecordScan scan(f.postings, post::SIZE);
    uint8_t p[post::SIZE];
    int64_t total = 0;
    long listed = 0, errors = 0;
    bool in_error = false;
    while (scan.next(p)) {
        uint8_t type = p[post::POSTTYPE];
        std::string account = get_text(p, post::ACCOUNT, post::ACCOUNT_LEN);
        std::string prefix = posting_prefix(p);
        long number = long(get_i32(p, post::DOCNUMBER));
        int32_t date = get_i32(p, post::POSTDATE);
        bool is_deleted = posting_deleted(p);

        // Posting variant: lists only payments that are not deleted, have an account and fall
        // inside the window. The running total adds FULLAMOUNT.
        if (!sales) {
            if (is_deleted || type != post::TYPE_PAYMENT || account.empty() || date < start)
                continue;
            total += get_i32(p, post::FULLAMOUNT);
            TextLine l;
            l.put(2, payment_doc_name(prefix, int32_t(number)));
            l.put(12, account);
            l.put(31, date_text(date));
            l.put(44, strf("$% 10.2f", get_i32(p, post::FULLAMOUNT) / 100.0));
            l.put(57, strf("$% 10.2f", total / 100.0));
            *out += l.str() + "\n";
            ++listed;
            continue;
        }

        // Sales variant: a posting dated after now is reported as improper and takes no further
        // part, not even the link checks.
        if (date > ctx.now) {
            *out += "Invalid Record Found DATE is improper\n";
            continue;
        }
        struct Link {
            size_t off;
            const char* fmt;
        };
        const Link links[] = {
            {post::POSTNUMBER, "POSTNUMBER = %ld in Posting %c%s%ld\n"},
            {post::POSTPREVIOUS_RECORD, "POSTPREVIOUS_RECORD = %ld in Posting %c%s%ld\n"},
            {post::POSTNEXT_RECORD, "POSTNEXT_RECORD = %ld in Posting %c%s%ld\n"}};
        // Each link record number that recno_corrupt rejects gets its own line naming the field,
        // the posting type, the prefix and the document number.
        for (const Link& k : links) {
            int32_t v = get_i32(p, k.off);
            if (!recno_corrupt(v)) continue;
            // The type byte is printed as a character only if it is printable ASCII; any other
            // value shows as '?'.
            char t = type >= 32 && type < 127 ? char(type) : '?';
            if (k.off == post::POSTNUMBER)
                *out += strf("POSTNUMBER = %ld in Posting %c%s%ld\n", long(v), t, prefix.c_str(),
                             number);
            else if (k.off == post::POSTPREVIOUS_RECORD)
                *out += strf("POSTPREVIOUS_RECORD = %ld in Posting %c%s%ld\n", long(v), t,
                             prefix.c_str(), number);
            else
                *out += strf("POSTNEXT_RECORD = %ld in Posting %c%s%ld\n", long(v), t,
                             prefix.c_str(), number);
        }
        // A deleted posting is kept as an order of nothing under the account
        // "DELETED": listed with its zero amount like any order, never an
        // error; one marked deleted with another type is passed over.
        if (type != post::TYPE_ORDER && type != post::TYPE_PAYMENT) {
            // A posting of another type that is not marked deleted counts as an error. The first
            // error prints the record number where errors begin. From then on in_error makes every
            // later listed order also show its record number and POSTNUMBER.
            if (is_deleted) continue;
            if (errors == 0)
                *out += strf("\nRecord Errors Begin in Record %ld\n", long(scan.recno()));
            ++errors;
            in_error = true;
            continue;
        }
        // Payments are passed over in the sales variant.
        if (type != post::TYPE_ORDER) continue;

        // Prints one order line. count decides whether NETAMOUNT is added to the running total
        // first, so uncounted rows show the total unchanged. The date column uses LASTCHANGED, not
        // POSTDATE.
        auto listing = [&](bool count) {
            int32_t net = get_i32(p, post::NETAMOUNT);
            if (count) total += net;
            TextLine l;
            l.put(2, order_doc_name(prefix, int32_t(number)));
            l.put(12, account);
            l.put(31, date_text(get_i32(p, post::LASTCHANGED)));
            l.put(44, strf("$% 10.2f", net / 100.0));
            l.put(57, strf("$% 10.2f", total / 100.0));
            if (in_error)
                l.put(70, strf("%ld %ld", long(scan.recno()), long(get_i32(p, post::POSTNUMBER))));
            *out += l.str() + "\n";
            std::string desc = get_text(p, post::DESCRIPTION, post::DESCRIPTION_LEN);
            // rfind from position 0 is a prefix test: only descriptions starting with "Tee Time"
            // get the extra starred line.
            if (desc.rfind("Tee Time", 0) == 0) {
                TextLine t;
                t.put(0, "  * " + desc + " ");
                *out += t.str() + "\n";
            }
        };

        // An account whose first byte is a control character is flagged and listed without being
        // counted. This check comes before the date filter, so such records appear whatever their
        // date.
        unsigned char first = static_cast<unsigned char>(p[post::ACCOUNT]);
        if (first < 32) {
            *out += "The following Record is questionable for ACCOUNT NUMBER - Call Orrin Dask\n";
            listing(false);
            continue;
        }
        if (date < start) continue;
        // A document prefix byte above space makes the order a counted sale. Otherwise it is
        // listed as questionable, adds nothing to the total and does not raise listed.
        if (static_cast<unsigned char>(p[post::DOCPREFIX]) > 32) {
            listing(true);
            ++listed;
        } else {
            *out += "The following Record is questionable for DATE - Call Orrin Dask\n";
            listing(false);
        }
    }
    // listed counts only counted rows, so a run that printed only questionable rows still ends
    // with "No Activity!".
    if (listed > 0)
        *out += strf(sales ? "\n\nTotal Sales for this period $%10.2f\n"
                           : "\n\nTotal Receipts for this period $%10.2f\n",
                     total / 100.0);
    else
        *out += "  No Activity!\n";
    if (sales && errors > 0)
        *out += strf("\n\n\nDeleted Records or Errors in Posting Database found - %ld\n", errors);
    *out += '\f';
    return true;
}

// ---------------------------------------------------------------------------
// 3: 12 Month Purchase / Activity.

enum Line { kWood, kDesign, kNeisen, kCmi, kBbrdge, kCresnt, kOther, kLines };

// Classifies an item code by its first character after an optional leading '+' or '-'. A digit
// means wood and certain capital letters pick a line; anything else, including an empty code, is
// kOther. For example, "-N12" gives kNeisen.
int product_line(const std::string& code) {
    size_t i = 0;
    if (!code.empty() && (code[0] == '-' || code[0] == '+')) i = 1;
    char c = i < code.size() ? code[i] : '\0';
    if (c >= '0' && c <= '9') return kWood;
    switch (c) {
        case 'D':
            return kDesign;
        case 'N':
            return kNeisen;
        case 'M':
            return kCmi;
        case 'B':
            return kBbrdge;
        case 'C':
            return kCresnt;
        default:
            return kOther;
    }
}

// Per-month totals in cents. lines splits order amounts by product line, and active is set by any
// order or payment, even a zero one.
struct Month {
    int64_t purchases = 0;
    int64_t payments = 0;
    int64_t lines[kLines] = {};
    bool active = false;
};

// Returns a month count that runs on across years: December of year Y is Y*12+11 and the following
// January is Y*12+12, so subtraction gives months apart.
int month_index(int32_t t) {
    int m, y;
    local_month(t, &m, &y);
    return y * 12 + (m - 1);
}

// Orders add NETAMOUNT to purchases. In the purchase variant each order line's amount is also
// spread over product lines, scaled by net/full to carry any discount. For example, full 10000,
// net 9000 and a line of 4000 gives 3600. A zero full amount skips the split, and the walk stops
// at the first line larger than the whole order.
void add_posting(const DocContext& ctx, const uint8_t* p, bool purchase, Month* m) {
    uint8_t type = p[post::POSTTYPE];
    if (type == post::TYPE_ORDER) {
        int32_t net = get_i32(p, post::NETAMOUNT);
        int32_t full = get_i32(p, post::FULLAMOUNT);
        m->purchases += net;
        m->active = true;
        if (!purchase || full == 0) return;
        std::vector<uint8_t> doc = read_posting_document(ctx, p);
        size_t lines = order_line_count(doc.data(), doc.size());
        for (size_t i = 0; i < lines; ++i) {
            const uint8_t* l = doc.data() + i * orderline::SIZE;
            int32_t amount = get_i32(l, orderline::AMOUNT);
            if (amount > full) break;
            int64_t scaled = int64_t(amount) * net / full;
            m->lines[product_line(get_text(l, orderline::ITEMCODE, orderline::ITEMCODE_LEN))] +=
                scaled;
        }
    } else if (type == post::TYPE_PAYMENT) {
        // Payments count what was applied, not their full amount.
        m->payments += get_i32(p, post::APPLIED);
        m->active = true;
    }
}

bool twelve_month(const DocContext& ctx, int32_t account_recno, bool activity_variant,
                  std::string* out) {
    Files f = files_of(ctx);
    if (rf_count(f.accounts.c_str(), long(acct::SIZE)) < 0 ||
        rf_count(f.postings.c_str(), long(post::SIZE)) < 0)
        return false;
    bool purchase = !activity_variant;
    const char* kind = purchase ? "Purchase" : "Activity";
    // The window is the current month and the 11 before it, as month_index values.
    int now_month = month_index(ctx.now);
    int first_month = now_month - 11;
    std::map<int, Month> months;

    if (account_recno > 0) {
        // Zero-filled, so a failed read leaves empty text and a zero history pointer, and the walk
        // below does not start.
        uint8_t a[acct::SIZE] = {};
        read_record(f.accounts, account_recno, acct::SIZE, a);
        *out += strf("12 Month %s Report for Account %s Date: %s\n", kind, acct_no(a).c_str(),
                     time_text24(ctx.now).c_str());
        *out += rule('-', 76);
        *out += strf("Account Name:  %s\n",
                     get_text(a, acct::COMPANYNAME, acct::COMPANYNAME_LEN).c_str());
        *out += strf("Account Phone: %s\n\n", get_text(a, acct::PHONE, acct::PHONE_LEN).c_str());
        int32_t at = get_i32(a, acct::HISTORYLR);
        uint8_t p[post::SIZE];
        // Walks the account's history backward from its last record through POSTPREVIOUS_RECORD.
        // It stops at the first posting older than the window, so it relies on the chain running
        // newest to oldest.
        while (at > 0 && !recno_corrupt(at) && read_record(f.postings, at, post::SIZE, p)) {
            int idx = month_index(get_i32(p, post::POSTDATE));
            if (idx < first_month) break;
            if (!posting_deleted(p) && idx <= now_month)
                add_posting(ctx, p, purchase, &months[idx]);
            int32_t prev = get_i32(p, post::POSTPREVIOUS_RECORD);
            // Each step must move to a lower record number; otherwise the walk stops, which also
            // ends any loop in the chain.
            if (prev >= at) break;
            at = prev;
        }
    } else {
        *out += strf("12 Month %s Report for All Accounts Date: %s\n", kind,
                     time_text24(ctx.now).c_str());
        *out += rule('-', 78);
        // All-accounts variant: scans every posting and keeps the ones not deleted that are dated
        // inside the window.
        RecordScan scan(f.postings, post::SIZE);
        uint8_t p[post::SIZE];
        while (scan.next(p)) {
            if (posting_deleted(p)) continue;
            int idx = month_index(get_i32(p, post::POSTDATE));
            if (idx < first_month || idx > now_month) continue;
            add_posting(ctx, p, purchase, &months[idx]);
        }
    }

    if (purchase) {
        *out += "                                        Metal\n";
        *out += "  Month    Purchases    Wood    Design  Neisen   CMI     BBrdge Cresnt   Other\n";
    } else {
        *out += "  Month       Purchases       Payments\n";
    }

    static const int kLineCols[kLines] = {21, 31, 39, 46, 56, 63, 71};
    // Amounts are shown in whole dollars truncated by integer division: 12345 cents prints as 123.
    auto row = [&](const std::string& label, const Month& m) {
        TextLine l;
        l.put(2, label);
        if (purchase) {
            l.put(12, strf("$%7ld", long(m.purchases / 100)));
            for (int i = 0; i < kLines; ++i)
                l.put(kLineCols[i], strf("%7ld", long(m.lines[i] / 100)));
        } else {
            l.put(15, strf("$%7ld", long(m.purchases / 100)));
            l.put(31, strf("%7ld", long(m.payments / 100)));
        }
        *out += l.str() + "\n";
    };

    Month totals;
    bool any = false;
    int this_year = now_month / 12;
    // Rows run newest to oldest. Months of the current calendar year are always printed, even when
    // empty. Earlier months appear only if they had activity, and only printed months go into the
    // totals.
    for (int idx = now_month; idx >= first_month; --idx) {
        auto it = months.find(idx);
        Month m = it == months.end() ? Month{} : it->second;
        if (idx / 12 != this_year && !m.active) continue;
        if (m.active) any = true;
        row(strf("%02d-%04d", idx % 12 + 1, idx / 12), m);
        totals.purchases += m.purchases;
        totals.payments += m.payments;
        for (int i = 0; i < kLines; ++i) totals.lines[i] += m.lines[i];
    }
    // With no active month the report stops here, without the rule, the totals or the program
    // check.
    if (!any) {
        *out += "  No Activity found for the last 12 months!\n";
        return true;
    }
    *out += rule('-', purchase ? 78 : 43);
    row("TOTALS", totals);

    if (!purchase) {
        // Returns purchases for a calendar month number. The window holds each calendar month
        // exactly once, so the first match is the only one; a month with no postings gives 0.
        auto spring = [&](int month) -> int64_t {
            for (int idx = now_month; idx >= first_month; --idx)
                if (idx % 12 + 1 == month) {
                    auto it = months.find(idx);
                    return it == months.end() ? 0 : it->second.purchases;
                }
            return 0;
        };
        int64_t feb = spring(2), mar = spring(3), apr = spring(4);
        // This is the average of February to April purchases in cents. For example, 180000, 200000
        // and 250000 average 210000. That is above 200000, and each month is at least 170001, so
        // Program 3 is printed. An average of exactly 200000 falls to the Program 2 test.
        int64_t avg = (feb + mar + apr) / 3;
        if (avg > 200000) {
            if (feb >= 170001 && mar >= 170001 && apr >= 170001)
                *out += "\nAccount Qualifies for Program 3\n";
        } else if (avg < 150001) {
            if (avg >= 75001 && feb >= 70001 && mar >= 70001 && apr >= 130001)
                *out += "\nAccount Qualifies for Program 1\n";
        } else if (feb >= 130001 && mar >= 130001 && apr >= 130001) {
            *out += "\nAccount Qualifies for Program 2\n";
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// 7 and 4: Program Qualification.

struct Program {
    std::string name;
    // Both minimums are cents converted from the file's dollar values; months is how many
    // completed months are checked, and percent is the discount stored in the account.
    int64_t min_average;  // cents
    int64_t min_month;    // cents
    int months;
    int percent;
};

// NaN gives 0. Other values are truncated toward zero and held within ±9e15 so the conversion to
// int64 stays in range. For example, 12.345 dollars becomes 1234.
int64_t dollars_to_cents(double d) {
    if (!(d == d)) return 0;  // NaN
    double c = std::trunc(d * 100.0);
    if (c > 9e15) return int64_t(9e15);
    if (c < -9e15) return int64_t(-9e15);
    return int64_t(c);
}

std::vector<Program> program_table(const DocContext& ctx) {
    std::vector<Program> out;
    std::vector<uint8_t> raw;
    read_file(site_file(ctx, "program.dat"), program::ENTRY_SIZE * program::MAX_ENTRIES, &raw);
    // Reads up to MAX_ENTRIES whole entries; a trailing partial entry is ignored. The table ends
    // at the first entry whose first byte is a space or lower.
    for (size_t i = 0; (i + 1) * program::ENTRY_SIZE <= raw.size(); ++i) {
        const uint8_t* e = raw.data() + i * program::ENTRY_SIZE;
        if (e[0] <= 32) break;
        double avg = get_f64(e, program::MINAVERAGE), per = get_f64(e, program::MINMONTH);
        out.push_back({get_text(e, program::NAME, program::NAME_LEN), dollars_to_cents(avg),
                       dollars_to_cents(per), get_i16(e, program::MONTHS),
                       get_i16(e, program::PERCENT)});
    }
    return out;
}

// Names the program whose percent matches the account's stored discount; with no match it shows
// the raw percent, as in "-5 PCT.".
std::string current_program(const std::vector<Program>& table, int pct) {
    for (const Program& p : table)
        if (p.percent == pct) return p.name;
    return strf("-%d PCT.", pct);
}

bool program_report(const DocContext& ctx, bool check_variant, bool update, std::string* out) {
    Files f = files_of(ctx);
    if (rf_count(f.accounts.c_str(), long(acct::SIZE)) < 0) return false;
    *out += strf("Program Qualification Report Date: %s\n", time_text24(ctx.now).c_str());
    *out += rule('-', 59);
    // The check variant only validates each account's posting history and prints warnings; it
    // loads no program table and lists no qualifications.
    if (check_variant) {
        *out += "  ACCOUNT  CURRENT   QUALIFY_FOR       NAME\n";
    } else {
        *out += "  ACCOUNT  CURRENT  QUALIFY_FOR  NAME\n";
        *out += rule('=', 59);
    }

    std::vector<Program> table;
    int lookback = 0;
    if (!check_variant) {
        table = program_table(ctx);
        if (table.empty()) {
            *out += "\n  There is no Program Information available\n";
            return true;
        }
        // The lookback is the longest months value in the table, held to at most 12 so bucket
        // indexes stay within buckets[13].
        for (const Program& p : table)
            if (p.months > lookback) lookback = p.months;
        if (lookback > 12) lookback = 12;
    }
    if (rf_count(f.accounts.c_str(), long(acct::SIZE)) == 0) {
        *out += "\n  There are no customers for this warehouse.\n";
        return true;
    }
    if (rf_count(f.postings.c_str(), long(post::SIZE)) < 0) {
        *out += "\n  This warehouse has done no business yet - no orders found.\n";
        return true;
    }

    int now_month = month_index(ctx.now);
    RecordScan scan(f.accounts, acct::SIZE);
    uint8_t a[acct::SIZE];
    while (scan.next(a)) {
        std::string number = acct_no(a);
        if (number.empty()) continue;
        int64_t buckets[13] = {};
        bool long_enough = false;
        // Walks the history chain from the last record backward, as the twelve-month report does,
        // with the same stop when a previous link does not go lower.
        int32_t at = get_i32(a, acct::HISTORYLR);
        uint8_t p[post::SIZE];
        while (at > 0 && !recno_corrupt(at) && read_record(f.postings, at, post::SIZE, p)) {
            uint8_t type = p[post::POSTTYPE];
            std::string prefix = posting_prefix(p);
            long docno = long(get_i32(p, post::DOCNUMBER));
            int32_t prev = get_i32(p, post::POSTPREVIOUS_RECORD);
            if (check_variant && type != post::TYPE_ORDER && type != post::TYPE_PAYMENT)
                *out += strf(
                    "** WARNING ACCOUNT %s - Posting %s%ld in error Record %ld TYPE NOT C OR D "
                    "**\n",
                    number.c_str(), prefix.c_str(), docno, long(at));
            if (type == post::TYPE_ORDER) {
                int32_t date = get_i32(p, post::POSTDATE);
                if (date <= 0) {
                    *out += strf(
                        "** Update DATE in ACCOUNT %s - Posting %s%ld Record %ld using ARRECORD "
                        "**\n",
                        number.c_str(), prefix.c_str(), docno, long(at));
                } else if (!check_variant) {
                    // Buckets are counted in months before the current one, so 0 is this month.
                    // Future dates fall into bucket 0. The first order older than the lookback
                    // sets long_enough and ends the walk: with lookback 3, an order four months
                    // back does.
                    int bucket = now_month - month_index(date);
                    if (bucket < 0) bucket = 0;
                    if (bucket > lookback) {
                        long_enough = true;
                        break;
                    }
                    buckets[bucket] += get_i32(p, post::NETAMOUNT);
                }
            }
            if (prev >= at) {
                if (check_variant)
                    *out += strf(
                        "** WARNING ACCOUNT %s - Posting %s%ld in error Record %ld < PREVIOUS "
                        "%ld**\n",
                        number.c_str(), prefix.c_str(), docno, long(at), long(prev));
                break;
            }
            at = prev;
        }
        if (check_variant) continue;

        // Before any update, held is the discount percent the account already has.
        int held = a[acct::DISCOUNTPCT];
        const Program* qualified = nullptr;
        if (long_enough) {
            // Programs are tried in table order. The first that fails ends the search and the last
            // one passed is kept, so the result depends on the table's order. Bucket 0, the
            // current month, is never checked. For example, months 3, min_month 50000 and
            // min_average 80000 with buckets 60000, 90000 and 100000 qualifies: each month is high
            // enough and the average is 83333.
            for (const Program& prog : table) {
                int m = prog.months;
                // A program whose months is below 1 or beyond the lookback also ends the search.
                if (m < 1 || m > lookback) break;
                int64_t sum = 0;
                bool each = true;
                for (int b = 1; b <= m; ++b) {
                    sum += buckets[b];
                    if (buckets[b] < prog.min_month) each = false;
                }
                if (!each || sum / m < prog.min_average) break;
                qualified = &prog;
            }
        }
        auto list = [&](const std::string& current, const std::string& qualify) {
            TextLine l;
            l.put(2, number);
            l.put(11, current);
            l.put(20, qualify);
            l.put(33, get_text(a, acct::COMPANYNAME, acct::COMPANYNAME_LEN));
            *out += l.str() + "\n";
        };
        if (qualified != nullptr) {
            list(current_program(table, held), qualified->name);
            // With update, the new discount and the change time are written back to the record the
            // scan is on. The account is listed whether or not it is updated.
            if (update) {
                a[acct::DISCOUNTPCT] = uint8_t(qualified->percent);
                put_i32(a, acct::LASTCHANGED, ctx.now);
                write_record(f.accounts, scan.recno(), acct::SIZE, a);
            }
        } else if (held != 0) {
            if (update) {
                a[acct::DISCOUNTPCT] = 0;
                put_i32(a, acct::LASTCHANGED, ctx.now);
                write_record(f.accounts, scan.recno(), acct::SIZE, a);
            } else {
                list(strf("-%d PCT.", held), "");
            }
        }
    }
    return true;
}

}  // namespace

// Request layout: a 16-bit report number at offset 0, and a 16-bit day count at offset 2 when at
// least 4 bytes are given. Anything shorter than 2 bytes, or an unknown number, returns false with
// empty text.
bool report_text(const DocContext& ctx, const uint8_t* data, size_t len, std::string* out) {
    out->clear();
    if (len < 2) return false;
    int number = get_u16(data, 0);
    int days = len >= 4 ? get_u16(data, 2) : 0;
    switch (number) {
        case kReportDelinquent:
            return delinquent(ctx, days, out);
        case kReportAging:
            return aging(ctx, out);
        case kReportTwelveMonth:
            // The twelve-month report reads a 32-bit account record number from offset 2, over the
            // day field. If it is absent or 0, the report covers all accounts. A byte 6 equal to 1
            // selects the activity variant.
            return twelve_month(ctx, len >= 6 ? get_i32(data, 2) : 0, len >= 7 && data[6] == 1,
                                out);
        case kReportProgramCheck:
            return program_report(ctx, true, false, out);
        case kReportSales:
            return activity(ctx, true, days, out);
        case kReportPostings:
            return activity(ctx, false, days, out);
        case kReportProgram:
            // A byte 2 equal to 1 turns on writing the new discounts to the accounts.
            return program_report(ctx, false, len >= 3 && data[2] == 1, out);
        default:
            return false;
    }
}

// The report goes to a file named after the user key inside the site's area, not into reply, which
// is always left empty. The result is 1 only when both the report and the write succeed, and 0
// otherwise.
int serve_report(const DocContext& ctx, const uint8_t* data, size_t len,
                 std::vector<uint8_t>* reply) {
    reply->clear();
    std::string text;
    if (!report_text(ctx, data, len, &text)) return 0;
    std::string path = site_confined(ctx, ctx.user_key + ".txt");
    return write_file(path, text.data(), text.size()) ? 1 : 0;
}

}  // namespace pb::inline documents
