// The host protocol's command set and reply frame.
#include "hostlink/protocol.h"

#include "base/byte_order.h"

namespace pb {

// Twelve HostCommand values go to the host. kCmdRead (2), the two imports (20, 22) and any other
// value fall to false.
bool host_forwarded(int operation) {
    switch (operation) {
        case kCmdKeyedRead:
        case kCmdWrite:
        case kCmdInsertKey:
        case kCmdKeyedDelete:
        case kCmdPaymentHistory:
        case kCmdOpenItems:
        case kCmdKeyedWrite:
        case kCmdArchive:
        case kCmdCompress:
        case kCmdRebuildChains:
        case kCmdOrderToInventory:
        case kCmdTeeTime:
            return true;
        default:
            return false;
    }
}

void reply_set_length(uint8_t* area, int length) {
    put_be16(area, reply_frame::LENGTH, uint16_t(length));
}

int reply_frame_size(const uint8_t* area, size_t area_len) {
    // Read as int16_t, a length with bit 15 set is negative: 0x8000 becomes -32768 and is rejected
    // before the sum. 9996 + 4 = 10000 fits a 10000-byte area.
    int len = int16_t(get_be16(area, reply_frame::LENGTH));
    if (len < 0 || size_t(len) + reply_frame::DATA > area_len) return -1;
    return len + int(reply_frame::DATA);
}

}  // namespace pb
