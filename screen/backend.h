// Window backends: present the engine's framebuffer and deliver input
// events. SDL2 (a real window) and headless (injected input, frames kept
// in memory and written as PNG) implement this interface.
//
// Keys arrive as the platform's virtual-key codes of the original desktop
// (constants below), characters as Latin-1 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "screen/framebuffer.h"

namespace pb::screen {

enum VirtualKey : int {
    kVkBack = 0x08,
    kVkTab = 0x09,
    kVkReturn = 0x0D,
    kVkEscape = 0x1B,
    kVkPageUp = 0x21,
    kVkPageDown = 0x22,
    kVkEnd = 0x23,
    kVkHome = 0x24,
    kVkLeft = 0x25,
    kVkUp = 0x26,
    kVkRight = 0x27,
    kVkDown = 0x28,
    kVkInsert = 0x2D,
    kVkDelete = 0x2E,
    kVkF1 = 0x70,  // F1..F12 are 0x70..0x7B
};
// Letters and digits are their upper-case characters ('A', '7').

struct InputEvent {
    enum Kind {
        none,
        key_down,     // key = virtual-key code, ctrl = Ctrl held
        character,    // key = the character
        left_button,  // x, y in window pixels
        right_button,
        timer,   // the engine's one-second timer
        closed,  // the window went away or the injected input ran out
    };
    Kind kind = none;
    int key = 0;
    bool ctrl = false;
    bool shift = false;  // with key_down: Shift held (Shift+Tab is not Tab)
    int x = 0;
    int y = 0;
};

enum class PointerAction { show, hide, move, release_confinement };

class Backend {
  public:
    virtual ~Backend() = default;

    // Copies the framebuffer to the window (one transfer).
    virtual void present(const Framebuffer& fb) = 0;

    // Waits at most timeout_ms (-1: no limit) for the next input event.
    // Returns false when none came in time.
    virtual bool next_event(InputEvent* ev, int timeout_ms) = 0;

    // A pause without input handling.
    virtual void sleep_ms(int ms) = 0;

    // Milliseconds on the backend's clock (monotonic).
    virtual int64_t now_ms() = 0;

    // Text of the clipboard ("" when empty).
    virtual std::string clipboard_text() = 0;

    virtual void pointer(PointerAction action, int x, int y) = 0;

    // False for a backend whose input is only what was injected: with
    // nothing queued, nothing will come.
    virtual bool waits_for_input() const { return true; }

    // True when the backend's clock is virtual: waits with nothing to do
    // move it on instead of passing real time.
    virtual bool virtual_time() const { return false; }

    // The window's title (the status line of the client).
    virtual void set_title(const std::string& title) { (void)title; }

    // The warning sound of a refused action.
    virtual void beep() {}
};

// The events one key press gives, as the desktop's window messages give
// them: the key, then for Enter, Backspace, Escape and Tab (without Ctrl)
// the control character it types. Both backends deliver keys this way.
void key_press_events(int vk, bool shift, bool ctrl, std::vector<InputEvent>* out);

// The events of typing one character: the key (for letters and digits,
// with Shift for upper-case letters) and the character; other characters
// give the character alone, as the window's text input does.
void char_typed_events(uint8_t ch, std::vector<InputEvent>* out);

}  // namespace pb::screen
