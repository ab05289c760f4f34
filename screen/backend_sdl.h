// SDL2 window backend: a real window showing the framebuffer, with the
// keyboard, the mouse and the clipboard. Keys become the virtual-key codes
// of backend.h; typed text becomes Latin-1 character events.
#pragma once

#include <deque>
#include <string>

#include "screen/backend.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace pb::screen {

class SdlBackend : public Backend {
public:
    SdlBackend() = default;
    ~SdlBackend() override;
    SdlBackend(const SdlBackend&) = delete;
    SdlBackend& operator=(const SdlBackend&) = delete;

    // Opens the window (w by h logical pixels). Returns false with
    // error() set when there is no display.
    bool open(int w, int h, const std::string& title);
    const std::string& error() const { return error_; }

    void present(const Framebuffer& fb) override;
    bool next_event(InputEvent* ev, int timeout_ms) override;
    void sleep_ms(int ms) override;
    int64_t now_ms() override;
    std::string clipboard_text() override;
    void pointer(PointerAction action, int x, int y) override;

    // Reads back what the window shows (after present()).
    bool read_window(Framebuffer* out);

private:
    bool translate(const void* sdl_event);

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int w_ = 0, h_ = 0;
    std::deque<InputEvent> pending_;
    std::string error_;
};

}  // namespace pb::screen
