// Headless backend: no window. Input is injected by the caller; frames are
// kept (the last one) and counted; time is virtual, so that pauses and
// waits cost nothing. When the injected input runs out, a blocking wait
// gets a `closed` event, so no loop can wait forever.
#pragma once

#include <deque>
#include <string>

#include "screen/backend.h"

namespace pb::screen {

class HeadlessBackend : public Backend {
public:
    void present(const Framebuffer& fb) override;
    bool next_event(InputEvent* ev, int timeout_ms) override;
    void sleep_ms(int ms) override { clock_ms_ += ms; }
    int64_t now_ms() override { return clock_ms_; }
    std::string clipboard_text() override { return clipboard_; }
    void pointer(PointerAction action, int x, int y) override;
    bool waits_for_input() const override { return false; }

    // Injection.
    void push(const InputEvent& ev) { queue_.push_back(ev); }
    void push_key(int vk, bool ctrl = false);
    void push_char(uint8_t ch);
    void push_click(int x, int y, bool right = false);
    void set_clipboard(std::string text) { clipboard_ = std::move(text); }

    const Framebuffer& frame() const { return frame_; }
    int presents() const { return presents_; }
    bool pointer_shown() const { return pointer_shown_; }
    bool write_png(const std::string& path) const;

private:
    std::deque<InputEvent> queue_;
    Framebuffer frame_;
    int presents_ = 0;
    int64_t clock_ms_ = 0;
    std::string clipboard_;
    bool pointer_shown_ = false;
};

}  // namespace pb::screen
