// The site journal: every host command that changes files is one change
// of the site, made durable with one sync and all or nothing.
//
// While a command runs, its record writes, appends, removes and replaced
// files are held in memory (the host's reads see them through record_io
// and the file calls below) and its index changes wait in the engine's
// change group, under the index file's write lock. At its end the whole
// change -- the new bytes of every record file, every removed file, and
// the new page images and header of every index file -- is appended to
// the journal as one record and synced; then the bytes are written over
// the record files and the engine writes the index pages (each index
// change also gets an unsynced record in the index file's own journal, so
// a reader that finds an index change interrupted can finish it), and the
// index locks go. Until the locks go, servers reading the index wait, so
// they see a command whole or not at all.
//
// At start-up, before the index is opened, every record since the last
// checkpoint is made again in order: record file bytes are written, files
// removed; the index images of all records, newest per page, are written
// as one change of the index, unless the index was changed since by
// another writer (its change counter is past the journal's). The index
// file's own journal is forgotten first: what it holds is on disk since
// the last checkpoint or held here too (its group records are not synced,
// so after a machine crash it may be torn anywhere). Writing the same
// bytes again is harmless, so a record whose command was written over its
// files already is simply made again. A checkpoint (every file the journal
// wrote synced, then the header naming the next record as the first of a
// new generation) is taken after recovery, when the journal passes 4 MiB,
// before a command that writes its files directly (the compress), and when
// the host closes its files.
//
// File "ledgerd.jnl" in the site folder, little-endian:
//   OFFSET SIZE FIELD
//      0     4  MAGIC "PBSJ"
//      4     2  VERSION (1)
//      6     2  zero
//      8     4  FIRST record number of the generation
//     12     4  CRC-32 of bytes 0..11
// Records from byte 4096, each starting on a 4096-byte boundary, numbered
// consecutively; the first that is not whole, not numbered next or fails
// its CRC ends the generation:
//      0     4  MAGIC "PBSR"
//      4     4  NUMBER
//      8     4  LENGTH of the record in bytes, CRC included
//     12     4  COUNT of entries
//     16     -  entries, then u32 CRC-32 of every byte before it
// Entry:
//      0     1  KIND: 1 bytes, 2 remove the file, 3 the file empty, 4 index
//      1     1  zero
//      2     2  PATH length (path relative to the site folder, or absolute)
//      4     4  BODY length
//      8     -  path, then body:
//               1: u64 offset, bytes written there
//               2, 3: nothing
//               4: u16 page size, u16 zero, 36-byte header, u32 page count,
//                  count x (u32 page number, page-size bytes)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace pb {

struct HostState;

constexpr const char* kSiteJournalName = "ledgerd.jnl";

// ---- recovery and checkpoints -------------------------------------------------
// Opens the site journal (making it when missing) and finishes every
// command it holds; run after the engine started and before the index is
// opened. False when the journal cannot be used (the host then does not
// serve: commands could not be made durable).
bool site_journal_open(HostState& h);
// Syncs every file written since the last checkpoint and empties the
// journal. False when a sync failed (the records stay).
bool site_journal_checkpoint(HostState& h);
// Checkpoint and close (host shutdown).
void site_journal_close(HostState& h);

// ---- for a tool, while no host serves the site ------------------------------------
// The commands the site journal of the site folder holds since its last
// checkpoint: a host that stopped without closing its files left them for
// the next start to make again. 0 when there is no journal or none is
// held, -1 when the journal cannot be read.
int site_journal_pending(const std::string& site_dir);
// Finishes them as the host's start-up does (site_journal_open) and
// empties the journal; for a tool that holds the site, so that no host
// starts meanwhile, and never in a process that runs a host. Log lines go
// to log. True when nothing is left to finish.
bool site_journal_finish(const std::string& site_dir,
                         const std::function<void(const std::string&)>& log);

// ---- the change of one command -------------------------------------------------
// Starts holding the command's changes. False when no journal is open (the
// command then writes directly, as it would without one).
bool site_change_begin(HostState& h);
// Makes the held change: one journal record, synced when the host writes
// durably, then written over the files. False when it could not be
// journaled: nothing of the command is made.
bool site_change_commit(HostState& h);
// Whether a command's change is being held.
bool site_change_open();

// ---- file access that sees a held change ------------------------------------------
// Used by record_io while a change is held.
long site_record_count(const std::string& path, long size);
bool site_record_read(const std::string& path, uint8_t* buf, long n, long size);
bool site_record_write(const std::string& path, const uint8_t* buf, long n, long size);
bool site_bytes_append(const std::string& path, const uint8_t* buf, size_t len);
// Size of a file (-1 when missing), whether it exists, and its removal:
// through the held change when one is open, else on disk directly.
int64_t site_file_size(const std::string& path);
bool site_file_exists(const std::string& path);
bool site_file_remove(const std::string& path);
// Held only: the file's whole new content (false when no change is held;
// the caller then writes it its own way).
bool site_file_replace(const std::string& path, const std::string& bytes);

}  // namespace pb
