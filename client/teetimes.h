// The tee-time screens: the default day, setting up and publishing a
// month, choosing a date, the booking sheet, confirming a booking and
// showing a reservation. Both editions book through make_teetime; the
// manager edition reaches the screens from its page of the main menu book
// (command byte 28, see client/README.md).
//
// Pages (page files of the installation folder):
//   defaultday.tmp  the default day sheet      teesheet.tmp  the booking sheet
//   teemonth.tmp    the month inventory page   teedates.tmp  choosing a date
//   verifytt.tmp    confirming a booking       displaytt.tmp a reservation
//   noteetime.tmp   no tee times               teeacct.tmp   the customer to book for
//   custorder.tmp   the customer's choice: tee time or pro shop
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pb::client {

class App;

// Main-menu command byte of the tee-time page's buttons; the text names
// the screen: "1" default day, "2" publish a month (both "ADMIN"), "3"
// book for a customer, "4" show a reservation (both "ADMIN" or "WS").
constexpr int kCommandTeeTimes = 28;

// Files and texts of the tee-time screens.
constexpr const char* kDefaultDayFile = "defaultteetime.dat";
constexpr const char* kMonthFile = "defaultmonth.dat";
constexpr const char* kCustomerAccountFile = "\\parbook\\myaccount.dat";
constexpr const char* kTextCancelled = "THIS RESERVATION HAS BEEN CANCELLED!";
constexpr const char* kTextReservedHelp =
    "USE RIGHT MOUSE BUTTON TO SELECT A DATE. RESERVED TIMES ARE IN YELLOW";

// The manager's "show a reservation": a reservation typed by its number,
// or chosen from an account's postings, shown on displaytt.tmp (page
// teeshow.tmp).
void show_reservation(App& app);

// Runs one button of the manager's tee-time page.
void run_teetime_command(App& app, const std::string& text);

// "Block/Enable Tee Times for the Default Day".
void edit_default_day(App& app);
// "Setting Your Tee Times Inventory" and publishing.
void set_teetime_inventory(App& app);
// "Select a Date for your Tee Time": the chosen date as "%04d%02d%02d",
// "" when none was chosen (or none is published).
std::string select_teetime_date(App& app);

// The booking sheet for the customer `account` (number text) named
// `name`: choosing a date, booking free times. Returns when the customer
// leaves it; false when the program is to end (noteetime.tmp's exit).
bool make_teetime(App& app, const std::string& account, const std::string& name);

// The customer edition's own account file "\parbook\myaccount.dat": one
// account record. Reading fails when there is no whole record; writing
// replaces the file.
bool read_customer_record(std::vector<uint8_t>* rec);
bool write_customer_record(const uint8_t* rec);

// The customer edition's own account: the account number and name from
// "\parbook\myaccount.dat" (false when there is none).
bool customer_account(std::string* account, std::string* name);
// True when the customer's own account carries a valid payment card (its
// card-valid byte is not 0).
bool customer_card_valid();

// The customer edition's order step: "Select MAKE TEE TIME or GO TO PRO
// SHOP - See Below" on custorder.tmp; "T" books tee times for the
// customer's own account, "S" opens the order screen. Returns when the
// customer is done (the program then ends).
void run_customer_order(App& app);

}  // namespace pb::client
