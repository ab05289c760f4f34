// Test helpers: a scratch installation root with the engine's data files,
// a headless window, and builders of display list records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "screen/backend_headless.h"
#include "screen/engine.h"
#include "testsupport/scratch_dir.h"

namespace pb::screen::test {

using Bytes = std::vector<uint8_t>;

// Appends 16-bit big-endian numbers.
void be(Bytes& b, std::initializer_list<int> values);
Bytes fill_rect(int colour, int x1, int y1, int x2, int y2);
Bytes text(uint8_t op, int colour, int x, int y, const std::string& s);
Bytes frame(uint8_t op, int colour, int x1, int y1, int x2, int y2, int thickness);
Bytes lib_object(uint8_t op, int number, int x1, int y1, int x2, int y2);
Bytes page_target(int x1, int y1, int x2, int y2, int page);
Bytes book_target(int x1, int y1, int x2, int y2, int code, const std::string& name);
Bytes named_target(uint8_t op, int colour, int x1, int y1, int x2, int y2, int code,
                   const std::string& name);
Bytes cat(std::initializer_list<Bytes> parts);
void write_file(const std::string& path, const Bytes& b);
Bytes read_file(const std::string& path);

// A scratch root (PARBOOK_ROOT and the current directory) holding
// "\vistrel\char1x1", the home book "home.bk" with the first character set
// in block 21, and empty "moxtbl.dat" and "vw.lib".
class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Loads resources and makes the back buffer without opening a page.
    void start();
    // Runs a list (an end record is added).
    void run(const Bytes& list);
    // Writes page n of a book (sealed with its checksum).
    void put_page(const std::string& book, int n, const Bytes& records);
    // "vw.lib" with these entries (each a list without end record) and
    // "moxtbl.dat" with these records, loaded into the engine.
    void objects(std::initializer_list<Bytes> lib, std::initializer_list<Bytes> mox);
    Pixel px(int x, int y) const { return e.back.at(x, y); }
    Pixel colour(int i) const { return e.colours[i]; }
    // Pixels of colour c inside the box (inclusive).
    int count(Pixel c, int x1, int y1, int x2, int y2) const;

    ::pb::test::ScratchDir scratch{"screen_test"};
    std::string dir;
    std::string old_cwd;
    HeadlessBackend win;
    Engine e;
    int exit_code = -1;
};

}  // namespace pb::screen::test
