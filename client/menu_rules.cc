// The main menu's rules that need no window.
#include <cstdio>

#include "client/menu.h"

namespace pb::client {

// A case-sensitive substring test: "NOADMINS" has the level "ADMIN", and "admin" does not.
int has_level(std::string_view rights, std::string_view word) {
    return rights.find(word) != std::string_view::npos ? 1 : 0;
}

// Only the space character separates words, runs of spaces count as one, and reading stops after
// six words. "setup /s x y z w" gives six words; words two to five join as "/sxyz" and the sixth,
// "w", is dropped.
ProgramLine split_program_line(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size() && words.size() < 6) {
        while (i < text.size() && text[i] == ' ') i++;
        if (i >= text.size()) break;
        size_t j = i;
        while (j < text.size() && text[j] != ' ') j++;
        words.emplace_back(text.substr(i, j - i));
        i = j;
    }
    ProgramLine out;
    if (words.empty()) return out;
    out.program = words[0];
    // words[1] is never empty, since each stored word holds at least one non-space character, so
    // reading its first character is in range.
    if (words.size() >= 2 && words[1][0] == '/') {
        std::string joined;
        for (size_t w = 1; w < words.size() && w <= 4; w++) joined += words[w];
        out.args.push_back(joined);
    } else {
        // Otherwise every word after the program is an argument, at most five of them.
        out.args.assign(words.begin() + 1, words.end());
    }
    return out;
}

int main_menu_command(const screen::InputEvent& ev) {
    if (ev.kind == screen::InputEvent::character) {
        if (ev.key == '+') return 7;
        if (ev.key == '-') return 11;
        return 0;
    }
    // Letters come as key-down codes in upper case, "+" and "-" as characters. Ctrl excludes a
    // key, while Shift is not checked, so Shift+A also gives 2.
    if (ev.kind != screen::InputEvent::key_down || ev.ctrl) return 0;
    switch (ev.key) {
        case 'A':
            return 2;
        case 'S':
            return 3;
        case 'P':
            return 4;
        case 'N':
            return 5;
        case 'R':
            return 6;
        case 'I':
            return 8;
        case 'X':
            return 9;
        case 'C':
            return 10;
        case 'H':
            return 13;
        default:
            return 0;
    }
}

int data_entry_command(const screen::InputEvent& ev) {
    if (ev.kind != screen::InputEvent::key_down || ev.ctrl) return 0;
    switch (ev.key) {
        case screen::kVkUp:
            return 1;
        case screen::kVkDown:
            return 2;
        case screen::kVkPageUp:
            return 3;
        case screen::kVkPageDown:
            return 4;
        case screen::kVkHome:
            return 5;
        case screen::kVkEnd:
            return 6;
        case screen::kVkReturn:
            return 9;
        case screen::kVkTab:
            return ev.shift ? 11 : 10;
        case screen::kVkEscape:
            return 12;
        default:
            break;
    }
    // F1 to F12 are taken as consecutive codes from kVkF1: F10, which is kVkF1 + 9, gives 210.
    if (ev.key >= screen::kVkF1 && ev.key <= screen::kVkF1 + 11)
        return 201 + ev.key - screen::kVkF1;
    return 0;
}

// Plain concatenation with no trimming: an empty activity leaves "Status: , " in the line.
std::string title_line(bool manager, std::string_view course, std::string_view user,
                       std::string_view activity, std::string_view page,
                       std::string_view revision) {
    std::string s = "Golf Course: ";
    s += course;
    s += manager ? " Admin: " : " Patron: ";
    s += user;
    s += " Status: ";
    s += activity;
    s += ", ";
    s += page;
    s += " ";
    s += revision;
    return s;
}

std::string page_title_line(std::string_view course_title, std::string_view activity,
                            std::string_view page) {
    std::string s(course_title);
    s += " Customer, Status: ";
    s += activity;
    s += ", ";
    s += page;
    return s;
}

std::string order_title_line(std::string_view account, std::string_view course,
                             std::string_view activity, std::string_view book, int page,
                             std::string_view revision) {
    std::string s(account);
    s += " Order ";
    s += course;
    s += ", Status: ";
    s += activity;
    s += ", ";
    s += book;
    // The page number is written in decimal between the book and the revision.
    s += ", " + std::to_string(page) + " ";
    s += revision;
    return s;
}

}  // namespace pb::client
