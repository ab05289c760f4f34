// What a customer logon is served. The customer edition logs on as
// INTERNET with the password every copy of it carries, so anyone can make
// that logon: it gets the requests the customer edition makes (reads, the
// golfer's own account, a new pro shop order with its document and its
// invoice, tee-time bookings, point scans) and nothing that changes other
// records, the site's files, keys or shared point data, or runs the site's
// programs and batch files.
#include <cstring>
#include <string_view>

#include "base/byte_order.h"
#include "business/records.h"
#include "server/session.h"

namespace pb {

namespace {

// Record operations open to a customer: the reads the server serves itself
// and the host's keyed and numbered reads, account recomputation, the order
// to inventory booking and the tee-time booking. Writes are checked apart.
bool customer_record_op(const uint8_t* d, int n) {
    if (n < 2) return true;  // refused as malformed by the handler
    int file = d[0];
    switch (d[1]) {
        case 1:  // keyed read
        case 2:  // read by number
        case 6:  // browse forward / backward
        case 7:
        case 8:  // search forward / backward
        case 9:
        case 10:  // distinct records
        case 11:
        case 12:  // posting lines
        case 13:
        case 15:  // open items and aging of an account
        case 21:  // an order's quantities into the inventory
        case 23:  // book or cancel a tee time
            return true;
        case 3:
            // A new posting (record number 0): the pro shop order. Changes
            // and deletions of existing postings are not the golfer's.
            return file == kFilePostings && n >= 8 && get_i32(d, 4) == 0;
        case 16:
            // The golfer's account, written under its key.
            return file == kFileAccounts;
        default:
            return false;
    }
}

// A file block a customer may write: a document below \ORDERS\ (the order
// document), never a deletion.
bool customer_file_store(const uint8_t* d, int n) {
    const void* nul = n > 0 ? std::memchr(d, 0, size_t(n)) : nullptr;
    if (!nul) return true;  // refused as malformed by the handler
    size_t len = size_t(static_cast<const uint8_t*>(nul) - d);
    if (len + 9 > size_t(n)) return true;
    if (get_i32(d, len + 5) == 0) return false;
    const char* name = reinterpret_cast<const char*>(d);
    size_t at = 0;
    while (at < len && (name[at] == '\\' || name[at] == '/')) at++;
    const char kOrders[] = "ORDERS";
    size_t k = sizeof kOrders - 1;
    if (len < at + k + 1) return false;
    for (size_t i = 0; i < k; i++)
        if ((name[at + i] & ~0x20) != kOrders[i]) return false;
    return name[at + k] == '\\' || name[at + k] == '/';
}

}  // namespace

bool customer_logon(const Session& s) {
    // Asked on every request: compared in place, without making a string.
    std::string_view key = s.user_key, user = kCustomerUser;
    return key.size() > user.size() && key.starts_with(user) && key[user.size()] == '_';
}

bool customer_may(const FrameBuffer& req) {
    int n = req.length();
    const uint8_t* d = req.data();
    switch (req.code()) {
        case 16:
            return customer_record_op(d, n);
        case 17:
            return customer_file_store(d, n);
        case 12:  // point steps and queued point writes: the site's shared
        case 13:  // data (plant values and the like) is not the golfer's
        case 15:
        case 19:  // statements (a printed one closes the period)
        case 22:  // warehouse exchange
        case 24:  // batch files
        case 25:  // management reports
        case 26:  // accounting export
            return false;
        default:
            return true;
    }
}

void reply_customer_refusal(Session& s, uint8_t code) {
    if (code == 17) {
        uint8_t zero[4] = {0, 0, 0, 0};
        reply_data(s, zero, 4);
    } else if (code == 24) {
        uint8_t zero = 0;
        reply_data(s, &zero, 1);
    } else {
        reply_empty(s);
    }
}

}  // namespace pb
