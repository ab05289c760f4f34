// Warehouse import and inventory upload.
#include "client/warehouse_import.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/byte_order.h"
#include "business/keys.h"
#include "business/records.h"
#include "client/app.h"
#include "client/features.h"
#include "client/record_ops.h"
#include "platform/dos_path.h"

namespace pb::client {

namespace {

// The local working folder for fetched exchange files. run() creates it before anything is fetched
// or resumed.
constexpr const char* kFolder = "IMPEXP";
constexpr const char* kTextCannotMerge =
    "Last Import was terminated prematurely - defaulting to that datafeed";

// One exchanged file: `stem` names the local .TMP and .DAT copies, `remote` is the server path,
// and `block` is the size of each transfer request.
struct ExchangeFile {
    const char* stem;    // NEWPOST
    const char* remote;  // "\IMPEXP\NEWPOST.DAT"
    int block;
};
const ExchangeFile kPostings = {"NEWPOST", "\\IMPEXP\\NEWPOST.DAT", kBlockPostings};
const ExchangeFile kOrders = {"NEWORDERS", "\\IMPEXP\\NEWORDERS.DAT", kBlockOrders};
const ExchangeFile kAccounts = {"NEWACCT", "\\IMPEXP\\NEWACCT.DAT", kBlockAccounts};

// For example, kPostings with ".TMP" gives "IMPEXP/NEWPOST.TMP".
std::string local_file(const ExchangeFile& f, const char* ext) {
    return std::string(kFolder) + "/" + f.stem + ext;
}

// Any stat failure counts as "does not exist".
bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A missing file reads as empty, which the merges count as zero records.
std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// "Sun Dec 13 10:01:58 2026\n": the date and time texts of the log.
std::string when_text(time_t t) {
    // The text ends with "\n", and the order and payment log lines rely on it to end their line.
    char buf[32];
    struct tm lt {};
    localtime_r(&t, &lt);
    std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y\n", &lt);
    return buf;
}

std::string doc_name(const std::string& prefix, int32_t number) {
    return order_doc_name(prefix, number);
}

// The order key "0602" prefix "%09ld" by which an imported number is found.
std::string posting_key_by_number(const std::string& prefix, int32_t number) {
    return key_posting_by_doc(prefix, number, false);
}

// Where a fault seam of the tests stops the merge, as a kill would: after
// this many postings (PARBOOK_TEST_KILL_IMPORT_AFTER, unset: never).
int kill_after() {
    // An unset or empty variable gives -1. A non-number gives 0 through atoi. merged_ counts from
    // 1, so neither value ever matches.
    const char* v = std::getenv("PARBOOK_TEST_KILL_IMPORT_AFTER");
    return v && *v ? std::atoi(v) : -1;
}

// One import or upload. run() picks the other warehouse, remembers the home identity and site,
// then either resumes an interrupted merge or connects to the other site, fetches postings,
// documents and accounts, and merges them at home. The members carry the home identity, the day
// count and the renumbered orders across these steps.
class Import {
  public:
    explicit Import(App& app) : app_(app), s_(app.session()) {}

    void run();
    void upload();

  private:
    bool choose_warehouse();
    bool connect_other();
    void back_home();
    bool fetch(uint16_t kind, const ExchangeFile& f, const char* what);
    bool fetch_file(const ExchangeFile& f, const char* what);
    void merge(bool fresh);
    void merge_accounts(std::ofstream& log);
    void merge_postings(std::ofstream& log);
    bool merge_order(std::ofstream& log, std::string posting, const std::string& doc);
    void merge_payment(std::ofstream& log, std::string posting, std::string doc);
    bool store_document(const std::string& name, const std::string& doc);
    int32_t find_posting(const std::string& key, std::string* rec);
    void recompute(const std::string& account);
    std::string exchange_request(uint16_t kind, int days) const;

    App& app_;
    Session& s_;
    std::string other_;  // the other site's key name
    int days_ = 0;
    // Copied before connect_other() replaces the session's identity; back_home() and every home
    // message use these copies.
    Identity home_id_;
    SiteLine home_site_;
    // Imported orders renumbered here: "PRE123" -> new prefix and number.
    std::map<std::string, std::pair<std::string, int32_t>> renumbered_;
    // Counts merged postings over the whole merge, for the test stop point.
    int merged_ = 0;
};

std::string Import::exchange_request(uint16_t kind, int days) const {
    // A 3-byte head (16-bit kind, then the day count as one byte, so values over 255 wrap),
    // followed by the home course name and a zero. With 7 days and course "EAGLE" the request is 3
    // + 5 + 1 = 9 bytes.
    std::string req(3, '\0');
    put_u16(reinterpret_cast<uint8_t*>(req.data()), 0, kind);
    req[2] = char(uint8_t(days));
    // The exchange is named after the party receiving it: this site.
    req += home_id_.course;
    req.push_back('\0');
    return req;
}

bool Import::choose_warehouse() {
    FormSpec spec;
    spec.page = app_.book;
    spec.page_no = kPageChooseWarehouse;
    spec.fields = {{"warehouse", 80, "", true, false, Tone::normal}};
    spec.keys = {{screen::kVkEscape, false, "Esc Cancel"}};
    spec.message = "Select the Warehouse to Import Orders from...then wait";
    Form form(app_.engine(), spec);
    // A false show() means the form page could not be shown, so there is nothing to choose from.
    if (!form.show()) {
        app_.message("Page 11 of " + app_.book + " not found", Tone::warning);
        return false;
    }
    app_.page_name = app_.book;
    for (;;) {
        FormOutcome out = form.run();
        // Closing, cancelling, a key and hot spot 255 all abandon the import.
        if (out.how == FormExit::closed || out.how == FormExit::cancel || out.how == FormExit::key)
            return false;
        if (out.how == FormExit::hot && out.spot.code == 255) return false;
        // Any hot spot other than 252 and 255 supplies its own text as the name. 252 and the typed
        // field take the field's value.
        if (out.how == FormExit::hot && out.spot.code != 252) {
            // A hot spot naming a warehouse.
            other_ = out.spot.text;
        } else {
            other_ = form.value(0);
        }
        while (!other_.empty() && other_.back() == ' ') other_.pop_back();
        for (char& c : other_) c = char(std::toupper(uint8_t(c)));
        if (!other_.empty()) return true;
        form.message("Type the key name of the warehouse first", Tone::warning);
    }
}

bool Import::connect_other() {
    // The home connection is dropped first; the session then looks up and logs on to the site
    // named by other_.
    s_.disconnect();
    s_.identity().course = other_;
    char msg[160];
    if (s_.choose_site() == SiteChoice::found && s_.connect() == ConnectResult::connected &&
        s_.logon() == LogonResult::accepted)
        return true;
    // A session that ended during the attempt closes the whole client. Otherwise the failure is
    // reported and the home site is restored.
    if (s_.ended()) app_.exit_client();
    s_.disconnect();
    std::snprintf(msg, sizeof msg, "Unable to connect to %s Warehouse", other_.c_str());
    app_.message(msg, Tone::warning);
    app_.pause(2000);
    back_home();
    return false;
}

void Import::back_home() {
    // Restores the home course from the copy made in run(), reconnects and logs on. A failure
    // exits the client, since nothing further can work without the home site.
    s_.disconnect();
    Identity& id = s_.identity();
    id.course = home_id_.course;
    s_.choose_site();
    id.course_title = id.course + " Golf Course";
    if (s_.connect() != ConnectResult::connected || s_.logon() != LogonResult::accepted) {
        // Without its home site the client cannot go on.
        app_.message("Unable to reconnect to " + home_id_.course + " Warehouse", Tone::warning);
        app_.pause(2000);
        app_.exit_client();
    }
    app_.set_title_line();
}

bool Import::fetch_file(const ExchangeFile& f, const char* what) {
    // Blocks are numbered from 1 and appended to the .TMP file. A block shorter than f.block ends
    // the file. With a file 2.5 blocks long, blocks 1 and 2 are full and block 3 is short; an
    // exact multiple needs one more request that returns fewer bytes. A negative count abandons
    // the fetch and leaves a partial .TMP.
    std::string tmp = local_file(f, ".TMP");
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    char msg[200];
    for (uint32_t block = 1;; block++) {
        if (block > 1) {
            std::snprintf(msg, sizeof msg, "Retrieving %s from the %s Warehouse...BLOCK %u", what,
                          other_.c_str(), unsigned(block));
            app_.message(msg);
        }
        std::string part;
        int32_t got = s_.file_transfer(f.remote, kCodeFileFetch, &part, f.block, block);
        if (got < 0) return false;
        out.write(part.data(), std::streamsize(part.size()));
        if (got < f.block) break;
    }
    // Reports write errors on the local file, not only transfer errors.
    return bool(out);
}

// Asks the other site to prepare the exchange, then fetches its file. An order exchange also
// brings the order documents in kOrders.
bool Import::fetch(uint16_t kind, const ExchangeFile& f, const char* what) {
    char msg[200];
    std::snprintf(msg, sizeof msg, "Retrieving %s from the %s Warehouse...Wait", what,
                  other_.c_str());
    app_.message(msg);
    std::string req = exchange_request(kind, days_);
    if (s_.request(kCodeExchange, req.data(), req.size()) != Io::ok) return false;
    if (!fetch_file(f, what)) return false;
    if (kind == kExchangeOrders) {
        std::snprintf(msg, sizeof msg, "Retrieving Orders from the %s Warehouse...Wait",
                      other_.c_str());
        app_.message(msg);
        if (!fetch_file(kOrders, "Orders")) return false;
    }
    struct stat st {};
    stat(local_file(f, ".TMP").c_str(), &st);
    // The record count is the .TMP size divided by the record size. A failed stat leaves the size
    // at 0, so it reports 0.
    long count = long(st.st_size) / long(kind == kExchangeOrders ? post::SIZE : acct::SIZE);
    std::snprintf(
        msg, sizeof msg,
        kind == kExchangeOrders ? "%ld Order Records Retrieved" : "%ld Account Records Retrieved",
        count);
    app_.message(msg);
    return true;
}

int32_t Import::find_posting(const std::string& key, std::string* rec) {
    // The result is the home record number when found; callers treat anything below 1 as not
    // found.
    return s_.remote_record_request(kFilePostings, kOpKeyedRead, key, rec);
}

void Import::recompute(const std::string& account) {
    // Asks the home server to recompute the account's open items; an empty account is skipped.
    if (!account.empty()) s_.remote_record_request(kFileAccounts, kOpOpenItems, account);
}

bool Import::store_document(const std::string& name, const std::string& doc) {
    // An empty document counts as stored. Otherwise the whole document goes as block 1, and
    // success means the server took all of its bytes.
    if (doc.empty()) return true;
    std::string buf = doc;
    return s_.file_transfer(name, kCodeFileStore, &buf, int32_t(buf.size()), 1) ==
           int32_t(buf.size());
}

void Import::merge_accounts(std::ofstream& log) {
    std::string data = read_all(local_file(kAccounts, ".DAT"));
    // Whole records only: a trailing partial record is dropped by the integer division.
    size_t n = data.size() / acct::SIZE;
    char msg[200];
    std::snprintf(msg, sizeof msg, "Inserting New Accounts into the %s Warehouse...Wait",
                  home_id_.course.c_str());
    app_.message(msg);
    // Taken once, so every account line of this import carries the same time.
    std::string today = when_text(time(nullptr));
    for (size_t i = 0; i < n; i++) {
        std::string rec = data.substr(i * acct::SIZE, acct::SIZE);
        auto* r = reinterpret_cast<uint8_t*>(rec.data());
        std::string number = get_text(r, acct::ACCOUNTNUMBER, acct::ACCOUNTNUMBER_LEN);
        log << "  Account " << number;
        std::string key = key_account(number);
        std::string found;
        int32_t at = s_.remote_record_request(kFileAccounts, kOpKeyedRead, key, &found);
        if (at < 1) {
            // The other site's balance and posting chain mean nothing here:
            // the account starts empty and its postings build it up.
            std::fill(rec.begin() + acct::HOST_KEPT, rec.end(), '\0');
            s_.remote_record_request(kFileAccounts, kOpKeyedWrite,
                                     key + std::string(1, '\0') + rec);
            std::snprintf(msg, sizeof msg, "Inserting Accounts into the %s Warehouse...%s",
                          home_id_.course.c_str(), number.c_str());
            app_.message(msg);
            log << " was newly added on " << today;
        } else {
            // Reads the stored account by its record number. If that read comes back short, the
            // keyed read's record is used instead, padded to full size.
            std::string home;
            int32_t got = s_.file_transfer("\\qxbaccts", kCodeFileFetch, &home, int32_t(acct::SIZE),
                                           uint32_t(at));
            if (got != int32_t(acct::SIZE)) home = found.substr(0, acct::SIZE);
            home.resize(acct::SIZE, '\0');
            // The imported fields over the stored record; the host keeps
            // its own figures (balance, chain, aging) on the keyed write.
            home.replace(0, acct::HOST_KEPT, rec.substr(0, acct::HOST_KEPT));
            s_.remote_record_request(kFileAccounts, kOpKeyedWrite,
                                     key + std::string(1, '\0') + home);
            log << " was merged into Accounting Database " << home_site_.database << " on "
                << today;
        }
    }
    if (n == 0) log << "  No New Accounts found\n";
}

// The posting comes by value because it is edited before writing, and the caller's copy stays as
// it was.
bool Import::merge_order(std::ofstream& log, std::string posting, const std::string& doc) {
    auto* p = reinterpret_cast<uint8_t*>(posting.data());
    std::string account = get_text(p, post::ACCOUNT, post::ACCOUNT_LEN);
    std::string prefix = posting_prefix(p);
    int32_t number = get_i32(p, post::DOCNUMBER);
    char line[300];
    std::snprintf(line, sizeof line, "Acct %s Order %s%ld - Amount: $%10.2f Time: %s",
                  account.c_str(), prefix.c_str(), long(number),
                  get_i32(p, post::FULLAMOUNT) / 100.0,
                  when_text(time_t(get_i32(p, post::POSTDATE))).c_str());
    log << line;

    // Taken at home: the number's key names another posting.
    auto same_order = [&](const std::string& rec) {
        const auto* h = reinterpret_cast<const uint8_t*>(rec.data());
        return rec.size() >= post::SIZE &&
               get_text(h, post::ACCOUNT, post::ACCOUNT_LEN) == account &&
               get_i32(h, post::POSTDATE) == get_i32(p, post::POSTDATE);
    };
    std::string home;
    // The number is taken at home by a different order, so T-prefixed numbers are tried upward
    // from the same number until one is free or already holds this order. For example, PRE123
    // taken gives T123, then T124, and so on.
    if (find_posting(posting_key_by_number(prefix, number), &home) > 0 && !same_order(home)) {
        int32_t t = number;
        for (int tries = 0; tries < 100000; tries++, t++) {
            std::string other;
            if (find_posting(posting_key_by_number("T", t), &other) < 1 || same_order(other)) break;
        }
        std::snprintf(line, sizeof line, "  Order %s%ld changed to Order T%ld\n", prefix.c_str(),
                      long(number), long(t));
        log << line;
        // Remembered so that payments later in this import that name the old invoice are pointed
        // at its new number.
        renumbered_[doc_name(prefix, number)] = {"T", t};
        prefix = "T";
        number = t;
        put_text(p, post::DOCPREFIX, post::DOCPREFIX_LEN, prefix);
        put_i32(p, post::DOCNUMBER, number);
    }
    char msg[200];
    std::snprintf(msg, sizeof msg, "Inserting Postings into the %s Warehouse...%s%ld",
                  home_id_.course.c_str(), prefix.c_str(), long(number));
    app_.message(msg);
    // A new order at home is unpaid until the payments of this import are
    // applied to it; its document is the file stored below.
    put_i32(p, post::APPLIED, 0);
    put_i32(p, post::ARCHOFFSET, 0);
    put_u16(p, post::ARCHLENGTH, uint16_t(0xFFFF));
    p[post::CLOSED] = 0;
    // A failed write stops here without storing the document. A failed document store after a
    // successful write is not reported.
    if (s_.remote_record_request(kFilePostings, kOpWriteByNumber, Client::write_data(0, posting)) <
        1)
        return false;
    store_document("\\ORDERS\\" + doc_name(prefix, number) + ".ORD", doc);
    return true;
}

void Import::merge_payment(std::ofstream& log, std::string posting, std::string doc) {
    auto* p = reinterpret_cast<uint8_t*>(posting.data());
    std::string account = get_text(p, post::ACCOUNT, post::ACCOUNT_LEN);
    std::string prefix = posting_prefix(p);
    int32_t number = get_i32(p, post::DOCNUMBER);
    char line[300];
    std::snprintf(line, sizeof line, "Acct %s Payment P%s%ld - Amount: $%10.2f Time: %s",
                  account.c_str(), prefix.c_str(), long(number),
                  get_i32(p, post::FULLAMOUNT) / 100.0,
                  when_text(time_t(get_i32(p, post::POSTDATE))).c_str());
    log << line;
    char msg[200];
    std::snprintf(msg, sizeof msg, "Inserting Postings into the %s Warehouse...P%s%ld",
                  home_id_.course.c_str(), prefix.c_str(), long(number));
    app_.message(msg);
    // The paid invoices by their numbers at home.
    size_t entries = std::min(doc.size() / alloc::SIZE, alloc::MAX_ENTRIES);
    doc.resize(entries * alloc::SIZE);
    std::vector<std::string> converted;
    for (size_t i = 0; i < entries; i++) {
        auto* e = reinterpret_cast<uint8_t*>(doc.data()) + i * alloc::SIZE;
        std::string inv_prefix = get_text(e, alloc::DOCPREFIX, alloc::DOCPREFIX_LEN);
        int32_t inv_number = get_i32(e, alloc::DOCNUMBER);
        std::string name = doc_name(inv_prefix, inv_number);
        auto moved = renumbered_.find(name);
        if (moved != renumbered_.end()) {
            inv_prefix = moved->second.first;
            inv_number = moved->second.second;
            put_text(e, alloc::DOCPREFIX, alloc::DOCPREFIX_LEN, inv_prefix);
            put_i32(e, alloc::DOCNUMBER, inv_number);
        }
        std::string rec;
        int32_t at = find_posting(posting_key_by_number(inv_prefix, inv_number), &rec);
        // One missing invoice drops the whole payment: nothing is written, and only the error line
        // is logged.
        if (at < 1) {
            log << "  Error in Payment - Invoice not found - " << name << "\n";
            return;
        }
        // Each entry now carries the invoice's home record number, which the apply request uses.
        put_i32(e, alloc::INVOICE, at);
        converted.push_back(doc_name(inv_prefix, inv_number));
    }
    for (const std::string& c : converted)
        log << "  Imported Invoice Record converted in Payment File - " << c << "\n";
    put_i32(p, post::ARCHOFFSET, 0);
    put_u16(p, post::ARCHLENGTH, uint16_t(0xFFFF));
    p[post::CLOSED] = 0;
    int32_t at =
        s_.remote_record_request(kFilePostings, kOpWriteByNumber, Client::write_data(0, posting));
    if (at < 1) return;
    std::string name = "\\PAYMENTS\\" + payment_doc_name(prefix, number) + ".PAY";
    if (!store_document(name, doc)) return;
    // The apply request is the stored file's name, a zero, then the payment's 4-byte record
    // number.
    std::string apply = name;
    apply.push_back('\0');
    std::string recno(4, '\0');
    put_i32(recno.data(), 0, at);
    s_.remote_record_request(kFilePostings, kOpApplyPayment, apply + recno);
}

void Import::merge_postings(std::ofstream& log) {
    log << "\nNew or Updated Orders - \n\n";
    char msg[200];
    std::snprintf(msg, sizeof msg, "Inserting Orders into the %s Warehouse...Wait",
                  home_id_.course.c_str());
    app_.message(msg);
    // Postings and documents are read in step. Each posting takes the next ARCHLENGTH bytes of the
    // document file, so lengths 100, 0 and 50 take bytes 0–99, nothing, and 100–149.
    std::string posts = read_all(local_file(kPostings, ".DAT"));
    std::string docs = read_all(local_file(kOrders, ".DAT"));
    size_t n = posts.size() / post::SIZE;
    size_t at = 0;
    std::string last_account;
    int stop = kill_after();
    for (size_t i = 0; i < n; i++) {
        std::string rec = posts.substr(i * post::SIZE, post::SIZE);
        const auto* p = reinterpret_cast<const uint8_t*>(rec.data());
        // The document length the exporting server put in ARCHLENGTH; a
        // length past the file's end takes what is there.
        size_t len = get_u16(p, post::ARCHLENGTH);
        // An oversized length counts as no document and does not advance the position.
        if (len > kBlockOrders) len = 0;
        if (at + len > docs.size()) len = docs.size() > at ? docs.size() - at : 0;
        std::string doc = docs.substr(at < docs.size() ? at : docs.size(), len);
        at += len;
        std::string account = get_text(p, post::ACCOUNT, post::ACCOUNT_LEN);
        // Open items are recomputed whenever the account changes, which relies on the postings
        // arriving grouped by account. The last account is recomputed after the loop.
        if (!last_account.empty() && account != last_account) recompute(last_account);
        last_account = account;
        if (p[post::POSTTYPE] == post::TYPE_ORDER) {
            merge_order(log, rec, doc);
        } else if (p[post::POSTTYPE] == post::TYPE_PAYMENT) {
            merge_payment(log, rec, doc);
        }
        // Flushed after every posting, so the log shows how far a stopped merge got.
        log.flush();
        if (++merged_ == stop) ::kill(::getpid(), SIGKILL);
    }
    recompute(last_account);
    if (n == 0) log << "  No New Orders retrieved\n";
}

void Import::merge(bool fresh) {
    char msg[200];
    // Only a fresh import tells the other site its exchange was taken (days 0) and returns home. A
    // resumed one is still connected at home.
    if (fresh) {
        std::snprintf(msg, sizeof msg, "Import is successful from Warehouse %s...Wait",
                      other_.c_str());
        app_.message(msg);
        std::string req = exchange_request(kExchangeTaken, 0);
        s_.request(kCodeExchange, req.data(), req.size());
        back_home();
    } else {
        app_.message(kTextCannotMerge, Tone::warning);
        app_.pause(2000);
    }
    app_.show_page_named(kPageDisconnected);
    // A fresh fetch left .TMP files; renaming them to .DAT makes them the resume marker checked in
    // run(). On a resume the .DAT files are already there.
    for (const ExchangeFile* f : {&kPostings, &kOrders, &kAccounts}) {
        std::string tmp = local_file(*f, ".TMP");
        if (exists(tmp)) std::rename(tmp.c_str(), local_file(*f, ".DAT").c_str());
    }
    std::ofstream log(kImportLog, std::ios::binary | std::ios::trunc);
    time_t now = time(nullptr);
    struct tm lt {};
    localtime_r(&now, &lt);
    char date[40];
    std::snprintf(date, sizeof date, "%02d-%02d-%04d", lt.tm_mon + 1, lt.tm_mday,
                  lt.tm_year + 1900);
    log << "Import Log from Warehouse " << other_ << ", Date: " << date << "\n\n";
    log << "New or Updated Accounts - \n\n";
    merge_accounts(log);
    merge_postings(log);
    // The .DAT files are removed only after both merges finish, so an interrupted merge is resumed
    // by the next import.
    for (const ExchangeFile* f : {&kPostings, &kOrders, &kAccounts})
        unlink(local_file(*f, ".DAT").c_str());
    log.close();
    screen::run_program(app_.engine(), true, "notepad.exe", {kImportLog});
}

void Import::run() {
    if (!choose_warehouse()) return;
    std::string text;
    int days = app_.show_page_and_wait_hot(kPageImportDays, 1, &text);
    // Zero, a negative day count and 65535 cancel the import.
    if (days <= 0 || days == 65535) return;
    days_ = days;
    home_id_ = s_.identity();
    home_site_ = s_.site();
    ::mkdir(kFolder, 0755);
    // The accounts .DAT file only exists when an earlier merge did not finish, so that merge is
    // rerun before anything new is fetched.
    if (exists(local_file(kAccounts, ".DAT"))) {
        merge(false);
        return;
    }
    if (!connect_other()) return;
    if (!fetch(kExchangeOrders, kPostings, "Order Postings")) return;
    if (!fetch(kExchangeAccounts, kAccounts, "Accounts")) return;
    merge(true);
}

void Import::upload() {
    // Uploading is offered only when the export page exists on the host.
    if (!exists(host_path(kPageExportIt))) return;
    std::string text;
    int choice = app_.show_page_and_wait_hot(kPageExportIt, 1, &text);
    if (choice == 65535 || choice <= 0) return;
    if (choice == 1) {
        // The warehouse exports its inventory to its diskette.
        s_.remote_record_request(kFileVardb, kOpInventoryExchange, std::string(1, '\1'));
        return;
    }
    int option = app_.show_page_and_wait_hot(kPageImportHow, 1, &text);
    if (option <= 0 || option == 65535) return;
    app_.message("Sending the Inventory File to the Warehouse...Please wait");
    std::string zip_path = host_path("a:\\INV.ZIP");
    // An empty host path or a missing file stops the upload, with the warning shown for 3 s.
    if (zip_path.empty() || !exists(zip_path)) {
        app_.message("No Inventory File was found on the Diskette, please Export first!",
                     Tone::warning);
        app_.pause(3000);
        return;
    }
    std::string zip = read_all(zip_path);
    // A stored file keeps bytes past what is written: an older, longer copy
    // is removed first.
    std::string none;
    s_.file_transfer("\\IMPEXP\\INV.ZIP", kCodeFileStore, &none, 0, 1);
    // Sends the zip in numbered blocks from 1; a zip 2.5 blocks long goes as blocks 1, 2 and 3. An
    // empty zip sends no block, and any failed block ends the upload.
    for (uint32_t block = 1; size_t(block - 1) * kBlockInventory < zip.size(); block++) {
        std::string part = zip.substr(size_t(block - 1) * kBlockInventory, kBlockInventory);
        if (s_.file_transfer("\\IMPEXP\\INV.ZIP", kCodeFileStore, &part, kBlockInventory, block) <
            0)
            return;
    }
    app_.message("System is LOCKED, Inventory being updated!...Please wait");
    // A zero byte followed by the chosen option; choice 1 above sent a single byte 1.
    std::string req = {'\0', char(uint8_t(option))};
    s_.remote_record_request(kFileVardb, kOpInventoryExchange, req);
    std::string report;
    // A report that cannot be fetched is written as an empty file.
    if (!s_.fetch_file("\\report.txt", kBlockInventory, &report)) report.clear();
    std::ofstream(host_path("REPORT.TXT").empty() ? "REPORT.TXT" : host_path("REPORT.TXT"),
                  std::ios::binary)
        << report;
    screen::run_program(app_.engine(), true, "notepad.exe", {"report.txt"});
}

}  // namespace

// Each entry point builds its own Import, so no state carries over from one run to the next.
void import_from_warehouse(App& app) { Import(app).run(); }

void run_warehouse_import(App& app) { import_from_warehouse(app); }

void run_inventory_upload(App& app) { upload_inventory(app); }

void upload_inventory(App& app) { Import(app).upload(); }

}  // namespace pb::client
