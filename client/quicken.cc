// The Quicken menu: exports of the books as IIF files, written by the
// server into its QUICKEN folder, and the restocking import that the
// database host runs from the server's "\export.txt".
#include <string>

#include "business/documents/iif_export.h"
#include "business/documents/request_data.h"
#include "client/app.h"
#include "client/documents.h"
#include "client/features.h"

namespace pb::client {

namespace {

constexpr uint8_t kCodeExport = 26;
constexpr const char* kPageQuicken = "qimpexp.tmp";
constexpr const char* kPageNoExport = "noexport.tmp";
constexpr const char* kExportText = "\\export.txt";
// The invoice exports ask for everything since the last export.
constexpr uint16_t kSinceLastExport = 99;

// Sends the export request; false when no reply came.
bool request_export(App& app, const std::string& data, const char* message) {
    app.message(message);
    return app.session().request(kCodeExport, data.data(), data.size()) == Io::ok;
}

}  // namespace

void run_quicken_menu(App& app) {
    std::string text;
    int code = 65535;
    if (app.show_page_named(kPageQuicken)) {
        app.message(
            "Select an Export or Import with the Mouse, the right button Returns to the Menu");
        code = screen::wait_hot_spot(app.engine(), &text);
    }
    switch (code) {
        case kIifInventory:
            if (request_export(app, export_twice(kIifInventory),
                               "Exporting Inventory to Quicken INVENTORY.IIF file...Please wait"))
                fetch_result_file(app, "\\QUICKEN\\INVENTORY.IIF");
            return;
        case kIifCustomers:
            if (request_export(app, export_twice(kIifCustomers),
                               "Exporting Accounts to Quicken ACCOUNTS.IIF file...Please wait"))
                fetch_result_file(app, "\\QUICKEN\\CUSTOMERS.IIF", "\\TRADESET\\REPORT.TXT");
            return;
        case kIifPaid:
            request_export(app, export_invoices(kIifPaid, kSinceLastExport, ""),
                           "Exporting Payments to Quicken PAIDINV.IIF file...Please wait");
            return;
        case kIifPaidAlso:
            if (request_export(app, export_invoices(kIifPaidAlso, kSinceLastExport, ""),
                               "Exporting Paid Invoices to Quicken PAIDINV.IIF file...Please wait"))
                fetch_result_file(app, "\\QUICKEN\\ERRORS.TXT");
            return;
        case kIifOpen:
            if (request_export(app, export_invoices(kIifOpen, kSinceLastExport, ""),
                               "Exporting Postings to Quicken OPENINV.IIF file...Please wait"))
                fetch_result_file(app, "\\QUICKEN\\ERRORS.TXT");
            return;
        case kIifRestock: {
            // Without an export from Quicken on the server there is nothing
            // to import, and nothing is sent.
            std::string block;
            int32_t n =
                app.session().file_transfer(kExportText, kCodeFileFetch, &block, kResultBlock, 1);
            if (n <= 0) {
                app.show_page_and_wait_hot(kPageNoExport, 1, &text);
                return;
            }
            if (request_export(app, export_plain(kIifRestock),
                               "Importing Inventory Re-Stocking info from Quicken INVENTORY.IIF "
                               "file...Please wait"))
                fetch_result_file(app, "\\export.res");
            return;
        }
        default:
            return;
    }
}

}  // namespace pb::client
