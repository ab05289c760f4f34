// Window backends: present the engine's framebuffer and deliver input
// events. SDL2 (a real window) and headless (injected input, frames kept
// in memory and written as PNG) implement this interface.
//
// Keys arrive as the platform's virtual-key codes of the original desktop
// (constants below), characters as Latin-1 bytes.
#pragma once

#include <cstdint>
#include <string>

#include "screen/framebuffer.h"

namespace pb::screen {

enum VirtualKey : int {
    kVkBack = 0x08,
    kVkTab = 0x09,
    kVkReturn = 0x0D,
    kVkEscape = 0x1B,
    kVkLeft = 0x25,
    kVkUp = 0x26,
    kVkRight = 0x27,
    kVkDown = 0x28,
    kVkInsert = 0x2D,
    kVkDelete = 0x2E,
    kVkF1 = 0x70,  // F1..F12 are 0x70..0x7B
};

struct InputEvent {
    enum Kind {
        none,
        key_down,     // key = virtual-key code, ctrl = Ctrl held
        character,    // key = the character
        left_button,  // x, y in window pixels
        right_button,
        timer,        // the engine's one-second timer
        closed,       // the window went away or the injected input ran out
    };
    Kind kind = none;
    int key = 0;
    bool ctrl = false;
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
};

}  // namespace pb::screen
