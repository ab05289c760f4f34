// The main menu's rules that need no window: the level test, the split of
// a run-program hot spot's text, the accelerator tables, the title line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "screen/backend.h"

namespace pb::client {

// 1 when the user rights text holds `word` (a plain substring test, so a
// rights text with both "ADMIN" and "WS" passes both).
int has_level(std::string_view rights, std::string_view word);

// A run-program hot spot's text split at blanks into up to six words: the
// program and its arguments. When the second word begins with "/", the
// program gets one argument, words two to five joined without blanks.
struct ProgramLine {
    std::string program;
    std::vector<std::string> args;
};
ProgramLine split_program_line(std::string_view text);

// Window commands of the accelerator tables (numbered as the commands
// that arrive from 40000 on, less 40000).
//   main menu:  A 2, S 3, P 4, N 5, R 6, "+" 7, I 8, X 9, C 10, "-" 11, H 13
//               (letters as keys, "+" and "-" as characters)
//   data entry: Up 1, Down 2, Page Up 3, Page Down 4, Home 5, End 6,
//               Enter 9, Tab 10, Shift+Tab 11, Escape 12, F1..F12 201..212
// 0 when the event is no key of the table.
int main_menu_command(const screen::InputEvent& ev);
int data_entry_command(const screen::InputEvent& ev);

constexpr int kCommandFeedbackView = 210;
constexpr int kCommandFeedbackWrite = 211;

// Title lines: the status line of the main window.
//   manager:  "Golf Course: %s Admin: %s Status: %s, %s %s"
//   customer: "Golf Course: %s Patron: %s Status: %s, %s %s"
//   (course name, user name, activity, current page name, revision)
std::string title_line(bool manager, std::string_view course, std::string_view user,
                       std::string_view activity, std::string_view page, std::string_view revision);
// A page being shown: "%s Customer, Status: %s, %s" (course title,
// activity, page name).
std::string page_title_line(std::string_view course_title, std::string_view activity,
                            std::string_view page);
// An open order: "%s Order %s, Status: %s, %s, %d %s" (account number,
// course name, activity, book, page number, revision).
std::string order_title_line(std::string_view account, std::string_view course,
                             std::string_view activity, std::string_view book, int page,
                             std::string_view revision);

}  // namespace pb::client
