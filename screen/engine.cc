// Engine state, start-up, pages and the text grid.
#include "screen/engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos_path.h"
#include "screen/block_file.h"
#include "screen/records.h"
#include "screen/work_memory.h"

namespace pb::screen {

Engine::Engine() {
    // Falls back to kWorkMemorySize zero bytes when initdbuf fails. home_dir stays empty if getcwd
    // fails.
    if (!initdbuf(&mem)) mem.assign(kWorkMemorySize, 0);
    target = &back;
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf)) home_dir = buf;
}

std::string Engine::text_shadow() const {
    const char* s = reinterpret_cast<const char*>(mem.data() + wm::kTextShadow);
    // Reads up to the first NUL or kTextShadowSize bytes.
    return std::string(s, strnlen(s, wm::kTextShadowSize));
}

std::string Engine::current_book() const {
    const char* s = reinterpret_cast<const char*>(mem.data() + wm::kCurrentBook);
    return std::string(s, strnlen(s, wm::kNameSize));
}

void Engine::set_current_book(std::string_view name) {
    uint8_t* d = mem.data() + wm::kCurrentBook;
    std::memset(d, 0, wm::kNameSize);
    // The field is cleared first and the name is cut to kNameSize - 1 bytes, so a NUL always ends
    // it.
    std::memcpy(d, name.data(), std::min<size_t>(name.size(), wm::kNameSize - 1));
}

void end_program(Engine& e, int code) {
    // ended is set before the hook, so open_page, show_page and load_resources refuse further
    // work. on_exit may return, so callers still return after it.
    e.ended = true;
    if (e.on_exit) {
        e.on_exit(code);
    } else {
        std::exit(code);
    }
}

int unit_x(const Engine& e, int c) {
    // Coordinates run in units where 10000 spans fx pixels, and adding 9000 rounds up any fraction
    // of 0.1 or more. For example, fx = 639 gives c = 5000 → 320 and c = 10000 → 639, plus x0.
    return static_cast<int>((static_cast<long long>(c) * e.fx + 9000) / 10000) + e.x0;
}

int unit_y(const Engine& e, int c) {
    return static_cast<int>((static_cast<long long>(c) * e.fy + 9000) / 10000) + e.y0;
}

void make_back_buffer(Engine& e) {
    // Resizing happens only on a size change, so an existing buffer keeps its pixels.
    if (e.back.width != e.max_x + 1 || e.back.height != e.max_y + 1) {
        e.back.resize(e.max_x + 1, e.max_y + 1, 0);
    }
    e.target = &e.back;
    e.x0 = 0;
    e.y0 = 0;
    e.fx = e.max_x;
    e.fy = e.max_y;
    // For example, a 639 by 349 extent gives 1024 * 639 / 349 = 1874. A zero height gives 1024.
    e.aspect = e.fy > 0 ? 1024 * e.fx / e.fy : 1024;
}

namespace {

bool builtin_font(Engine& e, int px) { return e.builtin_font.select(builtin_text_font(), px); }

}  // namespace

bool load_resources(Engine& e) {
    // After one success, later calls reload nothing. They still report false once the program has
    // ended.
    if (e.resources_loaded) return !e.ended;
    if (e.back.px.empty()) make_back_buffer(e);
    // The palette's result is not checked. Only the two character sets can stop start-up.
    load_palette(&e.palette_file, &e.colours);
    std::array<uint8_t, kCharsetSize> set{};
    if (!load_charset(e.home_book, &set)) {
        char msg[200];
        std::snprintf(msg, sizeof msg, "File %s, not found", e.home_book.c_str());
        engine_message(e, msg, 0);
        end_program(e, 1);
        return false;
    }
    std::memcpy(e.charset1(), set.data(), kCharsetSize);
    // The second set is tried in the current folder, then under the fixed folder.
    if (!load_charset("char1x1", &set) && !load_charset("\\vistrel\\char1x1", &set)) {
        engine_message(e, "File CHAR1X1, not found", 0);
        end_program(e, 1);
        return false;
    }
    std::memcpy(e.charset2(), set.data(), kCharsetSize);
    e.resources_loaded = true;
    return true;
}

// Writes the home book's name into work memory with a closing NUL, loads the resources, then opens
// and draws page 1. Returns 1 on failure, otherwise open_page's result.
int engine_start(Engine& e) {
    make_back_buffer(e);
    uint8_t* home = e.mem.data() + wm::kHomeBook;
    std::memset(home, 0, wm::kNameSize);
    std::memcpy(home, e.home_book.data(), std::min<size_t>(e.home_book.size(), wm::kNameSize - 1));
    if (!load_resources(e)) return 1;
    return open_page(e, e.home_book, 1, kDisplayDraw);
}

// Turns stored page records into the runtime display list and, for top-level pages, into the hot
// list. Records valid in the stored set but zero-length in the runtime set are dropped. An
// embedded page leaves the hot list untouched and drops its text and fill records. The list always
// ends with kOpEnd.
void compile_page(const uint8_t* page, size_t size, bool embedded, std::vector<uint8_t>* list,
                  HotList* hot) {
    list->clear();
    if (hot && !embedded) hot->clear();
    size_t at = 0;
    while (at < size && page[at] != kOpEnd) {
        const uint8_t* r = page + at;
        int len = record_length(r, size - at, RecordSet::stored);
        if (len == 0) break;  // unknown or cut record: the page ends here
        at += static_cast<size_t>(len);
        if (record_length(r, static_cast<size_t>(len), RecordSet::runtime) == 0) continue;
        bool listed = hot && !embedded;
        switch (r[0]) {
            case kOpPageTarget:
            case kOpBookTarget: {
                // A raised frame marks the target on the page.
                uint8_t frame[12] = {kOpFrame, 3};
                std::memcpy(frame + 2, r + 1, 8);
                list->insert(list->end(), frame, frame + 12);
                list->insert(list->end(), r, r + len);
                if (listed) hot->add(r, len);
                continue;
            }
            case kOpObjectEntry: {
                // In the hot list the box comes first, as for the targets.
                list->insert(list->end(), r, r + len);
                if (listed) {
                    // The eight bytes from offset 3 come first, then bytes 11 and 12, then the two
                    // bytes that followed the opcode.
                    uint8_t t[13] = {kOpObjectEntry};
                    std::memcpy(t + 1, r + 3, 8);
                    t[9] = r[11];
                    t[10] = r[12];
                    t[11] = r[1];
                    t[12] = r[2];
                    hot->add(t, 13);
                }
                continue;
            }
            case kOpPicture: {
                list->insert(list->end(), r, r + len);
                if (listed) {
                    std::vector<uint8_t> t(r, r + len);
                    // A picture goes into the hot list as a button target with its bytes
                    // unchanged.
                    t[0] = kOpButtonTarget;
                    hot->add(t.data(), len);
                }
                continue;
            }
            case kOpField:
            case kOpFieldTransformed:
            case kOpEntryField:
            case kOpObjectState:
            case kOpObject:
            case kOpObject2:
            case kOpValueList:
            case kOpFieldSequenced:
            case kOpPageTargetFramed:
            case kOpButtonTarget:
            case kOpPageButton:
            case kOpBookButton:
            case kOpPointId:
            case kOpBar:
            case kOpChart:
            case kOpChart2:
                if (listed) hot->add(r, len);
                break;
            case kOpTextEngine:
            case kOpText:
            case kOpTextShadow:
            case kOpFillRect:
                // continue skips the list copy, so these records are left out entirely.
                if (embedded) continue;
                break;
            default:
                break;
        }
        list->insert(list->end(), r, r + len);
    }
    list->push_back(kOpEnd);
}

// A name with a folder first changes the working directory to that folder and updates home_dir. A
// relative name is then opened by its last part alone. For example, "SUB\\BOOK" moves into the
// host path of "SUB\\" and reads "BOOK", and "C:BOOK" splits after the colon.
int open_page(Engine& e, std::string_view book, int n, int mode) {
    if (e.ended) return 1;
    std::string name(book);
    std::string use = name;
    size_t cut = name.find_last_of("\\/");
    bool absolute =
        !name.empty() && (name[0] == '\\' || name[0] == '/' || (name.size() > 1 && name[1] == ':'));
    if (cut == std::string::npos && name.size() > 1 && name[1] == ':') cut = 1;
    if (cut != std::string::npos) {
        std::string folder = name.substr(0, cut + 1);
        std::string host = host_path(folder);
        if (!host.empty() && host != e.home_dir && chdir(host.c_str()) == 0) {
            char buf[PATH_MAX];
            if (getcwd(buf, sizeof buf)) e.home_dir = buf;
        }
        if (!absolute) use = name.substr(cut + 1);
    }
    // The object tables are loaded once, on the first page opened, and any failure ends the
    // program.
    if (e.objects.empty()) {
        ObjectLoad r = load_object_tables(&e.objects);
        if (r == ObjectLoad::no_memory) {
            engine_message(e, "Out of memory for mox and lib", 0);
            end_program(e, 1);
            return 1;
        }
        if (r != ObjectLoad::loaded) {
            engine_message(e,
                           r == ObjectLoad::missing ? "MOXTBL.DAT or VW.LIB files do not exist"
                                                    : "MOX/OBJECT Tables Overflow",
                           e.grid.message_row);
            end_program(e, 1);
            return 1;
        }
    }
    uint8_t* buf = e.mem.data() + wm::kOpenBuffer;
    // Page numbers outside 1 to kMaxPage and empty reads are both reported as a missing book.
    int got = (n >= 1 && n <= kMaxPage) ? read_block(use, buf, n, kPageSize) : -1;
    if (got < 1) {
        engine_message(e, "Selected Book not found, press any key", e.grid.message_row);
        return 1;
    }
    // Zero-filling a short read keeps old buffer bytes out of the page.
    std::memset(buf + got, 0, static_cast<size_t>(kPageSize - got));
    e.set_current_book(use);
    e.page = n;
    // A walk_page hook takes the place of compiling and drawing.
    if (e.walk_page) {
        e.walk_page(e, buf, kPageSize, mode);
        return 0;
    }
    compile_page(buf, kPageSize, false, &e.list, &e.hot);
    // kDisplayCompile builds the lists without drawing them.
    if (mode != kDisplayCompile) run_list(e, e.list.data(), e.list.size());
    return 0;
}

// Returns 1 for a missing or empty file. A file smaller than one block is a single page, opened as
// page 1 whatever n is, unless its first byte is the end record.
int show_page(Engine& e, std::string_view name, int n) {
    if (e.ended) return 1;
    std::string host = host_path(name);
    struct stat st {};
    if (host.empty() || stat(host.c_str(), &st) != 0 || st.st_size <= 0) return 1;
    uint8_t first = 0xFF;
    if (read_block(std::string(name), &first, 1, 1) != 1) return 1;
    // A page file shorter than a block: its list, or nothing for 0xFF.
    if (st.st_size < kPageSize && first == kOpEnd) return 1;
    return open_page(e, name, st.st_size < kPageSize ? 1 : n, kDisplayDraw);
}

void ScreenText::clear() {
    // Blanks every row to the column width. The number of rows stays as it is.
    for (std::string& r : rows) r.assign(static_cast<size_t>(columns), ' ');
}

// Negative positions are ignored. Rows grow on demand, and text past the last column is cut off.
// '^' and control characters show as blanks.
void ScreenText::put(int column, int row, std::string_view text) {
    if (row < 0 || column < 0) return;
    if (rows.size() <= static_cast<size_t>(row)) rows.resize(static_cast<size_t>(row) + 1);
    std::string& r = rows[static_cast<size_t>(row)];
    if (r.size() < static_cast<size_t>(columns)) r.resize(static_cast<size_t>(columns), ' ');
    for (size_t i = 0; i < text.size() && column + i < static_cast<size_t>(columns); i++) {
        char c = text[i];
        if (c == 0) continue;  // a cell left as it is
        r[column + i] = (c == '^' || static_cast<uint8_t>(c) < ' ') ? ' ' : c;
    }
}

// Blanks only cells whose whole pixel box lies inside the rectangle. For example, with cells 14
// pixels high, row 1 spans y 14 to 27, so y 10 to 30 clears it but y 15 to 30 does not.
void ScreenText::erase(int x1, int y1, int x2, int y2, double cell_w, double cell_h) {
    if (cell_w <= 0 || cell_h <= 0) return;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    for (size_t row = 0; row < rows.size(); row++) {
        int top = static_cast<int>(row * cell_h), bottom = static_cast<int>((row + 1) * cell_h) - 1;
        if (top < y1 || bottom > y2) continue;
        std::string& r = rows[row];
        for (size_t c = 0; c < r.size(); c++) {
            int left = static_cast<int>(c * cell_w), right = static_cast<int>((c + 1) * cell_w) - 1;
            if (left >= x1 && right <= x2) r[c] = ' ';
        }
    }
}

bool ScreenText::contains(std::string_view text) const {
    for (const std::string& r : rows)
        if (r.find(text) != std::string::npos) return true;
    return false;
}

void note_text(Engine& e, int x, int y, const uint8_t* chars, int n) {
    // Only drawing to the back buffer is recorded. Off-screen targets would put text where it is
    // not shown.
    if (e.target != &e.back || e.grid.cell_w <= 0 || e.grid.cell_h <= 0) return;
    int column = static_cast<int>(x / e.grid.cell_w + 0.5);
    // A quarter cell is added before dividing. For example, with a cell height of 14, y = 25 falls
    // in row 2.
    int row = static_cast<int>((y + e.grid.cell_h / 4) / e.grid.cell_h);
    e.screen_text.put(
        column, row,
        std::string_view(reinterpret_cast<const char*>(chars), static_cast<size_t>(n)));
}

void note_fill(Engine& e, int x1, int y1, int x2, int y2) {
    if (e.target != &e.back) return;
    e.screen_text.erase(x1, y1, x2, y2, e.grid.cell_w, e.grid.cell_h);
}

// Text stops at '^', NUL or kTextShadowSize characters. The work-memory shadow is cleared, then
// refilled with the same characters. Each cell is filled with the background colour, and printable
// glyphs are centred in it.
void show_text(Engine& e, std::string_view text, int column, int row, uint8_t colour) {
    if (e.back.px.empty()) make_back_buffer(e);
    {
        size_t n = 0;
        while (n < text.size() && n < wm::kTextShadowSize && text[n] != '^' && text[n] != 0) n++;
        // Every cell written, blanks included, replaces what was there.
        std::string cells(text.substr(0, n));
        for (char& c : cells)
            if (static_cast<uint8_t>(c) < ' ') c = ' ';
        e.screen_text.put(column, row, cells);
    }
    uint8_t* shadow = e.mem.data() + wm::kTextShadow;
    std::memset(shadow, 0, wm::kTextShadowSize);
    // The high nibble picks the background and the low nibble the foreground, so 0x1F uses
    // colours[1] behind colours[15].
    Pixel bg = e.colours[colour >> 4];
    Pixel fg = e.colours[colour & 0x0F];
    bool have_font = builtin_font(e, 13);
    int y = static_cast<int>(row * e.grid.cell_h);
    int cell_h = static_cast<int>(e.grid.cell_h);
    for (size_t i = 0; i < text.size() && i < wm::kTextShadowSize; i++) {
        uint8_t ch = static_cast<uint8_t>(text[i]);
        if (ch == '^' || ch == 0) break;
        shadow[i] = ch;
        int x = static_cast<int>((column + static_cast<int>(i)) * e.grid.cell_w);
        int x_next = static_cast<int>((column + static_cast<int>(i) + 1) * e.grid.cell_w);
        fb_fill_rect(e.back, x, y, x_next - 1, y + cell_h - 1, bg, Mix::copy);
        if (have_font && ch > ' ') {
            int adv = e.builtin_font.advance(ch);
            int cx = x + (x_next - x - adv) / 2;
            int top = y + (cell_h - e.builtin_font.line_height()) / 2;
            e.builtin_font.draw(e.back, cx, top, ch, fg);
        }
    }
    // Presents at once only outside nested drawing, with a backend, and while painting is on.
    if (e.nesting == 0 && e.backend && e.painting) {
        e.backend->present(e.back);
        e.transfers++;
    }
}

void engine_message(Engine& e, std::string_view text, int row, uint8_t colour) {
    show_text(e, text, 0, row, colour);
    // The two-second pause passes through the backend, so under virtual time it costs nothing.
    if (e.backend) e.backend->sleep_ms(2000);
}

bool choose_window_font(Engine& e, const WinFont& chosen) {
    // The font is stored in the work-memory record, and the result is whatever store_winfont
    // reports.
    return store_winfont(chosen, e.winfont_record());
}

void clear_screen(Engine& e) {
    if (e.back.px.empty()) make_back_buffer(e);
    // A fixed one-record fill list followed by the end record is drawn through the normal list
    // runner.
    static const uint8_t kClear[] = {kOpFillRect, 0, 0, 0, 0, 0, 0x27, 0x10, 0x27, 0x10, kOpEnd};
    run_list(e, kClear, sizeof kClear);
}

}  // namespace pb::screen
