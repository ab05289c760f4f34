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
    bool virtual_time() const override { return true; }
    void set_title(const std::string& title) override { title_ = title; }
    void beep() override { beeps_++; }

    // Injection.
    void push(const InputEvent& ev) { queue_.push_back(ev); }
    // One key-down event alone.
    void push_key(int vk, bool ctrl = false, bool shift = false);
    // One key as it arrives from a window: key_press_events().
    void push_press(int vk, bool shift = false, bool ctrl = false);
    // Typed text: char_typed_events() for each character.
    void push_text(const std::string& text);
    void push_char(uint8_t ch);
    void push_click(int x, int y, bool right = false);
    void set_clipboard(std::string text) { clipboard_ = std::move(text); }

    const Framebuffer& frame() const { return frame_; }
    int presents() const { return presents_; }
    bool pointer_shown() const { return pointer_shown_; }
    const std::string& title() const { return title_; }
    int beeps() const { return beeps_; }
    // Moves the virtual clock on.
    void advance_ms(int64_t ms) { clock_ms_ += ms; }
    bool write_png(const std::string& path) const;

  private:
    std::deque<InputEvent> queue_;
    Framebuffer frame_;
    int presents_ = 0;
    int64_t clock_ms_ = 0;
    std::string clipboard_;
    bool pointer_shown_ = false;
    std::string title_;
    int beeps_ = 0;
};

}  // namespace pb::screen
