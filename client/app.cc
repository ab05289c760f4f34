// The client program: start-up, window, login loop, main menu, dispatcher,
// feedback, title line and exit routine.
#include "client/app.h"

#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "business/records.h"
#include "client/course_list.h"
#include "client/features.h"
#include "client/login.h"
#include "client/menu.h"
#include "client/record_ops.h"
#include "client/teetimes.h"
#include "platform/dos_path.h"
#include "platform/process.h"
#include "screen/backend_headless.h"
#include "screen/image_io.h"
#include "screen/records.h"
#include "screen/resources.h"
#ifdef PARBOOK_HAVE_SDL
#include "screen/backend_sdl.h"
#endif

namespace pb::client {

namespace {

// The App the signal handler reaches: set by the constructor, cleared by the destructor only while
// it still points at that App.
App* g_app = nullptr;

// exit_client ends the process itself; _Exit covers a signal that arrives while no App is set.
void on_signal(int) {
    if (g_app) g_app->exit_client();
    std::_Exit(0);
}

// Reads at most limit bytes; a file that cannot be opened gives an empty string, the same as an
// empty file.
std::string read_text(const std::string& host, size_t limit) {
    std::ifstream f(host, std::ios::binary);
    if (!f) return "";
    std::string s(limit, '\0');
    f.read(s.data(), static_cast<std::streamsize>(limit));
    s.resize(static_cast<size_t>(f.gcount()));
    return s;
}

// Truncates the file first; false for an empty path or a failed open or write.
bool write_text(const std::string& host, std::string_view data) {
    if (host.empty()) return false;
    std::ofstream f(host, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

bool is_dir(const std::string& host) {
    struct stat st {};
    return !host.empty() && stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char* kStatusFirst = "Select a Feature using the Keyboard or Mouse";
const char* kStatusAgain = "Select a Feature by using the Keyboard or Mouse";

}  // namespace

// Anything not of the form "--name", including "--" itself, is kept as a word. Numbers are read
// with atoi, so text that does not start with a digit reads as 0 and is refused; --scale takes 1
// to 8, --port 1 to 65535.
bool parse_options(int argc, char** argv, Options* o, std::string* error) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                *error = a + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--headless") {
            o->headless = true;
        } else if (a == "--script") {
            if (!value(&o->script)) return false;
        } else if (a == "--shots") {
            if (!value(&o->shots)) return false;
        } else if (a == "--window-shot") {
            if (!value(&o->window_shot)) return false;
        } else if (a == "--scale" || a == "--port") {
            if (!value(&v)) return false;
            int n = std::atoi(v.c_str());
            if (n <= 0 || (a == "--scale" && n > 8) || n > 65535) {
                *error = "bad value for " + a + ": " + v;
                return false;
            }
            (a == "--scale" ? o->scale : o->port) = n;
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            *error = "unknown option " + a;
            return false;
        } else {
            o->words.push_back(a);
        }
    }
    if (!o->script.empty() && !o->headless) {
        *error = "--script needs --headless";
        return false;
    }
    return true;
}

App::App() { g_app = this; }

App::~App() {
    if (g_app == this) g_app = nullptr;
}

// With a script backend the script decides the final exit code; otherwise the code passes through.
int App::finish_code(int code) { return script_ ? script_->finish(code) : code; }

bool App::open_window(const Options& o) {
    if (o.headless) {
        if (!o.script.empty()) {
            auto s = std::make_unique<screen::ScriptBackend>();
            if (!s->load(o.script)) {
                std::fprintf(stderr, "%s: %s\n", kProgramName, s->error().c_str());
                return false;
            }
            if (!o.shots.empty()) {
                ::mkdir(o.shots.c_str(), 0755);
                s->set_shots_dir(o.shots);
            }
            s->set_engine(&e_);
            script_ = s.get();
            window_ = std::move(s);
        } else {
            window_ = std::make_unique<screen::HeadlessBackend>();
        }
        // Headless time is virtual: the program's timers follow it.
        screen::Backend* b = window_.get();
        loop_.set_clock([b] { return b->now_ms(); });
        return true;
    }
#ifdef PARBOOK_HAVE_SDL
    auto w = std::make_unique<screen::SdlBackend>();
    // A scale of 0 lets the backend pick a whole factor that fits the 640 by 480 frame on the
    // display.
    int scale = o.scale > 0 ? o.scale : screen::SdlBackend::fitting_scale(640, 480);
    if (!w->open(640, 480, "Parbook Customer", scale)) {
        std::fprintf(stderr, "%s: no window (%s); --headless runs without a display\n",
                     kProgramName, w->error().c_str());
        return false;
    }
    window_ = std::move(w);
    return true;
#else
    std::fprintf(stderr, "%s: built without a window backend; use --headless\n", kProgramName);
    return false;
#endif
}

void App::start_client(const Options& o) {
    // 1. Fatal and ending signals go to the exit routine.
    install_exit_signals(on_signal, &loop_);
    // 2, 3. The main window (or the headless one).
    if (!open_window(o)) std::exit(1);
    e_.backend = window_.get();
    e_.loop = &loop_;
    e_.inbox_on = true;
    e_.home_book = kMainBook;
    // Output is flushed before the process exits with the script's or the given code.
    e_.on_exit = [this](int code) {
        std::fflush(stdout);
        std::exit(finish_code(code));
    };
    session_ = std::make_unique<Session>(*this, kEdition);
    int port = o.port;
    // The port comes from the command line first, then PARBOOK_PORT; a value outside 1 to 65535
    // leaves the session's own port.
    if (port == 0 && std::getenv("PARBOOK_PORT")) port = std::atoi(std::getenv("PARBOOK_PORT"));
    if (port > 0 && port < 65536) session_->set_port(port);
    e_.before_input = [this](screen::Engine&) { session_->before_input(); };
    // 4. The pointer stays hidden until a screen shows it; the 1 s tick.
    screen::pump(e_, 4);
    screen::start_ticks(e_, kTimerTick);
    // 5. Sockets need no start-up here.
    // 6. Exactly three words pre-fill the login.
    if (o.words.size() == 3) prefill_ = o.words;
    window_shot_ = o.window_shot;

    // 6.1 The installation folder becomes the current directory.
    std::string folder = host_path(kInstallFolder);
    // Files below are read relative to this folder; exit_client never returns, so nothing runs
    // without it.
    if (folder.empty() || chdir(folder.c_str()) != 0) {
        std::fprintf(stderr, "%s: installation folder %s not found under %s\n", kProgramName,
                     kInstallFolder, install_root().c_str());
        exit_client();
    }
    {
        char buf[PATH_MAX];
        if (getcwd(buf, sizeof buf)) e_.home_dir = buf;
    }
    std::string rtvw = read_text(host_path("rtvw.dat"), 200);
    float sx = 0, sy = 0;
    // rtvw.dat must exist and start with at least one number.
    if (rtvw.empty() || std::sscanf(rtvw.c_str(), "%f %f", &sx, &sy) < 1) {
        std::fprintf(stderr, "%s: rtvw.dat missing in %s\n", kProgramName, folder.c_str());
        exit_client();
    }
    // 6.2 The frame stays 640 by 480 (the window scales it by a whole
    // factor); the two numbers are read and kept as the design scale.
    screen::load_winfont(e_.winfont_record());
    if (!screen::load_resources(e_)) exit_client();
    screen::make_back_buffer(e_);
    screen::clear_screen(e_);
    // 6.3 A first-time user's text, without waiting.
    {
        std::string nu = host_path("newuser.txt");
        struct stat st {};
        if (!nu.empty() && stat(nu.c_str(), &st) == 0 && st.st_size > 0)
            screen::run_program(e_, true, "editor.exe", {"newuser.txt"});
    }
    // 6.4 Login until logged on, 6.5 the main menu.
    login_loop();
    activity.clear();
    // main_menu_loop leaves only through exit_client, so main_menu_customer runs only when
    // kManager is false.
    if (kManager) main_menu_loop();
    main_menu_customer();
    exit_client();
}

// ---------------------------------------------------------------- login

void App::window_check() {
    // A check of the real window: what it shows of the main menu.
    screen::Framebuffer shown = e_.back;
#ifdef PARBOOK_HAVE_SDL
    // Only a real SDL window is read back; headless runs save the back buffer. The check ends the
    // program once the picture is written.
    if (auto* w = dynamic_cast<screen::SdlBackend*>(window_.get())) {
        w->present(e_.back);
        w->read_window(&shown);
    }
#endif
    screen::write_png(window_shot_, shown);
    exit_client();
}

void App::login_loop() {
    // Repeats the login until the session reports logged on; the command-line words fill only the
    // first attempt.
    while (session_->state() != kStateLoggedOn) {
        Identity& id = session_->identity();
        if (!prefill_.empty()) {
            id.user = prefill_[0];
            id.password = prefill_[1];
            id.course = prefill_[2];
            prefill_.clear();
        }
        activity = "login";
        LoginScreen login(e_);
        login.shown = [this](const std::string& page) {
            page_name = page;
            screen::set_title(
                e_, page_title_line(session_->identity().course_title, activity, page_name));
        };
        // Putting Enter at the front of the inbox once the login page is ready makes the prefilled
        // login go through without typing.
        if (!window_shot_.empty()) {
            // The window check logs on with the command line's words, as
            // Enter on the filled-in login does.
            login.ready = [this] {
                screen::InputEvent enter;
                enter.kind = screen::InputEvent::key_down;
                enter.key = screen::kVkReturn;
                e_.inbox.push_front(enter);
            };
        }
        login.all_courses = [this] { run_all_courses(*this); };
        login.function_key = [this](int vk) {
            // kVkF1 + 9 and kVkF1 + 10 open and write feedback from the login screen.
            if (vk == screen::kVkF1 + 9) feedback_view();
            if (vk == screen::kVkF1 + 10) feedback_write();
        };
        LoginResult r = run_login(*session_, login, kEdition);
        if (r == LoginResult::ended) exit_client();
        // A login that did not connect shows the login again; a logon that ends the session ends
        // the program.
        if (r != LoginResult::connected) continue;
        if (session_->logon() == LogonResult::ended) exit_client();
    }
}

// ---------------------------------------------------------------- main menu

bool App::menu_key(Form&, const screen::InputEvent& ev) {
    // Feedback keys work at any time; menu accelerators only while accelerators_ is set, and true
    // means the key was used.
    int fk = data_entry_command(ev);
    if (fk == kCommandFeedbackView) {
        feedback_view();
        return true;
    }
    if (fk == kCommandFeedbackWrite) {
        feedback_write();
        return true;
    }
    if (!accelerators_) return false;
    int n = main_menu_command(ev);
    if (n <= 0 || n >= 200) return false;
    // A command below 200 clicks the n-th button of the page.
    if (!screen::queue_hot_spot_click(e_, screen::kOpButtonTarget, n)) screen::beep(e_);
    return true;
}

void App::main_menu_loop() {
    int page = 1;
    bool redraw = true;
    std::string status = kStatusFirst;
    for (;;) {
        FormSpec spec;
        spec.page = book;
        spec.page_no = page;
        spec.message = status;
        spec.on_key = [this](Form& f, const screen::InputEvent& ev) { return menu_key(f, ev); };
        Form menu(e_, spec);
        // With redraw false the screen is left as it is, as after a key that opened no hot spot or
        // on the operator page.
        if (redraw) {
            if (!show_page_named(book, page))
                message("Selected Book not found, press any key", Tone::warning);
            set_title_line();
            menu.redraw();
            if (!window_shot_.empty()) window_check();
        }
        redraw = true;
        FormOutcome out = menu.run();
        if (out.how == FormExit::closed) exit_client();
        // Checked after every run of the menu, before the outcome is looked at.
        if (session_->state() == kStateNotConnected) {
            // The silent logon after an idle drop was refused or found no
            // server: no command can reach the site, so the login comes
            // back before anything else.
            login_loop();
            accelerators_ = true;
            status = kStatusAgain;
            page = 1;
            continue;
        }
        if (out.how != FormExit::hot) {
            redraw = false;
            continue;
        }
        // A link hot spot changes only the page; a status text cleared by the operator page is
        // restored.
        if (out.spot.link) {
            page = out.spot.code;
            if (status.empty()) status = kStatusAgain;
            // Back on the menu's first page its keys work again (the
            // operator page had dropped them).
            if (page == 1) accelerators_ = true;
            continue;
        }
        int cmd = out.spot.code;
        dispatch_menu_command(out.spot.text, cmd);
        // On the operator page the menu keeps page 12 without redrawing; without OPERATOR rights
        // the dispatcher has already ended the program.
        if (cmd == 253) {
            // The operator page stays; the keyboard is the engine's.
            page = 12;
            redraw = false;
            status.clear();
            continue;
        }
        // After every command that returns: accelerators again, the status
        // text and page 1 (a program started without its folder keeps the
        // screen as it is).
        accelerators_ = true;
        status = kStatusAgain;
        page = 1;
        if (cmd == 22) {
            redraw = false;
            message(status);
        }
    }
}

void App::main_menu_customer() {
    activity = "acctsman";
    set_title_line();
    run_account_manager(*this);
    // A site that wants valid cards keeps the customer on the account
    // screen until the own account carries one.
    while (session_->identity().card_check && !customer_card_valid()) {
        // A closed window ends the program, not the rule.
        if (e_.closed || e_.ended) exit_client();
        activity = "acctsman";
        set_title_line();
        run_account_manager(*this);
    }
    run_customer_order(*this);
}

// Clicks still queued from the menu are dropped so they cannot land on the next screen. Each text
// opens a screen only for the listed rights; the return value is always 0.
int App::dispatch_menu_command(const std::string& text, int command) {
    // Pending clicks are flushed first.
    for (auto it = e_.inbox.begin(); it != e_.inbox.end();) {
        if (it->kind == screen::InputEvent::left_button ||
            it->kind == screen::InputEvent::right_button) {
            it = e_.inbox.erase(it);
        } else {
            ++it;
        }
    }
    e_.queued.clear();
    const std::string& rights = session_->identity().rights;
    bool admin = has_level(rights, "ADMIN");
    bool ws = has_level(rights, "WS");
    switch (command) {
        // Command 24 drops the connection and shows the login again.
        case 24:
            session_->disconnect();
            login_loop();
            break;
        case 25:
            if (text == "1" && (admin || ws)) {
                activity = "acctsman";
                run_account_manager(*this);
            } else if (text == "2" && admin) {
                activity = "statement";
                run_statements_menu(*this);
            } else if (text == "3" && admin) {
                activity = "posting";
                // Posting opens again as long as run_payment_posting returns true.
                while (run_payment_posting(*this)) {
                }
            } else if (text == "4" && (admin || ws)) {
                activity = "invent";
                run_inventory_screen(*this);
            } else if (text == "5") {
                activity = "reports";
                run_reports_menu(*this);
            }
            break;
        case 26:
            if (text == "1") {
                activity = "order";
                run_order_entry(*this);
            }
            break;
        case 27:
            if (!admin) break;
            if (text == "1") {
                activity = "import";
                run_warehouse_import(*this);
            } else if (text == "2") {
                activity = "archive";
            } else if (text == "3") {
                compress();
            } else if (text == "4") {
                activity = "arrecord";
                run_account_record_editor(*this);
            } else if (text == "5") {
                activity = "quicken";
                run_quicken_menu(*this);
            } else if (text == "6") {
                activity = "upload";
                run_inventory_upload(*this);
            }
            break;
        case kCommandTeeTimes:
            // The tee-time page: setting up needs "ADMIN", booking for a
            // customer and showing a reservation "ADMIN" or "WS".
            if (admin || (ws && (text == "3" || text == "4"))) run_teetime_command(*this, text);
            break;
        // exit_client never returns, so command 99 never reaches the next case.
        case 99:
            exit_client();
        case 251:
            batch_request(text);
            break;
        case 252:
            break;
        case 253:
            // Operators get page 12 with menu accelerators off and key translation on; anyone else
            // ends the program.
            if (has_level(rights, "OPERATOR")) {
                show_page_named(book, 12);
                accelerators_ = false;
                e_.keyboard_translation = true;
            } else {
                screen::pump(e_, 5);
                exit_client();
            }
            break;
        default:
            // Commands 0 to 23, 254 and 255 start the program named in the text; any other number
            // does nothing.
            if ((command >= 0 && command <= 23) || command == 254 || command == 255)
                run_program_line(text, command);
            break;
    }
    return 0;
}

void App::run_program_line(const std::string& text, int command) {
    ProgramLine pl = split_program_line(text);
    if (pl.program.empty()) return;
    if (screen::run_program(e_, false, pl.program, pl.args) < 0)
        message("Cannot start " + pl.program, Tone::warning);
    if (command == 254) {
        screen::show_text(e_, "\nPress either Mouse Button to return to menu...", 0,
                          e_.grid.message_row, screen::kMessageColour);
        for (;;) {
            screen::InputEvent ev;
            // A false return from next_input means no event yet, so the wait goes on.
            if (!screen::next_input(e_, &ev, -1)) continue;
            if (ev.kind == screen::InputEvent::left_button ||
                ev.kind == screen::InputEvent::right_button ||
                ev.kind == screen::InputEvent::closed)
                break;
        }
    }
}

// After the server compresses, COMPRESS.RES comes back in 10000-byte blocks numbered from 1 until
// a short or failed block. Example: 25000 bytes take blocks of 10000, 10000 and 5000; exactly
// 20000 bytes take a third request that returns 0 or fails.
void App::compress() {
    message("System Files are being COMPRESSED...please wait");
    session_->remote_record_request(kFileVardb, kOpCompress, "");
    std::string all;
    for (uint32_t block = 1;; block++) {
        std::string buf;
        int32_t n = session_->file_transfer("\\COMPRESS.RES", kCodeFileFetch, &buf, 10000, block);
        if (n < 0) break;
        all += buf.substr(0, static_cast<size_t>(n));
        if (n < 10000) break;
    }
    write_text(host_path("COMPRESS.RES"), all);
    screen::run_program(e_, true, "notepad.exe", {"COMPRESS.RES"});
}

void App::batch_request(const std::string& text) {
    // The server reads the name up to its zero byte.
    Io io = session_->request(kCodeBatch, text.c_str(), text.size() + 1);
    std::string_view reply = session_->reply_data();
    if (io == Io::ok && !reply.empty() && reply[0] == 0) {
        std::string dummy;
        show_page_and_wait_hot("nobatch.tmp", 1, &dummy);
    }
    exit_client();
}

// ---------------------------------------------------------------- feedback

void App::feedback_view() {
    const Identity& id = session_->identity();
    std::string buf;
    // The file name is the user and password joined; a failed fetch writes an empty response.txt.
    int32_t n = session_->file_transfer("\\FEEDBACK\\" + id.user + id.password + ".RES",
                                        kCodeFileFetch, &buf, 32000, 1);
    if (n < 0) buf.clear();
    if (buf.size() > static_cast<size_t>(n < 0 ? 0 : n))
        buf.resize(static_cast<size_t>(n < 0 ? 0 : n));
    write_text(host_path("response.txt"), buf);
    screen::run_program(e_, true, "notepad.exe", {"response.txt"});
}

void App::feedback_write() {
    const Identity& id = session_->identity();
    std::string name = "\\FEEDBACK\\" + id.user + id.password + ".TXT";
    std::string buf;
    // The existing comments are fetched first, so the new one is appended to them; a failed fetch
    // starts from nothing.
    int32_t n = session_->file_transfer(name, kCodeFileFetch, &buf, 32000, 1);
    if (n < 0) n = 0;
    if (buf.size() > static_cast<size_t>(n)) buf.resize(static_cast<size_t>(n));
    time_t now = time(nullptr);
    struct tm lt {};
    localtime_r(&now, &lt);
    char header[300];
    // The header holds the course, the date as month-day-year, the current activity, the time and
    // a count of comments written in this run.
    std::snprintf(header, sizeof header, "\n%s - %02d-%02d-%04d, Status: %s, %02d:%02d:%02d, %d\n",
                  id.course.c_str(), lt.tm_mon + 1, lt.tm_mday, lt.tm_year + 1900, activity.c_str(),
                  lt.tm_hour, lt.tm_min, lt.tm_sec, ++comment_count_);
    buf += header;
    buf += id.user + "\n\n";
    std::string host = host_path("comments.txt");
    write_text(host, buf);
    screen::run_program(e_, false, "notepad.exe", {"comments.txt"});
    std::string back = read_text(host, 32000);
    int32_t stored =
        session_->file_transfer(name, kCodeFileStore, &back, static_cast<int32_t>(back.size()), 1);
    // The comment counts as sent only when the server stores every byte read back from
    // comments.txt.
    if (stored == static_cast<int32_t>(back.size())) {
        message("Thank you - your comment has been sent");
    } else {
        message("Your comment could not be sent - it stays in comments.txt", Tone::warning);
    }
}

// ---------------------------------------------------------------- screen

void App::set_title_line() {
    const Identity& id = session_->identity();
    screen::set_title(e_,
                      title_line(kManager, id.course, id.user, activity, page_name, kRevisionText));
}

bool App::show_page_named(const std::string& name, int page) {
    // show_page returns 0 on success; only then are the page name and title changed.
    if (screen::show_page(e_, name, page) != 0) return false;
    page_name = name;
    screen::set_title(e_, page_title_line(session_->identity().course_title, activity, name));
    return true;
}

int App::show_page_and_wait_hot(const std::string& name, int page, std::string* text) {
    // 65535 tells the caller the page was not found.
    if (!show_page_named(name, page)) return 65535;
    return screen::wait_hot_spot(e_, text);
}

void App::message(std::string_view text, Tone t) {
    // The text is cut or padded to 80 characters so it overwrites the whole previous message; a
    // 100-character text loses its last 20.
    std::string line(text.substr(0, 80));
    line.resize(80, ' ');
    screen::show_text(e_, line, 0, e_.grid.message_row, tone_colour(t, true));
}

// ---------------------------------------------------------------- shell

void App::start_timer(int id, int ms, std::function<void()> fired) {
    loop_.set_timer(id, ms, false, [fired](int) { fired(); });
}

void App::stop_timer(int id) { loop_.kill_timer(id); }

// Pumps input in 20 ms steps until the descriptor is ready, the engine ends or give_up returns
// true; the watch is always removed before returning.
bool App::wait_fd(int fd, bool for_write, const std::function<bool()>& give_up) {
    bool ready = false;
    loop_.watch(fd, for_write ? POLLOUT : POLLIN, [&ready](int, short) { ready = true; });
    while (!ready && !e_.ended) {
        if (give_up()) break;
        screen::pump_wait(e_, 20);
    }
    loop_.unwatch(fd);
    return ready;
}

void App::pause(int ms) {
    // Uses the window's clock, so a headless run waits in virtual time.
    int64_t end = window_->now_ms() + ms;
    for (int64_t now = window_->now_ms(); now < end && !e_.ended; now = window_->now_ms())
        screen::pump_wait(e_, static_cast<int>(end - now));
}

void App::show_page(const std::string& page) { show_page_named(page); }

void App::show_page_and_wait(const std::string& page) {
    show_page_named(page);
    for (;;) {
        screen::InputEvent ev;
        if (!screen::next_input(e_, &ev, -1)) continue;
        // Any event other than a typed character ends the wait.
        if (ev.kind != screen::InputEvent::character) break;
    }
}

void App::show_message(std::string_view text) { message(text); }

int App::read_key() {
    for (;;) {
        screen::InputEvent ev;
        if (!screen::next_input(e_, &ev, -1)) continue;
        // A closed window gives -1; events other than typed characters are skipped.
        if (ev.kind == screen::InputEvent::closed) return -1;
        if (ev.kind == screen::InputEvent::character) return ev.key;
    }
}

// ---------------------------------------------------------------- exit

void App::desktop_copies() {
    // The Windows folder is a setting (PARBOOK_WINDOWS_DIR), "\WINDOWS" on
    // drive C unless set.
    std::string windir =
        std::getenv("PARBOOK_WINDOWS_DIR") ? std::getenv("PARBOOK_WINDOWS_DIR") : "C:\\WINDOWS";
    // The drive is taken from the folder when it starts with a drive letter, as "D:" from
    // "D:\WIN"; otherwise "c:".
    std::string drive = windir.size() >= 2 && windir[1] == ':' ? windir.substr(0, 2) : "c:";
    std::string exe = std::string(kProgramName) + ".Exe";
    std::string targets[2] = {windir + "\\All Users\\Desktop\\" + exe,
                              drive + "\\Documents and Settings\\All Users\\Desktop\\" + exe};
    std::string source =
        find_program(kManager ? "\\Tradeset\\ParbookManager.Exe" : "\\Parbook\\Parbook.Exe");
    if (source.empty()) {
        // The program that runs when the installation holds no copy.
        source = own_executable();
    }
    // Up to 256 MiB of the program is read; each target is removed first, even when no source
    // exists or the target's folder is missing.
    std::string bytes = source.empty() ? "" : read_text(source, size_t(256) << 20);
    for (const std::string& t : targets) {
        std::string host = host_path(t);
        if (host.empty()) continue;
        unlink(host.c_str());
        size_t cut = host.find_last_of('/');
        if (source.empty() || cut == std::string::npos || !is_dir(host.substr(0, cut))) continue;
        if (write_text(host, bytes)) chmod(host.c_str(), 0755);
    }
}

void App::exit_client() {
    // A second call, as from a signal during the exit, ends the process at once without repeating
    // the steps.
    if (exiting_) std::exit(finish_code(0));
    exiting_ = true;
    // 1. The connection.
    if (session_) session_->close_at_exit();
    // 2. The engine's objects.
    screen::stop_ticks(e_, kTimerTick);
    // 3. The desktop copies of the program.
    desktop_copies();
    // 4. Exit code 0 (the engine's shut-down ends the process).
    screen::shut_down(e_);
    std::exit(finish_code(0));
}

}  // namespace pb::client
