// The login screen: its rules and its form.
#include "client/login.h"

#include <cctype>

namespace pb::client {

int first_login_field(const Identity& id) {
    if (id.user.find('?') != std::string::npos) return 0;
    if (id.password.find('?') != std::string::npos) return 1;
    return 0;
}

// Course, user and password must all be filled, and the password may not still hold a '?'.
bool login_complete(const Identity& id) {
    return !id.course.empty() && !id.user.empty() && !id.password.empty() &&
           id.password.find('?') == std::string::npos;
}

// ---------------------------------------------------------------- screen

bool LoginScreen::show(const std::string& page, std::string_view message, int entered) {
    entered_ = entered;
    FormSpec spec;
    spec.page = page;
    spec.message = std::string(message);
    // With three entries the fields are user, password (shown as '*') and course (upper-cased), in
    // page order; otherwise course only. The status field comes after them and takes no input.
    if (entered >= 3) {
        spec.fields = {{"user", int(kLoginFieldMax), "", false, false, Tone::normal, false},
                       {"password", int(kLoginFieldMax), "", false, true, Tone::normal, false},
                       {"course", int(kLoginFieldMax), "", true, false, Tone::normal, false}};
    } else {
        spec.fields = {{"course", int(kLoginFieldMax), "", true, false, Tone::normal, false}};
    }
    spec.fields.push_back({"status", 40, "", false, false, Tone::reserved, true});
    // F10 and F11 leave the form as keys; next_event hands them to function_key and waits on.
    spec.keys = {{screen::kVkF1 + 9, false, "F10 Read replies"},
                 {screen::kVkF1 + 10, false, "F11 Send a comment"}};
    // A field still marked "?" is replaced by the first character typed
    // into it, not added to.
    spec.on_key = [this](Form& f, const screen::InputEvent& ev) {
        // typed_in_ remembers the field typed into since it got the focus, so only the first
        // printable character clears a '?' value; returning false lets the character still be
        // typed.
        if (ev.kind != screen::InputEvent::character || ev.key < ' ') return false;
        int i = f.focused();
        if (typed_in_ != i) {
            typed_in_ = i;
            if (f.value(i).find('?') != std::string::npos) f.set_value(i, "");
        }
        return false;
    };
    form_ = std::make_unique<Form>(e_, spec);
    bool ok = form_->show();
    if (ok && shown) shown(page);
    // A missing page leaves a cleared screen with the form's message and fields drawn on it.
    if (!ok) {
        screen::clear_screen(e_);
        form_->message("Login page " + page + " not found", Tone::warning);
        form_->redraw();
    }
    return ok;
}

void LoginScreen::set_field(int i, std::string_view text) {
    if (form_) form_->set_value(i, text);
}

std::string LoginScreen::field(int i) const {
    if (!form_ || i < 0 || i >= form_->fields()) return "";
    return form_->value(i);
}

void LoginScreen::set_focus(int i) {
    if (!form_) return;
    form_->focus(i);
    typed_in_ = -1;
}

LoginEvent LoginScreen::next_event(const std::function<bool()>& complete) {
    LoginEvent ev;
    if (!form_) return ev;
    // The form's after_entry becomes the caller's check, so Enter or Tab ends the form with done
    // only once complete() is true.
    form_->set_after_entry([complete](Form&, int) { return complete(); });
    // ready runs once, on the first call after it is set, and is cleared before it runs.
    if (ready) {
        std::function<void()> once = std::move(ready);
        ready = nullptr;
        once();
    }
    for (;;) {
        int before = form_->focused();
        FormOutcome out = form_->run();
        // When run moved the focus, the next character typed is the first in its field again.
        if (form_->focused() != before) typed_in_ = -1;
        switch (out.how) {
            case FormExit::closed:
                return ev;
            case FormExit::done:
                ev.kind = LoginEvent::entry_ended;
                return ev;
            case FormExit::hot:
                ev.kind = LoginEvent::hot;
                ev.text = out.spot.text;
                return ev;
            case FormExit::key:
                if (function_key) function_key(out.key);
                form_->redraw();
                continue;
            // Escape and the right button do not leave the login; the form runs again.
            case FormExit::cancel:
                continue;
        }
    }
}

void LoginScreen::show_page_and_wait(const std::string& page) {
    // A page that cannot be shown returns at once, without waiting.
    if (screen::show_page(e_, page, 1) != 0) return;
    if (shown) shown(page);
    std::string text;
    screen::wait_hot_spot(e_, &text);
}

// ---------------------------------------------------------------- rules

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The site look-up and connect of "Z"; the status text goes into the
// status field.
LoginResult connect_course(Session& s, LoginScreen& v) {
    Identity& id = s.identity();
    if (id.course.empty()) return LoginResult::again;
    // A course with no site found is cleared, so the login asks for it again.
    if (s.choose_site() != SiteChoice::found) {
        id.course.clear();
        return LoginResult::again;
    }
    v.set_field(v.status_field(), "CONNECTING TO " + s.site().display);
    switch (s.connect()) {
        case ConnectResult::connected:
            return LoginResult::connected;
        case ConnectResult::failed:
            return LoginResult::again;
        case ConnectResult::ended:
            return LoginResult::ended;
    }
    return LoginResult::again;
}

}  // namespace

LoginResult run_login(Session& session, LoginScreen& screen, Edition edition) {
    Identity& id = session.identity();
    bool customer = edition == Edition::customer;
    // The customer edition fills user and password itself and enters only the course, so
    // entered[0] points at the course and the count is 1.
    if (customer) {
        id.user = kCustomerUser;
        id.password = kCustomerPassword;
    }
    // The fields the operator enters, in page order.
    std::string* entered[3] = {&id.user, &id.password, &id.course};
    int count = customer ? 1 : 3;
    if (customer) entered[0] = &id.course;
    screen.show(customer ? kLoginPageCustomer : kLoginPageManager, kLoginMessage, count);
    // Stored values longer than kLoginFieldMax are cut to fit the fields.
    for (int i = 0; i < count; i++) screen.set_field(i, entered[i]->substr(0, kLoginFieldMax));
    screen.set_focus(customer ? 0 : first_login_field(id));
    // take copies the fields back into the identity and upper-cases the course; it runs in the
    // complete check and after every event, closed included.
    auto take = [&] {
        for (int i = 0; i < count; i++) *entered[i] = screen.field(i);
        id.course = upper(id.course);
    };
    for (;;) {
        LoginEvent ev = screen.next_event([&] {
            take();
            return login_complete(id);
        });
        take();
        switch (ev.kind) {
            case LoginEvent::closed:
                return LoginResult::ended;
            case LoginEvent::entry_ended:
                return connect_course(session, screen);
            case LoginEvent::hot:
                // Hot spot "Z" connects only with a course entered, otherwise the wait goes on;
                // "[" lists all courses and starts the login again; other hot spots are passed
                // over.
                if (ev.text == "Z") {
                    if (id.course.empty()) break;
                    return connect_course(session, screen);
                }
                if (ev.text == "[") {
                    if (screen.all_courses) {
                        screen.all_courses();
                    } else {
                        screen.show_page_and_wait(kPageAllCourses);
                    }
                    return LoginResult::again;
                }
                break;
        }
    }
}

}  // namespace pb::client
