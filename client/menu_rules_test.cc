// The main menu's rules: levels, the run-program split, accelerator
// tables and title lines.
#include <gtest/gtest.h>

#include "client/menu.h"

namespace pb::client {
namespace {

// The last three cases pin down the substring rule: "ADMIN" inside "NOADMINS" and "WS" inside
// "ADMINWS" both count, and the test is case-sensitive.
TEST(MenuRules, LevelsAreAPlainSubstringTest) {
    struct Case {
        const char* rights;
        const char* word;
        int has;
    } cases[] = {
        {"ADMIN WS OPERATOR", "ADMIN", 1},
        {"ADMIN WS OPERATOR", "OPERATOR", 1},
        {"WS", "ADMIN", 0},
        {"WS", "WS", 1},
        {"", "WS", 0},
        {"NOADMINS", "ADMIN", 1},
        {"ADMINWS", "WS", 1},
        {"admin", "ADMIN", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(has_level(c.rights, c.word), c.has) << c.rights << " / " << c.word;
}

// Traces split_program_line. Extra blanks vanish, and a slash at the start of the second word
// joins words two to five into one argument. With seven words the seventh never becomes an
// argument, and empty text gives no program and no arguments.
TEST(MenuRules, ProgramLineSplitsIntoUpToSixWords) {
    struct Case {
        const char* text;
        const char* program;
        std::vector<std::string> args;
    } cases[] = {
        {"notepad.exe readme.txt", "notepad.exe", {"readme.txt"}},
        {"calc", "calc", {}},
        {"  prog   a  b ", "prog", {"a", "b"}},
        // A second word with a slash: words two to five joined as one.
        {"setup /s x y z w", "setup", {"/sxyz"}},
        {"setup /q", "setup", {"/q"}},
        // At most six words: the seventh is dropped.
        {"p a b c d e f", "p", {"a", "b", "c", "d", "e"}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        ProgramLine pl = split_program_line(c.text);
        EXPECT_EQ(pl.program, c.program) << c.text;
        EXPECT_EQ(pl.args, c.args) << c.text;
    }
}

// Builds a key-down event with the given modifiers, as the accelerator tables read them.
screen::InputEvent key(int vk, bool shift = false, bool ctrl = false) {
    screen::InputEvent ev;
    ev.kind = screen::InputEvent::key_down;
    ev.key = vk;
    ev.shift = shift;
    ev.ctrl = ctrl;
    return ev;
}

// Builds a character event, which only the main menu's "+" and "-" use.
screen::InputEvent chr(int c) {
    screen::InputEvent ev;
    ev.kind = screen::InputEvent::character;
    ev.key = c;
    return ev;
}

TEST(MenuRules, AcceleratorTables) {
    EXPECT_EQ(main_menu_command(key('A')), 2);
    EXPECT_EQ(main_menu_command(key('S')), 3);
    EXPECT_EQ(main_menu_command(key('P')), 4);
    EXPECT_EQ(main_menu_command(key('N')), 5);
    EXPECT_EQ(main_menu_command(key('R')), 6);
    EXPECT_EQ(main_menu_command(chr('+')), 7);
    EXPECT_EQ(main_menu_command(key('I')), 8);
    EXPECT_EQ(main_menu_command(key('X')), 9);
    EXPECT_EQ(main_menu_command(key('C')), 10);
    EXPECT_EQ(main_menu_command(chr('-')), 11);
    EXPECT_EQ(main_menu_command(key('H')), 13);
    // Letters are keys, not characters; Ctrl+A is no accelerator.
    EXPECT_EQ(main_menu_command(chr('a')), 0);
    EXPECT_EQ(main_menu_command(key('A', false, true)), 0);
    EXPECT_EQ(main_menu_command(key('Q')), 0);

    // The data entry table: Shift turns Tab into 11, and F10 and F11 map to the feedback commands
    // 210 and 211.
    EXPECT_EQ(data_entry_command(key(screen::kVkUp)), 1);
    EXPECT_EQ(data_entry_command(key(screen::kVkPageDown)), 4);
    EXPECT_EQ(data_entry_command(key(screen::kVkEnd)), 6);
    EXPECT_EQ(data_entry_command(key(screen::kVkTab)), 10);
    EXPECT_EQ(data_entry_command(key(screen::kVkTab, true)), 11);
    EXPECT_EQ(data_entry_command(key(screen::kVkEscape)), 12);
    EXPECT_EQ(data_entry_command(key(screen::kVkF1 + 9)), kCommandFeedbackView);
    EXPECT_EQ(data_entry_command(key(screen::kVkF1 + 10)), kCommandFeedbackWrite);
    EXPECT_EQ(data_entry_command(key(screen::kVkF1 + 11)), 212);
}

// The customer line shows "Patron:" and keeps the empty activity as "Status: , "; the order line
// puts the page number between the book and the revision.
TEST(MenuRules, TitleLines) {
    EXPECT_EQ(title_line(true, "DEMO", "ann", "archive", "MAINMENU.BK", "Rev 1.9"),
              "Golf Course: DEMO Admin: ann Status: archive, MAINMENU.BK Rev 1.9");
    EXPECT_EQ(title_line(false, "DEMO", "INTERNET", "", "login.tmp", "Rev 1.9"),
              "Golf Course: DEMO Patron: INTERNET Status: , login.tmp Rev 1.9");
    EXPECT_EQ(page_title_line("DEMO Golf Course", "login", "login1.tmp"),
              "DEMO Golf Course Customer, Status: login, login1.tmp");
    EXPECT_EQ(order_title_line("1001", "DEMO", "order", "ORDER.BK", 2, "Rev 1.9"),
              "1001 Order DEMO, Status: order, ORDER.BK, 2 Rev 1.9");
}

}  // namespace
}  // namespace pb::client
