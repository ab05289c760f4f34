// Headless backend.
#include "screen/backend_headless.h"

#include "screen/image_io.h"

namespace pb::screen {

void HeadlessBackend::present(const Framebuffer& fb) {
    frame_ = fb;
    presents_++;
}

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
    clock_ms_ += timeout_ms;
    return false;
}

void HeadlessBackend::pointer(PointerAction action, int, int) {
    if (action == PointerAction::show || action == PointerAction::move) pointer_shown_ = true;
    if (action == PointerAction::hide) pointer_shown_ = false;
}

void HeadlessBackend::push_key(int vk, bool ctrl) {
    InputEvent ev;
    ev.kind = InputEvent::key_down;
    ev.key = vk;
    ev.ctrl = ctrl;
    push(ev);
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

}  // namespace pb::screen
