// Warehouse exchange: the postings, documents and accounts that changed
// since the last exchange, written in phases into the site's IMPEXP folder
// for the receiving party to fetch; and the inventory exchange (price lists
// and the packed inventory file out, a received inventory file in).
//
// Request data (warehouse exchange):
//   OFFSET SIZE FIELD
//        0    2 phase: 1 begin, 2 postings, 3 accounts, 999 commit
//        2    1 days: below 99 the cut-off is now - days, else the start of
//               the last completed exchange
//        3    - exchange name of the receiving party
//
// Files in "%s\IMPEXP":
//   FILE            FORMAT
//   <name>.inp      4 bytes: the date the running exchange began
//   <name>.DAT      4 bytes: the date the last completed exchange began
//   NEWPOST.DAT     332-byte postings back to back; ARCHLENGTH holds the
//                   length of the posting's document in NEWORDERS.DAT
//   NEWORDERS.DAT   the postings' documents back to back, in order
//   NEWACCT.DAT     502-byte account records back to back
//   explog.txt      one entry per exported posting
//   fv.txt          price list of priced items
//   webinventory.txt price list of all items
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "business/documents/doc_common.h"

namespace pb::inline documents {

// Exchange state a session keeps between phases.
struct ExchangeState {
    bool active = false;  // a phase 1 has begun an exchange
    int32_t cutoff = 0;
    int32_t cursor = 1;  // next record (1-based) of the phase's record file
    std::string name;    // exchange name of the receiving party
};

constexpr size_t kExchangeDocLimit = 21600;

// Serves an exchange request; the reply is one byte 0 after phases 1 to 3
// and empty otherwise. Returns the number of records exported.
int serve_exchange(const DocContext& ctx, ExchangeState* state, const uint8_t* data, size_t len,
                   std::vector<uint8_t>* reply);

// Inventory exchange (record operation 22 on the inventory): `data` is the
// operation's request data, byte 0 the file, byte 1 the operation, byte 2
// 1 = export, 0 = import, byte 3 the import option. Export writes the price
// lists and the command file that packs the inventory file into inv.zip and
// copies it to drive A; import writes the command file that unpacks inv.zip
// in IMPEXP and then hands the data to the database host. The reply is
// empty. Returns 1 when the command file was written.
int serve_inventory_exchange(const DocContext& ctx, const uint8_t* data, size_t len,
                             std::vector<uint8_t>* reply);

// The price list line of an inventory item.
std::string price_list_line(const uint8_t* item);

}  // namespace pb::inline documents
