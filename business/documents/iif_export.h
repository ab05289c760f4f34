// Accounting export: the site's customers, inventory items, open invoices
// and paid invoices as IIF files (tab-separated rows, header rows beginning
// with '!') in the site's QUICKEN folder.
//
// Request data: "business/documents/request_data.h".
//
// Files in "%s\QUICKEN":
//   INVENTORY.IIF, CUSTOMERS.IIF, OPENINV.IIF, PAIDINV.IIF
//   OPENINV.DAT  4 bytes: the cut-off date of the last full open export
//   ERRORS.TXT   invoices whose lines do not add up
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "business/documents/doc_common.h"

namespace pb::inline documents {

enum IifExport {
    kIifInventory = 1,
    kIifCustomers = 2,
    kIifPaid = 3,
    kIifPaidAlso = 4,
    kIifOpen = 5,
    kIifRestock = 6,
};

// Serves an export request. The reply is empty. Returns 1 when the export
// ran, 0 when its files could not be read or written.
int serve_iif_export(const DocContext& ctx, const uint8_t* data, size_t len,
                     std::vector<uint8_t>* reply);

}  // namespace pb::inline documents
