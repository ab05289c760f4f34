// What an application built on the engine relies on: every input event in
// order, hot spots found and reported without being run, queued clicks,
// the title, the beep, the one-second tick on virtual time, entry fields,
// the screen as text, and scripted input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/event_loop.h"
#include "screen/input_script.h"
#include "screen/records.h"
#include "screen/screen_test_util.h"

namespace pb::screen {
namespace {

using namespace test;

// Each test starts with the engine already started, so pages can be opened and input pushed
// straight away.
class AppInputTest : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        start();
    }
    // A menu page: a page link, a button with the client's 253, a button
    // with a program line, and an entry field.
    void menu_page() {
        // Coordinates are page units; tests click inside them through unit_x and unit_y: (1000,
        // 1000) hits the link to page 2, (4000, 1000) the 253 button with text OPERATOR, (4000,
        // 2500) the button with code 21.
        put_page(
            "menu.bk", 1,
            cat({page_target(500, 500, 2500, 1500, 2),
                 named_target(kOpButtonTarget, 11, 3000, 500, 5000, 1500, 253, "OPERATOR"),
                 named_target(kOpButtonTarget, 11, 3000, 2000, 5000, 3000, 21, "editor notes.txt"),
                 entry_field(1000, 5000), text(kOpText, 3, 1000, 8000, "MAIN MENU")}));
    }
    static Bytes entry_field(int x, int y) {
        // An entry-field record: its opcode, x and y written big-endian by be, then five zero
        // bytes.
        Bytes b{kOpEntryField};
        be(b, {x, y});
        b.insert(b.end(), {0, 0, 0, 0, 0});
        return b;
    }
    std::vector<InputEvent> drain_inbox() {
        std::vector<InputEvent> out;
        InputEvent ev;
        // A zero timeout makes this stop once the inbox is empty; stopping at closed keeps a
        // finished script from being read past its end.
        while (next_input(e, &ev, 0)) {
            out.push_back(ev);
            if (ev.kind == InputEvent::closed) break;
        }
        return out;
    }
};

TEST_F(AppInputTest, InboxKeepsEveryEventOfAPumpInOrder) {
    // Keys after a click and a second click are kept, not only the last.
    win.push_press(kVkTab, /*shift=*/true);
    win.push_click(10, 20);
    win.push_text("a");
    win.push_press(kVkPageDown);
    win.push_click(30, 40, /*right=*/true);
    std::vector<InputEvent> got = drain_inbox();
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0].kind, InputEvent::key_down);
    EXPECT_EQ(got[0].key, kVkTab);
    EXPECT_TRUE(got[0].shift);
    EXPECT_EQ(got[1].kind, InputEvent::character);  // the Tab character
    EXPECT_EQ(got[2].kind, InputEvent::left_button);
    EXPECT_EQ(got[2].x, 10);
    EXPECT_EQ(got[3].kind, InputEvent::key_down);  // the A key, then 'a'
    EXPECT_EQ(got[3].key, 'A');
    EXPECT_EQ(got[4].kind, InputEvent::character);
    EXPECT_EQ(got[4].key, 'a');
    // Page Down has no character; the right click comes last.
    EXPECT_EQ(got[5].key, kVkPageDown);
    EXPECT_EQ(got[6].kind, InputEvent::right_button);
}

TEST_F(AppInputTest, KeyPressesGiveTheWindowsKeysAndCharacters) {
    struct Case {
        const char* what;
        int vk;
        bool shift, ctrl;
        std::vector<std::pair<InputEvent::Kind, int>> events;
    };
    const Case cases[] = {
        {"Tab", kVkTab, false, false, {{InputEvent::key_down, kVkTab}, {InputEvent::character, 9}}},
        {"Shift+Tab keeps its Shift",
         kVkTab,
         true,
         false,
         {{InputEvent::key_down, kVkTab}, {InputEvent::character, 9}}},
        {"Enter",
         kVkReturn,
         false,
         false,
         {{InputEvent::key_down, kVkReturn}, {InputEvent::character, 13}}},
        {"Page Up", kVkPageUp, false, false, {{InputEvent::key_down, kVkPageUp}}},
        {"Home", kVkHome, false, false, {{InputEvent::key_down, kVkHome}}},
        {"End", kVkEnd, false, false, {{InputEvent::key_down, kVkEnd}}},
        {"F12", kVkF1 + 11, false, false, {{InputEvent::key_down, kVkF1 + 11}}},
        {"Ctrl+X types nothing", 'X', false, true, {{InputEvent::key_down, 'X'}}},
    };
    for (const Case& c : cases) {
        std::vector<InputEvent> evs;
        // Only Tab and Enter here add a character after the key; navigation keys, F12 and Ctrl+X
        // give the key alone.
        key_press_events(c.vk, c.shift, c.ctrl, &evs);
        ASSERT_EQ(evs.size(), c.events.size()) << c.what;
        for (size_t i = 0; i < evs.size(); i++) {
            EXPECT_EQ(evs[i].kind, c.events[i].first) << c.what;
            EXPECT_EQ(evs[i].key, c.events[i].second) << c.what;
        }
        // The Shift and Ctrl flags are checked on the key event, the first of each case.
        EXPECT_EQ(evs[0].shift, c.shift) << c.what;
        EXPECT_EQ(evs[0].ctrl, c.ctrl) << c.what;
    }
}

TEST_F(AppInputTest, ShowPageWaitReturnsTheCommandWithoutRunningIt) {
    menu_page();
    // The engine's own 253 would shut down: here it is only reported.
    win.push_click(5, 400);  // beside every hot spot: passed over
    // The click at pixel (5, 400) lies outside every hot spot, so the wait returns this second
    // click's code; engine not ended and exit_code still -1 show the 253 was only reported.
    win.push_click(unit_x(e, 4000), unit_y(e, 1000));
    std::string text;
    HotSpot h;
    EXPECT_EQ(show_page_wait(e, "menu.bk", 1, &text, &h), 253);
    EXPECT_EQ(text, "OPERATOR");
    EXPECT_EQ(h.op, kOpButtonTarget);
    EXPECT_FALSE(h.link);
    EXPECT_FALSE(e.ended);
    EXPECT_EQ(exit_code, -1);

    // A link reports its page; a program target is not started.
    win.push_click(unit_x(e, 1000), unit_y(e, 1000));
    // A page link returns the page it leads to as its code.
    EXPECT_EQ(wait_hot_spot(e, &text, &h), 2);
    EXPECT_TRUE(h.link);
    win.push_click(unit_x(e, 4000), unit_y(e, 2500));
    EXPECT_EQ(wait_hot_spot(e, &text, &h), 21);
    EXPECT_EQ(text, "editor notes.txt");
    // No child process was started for the program line.
    EXPECT_EQ(e.child_pid, 0);

    // The right button cancels; so does a page that cannot be shown.
    win.push_click(unit_x(e, 4000), unit_y(e, 1000), /*right=*/true);
    // 65535 is the cancel result, given here for a right click, a missing page file and one
    // holding only 0xFF, 0, 0.
    EXPECT_EQ(wait_hot_spot(e, &text), 65535);
    EXPECT_EQ(show_page_wait(e, "missing.tmp", 1, &text), 65535);
    write_file(dir + "/blank.tmp", {0xFF, 0, 0});
    EXPECT_EQ(show_page_wait(e, "blank.tmp", 1, &text), 65535);
}

TEST_F(AppInputTest, APageFileShorterThanABlockIsRunWithItsHotSpots) {
    Bytes list = cat({named_target(kOpButtonTarget, 11, 1000, 1000, 3000, 2000, 90, "Z"),
                      text(kOpText, 3, 1000, 6000, "Warehouse Login")});
    // The record list ends at the 0xFF byte with no padding to a full block, yet the page runs and
    // its hot spot is found.
    list.push_back(0xFF);
    write_file(dir + "/login1.tmp", list);
    ASSERT_EQ(show_page(e, "login1.tmp"), 0);
    EXPECT_TRUE(e.screen_text.contains("Warehouse Login"));
    std::vector<HotSpot> spots = hot_spots(e);
    ASSERT_EQ(spots.size(), 1u);
    EXPECT_EQ(spots[0].code, 90);
    EXPECT_EQ(spots[0].text, "Z");
}

TEST_F(AppInputTest, AQueuedHotSpotClickComesBeforeTheWindowsInput) {
    menu_page();
    ASSERT_EQ(open_page(e, "menu.bk", 1), 0);
    win.push_text("x");
    // Index 2 names the button with code 21; index 3 names no button, so nothing more is queued.
    EXPECT_TRUE(queue_hot_spot_click(e, kOpButtonTarget, 2));
    EXPECT_FALSE(queue_hot_spot_click(e, kOpButtonTarget, 3));
    InputEvent ev;
    ASSERT_TRUE(next_input(e, &ev, 0));
    ASSERT_EQ(ev.kind, InputEvent::left_button);
    HotSpot h;
    ASSERT_TRUE(hot_spot_at(e, ev.x, ev.y, &h));
    EXPECT_EQ(h.code, 21);
    // The typed "x" arrives only after the queued click, although it was pushed first.
    ASSERT_TRUE(next_input(e, &ev, 0));
    EXPECT_EQ(ev.kind, InputEvent::key_down);
}

TEST_F(AppInputTest, ClickingAnEntryFieldHandsItToEntryAndTheTypedKeysAreRead) {
    menu_page();
    ASSERT_EQ(open_page(e, "menu.bk", 1), 0);
    std::string typed;
    int entries = 0;
    // The entry handler reads input itself until Enter, so the typed characters never reach the
    // selection loop.
    e.enter_field = [&](Engine& en, const uint8_t* field) {
        entries++;
        EXPECT_EQ(field[0], kOpEntryField);
        InputEvent ev;
        while (next_input(en, &ev, 0) && !(ev.kind == InputEvent::key_down && ev.key == kVkReturn))
            if (ev.kind == InputEvent::character) typed.push_back(static_cast<char>(ev.key));
    };
    int transfers = e.transfers;
    // The click lands a little inside the field at page (1000, 5000), offset by 20 and 2 pixels.
    win.push_click(unit_x(e, 1000) + 20, unit_y(e, 5000) + 2);
    win.push_text("ab\n");
    win.push_click(0, 0, /*right=*/true);
    // The right click after the entry ends the loop with false.
    EXPECT_FALSE(selection_loop(e));
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(typed, "ab");
    // The page was not drawn again over the entry.
    EXPECT_LE(e.transfers - transfers, 3);
}

TEST_F(AppInputTest, TitleAndBeepReachTheBackend) {
    // The title is passed to the backend unchanged and kept on the engine.
    set_title(e, "Golf Course: DEMO Admin: ann Status: , menu.bk Rev 1.9");
    EXPECT_EQ(win.title(), "Golf Course: DEMO Admin: ann Status: , menu.bk Rev 1.9");
    EXPECT_EQ(e.title, win.title());
    beep(e);
    beep(e);
    EXPECT_EQ(win.beeps(), 2);
}

TEST_F(AppInputTest, TicksAndPausesFollowTheVirtualClock) {
    EventLoop loop;
    // The event loop reads the window's virtual clock, so engine_wait moves time on instead of
    // sleeping.
    loop.set_clock([this] { return win.now_ms(); });
    e.loop = &loop;
    int ticks = 0;
    e.on_tick = [&](Engine&) { ticks++; };
    ASSERT_TRUE(start_ticks(e));
    int64_t t0 = win.now_ms();
    engine_wait(e, 3);  // a pause with nothing else to do costs no real time
    // A three-second wait advances the clock by exactly 3000 ms; depending on where the tick
    // falls, two or three ticks fire in it.
    EXPECT_EQ(win.now_ms() - t0, 3000);
    EXPECT_GE(ticks, 2);
    EXPECT_LE(ticks, 3);
    win.advance_ms(5000);
    // Advancing 5000 ms and running the loop once fires at least one more tick.
    loop.run_once(0);
    EXPECT_GE(ticks, 3);
    stop_ticks(e);
    // stop_ticks removes the timer with id 1.
    EXPECT_FALSE(loop.has_timer(1));
}

TEST_F(AppInputTest, TheScreenIsReadAsTextRows) {
    show_text(e, "LOGON COMPLETE - YOU ARE LOGGED ON", 0, e.grid.message_row, kMessageColour);
    EXPECT_TRUE(e.screen_text.contains("LOGON COMPLETE"));
    run(text(kOpText, 3, 5000, 1000, "Golf"));
    EXPECT_TRUE(e.screen_text.contains("Golf"));
    // A later line over the same cells replaces them.
    show_text(e, "                                          ", 0, e.grid.message_row,
              kMessageColour);
    EXPECT_FALSE(e.screen_text.contains("LOGON"));
    clear_screen(e);
    EXPECT_FALSE(e.screen_text.contains("Golf"));
}

// Scripted input.

class ScriptTest : public AppInputTest {
  protected:
    void use_script(const std::string& text) {
        // A script that fails to load stops the test with the loader's error; otherwise the script
        // becomes the engine's backend.
        ASSERT_TRUE(script.load_text(text)) << script.error();
        script.set_engine(&e);
        e.backend = &script;
    }
    ScriptBackend script;
};

TEST(ScriptParse, BadLinesAreNamedByNumber) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"type abc\nfrobnicate\n", "script line 2: unknown command 'frobnicate'"},
        {"# comment\n\nkey F13\n", "script line 3: bad arguments for key: 'F13'"},
        {"click 10 20000\n", "script line 1: bad arguments for click: '10 20000'"},
        {"hot 0\n", "script line 1: bad arguments for hot: '0'"},
    };
    for (const Case& c : cases) {
        ScriptBackend s;
        EXPECT_FALSE(s.load_text(c.text));
        EXPECT_EQ(s.error(), c.error);
    }
}

TEST(ScriptParse, KeyNamesAndTypedText) {
    int vk;
    bool shift, ctrl;
    ASSERT_TRUE(script_key("ShiftTab", &vk, &shift, &ctrl));
    EXPECT_EQ(vk, kVkTab);
    EXPECT_TRUE(shift);
    ASSERT_TRUE(script_key("Ctrl+c", &vk, &shift, &ctrl));
    EXPECT_EQ(vk, 'C');
    EXPECT_TRUE(ctrl);
    ASSERT_TRUE(script_key("F10", &vk, &shift, &ctrl));
    EXPECT_EQ(vk, kVkF1 + 9);
    EXPECT_FALSE(script_key("Ctrl+", &vk, &shift, &ctrl));
    EXPECT_EQ(script_text("a\\tb\\nc\\\\d\\x"), "a\tb\nc\\d\\x");
}

TEST_F(ScriptTest, ScriptDrivesClicksKeysAndWaits) {
    menu_page();
    ASSERT_EQ(open_page(e, "menu.bk", 1), 0);
    use_script(
        "wait-text MAIN MENU\nhot 2\ntype Ab\\n\nkey ShiftTab\nclick 10000 0\ndump-text out.txt\n");
    std::vector<InputEvent> got = drain_inbox();
    ASSERT_GE(got.size(), 9u);
    EXPECT_EQ(got[0].kind, InputEvent::left_button);
    HotSpot h;
    ASSERT_TRUE(hot_spot_at(e, got[0].x, got[0].y, &h));
    EXPECT_EQ(h.code, 253);
    EXPECT_EQ(got[1].key, 'A');
    EXPECT_TRUE(got[1].shift);
    EXPECT_EQ(got[2].key, 'A');  // the character
    EXPECT_EQ(got[5].key, kVkReturn);
    EXPECT_EQ(got[7].key, kVkTab);
    EXPECT_TRUE(got[7].shift);
    EXPECT_EQ(got.back().kind, InputEvent::closed);  // the script ran out
    InputEvent click = got[got.size() - 2];
    EXPECT_EQ(click.kind, InputEvent::left_button);
    // click 10000 0 is the page's far edge, which lands on pixel column 639 of this window.
    EXPECT_EQ(click.x, 639);
    EXPECT_EQ(click.y, 0);
    EXPECT_TRUE(script.at_end());
    EXPECT_EQ(script.finish(0), 0);
    Bytes raw = read_file(dir + "/out.txt");
    std::string dump(raw.begin(), raw.end());
    EXPECT_NE(dump.find("MAIN MENU"), std::string::npos);
}

TEST_F(ScriptTest, AWaitForTextThatNeverComesFailsNamingItsLine) {
    use_script("# waits\nwait-text Nowhere 1\ntype x\n");
    InputEvent ev;
    // Blocks until the wait has failed; the window then closes.
    ASSERT_TRUE(next_input(e, &ev, -1));
    EXPECT_EQ(ev.kind, InputEvent::closed);
    ASSERT_TRUE(script.failed());
    EXPECT_EQ(script.failure(),
              "script line 2 (wait-text Nowhere 1): 'Nowhere' not on the screen after 1 s");
    // A failed wait makes finish report failure whatever the program's exit code.
    EXPECT_NE(script.finish(0), 0);
}

TEST_F(ScriptTest, ExpectExitChecksTheProgramsCode) {
    {
        ScriptBackend s;
        ASSERT_TRUE(s.load_text("expect-exit 3\n"));
        EXPECT_EQ(s.finish(3), 0);
    }
    {
        ScriptBackend s;
        ASSERT_TRUE(s.load_text("expect-exit 3\n"));
        // expect-exit fails when the code differs, naming the line and the code the program ended
        // with.
        EXPECT_NE(s.finish(0), 0);
        EXPECT_EQ(s.failure(), "script line 1 (expect-exit 3): the program ended with code 0");
    }
    {
        ScriptBackend s;
        ASSERT_TRUE(s.load_text("type a\nwait-text b\n"));
        // A program that ends while lines remain fails on the first line not yet run.
        EXPECT_NE(s.finish(0), 0);
        EXPECT_EQ(s.failure(),
                  "script line 1 (type a): the program ended with code 0 before this line");
    }
}

TEST_F(ScriptTest, AdvanceMovesTheVirtualClockAndTimersFire) {
    EventLoop loop;
    loop.set_clock([this] { return script.now_ms(); });
    e.loop = &loop;
    bool idle = false;
    // Timer 200 is set to fire once after 60000 ms; advance 61 moves the script's virtual clock
    // past it.
    loop.set_timer(200, 60000, false, [&](int) { idle = true; });
    use_script("advance 61\ntype k\n");
    InputEvent ev;
    ASSERT_TRUE(next_input(e, &ev, -1));
    EXPECT_TRUE(idle);  // fired before the key was handed over
    // The key arrives as its virtual key, upper case 'K', after the timer has fired.
    EXPECT_EQ(ev.key, 'K');
}

}  // namespace
}  // namespace pb::screen
