// Customer statements: for one account or all accounts, for viewing
// ("%s\TOPRINT\%s.TXT"), printing ("%s\TOPRINT\%s.STA", or every statement
// of an all-accounts run in "%s\TOPRINT\ALL.STA") or reprinting the last
// closing statement of each account. A printed statement of the live
// account closes its statement period and keeps a snapshot of the account
// in "%s\STATEMENTS\%s.STA" (at most 15 account records, oldest first).
//
// Request data: "business/documents/request_data.h".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "business/documents/doc_common.h"

namespace pb::inline documents {

constexpr int kStatementPageLines = 40;
constexpr int kStatementSnapshots = 15;
constexpr int32_t kReprintWindow = 1296000;  // 15 days

// Serves a statements request. The reply is empty. Returns the number of
// statements written.
int serve_statements(const DocContext& ctx, const uint8_t* data, size_t len,
                     std::vector<uint8_t>* reply);

}  // namespace pb::inline documents
