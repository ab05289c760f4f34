// The screens of the main menu's features, one function each; each lives
// with its screen (order_entry.cc, payment_posting.cc, account_manager.cc ...).
#pragma once

namespace pb::client {

class App;

void run_account_manager(App& app);  // accounts and search lists
void run_statements_menu(App& app);  // customer statements
// Payment posting; true when another account is wanted.
bool run_payment_posting(App& app);
void run_inventory_screen(App& app);
void run_reports_menu(App& app);
void run_order_entry(App& app);  // order entry (order_entry.cc)
void run_warehouse_import(App& app);
void run_account_record_editor(App& app);  // "arrecord"
void run_quicken_menu(App& app);
void run_inventory_upload(App& app);

}  // namespace pb::client
