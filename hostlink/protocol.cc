// The host protocol's command set and reply frame.
#include "hostlink/protocol.h"

namespace pb {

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
    area[reply_frame::LENGTH] = uint8_t(length >> 8);
    area[reply_frame::LENGTH + 1] = uint8_t(length);
}

int reply_frame_size(const uint8_t* area, size_t area_len) {
    int len = int16_t(uint16_t(area[reply_frame::LENGTH] << 8 | area[reply_frame::LENGTH + 1]));
    if (len < 0 || size_t(len) + reply_frame::DATA > area_len) return -1;
    return len + int(reply_frame::DATA);
}

}  // namespace pb
