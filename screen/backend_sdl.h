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

    // Opens the window showing w by h frame pixels, each as a square of
    // `scale` window pixels; mouse positions come back in frame pixels.
    // Returns false with error() set when there is no display.
    bool open(int w, int h, const std::string& title, int scale = 1);
    const std::string& error() const { return error_; }

    void present(const Framebuffer& fb) override;
    bool next_event(InputEvent* ev, int timeout_ms) override;
    void sleep_ms(int ms) override;
    int64_t now_ms() override;
    std::string clipboard_text() override;
    void pointer(PointerAction action, int x, int y) override;

    void set_title(const std::string& title) override;
    void beep() override;
    int beeps() const { return beeps_; }

    // Reads back what the window shows (after present()), in frame pixels.
    bool read_window(Framebuffer* out);

    // The whole factor that fits a w by h frame on the display with room
    // for the window's frame and panels (at least 1).
    static int fitting_scale(int w, int h);

  private:
    bool translate(const void* sdl_event);

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int w_ = 0, h_ = 0;
    int scale_ = 1;
    int beeps_ = 0;
    std::deque<InputEvent> pending_;
    std::string error_;
};

}  // namespace pb::screen
