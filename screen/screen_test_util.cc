// Test helpers of the screen engine.
#include "screen/screen_test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/byte_order.h"
#include "screen/block_file.h"

namespace pb::screen::test {

// Each value is cut to 16 bits, so -1 becomes 0xFFFF.
void be(Bytes& b, std::initializer_list<int> values) {
    for (int v : values) append_be16(&b, static_cast<uint16_t>(v));
}

// Ten bytes: 0xAA, the colour byte, then four words.
Bytes fill_rect(int colour, int x1, int y1, int x2, int y2) {
    Bytes b{0xAA, static_cast<uint8_t>(colour)};
    be(b, {x1, y1, x2, y2});
    return b;
}

// The length is one byte, so a string of 256 characters would record 0.
Bytes text(uint8_t op, int colour, int x, int y, const std::string& s) {
    Bytes b{op, static_cast<uint8_t>(colour), static_cast<uint8_t>(s.size())};
    be(b, {x, y});
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

Bytes frame(uint8_t op, int colour, int x1, int y1, int x2, int y2, int thickness) {
    Bytes b{op, static_cast<uint8_t>(colour)};
    be(b, {x1, y1, x2, y2, thickness});
    return b;
}

Bytes lib_object(uint8_t op, int number, int x1, int y1, int x2, int y2) {
    Bytes b{op};
    be(b, {number, x1, y1, x2, y2});
    return b;
}

// Byte 0xCD, four words, the page number and a 0 byte.
Bytes page_target(int x1, int y1, int x2, int y2, int page) {
    Bytes b{0xCD};
    be(b, {x1, y1, x2, y2});
    b.push_back(static_cast<uint8_t>(page));
    b.push_back(0);
    return b;
}

// Byte 0xCE, four words, the code, a 0 byte, then the name with its length byte.
Bytes book_target(int x1, int y1, int x2, int y2, int code, const std::string& name) {
    Bytes b{0xCE};
    be(b, {x1, y1, x2, y2});
    b.push_back(static_cast<uint8_t>(code));
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    return b;
}

// The fifth word is always 20 here, where the sample page uses 40.
Bytes named_target(uint8_t op, int colour, int x1, int y1, int x2, int y2, int code,
                   const std::string& name) {
    Bytes b{op, static_cast<uint8_t>(colour)};
    be(b, {x1, y1, x2, y2, 20});
    b.push_back(static_cast<uint8_t>(code));
    b.push_back(static_cast<uint8_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Reports nothing on failure; tests find out by reading the file back.
void write_file(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A missing file gives an empty vector.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Saves the current directory, falling back to "/" when getcwd fails. Then the scratch root
// becomes both PARBOOK_ROOT and the current directory, since the engine opens files relative to
// it. It gets char1x1 under vistrel, char2x2 as home.bk and empty object files. Exit requests set
// exit_code instead of ending the process.
void ScreenTest::SetUp() {
    char buf[PATH_MAX];
    old_cwd = getcwd(buf, sizeof buf) ? buf : "/";
    dir = scratch.root();
    setenv("PARBOOK_ROOT", dir.c_str(), 1);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    e.home_dir = dir;
    std::filesystem::create_directories(dir + "/vistrel");
    std::filesystem::copy_file(std::string(PARBOOK_VISTREL_DIR) + "/char1x1",
                               dir + "/vistrel/char1x1");
    std::filesystem::copy_file(std::string(PARBOOK_VISTREL_DIR) + "/char2x2", dir + "/home.bk");
    write_file(dir + "/moxtbl.dat", {});
    write_file(dir + "/vw.lib", {});
    e.backend = &win;
    e.home_book = "home.bk";
    e.on_exit = [this](int code) { exit_code = code; };
}

// Restores the saved directory so that later tests do not run inside this scratch root, and goes
// to "/" if that fails.
void ScreenTest::TearDown() {
    if (chdir(old_cwd.c_str()) != 0) (void)chdir("/");
}

void ScreenTest::start() {
    ASSERT_TRUE(load_resources(e));
    clear_screen(e);
}

// Runs a copy of the list with 0xFF appended.
void ScreenTest::run(const Bytes& list) {
    Bytes l = list;
    l.push_back(0xFF);
    run_list(e, l.data(), l.size());
}

// The size check leaves room for the end byte inside the page.
void ScreenTest::put_page(const std::string& book, int n, const Bytes& records) {
    Bytes page(kPageSize, 0);
    ASSERT_LT(records.size() + 2, page.size());
    std::copy(records.begin(), records.end(), page.begin());
    page[records.size()] = 0xFF;
    ASSERT_TRUE(write_page(book, n, page.data()));
}

// Both corners are inclusive: (0, 0, 1, 1) tests 4 pixels.
int ScreenTest::count(Pixel c, int x1, int y1, int x2, int y2) const {
    int n = 0;
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++) n += px(x, y) == c;
    return n;
}

// Each library entry goes into a 320-byte record with total 13 + size at offset 3. The
// object-table records are joined as given, then both files are loaded and must report loaded.
void ScreenTest::objects(std::initializer_list<Bytes> lib, std::initializer_list<Bytes> mox) {
    Bytes l;
    for (const Bytes& entry : lib) {
        Bytes r(320, 0);
        int total = 13 + static_cast<int>(entry.size());
        put_be16(r.data(), 3, static_cast<uint16_t>(total));
        std::copy(entry.begin(), entry.end(), r.begin() + 13);
        l.insert(l.end(), r.begin(), r.end());
    }
    write_file(dir + "/vw.lib", l);
    Bytes m;
    for (const Bytes& rec : mox) m.insert(m.end(), rec.begin(), rec.end());
    write_file(dir + "/moxtbl.dat", m);
    ASSERT_EQ(load_object_tables(&e.objects), ObjectLoad::loaded);
}

}  // namespace pb::screen::test
