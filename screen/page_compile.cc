// The page walk of display page compilation.
#include "screen/page_compile.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "platform/dos_path.h"
#include "screen/block_file.h"
#include "screen/records.h"

namespace pb::screen {

namespace {

constexpr uint8_t kWalkColour = 0xE3;
// Bounds the go-to-page records followed in one walk_page call. The 65th ends the walk, so pages
// that lead to each other cannot loop forever.
constexpr int kMaxPageChanges = 64;
// The number of next_numbered_name steps next_recording tries before it gives up and returns null.
constexpr int kMaxNameTries = 1000;
// The number of scan-list requests send_scan_list sends at most. A request that returns 0 ends the
// retries early.
constexpr int kMaxScanListTries = 8;

// Closes `f` and creates the next numbered file after `name` that does not
// exist yet; the new name is left in `name`.
FILE* next_recording(FILE* f, std::string* name, bool replace) {
    // The old file is closed before any new name is tried. If no name can be created, the caller's
    // pointer becomes null and nothing stays open, although *name has still moved on.
    if (f) std::fclose(f);
    for (int i = 0; i < kMaxNameTries; i++) {
        *name = next_numbered_name(*name);
        std::string path = host_path(*name);
        if (replace) std::remove(path.c_str());
        // The "x" mode opens only a file that does not exist yet, so an existing name makes fopen
        // fail and the loop goes on to the next number. With replace, the old file is removed
        // first, so the first name tried normally succeeds.
        FILE* g = std::fopen(path.c_str(), "wbx");
        if (g) return g;
    }
    return nullptr;
}

// Holds the state of one walk_page call: the pending output run, whether hot records are still
// being added, and the running point address that field records copy. It writes into the engine's
// list and hot list and into the shared Points.
struct Walk {
    Engine& e;
    Points& p;
    int mode;
    // Taken from p.generation when the walk is built. If p.generation later differs, another walk
    // was started while this one ran (for example from run_list), so this walk's results are stale
    // and it stops.
    int generation;
    // Output bytes that have not been run yet. They are flushed when they pass kRunLimit, before a
    // go-to-page, and at the end of the walk.
    std::vector<uint8_t> run;
    // Cleared by a point record or an external-file record whose name is empty or starts with a
    // space. Nothing sets it again, so from then on no hot records are added, although drawing
    // goes on.
    bool live = true;
    // Set once any external-file record has been seen. Every later plain field record becomes a
    // sequenced field.
    bool after_external = false;
    bool stopped = false;  // a limit was reached or the page changed under us
    // The running point address and what the point information needs.
    bool have_point = false;
    // Stays kUnknownPoint until a point record sets it. Offset records add to it only while it is
    // known.
    uint32_t point = kUnknownPoint;
    int point_ref = 0;
    uint32_t offset_sum = 0;
    int sequence = 0;
    // Text class and design size, which are copied into field records. They start from the
    // engine's values and follow text-class and text-scale records.
    int cls_h, cls_v, dw, dh;
    // Hot-list offsets of 0xD8 records waiting for a position.
    std::vector<uint32_t> waiting_slots;

    // Incrementing p.generation here is what lets any walk still running further up the stack see
    // that it has been replaced.
    Walk(Engine& en, Points& pt, int m) : e(en), p(pt), mode(m), generation(++pt.generation) {
        cls_h = e.class_h;
        cls_v = e.class_v;
        dw = e.design_w;
        dh = e.design_h;
    }

    // Modes 0 and 1 draw, and modes 1 and 3 register fields with the host. walk_page folds modes 4
    // and 5 into 0 and 1 before it builds the Walk.
    bool draws() const { return mode == 0 || mode == 1; }
    bool registers() const { return mode == 1 || mode == 3; }

    // Runs the pending output (drawing modes) and keeps it in the engine's
    // list.
    void flush() {
        if (run.empty()) return;
        // The bytes go into e.list before the end byte is appended, so e.list holds the runs back
        // to back without per-run end records. walk_page appends one end record at the very end.
        e.list.insert(e.list.end(), run.begin(), run.end());
        if (draws()) {
            // The recording files also get the run without its end byte.
            for (FILE* f : {p.record_file, p.record2_file})
                if (f) std::fwrite(run.data(), 1, run.size(), f);
            run.push_back(kOpEnd);
            p.runs++;
            run_list(e, run.data(), run.size());
            // run_list may start another page walk. If it does, the generation has moved on, and
            // this walk stops instead of overwriting the newer lists.
            if (p.generation != generation) stopped = true;  // a nested page took over
        }
        run.clear();
    }

    void out(const uint8_t* r, size_t n) {
        run.insert(run.end(), r, r + n);
        // The check comes after the insert, so a run can pass the limit by one record. For
        // example, 3000 pending bytes plus a 200-byte record gives 3200, which is over 3100, so
        // all 3200 bytes run together.
        if (run.size() > kRunLimit) flush();
    }

    // Adds a hot-list record; false (and the walk stops) at a limit.
    bool hot(const uint8_t* r, size_t n) {
        // Keeps one slot free: with kHotListMax at 1000, a record is refused once 999 are present.
        if (e.hot.size() + 1 >= kHotListMax) {
            overflow("DYNAMIC ADDRESS TABLE OVERFLOW");
            return false;
        }
        // A record that would take the table's bytes past kDynamicTableMax is refused; reaching
        // the limit exactly is allowed.
        if (e.hot.table.size() + n > kDynamicTableMax) {
            overflow("DYNAMIC TABLES OVERFLOW...Vistrel Abort");
            return false;
        }
        e.hot.add(r, static_cast<int>(n));
        return true;
    }

    // Shows the message at the top-left, waits two seconds when there is a backend, and stops the
    // walk. The caller then returns false or !stopped.
    void overflow(const char* msg) {
        show_text(e, msg, 0, 0, kWalkColour);
        if (e.backend) e.backend->sleep_ms(2000);
        stopped = true;
    }

    // Runs for font-reload and clear-page records. It tells the host that a page starts, opens the
    // next numbered recording files, and drops every per-page list, so each page start begins a
    // new hot list and a new request list.
    void page_start() {
        uint8_t cmd = registers() ? kHostPageStart : kHostPageStartOther;
        host_request(e, p, cmd, nullptr, 0, false, nullptr);
        if (draws()) {
            if (p.record_on) p.record_file = next_recording(p.record_file, &p.record_name, false);
            if (p.record2_on)
                p.record2_file = next_recording(p.record2_file, &p.record2_name, false);
        }
        // Sample files replace an existing name rather than skip it. Each one starts with the book
        // name, a zero byte, the page number as decimal text and another zero byte.
        if (p.sample_on && mode != 3) {
            p.sample_file = next_recording(p.sample_file, &p.sample_name, true);
            if (p.sample_file) {
                std::string book = e.current_book();
                std::fwrite(book.c_str(), 1, book.size() + 1, p.sample_file);
                std::fprintf(p.sample_file, "%d", e.page);
                std::fputc(0, p.sample_file);
                std::fflush(p.sample_file);
            }
        }
        p.field_requests.clear();
        e.hot.clear();
        waiting_slots.clear();
        p.chart_counter = 0;
        p.point_names.clear();
        p.fonts.clear();
        p.font_counter = 0;
        // External files opened for the previous page are closed here. A failed close is only
        // reported; the list is emptied either way.
        for (FILE* f : p.external_files)
            if (f && std::fclose(f) != 0)
                show_text(e, "failed to close buffered file cmd = 129", 0, e.grid.message_row,
                          kWalkColour);
        p.external_files.clear();
    }

    void open_external(const std::string& name, const char* fmt) {
        // At most kExternalFilesMax files stay open. Beyond that, or when fopen fails, only the
        // formatted message names the file. The caller still adds the hot record.
        FILE* f = p.external_files.size() < kExternalFilesMax
                      ? std::fopen(host_path(name).c_str(), "rb")
                      : nullptr;
        if (!f) {
            char msg[200];
            std::snprintf(msg, sizeof msg, fmt, name.c_str());
            engine_message(e, msg, e.grid.message_row);
            return;
        }
        p.external_files.push_back(f);
    }

    void external_record(const std::string& name) {
        std::vector<uint8_t> r = {kOpExternalFile, static_cast<uint8_t>(name.size())};
        r.insert(r.end(), name.begin(), name.end());
        // The hot record is added only while live, but after_external is set in every case.
        if (live) hot(r.data(), r.size());
        after_external = true;
    }

    void point_record(const uint8_t* r) {
        // The record layout read here: bytes 1-4 are the identifier, byte 5 is the name length,
        // and the name starts at byte 6.
        std::string name(reinterpret_cast<const char*>(r + 6), r[5]);
        // A blank name ends liveness without touching the point state.
        if (name.empty() || name[0] == ' ') {
            live = false;
            return;
        }
        // '*F' in the identifier bytes marks an external file. The name up to its first space is
        // opened and recorded, and the point state is left as it was.
        if (r[1] == '*' && r[2] == 'F') {
            std::string file = name.substr(0, name.find(' '));
            open_external(file, "External file '%s' not found");
            external_record(file);
            return;
        }
        uint32_t v = get_be32(r, 1);
        // An '*OFFSET*' name followed only by spaces adds the identifier value to the running
        // point and to offset_sum. For example, point 1000 with offsets 4 and then 8 gives point
        // 1012 and offset_sum 12.
        if (name.compare(0, 8, "*OFFSET*") == 0 &&
            name.find_first_not_of(' ', 8) == std::string::npos) {
            if (point != kUnknownPoint) point += v;
            offset_sum += v;
        } else {
            // Any other name starts a new point: offset_sum resets to 0, and point_ref is the
            // 1-based index of the name in p.point_names.
            point = v;
            have_point = true;
            offset_sum = 0;
            p.point_names.push_back(name);
            point_ref = static_cast<int>(p.point_names.size());
            // An identifier whose first byte is 0xFF leaves the point unknown and marks the page
            // for verification.
            if (r[1] == 0xFF) {
                point = kUnknownPoint;
                p.verify_marked = true;
            }
        }
        if (!live) return;
        // The hot record is the op, the name, a zero byte and the four identifier bytes.
        std::vector<uint8_t> h = {kOpPointId};
        h.insert(h.end(), name.begin(), name.end());
        h.push_back(0);
        h.insert(h.end(), r + 1, r + 5);
        hot(h.data(), h.size());
    }

    void field_record(const uint8_t* r, int len) {
        if (!live) return;
        uint8_t f[field::RECORD_SIZE] = {};
        uint8_t op = r[0];
        // A plain field that comes after an external-file record becomes a sequenced field. Such
        // fields are numbered 1, 2, 3 and so on in walk order through the pre-increment further
        // down.
        if (op == kOpField && after_external) op = kOpFieldSequenced;
        f[field::OP] = op;
        std::memcpy(f + field::X, r + 1, 4);
        f[field::COLOUR] = r[5];
        f[field::TYPE] = r[6];
        f[field::WIDTH] = r[7];
        f[field::DECIMALS] = r[8];
        // A size of 0 leaves the field without FLAG_LIVE and keeps it out of the request list.
        int size = value_size(static_cast<char>(r[6]), r[7]);
        f[field::SIZE] = static_cast<uint8_t>(size);
        f[field::CLASS_H] = static_cast<uint8_t>(cls_h);
        f[field::CLASS_V] = static_cast<uint8_t>(cls_v);
        put_be16(f, field::DESIGN_W, dw);
        put_be16(f, field::DESIGN_H, dh);
        f[field::FONT] = r[10];
        // An element of 0 is stored as 1.
        put_be16(f, field::ELEMENT, r[9] == 0 ? 1 : r[9]);
        // A field before any point record gets kUnknownPoint and point_ref 0.
        put_be32(f, field::POINT, have_point ? point : kUnknownPoint);
        put_be16(f, field::POINT_REF, have_point ? point_ref : 0);
        put_be32(f, field::OFFSET_SUM, offset_sum);
        // Only fields registered with the host take values from its scans.
        f[field::FLAGS] = size > 0 && registers() ? field::FLAG_LIVE : 0;
        if (r[0] == kOpFieldTransformed) {
            f[field::FLAGS] |= field::FLAG_TRANSFORMED;
            f[field::XF_LETTER] = r[12];
            // r[11] counts the constants after the letter: 1 copies the four bytes at 13, and 2 or
            // more also copies the four bytes at 17.
            if (r[11] >= 1) std::memcpy(f + field::XF_K1, r + 13, 4);
            if (r[11] >= 2) std::memcpy(f + field::XF_K2, r + 17, 4);
        }
        if (op == kOpFieldSequenced) put_be16(f, field::SEQUENCE, ++sequence);
        (void)len;
        // The request block is added only after the hot list has accepted the record, so a refused
        // field is never sent to the host.
        if (!hot(f, sizeof f)) return;
        if (registers() && size > 0) {
            uint8_t block[kEntryBlockSize];
            entry_block(f, block);
            p.field_requests.insert(p.field_requests.end(), block, block + kEntryBlockSize);
        }
    }

    // An object field: the run-time record (points.h), registered with the
    // host as a one-byte value. False when a limit stopped the walk.
    bool object_field_record(const uint8_t* r) {
        namespace of = object_field;
        uint8_t f[of::RECORD_SIZE] = {};
        f[of::OP] = r[0];
        std::memcpy(f + of::BOX, r + 3, 8);
        f[of::OBJECT] = r[11];
        f[of::OBJECT + 1] = r[12];
        // A mask of 0 becomes 0xFF, and an element of 0 becomes 1.
        f[of::MASK] = r[1] == 0 ? 0xFF : r[1];
        put_be16(f, of::ELEMENT, r[2] == 0 ? 1 : r[2]);
        put_be32(f, of::POINT, have_point ? point : kUnknownPoint);
        put_be16(f, of::POINT_REF, have_point ? point_ref : 0);
        put_be32(f, of::OFFSET_SUM, offset_sum);
        // Unlike plain fields, object fields are live in every registering mode whatever their
        // size.
        f[of::FLAGS] = registers() ? field::FLAG_LIVE : 0;
        if (!hot(f, sizeof f)) return false;
        if (registers()) {
            uint8_t block[kEntryBlockSize];
            entry_block(f, block);
            p.field_requests.insert(p.field_requests.end(), block, block + kEntryBlockSize);
        }
        return true;
    }

    void give_position(const uint8_t* pos) {
        // Writes the 4-byte position into bytes 4-7 of each slots record that has waited since the
        // last position, then forgets them. Offsets whose 8 bytes no longer fit in the table are
        // skipped.
        for (uint32_t off : waiting_slots)
            if (off + 8 <= e.hot.table.size()) std::memcpy(e.hot.table.data() + off + 4, pos, 4);
        waiting_slots.clear();
    }

    void raised_frame(const uint8_t* box) {
        // A 12-byte frame record: the op, style 3, the 8 box bytes and two zero bytes.
        uint8_t fr[12] = {kOpFrame, 3};
        std::memcpy(fr + 2, box, 8);
        out(fr, sizeof fr);
    }

    float text_number(const uint8_t* t, int n) {
        std::string s(reinterpret_cast<const char*>(t), static_cast<size_t>(n));
        // strtof skips leading spaces, stops at the first character that is not part of a number,
        // and gives 0 when no number is found. For example, " 12.5 xx" gives 12.5.
        return std::strtof(s.c_str(), nullptr);
    }

    // One record; false ends the walk.
    bool record(uint8_t* r, int len) {
        uint8_t op = r[0];
        switch (op) {
            case kOpFontReload:
            case kOpClearPage:
                // The page start comes before the output, so the clear or reload record is the
                // first output of the new page.
                page_start();
                out(r, static_cast<size_t>(len));
                return true;
            case kOpTextClass:
                cls_h = r[1];
                cls_v = r[2];
                out(r, static_cast<size_t>(len));
                return true;
            case kOpTextScale:
                dw = get_be16(r, 1);
                dh = get_be16(r, 3);
                // A zero width or height sets both to 0.
                if (dw == 0 || dh == 0) dw = dh = 0;
                out(r, static_cast<size_t>(len));
                return true;
            case kOpTextShadow:
                if (r[2] == 0x34 && r[7] == 0) {
                    // A record matching this pattern is kept as a font and becomes the current
                    // font. The other pattern sets the counter's top bit.
                    p.fonts.emplace_back(r, r + len);
                    p.font_counter = static_cast<int>(p.fonts.size()) - 1;
                } else if (r[2] == 1 && r[1] == 0xFF && r[7] == 0xFF) {
                    p.font_counter |= 0x80;
                }
                out(r, static_cast<size_t>(len));
                return true;
            case kOpText:
                // Text whose second byte is 0x80 or more is also put in the hot list under 0xFC,
                // and it is drawn as well.
                if (r[1] >= 0x80 && live) {
                    std::vector<uint8_t> h(r, r + len);
                    h[0] = 0xFC;
                    if (!hot(h.data(), h.size())) return false;
                }
                out(r, static_cast<size_t>(len));
                return true;
            case kOpPointId:
                point_record(r);
                // Returning !stopped lets a hot-list overflow inside the helper end the walk.
                return !stopped;
            case kOpExternalFile: {
                std::string name(reinterpret_cast<const char*>(r + 2), r[1]);
                if (name.empty() || name[0] == ' ') {
                    live = false;
                    return true;
                }
                open_external(name, "External file '%s' not found, press any key");
                external_record(name);
                return !stopped;
            }
            case kOpField:
            case kOpFieldTransformed:
            case kOpFieldSequenced:
                field_record(r, len);
                return !stopped;
            case kOpObjectField:
                // Only the first 18 bytes of the stored record go into the hot list, and nothing
                // is drawn.
                if (live) hot(r, 18);
                return !stopped;
            case kOpPageTarget:
            case kOpBookTarget:
                // The frame is drawn even when the walk is no longer live.
                raised_frame(r + 1);
                if (live) hot(r, static_cast<size_t>(len));
                return !stopped;
            case kOpBar: {
                if (!live) return true;
                // The hot record is the 12 stored bytes followed by 11 zero bytes.
                uint8_t h[23] = {};
                std::memcpy(h, r, 12);
                return hot(h, sizeof h);
            }
            case kOpChart:
            case kOpChart2: {
                // Every chart is counted, whether or not the walk is live.
                p.chart_counter++;
                if (!live) return true;
                uint8_t h[36] = {};
                std::memcpy(h, r, 28);
                // The minimum and maximum are read from the eight-byte texts at 12 and 20 and
                // stored as floats after the copied 28 bytes.
                float lo = text_number(r + 12, 8), hi = text_number(r + 20, 8);
                put_f32(h, 28, lo);
                put_f32(h, 32, hi);
                return hot(h, sizeof h);
            }
            case kOpObjectEntry:
            case kOpObjectState:
                // The stored record is drawn only after the hot record has been accepted, so a
                // refused record draws nothing.
                if (live && !object_field_record(r)) return false;
                out(r, static_cast<size_t>(len));
                return true;
            case kOpObject:
            case kOpObject2:
                // An object gives its position to the slots records that came before it.
                if (op == kOpObject || op == kOpObject2) give_position(r + 1);
                if (live && !hot(r, static_cast<size_t>(len))) return false;
                out(r, static_cast<size_t>(len));
                return true;
            case kOpEntryField:
            case kOpValueList:
                if (live) hot(r, static_cast<size_t>(len));
                return !stopped;
            case kOpSlots: {
                if (!live) return true;
                std::vector<uint8_t> h(r, r + 4);
                // The slots record is its 4 stored bytes, then a 4-byte position left at zero,
                // then r[3] zero slots. For example, r[3] = 5 gives 13 bytes.
                h.resize(8 + static_cast<size_t>(r[3]), 0);
                // The offset is taken before the record is added, so it points at the record's
                // first byte for give_position.
                uint32_t at = static_cast<uint32_t>(e.hot.table.size());
                if (!hot(h.data(), h.size())) return false;
                waiting_slots.push_back(at);
                return true;
            }
            case kOpSlotPosition:
                give_position(r + 1);
                if (live) hot(r, static_cast<size_t>(len));
                return !stopped;
            case kOpPageTargetFramed:
            case kOpButtonTarget:
            case kOpPageButton:
            case kOpBookButton:
                if (live && !hot(r, static_cast<size_t>(len))) return false;
                out(r, static_cast<size_t>(len));
                return true;
            case kOpPicture:
                if (live) {
                    std::vector<uint8_t> h(r, r + len);
                    // A picture becomes a button-target hot record while the picture itself stays
                    // in the output.
                    h[0] = kOpButtonTarget;
                    if (!hot(h.data(), h.size())) return false;
                }
                out(r, static_cast<size_t>(len));
                return true;
            default:
                // Drawing records pass unchanged; records known only to
                // stored pages are left out.
                if (record_length(r, static_cast<size_t>(len), RecordSet::runtime) != 0)
                    out(r, static_cast<size_t>(len));
                return true;
        }
    }

    void send_scan_list() {
        // Sends the whole request list, stopping at the first result of 0 or when the engine has
        // ended.
        for (int i = 0; i < kMaxScanListTries && !e.ended; i++)
            if (host_request(e, p, kHostScanList, p.field_requests.data(), p.field_requests.size(),
                             false, nullptr) == 0)
                return;
    }
};

}  // namespace

// At most the last three characters are counted up, and a non-digit stops the carry. "RECORD.19"
// gives "RECORD.20", "A.999" gives "A.000", and "RECORD.X" is returned unchanged.
std::string next_numbered_name(const std::string& name) {
    std::string n = name;
    size_t i = n.size();
    for (int d = 0; d < 3 && i > 0; d++) {
        char& c = n[--i];
        if (c < '0' || c > '9') break;
        if (c != '9') {
            c++;
            return n;
        }
        c = '0';
    }
    return n;
}

void walk_page(Engine& e, Points& p, uint8_t* page, size_t size, int mode) {
    // Modes 4 and 5 are folded into 0 and 1 before the Walk is built, so the Walk only ever sees
    // modes 0, 1 and 3.
    if (mode == 5) mode = 1;
    if (mode == 4) mode = 0;
    p.verify_marked = false;
    p.runs = 0;
    Walk w(e, p, mode);
    e.list.clear();
    // What the walk builds belongs to this page even when it has no
    // page-start record: no hot record of the previous page may survive.
    e.hot.clear();
    p.field_requests.clear();
    p.point_names.clear();
    // Text class, design size and the opaque flag are saved here and restored after the walk, so
    // what running the page changes in them is undone.
    int saved_h = e.class_h, saved_v = e.class_v, saved_dw = e.design_w, saved_dh = e.design_h;
    bool saved_opaque = e.opaque;
    // The walk works on a copy so that a go-to-page can swap in another page's block.
    std::vector<uint8_t> buf(page, page + size);
    size_t at = 0;
    int page_changes = 0;
    bool verify_stop = false;
    while (!w.stopped && !e.ended && at < buf.size() && buf[at] != kOpEnd) {
        uint8_t* r = buf.data() + at;
        // A record length of 0 means the record is unknown or cut short.
        int len = record_length(r, buf.size() - at, RecordSet::stored);
        if (len == 0) break;  // unknown or cut record: the page ends here
        at += static_cast<size_t>(len);
        if (r[0] == kOpGotoPage) {
            // Pending output runs before the link is followed. If that run stopped the walk,
            // walk_page returns at once and restores nothing.
            w.flush();
            if (w.stopped) return;
            // With a verification mark, the walk ends here instead of following the link.
            if (p.verify_marked) {
                verify_stop = true;
                break;
            }
            int n = r[1];
            // Only pages 1 to kMaxPage are followed. An out-of-range number or a failed read ends
            // the walk but keeps what was compiled so far.
            if (++page_changes > kMaxPageChanges || n < 1 || n > kMaxPage) break;
            std::vector<uint8_t> next(kPageSize, 0);
            if (read_block(e.current_book(), next.data(), n, kPageSize) < 1) break;
            e.page = n;
            buf = std::move(next);
            at = 0;
            continue;
        }
        if (!w.record(r, len)) break;
    }
    // A newer walk has taken over; its lists stand, and this walk leaves them alone.
    if (p.generation != w.generation) return;
    e.class_h = saved_h;
    e.class_v = saved_v;
    e.design_w = saved_dw;
    e.design_h = saved_dh;
    e.opaque = saved_opaque;
    w.flush();
    if (p.generation != w.generation) return;
    // This is the only end record in the whole list.
    e.list.push_back(kOpEnd);
    if (e.ended) return;
    // The scan list is sent always in mode 3, and in mode 1 only when no point was unknown.
    if (mode == 3 || (mode == 1 && !p.verify_marked)) w.send_scan_list();
    (void)verify_stop;
    if ((mode == 0 || mode == 1) && p.verify_marked) verify_page(e, p);
}

}  // namespace pb::screen
