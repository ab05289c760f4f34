// The reports menu: the operator picks a management report on page
// `reports.tmp`, gives what the report needs on its own page, the server
// writes the report as the user's report file and the client shows it.
#include "business/documents/reports.h"

#include <cstdio>
#include <string>

#include "business/documents/request_data.h"
#include "client/app.h"
#include "client/documents.h"
#include "client/features.h"
#include "client/menu.h"
#include "client/program_settings.h"

namespace pb::client {

namespace {

constexpr uint8_t kCodeReport = 25;

constexpr const char* kPageReports = "reports.tmp";
constexpr const char* kPageDelinquent = "rdelinq.tmp";
constexpr const char* kPageTwelveMonth = "r12month.tmp";
constexpr const char* kPageTwelveMonthVariant = "r12montha.tmp";
constexpr const char* kPageDays = "rdailyord.tmp";

// A page of buttons: the clicked button's code; 65535 when the page could
// not be shown or the operator cancelled.
int choose(App& app, const char* page, const char* message) {
    if (!app.show_page_named(page)) {
        app.message(std::string("Page ") + page + " not found", Tone::warning);
        return 65535;
    }
    app.message(message);
    std::string text;
    return screen::wait_hot_spot(app.engine(), &text);
}

// A choice of days from a page of buttons; 0 when none was made.
int choose_days(App& app, const char* page) {
    int c = choose(app, page, "Select the Period with the Mouse, the right button Cancels");
    return c > 0 && c < 65535 ? c : 0;
}

// The twelve-month report's account: typed on `r12month.tmp`, "all" or
// "ALL" for every account. False when the operator left the page.
bool twelve_month_account(App& app, std::string* text, int32_t* recno) {
    FormSpec spec;
    spec.page = kPageTwelveMonth;
    spec.message = "Enter an Account or other information, Press END";
    spec.fields = {{"account", 20, "", false, false, Tone::normal}};
    spec.keys = {{screen::kVkEnd, false, "End Run the report"},
                 {screen::kVkEscape, false, "Esc Cancel"}};
    Form form(app.engine(), spec);
    if (!form.show()) {
        app.message(std::string("Page ") + kPageTwelveMonth + " not found", Tone::warning);
        return false;
    }
    app.page_name = kPageTwelveMonth;
    app.set_title_line();
    form.set_value(0, "ALL");
    for (;;) {
        FormOutcome out = form.run();
        if (out.how == FormExit::closed) app.exit_client();
        if (out.how == FormExit::cancel ||
            (out.how == FormExit::key && out.key == screen::kVkEscape))
            return false;
        if (out.how == FormExit::hot && out.spot.code == 0) return false;
        std::string t = form.value(0);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        if (t.empty()) continue;
        std::string record;
        int32_t n = look_up_account(app, t, &record);
        // Every account unless an account of that number exists; any other
        // text that names no account is refused rather than run for all.
        if (n < 1 && t != "all" && t != "ALL") {
            form.message("Account " + t + " not found - Enter an Account or ALL, Press END",
                         Tone::warning);
            screen::beep(app.engine());
            continue;
        }
        *text = t;
        *recno = n;
        return true;
    }
}

// Sends the report request and shows the user's report file.
void run_report(App& app, const std::string& data, const std::string& message) {
    app.message(message);
    if (app.session().request(kCodeReport, data.data(), data.size()) != Io::ok) return;
    const Identity& id = app.session().identity();
    fetch_result_file(app, "\\" + id.user + "_" + id.password + ".TXT");
}

}  // namespace

void run_reports_menu(App& app) {
    int code = choose(app, kPageReports,
                      "Select a Report with the Mouse, the right button Returns to the Menu");
    switch (code) {
        case kReportDelinquent: {
            int days = choose_days(app, kPageDelinquent);
            if (days <= 0) return;
            run_report(app, report_days(kReportDelinquent, uint16_t(days)),
                       "Preparing Delinquency Report...Please wait");
            return;
        }
        case kReportAging:
            run_report(app, report_plain(kReportAging), "Preparing Aging Report...Please wait");
            return;
        case kReportTwelveMonth: {
            std::string account;
            int32_t recno = 0;
            if (!twelve_month_account(app, &account, &recno)) return;
            int v = choose(app, kPageTwelveMonthVariant,
                           "Select the Report with the Mouse, the right button Cancels");
            if (v < 1 || v == 65535) return;
            int variant = v - 1;
            char msg[160];
            std::snprintf(msg, sizeof msg,
                          variant == 1
                              ? "Preparing 12 Month Sales/Payment Report for %s...Please wait"
                              : "Preparing 12 Month Sales Report for %s...Please wait",
                          account.c_str());
            run_report(app, report_twelve_month(recno, uint8_t(variant)), msg);
            return;
        }
        case kReportProgramCheck:
            run_report(app, report_plain(kReportProgramCheck),
                       "Checking All Accounts for Program Qualification...Please wait");
            return;
        case kReportSales:
        case kReportPostings: {
            int days = choose_days(app, kPageDays);
            if (days <= 0) return;
            run_report(app, report_days(uint16_t(code), uint16_t(days)),
                       code == kReportSales ? "Preparing Sales Activity Report...Please wait"
                                            : "Preparing Postings Activity Report...Please wait");
            return;
        }
        case kReportProgram: {
            if (!has_level(app.session().identity().rights, "ADMIN")) return;
            int update = run_program_settings(app);
            if (update < 0) return;
            run_report(app, report_program(uint8_t(update)),
                       "Checking All Accounts for Program Qualification...Please wait");
            return;
        }
        default:
            return;
    }
}

}  // namespace pb::client
