// The login screen: three entry fields (user name, password, course name;
// the customer edition enters only the course), the "?" rule for the first
// cursor position, Enter/Tab forward and Shift+Tab back, the course
// upper-cased, and connecting when all three are filled or on the "Z" hot
// spot; "[" shows the course-list page and returns.
//
// The screen is reached through LoginView, a minimal field abstraction the
// program implements over its form layer (tests with a fake), so the rules
// here do not depend on how fields are drawn.
#pragma once

#include <string>
#include <string_view>

#include "client/session.h"

namespace pb::client {

constexpr const char* kLoginPageManager = "login1.tmp";
constexpr const char* kLoginPageCustomer = "login.tmp";
constexpr const char* kPageAllCourses = "getallc.tmp";
constexpr const char* kLoginMessage = "Warehouse Login";
// The customer edition logs on with a fixed user and password; the
// server's customer logon must name the same.
constexpr const char* kCustomerUser = "INTERNET";
constexpr const char* kCustomerPassword = "TEETIME";
constexpr size_t kLoginFieldMax = 31;

struct LoginEvent {
    enum Kind {
        character,  // ch typed
        backspace,
        next,       // Enter or Tab
        previous,   // Shift+Tab
        hot,        // a click on a hot spot whose text is `text`
        closed,     // the window is closed or the program is ending
    };
    Kind kind = closed;
    char ch = 0;
    std::string text;
};

class LoginView {
public:
    virtual ~LoginView() = default;
    // Shows the login page with its message; the page's entry fields are
    // numbered from 0 in page order.
    virtual void show(const std::string& page, std::string_view message) = 0;
    virtual int entry_fields() const = 0;
    virtual void set_field(int i, std::string_view text) = 0;
    virtual void set_focus(int i) = 0;
    virtual LoginEvent next_event() = 0;
    // Shows another page file (the course list's).
    virtual void show_page(const std::string& page) = 0;
};

enum class LoginResult {
    connected,  // the site was found and connected: run the logon exchange
    again,      // show the login again (course unknown, "[" , connect failed)
    ended,      // the program is ending
};

// The field the cursor starts in: the user name if it holds "?", else the
// password if that holds "?", else the user name (0 user, 1 password).
int first_login_field(const Identity& id);

// True when an entry that ends should connect: course, user name and
// password are not empty and the password holds no "?".
bool login_complete(const Identity& id);

// Runs the login screen once, filling session.identity(), and connects on
// success.
LoginResult run_login(Session& session, LoginView& view, Edition edition);

}  // namespace pb::client
