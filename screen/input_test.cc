// Keyboard queue, pump, pointer selection, targets and external programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/event_loop.h"
#include "screen/records.h"
#include "screen/screen_test_util.h"

namespace pb::screen {
namespace {

using namespace test;

// Tests the engine's input handling against a headless window: how keys become bytes in the
// keyboard queue and how much that ring holds, how pumping treats clicks, timers and closing, how
// pointer clicks select page targets and fields, and how external programs are run through
// generated shell scripts. Each test pushes input onto win before calling pump, open_page or
// select_target, which consume it. InputTest starts the engine for every test, and drain empties
// the queue by reading until key_queue_get returns a negative value. Running out of pushed input
// marks the engine closed, so tests that loop clear e.closed between cases.
class InputTest : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        start();
    }
    Bytes drain() {
        Bytes out;
        for (int b; (b = key_queue_get(e)) >= 0;) out.push_back(static_cast<uint8_t>(b));
        return out;
    }
};

// queued is the exact byte sequence expected in the queue; an empty one means the key is dropped.
struct KeyCase {
    const char* what;
    int vk;
    bool ctrl;
    Bytes queued;
};

TEST_F(InputTest, KeysAreQueuedByTheExtendedKeyTable) {
    // Extended keys queue a zero byte followed by a code byte, and the ctrl variant of a key has a
    // code of its own (F1 gives 0x3B, Ctrl+F1 gives 0x5E). Keys that are not in the table queue
    // nothing.
    const KeyCase cases[] = {
        {"F6", kVkF1 + 5, false, {0, 0x40}},      {"F7", kVkF1 + 6, false, {0, 0x41}},
        {"F1", kVkF1, false, {0, 0x3B}},          {"F8", kVkF1 + 7, false, {0, 0x42}},
        {"left", kVkLeft, false, {0, 0x4B}},      {"up", kVkUp, false, {0, 0x48}},
        {"right", kVkRight, false, {0, 0x4D}},    {"down", kVkDown, false, {0, 0x50}},
        {"delete", kVkDelete, false, {0, 0x53}},  {"Ctrl+F1", kVkF1, true, {0, 0x5E}},
        {"Ctrl+F5", kVkF1 + 4, true, {0, 0x62}},  {"Ctrl+F6", kVkF1 + 5, true, {0, 0x63}},
        {"Ctrl+F8", kVkF1 + 7, true, {0, 0x65}},  {"Ctrl+left: not queued", kVkLeft, true, {}},
        {"F9: not queued", kVkF1 + 8, false, {}}, {"escape key: not queued", kVkEscape, false, {}},
    };
    // Each case is pumped and drained on its own, so a wrong case cannot leave bytes behind for
    // the next one.
    for (const auto& c : cases) {
        win.push_key(c.vk, c.ctrl);
        pump(e, 2);
        EXPECT_EQ(drain(), c.queued) << c.what;
    }
}

TEST_F(InputTest, CharactersAndPasteQueueTheirBytes) {
    win.push_char('q');
    // Bytes above 127 are queued unchanged.
    win.push_char(0xE9);
    pump(e, 2);
    EXPECT_EQ(drain(), (Bytes{'q', 0xE9}));
    win.set_clipboard("abc");
    // Ctrl+Insert pastes the clipboard into the queue as plain bytes.
    win.push_key(kVkInsert, true);
    pump(e, 2);
    EXPECT_EQ(drain(), (Bytes{'a', 'b', 'c'}));
    win.push_key(kVkInsert, false);  // Insert alone is no extended key
    pump(e, 2);
    EXPECT_EQ(drain(), Bytes{});
}

TEST_F(InputTest, KeysAreDroppedWhenTranslationIsOff) {
    // With translation off, extended keys are dropped while plain characters are still queued.
    e.keyboard_translation = false;
    win.push_key(kVkF1 + 5);
    win.push_char('x');
    pump(e, 2);
    EXPECT_EQ(drain(), Bytes{'x'});
}

TEST_F(InputTest, QueueWrapsAndNeverOverrunsUnreadKeys) {
    // 29 bytes fit in the 30-byte ring; the 30th would meet the reader.
    for (int i = 0; i < 31; i++) win.push_char(static_cast<uint8_t>('A' + i));
    // One pump for each pushed character, so every character gets offered to the ring.
    for (int i = 0; i < 31; i++) pump(e, 2);
    Bytes got = drain();
    ASSERT_EQ(got.size(), 29u);
    EXPECT_EQ(got.front(), 'A');
    EXPECT_EQ(got.back(), 'A' + 28);
    // An extended key never goes in half.
    for (int i = 0; i < 28; i++) win.push_char('x');
    win.push_key(kVkF1 + 5);
    for (int i = 0; i < 29; i++) pump(e, 2);
    got = drain();
    EXPECT_EQ(got.size(), 28u);
    EXPECT_GT(e.keys.write, -1);
    // After wrapping the ring keeps order.
    win.push_key(kVkF1 + 6);
    pump(e, 2);
    EXPECT_EQ(drain(), (Bytes{0, 0x41}));
}

TEST_F(InputTest, PumpKeepsClicksApartAndEndsWhenInputEnds) {
    win.push_click(10, 20);
    win.push_click(30, 40, true);
    // Each pump takes one click: the left click sets code 1 at (10, 20), and the next pump sees
    // the right click as code 2.
    pump(e, 2);
    EXPECT_EQ(e.pointer_code, 1);
    EXPECT_EQ(e.pointer_x, 10);
    EXPECT_EQ(e.pointer_y, 20);
    pump(e, 2);
    EXPECT_EQ(e.pointer_code, 2);
    // The pointer fields keep the last click's values after the close.
    pump(e, 2);  // nothing left: the headless window reports it closed
    EXPECT_TRUE(e.closed);
    EXPECT_EQ(e.pointer_code, 2);
}

TEST_F(InputTest, PumpServesTheProgramsEventLoopWhileWaiting) {
    EventLoop loop;
    e.loop = &loop;
    bool fired = false;
    // A timer of the program brings the key the pump is waiting for.
    loop.set_timer(7, 5, false, [&](int) {
        fired = true;
        win.push_char('t');
    });
    pump(e, 2);
    EXPECT_TRUE(fired);
    EXPECT_FALSE(e.closed);
    EXPECT_EQ(drain(), Bytes{'t'});
    pump(e, 2);  // nothing more will come: the headless window closes
    EXPECT_TRUE(e.closed);
    // The loop is a local, so the engine's pointer to it is cleared before it goes out of scope.
    e.loop = nullptr;
}

TEST_F(InputTest, WaitCountsSecondsAndHandlesKeysMeanwhile) {
    win.push_char('k');
    int64_t t0 = win.now_ms();
    // The wait moves the virtual clock by exactly 3000 ms and still queues the pending key.
    engine_wait(e, 3);
    EXPECT_EQ(win.now_ms() - t0, 3000);
    EXPECT_EQ(drain(), Bytes{'k'});
}

TEST_F(InputTest, ShowTextWritesTheGridAndTheShadowLine) {
    // The cell at column 2, row 3 begins at pixel (16, 48). The 0x4E attribute gives background
    // colour 4 and letter colour 14.
    show_text(e, "HELLO^rest", 2, 3, 0x4E);  // yellow on red
    EXPECT_EQ(e.text_shadow(), "HELLO");
    // Cells (2..6, 3) of 8 by 16 pixels: red background, yellow letters.
    EXPECT_EQ(px(16, 48), colour(4));
    EXPECT_GT(count(colour(14), 16, 48, 55, 63), 20);
    // Pixel 56 lies in column 7, where '^' sits; nothing is drawn there.
    EXPECT_EQ(px(56, 48), colour(0));  // "^" ends the text
    // Longer text is cut at 80 columns.
    show_text(e, std::string(100, 'x'), 0, 0, 0x03);
    EXPECT_EQ(e.text_shadow(), std::string(80, 'x'));
}

class SelectionTest : public InputTest {
  protected:
    // Page 1 of "home.bk" with the given records and a selection pause.
    void page(const Bytes& records) { put_page("home.bk", 1, cat({records, Bytes{0xA3, 0xFF}})); }
};

TEST_F(SelectionTest, FirstTargetInTheHotListWinsWhereTargetsOverlap) {
    put_page("home.bk", 2, fill_rect(4, 0, 0, 10000, 10000));
    put_page("home.bk", 3, fill_rect(5, 0, 0, 10000, 10000));
    page(cat({page_target(1000, 1000, 5000, 5000, 3), page_target(0, 0, 6000, 6000, 2)}));
    // (200, 150) lies in both boxes; the first listed target leads to page 3, which fills the
    // frame with colour 5.
    win.push_click(200, 150);  // inside both
    ASSERT_EQ(open_page(e, "home.bk", 1), 0);
    EXPECT_EQ(e.page, 3);
    EXPECT_EQ(win.frame().at(320, 240), colour(5));
}

TEST_F(SelectionTest, ClickOutsideTargetsWaitsAndRightButtonLeaves) {
    put_page("home.bk", 2, fill_rect(4, 0, 0, 10000, 10000));
    page(cat({page_target(0, 0, 1000, 1000, 2), fill_rect(6, 9000, 9000, 10000, 10000)}));
    // (600, 20) is outside the target's box, so selection keeps waiting; the right click then
    // leaves with page 1 still drawn.
    win.push_click(600, 20);
    win.push_click(0, 0, true);
    ASSERT_EQ(open_page(e, "home.bk", 1), 0);
    EXPECT_EQ(e.page, 1);
    EXPECT_EQ(win.frame().at(620, 470), colour(6));
}

TEST_F(SelectionTest, TargetKindsOpenPagesOfTheirBooks) {
    put_page("home.bk", 2, fill_rect(4, 0, 0, 10000, 10000));
    put_page("other.bk", 4, fill_rect(5, 0, 0, 10000, 10000));
    auto page_button = [](uint8_t op, int page) {
        Bytes b = named_target(op, 3, 0, 0, 5000, 5000, page, "");
        b.pop_back();  // no name: 13 bytes
        return b;
    };
    struct {
        const char* what;
        Bytes target;
        std::string book;
        Pixel colour;
    } cases[] = {
        {"0xCD page", page_target(0, 0, 5000, 5000, 2), "home.bk", 0xFF0000},
        {"0xE6 page", page_button(0xE6, 2), "home.bk", 0xFF0000},
        {"0xE8 page button", page_button(0xE8, 2), "home.bk", 0xFF0000},
        {"0xCE book", book_target(0, 0, 5000, 5000, 4, "other.bk"), "other.bk", 0x00FF00},
        {"0xE9 book button", named_target(0xE9, 3, 0, 0, 5000, 5000, 4, "other.bk"), "other.bk",
         0x00FF00},
        {"0xE7 button", named_target(0xE7, 3, 0, 0, 5000, 5000, 4, "other.bk"), "other.bk",
         0x00FF00},
    };
    for (const auto& c : cases) {
        page(c.target);
        // (100, 100) lies inside every 0..5000 box. Page kinds open page 2 of home.bk (red), book
        // kinds open page 4 of other.bk (green).
        win.push_click(100, 100);
        ASSERT_EQ(open_page(e, "home.bk", 1), 0) << c.what;
        EXPECT_EQ(e.current_book(), c.book) << c.what;
        EXPECT_EQ(win.frame().at(400, 400), c.colour) << c.what;
        // The new page runs out of input and closes the engine, so the flag is cleared for the
        // next case.
        e.closed = false;
    }
}

TEST_F(SelectionTest, FieldNearestLeftOfTheClickIsEntered) {
    // Fields at x 1000 (64 px) and 2000 (128 px), row y 1000 (48 px).
    auto field = [](int x, int y, uint8_t tag) {
        Bytes f{0xC9};
        be(f, {x, y});
        f.insert(f.end(), {4, 'I', 3, 0, 1, tag});
        return f;
    };
    page(cat({field(1000, 1000, 1), field(2000, 1000, 2), field(3000, 5000, 3)}));
    std::vector<int> entered;
    // f[10] is the tag byte appended last to each field record, so entered lists which fields were
    // entered.
    e.enter_value = [&](Engine&, const uint8_t* f) { entered.push_back(f[10]); };
    struct {
        int x, y;
        std::vector<int> want;
    } cases[] = {
        {130, 50, {2}},      // right of both: the nearer one
        {100, 50, {1}},      // only the first starts left of the click
        {130, 64, {}},       // a whole text row below: none
        {60, 50, {}},        // left of every field
        {128 + 64, 50, {}},  // 8 cells away is too far
    };
    for (const auto& c : cases) {
        entered.clear();
        win.push_click(c.x, c.y);
        // The right click ends each selection after the left click has been handled.
        win.push_click(0, 0, true);
        ASSERT_EQ(open_page(e, "home.bk", 1), 0);
        EXPECT_EQ(entered, c.want) << c.x << "," << c.y;
        if (!c.want.empty()) {
            EXPECT_TRUE(win.pointer_shown());
        }
        // Hides the pointer so the pointer_shown check belongs to the current case only.
        win.pointer(PointerAction::hide, 0, 0);
        e.closed = false;
    }
}

TEST_F(SelectionTest, ObjectEntryFieldStartsValueEntry) {
    Bytes d2{0xD2, 0, 0};
    be(d2, {1000, 1000, 3000, 3000, 0});
    page(d2);
    std::vector<int> entered;
    e.enter_value = [&](Engine&, const uint8_t* r) { entered.push_back(r[0]); };
    win.push_click(20, 20);    // outside the box (64,48)-(192,144)
    win.push_click(100, 100);  // inside
    win.push_click(0, 0, true);
    ASSERT_EQ(open_page(e, "home.bk", 1), 0);
    // Only the click inside the box starts entry, once; r[0] is the record's first byte, 0xD2.
    EXPECT_EQ(entered, std::vector<int>{0xD2});
    EXPECT_TRUE(win.pointer_shown());
}

// An exit target ends the engine; serving input afterwards returns at
// once instead of pumping an engine that handles nothing.
TEST_F(SelectionTest, ServingInputEndsWithTheEngine) {
    int code = -1;
    e.on_exit = [&code](int c) { code = c; };
    page(book_target(0, 0, 10000, 10000, 32, "bye"));
    win.push_click(100, 100);
    win.push_click(100, 100);  // input that would keep a pump busy
    open_page(e, "home.bk", 1);
    ASSERT_TRUE(e.ended);
    EXPECT_EQ(code, 0);
    // Once the engine has ended, the pending clicks are not pumped, so the window never reports
    // closed.
    pump_until_closed(e);
    EXPECT_FALSE(e.closed);
    // Closing the window ends it too.
    Engine other;
    HeadlessBackend w2;
    w2.push_char('a');
    other.backend = &w2;
    // A second engine with live input pumps until its input runs out and the window closes.
    pump_until_closed(other);
    EXPECT_TRUE(other.closed);
}

class ProgramTest : public InputTest {
  protected:
    // A shell script that records its arguments (one a line) in `log` and
    // writes `status` into "\Vistrel\STATUS.DAT".
    std::string script(const std::string& name, int status) {
        std::string path = dir + "/" + name;
        std::ofstream s(path);
        // The generated sh script writes each argument on its own line to NAME.log and writes the
        // status into vistrel/STATUS.DAT under dir.
        s << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << dir << "/" << name
          << ".log\necho " << status << " > " << dir << "/vistrel/STATUS.DAT\n";
        s.close();
        // Made executable so the engine can run it.
        chmod(path.c_str(), 0755);
        return path;
    }
    std::string log(const std::string& name) {
        std::ifstream in(dir + "/" + name + ".log");
        // A missing log gives "", which is how the cases below detect a program that never ran.
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all;
    }
};

TEST_F(ProgramTest, EditorTargetRunsTheEditorWithItsFile) {
    std::string editor = script("myedit", 0);
    setenv("EDITOR", editor.c_str(), 1);
    // VISUAL is removed so the environment offers only EDITOR.
    unsetenv("VISUAL");
    put_page("home.bk", 1, Bytes{0xFF});
    ASSERT_EQ(open_page(e, "home.bk", 1, kDisplayCompile), 0);
    // Code 21 runs the editor on the target's file name.
    EXPECT_EQ(select_target(e, "editor notes.txt", 21), 0);
    EXPECT_EQ(log("myedit"), "notes.txt\n");
    EXPECT_EQ(e.mb.program_finished, 0);
}

TEST_F(ProgramTest, NotepadAliasWinsOverTheEnvironment) {
    script("aliased", 0);
    setenv("EDITOR", "/bin/false", 1);
    // The alias file ends in CRLF; "MYEDITOR" still runs "aliased" instead of the /bin/false given
    // in EDITOR.
    std::ofstream(dir + "/notepad.alias") << "aliased\r\n";
    EXPECT_EQ(run_program(e, false, "MYEDITOR", {"a.txt"}), 0);
    EXPECT_EQ(log("aliased"), "a.txt\n");
}

TEST_F(ProgramTest, StatusFileIsTheResultAndArgumentsFollowTheSlashRule) {
    script("tool", 7);
    put_page("home.bk", 1, Bytes{0xFF});
    ASSERT_EQ(open_page(e, "home.bk", 1, kDisplayCompile), 0);
    EXPECT_EQ(run_program(e, false, "tool", {"x"}), 7);
    struct {
        const char* text;
        const char* args;
    } cases[] = {
        {"tool a b c", "a\nb\nc\n"},
        {"tool /p one two three four", "/p\nonetwothreefour\n"},
        {"tool /p", "/p\n"},
        {"tool", ""},
        {"tool  spaced   out", "spaced\nout\n"},
    };
    for (auto c : cases) {
        // The old log is removed so each case sees only the arguments of its own run.
        std::remove((dir + "/tool.log").c_str());
        select_target(e, c.text, 23);
        EXPECT_EQ(log("tool"), c.args) << c.text;
    }
    // Code 254 waits for a button after the program, with a message.
    select_target(e, "tool", 254);
    EXPECT_EQ(e.text_shadow(), "\nPress either Mouse Button to return to menu...");
    EXPECT_EQ(e.page, 1);
    // "command" is "command.com", found without its ending.
    script("command", 3);
    EXPECT_EQ(run_program(e, false, "command", {}), 3);
    // No status file: 0. A program that is not there: -1.
    std::ofstream(dir + "/nostatus") << "#!/bin/sh\nexit 0\n";
    chmod((dir + "/nostatus").c_str(), 0755);
    EXPECT_EQ(run_program(e, false, "nostatus", {}), 0);
    // A program that is not there gives -1, unlike one that exits without writing a status, which
    // gives 0.
    EXPECT_EQ(run_program(e, false, "not-a-program-here", {}), -1);
}

TEST_F(ProgramTest, ControlCodes) {
    put_page("home.bk", 1, fill_rect(4, 0, 0, 10000, 10000));
    put_page("home.bk", 2, Bytes{0xFF});
    ASSERT_EQ(open_page(e, "home.bk", 2), 0);
    // Code 255 returns 255 and stays on the current page; other unlisted codes go back to page 1
    // and return 0.
    EXPECT_EQ(select_target(e, "", 255), 255);
    EXPECT_EQ(e.page, 2);
    EXPECT_EQ(select_target(e, "", 40), 0);  // any other code: page 1 again
    EXPECT_EQ(e.page, 1);
    EXPECT_EQ(exit_code, -1);
    // Code 253 ends the engine with exit code 0.
    select_target(e, "", 253);
    EXPECT_EQ(exit_code, 0);
    EXPECT_TRUE(e.ended);
}

}  // namespace
}  // namespace pb::screen
