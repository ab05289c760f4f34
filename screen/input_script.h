// Scripted input: a headless backend whose input comes from a script file,
// one command a line ("#" starts a comment), for tests, demos and operators'
// checks of a program built on the engine:
//
//   type TEXT             types the characters; \t Tab, \n Enter, \\ a backslash
//   key NAME              one key: F1..F12, Enter, Tab, ShiftTab, Escape, Up,
//                         Down, Left, Right, PageUp, PageDown, Home, End,
//                         Insert, Delete, Backspace; Ctrl+X a control key
//   click X Y, rclick X Y left / right click at frame units (0..10000)
//   hot N                 left click on the centre of the N-th selectable hot
//                         spot of the current page (from 1)
//   wait-text TEXT [S]    runs until TEXT is on the screen's text rows or in
//                         the title line (S seconds, default 10); a TEXT with
//                         blanks may be quoted: wait-text "Logged on" 5
//   advance SECONDS       moves the virtual clock on: timers fire as if that
//                         time had passed
//   shot NAME             writes the screen as NAME.png into the shots folder
//   dump-text FILE        writes the title line and the text rows to FILE
//   expect-exit CODE      the program must end here with CODE
//
// Waits (wait-text, expect-exit) are bounded in real time. When the script
// has run to its end the window reports itself closed, so the program ends
// in its orderly way; finish() turns the program's exit code into the
// process's: 0 when the script ran to its end (or ended at a matching
// expect-exit), else non-zero with a message naming the failing line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "screen/backend_headless.h"

namespace pb::screen {

struct Engine;

struct ScriptLine {
    int number = 0;  // in the file, from 1
    std::string command;
    std::string arg;  // the rest of the line, blanks around it removed
};

class ScriptBackend : public HeadlessBackend {
  public:
    // Reads and checks the script. Relative file names of the script's
    // commands (shots, dump-text) are taken from the current directory now.
    bool load(const std::string& path);
    // A script given as text (tests).
    bool load_text(const std::string& text);
    const std::string& error() const { return error_; }

    void set_engine(Engine* e) { engine_ = e; }
    void set_shots_dir(const std::string& dir);

    bool next_event(InputEvent* ev, int timeout_ms) override;
    bool waits_for_input() const override { return true; }

    // The process's exit status for a program that ends with `code`.
    int finish(int code);

    bool failed() const { return failed_; }
    const std::string& failure() const { return failure_; }
    // True when every line has run.
    bool at_end() const { return next_ >= lines_.size(); }

  private:
    bool parse(const std::string& text);
    // Runs lines until one gives input or must wait. Returns true when
    // events were queued.
    bool step();
    void fail(const ScriptLine& l, const std::string& why);
    std::string absolute(const std::string& name) const;

    std::vector<ScriptLine> lines_;
    size_t next_ = 0;
    int64_t line_started_ms_ = -1;  // real time the waiting line began
    Engine* engine_ = nullptr;
    std::string shots_dir_;
    std::string start_dir_;
    std::string error_;
    bool failed_ = false;
    std::string failure_;
};

// Parses "F1", "ShiftTab", "Ctrl+X" ... into a virtual-key code and
// modifiers. False for an unknown name.
bool script_key(const std::string& name, int* vk, bool* shift, bool* ctrl);

// Expands \t, \n and \\ in a type command's text.
std::string script_text(const std::string& arg);

// The title line and the text rows, as dump-text writes them.
std::string screen_dump(const Engine& e);

}  // namespace pb::screen
