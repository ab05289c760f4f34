// The features' entries until their screens are built.
#include "client/features.h"

#include "client/app.h"

namespace pb::client {

void run_account_manager(App& app) { app.feature_not_installed("The account manager"); }
void run_statements_menu(App& app) { app.feature_not_installed("Customer statements"); }
void run_inventory_screen(App& app) { app.feature_not_installed("The inventory screen"); }
void run_account_record_editor(App& app) { app.feature_not_installed("The account record editor"); }

}  // namespace pb::client
