// The change journal of an index file shared between processes.
//
// A change to a shared file is made atomic and durable by a redo journal
// kept next to it (`<file>.jnl`): the new images of every page the change
// touched and the new header are appended to the journal as one record and
// synced; only then are they written over the file itself, without a sync
// of their own. While they are being written the file's header carries an
// "interrupted" mark (its own checksum inverted), so any process that finds
// the mark knows the writer died half-way and replays the journal before
// reading on; a writer that died after syncing its record but before
// marking the file is found by the next writer, whose header differs from
// the newest record's. After a machine crash the first process to open the
// file replays every record since the last checkpoint, so writes to the
// file that never reached the disk are made again; the last process to
// close the file takes a checkpoint, so after an orderly end there is
// nothing to replay. Replaying is idempotent: records hold whole page
// images in the order the changes were made. A generation with a damaged
// record in its middle is not replayed at all (error 33): replaying the
// records before the damage would put older pages over newer ones.
//
// Journal layout (little-endian):
//   0  u32 magic "PBKJ"      4 u16 version (1)   6 u16 page size
//   8  u64 device of the file   16 u64 inode of the file
//   24 u32 number of the generation's first record (older records are stale)
//   28 u32 CRC-32 of bytes 0..27
// Records follow from byte 4096, each starting on a 4096-byte boundary, with
// consecutive numbers; the first record that is not whole, not numbered
// next, or fails its CRC ends the generation:
//   0 u32 magic "PBKR"   4 u32 record number   8 u32 page count
//   12 u16 page size     14 u16 zero           16 36-byte header image
//   52 page count x (u32 page number, page-size bytes)   then u32 CRC-32.
// A writer finds the end by reading past the records added since it last
// wrote, so each change writes and syncs its own record's blocks only. A
// checkpoint (the file synced, the header naming the next record number as
// the new generation's first) is taken when the journal passes 4 MiB, so
// replay work stays bounded; the journal's space is written once, in 1 MiB
// steps, and reused by every later generation. A generation that does not
// follow on from the one before (a new, forgotten or untrusted journal) is
// numbered afresh, so before its header is written every record the space
// still holds has its magic cleared, durably: no old record can then be
// taken for one of the new generation, nor for damage after its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kfi {

struct OpenKeyFile;

// Records start on block boundaries, the first after the header's block.
constexpr uint64_t kJournalAlign = 4096;
constexpr uint64_t kJournalRecordStart = kJournalAlign;
constexpr uint64_t kJournalCheckpointAt = 4 * 1024 * 1024;

std::string journal_path(const char* path);

// For a file created anew under path: its journal's records, if any, are
// of the old file (whose inode number the new one may well get), so the
// journal's header is wiped; the journal's written space is kept for reuse.
void journal_forget(const char* path);

// Whether a header's checksum is the inverted one of an interrupted change.
bool header_interrupted(const unsigned char* header);
// Marks a header image in place: its checksum becomes the inverted one.
void header_mark_interrupted(unsigned char* header);

// Opens the file's journal; create = make it when missing. 1 open, 0 no
// journal (create = 0), -1 error recorded.
int journal_open(OpenKeyFile* f, bool create);
void journal_close(OpenKeyFile* f);
// Claims the open journal: *alone tells whether this process is the only
// one with the file open (then it holds the claim exclusively and should
// replay, then share it with journal_share). Waits, bounded, while another
// process replays.
int journal_claim(OpenKeyFile* f, bool* alone);
int journal_share(OpenKeyFile* f);

// Replays the journal onto the file and takes a checkpoint; restores the
// header of an interrupted change that never reached the journal. Cheap
// when there is nothing to do. The caller holds the file's whole lock area
// (or is its only user); fd is the file open for writing. Opens the journal
// for the call when f has none open. 1, or -1 with the error recorded.
int journal_recover(OpenKeyFile* f, int fd);

// At the start of a change of a shared file (write lock held): reads past
// the records other processes added, and finishes the newest one if its
// writer died before writing it over the file (the file's header then is
// not the one the record carries). 1, 2 when a change was finished (the
// caller rereads the file), or -1 with the error recorded.
int journal_catch_up(OpenKeyFile* f);

// Journals one change of a shared file (the new images of its pages and
// the new header) and syncs it, then marks the file's header interrupted.
// The caller holds the write lock, then writes the pages and the header
// over the file and calls journal_applied. -1 (error recorded) when the
// change could not be journaled: the file is untouched and the change is
// not made. 2 when journaled but the mark could not be set (the caller
// finishes the change from the journal).
struct JournalPage {
    uint32_t page;
    const unsigned char* data;
};
// sync = false leaves the record unsynced: for a change already made
// durable elsewhere (a change group's journal), whose record here only lets
// another process finish it should this one die while writing it over.
int journal_append(OpenKeyFile* f, const std::vector<JournalPage>& pages,
                   const unsigned char* new_header, bool sync = true);
// Takes a checkpoint when the journal has grown past its limit.
int journal_applied(OpenKeyFile* f);

}  // namespace kfi
