// The inventory screen (activity "invent"): reads an item by its number
// (key "0501"), browses the items by their second key ("0502") with Page
// Down and Page Up, saves a changed item in place (record operation 3) and
// a new one under its key (operation 16, with its second key and the time
// it was first saved), deletes an item (operation 5, after a second F8).
// Prices are shown in dollars ("%3.2f"). Its page is `invent.tmp`.
#pragma once

namespace pb::client {

class App;

constexpr const char* kPageInventory = "invent.tmp";
constexpr const char* kTextInventory = "Enter an Item or other information, Press PAGE DOWN/END";
constexpr const char* kTextNewItem = "NEW ITEM";

void run_inventory_screen(App& app);

}  // namespace pb::client
