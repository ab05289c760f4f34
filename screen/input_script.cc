// Scripted input for headless runs.
#include "screen/input_script.h"

#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/event_loop.h"
#include "screen/engine.h"
#include "screen/image_io.h"

namespace pb::screen {

namespace {

// Turns a text script into input for a headless backend. parse checks every line when the script
// is loaded and stores it as a ScriptLine; step later runs the lines in order from next_, queuing
// keys, text or clicks through the HeadlessBackend push methods, writing files, or returning to
// let the program run while a wait is pending. next_event hands out queued events first, asks step
// for more, and reports the window closed once the lines are used up or one has failed. finish
// then checks the program's exit code against a pending expect-exit. failed_ stays set after the
// first failure, and the engine, when set, supplies the screen text, title, frame size and hot
// spots.
constexpr int kDefaultWaitSeconds = 10;

// Strips blanks, tabs and carriage returns from both ends; a string made only of these gives "".
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

bool parse_int(const std::string& s, long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    // The whole string must be a number: for "12x" end points at 'x' and the call fails. strtol
    // skips leading whitespace and clamps values out of range to LONG_MAX or LONG_MIN.
    if (*end != 0) return false;
    *out = v;
    return true;
}

bool two_ints(const std::string& s, long* a, long* b) {
    std::istringstream in(s);
    std::string x, y, rest;
    // Exactly two words: "5 7" passes, while "5" or "5 7 9" fails before any number is parsed.
    if (!(in >> x >> y) || (in >> rest)) return false;
    return parse_int(x, a) && parse_int(y, b);
}

// wait-text's text and seconds: a quoted text, or the words with a last
// word that is a number taken as the seconds.
void wait_args(const std::string& arg, std::string* text, int* seconds) {
    *seconds = kDefaultWaitSeconds;
    // Quoted form: `"Logged on" 5` gives the text "Logged on" and 5 s. With no closing quote,
    // everything after the opening quote is the text and the seconds stay at 10.
    if (!arg.empty() && arg[0] == '"') {
        size_t close = arg.find('"', 1);
        if (close == std::string::npos) {
            *text = arg.substr(1);
            return;
        }
        *text = arg.substr(1, close - 1);
        long s;
        // Anything after the closing quote that is not a positive number leaves the default 10 s.
        if (parse_int(trim(arg.substr(close + 1)), &s) && s > 0) *seconds = static_cast<int>(s);
        return;
    }
    *text = arg;
    // Unquoted form, split at the last space (tabs do not count): "Ready 3" gives "Ready" and 3 s,
    // while "Page 0" stays the whole text with 10 s, because 0 is not positive.
    size_t blank = arg.find_last_of(' ');
    long s;
    if (blank != std::string::npos && parse_int(arg.substr(blank + 1), &s) && s > 0) {
        *text = trim(arg.substr(0, blank));
        *seconds = static_cast<int>(s);
    }
}

// Sleeps in real time, not on the virtual clock: 1500 ms becomes {1 s, 500000000 ns}.
void sleep_real_ms(int ms) {
    struct timespec ts {
        ms / 1000, (ms % 1000) * 1000L * 1000L
    };
    nanosleep(&ts, nullptr);
}

}  // namespace

bool script_key(const std::string& name, int* vk, bool* shift, bool* ctrl) {
    *shift = false;
    *ctrl = false;
    // Only a single character after "Ctrl+" is accepted, and lower case is raised, so "Ctrl+c"
    // gives 'C' with ctrl. "Ctrl+F1" is seven characters long and ends up rejected.
    if (name.size() == 6 && name.compare(0, 5, "Ctrl+") == 0) {
        char c = name[5];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
        *vk = c;
        *ctrl = true;
        return true;
    }
    static const struct {
        const char* name;
        int vk;
        bool shift;
    } kKeys[] = {
        {"Enter", kVkReturn, false},   {"Tab", kVkTab, false},
        {"ShiftTab", kVkTab, true},    {"Escape", kVkEscape, false},
        {"Up", kVkUp, false},          {"Down", kVkDown, false},
        {"Left", kVkLeft, false},      {"Right", kVkRight, false},
        {"PageUp", kVkPageUp, false},  {"PageDown", kVkPageDown, false},
        {"Home", kVkHome, false},      {"End", kVkEnd, false},
        {"Insert", kVkInsert, false},  {"Delete", kVkDelete, false},
        {"Backspace", kVkBack, false},
    };
    for (const auto& k : kKeys) {
        if (name == k.name) {
            *vk = k.vk;
            *shift = k.shift;
            return true;
        }
    }
    long n;
    // F-keys are found by their offset from kVkF1: "F5" gives kVkF1 + 4, while "F0" and "F13" are
    // rejected.
    if (name.size() >= 2 && name[0] == 'F' && parse_int(name.substr(1), &n) && n >= 1 && n <= 12) {
        *vk = kVkF1 + static_cast<int>(n) - 1;
        return true;
    }
    return false;
}

std::string script_text(const std::string& arg) {
    std::string out;
    for (size_t i = 0; i < arg.size(); i++) {
        if (arg[i] == '\\' && i + 1 < arg.size()) {
            char n = arg[i + 1];
            if (n == 't' || n == 'n' || n == '\\') {
                out.push_back(n == 't' ? '\t' : n == 'n' ? '\n' : '\\');
                i++;
                continue;
            }
        }
        out.push_back(arg[i]);
    }
    return out;
}

// Title first, then one line for each text row with its trailing blanks cut; an all-blank row
// becomes an empty line.
std::string screen_dump(const Engine& e) {
    std::string out = e.title + "\n";
    for (const std::string& r : e.screen_text.rows) {
        size_t end = r.find_last_not_of(' ');
        out += end == std::string::npos ? "" : r.substr(0, end + 1);
        out += "\n";
    }
    return out;
}

bool ScriptBackend::load(const std::string& path) {
    // Reads the whole file as raw bytes; load_text records the directory and parses it.
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error_ = "cannot read the script " + path;
        return false;
    }
    std::ostringstream ss;
    ss << f.rdbuf();
    return load_text(ss.str());
}

bool ScriptBackend::load_text(const std::string& text) {
    char buf[PATH_MAX];
    // The directory is captured before parsing so that later relative dump-text and shots names
    // resolve against it even if the program changes directory. If getcwd fails, start_dir_ is
    // left as it was.
    if (getcwd(buf, sizeof buf)) start_dir_ = buf;
    return parse(text);
}

// Resolved against start_dir_ as it is at the time of the call, so a relative folder is only
// anchored when this is called after load.
void ScriptBackend::set_shots_dir(const std::string& dir) { shots_dir_ = absolute(dir); }

std::string ScriptBackend::absolute(const std::string& name) const {
    // Empty names, absolute paths and an unknown start directory are returned unchanged.
    if (name.empty() || name[0] == '/' || start_dir_.empty()) return name;
    return start_dir_ + "/" + name;
}

bool ScriptBackend::parse(const std::string& text) {
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        // Every physical line is counted, blank and comment lines included, so error messages
        // carry the line number in the file.
        number++;
        std::string line = trim(raw);
        // Only whole-line comments exist; a '#' after a command stays part of its argument.
        if (line.empty() || line[0] == '#') continue;
        ScriptLine l;
        l.number = number;
        size_t blank = line.find_first_of(" \t");
        l.command = line.substr(0, blank);
        if (blank != std::string::npos) l.arg = trim(line.substr(blank + 1));
        const std::string& c = l.command;
        long a, b;
        int vk;
        bool sh, ct;
        bool ok;
        if (c == "type") {
            // Text after the first blank, as written (blanks inside kept).
            l.arg = blank == std::string::npos ? "" : raw.substr(raw.find(c) + c.size() + 1);
            // The raw text was not trimmed, so the carriage return of a CRLF line is removed here.
            if (!l.arg.empty() && l.arg.back() == '\r') l.arg.pop_back();
            ok = !l.arg.empty();
        } else if (c == "key") {
            ok = script_key(l.arg, &vk, &sh, &ct);
        } else if (c == "click" || c == "rclick") {
            ok = two_ints(l.arg, &a, &b) && a >= 0 && a <= 10000 && b >= 0 && b <= 10000;
        } else if (c == "hot") {
            // Only the lower bound is checked here; the number of hot spots is known only when the
            // line runs.
            ok = parse_int(l.arg, &a) && a >= 1;
        } else if (c == "wait-text") {
            ok = !l.arg.empty();
        } else if (c == "advance") {
            ok = parse_int(l.arg, &a) && a >= 0;
        } else if (c == "shot" || c == "dump-text") {
            ok = !l.arg.empty();
        } else if (c == "expect-exit") {
            // Any integer is accepted, negative codes included.
            ok = parse_int(l.arg, &a);
        } else {
            // Loading stops at the first unknown or bad line, and error_ names it.
            error_ = "script line " + std::to_string(number) + ": unknown command '" + c + "'";
            return false;
        }
        if (!ok) {
            error_ = "script line " + std::to_string(number) + ": bad arguments for " + c + ": '" +
                     l.arg + "'";
            return false;
        }
        lines_.push_back(l);
    }
    return true;
}

void ScriptBackend::fail(const ScriptLine& l, const std::string& why) {
    if (failed_) return;
    failed_ = true;
    failure_ = "script line " + std::to_string(l.number) + " (" + l.command +
               (l.arg.empty() ? "" : " ") + l.arg + "): " + why;
}

bool ScriptBackend::step() {
    // The arguments were already checked by parse, so the re-parsing calls below ignore their
    // results.
    while (!failed_ && next_ < lines_.size()) {
        const ScriptLine& l = lines_[next_];
        const std::string& c = l.command;
        long a = 0, b = 0;
        // Lines that queue input return true after a single line, so next_event hands those events
        // to the program before any later line runs.
        if (c == "type") {
            push_text(script_text(l.arg));
            next_++;
            return true;
        }
        if (c == "key") {
            int vk;
            bool shift, ctrl;
            script_key(l.arg, &vk, &shift, &ctrl);
            push_press(vk, shift, ctrl);
            next_++;
            return true;
        }
        if (c == "click" || c == "rclick") {
            two_ints(l.arg, &a, &b);
            // Frame units map onto 0..max: with max_x 639, 5000 gives (3195000 + 9000) / 10000 =
            // 320 and 10000 gives 639. Without an engine, 639 by 479 is used.
            int mx = engine_ ? engine_->max_x : 639, my = engine_ ? engine_->max_y : 479;
            push_click(static_cast<int>((a * mx + 9000) / 10000),
                       static_cast<int>((b * my + 9000) / 10000), c == "rclick");
            next_++;
            return true;
        }
        if (c == "hot") {
            parse_int(l.arg, &a);
            std::vector<HotSpot> spots;
            if (engine_) spots = hot_spots(*engine_);
            // parse guarantees a >= 1, so after this check a - 1 is a valid index. Without an
            // engine the list is empty and every hot line fails.
            if (a > static_cast<long>(spots.size())) {
                fail(l, "the page has " + std::to_string(spots.size()) + " hot spots");
                return false;
            }
            const HotSpot& h = spots[static_cast<size_t>(a - 1)];
            push_click((h.x1 + h.x2) / 2, (h.y1 + h.y2) / 2);
            next_++;
            return true;
        }
        // expect-exit never completes here; it only advances in finish. Here it waits and times
        // out after 10 s like a wait-text.
        if (c == "wait-text" || c == "expect-exit") {
            std::string text;
            int seconds = kDefaultWaitSeconds;
            if (c == "wait-text") wait_args(l.arg, &text, &seconds);
            if (c == "wait-text" && engine_ &&
                (engine_->screen_text.contains(text) ||
                 engine_->title.find(text) != std::string::npos)) {
                // Clearing the start time lets the next wait begin its own timing, and the loop
                // goes on to the next line in the same call.
                line_started_ms_ = -1;
                next_++;
                continue;
            }
            int64_t now = EventLoop::now_ms();
            // The timer starts at the first poll of this line. With 5 s, the line fails once 5000
            // ms of real time have passed since then. In either case the method returns false so
            // the program's loop keeps running.
            if (line_started_ms_ < 0) line_started_ms_ = now;
            if (now - line_started_ms_ >= 1000LL * seconds) {
                fail(l, c == "wait-text" ? "'" + text + "' not on the screen after " +
                                               std::to_string(seconds) + " s"
                                         : "the program did not end");
            }
            return false;
        }
        if (c == "advance") {
            parse_int(l.arg, &a);
            // Moves the virtual clock by whole seconds, then returns instead of continuing so the
            // fired timers are handled before the next line.
            advance_ms(a * 1000);
            next_++;
            // The program's timers run before the next line.
            return false;
        }
        if (c == "shot") {
            if (shots_dir_.empty()) {
                fail(l, "no shots folder (--shots DIR)");
                return false;
            }
            // Shot names are placed in the shots folder, not resolved against the start directory.
            if (!write_png(shots_dir_ + "/" + l.arg + ".png")) {
                fail(l, "cannot write " + shots_dir_ + "/" + l.arg + ".png");
                return false;
            }
            next_++;
            continue;
        }
        if (c == "dump-text") {
            // The file is truncated; without an engine it is left empty.
            std::ofstream f(absolute(l.arg), std::ios::binary | std::ios::trunc);
            if (engine_) f << screen_dump(*engine_);
            // Checked after writing, so both a failed open and a failed write fail the line.
            if (!f) {
                fail(l, "cannot write " + absolute(l.arg));
                return false;
            }
            next_++;
            continue;
        }
        next_++;
    }
    return false;
}

bool ScriptBackend::next_event(InputEvent* ev, int timeout_ms) {
    // Events already queued always go first, taken without waiting.
    if (HeadlessBackend::next_event(ev, 0)) return true;
    if (!failed_ && next_ < lines_.size() && step() && HeadlessBackend::next_event(ev, 0))
        return true;
    // A failure also ends up here, so the program shuts down normally and finish reports the
    // message.
    if (failed_ || next_ >= lines_.size()) {
        // The script is over: the window closes.
        *ev = InputEvent{};
        ev->kind = InputEvent::closed;
        return true;
    }
    // Waiting on a line: let the program's loop run.
    if (timeout_ms < 0) sleep_real_ms(10);
    if (timeout_ms > 0) advance_ms(timeout_ms);
    return false;
}

int ScriptBackend::finish(int code) {
    if (!failed_ && next_ < lines_.size()) {
        const ScriptLine& l = lines_[next_];
        long want = 0;
        // A matching expect-exit completes the script: with expect-exit 3 and exit code 3 the
        // result is 0. Lines after it fail, because the program has already ended.
        if (l.command == "expect-exit" && parse_int(l.arg, &want)) {
            if (want == code) {
                next_++;
                if (next_ >= lines_.size()) return 0;
                fail(lines_[next_], "the program has ended before this line");
            } else {
                fail(l, "the program ended with code " + std::to_string(code));
            }
        } else {
            fail(l, "the program ended with code " + std::to_string(code) + " before this line");
        }
    }
    if (failed_) {
        std::fprintf(stderr, "%s\n", failure_.c_str());
        // Any failure gives status 2, whatever code the program ended with.
        return 2;
    }
    // With every line done, the program's own code is passed through.
    return code;
}

}  // namespace pb::screen
