// Picture files: device-independent bitmap files read for picture records,
// and PNG files written (and read back) for frames of the headless window.
//
// Bitmap file (all integers little-endian):
//
//   OFFSET  SIZE  FIELD
//   0       2     "BM"
//   10      4     offset of the pixel data
//   14      4     information header size (40 or more)
//   18      4     width in pixels
//   22      4     height (positive: rows bottom-up; negative: top-down)
//   28      2     bits per pixel: 1, 4, 8, 24 or 32
//   30      4     compression, 0 (none) is the only one read
//   54      4<<b  colour table of 2^b entries (blue, green, red, 0), b <= 8
//   ...           rows padded to 4 bytes
#pragma once

#include <string>

#include "screen/framebuffer.h"

namespace pb::screen {

// Reads a bitmap file (host path). Returns false when it is missing or not
// a bitmap this reader understands; every size is checked against the file.
bool read_bmp(const std::string& path, Framebuffer* out);

// Writes a bitmap file of 24 bits per pixel (used by tests and tools).
bool write_bmp(const std::string& path, const Framebuffer& fb);

// PNG (8-bit RGB) of a framebuffer, and back.
bool write_png(const std::string& path, const Framebuffer& fb);
bool read_png(const std::string& path, Framebuffer* out);

}  // namespace pb::screen
