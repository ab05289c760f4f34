// The course list screen.
#include "client/course_list.h"

#include <cctype>
#include <cstdio>

#include "client/app.h"
#include "client/course_directory.h"
#include "client/login.h"
#include "client/update_link.h"

namespace pb::client {

namespace {

// Hot spot codes of courses.tmp and sortby.tmp (rows are 1 to 15).
constexpr int kCodePageUp = 100;
constexpr int kCodePageDown = 101;
constexpr int kCodeSort = 102;
constexpr int kCodeCancel = 103;
constexpr int kCodeOrder0 = 110;  // 110 to 114: the five orders

// The title sits on row 3 with the page line below it. List rows start at row 6, column 2, and are
// 76 cells wide, so list row i is drawn on screen row 6 + i.
constexpr int kTitleRow = 3;
constexpr int kFirstRow = 6;
constexpr int kRowColumn = 2;
constexpr int kRowWidth = 76;

// Indexed by order number 0 to 4. The fifth name is only a prefix; run_course_list appends the two
// state letters to it.
const char* kOrderNames[kCourseOrders] = {"BY COURSE NAME", "BY STATE", "BY CITY", "BY TELEPHONE",
                                          "ONE STATE: "};

// Page sortby.tmp: the order chosen (0 to 4, *state set for 4), or -1.
int choose_order(App& app, std::string* state) {
    FormSpec spec;
    spec.page = kPageSortBy;
    spec.fields = {{"state", 2, "", true, false, Tone::normal}};
    spec.keys = {{screen::kVkEscape, false, "Esc Back"}};
    spec.message = "Choose the order of the list";
    Form form(app.engine(), spec);
    if (!form.show()) return -1;
    app.page_name = kPageSortBy;
    // The field is prefilled with the state from the last choice, so sorting by one state again
    // only needs a click.
    form.set_value(0, *state);
    for (;;) {
        FormOutcome out = form.run();
        // Closing, a right click and Esc (the only key listed) all give -1. In each of these cases
        // *state is left as it was.
        if (out.how == FormExit::closed || out.how == FormExit::cancel || out.how == FormExit::key)
            return -1;
        if (out.how != FormExit::hot) continue;
        if (out.spot.code == kCodeCancel) return -1;
        // Hot codes 110 to 114 map to orders 0 to 4, so 113 gives 3, BY TELEPHONE. Any other code
        // is ignored and the form keeps waiting.
        int order = out.spot.code - kCodeOrder0;
        if (order < 0 || order >= kCourseOrders) continue;
        if (order == 4) {
            // The state order needs exactly two typed characters. *state is only written once that
            // holds, so a refused or cancelled choice keeps the previous state.
            if (form.value(0).size() != 2) {
                form.focus(0);
                form.message("Type the state's two letters first", Tone::warning);
                continue;
            }
            *state = form.value(0);
        }
        return order;
    }
}

}  // namespace

void run_all_courses(App& app) {
    app.show_page_named(kPageAllCourses);
    app.message("Fetching the list of golf courses...Please Wait");
    // Only the customer edition refreshes the site directory. Both editions rebuild the course
    // directory from the site directory file in the current folder.
    if (!kManager) refresh_site_directory(app, kSiteDirectoryFile, true);
    rebuild_course_directory(".", kSiteDirectoryFile);
    run_course_list(app);
}

bool run_course_list(App& app) {
    int order = 0;
    int page = 1;
    std::string state;
    for (;;) {
        // The list is read again on every pass, so a new order or state takes effect on the next
        // draw. The state filter is passed only for order 4.
        std::vector<Course> courses =
            walk_courses(".", course_order_letter(order), order == 4 ? state : "");
        int pages = course_pages(courses.size());
        // The page is clamped to the last page in case the new list has fewer pages.
        if (page > pages) page = pages;
        FormSpec spec;
        spec.page = kPageCourses;
        spec.keys = {{screen::kVkPageDown, false, "PgDn Next page"},
                     {screen::kVkPageUp, false, "PgUp Previous page"},
                     {screen::kVkEscape, false, "Esc Back"}};
        spec.message = "Click a golf course to choose it for the login";
        Form form(app.engine(), spec);
        if (!form.show()) {
            app.message(std::string("Page ") + kPageCourses + " not found", Tone::warning);
            return false;
        }
        app.page_name = kPageCourses;
        screen::Engine& e = app.engine();
        char head[120];
        std::snprintf(head, sizeof head, "%s", kTextCoursesTitle);
        // Centred on 80 columns: a 50-character title starts at column (80 - 50) / 2 = 15.
        screen::show_text(e, head, (80 - int(std::string(head).size())) / 2, kTitleRow, 0xE3);
        std::string order_name = kOrderNames[order];
        if (order == 4) order_name += state;
        std::snprintf(head, sizeof head, "PAGE %-2d OF %d  -  %s", page, pages, order_name.c_str());
        screen::show_text(e, head, kRowColumn, kTitleRow + 1, 0xB0);
        for (int i = 0; i < kCoursesPerPage; i++) {
            // The course index of row i on the page. For example, page 2, row 0, with 15 to a
            // page, gives index 15.
            size_t at = size_t((page - 1) * kCoursesPerPage + i);
            std::string line = at < courses.size() ? course_line(courses[at], order) : "";
            // Each line is cut or padded to exactly 76 cells. Rows past the end of the list become
            // blank, which clears what the previous page drew there.
            line = line.substr(0, kRowWidth);
            line.resize(kRowWidth, ' ');
            screen::show_text(e, line, kRowColumn, kFirstRow + i, 0x30);
        }
        FormOutcome out = form.run();
        if (out.how == FormExit::closed || out.how == FormExit::cancel) return false;
        int act = 0;
        if (out.how == FormExit::key) {
            if (out.key == screen::kVkEscape) return false;
            // Only PgDn, PgUp and Esc are in spec.keys, and Esc returned above. So a key that is
            // not PgDn means PgUp.
            act = out.key == screen::kVkPageDown ? kCodePageDown : kCodePageUp;
        } else if (out.how == FormExit::hot) {
            act = out.spot.code;
        }
        if (act == kCodeCancel) return false;
        if (act == kCodePageDown) {
            // Paging stops at the first and last pages; it does not wrap.
            if (page < pages) page++;
            continue;
        }
        if (act == kCodePageUp) {
            if (page > 1) page--;
            continue;
        }
        if (act == kCodeSort) {
            int chosen = choose_order(app, &state);
            if (chosen >= 0) {
                order = chosen;
                page = 1;
            }
            continue;
        }
        // Hot codes 1 to kCoursesPerPage are the list rows. A click on a blank row past the end of
        // the list is ignored.
        if (act >= 1 && act <= kCoursesPerPage) {
            size_t at = size_t((page - 1) * kCoursesPerPage + act - 1);
            if (at >= courses.size()) continue;
            std::string key = courses[at].field[kCourseKey];
            // The key name is upper-cased before it becomes the identity's course.
            for (char& c : key) c = char(std::toupper(uint8_t(c)));
            app.session().identity().course = key;
            return true;
        }
    }
}

}  // namespace pb::client
