// The login screen's rules over a minimal field view.
#include "client/login.h"

#include <cctype>

namespace pb::client {

int first_login_field(const Identity& id) {
    if (id.user.find('?') != std::string::npos) return 0;
    if (id.password.find('?') != std::string::npos) return 1;
    return 0;
}

bool login_complete(const Identity& id) {
    return !id.course.empty() && !id.user.empty() && !id.password.empty() &&
           id.password.find('?') == std::string::npos;
}

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The site look-up and connect of "Z". The status text goes into the
// page's fourth entry field, or its second when it has no fourth.
LoginResult connect_course(Session& s, LoginView& v, int status_field) {
    Identity& id = s.identity();
    if (id.course.empty()) return LoginResult::again;
    if (s.choose_site() != SiteChoice::found) {
        id.course.clear();
        return LoginResult::again;
    }
    if (status_field >= 0) v.set_field(status_field, "CONNECTING TO " + s.site().display);
    switch (s.connect()) {
        case ConnectResult::connected: return LoginResult::connected;
        case ConnectResult::failed: return LoginResult::again;
        case ConnectResult::ended: return LoginResult::ended;
    }
    return LoginResult::again;
}

}  // namespace

LoginResult run_login(Session& session, LoginView& view, Edition edition) {
    Identity& id = session.identity();
    bool customer = edition == Edition::customer;
    view.show(customer ? kLoginPageCustomer : kLoginPageManager, kLoginMessage);
    if (customer) {
        id.user = kCustomerUser;
        id.password = kCustomerPassword;
    }
    // The fields the operator enters, by page entry field.
    std::string* entered[3] = {&id.user, &id.password, &id.course};
    int count = customer ? 1 : 3;
    if (customer) entered[0] = &id.course;
    int fields = view.entry_fields();
    int status = fields >= 4 ? 3 : fields >= 2 ? 1 : -1;
    if (customer && fields >= 2) status = 1;
    for (int i = 0; i < count && i < fields; i++) view.set_field(i, *entered[i]);
    int focus = customer ? 0 : first_login_field(id);
    // The first key typed into a field still holding "?" replaces it.
    bool fresh = true;
    view.set_focus(focus);
    for (;;) {
        LoginEvent ev = view.next_event();
        std::string& value = *entered[focus];
        switch (ev.kind) {
            case LoginEvent::closed: return LoginResult::ended;
            case LoginEvent::character: {
                unsigned char c = static_cast<unsigned char>(ev.ch);
                if (c < 32 || c == 127) break;
                if (fresh && value.find('?') != std::string::npos) value.clear();
                fresh = false;
                if (value.size() < kLoginFieldMax) value.push_back(ev.ch);
                if (&value == &id.course) value = upper(value);
                view.set_field(focus, value);
                break;
            }
            case LoginEvent::backspace:
                fresh = false;
                if (!value.empty()) value.pop_back();
                view.set_field(focus, value);
                break;
            case LoginEvent::next:
            case LoginEvent::previous: {
                id.course = upper(id.course);
                if (login_complete(id)) return connect_course(session, view, status);
                int step = ev.kind == LoginEvent::next ? 1 : -1;
                focus = (focus + step + count) % count;
                if (ev.kind == LoginEvent::previous && focus == count - 1) focus = 0;  // stays on field 1
                fresh = true;
                view.set_focus(focus);
                break;
            }
            case LoginEvent::hot:
                if (ev.text == "Z") {
                    id.course = upper(id.course);
                    if (id.course.empty()) break;
                    return connect_course(session, view, status);
                }
                if (ev.text == "[") {
                    view.show_page(kPageAllCourses);
                    return LoginResult::again;
                }
                break;
        }
    }
}

}  // namespace pb::client
