// Posting intake: postings written to qxbpost with command 3 under the
// record numbers 0 and -1, the delete type '-', and the host's own postings
// (tee-time internet sales). New postings are numbered from startup.dat,
// chained to their account, keyed and written here; the posting change
// finds the posting by its key and rewrites it.
#pragma once

#include <cstdint>

namespace pb {

struct HostState;

// Command 3 on qxbpost: chooses new posting, change or plain write by the
// record number and the posting's type. `posting` is 332 bytes and may be
// updated in place. Returns the record number, or -1.
int32_t posting_intake(HostState& h, uint8_t* posting, int32_t recno);

// A new posting of its account: numbered from the site's counter with the
// site's prefix when DOCNUMBER is -1, numbered with the first free number
// of its own prefix when DOCNUMBER is 0 and it has a prefix (a golfer's "T"
// order), chained, keyed and written.
int32_t posting_new(HostState& h, uint8_t* posting);

// A changed posting: found by its account key, stamped and written there.
int32_t posting_change(HostState& h, uint8_t* posting);

}  // namespace pb
