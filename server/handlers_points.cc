// Data-point requests (codes 3 to 15): served from the point partitions
// mapped at logon. Until the point service is in place these answer as a
// session without watched points would: lookups find nothing, scans report
// no changes, writes change nothing.
#include "server/session.h"

namespace pb {

namespace {

void point_by_mnemonic(Session& s, const FrameBuffer&) {
    // Address 0 and type 7 (undefined): the mnemonic is not known.
    const uint8_t out[5] = {0, 0, 0, 0, 7};
    reply_data(s, out, sizeof out);
}
void point_no_reply(Session& s, const FrameBuffer&) { reply_none(s); }
void point_empty(Session& s, const FrameBuffer&) { reply_empty(s); }
void point_repeat(Session&, const FrameBuffer&) {
    // Code 8 leaves the reply buffer as the previous request left it.
}
void point_listing(Session& s, const FrameBuffer&) {
    const uint8_t none = 0;
    reply_data(s, &none, 1);
}

}  // namespace

void add_point_handlers(HandlerTable* t) {
    t->h[3] = point_by_mnemonic;
    t->h[4] = point_no_reply;
    t->h[5] = point_no_reply;
    t->h[6] = point_empty;
    t->h[7] = point_empty;
    t->h[8] = point_repeat;
    t->h[10] = point_listing;
    t->h[12] = point_empty;
    t->h[13] = point_empty;
    t->h[14] = point_no_reply;
    t->h[15] = point_empty;
}

}  // namespace pb
