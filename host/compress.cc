// The document archive: the archive pass that takes order and payment
// documents into qxbarch and keeps the closed flags (command 17), the
// compress that rewrites qxbarch without dead bytes (command 18), and the
// booking of an order's quantities into the inventory table (command 21).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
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

// Moves order and payment documents out of their own files into the archive file, keeps each
// document posting's closed flag up to date, rewrites the archive without bytes no posting points
// at, and books an order's line quantities into the month's stock table. The archive pass and the
// compress both call compress_recover first, so a compress that stopped part way is finished or
// dropped before the archive is read. The compress writes a new archive to a temporary file and
// writes a map of each posting's new offset, length and closed flag. It makes the map durable,
// swaps the archive in by rename, and only then applies the map to the postings and removes the
// document files it took in. An archive length of -1 in a posting marks a document still held in
// its own file.
constexpr int64_t kClosedAfter = 2592000;  // 30 days

bool is_document_posting(const uint8_t* p) {
    return p[post::POSTTYPE] == post::TYPE_ORDER || p[post::POSTTYPE] == post::TYPE_PAYMENT;
}

// An order counts as closed when its applied amount is within 99 of its net amount either way; net
// 10000 and applied 9950 leave a gap of 50 and close it, while a gap of 100 does not. The
// difference is taken in 64 bits so it cannot overflow.
bool order_closed(const uint8_t* p) {
    return std::llabs(int64_t(get_i32(p, post::NETAMOUNT)) - get_i32(p, post::APPLIED)) < 100;
}

// A payment closes once its posting date lies more than kClosedAfter seconds before host_now;
// amounts play no part.
bool payment_closed(const HostState& h, const uint8_t* p) {
    return int64_t(get_i32(p, post::POSTDATE)) + kClosedAfter < host_now(h);
}

// Returns -1 when the file cannot be stat'ed, so a missing file is told apart from an empty one.
int64_t size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// Flushes the directory's entries so a rename or a new file inside it survives a crash; false when
// the directory cannot be opened or synced.
bool sync_dir(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// Writes a whole small file and, when the host writes durably, syncs it.
bool write_whole(const HostState& h, const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = std::fflush(f) == 0 && ok;
    if (ok && h.sync_writes) ok = fdatasync(fileno(f)) == 0;
    // The file is closed on every path, and a failed close fails the write too.
    return std::fclose(f) == 0 && ok;
}

// Stores the archive fields and closed flags of a compress map into the
// postings; the posting file reaches the disk once, at the end.
void apply_map(HostState& h, const std::vector<uint8_t>& map) {
    // The entry count comes from the map's size; both callers pass only maps whose size is the
    // header plus whole entries, so every entry lies inside the buffer.
    size_t count = (map.size() - cmap::HEADER) / cmap::ENTRY;
    std::vector<uint8_t> p(post::SIZE);
    int32_t last = -1;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = map.data() + cmap::HEADER + i * cmap::ENTRY;
        int32_t n = get_i32(e, cmap::RECNO);
        // A record that cannot be read is passed over and keeps its old archive fields.
        if (!read_posting(h, n, p.data())) continue;
        put_i32(p.data(), post::ARCHOFFSET, get_i32(e, cmap::ARCHOFFSET));
        put_i16(p.data(), post::ARCHLENGTH, get_i16(e, cmap::ARCHLENGTH));
        p[post::CLOSED] = e[cmap::CLOSED];
        if (record_write(postings_file(h), p.data(), n, post::SIZE, false)) last = n;
    }
    // last holds the record written most recently, or -1 when none was written, in which case
    // nothing is synced; writing that one record back through write_posting is what syncs the
    // posting file.
    if (last > 0 && h.sync_writes && read_posting(h, last, p.data()))
        write_posting(h, last, p.data());
}

// Builds a log label from the posting's prefix and document number, ending in .PAY for a payment
// and .ORD for anything else.
std::string doc_label(const uint8_t* p) {
    std::string prefix = posting_prefix(p);
    int32_t n = get_i32(p, post::DOCNUMBER);
    return p[post::POSTTYPE] == post::TYPE_PAYMENT ? payment_doc_name(prefix, n) + ".PAY"
                                                   : order_doc_name(prefix, n) + ".ORD";
}

}  // namespace

void archive_pass(HostState& h) {
    // A compress left unfinished is settled first, so the offsets in the postings match the
    // archive file before anything is appended.
    compress_recover(h);
    const std::string& arch = host_file(h, kArchiveName);
    // O_CREAT makes an empty archive when none exists; the descriptor is closed at once because
    // appends go through bytes_append.
    int fd = open(arch.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    close(fd);
    std::vector<uint8_t> p(post::SIZE), doc;
    // Accounts with written-off orders are gathered in a set, so each account's open items are
    // recomputed once after the loop, however many of its orders closed.
    std::set<std::string> written_off;
    // The walk ends at the first posting that cannot be read.
    for (int32_t n = 1; n <= kMaxRecordNumber && read_posting(h, n, p.data()); ++n) {
        if (!is_document_posting(p.data())) continue;
        bool rewrite = false;
        uint8_t closed = 0;
        if (p[post::POSTTYPE] == post::TYPE_PAYMENT) {
            closed = payment_closed(h, p.data()) ? 1 : 0;
        } else {
            closed = order_closed(p.data()) ? 1 : 0;
            // An order newly found closed with a remainder has its applied amount set to its net
            // amount; with net 10000 and applied 9950, the 50 left over is written off.
            if (closed && !p[post::CLOSED] &&
                get_i32(p.data(), post::APPLIED) != get_i32(p.data(), post::NETAMOUNT)) {
                put_i32(p.data(), post::APPLIED, get_i32(p.data(), post::NETAMOUNT));
                written_off.insert(get_text(p.data(), post::ACCOUNT, post::ACCOUNT_LEN));
            }
        }
        // The posting is rewritten only when its closed flag or its archive fields change.
        if (closed != p[post::CLOSED]) {
            p[post::CLOSED] = closed;
            rewrite = true;
        }
        std::string file;
        // Length -1 marks a document not yet archived; it is read from its own file and appended
        // at the archive's current end.
        if (get_i16(p.data(), post::ARCHLENGTH) == -1) {
            file = posting_doc_file(h, p.data());
            DocStatus st = read_doc_file(file, &doc);
            if (st == DocStatus::ok || st == DocStatus::empty) {
                int64_t off = site_file_size(arch);
                // The bound keeps offset plus length inside a signed 32-bit offset; an empty
                // document records the current offset with length 0 and appends nothing.
                if (off >= 0 && off <= INT32_MAX - int64_t(doc.size()) &&
                    (doc.empty() || bytes_append(arch, doc.data(), doc.size(), h.sync_writes))) {
                    put_i32(p.data(), post::ARCHOFFSET, int32_t(off));
                    put_i16(p.data(), post::ARCHLENGTH, int16_t(doc.size()));
                    rewrite = true;
                } else {
                    // Clearing file keeps the document file on disk, since the posting got no
                    // archive copy.
                    file.clear();
                }
            } else {
                if (st == DocStatus::too_large)
                    host_log(h, "archive: " + doc_label(p.data()) +
                                    " is longer than 21600 bytes; left as a file");
                file.clear();  // tried again on the next pass
            }
        }
        // The posting names its archived copy on disk before the file goes.
        if (rewrite && !write_posting(h, n, p.data())) continue;
        // file is non-empty only for a document appended on this pass, and the length check keeps
        // a posting still at -1 from losing its file.
        if (!file.empty() && get_i16(p.data(), post::ARCHLENGTH) >= 0) site_file_remove(file);
    }
    for (const std::string& name : written_off) recompute_open_items(h, name, -1);
}

void compress_archive(HostState& h, int stop_after) {
    // Settles an earlier unfinished compress, so its map and temporary file do not mix with this
    // run's.
    compress_recover(h);
    const std::string log_path = host_file(h, "compress.res");
    // compress.res is truncated on each run and gets either a failure line or the list of empty
    // and failed documents.
    FILE* log = std::fopen(log_path.c_str(), "w");
    if (!log) return;
    const std::string& ppath = postings_file(h);
    // Access to the postings and the archive is checked before any temporary file exists, so these
    // failures leave nothing to clean up.
    if (access(ppath.c_str(), R_OK | W_OK) != 0) {
        std::fputs("Compress Failed - Unable to access the qxbpost file\n", log);
        std::fclose(log);
        return;
    }
    const std::string& arch = host_file(h, kArchiveName);
    int afd = open(arch.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (afd < 0) {
        std::fputs("Compress Failed - Unable to access the qxbarch file\n", log);
        std::fclose(log);
        return;
    }
    close(afd);
    const std::string tmp = resolve_below(h.site_dir, "qxbtemp");
    const std::string map_path = resolve_below(h.site_dir, kCompressMapName);
    FILE* out = std::fopen(tmp.c_str(), "wb");
    if (!out) {
        std::fputs("Compress Failed - Unable to create and access a temporary qxbtemp file\n", log);
        std::fclose(log);
        return;
    }
    // When debug.ok exists, zero-length archived documents are reported as well.
    const bool debug = access(host_file(h, "debug.ok").c_str(), F_OK) == 0;
    bool headed = false;
    // The heading goes out before the first reported line only, so a run with nothing to report
    // leaves the log empty.
    auto report = [&](const std::string& line) {
        if (!headed)
            std::fputs("The following Orders or Payments items were empty or had errors -\n", log);
        headed = true;
        std::fputs(line.c_str(), log);
    };

    // The new postings are kept until the new archive is on disk; document
    // files go only after both.
    struct Update {
        int32_t n;
        std::vector<uint8_t> rec;
    };
    // updates holds each document posting with its new archive fields in record order; taken_files
    // holds the document files that the new archive absorbed.
    std::vector<Update> updates;
    std::vector<std::string> taken_files;
    std::vector<uint8_t> p(post::SIZE), doc;
    int64_t out_size = 0;
    // old_arch may be null and old_size -1 when the archive cannot be opened or stat'ed;
    // read_range receives both.
    FILE* old_arch = std::fopen(arch.c_str(), "rb");  // read once, range by range
    const int64_t old_size = size_of(arch);
    bool failed = false;
    for (int32_t n = 1; n <= kMaxRecordNumber && read_posting(h, n, p.data()); ++n) {
        if (!is_document_posting(p.data())) continue;
        const bool pay = p[post::POSTTYPE] == post::TYPE_PAYMENT;
        const std::string prefix = posting_prefix(p.data());
        const long number = get_i32(p.data(), post::DOCNUMBER);
        char line[160];
        if (pay) {
            // A payment's flag is only ever set here, never cleared, while an order's flag is
            // recomputed both ways.
            if (payment_closed(h, p.data())) p[post::CLOSED] = 1;
        } else {
            p[post::CLOSED] = order_closed(p.data()) ? 1 : 0;
        }
        int16_t len = get_i16(p.data(), post::ARCHLENGTH);
        // A document still in its own file is copied to the new archive at the running end, which
        // out_size tracks.
        if (len == -1) {
            std::string file = posting_doc_file(h, p.data());
            DocStatus st = read_doc_file(file, &doc);
            if (st == DocStatus::ok) {
                put_i32(p.data(), post::ARCHOFFSET, int32_t(out_size));
                put_i16(p.data(), post::ARCHLENGTH, int16_t(doc.size()));
                if (std::fwrite(doc.data(), 1, doc.size(), out) != doc.size()) failed = true;
                out_size += int64_t(doc.size());
                taken_files.push_back(file);
            } else if (st == DocStatus::too_large) {
                // Kept as a file: it is reported, never cut short.
                std::snprintf(line, sizeof line,
                              pay ? "  P%s%ld.PAY - error too large or empty - %ld\n"
                                  : "  %s%ld.ORD - error too large or empty - %ld\n",
                              prefix.c_str(), number, number);
                report(line);
                // Length 0 with no bytes written leaves the document out of the new archive.
                put_i16(p.data(), post::ARCHLENGTH, 0);
            } else {
                std::snprintf(line, sizeof line,
                              pay ? "  P%s%ld.PAY - empty\n" : "  %s%ld.ORD - empty\n",
                              prefix.c_str(), number);
                report(line);
                put_i16(p.data(), post::ARCHLENGTH, 0);
                // Only an empty file is queued for removal; a file that could not be read stays
                // where it is.
                if (st == DocStatus::empty) taken_files.push_back(file);
            }
        } else {
            DocStatus st = DocStatus::empty;
            // Archived documents of length 1 to kMaxDocument are copied from the old archive;
            // length 0 counts as empty and any other length as too large.
            if (len >= 1 && len <= int16_t(kMaxDocument))
                st = read_range(old_arch, old_size, get_i32(p.data(), post::ARCHOFFSET), len, &doc);
            else if (len != 0)
                st = DocStatus::too_large;
            // Offsets are packed: documents of 100, 0 and 250 bytes, in that order, get offsets 0,
            // unchanged and 100, and out_size ends at 350.
            if (st == DocStatus::ok) {
                put_i32(p.data(), post::ARCHOFFSET, int32_t(out_size));
                if (std::fwrite(doc.data(), 1, doc.size(), out) != doc.size()) failed = true;
                out_size += int64_t(doc.size());
            } else {
                // Zero-length documents are reported only in debug mode; every other failure is
                // always reported.
                if (len != 0 || debug) {
                    std::snprintf(line, sizeof line,
                                  pay ? "  P%s%ld.PAY - error too large or empty - %ld\n"
                                      : "  %s%ld.ORD - error too large or empty - %ld\n",
                                  prefix.c_str(), number, number);
                    report(line);
                }
                put_i16(p.data(), post::ARCHLENGTH, 0);
            }
        }
        // The whole posting is kept, with its new closed flag, to build the map.
        updates.push_back({n, p});
    }
    if (old_arch) std::fclose(old_arch);
    // A failed write, flush, sync or close of the temporary archive fails the whole compress.
    if (std::fflush(out) != 0) failed = true;
    if (!failed && h.sync_writes && fdatasync(fileno(out)) != 0) failed = true;
    if (std::fclose(out) != 0) failed = true;
    std::vector<uint8_t> map;
    if (!failed) {
        // The map is a header with magic and entry count, followed by one entry per posting with
        // record number, new offset, length and closed flag.
        map.resize(cmap::HEADER + updates.size() * cmap::ENTRY);
        std::memcpy(map.data(), cmap::MAGIC, 4);
        put_i32(map.data(), cmap::COUNT, int32_t(updates.size()));
        for (size_t i = 0; i < updates.size(); ++i) {
            uint8_t* e = map.data() + cmap::HEADER + i * cmap::ENTRY;
            put_i32(e, cmap::RECNO, updates[i].n);
            put_i32(e, cmap::ARCHOFFSET, get_i32(updates[i].rec.data(), post::ARCHOFFSET));
            put_i16(e, cmap::ARCHLENGTH, get_i16(updates[i].rec.data(), post::ARCHLENGTH));
            e[cmap::CLOSED] = updates[i].rec[post::CLOSED];
        }
        // The map is written under a .new name and renamed, so the map path holds either a
        // complete map or none.
        failed = !write_whole(h, map_path + ".new", map) ||
                 std::rename((map_path + ".new").c_str(), map_path.c_str()) != 0;
    }
    // A failure before the swap removes the temporary archive and both map names, leaving the old
    // archive and the postings untouched. A new archive past INT32_MAX bytes also counts as a
    // failure, because offsets are stored in 32 bits.
    if (failed || out_size > INT32_MAX) {
        std::fputs("Compress Failed - Unable to create and access a temporary qxbtemp file\n", log);
        std::remove(tmp.c_str());
        std::remove((map_path + ".new").c_str());
        std::remove(map_path.c_str());
        std::fclose(log);
        return;
    }
    // Syncing the directory makes the map's rename durable before the archive is swapped.
    if (h.sync_writes) sync_dir(h.site_dir);
    // Stopping here leaves the map and the temporary archive both on disk, which compress_recover
    // treats as a swap that never happened and drops.
    if (stop_after == 1) {
        std::fclose(log);
        return;
    }
    // The complete new archive takes the old one's place in one step; from
    // here on the map finishes the postings should the host stop.
    if (std::rename(tmp.c_str(), arch.c_str()) != 0) {
        std::fputs("Compress Failed - Unable to access the qxbarch file\n", log);
        std::remove(tmp.c_str());
        std::remove(map_path.c_str());
        std::fclose(log);
        return;
    }
    if (h.sync_writes) sync_dir(h.site_dir);
    // Stopping here leaves the map without the temporary file, which compress_recover applies to
    // the postings.
    if (stop_after == 2) {
        std::fclose(log);
        return;
    }
    // The map is removed only after it is applied, and document files only after that; a stop
    // before the map's removal applies it again on the next recover.
    apply_map(h, map);
    std::remove(map_path.c_str());
    for (const std::string& f : taken_files) std::remove(f.c_str());
    std::fclose(log);
}

void compress_recover(HostState& h) {
    const std::string map_path = resolve_below(h.site_dir, kCompressMapName);
    const std::string tmp = resolve_below(h.site_dir, "qxbtemp");
    // A .new map was never renamed into place, so it is always discarded.
    std::remove((map_path + ".new").c_str());
    FILE* f = std::fopen(map_path.c_str(), "rb");
    if (!f) {
        std::remove(tmp.c_str());  // a compress that stopped before its map: the old archive stands
        return;
    }
    // The map is read whole into memory before it is judged.
    std::vector<uint8_t> map;
    uint8_t buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) map.insert(map.end(), buf, buf + got);
    std::fclose(f);
    // With both the map and the temporary archive present, the swap never happened; the old
    // archive still matches the postings, so the temporary file is dropped along with the map.
    if (access(tmp.c_str(), F_OK) == 0) {
        // The new archive never took the old one's place.
        host_log(h,
                 "compress: an unfinished compress is dropped; the archive is the one before it");
        std::remove(tmp.c_str());
    } else if (map.size() >= cmap::HEADER && std::memcmp(map.data(), cmap::MAGIC, 4) == 0 &&
               get_i32(map.data(), cmap::COUNT) >= 0 &&
               map.size() ==
                   cmap::HEADER + size_t(get_i32(map.data(), cmap::COUNT)) * cmap::ENTRY) {
        // The map is applied only with matching magic and a size of exactly HEADER plus COUNT
        // entries; a count of 2 needs HEADER + 2*ENTRY bytes, so apply_map stays inside the
        // buffer.
        host_log(h,
                 "compress: finishing the postings of a compress that stopped after its archive "
                 "was replaced");
        apply_map(h, map);
    } else {
        host_log(h, "compress: its map is damaged; run the site check");
    }
    // The map is removed in every case, so a given map is recovered at most once.
    std::remove(map_path.c_str());
}

// Books each stock line of an order's document into the in-memory month table and writes the table
// once at the end; direction 1 takes quantities out of live stock, and any other value puts them
// back.
void order_to_inventory(HostState& h, const uint8_t* order, int direction) {
    std::vector<uint8_t> doc;
    // A missing or empty document books nothing and is not logged; any other read failure is
    // logged.
    DocStatus st = read_posting_doc(h, order, false, &doc);
    std::string label = doc_label(order);
    if (st != DocStatus::ok) {
        if (st != DocStatus::missing && st != DocStatus::empty)
            host_log(h, "inventory booking: document of " + label + " cannot be used");
        return;
    }
    const int64_t now = host_now(h);
    size_t lines = order_line_count(doc.data(), doc.size());
    for (size_t i = 0; i < lines; ++i) {
        // Lines are fixed-size records laid end to end from the start of the document.
        const uint8_t* l = doc.data() + i * orderline::SIZE;
        uint32_t ref = get_be32(l, orderline::STOCKREF);
        // A reference whose top byte is 0 marks a line with no stock item, which is skipped
        // without a log line.
        if ((ref >> 24) == 0) continue;
        uint32_t off = stock_ref_offset(ref);
        // The copy made when the line was priced is the quantity sold.
        float qty = get_f32(l, orderline::QTYCOPY);
        // A line with an invalid reference, an offset outside the table, or a quantity that is not
        // finite or exceeds 1e7 in size is logged and skipped; the rest of the order is still
        // booked.
        if ((ref >> 24) != stock::REF_VALID || !stock_offset_ok(off) || !std::isfinite(qty) ||
            std::fabs(qty) > 1e7f) {
            host_log(h, "inventory booking: line " + std::to_string(i + 1) + " of " + label +
                            " has a bad stock reference or quantity; skipped");
            continue;
        }
        uint8_t* e = h.inventory + off;
        // With direction 1, LIVE 50, MONTH 10 and quantity 3, LIVE becomes 47 and MONTH 13; a
        // quantity of 2.5 gives LIVE 47.5, truncated to 47.
        double sign = direction == 1 ? -1.0 : 1.0;
        double live = double(get_i32(e, stock::LIVE)) + sign * qty;
        double month = double(get_i32(e, stock::MONTH)) - sign * qty;
        put_i32(e, stock::LIVE, int32_t(std::trunc(live)));
        put_i32(e, stock::MONTH, int32_t(std::trunc(month)));
        // SALETIME takes host_now cut to 32 bits.
        put_u32(e, stock::SALETIME, uint32_t(now));
    }
    // The month table is written even when no line was booked.
    write_inventory_month(h);
}

}  // namespace pb
