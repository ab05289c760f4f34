// Headless backend.
#include "screen/backend_headless.h"

#include "screen/image_io.h"

namespace pb::screen {

// Keeps a copy of the last frame so that frame() and write_png() can inspect it, and counts each
// call in presents_.
void HeadlessBackend::present(const Framebuffer& fb) {
    frame_ = fb;
    presents_++;
}

// Injected events come out in push order. With the queue empty, a negative timeout (a blocking
// wait) gets a closed event at once. A timeout of zero or more instead moves the virtual clock on
// by the whole timeout and reports no event.
bool HeadlessBackend::next_event(InputEvent* ev, int timeout_ms) {
    if (!queue_.empty()) {
        *ev = queue_.front();
        queue_.pop_front();
        return true;
    }
    if (timeout_ms < 0) {
        *ev = InputEvent{};
        ev->kind = InputEvent::closed;
        return true;
    }
    // For example, next_event(&ev, 500) on an empty queue moves now_ms() from 0 to 500.
    clock_ms_ += timeout_ms;
    return false;
}

// Show and move set the flag, hide clears it, and release_confinement and the coordinates change
// nothing.
void HeadlessBackend::pointer(PointerAction action, int, int) {
    if (action == PointerAction::show || action == PointerAction::move) pointer_shown_ = true;
    if (action == PointerAction::hide) pointer_shown_ = false;
}

void HeadlessBackend::push_key(int vk, bool ctrl, bool shift) {
    InputEvent ev;
    ev.kind = InputEvent::key_down;
    ev.key = vk;
    ev.ctrl = ctrl;
    ev.shift = shift;
    push(ev);
}

// Takes shift before ctrl, the reverse of push_key's order.
void HeadlessBackend::push_press(int vk, bool shift, bool ctrl) {
    std::vector<InputEvent> evs;
    key_press_events(vk, shift, ctrl, &evs);
    for (const InputEvent& ev : evs) push(ev);
}

// Each character is expanded first, then all events are queued. For example, "aB" gives key_down
// 'A', character 'a', key_down 'B' with shift, then character 'B'.
void HeadlessBackend::push_text(const std::string& text) {
    std::vector<InputEvent> evs;
    for (char c : text) char_typed_events(static_cast<uint8_t>(c), &evs);
    for (const InputEvent& ev : evs) push(ev);
}

void HeadlessBackend::push_char(uint8_t ch) {
    InputEvent ev;
    ev.kind = InputEvent::character;
    ev.key = ch;
    push(ev);
}

void HeadlessBackend::push_click(int x, int y, bool right) {
    InputEvent ev;
    ev.kind = right ? InputEvent::right_button : InputEvent::left_button;
    ev.x = x;
    ev.y = y;
    push(ev);
}

bool HeadlessBackend::write_png(const std::string& path) const {
    return pb::screen::write_png(path, frame_);
}

// Always emits one key_down. Return, Backspace, Escape and Tab without ctrl also emit a character
// event whose key is the virtual-key code itself.
void key_press_events(int vk, bool shift, bool ctrl, std::vector<InputEvent>* out) {
    InputEvent ev;
    ev.kind = InputEvent::key_down;
    ev.key = vk;
    ev.ctrl = ctrl;
    ev.shift = shift;
    out->push_back(ev);
    if (!ctrl && (vk == kVkReturn || vk == kVkBack || vk == kVkEscape || vk == kVkTab)) {
        InputEvent ch;
        ch.kind = InputEvent::character;
        ch.key = vk;
        out->push_back(ch);
    }
}

void char_typed_events(uint8_t ch, std::vector<InputEvent>* out) {
    // Control characters become their key's press. Both '\n' and '\r' map to Return.
    if (ch == '\t') return key_press_events(kVkTab, false, false, out);
    if (ch == '\n' || ch == '\r') return key_press_events(kVkReturn, false, false, out);
    if (ch == '\b') return key_press_events(kVkBack, false, false, out);
    if (ch == 0x1B) return key_press_events(kVkEscape, false, false, out);
    int vk = 0;
    bool shift = false;
    // Letters map to the upper-case key code, and upper case also sets shift. Digits keep their
    // code. Any other character gets no key_down, only its character event.
    if (ch >= 'a' && ch <= 'z') vk = ch - 'a' + 'A';
    if (ch >= 'A' && ch <= 'Z') {
        vk = ch;
        shift = true;
    }
    if (ch >= '0' && ch <= '9') vk = ch;
    if (vk) {
        InputEvent k;
        k.kind = InputEvent::key_down;
        k.key = vk;
        k.shift = shift;
        out->push_back(k);
    }
    InputEvent c;
    c.kind = InputEvent::character;
    c.key = ch;
    out->push_back(c);
}

}  // namespace pb::screen
