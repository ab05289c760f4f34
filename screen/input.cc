// Input: the message pump, key translation and the keyboard queue, the
// pointer selection loop, targets, external programs and shut-down.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/nocase.h"
#include "platform/dos_path.h"
#include "platform/event_loop.h"
#include "platform/process.h"
#include "platform/program_lookup.h"
#include "screen/engine.h"
#include "screen/records.h"

namespace pb::screen {

namespace {

// The status file is given as a DOS path. run_program maps it to a host path, removes it before
// starting a program and reads a number from it afterwards.
constexpr const char* kStatusFile = "\\Vistrel\\STATUS.DAT";

// Extended keys: virtual-key code, queue code alone, queue code with Ctrl.
struct ExtKey {
    int vk;
    uint8_t alone;
    uint8_t ctrl;
};
const ExtKey kExtKeys[] = {
    {kVkLeft, 0x4B, 0},      {kVkUp, 0x48, 0},        {kVkRight, 0x4D, 0},
    {kVkDown, 0x50, 0},      {kVkDelete, 0x53, 0},    {kVkF1, 0x3B, 0x5E},
    {kVkF1 + 1, 0x3C, 0x5F}, {kVkF1 + 2, 0x3D, 0x60}, {kVkF1 + 3, 0x3E, 0x61},
    {kVkF1 + 4, 0x3F, 0x62}, {kVkF1 + 5, 0x40, 0x63}, {kVkF1 + 6, 0x41, 0x64},
    {kVkF1 + 7, 0x42, 0x65},
};

// The write is all-or-nothing, so a two-byte extended key is never split when the queue is nearly
// full.
void queue_bytes(Engine& e, const uint8_t* b, int n) {
    if (e.keys.free_space() < n) return;  // never overrun unread keys
    for (int i = 0; i < n; i++) {
        e.keys.ring[e.keys.write] = b[i];
        // The write index wraps modulo kKeyQueueSize; read == write means empty (see
        // key_queue_get).
        e.keys.write = (e.keys.write + 1) % kKeyQueueSize;
    }
}

void to_inbox(Engine& e, const InputEvent& ev) {
    if (!e.inbox_on) return;
    // The inbox is bounded: when it holds kInboxSize events, the oldest is dropped to make room.
    if (e.inbox.size() >= kInboxSize) e.inbox.pop_front();
    e.inbox.push_back(ev);
}

// The window procedure's part: the event goes into the mailbox (and, for
// an application that reads them, into the inbox).
void deliver(Engine& e, const InputEvent& ev) {
    // Timer ticks and empty events never reach the inbox.
    if (ev.kind != InputEvent::timer && ev.kind != InputEvent::none) to_inbox(e, ev);
    switch (ev.kind) {
        case InputEvent::key_down:
            // The event kinds are 1 for a plain key down, 3 for a key down with Ctrl and 2 for a
            // character; translate_key depends on these numbers.
            e.mb.event_kind = ev.ctrl ? 3 : 1;
            e.mb.key = ev.key;
            e.mb.key_pending = true;
            break;
        case InputEvent::character:
            e.mb.event_kind = 2;
            e.mb.key = ev.key;
            e.mb.key_pending = true;
            break;
        case InputEvent::left_button:
            e.mb.x = ev.x;
            e.mb.y = ev.y;
            e.mb.pointer = 1;
            break;
        case InputEvent::right_button:
            e.mb.x = ev.x;
            e.mb.y = ev.y;
            e.mb.pointer = 2;
            break;
        case InputEvent::timer:
            e.mb.tick = true;
            break;
        case InputEvent::closed:
            e.closed = true;
            // Closing is reported as a right click (pointer 2), so loops waiting for a click end
            // instead of waiting for ever.
            e.mb.pointer = 2;
            break;
        case InputEvent::none:
            break;
    }
}

// Notices the end of a started program.
void check_child(Engine& e) {
    // A child_pid of zero or less means no program is running.
    if (e.child_pid <= 0) return;
    int status = 0;
    bool done = false;
    if (e.closed) {
        // No more input will come: wait for the program itself.
        wait_process(e.child_pid);
        done = true;
    } else {
        done = poll_process(e.child_pid, &status);
    }
    if (done) {
        e.child_pid = 0;
        // program_finished is 2 while a program runs. It becomes 1 when the end is seen, and
        // pump_input clears 1 to 0 at its own end, so the mark lasts one pump.
        if (e.mb.program_finished == 2) e.mb.program_finished = 1;
    }
}

// Waits for one event (at most timeout_ms on the backend's clock; -1 none).
// Clicks the application queued come first. With a program running or an
// event loop to serve, the wait is cut into short steps. On a backend with
// virtual time, a timed wait in which nothing happens takes no real time.
bool next_event(Engine& e, InputEvent* ev, int timeout_ms) {
    if (!e.queued.empty()) {
        *ev = e.queued.front();
        e.queued.pop_front();
        return true;
    }
    Backend* be = e.backend;
    // Without a backend the window counts as closed at once, which ends every caller's wait.
    if (!be) {
        ev->kind = InputEvent::closed;
        return true;
    }
    bool child = e.child_pid > 0 && !e.closed;
    // When there is no program to watch and no loop to run, the backend does the whole wait
    // itself.
    if (!child && !e.loop) return be->next_event(ev, timeout_ms);
    int64_t start = be->now_ms();
    for (;;) {
        // A closed window has no more input: a blocking wait ends at once,
        // a timed one still runs the program's loop (sockets, timers).
        if (e.closed && timeout_ms < 0) {
            ev->kind = InputEvent::closed;
            if (e.loop) e.loop->run_once(10);
            return true;
        }
        // The backend is polled with a zero timeout, so the loop and the child check run between
        // polls.
        if (!e.closed && be->next_event(ev, 0)) return true;
        int ran = 0;
        // Each round is timed on the real clock, while the timeout below uses the backend's clock,
        // which may be virtual.
        int64_t round = EventLoop::now_ms();
        if (e.loop) {
            ran = e.loop->run_once(10);
        } else {
            struct timespec ts {
                0, 10 * 1000 * 1000
            };
            nanosleep(&ts, nullptr);
        }
        int64_t spent = EventLoop::now_ms() - round;
        // A loop callback may have queued clicks; the zero-timeout call returns the first of them.
        if (!e.queued.empty()) return next_event(e, ev, 0);
        if (child) {
            check_child(e);
            // This returns false with no event. pump_input's own check_child call is what the
            // caller sees, because program_finished is now 1.
            if (e.child_pid <= 0) return false;  // its end is the message
        } else if (ran == 0 && !be->waits_for_input() && timeout_ms < 0) {
            // Injected input has run out and the loop has nothing to do.
            ev->kind = InputEvent::closed;
            return true;
        }
        if (timeout_ms >= 0) {
            int64_t gone = be->now_ms() - start;
            if (gone >= timeout_ms) return false;
            if (be->virtual_time()) {
                // Virtual time runs at least as fast as real time, and a
                // round with nothing to do jumps to the end of the wait.
                if (ran == 0) {
                    // For example, with a timeout of 500 and 20 already gone, the backend sleeps
                    // 480 virtual ms and the wait ends empty.
                    be->sleep_ms(static_cast<int>(timeout_ms - gone));
                    return false;
                }
                // Virtual time advances by the real time the round took, at least 1 ms, so a timed
                // wait always ends.
                be->sleep_ms(static_cast<int>(spent > 0 ? spent : 1));
            }
        }
    }
}

// A delivered key is translated exactly once, and key_pending is cleared so the next message does
// not repeat it.
void after_message(Engine& e) {
    if (e.mb.key_pending) {
        translate_key(e);
        e.mb.key_pending = false;
    }
}

// Only spaces separate words, and runs of them count as one. Words past max_words are dropped: "a
// b c" with max 2 gives {"a","b"}.
std::vector<std::string> split_words(std::string_view text, size_t max_words) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size() && words.size() < max_words) {
        while (i < text.size() && text[i] == ' ') i++;
        if (i >= text.size()) break;
        size_t j = i;
        while (j < text.size() && text[j] != ' ') j++;
        words.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return words;
}

// A program named by a page: through the path layer, a host path (editors
// named by the environment), or a bare name on PATH.
std::string resolve_program(const std::string& name) {
    ProgramSearch how;
    how.host_paths = true;
    how.search_path = true;
    return look_up_program(name, how);
}

// The program that shows and edits text: "notepad.alias", $VISUAL, $EDITOR.
std::vector<std::string> editor_command(Engine& e) {
    // alias_read is set before the file is tried, so a missing alias file is looked for only once
    // per engine.
    if (!e.alias_read) {
        e.alias_read = true;
        std::string p = host_path("notepad.alias");
        if (FILE* f = p.empty() ? nullptr : std::fopen(p.c_str(), "rb")) {
            char buf[101] = {};
            // Only the first 100 bytes are read, and only their first line is kept as the command.
            size_t n = std::fread(buf, 1, 100, f);
            std::fclose(f);
            std::string s(buf, n);
            size_t end = s.find_first_of("\r\n");
            if (end != std::string::npos) s.resize(end);
            e.alias_name = s;
        }
    }
    std::string cmd = e.alias_name;
    // The environment is used only when the alias file gave nothing.
    if (cmd.empty() && std::getenv("VISUAL")) cmd = std::getenv("VISUAL");
    if (cmd.empty() && std::getenv("EDITOR")) cmd = std::getenv("EDITOR");
    // The command may carry options: "vi -R" becomes {"vi","-R"}. An empty result makes
    // run_program fail with -1.
    return split_words(cmd, 16);
}

}  // namespace

// A character queues its one byte. Ctrl+Insert queues the clipboard byte by byte, so a long
// clipboard is cut off where the queue fills.
void translate_key(Engine& e) {
    int kind = e.mb.event_kind, key = e.mb.key;
    if (kind == 2) {
        uint8_t b = static_cast<uint8_t>(key);
        queue_bytes(e, &b, 1);
        return;
    }
    if (kind == 3 && key == kVkInsert) {
        std::string text = e.backend ? e.backend->clipboard_text() : "";
        for (char c : text) {
            uint8_t b = static_cast<uint8_t>(c);
            queue_bytes(e, &b, 1);
        }
        return;
    }
    // Plain extended keys are translated only with keyboard_translation on; Ctrl keys always are.
    if (kind == 1 && !e.keyboard_translation) return;
    for (const ExtKey& k : kExtKeys) {
        if (k.vk != key) continue;
        uint8_t code = kind == 3 ? k.ctrl : k.alone;
        if (code == 0) return;
        // An extended key is a zero followed by its code, so F3 alone queues 0x00 0x3D.
        uint8_t two[2] = {0, code};
        queue_bytes(e, two, 2);
        return;
    }
}

// The result is -1 when the queue is empty, otherwise a byte 0..255.
int key_queue_get(Engine& e) {
    if (e.keys.read == e.keys.write) return -1;
    uint8_t b = e.keys.ring[e.keys.read];
    e.keys.read = (e.keys.read + 1) % kKeyQueueSize;
    return b;
}

namespace {

// Mode 2 of the pump, waiting at most timeout_ms for the first message.
void pump_input(Engine& e, int timeout_ms) {
    Backend* be = e.backend;
    // pointer_code is cleared first, so it reports only a click seen during this pump.
    e.pointer_code = 0;
    InputEvent ev;
    if (next_event(e, &ev, timeout_ms)) {
        deliver(e, ev);
        after_message(e);
    }
    // The rest of what is queued, but never past a click, so that no click
    // is lost behind a later one (the inbox keeps them all in any case).
    while (e.mb.pointer == 0 && ((!e.queued.empty() && next_event(e, &ev, 0)) ||
                                 (e.queued.empty() && be && be->next_event(&ev, 0)))) {
        deliver(e, ev);
        after_message(e);
    }
    check_child(e);
    if (e.mb.update_pending) {
        if (e.update_values) e.update_values(e);
        e.mb.update_pending = false;
    }
    // Only a left click moves pointer_x and pointer_y; a right click or a close leaves the last
    // position.
    if (e.mb.pointer != 0) {
        e.pointer_code = e.mb.pointer;
        if (e.mb.pointer == 1) {
            e.pointer_x = e.mb.x;
            e.pointer_y = e.mb.y;
        }
        e.mb.pointer = 0;
    }
    // A finished-program mark seen by this pump is cleared now, so it lasts one pump.
    if (e.mb.program_finished == 1) e.mb.program_finished = 0;
}

}  // namespace

void pump(Engine& e, int mode) {
    if (e.ended) return;
    Backend* be = e.backend;
    switch (mode) {
        case 2:
            // While recording, the pump never blocks; otherwise it waits for a message with no
            // time limit.
            pump_input(e, e.recording() ? 0 : -1);
            break;
        case 3:
            if (be) be->pointer(PointerAction::show, 0, 0);
            break;
        case 4:
            if (be) be->pointer(PointerAction::hide, 0, 0);
            break;
        case 5:
            if (be) {
                be->pointer(PointerAction::release_confinement, 0, 0);
                // Mode 5 releases any confinement, then puts the pointer back at the last left
                // click.
                be->pointer(PointerAction::move, e.pointer_x, e.pointer_y);
            }
            break;
        case 7:
            // Mode 7 puts the pointer one cell in from the left, at the middle of the message row.
            // With 8×16 cells and row 29, that is (8, 472).
            if (be)
                be->pointer(
                    PointerAction::move, static_cast<int>(e.grid.cell_w),
                    static_cast<int>(e.grid.message_row * e.grid.cell_h + e.grid.cell_h / 2));
            break;
        case 10:
            if (be) be->pointer(PointerAction::move, e.pointer_x, e.pointer_y);
            break;
        default:
            break;
    }
}

void pump_until_closed(Engine& e) {
    while (!e.closed && !e.ended) pump(e, 2);
}

// With plain_wait the backend simply sleeps n seconds. Otherwise each second ends on a tick or
// when the wait for input runs out, and input is delivered meanwhile.
void engine_wait(Engine& e, int n) {
    if (e.plain_wait) {
        if (e.backend && n > 0) e.backend->sleep_ms(1000 * n);
        return;
    }
    for (int i = 0; i < n && !e.ended && e.backend; i++) {
        int64_t start = e.backend->now_ms();
        e.mb.tick = false;
        while (!e.mb.tick && !e.ended) {
            // left is measured from the start of this second, so input that arrives does not
            // lengthen it.
            int64_t left = 1000 - (e.backend->now_ms() - start);
            InputEvent ev;
            if (left > 0 && next_event(e, &ev, static_cast<int>(left))) {
                if (ev.kind == InputEvent::closed) {
                    e.closed = true;
                    // After a close no input will come: sleeping out the rest keeps the wait's
                    // length, and the next pass sets the tick.
                    e.backend->sleep_ms(static_cast<int>(left));
                    continue;
                }
                deliver(e, ev);
                after_message(e);
            } else {
                e.mb.tick = true;
            }
        }
        e.mb.tick = false;
    }
}

namespace {

// Acts on the target at hot record r. Returns true when the page must be
// read again (anything was done), false for code 255 (none).
bool act_on_target(Engine& e, const uint8_t* r) {
    uint8_t op = r[0];
    if (op == kOpPageTarget || op == kOpPageTargetFramed || op == kOpPageButton) {
        // Page number 255 means no target.
        int page = op == kOpPageTarget ? r[9] : r[12];
        if (page == 255) return false;
        open_page(e, e.current_book(), page, kDisplayCompile);
        return true;
    }
    if (op == kOpObjectEntry) {
        // An object entry takes its value, shows the pointer again and reloads the current page.
        if (e.enter_value) e.enter_value(e, r);
        pump(e, 3);
        open_page(e, e.current_book(), e.page, kDisplayCompile);
        return true;
    }
    int code;
    std::string name;
    // In a book target the code is at 9, the name length at 11 and the name at 12. In the other
    // layouts they are at 12, 13 and 14. A name is cut at its first zero byte.
    if (op == kOpBookTarget) {
        code = r[9];
        name.assign(reinterpret_cast<const char*>(r + 12), r[11]);
    } else {
        code = r[12];
        name.assign(reinterpret_cast<const char*>(r + 14), r[13]);
    }
    size_t zero = name.find('\0');
    if (zero != std::string::npos) name.resize(zero);
    if (code == 255) return false;
    bool button = op == kOpButtonTarget;
    // A button is framed sunken during its action and raised after it. Each frame is a 13-byte
    // list: the frame op, 11 bytes copied from the record starting at 1, and the end op.
    if (button) {
        uint8_t rec[13] = {kOpFrameSunken};
        std::memcpy(rec + 1, r + 1, 11);
        rec[12] = kOpEnd;
        run_list(e, rec, sizeof rec);
    }
    // Codes 1..20 open that page of the named book; if it cannot be opened, the current page is
    // opened again.
    if (code >= 1 && code <= 20) {
        if (open_page(e, name, code, kDisplayCompile) != 0)
            open_page(e, e.current_book(), e.page, kDisplayCompile);
    } else {
        select_target(e, name, code);
    }
    if (button && !e.ended) {
        uint8_t rec[13] = {kOpFrameRaised};
        std::memcpy(rec + 1, r + 1, 11);
        rec[12] = kOpEnd;
        run_list(e, rec, sizeof rec);
    }
    return true;
}

}  // namespace

// Fields occupy one cell at their position. The other kinds read four big-endian 16-bit corners
// from box and convert them to pixels, then order them so x1 <= x2 and y1 <= y2.
bool hot_spot(const Engine& e, size_t index, HotSpot* out) {
    if (index >= e.hot.size()) return false;
    const uint8_t* r = e.hot.record(index);
    HotSpot h;
    h.index = static_cast<int>(index);
    h.op = r[0];
    const uint8_t* box = nullptr;
    switch (r[0]) {
        case kOpField:
        case kOpFieldTransformed:
        case kOpEntryField:
        case kOpFieldSequenced:
            h.field = true;
            h.x1 = unit_x(e, get_be16(r, 1));
            h.y1 = unit_y(e, get_be16(r, 3));
            h.x2 = h.x1 + static_cast<int>(e.grid.cell_w) - 1;
            h.y2 = h.y1 + static_cast<int>(e.grid.cell_h) - 1;
            *out = h;
            return true;
        case kOpObjectEntry:
            h.field = true;
            box = r + 1;
            break;
        case kOpPageTarget:
            h.link = true;
            h.code = r[9];
            box = r + 1;
            break;
        case kOpPageTargetFramed:
        case kOpPageButton:
            h.link = true;
            h.code = r[12];
            box = r + 2;
            break;
        case kOpBookTarget:
            h.code = r[9];
            h.text.assign(reinterpret_cast<const char*>(r + 12), r[11]);
            box = r + 1;
            break;
        case kOpButtonTarget:
        case kOpBookButton:
            h.code = r[12];
            h.text.assign(reinterpret_cast<const char*>(r + 14), r[13]);
            box = r + 2;
            break;
        // No other op is a hot spot, so out is left untouched.
        default:
            return false;
    }
    size_t zero = h.text.find('\0');
    if (zero != std::string::npos) h.text.resize(zero);
    h.x1 = unit_x(e, get_be16(box));
    h.y1 = unit_y(e, get_be16(box, 2));
    h.x2 = unit_x(e, get_be16(box, 4));
    h.y2 = unit_y(e, get_be16(box, 6));
    if (h.x1 > h.x2) std::swap(h.x1, h.x2);
    if (h.y1 > h.y2) std::swap(h.y1, h.y2);
    *out = h;
    return true;
}

std::vector<HotSpot> hot_spots(const Engine& e) {
    std::vector<HotSpot> out;
    for (size_t i = 0; i < e.hot.size(); i++) {
        HotSpot h;
        if (hot_spot(e, i, &h)) out.push_back(h);
    }
    return out;
}

// A box containing the point wins at once, the first in record order. Failing that, the field
// whose start is nearest to the left within one row's height is chosen, if it is less than 8 cells
// away. With cell_w 8, a field at x 100 takes a click at 150 (50 < 64) but not one at 170.
bool hot_spot_at(const Engine& e, int x, int y, HotSpot* out) {
    int best = -1;
    long best_d = LONG_MAX;
    for (size_t i = 0; i < e.hot.size(); i++) {
        HotSpot h;
        if (!hot_spot(e, i, &h)) continue;
        if (h.field && h.op != kOpObjectEntry) {
            if (h.x1 <= x && y >= h.y1 && y - h.y1 < e.grid.cell_h && x - h.x1 < best_d) {
                best = static_cast<int>(i);
                best_d = x - h.x1;
            }
            continue;
        }
        if (x < h.x1 || x > h.x2 || y < h.y1 || y > h.y2) continue;
        *out = h;
        return true;
    }
    if (best >= 0 && best_d < 8 * e.grid.cell_w) return hot_spot(e, static_cast<size_t>(best), out);
    return false;
}

// The back buffer is shown first, then the loop waits for a click. A right click or a close
// returns false, and a click on no hot spot keeps waiting.
bool selection_loop(Engine& e) {
    while (!e.ended) {
        if (e.painting && e.backend) {
            e.backend->present(e.back);
            e.transfers++;
        }
        do {
            pump(e, 2);
        } while (e.pointer_code == 0 && !e.closed && !e.ended);
        if (e.pointer_code != 1) return false;
        HotSpot h;
        if (!hot_spot_at(e, e.pointer_x, e.pointer_y, &h)) continue;
        const uint8_t* r = e.hot.record(static_cast<size_t>(h.index));
        if (!h.field || h.op == kOpObjectEntry) {
            // A target with code 255 does nothing, and the loop waits for another click.
            if (act_on_target(e, r)) return true;
            continue;
        }
        if (h.op == kOpEntryField && e.enter_field) {
            // Entry reads the typed keys itself; the page stays as it is.
            e.enter_field(e, r);
            continue;
        }
        // Any other field takes a value, then the page is read again so its records show it.
        if (e.enter_value) e.enter_value(e, r);
        pump(e, 3);
        open_page(e, e.current_book(), e.page, kDisplayCompile);
        return true;
    }
    return false;
}

void pump_wait(Engine& e, int timeout_ms) {
    if (!e.ended) pump_input(e, timeout_ms);
}

bool next_input(Engine& e, InputEvent* ev, int timeout_ms) {
    // The inbox is switched on only for this call, and every return restores the caller's setting.
    bool was_on = e.inbox_on;
    e.inbox_on = true;
    int64_t start = e.backend ? e.backend->now_ms() : 0;
    bool pumped = false;
    while (e.inbox.empty()) {
        if (e.ended || e.closed || !e.backend) {
            *ev = InputEvent{};
            ev->kind = InputEvent::closed;
            e.inbox_on = was_on;
            return true;
        }
        int left = -1;
        if (timeout_ms >= 0) {
            left = static_cast<int>(timeout_ms - (e.backend->now_ms() - start));
            // What is queued already is read even when the time is up.
            if (left <= 0 && pumped) {
                e.inbox_on = was_on;
                return false;
            }
            if (left < 0) left = 0;
        }
        pump_input(e, left);
        pumped = true;
    }
    // The before_input hook may consume inbox events; if it empties the inbox, the call starts
    // over.
    if (e.before_input && e.inbox.front().kind != InputEvent::closed) e.before_input(e);
    e.inbox_on = was_on;
    if (e.inbox.empty()) return next_input(e, ev, timeout_ms);
    *ev = e.inbox.front();
    e.inbox.pop_front();
    return true;
}

void queue_click(Engine& e, int x, int y) {
    InputEvent ev;
    ev.kind = InputEvent::left_button;
    ev.x = x;
    ev.y = y;
    e.queued.push_back(ev);
}

// n counts from 1, among the records with this op that form hot spots. The click goes to the
// middle of the box: corners 10..30 give 20.
bool queue_hot_spot_click(Engine& e, uint8_t op, int n) {
    int seen = 0;
    for (size_t i = 0; i < e.hot.size(); i++) {
        if (e.hot.record(i)[0] != op) continue;
        HotSpot h;
        if (!hot_spot(e, i, &h) || ++seen != n) continue;
        queue_click(e, (h.x1 + h.x2) / 2, (h.y1 + h.y2) / 2);
        return true;
    }
    return false;
}

int wait_hot_spot(Engine& e, std::string* text, HotSpot* spot) {
    if (e.painting && e.backend) {
        e.backend->present(e.back);
        e.transfers++;
    }
    for (;;) {
        InputEvent ev;
        if (!next_input(e, &ev, -1)) continue;
        // A close or a right click gives 65535. Fields are not hot spots for this wait.
        if (ev.kind == InputEvent::closed || ev.kind == InputEvent::right_button) return 65535;
        if (ev.kind != InputEvent::left_button) continue;
        HotSpot h;
        if (!hot_spot_at(e, ev.x, ev.y, &h) || h.field) continue;
        if (text) *text = h.text;
        if (spot) *spot = h;
        return h.code;
    }
}

int show_page_wait(Engine& e, std::string_view name, int page, std::string* text, HotSpot* spot) {
    // A page that cannot be shown gives 65535 without waiting.
    if (show_page(e, name, page) != 0) return 65535;
    return wait_hot_spot(e, text, spot);
}

void set_title(Engine& e, std::string_view title) {
    e.title.assign(title);
    if (e.backend) e.backend->set_title(e.title);
}

void beep(Engine& e) {
    e.beeps++;
    if (e.backend) e.backend->beep();
}

// The repeating 1000 ms timer keeps a pointer to the engine, so stop_ticks with the same id must
// run while the engine still exists.
bool start_ticks(Engine& e, int id) {
    if (!e.loop) return false;
    Engine* ep = &e;
    e.loop->set_timer(id, 1000, true, [ep](int) {
        ep->mb.tick = true;
        if (ep->on_tick) ep->on_tick(*ep);
    });
    return true;
}

void stop_ticks(Engine& e, int id) {
    if (e.loop) e.loop->kill_timer(id);
}

int select_target(Engine& e, std::string_view name, int code) {
    if ((code >= 21 && code <= 23) || code == 254) {
        std::vector<std::string> words = split_words(name, 6);
        if (words.empty()) return 0;
        std::vector<std::string> args;
        // A second word starting with '/' stays one argument, and the remaining words are joined
        // without spaces into one more: "p /x a b" gives {"/x","ab"}.
        if (words.size() >= 2 && words[1][0] == '/') {
            args.push_back(words[1]);
            std::string rest;
            for (size_t i = 2; i < words.size(); i++) rest += words[i];
            if (!rest.empty()) args.push_back(rest);
        } else {
            args.assign(words.begin() + 1, words.end());
        }
        // The engine directory is saved before the program runs. Afterwards the working directory
        // is set back to it, except for code 22, and home_dir is reassigned only when chdir
        // succeeds.
        std::string engine_dir = e.home_dir;
        run_program(e, false, words[0], args);
        // Code 254 shows a message and waits for any click before the menu returns.
        if (code == 254) {
            show_text(e, "\nPress either Mouse Button to return to menu...", 0, e.grid.message_row,
                      kMessageColour);
            do {
                pump(e, 2);
            } while (e.pointer_code == 0 && !e.closed && !e.ended);
        }
        if (code != 22 && !engine_dir.empty() && chdir(engine_dir.c_str()) == 0)
            e.home_dir = engine_dir;
        open_page(e, e.current_book(), 1, kDisplayCompile);
        return 0;
    }
    if (code == 32 || code == 253) {
        shut_down(e);
        return 0;
    }
    // Code 255 does nothing and returns 255; every other unlisted code opens page 1 of the current
    // book.
    if (code == 255) return 255;
    open_page(e, e.current_book(), 1, kDisplayCompile);
    return 0;
}

int run_program(Engine& e, bool no_wait, std::string_view program,
                const std::vector<std::string>& args) {
    if (e.backend) e.backend->pointer(PointerAction::release_confinement, 0, 0);
    std::string prog(program);
    // Any name containing "editor" becomes the text editor, and a bare "command" gets ".com"
    // added.
    if (prog.find("editor") != std::string::npos || prog.find("EDITOR") != std::string::npos)
        prog = "notepad.exe";
    if (prog.size() == 7 && prog == "command") prog += ".com";
    std::vector<std::string> argv;
    if (contains_nocase(prog, "notepad.exe")) {
        argv = editor_command(e);
    } else {
        argv.push_back(prog);
    }
    if (argv.empty()) return -1;
    std::string found = resolve_program(argv[0]);
    if (found.empty()) return -1;
    argv[0] = found;
    // The page's arguments follow the program and, for the editor, its own option words.
    argv.insert(argv.end(), args.begin(), args.end());
    // The status file goes before the program starts, so that a status the
    // program writes at once is not lost.
    std::string status = host_path(kStatusFile);
    if (!status.empty()) unlink(status.c_str());
    // The value is set to 2 before the spawn, so the first pump already treats the program as
    // running; a failed spawn resets it.
    e.mb.program_finished = 2;
    int pid = spawn_process(argv);
    if (pid < 0) {
        e.mb.program_finished = 0;
        return -1;
    }
    e.child_pid = pid;
    // With no_wait the call returns 0 at once, and check_child notices the end later.
    if (no_wait) return 0;
    while (e.mb.program_finished == 2 && !e.ended) pump(e, 2);
    int result = 0;
    if (FILE* f = status.empty() ? nullptr : std::fopen(status.c_str(), "r")) {
        // The result is the first integer in the status file, or 0 when the file is missing or
        // holds no number.
        if (std::fscanf(f, "%d", &result) != 1) result = 0;
        std::fclose(f);
    }
    e.mb.program_finished = 0;
    return result;
}

void shut_down(Engine& e) {
    if (e.backend) e.backend->pointer(PointerAction::release_confinement, 0, 0);
    // Objects, lists and hot spots are cleared before end_program, so no later lookup finds a hot
    // spot on the page.
    e.objects = ObjectTables{};
    e.runtime_objects.clear();
    e.list.clear();
    e.hot.clear();
    end_program(e, 0);
}

}  // namespace pb::screen
