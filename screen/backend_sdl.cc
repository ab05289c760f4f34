// SDL2 window backend.
#include "screen/backend_sdl.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace pb::screen {

namespace {

// Returns 0 for keys with no virtual code, and translate() then drops the key. The keypad's 9, 3,
// 7 and 1 act as PageUp, PageDown, Home and End, and keypad Enter acts as Return.
int virtual_key(SDL_Keycode k) {
    switch (k) {
        case SDLK_LEFT:
            return kVkLeft;
        case SDLK_UP:
            return kVkUp;
        case SDLK_RIGHT:
            return kVkRight;
        case SDLK_DOWN:
            return kVkDown;
        case SDLK_INSERT:
            return kVkInsert;
        case SDLK_DELETE:
            return kVkDelete;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return kVkReturn;
        case SDLK_BACKSPACE:
            return kVkBack;
        case SDLK_ESCAPE:
            return kVkEscape;
        case SDLK_TAB:
            return kVkTab;
        case SDLK_PAGEUP:
        case SDLK_KP_9:
            return kVkPageUp;
        case SDLK_PAGEDOWN:
        case SDLK_KP_3:
            return kVkPageDown;
        case SDLK_HOME:
        case SDLK_KP_7:
            return kVkHome;
        case SDLK_END:
        case SDLK_KP_1:
            return kVkEnd;
        default:
            break;
    }
    // For example, SDLK_F3 gives kVkF1 + 2. Letters give upper-case ASCII and digits give ASCII
    // digits.
    if (k >= SDLK_F1 && k <= SDLK_F12) return kVkF1 + static_cast<int>(k - SDLK_F1);
    if (k >= SDLK_a && k <= SDLK_z) return 'A' + static_cast<int>(k - SDLK_a);
    if (k >= SDLK_0 && k <= SDLK_9) return '0' + static_cast<int>(k - SDLK_0);
    return 0;
}

// UTF-8 to Latin-1; characters outside it are left out.
std::string latin1(const char* utf8) {
    // One-byte code points are copied as they are. Two-byte sequences are decoded and kept below
    // 256, so C3 A9 gives 0xE9. Any other lead byte is skipped together with its continuation
    // bytes.
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p) {
        unsigned c = *p;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            p++;
        } else if ((c & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80) {
            unsigned cp = ((c & 0x1F) << 6) | (p[1] & 0x3F);
            if (cp < 256) out.push_back(static_cast<char>(cp));
            p += 2;
        } else {
            p++;
            while ((*p & 0xC0) == 0x80) p++;
        }
    }
    return out;
}

}  // namespace

// Releases the objects in the reverse order of their creation in open().
SdlBackend::~SdlBackend() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    // The video subsystem stays up until the process ends: quitting it
    // unloads the display libraries, and a window is opened once per
    // program anyway.
}

// A failure at any step leaves error_ set. Whatever was already created stays until the
// destructor. For example, a 640 by 350 frame at scale 2 opens a 1280 by 700 window over a 640 by
// 350 texture.
bool SdlBackend::open(int w, int h, const std::string& title, int scale) {
    if (scale < 1) scale = 1;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
        error_ = SDL_GetError();
        return false;
    }
    // Sharp pixels when the frame is shown larger.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               w * scale, h * scale, 0);
    if (window_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_)
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!texture_) {
        error_ = SDL_GetError();
        return false;
    }
    // Drawing and mouse positions are in frame pixels at any window size.
    SDL_RenderSetLogicalSize(renderer_, w, h);
    SDL_RenderSetIntegerScale(renderer_, SDL_TRUE);
    // Needed for SDL_TEXTINPUT events, the only source of character events for printable keys.
    SDL_StartTextInput();
    scale_ = scale;
    w_ = w;
    h_ = h;
    return true;
}

void SdlBackend::present(const Framebuffer& fb) {
    // Frames of a size other than the one given to open() are ignored. The pitch is four bytes per
    // pixel.
    if (!texture_ || fb.width != w_ || fb.height != h_) return;
    SDL_UpdateTexture(texture_, nullptr, fb.px.data(), fb.width * 4);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
}

// Appends zero or more events to pending_. next_event() ignores the return value and only checks
// whether pending_ has filled.
bool SdlBackend::translate(const void* sdl_event) {
    const SDL_Event& ev = *static_cast<const SDL_Event*>(sdl_event);
    InputEvent out;
    switch (ev.type) {
        case SDL_QUIT:
            out.kind = InputEvent::closed;
            pending_.push_back(out);
            return true;
        case SDL_KEYDOWN: {
            SDL_Keycode sym = ev.key.keysym.sym;
            // The keypad's digits are keys of their own only without Num Lock.
            if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9 && (ev.key.keysym.mod & KMOD_NUM))
                return false;
            int vk = virtual_key(sym);
            if (vk == 0) return false;
            // Keys that type a control character also send it, as the
            // desktop's window messages do.
            std::vector<InputEvent> evs;
            // For example, Shift+Tab gives a key_down Tab with shift, then a character Tab.
            key_press_events(vk, (ev.key.keysym.mod & KMOD_SHIFT) != 0,
                             (ev.key.keysym.mod & KMOD_CTRL) != 0, &evs);
            pending_.insert(pending_.end(), evs.begin(), evs.end());
            return true;
        }
        case SDL_TEXTINPUT:
            // Each Latin-1 byte becomes one character event. A typed letter therefore also reaches
            // the caller as its SDL_KEYDOWN key_down.
            for (char c : latin1(ev.text.text)) {
                InputEvent ch;
                ch.kind = InputEvent::character;
                ch.key = static_cast<uint8_t>(c);
                pending_.push_back(ch);
            }
            return !pending_.empty();
        case SDL_MOUSEBUTTONDOWN:
            if (ev.button.button != SDL_BUTTON_LEFT && ev.button.button != SDL_BUTTON_RIGHT)
                return false;
            out.kind = ev.button.button == SDL_BUTTON_LEFT ? InputEvent::left_button
                                                           : InputEvent::right_button;
            // These coordinates are already in frame pixels because of the logical size set in
            // open().
            out.x = ev.button.x;
            out.y = ev.button.y;
            pending_.push_back(out);
            return true;
        case SDL_WINDOWEVENT:
            // Redraws the texture as last uploaded, so an uncovered window is repainted without a
            // new present().
            if (ev.window.event == SDL_WINDOWEVENT_EXPOSED && renderer_) {
                SDL_RenderClear(renderer_);
                SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
                SDL_RenderPresent(renderer_);
            }
            return false;
        default:
            return false;
    }
}

// One SDL event can produce several events, and later calls return them without waiting. SDL
// events that translate() drops just loop back. A negative timeout waits without limit and retries
// failed waits.
bool SdlBackend::next_event(InputEvent* ev, int timeout_ms) {
    uint64_t start = SDL_GetTicks64();
    while (pending_.empty()) {
        SDL_Event sdl;
        int got;
        if (timeout_ms < 0) {
            got = SDL_WaitEvent(&sdl);
        } else {
            // Once the time is up, what is already queued is still read.
            int64_t left = timeout_ms - static_cast<int64_t>(SDL_GetTicks64() - start);
            got =
                left > 0 ? SDL_WaitEventTimeout(&sdl, static_cast<int>(left)) : SDL_PollEvent(&sdl);
        }
        if (!got) {
            if (timeout_ms >= 0) return false;
            continue;
        }
        translate(&sdl);
    }
    *ev = pending_.front();
    pending_.pop_front();
    return true;
}

// Negative durations become no delay.
void SdlBackend::sleep_ms(int ms) { SDL_Delay(static_cast<Uint32>(ms < 0 ? 0 : ms)); }

int64_t SdlBackend::now_ms() { return static_cast<int64_t>(SDL_GetTicks64()); }

std::string SdlBackend::clipboard_text() {
    // SDL allocates the returned text, which is why SDL_free follows.
    char* t = SDL_GetClipboardText();
    std::string out = t ? latin1(t) : "";
    SDL_free(t);
    return out;
}

void SdlBackend::pointer(PointerAction action, int x, int y) {
    switch (action) {
        case PointerAction::show:
            SDL_ShowCursor(SDL_ENABLE);
            break;
        case PointerAction::hide:
            SDL_ShowCursor(SDL_DISABLE);
            break;
        case PointerAction::move:
            // Warping also shows the pointer, as the headless backend's flag models.
            if (window_) SDL_WarpMouseInWindow(window_, x, y);
            SDL_ShowCursor(SDL_ENABLE);
            break;
        case PointerAction::release_confinement:
            if (window_) SDL_SetWindowGrab(window_, SDL_FALSE);
            break;
    }
}

bool SdlBackend::read_window(Framebuffer* out) {
    if (!renderer_) return false;
    int ow = 0, oh = 0;
    // Fails when the output is smaller than the frame, because the scale factor below would be
    // zero.
    if (SDL_GetRendererOutputSize(renderer_, &ow, &oh) != 0 || ow < w_ || oh < h_) return false;
    std::vector<Pixel> all(static_cast<size_t>(ow) * static_cast<size_t>(oh));
    SDL_Rect whole{0, 0, ow, oh};
    // Read in output pixels: the logical size would scale the rectangle.
    SDL_RenderSetLogicalSize(renderer_, 0, 0);
    int rc = SDL_RenderReadPixels(renderer_, &whole, SDL_PIXELFORMAT_ARGB8888, all.data(), ow * 4);
    SDL_RenderSetLogicalSize(renderer_, w_, h_);
    if (rc != 0) return false;
    // The frame sits centred at a whole factor: sample each frame pixel.
    int f = std::min(ow / w_, oh / h_);
    int left = (ow - w_ * f) / 2, top = (oh - h_ * f) / 2;
    out->resize(w_, h_);
    for (int y = 0; y < h_; y++)
        for (int x = 0; x < w_; x++)
            out->px[static_cast<size_t>(y) * w_ + x] =
                all[static_cast<size_t>(top + y * f) * ow + left + x * f] & 0xFFFFFF;
    return true;
}

int SdlBackend::fitting_scale(int w, int h) {
    // Any failure, including a non-positive frame size, yields 1. Only display 0 is measured.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || w <= 0 || h <= 0) return 1;
    // Room for the window's title bar and borders.
    int f = std::min((usable.w - 16) / w, (usable.h - 48) / h);
    return f < 1 ? 1 : f;
}

void SdlBackend::set_title(const std::string& title) {
    if (window_) SDL_SetWindowTitle(window_, title.c_str());
}

void SdlBackend::beep() {
    // The count rises even when neither signal can be given.
    beeps_++;
    // No sound device is assumed: the window asks for attention, and a
    // terminal, when there is one, rings.
    if (window_) SDL_FlashWindow(window_, SDL_FLASH_BRIEFLY);
    // The BEL goes to stderr only when it is a terminal. The write's result is deliberately
    // discarded.
    if (isatty(2)) (void)!write(2, "\a", 1);
}

}  // namespace pb::screen
