// Warehouse import and inventory upload: the client connects for a while to
// another site, fetches the three exchange files its server prepares,
// comes back home and replays them there with remote record requests,
// writing the log "logfile.txt"; and it sends a diskette's inventory file
// to the home server and shows the server's report.
//
// Local exchange files, in the installation folder's IMPEXP:
//
//   FILE           WHILE FETCHING   COMPLETE      CONTENT                       FETCH BLOCK
//   NEWPOST        NEWPOST.TMP      NEWPOST.DAT   332-byte postings              6640 (20)
//   NEWORDERS      NEWORDERS.TMP    NEWORDERS.DAT their documents, back to back  21600 (one)
//   NEWACCT        NEWACCT.TMP      NEWACCT.DAT   502-byte accounts              10040 (20)
//
// The ".TMP" files become ".DAT" once the client is back home; from then
// on an interrupted merge is finished by the next import, which then does
// not connect out. Merging twice changes nothing: accounts are keyed
// writes, postings are written with their own numbers (the host takes a
// known number as a change, keeping what home has paid), and a payment
// written again is first taken back by the host and then applied anew.
//
// An imported order number counts as taken at home when the key of its
// prefix and number ("0602" prefix "%09ld") names a posting at home that is
// not this order: another account, or another posting date. Such an order
// is numbered with the prefix "T" and the first number, from its own
// upward, whose "T" key is free or already holds this order (so a repeated
// merge finds its earlier renumbering). Payments of the same import that
// pay it follow it to the new number.
#pragma once

#include <cstdint>
#include <string>

namespace pb::client {

class App;

constexpr const char* kPageImportDays = "impdays.tmp";
constexpr const char* kPageDisconnected = "disconn.tmp";
constexpr const char* kPageExportIt = "exportit.tmp";
constexpr const char* kPageImportHow = "impdesc.tmp";
constexpr int kPageChooseWarehouse = 11;
constexpr uint16_t kExchangeOrders = 1;
constexpr uint16_t kExchangeAccounts = 3;
constexpr uint16_t kExchangeTaken = 999;
constexpr uint8_t kCodeExchange = 22;
constexpr int kBlockPostings = 6640;
constexpr int kBlockOrders = 21600;
constexpr int kBlockAccounts = 10040;
constexpr int kBlockInventory = 10000;
constexpr const char* kImportLog = "logfile.txt";

// The whole import (main menu: warehouse import).
void import_from_warehouse(App& app);

// The inventory upload (main menu: inventory upload).
void upload_inventory(App& app);

}  // namespace pb::client
