// The screen engine: draws display books and lists into the back buffer,
// presents it through a window backend, and reads keys and pointer clicks.
//
// One Engine per process in the programs (tests make several). The
// application fills the fields marked "set by the application", then calls
// engine_start(). All calls are single-threaded; input is handled only
// inside pump().
//
// Typical use:
//   Engine e;  e.backend = &window;  e.home_book = "\\demo\\menu.bk";
//   if (engine_start(e) != 0) ...;      // loads fonts, palette, page 1
//   pump(e, 2);  int c = key_queue_get(e);
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "screen/backend.h"

namespace pb {
class EventLoop;
}
#include "screen/framebuffer.h"
#include "screen/resources.h"
#include "screen/text_font.h"

namespace pb::screen {

constexpr int kKeyQueueSize = 30;
constexpr uint8_t kMessageColour = 0xC3;

// The text grid on which show_text writes (set by the application).
struct TextGrid {
    int rows = 30;
    double cell_w = 8.0;
    double cell_h = 16.0;
    int message_row = 29;
};

// The input mailbox, written by event handling and read by the engine.
struct Mailbox {
    int event_kind = 0;  // 1 key down, 2 character, 3 key down with Ctrl
    int key = 0;         // virtual-key code or character
    bool key_pending = false;
    int pointer = 0;   // 0 none, 1 selection click, 2+ leave
    int x = 0, y = 0;  // pointer position of the last click
    bool update_pending = false;
    bool tick = false;
    int program_finished = 0;
};

// Keyboard queue: a 30-byte ring written at `write` (wrapping 30 -> 0) and
// read at `read`; equal indexes mean empty. A byte that would make the ring
// overrun unread entries is dropped.
struct KeyQueue {
    std::array<uint8_t, kKeyQueueSize> ring{};
    int write = 0;
    int read = 0;
    int free_space() const { return (read - write - 1 + kKeyQueueSize) % kKeyQueueSize; }
};

// Selectable and live records of the current page, in page order: copies of
// the records in `table`, `records` holding their offsets.
struct HotList {
    std::vector<uint8_t> table;
    std::vector<uint32_t> records;
    void clear() {
        table.clear();
        records.clear();
    }
    void add(const uint8_t* rec, int len) {
        records.push_back(static_cast<uint32_t>(table.size()));
        table.insert(table.end(), rec, rec + len);
    }
    size_t size() const { return records.size(); }
    const uint8_t* record(size_t i) const { return table.data() + records[i]; }
};

// A selectable record of the current page as the application sees it.
struct HotSpot {
    int index = -1;                      // position in the hot list
    uint8_t op = 0;                      // record kind (0xE7 for button targets and pictures)
    bool link = false;                   // opens page `code` of the current book
    bool field = false;                  // a data or entry field (no command)
    int code = 0;                        // command byte, or the page of a link
    std::string text;                    // the record's name or command text
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // pixels (a field: its first cell)
};

// The characters on the screen, one string per text row: what show_text
// and the page's text records wrote there (positions by text cell), for
// scripts and checks that read the screen as text.
struct ScreenText {
    int columns = 80;
    std::vector<std::string> rows;
    void clear();
    void put(int column, int row, std::string_view text);
    // Blanks the cells that lie wholly inside the pixel box.
    void erase(int x1, int y1, int x2, int y2, double cell_w, double cell_h);
    bool contains(std::string_view text) const;
};

// Most input events kept for the application between its reads.
constexpr size_t kInboxSize = 256;

struct Engine {
    // Set by the application.
    Backend* backend = nullptr;
    int max_x = 639;
    int max_y = 479;
    TextGrid grid;
    std::string home_book;
    bool keyboard_translation = true;
    // The program's event loop (sockets, timers), served while the engine
    // waits for input; nullptr when the program has none.
    pb::EventLoop* loop = nullptr;
    // The client's wait is a plain pause without input handling.
    bool plain_wait = false;
    // Hooks of data point display and entry: value entry on a selected
    // field (and object field), the live-value update of the pump.
    std::function<void(Engine&, const uint8_t* field)> enter_value;
    std::function<void(Engine&)> update_values;
    // The page walk of display page compilation (data points install it):
    // turns a stored page into e.list and e.hot, drawing in modes 0 and 1.
    std::function<void(Engine&, uint8_t* page, size_t size, int mode)> walk_page;
    // Ends the program (default: std::exit). Tests replace it; after it
    // returns the engine refuses further work (`ended`).
    std::function<void(int code)> on_exit;
    // Called by next_input() before it hands over a key, character or
    // click (the client's silent re-logon of an idle connection).
    std::function<void(Engine&)> before_input;
    // Called every second by the tick source (start_ticks).
    std::function<void(Engine&)> on_tick;
    // Entry on a clicked entry field (0xD3) in the selection loop; the
    // page is not read again afterwards, so what was typed stays.
    std::function<void(Engine&, const uint8_t* field)> enter_field;

    // Work memory: page buffers, character sets, names, text shadow.
    std::vector<uint8_t> mem;

    // Resources.
    bool resources_loaded = false;
    std::array<uint8_t, kPaletteFileSize> palette_file{};
    std::array<Pixel, 256> colours{};
    ObjectTables objects;
    // Objects built at run time, numbered from objects.library_in_use on.
    std::vector<std::vector<uint8_t>> runtime_objects;
    bool winfont_mode = false;
    float design_height = 480.0f;
    TextFont window_font;
    TextFont builtin_font;

    // Drawing state.
    Framebuffer back;
    Framebuffer* target = nullptr;  // back, or an inverting object's bitmap
    int x0 = 0, y0 = 0, fx = 639, fy = 479;
    int aspect = 1024;
    bool xor_mix = false;
    int colour = 0;
    int class_h = 1, class_v = 1;
    int design_w = 0, design_h = 0;
    bool opaque = false;
    bool embedded = false;
    bool screen_cleared = false;
    int signal_value = 0;
    int nesting = 0;
    int depth = 0;  // nested lists (objects, pictures) being run
    bool painting = true;
    bool suppress_transfer = false;
    int transfers = 0;

    // Input.
    Mailbox mb;
    // Every key, character, click and close of the pumps, in order, until
    // the application reads them with next_input() (oldest dropped past
    // kInboxSize). Events the application queues itself (queue_click) come
    // first.
    std::deque<InputEvent> inbox;
    bool inbox_on = false;
    // Clicks queued by the application, read before the window's input.
    std::deque<InputEvent> queued;  // set by an application that reads next_input()
    int pointer_code = 0;
    int pointer_x = 0, pointer_y = 0;
    KeyQueue keys;
    bool closed = false;
    int child_pid = 0;
    std::string alias_name;
    bool alias_read = false;
    std::string home_dir;  // the engine's drive and folder

    // Current page.
    int page = 0;
    std::vector<uint8_t> list;  // run-time display list (ends with 0xFF)
    HotList hot;
    // Recording: two streams, each a file descriptor (-1 closed, opened by
    // the page walk) and its record-on flag. A run appends the records it
    // interpreted when it ends; library objects and pictures are recorded
    // as their records, not as what they expand to.
    int record_fd[2] = {-1, -1};
    bool record_on[2] = {false, false};
    int record_suspended = 0;
    bool recording() const {
        return (record_fd[0] >= 0 && record_on[0]) || (record_fd[1] >= 0 && record_on[1]);
    }

    // Embedded pages of pictures: their book and the list of a page change.
    std::string embedded_book;
    std::vector<uint8_t> embedded_list;

    bool ended = false;

    // The screen as text rows, and the title line.
    ScreenText screen_text;
    std::string title;
    int beeps = 0;

    Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    uint8_t* charset1() { return mem.data() + 43200; }
    uint8_t* charset2() { return mem.data() + 45248; }
    uint8_t* winfont_record() { return mem.data() + 47876; }
    std::string text_shadow() const;
    std::string current_book() const;
    void set_current_book(std::string_view name);
    bool whole_screen() const { return x0 == 0 && y0 == 0 && fx == max_x && fy == max_y; }
};

// Start-up: work memory, back buffer, character sets and palette (once),
// then the home book at page 1. Returns 0, or 1 when the page could not be
// opened; the fatal failures of start-up end the program.
int engine_start(Engine& e);

// Loads the character sets and the palette once per engine; a missing home
// book or "char1x1" shows its message and ends the program. Returns false
// when the program was ended.
bool load_resources(Engine& e);

// Makes the back buffer ((max_x + 1) by (max_y + 1), cleared) when it is
// missing or of another size, and sets the drawing frame to the screen.
void make_back_buffer(Engine& e);

// Frame unit to pixel: (c * extent + 9000) / 10000 + origin.
int unit_x(const Engine& e, int c);
int unit_y(const Engine& e, int c);

// Display modes of open_page: 0 draw, 3 compile without drawing.
// 1 draws and registers the page's live fields with the host.
enum DisplayMode { kDisplayDraw = 0, kDisplayLive = 1, kDisplayCompile = 3 };

// Opens page n of a display book and runs it. Returns 0, or 1 when the
// book cannot be read ("Selected Book not found, press any key"; the
// previous book stays current).
int open_page(Engine& e, std::string_view book, int n, int mode = kDisplayDraw);

// Shows page n of a display book or a page file: a whole 3200-byte block
// is a book page (open_page); a shorter file whose first byte is not 0xFF
// holds one display list, run at once with its hot spots. Returns 0, or 1
// when nothing could be shown (missing, empty, or first byte 0xFF).
int show_page(Engine& e, std::string_view name, int n = 1);

// Turns a stored page into a run-time list and hot list.
void compile_page(const uint8_t* page, size_t size, bool embedded, std::vector<uint8_t>* list,
                  HotList* hot);

// Interprets a display list of `size` bytes; with text_only, only a
// leading 0x97 record is drawn. The outermost run ends with one transfer
// of the back buffer to the window.
void run_list(Engine& e, const uint8_t* list, size_t size, bool text_only = false);

// Writes text on the text grid at (column, row): high 4 bits of colour are
// the background, low 4 bits the text colour. Ends at "^" or a zero byte,
// at most 80 characters; the text also goes to the text shadow.
void show_text(Engine& e, std::string_view text, int column, int row, uint8_t colour);

// One line of engine text at column 0 of `row`, then a two-second pause.
void engine_message(Engine& e, std::string_view text, int row, uint8_t colour = kMessageColour);

void clear_screen(Engine& e);

// Notes n characters drawn from pixel (x, y) in the screen's text rows
// (the interpreter's text records; zero bytes leave their cell).
void note_text(Engine& e, int x, int y, const uint8_t* chars, int n);
// Notes that the pixel box was painted over: its text cells are blank.
void note_fill(Engine& e, int x1, int y1, int x2, int y2);

// The message pump: modes 1 (nothing), 2 (handle input), 3 (show the
// pointer), 4 (hide it), 5 (release and move it), 7 (to the message line),
// 10 (move it to the current position).
void pump(Engine& e, int mode);

// Handles input (pump mode 2) until the window is closed or the engine has
// ended; an ended engine handles nothing more, so this returns at once.
void pump_until_closed(Engine& e);

// Stores a window font chosen by the operator (the application shows the
// font chooser): the record gets the point size and the 59-byte
// description, written to "\vistrel\winfont.dat". Returns false when the
// file cannot be written (the record is set all the same).
bool choose_window_font(Engine& e, const WinFont& chosen);

// Waits n seconds, handling input (a plain pause when plain_wait is set).
void engine_wait(Engine& e, int n);

// Next byte of the keyboard queue, or -1 when it is empty.
int key_queue_get(Engine& e);

// Puts the key in the mailbox into the keyboard queue (key translation).
void translate_key(Engine& e);

// The pointer selection loop of a 0xA3 0xFF pause. Returns true when a
// target or field was acted on (interpretation restarts at the current
// page), false when the operator left with the other button.
bool selection_loop(Engine& e);

// Select target for codes 21 and above. Returns 255 for "none", 0 else.
int select_target(Engine& e, std::string_view name, int code);

// Runs a program (DOS name, arguments); waits unless no_wait. Returns the
// number read from "\Vistrel\STATUS.DAT", 0 when there is none, -1 when the
// program could not be started.
int run_program(Engine& e, bool no_wait, std::string_view program,
                const std::vector<std::string>& args);

// One round of input handling (pump mode 2) that waits at most timeout_ms
// for the first message: the program's waits for its sockets and pauses.
void pump_wait(Engine& e, int timeout_ms);

// The next key, character, click or close for the application: from the
// inbox, else after pumping (mode 2) for at most timeout_ms (-1: until one
// comes). Returns false when none came in time. Calls before_input first.
bool next_input(Engine& e, InputEvent* ev, int timeout_ms = -1);

// The hot spot a click at pixel (x, y) selects, by the selection loop's
// rules: the first target whose box holds it, else the nearest field that
// starts left of it on its text row, less than 8 cells away.
bool hot_spot_at(const Engine& e, int x, int y, HotSpot* out);

// Hot spot `index` of the hot list; false when it is not selectable.
bool hot_spot(const Engine& e, size_t index, HotSpot* out);

// The selectable hot spots of the current page, in page order.
std::vector<HotSpot> hot_spots(const Engine& e);

// Queues a left click at pixel (x, y) ahead of the window's input.
void queue_click(Engine& e, int x, int y);

// Queues a click on the centre of the n-th (from 1) hot spot of kind op
// (0xE7: button targets) of the current page. Returns false when the page
// has no such hot spot.
bool queue_hot_spot_click(Engine& e, uint8_t op, int n);

// Shows a page (book page or page file) and waits for a click on one of
// its target hot spots; fields and clicks beside the hot spots are passed
// over. Returns the hot spot's command byte (a link's page number) with
// its text and description; 65535 when the page cannot be shown or the
// wait is cancelled (right button, window closed). Nothing is run: the
// command belongs to the caller.
int show_page_wait(Engine& e, std::string_view name, int page, std::string* text,
                   HotSpot* spot = nullptr);

// Waits for a click on a target hot spot of the current page (as above).
int wait_hot_spot(Engine& e, std::string* text, HotSpot* spot = nullptr);

// Sets the title line: the window title (a headless backend keeps it).
void set_title(Engine& e, std::string_view title);

// The warning sound.
void beep(Engine& e);

// Starts the one-second tick (timer `id` of the event loop, on the loop's
// clock): each tick sets the mailbox's tick flag and calls on_tick.
// Returns false without an event loop.
bool start_ticks(Engine& e, int id = 1);
void stop_ticks(Engine& e, int id = 1);

// Shut-down: releases everything and ends the program with code 0.
void shut_down(Engine& e);

// Ends the program through e.on_exit (or exit()).
void end_program(Engine& e, int code);

}  // namespace pb::screen
