// Server documents: statements (19), invoice print (20), warehouse exchange
// (22 and record operation 22), reports (25) and Quicken exports (26).
// Each answers with an empty frame until its writer is in place.
#include "server/session.h"

namespace pb {

namespace {

void document_empty(Session& s, const FrameBuffer&) { reply_empty(s); }

}  // namespace

void op_exchange(Session& s, const uint8_t*, int) { reply_empty(s); }

void add_document_handlers(HandlerTable* t) {
    t->h[19] = document_empty;
    t->h[20] = document_empty;
    t->h[22] = document_empty;
    t->h[25] = document_empty;
    t->h[26] = document_empty;
}

}  // namespace pb
