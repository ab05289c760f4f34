// Data point display and entry: value formats, transforms, the update
// cycle, the entry dialogs, the point information and verification.
#include "screen/points.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"
#include "platform/dos_path.h"
#include "screen/block_file.h"
#include "screen/page_compile.h"
#include "screen/records.h"
#include "screen/work_memory.h"

namespace pb::screen {

namespace {

constexpr uint8_t kMenuColour = 0xE3;

Transform field_transform(const uint8_t* rec) {
    Transform t;
    t.letter = static_cast<char>(rec[field::XF_LETTER]);
    t.k1 = get_f32(rec, field::XF_K1);
    t.k2 = get_f32(rec, field::XF_K2);
    return t;
}

bool transformed(const uint8_t* rec) { return rec[field::FLAGS] & field::FLAG_TRANSFORMED; }

}  // namespace

void entry_block(const uint8_t* rec, uint8_t out[kEntryBlockSize]) {
    if (is_object_field(rec[0])) {
        uint32_t point = get_be32(rec, object_field::POINT);
        int element = get_be16(rec, object_field::ELEMENT);
        if (element < 1) element = 1;
        uint32_t addr =
            point == kUnknownPoint
                ? kUnknownPoint
                : point + static_cast<uint32_t>((element - 1) * object_field::VALUE_SIZE);
        put_be32(out, 0, addr);
        out[4] = object_field::VALUE_SIZE;
        out[5] = object_field::DIGITS;
        out[6] = rec[object_field::MASK];
        out[7] = object_field::TYPE_CODE;
        return;
    }
    uint32_t point = get_be32(rec, field::POINT);
    int size = rec[field::SIZE];
    int element = get_be16(rec, field::ELEMENT);
    if (element < 1) element = 1;
    uint32_t addr = point == kUnknownPoint ? kUnknownPoint
                                           : point + static_cast<uint32_t>((element - 1) * size);
    put_be32(out, 0, addr);
    out[4] = static_cast<uint8_t>(size);
    out[5] = rec[field::WIDTH];
    out[6] = 0;
    out[7] = rec[field::TYPE];
}

bool parse_entry(const uint8_t* rec, std::string_view text, std::vector<uint8_t>* value) {
    if (is_object_field(rec[0])) {
        // The byte whose bits under the mask the host sets.
        std::string s(text);
        char* end = nullptr;
        long v = std::strtol(s.c_str(), &end, 10);
        if (end == s.c_str() || v < 0 || v > 255) return false;
        value->assign(1, static_cast<uint8_t>(v));
        return true;
    }
    Transform t = field_transform(rec);
    return parse_value(static_cast<char>(rec[field::TYPE]), rec[field::SIZE], text,
                       transformed(rec) ? &t : nullptr, value);
}

Points::~Points() {
    for (FILE* f : external_files)
        if (f) std::fclose(f);
    for (FILE* f : {record_file, record2_file, sample_file})
        if (f) std::fclose(f);
}

int host_request(Engine& e, Points& p, uint8_t command, const uint8_t* data, size_t n,
                 bool want_reply, HostReply* reply, int scale) {
    if (e.ended) return 0xFF;
    if (!p.host) return 0xFF;
    int r = p.host->exchange(command, data, n, want_reply, reply, p.reply_timeout * scale);
    if (r == 0) return 0;
    if (!p.host->reset()) {
        engine_message(e, "IO FAILURE to HOST Computer", e.grid.message_row);
        end_program(e, 0);
    }
    return 0xFF;
}

namespace {

void append_field_drawing(Engine& e, Points& p, const uint8_t* rec, const std::string& cells,
                          std::vector<uint8_t>* list) {
    list->push_back(kOpTextClass);
    list->push_back(rec[field::CLASS_H]);
    list->push_back(rec[field::CLASS_V]);
    list->push_back(kOpTextScale);
    list->insert(list->end(), rec + field::DESIGN_W, rec + field::DESIGN_W + 4);
    uint8_t font = rec[field::FONT];
    if (font < 0x80 && font < p.fonts.size()) {
        const std::vector<uint8_t>& f = p.fonts[font];
        list->insert(list->end(), f.begin(), f.end());
    } else if (font == 0x80) {
        static const uint8_t kReset[8] = {kOpTextShadow, 0xFF, 1, 0, 0, 0, 0, 0xFF};
        list->insert(list->end(), kReset, kReset + 8);
    }
    size_t n = std::min<size_t>(cells.size(), 255);
    list->push_back(kOpText);
    list->push_back(rec[field::COLOUR]);
    list->push_back(static_cast<uint8_t>(n));
    list->insert(list->end(), rec + field::X, rec + field::X + 4);
    list->insert(list->end(), cells.begin(), cells.begin() + static_cast<long>(n));
    (void)e;
}

// The object of an object field for the value's bits, as a library
// object in the field's box; false when the shown part stays (or the
// object has no part for these bits).
bool append_object_drawing(Engine& e, uint8_t* rec, uint8_t bits, std::vector<uint8_t>* list) {
    int number = get_be16(rec, object_field::OBJECT);
    int state = object_state(e.objects, number, bits, rec[object_field::MASK]);
    int entry = 0;
    if (state < 0 || state == rec[object_field::STATE] ||
        !object_placement(e.objects, number, state, &entry))
        return false;
    rec[object_field::STATE] = static_cast<uint8_t>(state);
    uint8_t lib[11] = {kOpLibObject};
    put_be16(lib, 1, entry);
    std::memcpy(lib + 3, rec + object_field::BOX, 8);
    list->insert(list->end(), lib, lib + sizeof lib);
    return true;
}

size_t hot_record_size(const HotList& h, size_t i) {
    size_t end = i + 1 < h.size() ? h.records[i + 1] : h.table.size();
    return end - h.records[i];
}

bool is_field(uint8_t op) {
    return op == kOpField || op == kOpFieldTransformed || op == kOpFieldSequenced;
}

}  // namespace

int update_values(Engine& e, Points& p, int64_t now_ms) {
    if (e.ended) return -1;
    int64_t stamp = p.update_interval >= 1 ? now_ms / 1000 : now_ms / 10;
    if (stamp == p.last_stamp) return -1;
    p.last_stamp = stamp;
    if (!p.force_update && p.update_interval > 1 && ++p.cycles_since < p.update_interval) return -1;
    p.cycles_since = 0;
    p.force_update = false;
    if (p.invalid_ids) {
        p.invalid_ids = false;
        show_text(e, "This graphic contains INVALID DATABASE IDs...edit with VWINDOW", 0,
                  e.grid.message_row, 0xC3);
        if (e.backend) e.backend->sleep_ms(3000);
        open_page(e, e.home_book, 1, kDisplayDraw);
        return -1;
    }
    HostReply reply;
    if (host_request(e, p, kHostScan, nullptr, 0, true, &reply) != 0) return -1;
    int len = host_reply_length(reply);
    if (len == 0 || reply.size() < 4 + static_cast<size_t>(len)) return -1;
    const uint8_t* v = host_reply_data(reply);
    size_t at = 0;
    std::vector<uint8_t> list;
    bool was_transparent = !e.opaque;
    if (was_transparent) list.push_back(kOpTextOpaque);
    int drawn = 0;
    for (size_t i = 0; i < e.hot.size(); i++) {
        uint8_t* rec = e.hot.table.data() + e.hot.records[i];
        if (is_object_field(rec[0])) {
            if (hot_record_size(e.hot, i) < object_field::RECORD_SIZE ||
                !(rec[object_field::FLAGS] & field::FLAG_LIVE))
                continue;
            if (at + object_field::VALUE_SIZE > static_cast<size_t>(len)) break;
            uint8_t bits = v[at];
            at += object_field::VALUE_SIZE;
            if (append_object_drawing(e, rec, bits, &list)) drawn++;
            continue;
        }
        // Only run-time field records carry the attributes read below; a
        // record of another form is never read past its end.
        if (!is_field(rec[0]) || hot_record_size(e.hot, i) < field::RECORD_SIZE ||
            !(rec[field::FLAGS] & field::FLAG_LIVE))
            continue;
        int size = rec[field::SIZE];
        if (at + static_cast<size_t>(size) > static_cast<size_t>(len)) break;
        const uint8_t* value = v + at;
        at += static_cast<size_t>(size);
        if (get_be16(rec, field::X) == kHiddenX) continue;
        Transform t = field_transform(rec);
        std::string text =
            format_value(static_cast<char>(rec[field::TYPE]), rec[field::WIDTH],
                         rec[field::DECIMALS], value, size, transformed(rec) ? &t : nullptr);
        if (text.size() > static_cast<size_t>(field::TEXT_MAX)) text.resize(field::TEXT_MAX);
        std::string_view old(reinterpret_cast<const char*>(rec + field::TEXT),
                             rec[field::TEXT_LEN]);
        std::string cells = rec[field::TYPE] == 'A' ? text : changed_cells(old, text);
        std::memcpy(rec + field::TEXT, text.data(), text.size());
        rec[field::TEXT_LEN] = static_cast<uint8_t>(text.size());
        if (cells.empty()) continue;
        append_field_drawing(e, p, rec, cells, &list);
        drawn++;
    }
    if (drawn == 0) return 0;
    int ch = e.class_h, cv = e.class_v, dw = e.design_w, dh = e.design_h;
    if (was_transparent) list.push_back(kOpTextTransparent);
    list.push_back(kOpEnd);
    run_list(e, list.data(), list.size());
    e.class_h = ch;
    e.class_v = cv;
    e.design_w = dw;
    e.design_h = dh;
    return drawn;
}

bool read_line(Engine& e, std::string_view prompt, int max_len, std::string* out) {
    out->clear();
    std::string shown(prompt);
    show_text(e, shown, 0, e.grid.message_row, kMenuColour);
    for (;;) {
        int c;
        while ((c = key_queue_get(e)) >= 0) {
            if (c == 0) {
                key_queue_get(e);  // extended keys do not edit the line
                continue;
            }
            if (c == '\r' || c == '\n') return true;
            if (c == 27) return false;
            if (c == 8) {
                if (!out->empty()) out->pop_back();
            } else if (c >= ' ' && static_cast<int>(out->size()) < max_len) {
                out->push_back(static_cast<char>(c));
            }
            std::string line =
                shown + *out + std::string(static_cast<size_t>(max_len) - out->size(), ' ');
            show_text(e, line, 0, e.grid.message_row, kMenuColour);
        }
        if (e.ended || e.closed) return false;
        pump(e, 2);
        if (e.pointer_code >= 2) return false;
    }
}

namespace {

void comms_error(Engine& e) {
    if (e.ended) return;
    engine_message(e, "Communications Error for INFO...Please Retry", e.grid.message_row);
}

// Waits for the next pointer event or key; returns the pointer code (1 or
// 2+), or -(key code) for an extended key, or 0 when input ended.
int next_choice(Engine& e, Points& p) {
    for (;;) {
        int c;
        while ((c = key_queue_get(e)) >= 0) {
            if (c == 0) {
                int k = key_queue_get(e);
                if (k > 0) return -k;
            }
        }
        if (p.held_pointer != 0) {
            int h = p.held_pointer;
            p.held_pointer = 0;
            return h;
        }
        if (e.ended || e.closed) return 0;
        pump(e, 2);
        // Keys that came before a click in the same pump come first.
        if (e.pointer_code != 0 && e.keys.read != e.keys.write) {
            p.held_pointer = e.pointer_code;
            continue;
        }
        if (e.pointer_code != 0) return e.pointer_code;
    }
}

void step_loop(Engine& e, Points& p, const uint8_t* rec, bool up) {
    show_text(e, up ? "INCREMENT VALUE" : "DECREMENT VALUE", 0, e.grid.message_row, kMenuColour);
    show_text(e, "RETURN", 72, e.grid.message_row, 0xC3);
    uint8_t block[kEntryBlockSize];
    entry_block(rec, block);
    for (;;) {
        int c = next_choice(e, p);
        if (c == 0 || c >= 2) return;
        if (c != 1) continue;
        HostReply reply;
        if (host_request(e, p, up ? kHostIncrement : kHostDecrement, block, sizeof block, true,
                         &reply) != 0) {
            comms_error(e);
            return;
        }
        p.force_update = true;
        p.last_stamp = -1;
    }
}

}  // namespace

void enter_value(Engine& e, Points& p, const uint8_t* hot_rec) {
    bool object = is_object_field(hot_rec[0]);
    if (!is_field(hot_rec[0]) && !object) return;
    // The dialog works on a copy: the update it keeps running may open
    // another page and rebuild the hot list the record lives in.
    std::vector<uint8_t> copy(hot_rec,
                              hot_rec + (object ? object_field::RECORD_SIZE : field::RECORD_SIZE));
    const uint8_t* rec = copy.data();
    if (p.entries_pending) {
        const uint8_t zero = 0;
        HostReply reply;
        host_request(e, p, kHostEndEntries, &zero, 1, true, &reply);
        p.entries_pending = false;
    }
    // An object field enters its byte as a one-byte number.
    char type = object ? 'I' : static_cast<char>(rec[field::TYPE]);
    int size = object ? object_field::VALUE_SIZE : rec[field::SIZE];
    uint8_t block[kEntryBlockSize];
    entry_block(rec, block);
    std::vector<uint8_t> request(block, block + kEntryBlockSize);
    if (type == 'A') {
        std::string text;
        if (!read_line(e, "", size, &text)) return;
        text.resize(static_cast<size_t>(size), ' ');
        for (char& ch : text)
            if (ch == 0) ch = ' ';
        request.insert(request.end(), text.begin(), text.end());
    } else {
        show_text(e, "INITIAL_VALUE  DELTA_VALUE  INCREMENT  DECREMENT", 0, e.grid.message_row,
                  kMenuColour);
        show_text(e, "SELECT", 72, e.grid.message_row, 0xC3);
        pump(e, 7);
        int choice;
        do {
            choice = next_choice(e, p);
        } while (choice == 1 || (choice < 0 && (-choice < 0x3B || -choice > 0x3E)));
        if (choice >= 0) return;
        int key = -choice;
        if (key == 0x3D || key == 0x3E) {
            step_loop(e, p, rec, key == 0x3D);
            return;
        }
        // The delta association token travels in the mask byte.
        int token = 0;
        if (key == 0x3C) {
            std::string t;
            if (!read_line(e, "Enter the Delta association TOKEN (0-254) -->", 3, &t)) return;
            token = std::atoi(t.c_str()) & 0xFF;
            if (token == 0) token = 0xFF;
        }
        // An object field's mask byte keeps its mask.
        if (!object) request[6] = static_cast<uint8_t>(token);
        int len = type == 'H' ? (size == 1   ? 2
                                 : size == 2 ? 4
                                             : 8)
                              : (size == 1   ? 3
                                 : size == 2 ? 5
                                             : 12);
        std::string t;
        if (!read_line(e,
                       key == 0x3C ? "Enter the desired DELTA_VALUE -->"
                                   : "Enter the desired INITIAL_VALUE -->",
                       len, &t))
            return;
        std::vector<uint8_t> value;
        if (!parse_entry(rec, t, &value)) return;
        request.insert(request.end(), value.begin(), value.end());
    }
    HostReply reply;
    if (host_request(e, p, kHostSetValues, request.data(), request.size(), true, &reply) != 0) {
        comms_error(e);
        return;
    }
    p.entries_pending = true;
    p.force_update = true;
    p.last_stamp = -1;
}

std::string info_text(const Points& p, const uint8_t* rec) {
    int ref = get_be16(rec, field::POINT_REF);
    if (ref < 1 || static_cast<size_t>(ref) > p.point_names.size()) return std::string();
    std::string name = p.point_names[static_cast<size_t>(ref) - 1];
    size_t blank = name.find(' ');
    if (blank != std::string::npos) name.resize(blank);
    int32_t off = static_cast<int32_t>(get_be32(rec, field::OFFSET_SUM));
    char buf[120];
    bool xf = transformed(rec);
    if (off != 0 && xf) {
        std::snprintf(buf, sizeof buf, "(%d) with OFFSET of %ld BYTES *TRANSFORM*", ref, long(off));
    } else if (off != 0) {
        std::snprintf(buf, sizeof buf, "(%d) with OFFSET of %ld BYTES", ref, long(off));
    } else if (xf) {
        std::snprintf(buf, sizeof buf, "(%d) *TRANFORM*", ref);
    } else {
        std::snprintf(buf, sizeof buf, "(%d)", ref);
    }
    return name + " " + buf;
}

void point_information(Engine& e, Points& p, const uint8_t* rec) {
    std::string text = info_text(p, rec);
    if (text.empty()) {
        engine_message(e, "Point ID is not defined for this field", e.grid.message_row);
        return;
    }
    show_text(e, text, 0, e.grid.message_row, kMenuColour);
    show_text(e, "RETURN", 74, e.grid.message_row, 0xC3);
    HostReply reply;
    if (host_request(e, p, kHostInfo, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                     true, &reply, 4) != 0) {
        comms_error(e);
        return;
    }
    int len = host_reply_length(reply);
    const uint8_t* d = host_reply_data(reply);
    int lines = len >= 1 ? std::min<int>(d[0], (len - 1) / 72) : 0;
    if (lines == 0) {
        next_choice(e, p);
        return;
    }
    for (int i = 0;; i = (i + 1) % lines) {
        std::string line(reinterpret_cast<const char*>(d + 1 + 72 * i), 72);
        show_text(e, line, 0, e.grid.message_row, kMenuColour);
        int c = next_choice(e, p);
        if (c != 1) return;
    }
}

bool verify_page(Engine& e, Points& p) {
    std::string book = e.current_book();
    int n = e.page;
    std::vector<uint8_t> page(kPageSize, 0);
    if (read_block(book, page.data(), n, kPageSize) < 1) return false;
    std::string err_path = host_path("error.fil");
    std::remove(err_path.c_str());
    FILE* f = std::fopen(err_path.c_str(), "wb");
    if (f) std::fputs("POINT IDENTIFIER DIAGNOSTIC LISTING:\r\n\r\n", f);
    bool errors = false;
    int line = 1;
    size_t at = 0;
    bool ok = true;
    while (at < page.size() && page[at] != kOpEnd) {
        uint8_t* r = page.data() + at;
        int len = record_length(r, page.size() - at, RecordSet::stored);
        if (len == 0) break;
        at += static_cast<size_t>(len);
        if (r[0] != kOpPointId) continue;
        std::string name(reinterpret_cast<const char*>(r + 6), r[5]);
        if (name.empty() || name[0] == ' ') break;
        line++;
        if (name == "*OFFSET*" || (r[1] == '*' && r[2] == 'F')) continue;
        char msg[200];
        std::snprintf(msg, sizeof msg, "Verifying Datum %s, please wait", name.c_str());
        show_text(e, msg, 0, e.grid.message_row, kMenuColour);
        HostReply reply;
        if (p.host == nullptr ||
            p.host->exchange(kHostResolve, r + 6, r[5], true, &reply, 16) != 0 ||
            host_reply_length(reply) < 4) {
            engine_message(e, "Communications Error during VERIFY, please retry...Press any key",
                           e.grid.message_row);
            p.reply_timeout = 4;
            if (f) std::fclose(f);
            if (p.host && !p.host->reset()) {
                engine_message(e, "IO FAILURE to HOST Computer", e.grid.message_row);
                end_program(e, 0);
            }
            return false;
        }
        std::memcpy(r + 1, host_reply_data(reply), 4);
        if (r[1] == 0xFF) {
            errors = true;
            std::string shortname = name.substr(0, name.find(' '));
            if (f) std::fprintf(f, "  ERROR - LINE %d, %s IS INVALID\r\n", line, shortname.c_str());
        }
    }
    (void)ok;
    if (f) {
        std::fputs(errors ? "\r\n  END OF ERRORS...\r\n" : "  NO ERRORS!\r\n", f);
        std::fclose(f);
    }
    write_page(book, n, page.data());
    p.invalid_ids = errors;
    show_text(e, std::string(80, ' '), 0, e.grid.message_row, 0);
    open_page(e, book, n, kDisplayCompile);
    return true;
}

void install_points(Engine& e, Points* p) {
    e.enter_value = [p](Engine& en, const uint8_t* rec) {
        // A click on a field whose point is known shows its information
        // when the field is not an entry field of the operator.
        enter_value(en, *p, rec);
    };
    e.update_values = [p](Engine& en) {
        int64_t now = en.backend ? en.backend->now_ms() : 0;
        update_values(en, *p, now);
    };
    e.walk_page = [p](Engine& en, uint8_t* page, size_t size, int mode) {
        walk_page(en, *p, page, size, mode);
    };
}

}  // namespace pb::screen
