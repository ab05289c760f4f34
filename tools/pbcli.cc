// pbcli: command-line client of the wire protocol. Logs on to a site and
// runs requests given as arguments or as lines on standard input.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "business/keys.h"
#include "business/records.h"
#include "server/client.h"

namespace {

// Printed on --help or -h to standard output, with exit 0 and no connection made. The exit codes
// it names are the ones main returns: 2 for option errors found before connecting, 1 when
// connecting, logging on or any command fails.
const char* kUsage =
    "usage: pbcli [--address A] [--port P] [--timeout MS] [--verbose] SITE USER PASSWORD\n"
    "             [COMMAND ARGS...]\n"
    "Logs on to SITE and runs COMMAND, or one command per line of standard input.\n"
    "The server is at 127.0.0.1 port 2345 unless --address, --port or PARBOOK_PORT say\n"
    "otherwise. Exit 0 when every command succeeded, 1 when one failed (a line on\n"
    "stderr says which), 2 for a bad command line.\n"
    "ACCOUNT is an account number, or #N for account record N (a bare number that is\n"
    "no account's number is taken as a record number).\n"
    "Accounts and postings:\n"
    "  account NUMBER               read an account by its number\n"
    "  new-account NUMBER NAME PHONE  write a new account (or replace its first fields)\n"
    "  order ACCOUNT DOLLARS [TEXT] post a new order to an account\n"
    "  payment ACCOUNT DOLLARS [REF] [--apply]\n"
    "                               post a new payment; --apply applies it at once\n"
    "  apply PAYMENT_RECNO [INVOICE_RECNO=DOLLARS ...]\n"
    "                               apply a posted payment to open invoices (default:\n"
    "                               oldest first, as far as it goes): stores its\n"
    "                               document \\PAYMENTS\\P<prefix><n>.PAY and has the host\n"
    "                               apply it and bring the account's aging up to date\n"
    "  postings ACCOUNT [MODE]      posting lines of an account (mode 0-7, default 7)\n"
    "  more | prev                  the next / previous page of posting lines\n"
    "  invoices ACCOUNT [PAGE]      open invoices of an account (30 a page)\n"
    "Documents (written by the server into the site folder; --fetch shows them):\n"
    "  invoice POSTING_RECNO [print] [--fetch]\n"
    "                               view (TOPRINT\\<doc>.TXT) or print (TOPRINT\\<doc>.ORD,\n"
    "                               then the spooler) an order's invoice\n"
    "  statement ACCOUNT [print] [--fetch]\n"
    "                               one account's statement: view TOPRINT\\<account>.TXT,\n"
    "                               print TOPRINT\\<account>.STA (closes the period)\n"
    "  statement all print|reprint [MAX] [START_ACCOUNT]\n"
    "                               every account's statement into TOPRINT\\ALL.STA\n"
    "  report NAME|NUMBER [ARG] [--fetch]\n"
    "                               a report into the user's report file USER_PASSWORD.txt:\n"
    "      1 delinquent DAYS        accounts whose oldest open invoice is DAYS old\n"
    "      2 aging                  aging of every account\n"
    "      3 purchases [ACCOUNT]    12 months of purchases by product line (all accounts)\n"
    "      3 activity [ACCOUNT]     12 months of purchases and payments\n"
    "      4 history-check          program qualification, checking posting chains\n"
    "      5 sales DAYS             invoices of the last DAYS days\n"
    "      6 receipts DAYS          payments of the last DAYS days\n"
    "      7 qualification [update] program qualification (update: set the programs)\n"
    "  export NAME|NUMBER [ARG] [--fetch]\n"
    "                               accounting export into QUICKEN\\:\n"
    "      1 inventory              INVENTORY.IIF\n"
    "      2 customers              CUSTOMERS.IIF\n"
    "      3 paid                   PAIDINV.IIF\n"
    "      5 open [DAYS [SKIP,COUNT]] OPENINV.IIF (DAYS 99 or more: since the last export)\n"
    "      6 restock                the host's restock import from export.txt\n"
    "Records, files and raw requests:\n"
    "  key FILE KEY                 keyed read (operation 1) of any file\n"
    "  read FILE RECNO [OUT]        read a record by number (to OUT, else shown)\n"
    "  write FILE RECNO PATH        write a record from a file (RECNO -1 appends)\n"
    "  keyed-write FILE KEY PATH    write a record under a key\n"
    "  browse FILE KEY [back]       browse 15 keys from KEY ('*' for a prefix)\n"
    "  search FILE DIGITS [TEXT OFFSET] [back]\n"
    "  fetch NAME [OUT]             fetch a file of the site (to OUT, else shown);\n"
    "                               NAME as the client writes it: \\ORDERS\\X.ORD is\n"
    "                               the site's ORDERS\\X.ORD\n"
    "  store NAME PATH              store a file into the site (NAME as for fetch)\n"
    "  delete NAME                  delete a file of the site\n"
    "  batch NAME                   run a batch file of the site\n"
    "  op FILE OP [HEX]             any record operation, reply shown in hex\n"
    "  raw CODE [HEX]               any request, reply shown in hex\n";

// Formats bytes as two lowercase hex digits each, a space between bytes and a newline in place of
// the space after every 32nd byte. For the bytes 0x01 0xab 0xff it gives "01 ab ff", with no
// trailing separator. The replies of read, op and raw, and keyed reads that are not shown as an
// account, all print through it.
std::string hex(const std::string& s) {
    std::string out;
    // Two digits and the terminating NUL fit in t. The uint8_t cast turns a negative char such as
    // -1 into 255, so it prints as "ff" rather than a sign-extended value.
    char t[4];
    for (size_t i = 0; i < s.size(); i++) {
        std::snprintf(t, sizeof t, "%02x", uint8_t(s[i]));
        out += t;
        // Bytes at index 31, 63, 95 and so on end a row. A reply of exactly 32 bytes therefore
        // ends with a newline rather than nothing.
        if (i % 32 == 31)
            out += '\n';
        else if (i + 1 < s.size())
            out += ' ';
    }
    return out;
}

// Reverses hex. Whitespace anywhere is dropped first, so "0a 0B" and "0a0b" both give the two
// bytes 0x0a 0x0b. An odd number of digits, or a pair strtol cannot read whole, returns false.
// Callers then discard whatever out holds.
bool unhex(const std::string& h, std::string* out) {
    out->clear();
    std::string digits;
    for (char c : h)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        char* end;
        std::string b = digits.substr(i, 2);
        // Each pair is parsed on its own. end must reach the end of the two-character string, so a
        // pair such as "0g" fails the whole input.
        long v = std::strtol(b.c_str(), &end, 16);
        if (*end) return false;
        out->push_back(char(v));
    }
    return true;
}

// Reads a fixed-width text field of a record: at most len bytes from off, cut at the first NUL. An
// offset at or past the end gives an empty string, and a field that runs past the end of rec is
// shortened by substr. For rec "AB\0CD", off 0 and len 5 it gives "AB".
std::string field(const std::string& rec, size_t off, size_t len) {
    if (off >= rec.size()) return "";
    std::string f = rec.substr(off, len);
    size_t nul = f.find('\0');
    return nul == std::string::npos ? f : f.substr(0, nul);
}

// Reads a whole local file as raw bytes. It returns false only when the file cannot be opened.
bool read_file(const std::string& path, std::string* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return true;
}

// Replaces the file's contents. The stream state after the write is returned, so failing to open
// or to write both give false; the caller reports errno via strerror.
bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(f);
}

// Base 0 accepts decimal, 0x hex and leading-zero octal: "0x10" gives 16 and "010" gives 8. Empty
// text, trailing characters or a value out of range for long (errno set) give false. *v is written
// even when the result is false.
bool to_long(const std::string& s, long* v) {
    char* end;
    errno = 0;
    *v = std::strtol(s.c_str(), &end, 0);
    return !s.empty() && !*end && !errno;
}

// A number argument of a command, from lo to hi; otherwise one line saying
// which argument is wrong.
bool arg_long(const std::string& cmd, const char* what, const std::string& s, long lo, long hi,
              long* v) {
    // lo and hi are both inclusive.
    if (to_long(s, v) && *v >= lo && *v <= hi) return true;
    std::fprintf(stderr, "pbcli: %s: %s '%s' is not a number from %ld to %ld\n", cmd.c_str(), what,
                 s.c_str(), lo, hi);
    return false;
}

// An empty string also counts as all zero, so read_record treats an empty reply and a zero-filled
// one alike.
bool all_zero(const std::string& s) { return s.find_first_not_of('\0') == std::string::npos; }

// Maps a command word to a request number. Several words may share one number, as purchases and
// activity both give report 3.
struct Named {
    const char* name;
    int number;
};

// Reports of request 25 and exports of request 26 by name.
const Named kReports[] = {{"delinquent", 1}, {"aging", 2},         {"purchases", 3},
                          {"activity", 3},   {"history-check", 4}, {"sales", 5},
                          {"receipts", 6},   {"qualification", 7}};
// Number 4 has no name here. It can still be asked for by number, and pick then gives it an empty
// name.
const Named kExports[] = {
    {"inventory", 1}, {"customers", 2}, {"paid", 3}, {"open", 5}, {"restock", 6}};
// Indexed by export number, 0 to 6. An empty entry means the export leaves no file for --fetch to
// show, as for 6 (restock); index 0 is never picked because numbers start at 1.
const char* const kExportFiles[] = {"",
                                    "QUICKEN\\INVENTORY.IIF",
                                    "QUICKEN\\CUSTOMERS.IIF",
                                    "QUICKEN\\PAIDINV.IIF",
                                    "QUICKEN\\PAIDINV.IIF",
                                    "QUICKEN\\OPENINV.IIF",
                                    ""};

// A report or export given by name or number; 0 with a message otherwise.
template <size_t N>
int pick(const Named (&table)[N], const std::string& what, const std::string& arg, int lo, int hi,
         const char** name) {
    // Names are tried first, so a name always wins over reading arg as a number. A number from lo
    // to hi is accepted even with no name in the table. The function returns 0 on failure, which
    // is never a valid choice since both callers pass lo = 1.
    long n = 0;
    for (const Named& k : table) {
        if (arg == k.name) {
            *name = k.name;
            return k.number;
        }
    }
    if (to_long(arg, &n) && n >= lo && n <= hi) {
        *name = "";
        // Stops at the first entry with that number: report 3 is named "purchases", never
        // "activity". So report 3 given by number runs the purchases variant.
        for (const Named& k : table)
            if (k.number == n && !**name) *name = k.name;
        return int(n);
    }
    std::string names;
    // Lists every name in the table, comma-separated, so the error line shows the words that are
    // accepted.
    for (const Named& k : table) names += std::string(names.empty() ? "" : ", ") + k.name;
    std::fprintf(stderr, "pbcli: no %s '%s' (%s %d to %d: %s)\n", what.c_str(), arg.c_str(),
                 what.c_str(), lo, hi, names.c_str());
    return 0;
}

// Prints text for a person: bytes outside printable ASCII in hex.
void show_text(const std::string& s) {
    // Only newline, tab and printable ASCII pass through. Carriage returns, other control bytes
    // and bytes 127 and up print as \xNN, so a CRLF line ending shows as "\x0d" followed by the
    // newline.
    for (unsigned char c : s) {
        if (c == '\n' || c == '\t' || (c >= 32 && c < 127))
            std::putchar(c);
        else
            std::printf("\\x%02x", c);
    }
    // Ends the output with a newline, so the next command's output starts on its own line. An
    // empty text prints one blank line.
    if (s.empty() || s.back() != '\n') std::putchar('\n');
}

// Browse and search entries: text NUL text NUL u32.
void show_entries(const std::string& d, bool keyed_first) {
    // Each entry is key NUL text NUL followed by a 4-byte record number. Browse replies begin with
    // one extra NUL-ended key, the one browsing started from.
    size_t at = 0;
    if (keyed_first) {
        // A browse reply with no NUL at all has nothing that can be shown, so nothing is printed.
        size_t nul = d.find('\0');
        if (nul == std::string::npos) return;
        std::printf("from: %s\n", d.substr(0, nul).c_str());
        at = nul + 1;
    }
    while (at < d.size()) {
        size_t n1 = d.find('\0', at);
        if (n1 == std::string::npos) break;
        size_t n2 = d.find('\0', n1 + 1);
        // A tail that is not a whole entry, with no second NUL or fewer than 4 bytes after it, is
        // taken as the key for the next page and ends the listing.
        if (n2 == std::string::npos || n2 + 5 > d.size()) {
            std::printf("next page: %s\n", d.substr(at).c_str());
            break;
        }
        // In a browse reply, an entry whose key is empty (a NUL right at at) introduces the paging
        // key. The text after that NUL is printed as the next page's key.
        if (n1 == at && keyed_first) {  // the paging key after the fifteenth
            std::printf("next page: %s\n", d.substr(at + 1).c_str());
            break;
        }
        // Prints the record number, the key padded to 20 columns, and the text. at then moves past
        // the second NUL and the 4-byte number, hence n2 + 5.
        std::printf("%8u  %-20s  %s\n", pb::get_u32(d.data(), n2 + 1),
                    d.substr(at, n1 - at).c_str(), d.substr(n1 + 1, n2 - n1 - 1).c_str());
        at = n2 + 5;
    }
}

// Uses the same entry layout as show_entries but with no leading key. An incomplete tail is
// dropped without a line, and "(no postings)" is printed when not one whole entry came back.
void show_posting_lines(const std::string& d) {
    size_t at = 0;
    int lines = 0;
    while (at < d.size()) {
        size_t n1 = d.find('\0', at);
        // n2 stays npos when the first NUL is missing, so the single test below ends the loop in
        // both cases.
        size_t n2 = n1 == std::string::npos ? n1 : d.find('\0', n1 + 1);
        if (n2 == std::string::npos || n2 + 5 > d.size()) break;
        std::printf("%8u %-14s %s\n", pb::get_u32(d.data(), n2 + 1), d.substr(at, n1 - at).c_str(),
                    d.substr(n1 + 1, n2 - n1 - 1).c_str());
        at = n2 + 5;
        lines++;
    }
    if (!lines) std::printf("(no postings)\n");
}

// One logged-on session; run carries out one command at a time on it. last_posting_key and
// last_mode are kept between commands so that more and prev continue the last postings listing.
struct Cli {
    pb::Client c;
    std::string user, password;
    // Empty until a postings command sets it; more and prev refuse to run while it is empty.
    std::string last_posting_key;
    // Posting mode 0 to 7, sent as one byte; postings resets it to 7 unless MODE is given.
    int last_mode = 7;

    // Turns a non-ok status into one stderr line with the client's text for it. Every request in
    // this class goes through it, so a failed request prints exactly one line here.
    bool check(pb::ClientStatus s) {
        if (s == pb::ClientStatus::ok) return true;
        std::fprintf(stderr, "pbcli: %s\n", pb::client_status_text(s));
        return false;
    }

    // Sends key NUL mode to file 2 as record operation op: 12 for the first page and more, 13 for
    // prev. The host's reply is shown as posting lines without decoding anything else.
    bool posting_page(int op) {
        std::string data = last_posting_key;
        data.push_back('\0');
        data.push_back(char(last_mode));
        std::string raw;
        if (!check(c.record(2, op, data, nullptr, nullptr, &raw))) return false;
        show_posting_lines(raw);
        return true;
    }

    // Reads record n of a file by number (operation 2). A record past the
    // end of the file comes back as zeros: false with a message then.
    bool read_record(const std::string& cmd, int file, int32_t n, std::string* rec) {
        // The result number is not used here; whether the record exists is judged from its bytes
        // below.
        int32_t result = 0;
        if (!check(c.record(file, 2, pb::Client::number_data(n), &result, rec))) return false;
        // A record past the end comes back as zeros and is treated like a missing one. So a record
        // whose bytes are all zero is also reported as absent.
        if (rec->empty() || all_zero(*rec)) {
            std::fprintf(
                stderr,
                "pbcli: %s: file %d has no record %d (past the end of the file, or empty)\n",
                cmd.c_str(), file, int(n));
            return false;
        }
        return true;
    }

    // An account by its number (keyed read); false with a message when no
    // account has that number.
    bool account_by_number(const std::string& cmd, const std::string& number, int32_t* recno,
                           std::string* rec, bool quiet = false) {
        // Keyed read (operation 1) of the accounts file with key_account(number) and a NUL
        // terminator. A result below 1 means no account has that number.
        int32_t result = 0;
        if (!check(c.record(pb::kFileAccounts, 1, pb::key_account(number) + std::string(1, '\0'),
                            &result, rec)))
            return false;
        if (result < 1) {
            // quiet lets account_arg try the text as an account number first and fall back to a
            // record number without printing a miss.
            if (!quiet)
                std::fprintf(stderr, "pbcli: %s: no account numbered '%s'\n", cmd.c_str(),
                             number.c_str());
            return false;
        }
        *recno = result;
        return true;
    }

    // ACCOUNT arguments: an account number, or #N for record N; a bare
    // number that is no account's number is taken as a record number.
    bool account_arg(const std::string& cmd, const std::string& arg, int32_t* recno,
                     std::string* rec) {
        // "#N" reads record N directly. Any other text is first looked up as an account number; if
        // no account has it, text that parses as a number is read as a record number. For example,
        // "1001" with no such account reads record 1001, while "ACME" with no such account fails
        // with a message.
        long n = 0;
        bool is_recno = !arg.empty() && arg[0] == '#';
        if (!is_recno) {
            if (account_by_number(cmd, arg, recno, rec, true)) return true;
            // A failed keyed read may be a failed request rather than a miss. check has then
            // printed it, and a lost connection stops here instead of trying a second request.
            if (!c.connected()) return false;
            if (!to_long(arg, &n)) {
                std::fprintf(stderr, "pbcli: %s: no account numbered '%s'\n", cmd.c_str(),
                             arg.c_str());
                return false;
            }
        } else if (!arg_long(cmd, "record number", arg.substr(1), 1, 0x7fffffff, &n)) {
            return false;
        }
        // to_long accepts 0 and negatives, so a bare "0" or "-5" that is no account's number ends
        // here.
        if (n < 1) {
            std::fprintf(stderr, "pbcli: %s: no account numbered '%s'\n", cmd.c_str(), arg.c_str());
            return false;
        }
        // read_record refuses a record past the end of the file, so a record number beyond the
        // last account fails here.
        if (!read_record(cmd, pb::kFileAccounts, int32_t(n), rec)) return false;
        *recno = int32_t(n);
        return true;
    }

    // Fetches a file the server wrote and shows it; an empty or missing
    // file is a failure.
    bool fetch_and_show(const std::string& cmd, const std::string& name) {
        // Used by --fetch of report, export, invoice and statement, after the request that makes
        // the server write the file.
        std::string bytes;
        if (!check(c.fetch_file(name, &bytes))) return false;
        if (bytes.empty()) {
            std::fprintf(stderr, "pbcli: %s: the server wrote nothing into %s\n", cmd.c_str(),
                         name.c_str());
            return false;
        }
        show_text(bytes);
        return true;
    }

    // The open invoices of an account record, every page.
    bool open_invoices(int32_t account, std::string* all, int max_pages = 10) {
        // Sends request 21 with the account record number as u32 and a page byte, starting from
        // page 1. It collects the alloc entries of every page up to max_pages, which with the
        // default 10 allows at most 300 entries.
        all->clear();
        for (int page = 1; page <= max_pages; page++) {
            std::string req;
            pb::append_u32(&req, uint32_t(account));
            req.push_back(char(page));
            std::string d;
            if (!check(c.request(21, req.data(), req.size(), &d))) return false;
            // Cuts off a partial trailing entry, so every offset apply walks stays a multiple of
            // alloc::SIZE.
            d.resize(d.size() - d.size() % pb::alloc::SIZE);
            all->append(d);
            // A page with fewer than 30 entries is taken as the last one; a full page asks for the
            // next.
            if (d.size() < 30 * pb::alloc::SIZE) break;
        }
        return true;
    }

    // Applies a posted payment to open invoices of its account: the
    // document as the client makes it (one allocation entry per invoice,
    // the applied amount at offset 24), stored as \PAYMENTS\P<prefix><n>.PAY,
    // then the host's operation 14 (apply) and 15 (open items and aging).
    bool apply(const std::string& cmd, int32_t payment_no, const std::vector<std::string>& picks) {
        // The steps run in order: check the posting, find its account, gather the open invoices,
        // build the document, store it, and only then ask the host to apply it. A failure at any
        // step ends the command.
        std::string pay;
        if (!read_record(cmd, pb::kFilePostings, payment_no, &pay)) return false;
        const auto* p = reinterpret_cast<const uint8_t*>(pay.data());
        // The record must be at least post::SIZE bytes and of the payment type. This keeps every
        // field read below inside the record.
        if (pay.size() < pb::post::SIZE || p[pb::post::POSTTYPE] != pb::post::TYPE_PAYMENT) {
            std::fprintf(stderr, "pbcli: %s: record %d is not a payment\n", cmd.c_str(),
                         int(payment_no));
            return false;
        }
        // A nonzero APPLIED field is taken to mean the payment was applied before.
        if (pb::get_i32(p, pb::post::APPLIED) != 0) {
            std::fprintf(stderr, "pbcli: %s: payment record %d is applied already\n", cmd.c_str(),
                         int(payment_no));
            return false;
        }
        // The posting holds the account as text. Request 21 needs the account's record number, so
        // a keyed read resolves it first.
        std::string account = field(pay, pb::post::ACCOUNT, pb::post::ACCOUNT_LEN);
        int32_t account_no = 0;
        std::string acct_rec;
        if (!account_by_number(cmd, account, &account_no, &acct_rec)) return false;
        std::string open;
        if (!open_invoices(account_no, &open)) return false;
        // left starts at the payment's full amount in cents, and each take subtracts what it
        // applies.
        int64_t left = pb::get_i32(p, pb::post::FULLAMOUNT);
        std::string doc;
        std::string said;
        // Copies an open-invoice entry as the host sent it, puts the applied cents into its AMOUNT
        // field and appends it to the document. It also adds "<prefix><number> <dollars>" to the
        // summary, so 1234 cents reads as 12.34.
        auto take = [&](size_t at, int64_t amount) {
            std::string e = open.substr(at, pb::alloc::SIZE);
            auto* w = reinterpret_cast<uint8_t*>(e.data());
            pb::put_i32(w, pb::alloc::AMOUNT, int32_t(amount));
            doc += e;
            left -= amount;
            char t[96];
            std::snprintf(t, sizeof t, "%s%s%d %.2f", said.empty() ? "" : ", ",
                          field(e, pb::alloc::DOCPREFIX, 4).c_str(),
                          pb::get_i32(w, pb::alloc::DOCNUMBER), double(amount) / 100.0);
            said += t;
        };
        // Returns what is still open on an entry: net amount minus the amount applied, in cents.
        // Both are widened to 64 bits so the subtraction cannot overflow.
        auto open_of = [&](size_t at) {
            const auto* e = reinterpret_cast<const uint8_t*>(open.data()) + at;
            return int64_t(pb::get_i32(e, pb::alloc::NETAMOUNT)) -
                   pb::get_i32(e, pb::alloc::APPLIED);
        };
        if (picks.empty()) {
            // Oldest first, as far as the payment goes.
            for (size_t at = 0; at < open.size() && left > 0; at += pb::alloc::SIZE) {
                int64_t due = open_of(at);
                // Entries with nothing open (due 0 or less) are skipped.
                if (due > 0) take(at, due < left ? due : left);
            }
        } else {
            // Each pick is INVOICE_RECNO=DOLLARS and is applied in the order given. The same
            // invoice may be named twice, and each pick is checked on its own.
            for (const std::string& pick : picks) {
                size_t eq = pick.find('=');
                long inv = 0;
                double dollars = 0;
                char* end = nullptr;
                // end stays null when there is no '=', so the test below rejects that case along
                // with trailing text and amounts of 0 or less.
                if (eq != std::string::npos) dollars = std::strtod(pick.c_str() + eq + 1, &end);
                if (eq == std::string::npos || !to_long(pick.substr(0, eq), &inv) || !end || *end ||
                    dollars <= 0) {
                    std::fprintf(stderr, "pbcli: %s: '%s' is not INVOICE_RECNO=DOLLARS\n",
                                 cmd.c_str(), pick.c_str());
                    return false;
                }
                // Finds the open entry whose INVOICE field equals the record number given, by a
                // linear walk over the collected pages.
                size_t at = 0;
                while (at < open.size() &&
                       pb::get_i32(reinterpret_cast<const uint8_t*>(open.data()) + at,
                                   pb::alloc::INVOICE) != inv)
                    at += pb::alloc::SIZE;
                if (at >= open.size()) {
                    std::fprintf(stderr, "pbcli: %s: record %ld is no open invoice of account %s\n",
                                 cmd.c_str(), inv, account.c_str());
                    return false;
                }
                // Dollars become cents, rounded to the nearest cent: 12.34 gives 1233.99... + 0.5,
                // which truncates to 1234.
                int64_t amount = int64_t(dollars * 100 + 0.5);
                // No pick may exceed what is open on its invoice; both sides are compared in
                // cents.
                if (amount > open_of(at)) {
                    std::fprintf(stderr,
                                 "pbcli: %s: %.2f is more than the %.2f open on record %ld\n",
                                 cmd.c_str(), dollars, double(open_of(at)) / 100.0, inv);
                    return false;
                }
                take(at, amount);
            }
            // The sum of the picks may not exceed the payment. Nothing has been stored yet, so a
            // rejected list leaves the site unchanged.
            if (left < 0) {
                std::fprintf(stderr, "pbcli: %s: the amounts come to %.2f more than the payment\n",
                             cmd.c_str(), double(-left) / 100.0);
                return false;
            }
        }
        // With no picks, an empty document means no entry had anything open, or the payment's
        // amount was 0 or less so the loop never ran.
        if (doc.empty()) {
            std::fprintf(stderr,
                         "pbcli: %s: account %s has no open invoice to apply the payment to\n",
                         cmd.c_str(), account.c_str());
            return false;
        }
        // The document name comes from the payment's prefix and document number, inside the
        // PAYMENTS folder of the site.
        std::string name =
            "PAYMENTS\\" +
            pb::payment_doc_name(pb::posting_prefix(p), pb::get_i32(p, pb::post::DOCNUMBER)) +
            ".PAY";
        // The document is stored before operation 14, because operation 14 names it. If the store
        // fails, nothing is applied.
        if (!check(c.store_file(name, doc))) return false;
        // Operation 14 gets the document path with a leading backslash, a NUL, and the payment's
        // record number as u32.
        std::string op14 = "\\" + name;
        op14.push_back('\0');
        pb::append_u32(&op14, uint32_t(payment_no));
        if (!check(c.record(pb::kFilePostings, 14, op14))) return false;
        // Operation 15 is sent on the accounts file with the account number and a NUL, after the
        // apply.
        if (!check(c.record(pb::kFileAccounts, 15, account + std::string(1, '\0')))) return false;
        // Adding 9 skips "PAYMENTS\" (eight letters and the backslash), so only the document name
        // and .PAY are printed.
        std::printf("applied payment %s to %s; %.2f left unapplied\n", name.c_str() + 9,
                    said.c_str(), double(left) / 100.0);
        return true;
    }

    // Runs one command given as words, a[0] being the command. Each failure path prints a line on
    // stderr and returns false; an empty word list, as from a line of only spaces, counts as
    // success.
    bool run(const std::vector<std::string>& a) {
        if (a.empty()) return true;
        const std::string& cmd = a[0];
        long n1 = 0, n2 = 0;
        // need(k) checks that a has k words after the command; when it does not, it prints the
        // count wanted.
        auto need = [&](size_t k) {
            if (a.size() < k + 1) {
                std::fprintf(stderr, "pbcli: %s needs %zu argument(s) (see --help)\n", cmd.c_str(),
                             k);
                return false;
            }
            return true;
        };
        // --fetch anywhere among the arguments of a document command.
        std::vector<std::string> args;
        // --fetch and --apply are taken out of args wherever they appear. The document commands
        // read their arguments from args.
        bool fetch = false, apply_now = false;
        for (const std::string& w : a) {
            if (w == "--fetch")
                fetch = true;
            else if (w == "--apply")
                apply_now = true;
            else
                args.push_back(w);
        }
        bool documents =
            cmd == "report" || cmd == "export" || cmd == "invoice" || cmd == "statement";
        // --fetch is allowed only on report, export, invoice and statement, and --apply only on
        // payment. When both are misplaced, the message names --fetch.
        if ((fetch && !documents) || (apply_now && cmd != "payment")) {
            std::fprintf(stderr, "pbcli: %s takes no %s\n", cmd.c_str(),
                         fetch ? "--fetch" : "--apply");
            return false;
        }
        // Both commands make a keyed read, operation 1, with the key followed by a NUL. account
        // reads file 2; key reads FILE 1 to 9 with the key exactly as typed.
        if (cmd == "account" || cmd == "key") {
            int file = 2;
            std::string key;
            if (cmd == "account") {
                if (!need(1)) return false;
                key = "0201" + a[1];
            } else {
                if (!need(2) || !arg_long(cmd, "FILE", a[1], 1, 9, &n1)) return false;
                file = int(n1);
                key = a[2];
            }
            int32_t result;
            std::string rec;
            if (!check(c.record(file, 1, key + std::string(1, '\0'), &result, &rec))) return false;
            // A result below 1 means no record has the key.
            if (result < 1) {
                std::fprintf(stderr, "pbcli: not found: %s\n", key.c_str());
                return false;
            }
            std::printf("record %d\n", result);
            // File 2 replies of 502 bytes or more are shown as fields at offsets 0, 20 and 51
            // (lengths 20, 31 and 38), plus the balance in cents as dollars. Every other reply is
            // shown in hex.
            if (file == 2 && rec.size() >= 502) {
                std::printf("account:  %s\ncompany:  %s\nphone:    %s\nbalance:  %.2f\n",
                            field(rec, 0, 20).c_str(), field(rec, 20, 31).c_str(),
                            field(rec, 51, 38).c_str(),
                            pb::get_i32(rec.data(), pb::acct::BALANCE) / 100.0);
            } else {
                std::printf("%s\n", hex(rec).c_str());
            }
            return true;
        }
        if (cmd == "new-account") {
            if (!need(3)) return false;
            // The record is zero-filled apart from account number, company name and phone.
            std::string rec(pb::acct::SIZE, '\0');
            auto* p = reinterpret_cast<uint8_t*>(rec.data());
            pb::put_text(p, pb::acct::ACCOUNTNUMBER, pb::acct::ACCOUNTNUMBER_LEN, a[1]);
            pb::put_text(p, pb::acct::COMPANYNAME, pb::acct::COMPANYNAME_LEN, a[2]);
            pb::put_text(p, pb::acct::PHONE, pb::acct::PHONE_LEN, a[3]);
            int32_t result;
            // Operation 16 writes the record under the key_account key, the key ended by a NUL.
            std::string data = pb::key_account(a[1]) + std::string(1, '\0') + rec;
            // A result below 1 prints a record number below 1 and makes the command fail.
            if (!check(c.record(pb::kFileAccounts, 16, data, &result))) return false;
            std::printf("account %s is record %d\n", a[1].c_str(), result);
            return result >= 1;
        }
        if (cmd == "order" || cmd == "payment") {
            if (!need(2)) return false;
            char* end;
            // Amounts are limited to ±20 million dollars so the cents fit int32: 2e7 × 100 = 2e9,
            // which is below 2147483647.
            double dollars = std::strtod(a[2].c_str(), &end);
            if (a[2].empty() || *end || dollars < -2e7 || dollars > 2e7) {
                std::fprintf(stderr, "pbcli: %s: amount '%s' is not a number of dollars\n",
                             cmd.c_str(), a[2].c_str());
                return false;
            }
            std::string rec(pb::post::SIZE, '\0');
            auto* p = reinterpret_cast<uint8_t*>(rec.data());
            bool pay = cmd == "payment";
            pb::put_text(p, pb::post::ACCOUNT, pb::post::ACCOUNT_LEN, a[1]);
            // The document name printed below is built from the record as read back after the
            // write, not from this -1.
            pb::put_i32(p, pb::post::DOCNUMBER, -1);
            p[pb::post::POSTTYPE] = pay ? pb::post::TYPE_PAYMENT : pb::post::TYPE_ORDER;
            // The posting date is the current time in seconds, narrowed to int32.
            pb::put_i32(p, pb::post::POSTDATE, int32_t(std::time(nullptr)));
            // Rounds half away from zero: -3.456 gives -345.6 - 0.5 = -346.1, which truncates to
            // -346 cents.
            int32_t cents = int32_t(dollars * 100 + (dollars < 0 ? -0.5 : 0.5));
            pb::put_i32(p, pb::post::FULLAMOUNT, cents);
            // Full and net amount start out the same.
            pb::put_i32(p, pb::post::NETAMOUNT, cents);
            // The optional fourth word is the payment's reference or the order's description,
            // depending on the command.
            if (a.size() > 3) {
                if (pay)
                    pb::put_text(p, pb::post::POSTREF, pb::post::POSTREF_LEN, a[3]);
                else
                    pb::put_text(p, pb::post::DESCRIPTION, pb::post::DESCRIPTION_LEN, a[3]);
            }
            int32_t recno;
            // Operation 3 with write_data(0, rec). The reply is the new record number, and a
            // number below 1 means the host did not take the posting.
            if (!check(c.record(pb::kFilePostings, 3, pb::Client::write_data(0, rec), &recno)))
                return false;
            if (recno < 1) {
                std::fprintf(stderr, "pbcli: %s not taken (is %s an account?)\n", cmd.c_str(),
                             a[1].c_str());
                return false;
            }
            std::string back;
            int32_t got;
            // The posting is read back by number to get the prefix, document number and running
            // balance as stored.
            if (!check(c.record(pb::kFilePostings, 2, pb::Client::number_data(recno), &got, &back)))
                return false;
            const auto* b = reinterpret_cast<const uint8_t*>(back.data());
            if (back.size() < pb::post::SIZE) return false;
            std::string doc = pay ? pb::payment_doc_name(pb::posting_prefix(b),
                                                         pb::get_i32(b, pb::post::DOCNUMBER))
                                  : pb::order_doc_name(pb::posting_prefix(b),
                                                       pb::get_i32(b, pb::post::DOCNUMBER));
            std::printf("%s %s posted as record %d, balance %.2f\n", cmd.c_str(), doc.c_str(),
                        recno, pb::get_i32(b, pb::post::RUN_BAL) / 100.0);
            // --apply then applies the new payment oldest invoice first, as apply with no picks
            // does.
            if (apply_now) return apply(cmd, recno, {});
            return true;
        }
        if (cmd == "apply") {
            // PAYMENT_RECNO must be 1 to 0x7fffffff.
            if (!need(1) || !arg_long(cmd, "PAYMENT_RECNO", a[1], 1, 0x7fffffff, &n1)) return false;
            // Every word after the record number is an INVOICE_RECNO=DOLLARS pick; none means
            // oldest first.
            return apply(cmd, int32_t(n1), std::vector<std::string>(a.begin() + 2, a.end()));
        }
        if (cmd == "read") {
            // FILE must be 1 to 9 and RECNO 1 or more.
            if (!need(2) || !arg_long(cmd, "FILE", a[1], 1, 9, &n1) ||
                !arg_long(cmd, "RECNO", a[2], 1, 0x7fffffff, &n2))
                return false;
            std::string rec;
            if (!read_record(cmd, int(n1), int32_t(n2), &rec)) return false;
            // With OUT given, the record's raw bytes go to that file and nothing is printed.
            if (a.size() > 3) {
                if (write_file(a[3], rec)) return true;
                std::fprintf(stderr, "pbcli: read: cannot write %s: %s\n", a[3].c_str(),
                             std::strerror(errno));
                return false;
            }
            std::printf("record %ld, %zu bytes\n%s\n", n2, rec.size(), hex(rec).c_str());
            return true;
        }
        if (cmd == "write" || cmd == "keyed-write") {
            // The record bytes are the local file PATH as it stands, with no length check here.
            if (!need(3) || !arg_long(cmd, "FILE", a[1], 1, 9, &n1)) return false;
            std::string rec, data;
            if (!read_file(a[3], &rec)) {
                std::fprintf(stderr, "pbcli: cannot read %s\n", a[3].c_str());
                return false;
            }
            int op = 3;
            if (cmd == "write") {
                // RECNO may be -1, which appends as the usage says, up to 0x7fffffff.
                if (!arg_long(cmd, "RECNO", a[2], -1, 0x7fffffff, &n2)) return false;
                data = pb::Client::write_data(int32_t(n2), rec);
            } else {
                // keyed-write uses operation 16 with KEY NUL record, the key as typed, unlike
                // new-account's key_account key.
                op = 16;
                data = a[2] + std::string(1, '\0') + rec;
            }
            int32_t result;
            if (!check(c.record(int(n1), op, data, &result))) return false;
            std::printf("result %d\n", result);
            // The result is printed before the failure line, so a refused write still shows the
            // number the host returned.
            if (result < 1)
                std::fprintf(stderr, "pbcli: %s: the host did not write the record\n", cmd.c_str());
            return result >= 1;
        }
        if (cmd == "browse") {
            if (!need(2) || !arg_long(cmd, "FILE", a[1], 1, 9, &n1)) return false;
            // Operation 6 browses forward and 7 backward. "back" counts only as the fourth word.
            bool back = a.size() > 3 && a[3] == "back";
            std::string raw;
            if (!check(c.record(int(n1), back ? 7 : 6, a[2] + std::string(1, '\0'), nullptr,
                                nullptr, &raw)))
                return false;
            show_entries(raw, true);
            return true;
        }
        if (cmd == "search") {
            if (!need(2) || !arg_long(cmd, "FILE", a[1], 1, 9, &n1)) return false;
            std::string data = a[2];
            // back is judged from the last word. Both "search F D back" and "search F D TEXT
            // OFFSET back" search backward, with operation 9 instead of 8.
            bool back = a.back() == "back";
            // With at least five words and a fourth that is not "back", the data becomes
            // DIGITS*TEXT, NUL and the offset as u16 (0 to 32767).
            if (a.size() >= 5 && a[3] != "back") {
                if (!arg_long(cmd, "OFFSET", a[4], 0, 32767, &n2)) return false;
                data += "*" + a[3];
                data.push_back('\0');
                pb::append_u16(&data, uint16_t(n2));
            }
            std::string raw;
            if (!check(c.record(int(n1), back ? 9 : 8, data, nullptr, nullptr, &raw))) return false;
            show_entries(raw, false);
            return true;
        }
        if (cmd == "postings") {
            if (!need(1)) return false;
            // A new postings command starts the paging state afresh. The mode is reset to 7 before
            // the optional MODE, so an earlier mode does not carry over.
            last_posting_key = "0201" + a[1];
            last_mode = 7;
            if (a.size() > 2) {
                if (!arg_long(cmd, "MODE", a[2], 0, 7, &n2)) return false;
                last_mode = int(n2);
            }
            return posting_page(12);
        }
        if (cmd == "more" || cmd == "prev") {
            if (last_posting_key.empty()) {
                std::fprintf(stderr, "pbcli: no postings asked for yet\n");
                return false;
            }
            // more and prev reuse the saved key and mode: 12 for the next page, 13 for the
            // previous one.
            return posting_page(cmd == "more" ? 12 : 13);
        }
        if (cmd == "invoices") {
            if (!need(1)) return false;
            // PAGE goes out as one byte, so 1 to 255.
            long page = 1;
            if (a.size() > 2 && !arg_long(cmd, "PAGE", a[2], 1, 255, &page)) return false;
            int32_t account = 0;
            std::string acct_rec;
            if (!account_arg(cmd, a[1], &account, &acct_rec)) return false;
            std::string req;
            pb::append_u32(&req, uint32_t(account));
            req.push_back(char(page));
            std::string d;
            if (!check(c.request(21, req.data(), req.size(), &d))) return false;
            // Only whole entries are printed; a partial tail is skipped.
            for (size_t at = 0; at + pb::alloc::SIZE <= d.size(); at += pb::alloc::SIZE) {
                std::printf("%8u  %s%d  net %.2f  applied %.2f\n",
                            pb::get_u32(d.data(), at + pb::alloc::INVOICE),
                            field(d, at + pb::alloc::DOCPREFIX, pb::alloc::DOCPREFIX_LEN).c_str(),
                            pb::get_i32(d.data(), at + pb::alloc::DOCNUMBER),
                            pb::get_i32(d.data(), at + pb::alloc::NETAMOUNT) / 100.0,
                            pb::get_i32(d.data(), at + pb::alloc::APPLIED) / 100.0);
            }
            std::printf(
                "%zu open invoice(s) of account %s (record %d)\n", d.size() / 29,
                field(acct_rec, pb::acct::ACCOUNTNUMBER, pb::acct::ACCOUNTNUMBER_LEN).c_str(),
                int(account));
            return true;
        }
        if (cmd == "fetch") {
            if (!need(1)) return false;
            std::string bytes;
            if (!check(c.fetch_file(a[1], &bytes))) return false;
            // An empty reply fails because the protocol cannot tell a missing file from an empty
            // one.
            if (bytes.empty()) {
                // The protocol cannot tell a missing file from an empty one.
                std::fprintf(stderr, "pbcli: fetch: %s is not in the site, or is empty\n",
                             a[1].c_str());
                return false;
            }
            // With OUT given, the result is that of writing the local file, and nothing is
            // printed.
            if (a.size() > 2) return write_file(a[2], bytes);
            show_text(bytes);
            return true;
        }
        if (cmd == "store") {
            if (!need(2)) return false;
            std::string bytes;
            if (!read_file(a[2], &bytes)) {
                std::fprintf(stderr, "pbcli: cannot read %s\n", a[2].c_str());
                return false;
            }
            if (!check(c.store_file(a[1], bytes))) return false;
            // Prints the byte count of the local file that was sent.
            std::printf("stored %zu bytes\n", bytes.size());
            return true;
        }
        if (cmd == "delete") {
            if (!need(1)) return false;
            return check(c.write_block(a[1], 1, 0, ""));
        }
        if (cmd == "batch") {
            if (!need(1)) return false;
            std::string d;
            if (!check(c.request(24, a[1].data(), a[1].size(), &d))) return false;
            // A reply of one zero byte means the batch did not start. Any other reply, including
            // an empty one, counts as started.
            bool ok = !(d.size() == 1 && d[0] == 0);
            std::printf("%s\n", ok ? "started" : "not started");
            return ok;
        }
        if (cmd == "report") {
            if (args.size() < 2) return need(1);
            const char* name = "";
            int n = pick(kReports, "report", args[1], 1, 7, &name);
            if (!n) return false;
            std::string req;
            // Request 25's data starts with the report number as u16, followed by arguments that
            // depend on the report.
            pb::append_u16(&req, uint16_t(n));
            size_t argc_want = 0;
            // Reports 1, 5 and 6 need DAYS, 1 to 65535, as u16.
            if (n == 1 || n == 5 || n == 6) {
                // Days are a u16.
                if (args.size() < 3) {
                    std::fprintf(stderr, "pbcli: report %s needs DAYS\n", args[1].c_str());
                    return false;
                }
                if (!arg_long(cmd, "DAYS", args[2], 1, 65535, &n1)) return false;
                pb::append_u16(&req, uint16_t(n1));
                argc_want = 1;
            } else if (n == 3) {
                // Account record (0 = all), then the variant byte at offset 6.
                int32_t account = 0;
                std::string rec;
                if (args.size() > 2 && !account_arg(cmd, args[2], &account, &rec)) return false;
                pb::append_u32(&req, uint32_t(account));
                req.push_back(std::string(name) == "activity" ? 1 : 0);
                argc_want = 1;
            } else if (n == 7) {
                bool update = args.size() > 2 && args[2] == "update";
                if (args.size() > 2 && !update) {
                    std::fprintf(stderr, "pbcli: report qualification takes only 'update'\n");
                    return false;
                }
                // Report 7 takes one flag byte, 1 for "update" and 0 otherwise.
                req.push_back(update ? 1 : 0);
                argc_want = 1;
            }
            // argc_want words may follow the report name, and any word beyond them is refused.
            // Reports 2 and 4 take none.
            if (args.size() > 2 + argc_want) {
                std::fprintf(stderr, "pbcli: report %s: unexpected argument '%s'\n",
                             args[1].c_str(), args[2 + argc_want].c_str());
                return false;
            }
            std::string d;
            if (!check(c.request(25, req.data(), req.size(), &d))) return false;
            // The server writes reports to USER_PASSWORD.txt in the site folder, so --fetch reads
            // that name.
            std::string file = user + "_" + password + ".txt";
            if (fetch) return fetch_and_show(cmd, file);
            std::printf(
                "report %d (%s) written to the report file of user %s in the site folder; add "
                "--fetch to "
                "see it\n",
                n, name, user.c_str());
            return true;
        }
        if (cmd == "export") {
            if (args.size() < 2) return need(1);
            const char* name = "";
            int n = pick(kExports, "export", args[1], 1, 6, &name);
            if (!n) return false;
            std::string req;
            pb::append_u16(&req, uint16_t(n));
            size_t extra = 0;
            // Export 5 sends DAYS as u16, 99 when not given, which the usage reads as since the
            // last export. An optional SKIP,COUNT follows it.
            if (n == 5) {
                long days = 99;
                if (args.size() > 2 && !arg_long(cmd, "DAYS", args[2], 0, 65535, &days))
                    return false;
                pb::append_u16(&req, uint16_t(days));
                if (args.size() > 3) {
                    long skip = 0, count = 0;
                    size_t comma = args[3].find(',');
                    if (comma == std::string::npos || !to_long(args[3].substr(0, comma), &skip) ||
                        !to_long(args[3].substr(comma + 1), &count) || skip < 0 || count < 1) {
                        std::fprintf(stderr, "pbcli: export open: '%s' is not SKIP,COUNT\n",
                                     args[3].c_str());
                        return false;
                    }
                    // SKIP,COUNT is checked as two numbers (SKIP 0 or more, COUNT 1 or more), but
                    // it is appended as the text typed, such as "0,50".
                    req += args[3];
                }
                // Export 5 allows two words after its name, DAYS and SKIP,COUNT; every other
                // export allows none.
                extra = 2;
            }
            if (args.size() > 2 + extra) {
                std::fprintf(stderr, "pbcli: export %s: unexpected argument '%s'\n",
                             args[1].c_str(), args[2 + extra].c_str());
                return false;
            }
            std::string d;
            if (!check(c.request(26, req.data(), req.size(), &d))) return false;
            // Numbers above 5 have no entry, so export 6 writes no file to fetch.
            std::string file = n <= 5 ? kExportFiles[n] : "";
            if (fetch) {
                if (file.empty()) {
                    std::fprintf(stderr, "pbcli: export %s writes no file to fetch\n",
                                 args[1].c_str());
                    return false;
                }
                return fetch_and_show(cmd, file);
            }
            if (file.empty())
                std::printf("export %d (%s) requested\n", n, name);
            else
                std::printf("export %d (%s) written to %s; add --fetch to see it\n", n, name,
                            file.c_str());
            return true;
        }
        if (cmd == "invoice") {
            if (args.size() < 2) return need(1);
            // The posting must be an order, and its account is found by the account number stored
            // in the posting.
            if (!arg_long(cmd, "POSTING_RECNO", args[1], 1, 0x7fffffff, &n1)) return false;
            bool print = args.size() > 2 && args[2] == "print";
            if (args.size() > 2 + (print ? 1 : 0)) {
                std::fprintf(stderr, "pbcli: invoice: unexpected argument '%s'\n",
                             args[2 + (print ? 1 : 0)].c_str());
                return false;
            }
            std::string post;
            if (!read_record(cmd, pb::kFilePostings, int32_t(n1), &post)) return false;
            const auto* p = reinterpret_cast<const uint8_t*>(post.data());
            if (post.size() < pb::post::SIZE || p[pb::post::POSTTYPE] != pb::post::TYPE_ORDER) {
                std::fprintf(stderr, "pbcli: invoice: record %ld is not an order\n", n1);
                return false;
            }
            int32_t account = 0;
            std::string acct_rec;
            if (!account_by_number(cmd, field(post, pb::post::ACCOUNT, pb::post::ACCOUNT_LEN),
                                   &account, &acct_rec))
                return false;
            std::string doc =
                pb::order_doc_name(pb::posting_prefix(p), pb::get_i32(p, pb::post::DOCNUMBER));
            // Request 20 gets the account record as u32, the posting record as u32, a print flag
            // byte, and the order's ORDERS\<doc>.ORD path.
            std::string req;
            pb::append_u32(&req, uint32_t(account));
            pb::append_u32(&req, uint32_t(n1));
            req.push_back(print ? 1 : 0);
            req += "ORDERS\\" + doc + ".ORD";
            std::string d;
            if (!check(c.request(20, req.data(), req.size(), &d))) return false;
            // A view is written to TOPRINT\<doc>.TXT and a print to TOPRINT\<doc>.ORD. The --fetch
            // refusal for print comes after request 20, so the invoice has already been printed.
            std::string file = "TOPRINT\\" + doc + (print ? ".ORD" : ".TXT");
            if (fetch) {
                if (print) {
                    std::fprintf(
                        stderr,
                        "pbcli: invoice: a printed invoice goes to the spooler; fetch a view\n");
                    return false;
                }
                return fetch_and_show(cmd, file);
            }
            std::printf("invoice %s %s %s\n", doc.c_str(), print ? "printed as" : "written to",
                        file.c_str());
            return true;
        }
        if (cmd == "statement") {
            if (args.size() < 2) return need(1);
            std::string req;
            std::string file;
            // statement all sends account 0, mode 1 (print) or 2 (reprint), a zero byte, MAX as
            // u16 (0 when not given), then START_ACCOUNT as text when given.
            if (args[1] == "all") {
                std::string mode = args.size() > 2 ? args[2] : "";
                if (mode != "print" && mode != "reprint") {
                    std::fprintf(stderr, "pbcli: statement all needs print or reprint\n");
                    return false;
                }
                long max = 0;
                // MAX must be 0 to 65535.
                if (args.size() > 3 && !arg_long(cmd, "MAX", args[3], 0, 65535, &max)) return false;
                pb::append_u32(&req, 0);
                req.push_back(mode == "print" ? 1 : 2);
                req.push_back(0);  // no statement file named
                pb::append_u16(&req, uint16_t(max));
                if (args.size() > 4) req += args[4];
                if (args.size() > 5) {
                    std::fprintf(stderr, "pbcli: statement: unexpected argument '%s'\n",
                                 args[5].c_str());
                    return false;
                }
                file = "TOPRINT\\ALL.STA";
            } else {
                // One account sends its record number and a print byte. The output file is named
                // from the account number in the record read by account_arg.
                bool print = args.size() > 2 && args[2] == "print";
                if (args.size() > 2 + (print ? 1 : 0)) {
                    std::fprintf(stderr, "pbcli: statement: unexpected argument '%s'\n",
                                 args[2 + (print ? 1 : 0)].c_str());
                    return false;
                }
                int32_t account = 0;
                std::string rec;
                if (!account_arg(cmd, args[1], &account, &rec)) return false;
                pb::append_u32(&req, uint32_t(account));
                req.push_back(print ? 1 : 0);
                std::string number =
                    field(rec, pb::acct::ACCOUNTNUMBER, pb::acct::ACCOUNTNUMBER_LEN);
                file = "TOPRINT\\" + number + (print ? ".STA" : ".TXT");
                // Unlike invoice, a print with --fetch is refused before request 19 is sent.
                if (fetch && print) {
                    std::fprintf(stderr,
                                 "pbcli: statement: a printed statement goes to the spooler; fetch "
                                 "a view\n");
                    return false;
                }
            }
            std::string d;
            if (!check(c.request(19, req.data(), req.size(), &d))) return false;
            if (fetch) return fetch_and_show(cmd, file);
            std::printf(
                "statement written to %s (an account whose balance is 0 or less gets none)\n",
                file.c_str());
            return true;
        }
        if (cmd == "op" || cmd == "raw") {
            // op sends a record operation to FILE 1 to 9; raw sends request CODE and leaves n2
            // unused.
            if (cmd == "op") {
                if (!need(2) || !arg_long(cmd, "FILE", a[1], 1, 9, &n1) ||
                    !arg_long(cmd, "OP", a[2], 0, 255, &n2))
                    return false;
            } else {
                if (!need(1) || !arg_long(cmd, "CODE", a[1], 0, 255, &n1)) return false;
                n2 = -1;
            }
            std::string data, raw;
            size_t hex_at = cmd == "op" ? 3 : 2;
            if (a.size() > hex_at) {
                std::string h;
                // The hex words after the fixed arguments are joined, so the hex may be split
                // across several words.
                for (size_t i = hex_at; i < a.size(); i++) h += a[i];
                if (!unhex(h, &data)) {
                    std::fprintf(stderr, "pbcli: bad hex\n");
                    return false;
                }
            }
            if (cmd == "op") {
                if (!check(c.record(int(n1), int(n2), data, nullptr, nullptr, &raw))) return false;
            } else {
                // CODE is 0 to 255, so it fits the uint8_t request code.
                if (!check(c.request(uint8_t(n1), data.data(), data.size(), &raw))) return false;
            }
            std::printf("%zu bytes\n%s\n", raw.size(), hex(raw).c_str());
            return true;
        }
        std::fprintf(stderr, "pbcli: unknown command '%s' (see --help)\n", cmd.c_str());
        return false;
    }
};

// Splits a line at unquoted whitespace. Double quotes group words and are dropped: store "A B" x
// gives store, A B and x, and "" gives one empty word. A quote left open runs to the end of the
// line.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false, have = false;
    for (char ch : line) {
        if (ch == '"') {
            quoted = !quoted;
            have = true;
        } else if (!quoted && std::isspace(static_cast<unsigned char>(ch))) {
            if (have) out.push_back(cur);
            cur.clear();
            have = false;
        } else {
            cur += ch;
            have = true;
        }
    }
    if (have) out.push_back(cur);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string address = "127.0.0.1";
    long port = 2345, timeout = 10000;
    // PARBOOK_PORT replaces the default 2345 when set and not empty. A --port option is read after
    // it, so the option wins.
    if (const char* env = std::getenv("PARBOOK_PORT"); env && *env) {
        if (!to_long(env, &port) || port < 1 || port > 65535) {
            std::fprintf(stderr, "pbcli: PARBOOK_PORT=%s is not a port number (1 to 65535)\n", env);
            return 2;
        }
    }
    std::vector<std::string> pos;
    bool verbose = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // --help is honoured anywhere, even among the command's words, and ends the program before
        // connecting.
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Options count only before the first positional word. After SITE every word goes to the
        // command, so an amount like -5 or a --fetch reaches run.
        if (pos.empty() && (a == "--verbose" || a == "-v")) {
            verbose = true;
            continue;
        }
        // Options come before SITE; after it every word is the command's.
        if (pos.empty() && (a == "--address" || a == "--port" || a == "--timeout")) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "pbcli: %s needs a value\n", a.c_str());
                return 2;
            }
            std::string v = argv[++i];
            if (a == "--address") {
                address = v;
            } else if (a == "--port" && (!to_long(v, &port) || port < 1 || port > 65535)) {
                std::fprintf(stderr, "pbcli: --port %s is not a port number (1 to 65535)\n",
                             v.c_str());
                return 2;
            } else if (a == "--timeout" &&
                       (!to_long(v, &timeout) || timeout < 1 || timeout > 3600000)) {
                std::fprintf(stderr, "pbcli: --timeout %s is not a number of milliseconds\n",
                             v.c_str());
                return 2;
            }
            continue;
        }
        // A word starting with '-' before SITE is an unknown option; a lone "-" is taken as a
        // positional word.
        if (pos.empty() && a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "pbcli: unknown option %s (see --help)\n", a.c_str());
            return 2;
        }
        pos.push_back(a);
    }
    // SITE, USER and PASSWORD are the first three positional words; any after them form the
    // command.
    if (pos.size() < 3) {
        std::fprintf(stderr, "pbcli: SITE, USER and PASSWORD are needed (see --help)\n");
        return 2;
    }
    Cli cli;
    cli.user = pos[1];
    cli.password = pos[2];
    // errno is saved right after the failed connect. A zero errno is reported as "no such
    // address".
    if (cli.c.connect(address, int(port), int(timeout)) != pb::ClientStatus::ok) {
        int e = errno;
        std::fprintf(stderr, "pbcli: cannot connect to %s port %ld: %s\n", address.c_str(), port,
                     e ? std::strerror(e) : "no such address");
        return 1;
    }
    pb::LogonReply lr;
    pb::ClientStatus s = cli.c.logon(pos[0], pos[1], pos[2], &lr);
    // For refused and revision, the text of the logon reply is shown. Every other failure goes
    // through check.
    if (s == pb::ClientStatus::refused || s == pb::ClientStatus::revision) {
        std::fprintf(stderr, "pbcli: logon refused: %s (the server's log says why)\n",
                     lr.text.c_str());
        return 1;
    }
    if (!cli.check(s)) return 1;
    if (verbose)
        std::fprintf(stderr, "pbcli: logged on to %s as %s, rights %s\n", pos[0].c_str(),
                     pos[1].c_str(), lr.rights.c_str());
    bool ok = true;
    // A command given on the command line runs once. Otherwise each line of standard input is one
    // command.
    if (pos.size() > 3) {
        ok = cli.run(std::vector<std::string>(pos.begin() + 3, pos.end()));
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            // Empty lines and lines starting with '#' are skipped.
            if (line.empty() || line[0] == '#') continue;
            if (!cli.run(split(line))) ok = false;
            // Output is flushed after each command, so it shows up in order when standard output
            // is a pipe.
            std::fflush(stdout);
            // Reading stops once the connection is lost, and the remaining lines are not run.
            if (!cli.c.connected()) break;
        }
    }
    // bye is sent in both modes before the exit code is returned: 0 only when every command
    // succeeded.
    cli.c.bye();
    return ok ? 0 : 1;
}
