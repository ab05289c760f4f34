// The request layouts of the ledger commands 14, 15 and 17 to 22.
//
//  CMD  ARGUMENTS (slot offsets)
//   14  132: payment application file name as stored by the client, NUL,
//            then the payment posting's record number (u32)
//   15  132: account number text, NUL
//   17  none                          18  none
//   19  134: account record number (i32; below 1 = every account)
//   20  none
//   21  132: direction (1 sale, 2 reversal); 134: order record number
//   22  133: mode (1 or 2)
#include <cstring>
#include <string>
#include <vector>

#include "business/records.h"
#include "host/host.h"
#include "host/ledger.h"
#include "hostlink/protocol.h"
#include "platform/dos_path.h"

namespace pb {

namespace {

bool arg_text(const uint8_t* s, size_t off, std::string* out) {
    const void* end = std::memchr(s + off, 0, slot::SIZE - off);
    if (end == nullptr) return false;
    out->assign(reinterpret_cast<const char*>(s + off),
                size_t(static_cast<const uint8_t*>(end) - (s + off)));
    return !out->empty();
}

}  // namespace

void ledger_command(HostState& h, uint8_t* s, int cmd) {
    switch (cmd) {
        case kCmdPaymentHistory: {
            std::string name, path;
            if (!arg_text(s, slot::ARGS, &name) || slot::ARGS + name.size() + 1 + 4 > slot::SIZE) {
                host_log(h, "apply payment: request without a file name");
                break;
            }
            int32_t n = get_i32(s, slot::ARGS + name.size() + 1);
            // The client's name ("\\PAYMENTS\\PTPC12.PAY") is confined like every
            // name from the network.
            if (confine_name(h.site_dir, name, &path) != PathStatus::ok) {
                host_log(h, "apply payment: file name '" + name + "' is outside the site");
                break;
            }
            apply_payment(h, path, n);
            break;
        }
        case kCmdOpenItems: {
            std::string name;
            if (arg_text(s, slot::ARGS, &name) && name.size() < acct::ACCOUNTNUMBER_LEN)
                recompute_open_items(h, name, -1);
            break;
        }
        case kCmdArchive:
            archive_pass(h);
            break;
        case kCmdCompress:
            compress_archive(h);
            break;
        case kCmdRebuildChains:
            rebuild_chains(h, get_i32(s, slot::RESULT));
            break;
        case kCmdRestockImport:
            restock_import(h);
            break;
        case kCmdOrderToInventory: {
            std::vector<uint8_t> p(post::SIZE);
            int32_t n = get_i32(s, slot::RESULT);
            if (read_posting(h, n, p.data()) && p[post::POSTTYPE] == post::TYPE_ORDER)
                order_to_inventory(h, p.data(), s[slot::ARGS]);
            else
                host_log(h, "inventory booking: record " + std::to_string(n) + " is not an order");
            break;
        }
        case kCmdInventoryImport:
            inventory_import(h, s[slot::ARGS + 1]);
            break;
        default:
            break;
    }
    reply_set_length(s + slot::AREA, 0);
}

}  // namespace pb
