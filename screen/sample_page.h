// A sample display book that uses every drawing operation of the display
// list, with the object files and the picture it refers to. The golden
// picture test, the window test, the benchmark and "pagetool sample" use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pb::screen {

// Records of the sample page (without end record).
std::vector<uint8_t> sample_page_records();

// Writes into host folder `dir`: "sample.bk" (page 1 the sample page, page
// 2 a page drawn inside it as a picture), "vw.lib", "moxtbl.dat",
// "logo.bmp" and "winfont.dat". Returns false when a file cannot be
// written.
bool write_sample_book(const std::string& dir);

// A page of about 3000 bytes of frames, text and fields (benchmark).
std::vector<uint8_t> busy_page_records();

}  // namespace pb::screen
