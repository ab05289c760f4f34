// Outline fonts of the engine (the window font and the built-in text font),
// found through fontconfig from a font description and rendered with
// FreeType into the framebuffer. Characters are Latin-1 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "screen/framebuffer.h"
#include "screen/resources.h"

namespace pb::screen {

class TextFont {
  public:
    TextFont();
    ~TextFont();
    TextFont(const TextFont&) = delete;
    TextFont& operator=(const TextFont&) = delete;

    // Selects the face matching desc at a character height of px pixels
    // (the em size). Re-selecting the same description and size is free.
    // Returns false when no face can be loaded.
    bool select(const WinFont& desc, int px);
    bool ready() const;

    // Draws one character with its cell's top-left at (x, top); returns the
    // advance in pixels. Anti-aliased faces blend into what is there.
    int draw(Framebuffer& fb, int x, int top, uint8_t ch, Pixel colour);
    int advance(uint8_t ch);
    int ascent() const { return ascent_; }
    int line_height() const { return line_height_; }

    // The font file fontconfig chose for desc ("" when none).
    static std::string match_file(const WinFont& desc, int* index);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string key_;
    int ascent_ = 0;
    int line_height_ = 0;
};

}  // namespace pb::screen
