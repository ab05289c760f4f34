// Inventory brought in from outside: the restock from the accounting
// product's export (command 20) and the inventory import from the exchange
// folder (command 22). Both log to a text file of the site and consume
// their input.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "business/keys.h"
#include "business/records.h"
#include "host/host.h"
#include "host/ledger.h"
#include "host/record_io.h"
#include "host/site_journal.h"
#include "platform/dos_path.h"

namespace pb {

namespace {

// Splits on every tab and keeps empty fields, so "a\t\tb" gives "a", "" and "b". A line with no
// tab gives one field, so field 0 is always there.
std::vector<std::string> tab_fields(const std::string& line) {
    std::vector<std::string> f;
    size_t pos = 0;
    while (true) {
        size_t t = line.find('\t', pos);
        f.push_back(line.substr(pos, t == std::string::npos ? std::string::npos : t - pos));
        if (t == std::string::npos) break;
        pos = t + 1;
    }
    return f;
}

// One line of at most 255 characters, without its line end; false at the
// end of the file.
bool next_line(FILE* f, std::string* line) {
    char buf[256];
    if (!std::fgets(buf, sizeof buf, f)) return false;
    *line = buf;
    // When fgets filled the buffer without reaching a newline, the rest of that line is skipped,
    // so the next call starts at the following line.
    if (line->size() == 255 && line->back() != '\n') {
        int c;  // the rest of an over-long line is not read
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
    }
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
    return true;
}

bool begins(const std::string& s, const char* with) {
    // compare clips at the end of s, so a text shorter than the prefix does not match.
    return s.compare(0, std::strlen(with), with) == 0;
}

// "%d/%02d/%04d" to local midnight of that day; false when it is no date.
bool parse_date(const std::string& text, int64_t* out) {
    int m = 0, d = 0, y = 0;
    char tail = 0;
    // The %c must stay unmatched: a count of 4 means something follows the year, so "3/5/2024x" is
    // refused.
    if (std::sscanf(text.c_str(), "%d/%d/%d%c", &m, &d, &y, &tail) != 3) return false;
    // The year range keeps the seconds within the unsigned 32 bits that a stock entry stores.
    if (m < 1 || m > 12 || d < 1 || d > 31 || y < 1970 || y > 2105) return false;
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    // With tm_isdst at -1, mktime decides daylight saving itself, so the result is local midnight
    // in summer and in winter.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    if (t == time_t(-1)) return false;
    *out = int64_t(t);
    return true;
}

// A quantity with its commas ignored: "1,200" is 1200.
int parse_quantity(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c != ',') digits += c;
    // strtol stops at the first non-digit and gives 0 for empty text, so a missing quantity field
    // counts as 0 units.
    return int(std::strtol(digits.c_str(), nullptr, 10));
}

// The stock entry of an inventory item, or nullptr when its reference does
// not address one.
uint8_t* item_entry(HostState& h, const uint8_t* item) {
    uint32_t ref = get_be32(item, inv::STOCKREF);
    uint32_t off = stock_ref_offset(ref);
    // The reference is used only when its top byte is stock::REF_VALID and its offset lies inside
    // the stock block.
    if ((ref >> 24) != stock::REF_VALID || !stock_offset_ok(off)) return nullptr;
    return h.inventory + off;
}

// A new item stored under its key as the keyed write stores it: its second
// key, a fresh stock entry holding the quantity received, the record
// appended and its key entered. Returns the record number or -1.
int32_t keyed_write_item(HostState& h, const std::string& key, uint8_t* rec) {
    const std::string& ipath = host_file(h, record_file(kFileInventory)->name);
    // A new item takes the number one past the last whole record. Its stock entry sits at (n - 1)
    // * ENTRY_SIZE, so record 3 uses the third entry.
    int32_t n = int32_t(record_count(ipath, inv::SIZE) + 1);
    uint32_t off = uint32_t(n - 1) * stock::ENTRY_SIZE;
    // The room check comes before any key, entry or record is touched, so a refused item leaves
    // nothing behind.
    if (n > int32_t(stock::ENTRIES) || !stock_offset_ok(off)) {
        host_log(h, "import: no stock entry left for item " + key);
        return -1;
    }
    std::string second = get_text(rec, inv::SECONDKEY, inv::SECONDKEY_LEN);
    if (!second.empty()) key_insert(h, second, n, false);
    put_be32(rec, inv::STOCKREF, make_stock_ref(off));
    uint8_t* e = h.inventory + off;
    std::memset(e, 0, stock::ENTRY_SIZE);
    // The quantity received moves into the entry's live count and is cleared in the record, so it
    // is not counted a second time.
    put_u32(e, stock::LIVE, get_u32(rec, inv::RECEIVED));
    put_u32(e, stock::RESTOCKTIME, uint32_t(host_now(h)));
    put_u32(rec, inv::RECEIVED, 0);
    // The stock block is saved before the record is written.
    write_inventory_month(h);
    int32_t r = record_write(ipath, rec, n, inv::SIZE, h.sync_writes) ? n : -1;
    // The main key is entered only after the record is on file, so a lookup never gets a record
    // number beyond the file.
    if (r > 0 && !key_insert(h, key, n, false)) r = -1;
    // Pending key changes are flushed whether or not the write succeeded.
    key_flush(h);
    return r;
}

}  // namespace

// Reads export.txt line by line with a small state machine. State 0 expects the "Inventory"
// heading, state 1 an item line, state 2 a transaction of that item, and state 3 the line after a
// transaction. State 99 ends the loop. Restocks change the in-memory stock entries, which are
// saved once at the end.
void restock_import(HostState& h) {
    const std::string in_path = resolve_below(h.site_dir, "export.txt");
    FILE* in = std::fopen(in_path.c_str(), "r+");
    // With no export there is no log either; a log that cannot be opened leaves the export in
    // place.
    if (!in) return;
    FILE* log = std::fopen(host_file(h, "export.res").c_str(), "w");
    if (!log) {
        std::fclose(in);
        return;
    }
    time_t now = time_t(host_now(h));
    char stamp[64];
    ctime_r(&now, stamp);
    // The text from ctime_r ends in a newline, so the heading line ends with the date.
    std::fprintf(log, "\nInventory Received From Quicken on %s", stamp);

    const std::string& ipath = host_file(h, record_file(kFileInventory)->name);
    std::vector<uint8_t> item(inv::SIZE);
    std::string line, code;
    uint8_t* entry = nullptr;
    int state = 0;
    next_line(in, &line);  // the heading
    while (state != 99 && next_line(in, &line)) {
        // Checked before the generic "Total" test below, because "Total Inventory" also begins
        // with "Total".
        if (state >= 2 && begins(line, "Total Inventory")) {
            state = 99;  // the list ends, also after an item without transactions
            continue;
        }
        if (state >= 2) {
            if (begins(line, "Total")) {
                state = 1;  // the next line names the next item
                continue;
            }
            // Any line after a transaction that is not a total is one more transaction of the same
            // item.
            state = 2;  // another transaction of the same item
        }
        if (state == 0) {
            if (!begins(line, "Inventory")) {
                std::fprintf(log,
                             "File does not contain the proper format for inventory import\n%s\n",
                             line.c_str());
                state = 99;
                continue;
            }
            state = 1;
            continue;
        }
        if (state == 1) {
            if (begins(line, "Total Inventory")) {
                state = 99;
                continue;
            }
            // The first tab field is the item code, cut to 100 characters before it is keyed.
            code = tab_fields(line)[0];
            if (code.size() > 100) code.resize(100);
            // With the index unavailable, n is -1, the item is logged as unknown and the import
            // stops there.
            int32_t n = host_keys_ready(h) < 0 ? -1 : key_lookup(h, key_item(code));
            entry = nullptr;
            if (n > 0 && record_read(ipath, item.data(), n, inv::SIZE))
                entry = item_entry(h, item.data());
            if (!entry) {
                std::fprintf(log,
                             "File does not contain the proper format for inventory item\n%s\n",
                             line.c_str());
                state = 99;
                continue;
            }
            state = 2;
            continue;
        }
        // state 2: a transaction of the current item.
        std::vector<std::string> f = tab_fields(line);
        // The fourth tab field holds the date and the eighth the quantity; missing fields become
        // empty text and fail or count as 0.
        std::string date_field = f.size() > 3 ? f[3] : "";
        int64_t date = 0;
        // A date field of 11 or more characters is refused before parsing.
        if (date_field.size() >= 11 || !parse_date(date_field, &date)) {
            std::fprintf(log, "File does not contain the proper format for inventory date\n%s\n",
                         line.c_str());
            state = 99;
            continue;
        }
        int qty = parse_quantity(f.size() > 7 ? f[7] : "");
        // Only transactions dated after the entry's last restock are applied, so importing the
        // same export twice adds nothing. For example, with RESTOCKTIME at local midnight of
        // 3/1/2024, a transaction dated 3/1/2024 is only logged as already restocked.
        if (int64_t(get_u32(entry, stock::RESTOCKTIME)) < date) {
            // The addition is done in unsigned 32 bits, so a negative quantity lowers the live
            // count.
            put_u32(entry, stock::LIVE, get_u32(entry, stock::LIVE) + uint32_t(qty));
            put_u32(entry, stock::RESTOCKTIME, uint32_t(date));
            // The sale time is set one day (86400 seconds) before the restock date.
            put_u32(entry, stock::SALETIME, uint32_t(date - 86400));
            int32_t pending = get_i32(entry, stock::PENDING);
            // Pending stock is reduced only while it is positive, and it may end below zero.
            if (pending > 0) put_i32(entry, stock::PENDING, pending - qty);
            std::fprintf(log, "   %s - %s restocked %d units\n", date_text(int32_t(date)).c_str(),
                         code.c_str(), qty);
        } else {
            std::fprintf(log, "  %s - %s was already restocked with %d units.  NO ACTION TAKEN!\n",
                         date_text(int32_t(date)).c_str(), code.c_str(), qty);
        }
        // State 3 makes the next line be tested for a "Total" line.
        state = 3;
    }
    std::fputs("End of Quicken Import\n", log);
    std::fclose(log);
    std::fclose(in);
    // The export is removed even when a format error stopped the import part way.
    site_file_remove(in_path);
    // The restocks were made in h.inventory; this writes the stock block out once.
    write_inventory_month(h);
}

// Waits up to w.tries attempts for qxbinven, calling w.wait (or sleeping one second) between
// attempts. It then reads the file as whole inventory records, adds the unknown ones and updates
// the known ones as mode allows. The result goes to report.txt, and the input and inv.zip are
// removed.
void inventory_import(HostState& h, int mode, const ImportWait& w) {
    FILE* log = std::fopen(host_file(h, "report.txt").c_str(), "w");
    if (!log) return;
    FILE* in = nullptr;
    std::string in_path;
    // When w.tries is below 1 the loop does not run, in stays null and the no-file message is
    // logged.
    for (int attempt = 1; attempt <= w.tries; ++attempt) {
        in_path = resolve_below(h.site_dir, "impexp/qxbinven");  // may arrive under any spelling
        in = std::fopen(in_path.c_str(), "rb");
        // The last attempt does not wait.
        if (in || attempt == w.tries) break;
        if (w.wait)
            w.wait();
        else
            sleep(1);
    }
    if (!in) {
        std::fputs("There is no file to Import from, please retry this process", log);
        std::fclose(log);
        return;
    }
    const std::string& ipath = host_file(h, record_file(kFileInventory)->name);
    std::vector<uint8_t> rec(inv::SIZE), site(inv::SIZE);
    long added = 0, updated = 0;
    // Without the index no record is read, but the counts are still logged and the input is still
    // removed.
    bool keys = host_keys_ready(h) >= 0;
    // A trailing part-record shorter than inv::SIZE ends the loop and is ignored.
    while (keys && std::fread(rec.data(), 1, inv::SIZE, in) == inv::SIZE) {
        std::string code = get_text(rec.data(), inv::ITEMNUMBER, inv::ITEMNUMBER_LEN);
        std::string desc = get_text(rec.data(), inv::DESCRIPTION, inv::DESCRIPTION_LEN);
        std::string shorttext = get_text(rec.data(), inv::SHORTTEXT, inv::SHORTTEXT_LEN);
        if (code.empty()) continue;
        std::string key = key_item(code);
        int32_t n = key_lookup(h, key);
        // An item whose key is missing, or whose key names no readable record, is stored as a new
        // item.
        if (n < 1 || !record_read(ipath, site.data(), n, inv::SIZE)) {
            if (keyed_write_item(h, key, rec.data()) > 0) {
                ++added;
                std::fprintf(log,
                             "New Item %s %s %s added to Inventory, please update Bin Number\n",
                             code.c_str(), shorttext.c_str(), desc.c_str());
            }
            continue;
        }
        // Modes other than 1 and 2 only add new items and leave existing ones as they are.
        if (mode != 1 && mode != 2) continue;
        // Mode 1 refuses the update when either of the two prices is below 1.
        if (mode == 1 && (get_u32(rec.data(), inv::CHOPPRICE) < 1 ||
                          get_u32(rec.data(), inv::LENGTHPRICE) < 1)) {
            std::fprintf(log,
                         "WARNING - Moulding Item %s NOT Updated - chop or price equals ZERO\n",
                         code.c_str());
            continue;
        }
        std::memcpy(site.data() + inv::DESCRIPTION, rec.data() + inv::DESCRIPTION,
                    inv::DESCRIPTION_LEN);
        // Mode 1 copies only the 4 bytes at 66 and the 4 at 82; mode 2 copies all 32 bytes from 66
        // to 97.
        if (mode == 1) {
            std::memcpy(site.data() + 66, rec.data() + 66, 4);
            std::memcpy(site.data() + 82, rec.data() + 82, 4);
        } else {
            std::memcpy(site.data() + 66, rec.data() + 66, 32);
        }
        std::memcpy(site.data() + 98, rec.data() + 98, 8);
        std::memcpy(site.data() + 106, rec.data() + 106, 16);
        std::memcpy(site.data() + inv::UNIT, rec.data() + inv::UNIT, inv::UNIT_LEN);
        std::memcpy(site.data() + inv::FIRSTSAVED, rec.data() + inv::FIRSTSAVED, 4);
        // A record that cannot be written is neither counted nor logged.
        if (!record_write(ipath, site.data(), n, inv::SIZE, h.sync_writes)) continue;
        ++updated;
        std::fprintf(log,
                     mode == 1 ? "Moulding Item %s %s %s Updated except for Extended Pricing\n"
                               : "All fields except Bin # updated - Item %s %s %s Updated\n",
                     code.c_str(), shorttext.c_str(), desc.c_str());
    }
    std::fprintf(log, "\nItems Added - %ld, Items Updated - %ld, ", added, updated);
    std::fputs("\n\nEnd of Log", log);
    std::fclose(log);
    std::fclose(in);
    site_file_remove(in_path);
    site_file_remove(resolve_below(h.site_dir, "impexp/inv.zip"));
}

}  // namespace pb
