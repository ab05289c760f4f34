// The login screen: three entry fields (user name, password, course name;
// the customer edition enters only the course), the "?" rule for the first
// cursor position, Enter/Tab forward and Shift+Tab back, the course
// upper-cased, and connecting when all three are filled or on the "Z" hot
// spot; "[" shows the course-list page and returns.
//
// The screen is a form of the form layer (client/form.h) over the login
// page: the page's entry fields in page order are the entered fields, then
// the status field that shows "CONNECTING TO ...".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "client/form.h"
#include "client/session.h"

namespace pb::client {

constexpr const char* kLoginPageManager = "login1.tmp";
constexpr const char* kLoginPageCustomer = "login.tmp";
constexpr const char* kPageAllCourses = "getallc.tmp";
constexpr const char* kLoginMessage = "Warehouse Login";
// The customer edition logs on with a fixed user and password. The course
// server takes a logon by its users.txt line, so a site that serves the
// customer edition holds the line "INTERNET_TEETIME*..." (pbsite adduser
// SITE INTERNET TEETIME CUSTOMER).
constexpr const char* kCustomerUser = "INTERNET";
constexpr const char* kCustomerPassword = "TEETIME";
constexpr size_t kLoginFieldMax = 31;

// The field the cursor starts in: the user name if it holds "?", else the
// password if that holds "?", else the user name (0 user, 1 password).
int first_login_field(const Identity& id);

// True when an entry that ends should connect: course, user name and
// password are not empty and the password holds no "?".
bool login_complete(const Identity& id);

struct LoginEvent {
    enum Kind {
        entry_ended,  // an entry ended with the login complete
        hot,          // a click on a hot spot whose text is `text`
        closed,       // the window is closed or the program is ending
    };
    Kind kind = closed;
    std::string text;
};

// The login page on the form layer.
class LoginScreen {
  public:
    explicit LoginScreen(screen::Engine& e) : e_(e) {}

    // Called after a page was shown (the program sets its title line).
    std::function<void(const std::string& page)> shown;
    // Called once, when the filled-in login first waits for input.
    std::function<void()> ready;
    // Function keys of the login (F10, F11): the program runs them.
    std::function<void(int vk)> function_key;
    // The "[" hot spot: the list of golf courses, from which the operator
    // may choose the course (the program runs it; without it the page
    // getallc.tmp is shown).
    std::function<void()> all_courses;

    // Shows the page with the message: `entered` fields take input, the
    // page's next entry field shows the status. False when the page cannot
    // be shown (the fields still work, below the message).
    bool show(const std::string& page, std::string_view message, int entered);
    void set_field(int i, std::string_view text);
    std::string field(int i) const;
    void set_focus(int i);
    int status_field() const { return entered_; }
    // Runs the form until an entry ends with complete() true (otherwise
    // Enter, Tab and Shift+Tab move between the fields), a hot spot is
    // clicked, or the program ends.
    LoginEvent next_event(const std::function<bool()>& complete);
    // Shows another page file (the course list's) until one of its hot
    // spots is clicked.
    void show_page_and_wait(const std::string& page);
    Form* form() { return form_.get(); }

  private:
    screen::Engine& e_;
    std::unique_ptr<Form> form_;
    int entered_ = 0;
    int typed_in_ = -1;  // the field typed in since it got the cursor
};

enum class LoginResult {
    connected,  // the site was found and connected: run the logon exchange
    again,      // show the login again (course unknown, "[" , connect failed)
    ended,      // the program is ending
};

// Runs the login screen once, filling session.identity() from the fields,
// and connects on success.
LoginResult run_login(Session& session, LoginScreen& screen, Edition edition);

}  // namespace pb::client
