// Posting chains of an account: adding a posting, closing a statement
// period, and the walk modes the readers use.
//
// The postings of one account form a doubly linked list in order of
// creation (POSTPREVIOUS_RECORD / POSTNEXT_RECORD); HISTORYFR and HISTORYLR
// are its ends, POSTFIRSTRECORD .. POSTLASTRECORD the tail that belongs to
// the current statement period, OLDESTOPEN the oldest invoice not yet paid.
// Record numbers grow along the list.
#pragma once

#include <cstdint>
#include <functional>

namespace pb {

// The record number of the posting that a new posting of this account
// follows (HISTORYLR), or -1 when the account has no usable history.
int32_t chain_predecessor(const uint8_t* account);

// Links posting record `n` into the account's chain and computes its
// amounts. `predecessor` is the posting at chain_predecessor(account), or
// nullptr when there is none; the caller writes it back (its
// POSTNEXT_RECORD becomes n), then the posting and the account, and keys
// the posting. `now` stamps LASTCHANGED.
void chain_add_posting(uint8_t* account, uint8_t* posting, uint8_t* predecessor, int32_t n,
                       int32_t now);

// Closes the account's current statement period.
void close_period(uint8_t* account);

// Walk modes 0 to 7:
//  MODE START                                        DIRECTION STOP
//   0   POSTLASTRECORD                               backward  below POSTFIRSTRECORD
//   1   POSTLASTRECORD (HISTORYLR when below 1)      backward  below OLDESTOPEN
//   2,3 HISTORYLR                                    backward  list end
//   4   POSTFIRSTRECORD                              forward   list end
//   5   OLDESTOPEN (POSTFIRSTRECORD when below 1)    forward   list end
//   6,7 HISTORYFR                                    forward   list end
// Modes 1, 2, 5 and 6 skip fully settled postings.
constexpr int kWalkModes = 8;
bool walk_forward(int mode);
bool walk_skips_settled(int mode);
int32_t walk_start(const uint8_t* account, int mode);

enum class WalkStatus {
    done,         // reached the stop or the list end, or the visitor stopped
    bad_mode,     // mode outside 0 to 7
    corrupt,      // a link above 1000000, or one that does not move on
    read_failed,  // a linked posting could not be read
};

struct WalkResult {
    WalkStatus status = WalkStatus::done;
    int32_t at = 0;        // the record number where the walk ended
    int32_t bad_link = 0;  // the offending link value for corrupt
    int visited = 0;       // postings handed to the visitor
};

// Reads posting `recno` into a 332-byte buffer; false when it cannot.
using PostingReader = std::function<bool(int32_t recno, uint8_t* posting)>;
// Receives each posting the walk visits; returns false to stop the walk.
using PostingVisitor = std::function<bool(int32_t recno, const uint8_t* posting)>;

// Walks the account's postings in a mode, starting at `start` (pass
// walk_start(account, mode) for a fresh walk, or the record where an
// earlier walk stopped). A link that is corrupt (above 1000000) or that does
// not move in the walk's direction ends the walk with `corrupt`; it is
// reported, never followed.
WalkResult walk_postings(const uint8_t* account, int mode, int32_t start, const PostingReader& read,
                         const PostingVisitor& visit);

}  // namespace pb
