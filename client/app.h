// The client program: start-up, the main window on the screen engine, the
// login loop, the main menu and its command dispatcher, feedback, the title
// line and the orderly exit. One App per process; it is also the session's
// shell (every wait of the session runs the program's one event loop
// through the engine's pump).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/edition.h"
#include "client/form.h"
#include "client/session.h"
#include "platform/event_loop.h"
#include "screen/engine.h"
#include "screen/input_script.h"

namespace pb::client {

// Timers of the main window.
constexpr int kTimerTick = 1;     // 1 s engine tick
constexpr int kTimerRepaint = 4;  // 50 ms repaint

struct Options {
    bool headless = false;
    std::string script;              // --script FILE
    std::string shots;               // --shots DIR
    int scale = 0;                   // --scale N (0: chosen from the display)
    int port = 0;                    // --port N (else PARBOOK_PORT, else 2345)
    std::string window_shot;         // --window-shot FILE: logs on with the three words, writes the
                                     // window's main menu as PNG, exits
    std::vector<std::string> words;  // user, password, course when exactly three
};

// Parses the command line; false with *error set on a bad option.
bool parse_options(int argc, char** argv, Options* o, std::string* error);

class App : public SessionShell {
  public:
    App();
    ~App() override;

    // start_client: the start-up sequence, the login loop and the main
    // menu. Does not return: the program ends through exit_client().
    [[noreturn]] void start_client(const Options& o);

    // The exit routine, the only way the program ends: end-of-connection
    // notice, the engine released, the desktop copies, exit code 0.
    [[noreturn]] void exit_client();

    // The title line: the window title (and the headless title).
    void set_title_line();

    // Shows a page of a book or a page file, recording its name as the
    // current page name and setting the page title. False when it cannot
    // be shown.
    bool show_page_named(const std::string& name, int page = 1);
    // Shows a page and waits for a hot spot; the hot spot's command byte,
    // 65535 when the page cannot be shown or the wait is cancelled.
    int show_page_and_wait_hot(const std::string& name, int page, std::string* text);

    // One line on the message line.
    void message(std::string_view text, Tone t = Tone::normal);

    // runs one main-menu hot spot; returns 0 (stay in the menu).
    int dispatch_menu_command(const std::string& text, int command);

    // F10 and F11 feedback.
    void feedback_view();
    void feedback_write();

    // SessionShell.
    void start_timer(int id, int ms, std::function<void()> fired) override;
    void stop_timer(int id) override;
    bool wait_fd(int fd, bool for_write, const std::function<bool()>& give_up) override;
    void pause(int ms) override;
    void show_page(const std::string& page) override;
    void show_page_and_wait(const std::string& page) override;
    void show_message(std::string_view text) override;
    void show_warning(std::string_view text) override { message(text, Tone::warning); }
    int read_key() override;
    void exit_program() override { exit_client(); }

    screen::Engine& engine() { return e_; }
    Session& session() { return *session_; }
    std::string activity;   // "acctsman", "archive", ...
    std::string page_name;  // the current page name
    std::string book = kMainBook;

  private:
    bool open_window(const Options& o);
    // The login screen and the logon exchange until logged on.
    void login_loop();
    // --window-shot: writes what the window shows and exits.
    [[noreturn]] void window_check();
    [[noreturn]] void main_menu_loop();
    void main_menu_customer();
    void after_command();
    bool menu_key(Form& f, const screen::InputEvent& ev);
    void run_program_line(const std::string& text, int command);
    void compress();
    void batch_request(const std::string& text);
    void desktop_copies();
    int finish_code(int code);

    pb::EventLoop loop_;
    std::unique_ptr<screen::Backend> window_;
    screen::ScriptBackend* script_ = nullptr;  // the window when scripted
    screen::Engine e_;
    std::unique_ptr<Session> session_;
    bool accelerators_ = true;
    bool exiting_ = false;
    int comment_count_ = 0;
    std::vector<std::string> prefill_;
    std::string window_shot_;
};

}  // namespace pb::client
