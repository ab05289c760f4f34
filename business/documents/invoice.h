// Invoice print file: the order laid out as fixed-column text pages in the
// site's TOPRINT folder, "%s\TOPRINT\%s%ld.ORD" for the print spooler or
// "%s\TOPRINT\%s%ld.TXT" for viewing.
//
// Request data (print invoice):
//   OFFSET SIZE FIELD
//        0    4 record number of the account in qxbaccts
//        4    4 record number of the invoice posting in qxbpost
//        8    1 mode: 1 print, 0 view
//        9    - order document name, relative to the site folder
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "business/documents/doc_common.h"

namespace pb::inline documents {

// Ship-to block of an order posting (inside the posting's 140 bytes at 48):
//   OFFSET SIZE FIELD
//       48   21 TEXT1, order text 1 (terms line when present)
//       69   31 ADDR1, ship-to address line 1
//      100   31 ADDR2, ship-to address line 2
//      131   19 CITY
//      150    3 STATE
//      153   10 ZIP
//      163   25 TEXT2, order text 2
namespace shipto {
constexpr size_t TEXT1 = 48, TEXT1_LEN = 21;
constexpr size_t ADDR1 = 69, ADDR2 = 100, ADDR_LEN = 31;
constexpr size_t CITY = 131, CITY_LEN = 19;
constexpr size_t STATE = 150, STATE_LEN = 3;
constexpr size_t ZIP = 153, ZIP_LEN = 10;
constexpr size_t TEXT2 = 163, TEXT2_LEN = 25;
}  // namespace shipto

constexpr int kInvoicePrintSlots = 39;  // order line slots of a printed page
constexpr int kInvoiceViewSlots = 31;   // and of a viewed page

// The invoice text of an account, its posting and the order document.
std::string invoice_text(const DocContext& ctx, const uint8_t* account, const uint8_t* posting,
                         const std::vector<uint8_t>& doc, bool print);

// Serves a print-invoice request: writes the file, and in print mode adds 1
// to the posting's PRINTCOUNT and starts the spooler with "*.ORD". The
// reply is empty. Returns 1 when the file was written, 0 otherwise.
int serve_print_invoice(const DocContext& ctx, const uint8_t* data, size_t len,
                        std::vector<uint8_t>* reply);

}  // namespace pb::inline documents
