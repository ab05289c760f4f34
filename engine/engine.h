// Record file engine: paged B+tree index files (byte key -> 32-bit value)
// behind a process-wide page cache, plus plain fixed-size record files.
//
// The engine is single-threaded and keeps its state in process-wide
// globals. Every kf_ operation records its operation number; a failing one
// returns -1 (or a null handle) and leaves the error triple (operation,
// location, code) for kf_last_operation / kf_last_location / kf_last_error.
// Nothing is printed.
//
// Header page (page 0) of an index file; little-endian, packed:
//
//   OFFSET SIZE FIELD
//        0    2 page size in bytes
//        2    4 root page number (0 = empty tree)
//        6    4 highest page number in use
//       10    4 first leaf page number
//       14    4 last leaf page number
//       18    4 head of the free-page list (0 = none)
//       22    2 tree height (levels; 0 when empty)
//       24    2 header checksum: XOR of the twelve 16-bit words at 0..23
//       26    2 always 300
//       28    4 change counter
//       32    4 entry count (+1 per insert call, -1 per delete call)
//       36    - lock area up to the end of the page, zeros on disk
//
// Node page (page n >= 1 starts at byte n * page size); little-endian:
//
//   OFFSET SIZE FIELD
//        0    4 first child (interior); 0xFFFFFFFF (leaf); 0 (free page)
//        4    4 previous node on the level (0 = none); free page: next free
//        8    4 next node on the level (0 = none)
//       12    2 entry count, signed; interior -1 = no child, 0 = first child only
//       14    2 start of the key area (page size when no key is stored)
//       16    - entry slots, free space, key area up to the page end
//
//   Leaf slot, 8 bytes:      0 u16 key offset, 2 u16 key length, 4 u32 value
//   Interior slot, 12 bytes: 0 u16 key offset, 2 u16 key length, 4 u32 value,
//                            8 u32 child page
//
// Key bytes lie at the end of the page in entry order with no gaps; a run of
// consecutive equal keys stores the key once and its slots share the offset.
// Entries order by the comparator on keys, then by value as signed 32-bit.
#pragma once

#include <cstdint>

#include "base/byte_order.h"

// ---- operation numbers (kf_last_operation) --------------------------------
enum {
    KF_OP_INIT = 1,
    KF_OP_SHUTDOWN = 2,
    KF_OP_CLOSE = 3,
    KF_OP_CREATE = 4,
    KF_OP_FLUSH = 6,
    KF_OP_OPEN = 7,
    KF_OP_OPEN_EX = 8,
    KF_OP_FIRST = 9,
    KF_OP_NEXT = 11,
    KF_OP_PREV = 12,
    KF_OP_KEY = 14,
    KF_OP_KEY_LENGTH = 15,
    KF_OP_INSERT = 16,
    KF_OP_DELETE = 17,
    KF_OP_LOCATE = 19,
    KF_OP_SAVE_POSITION = 21,
    KF_OP_RESTORE_POSITION = 22,
    KF_OP_BUFFER_COUNT = 23,
    KF_OP_BUFFER_SIZE = 24,
    KF_OP_ADD_BUFFERS = 25,
    KF_OP_REMOVE_BUFFERS = 26,
};

// ---- error codes (kf_last_error) ------------------------------------------
enum {
    KF_ERR_CREATE = 1,       // could not be created, or already open here
    KF_ERR_OPEN = 2,         // could not be opened
    KF_ERR_NOT_STARTED = 3,  // library not started
    KF_ERR_STARTED = 4,      // already started; or write-back failed at shutdown
    KF_ERR_NO_MEMORY = 5,
    KF_ERR_READ = 6,           // page not readable, or no unpinned buffer free
    KF_ERR_ALLOCATE = 7,       // page could not be allocated
    KF_ERR_WRITE = 8,          // page or header could not be written
    KF_ERR_RELEASE = 9,        // page could not be released
    KF_ERR_DROP = 10,          // cached pages could not be dropped
    KF_ERR_FLUSH = 11,         // write-back or OS flush failed
    KF_ERR_CLOSE = 12,         // file could not be closed
    KF_ERR_CHECKSUM = 16,      // header checksum wrong at open
    KF_ERR_PAGE_SIZE = 17,     // page size larger than the cache buffers
    KF_ERR_NOT_OPEN = 18,      // not an open index file
    KF_ERR_BAD_HANDLE = 19,    // not a valid handle
    KF_ERR_INDEX = 20,         // current entry index outside its page
    KF_ERR_DUPLICATE = 22,     // duplicate key where duplicates are not allowed
    KF_ERR_EXISTS = 23,        // same key with the same value already present
    KF_ERR_EMPTY = 24,         // delete on an empty index
    KF_ERR_NO_CHILD = 25,      // interior page without children met
    KF_ERR_NOT_FOUND = 26,     // entry to delete not found
    KF_ERR_NO_SAVED = 27,      // no saved position to restore
    KF_ERR_SHARE_MODE = 28,    // already open with the other sharing mode
    KF_ERR_LOCK = 29,          // lock could not be taken
    KF_ERR_UNLOCK = 30,        // lock could not be released
    KF_WARN_MOVED = 31,        // warning: entry changed by another writer, moved
    KF_ERR_READ_ONLY = 32,     // insert or delete through a read-only handle
    KF_ERR_CORRUPT = 33,       // a page read from disk breaks the format
    KF_ERR_KEY_TOO_LONG = 34,  // key longer than the file's pages can hold
};

// ---- position states -------------------------------------------------------
enum {
    KF_ON_ENTRY = 1,
    KF_BEFORE_FIRST = -2,
    KF_AFTER_LAST = -3,
    KF_NOTHING_SAVED = -1,
};

// kf_locate results.
enum {
    KF_LOCATE_EQUAL = 2,
    KF_LOCATE_GREATER = 3,
};

// Key comparator over two (bytes, length) pairs: negative, zero or positive.
typedef int (*kf_compare_fn)(const void* a, int a_len, const void* b, int b_len);
// Receiver of the engine's message texts (platform slot 7).
typedef void (*kf_message_fn)(const char* text);

struct KeyFileHandle;

// Default ordering: the empty key is smallest; otherwise bytes compare as
// unsigned after folding a-z to upper case; on a common prefix the shorter
// key is smaller. "abc" and "ABC" are equal.
int kf_default_compare(const void* a, int a_len, const void* b, int b_len);

// ---- library ---------------------------------------------------------------
// Starts the engine with buffer_count buffers (0 = 16, at least 6) of
// buffer_size bytes (0 or below 36 = 512). 1, or -1 (4 started, 5 memory).
int kf_init(int buffer_count, int buffer_size);
// Closes every open handle, then frees the cache. 1 or -1.
int kf_shutdown(void);
// 0 when the engine is not started; else the number of the current start
// (each kf_init that succeeds counts one), so that a holder of a handle can
// tell whether the start it opened the handle under still runs.
uint32_t kf_started(void);
uint32_t kf_buffer_count(void);
uint32_t kf_buffer_size(void);
// Adds n buffers; returns how many were added (error 5 when fewer than n).
int kf_add_buffers(int n);
// Removes up to n unpinned buffers from the least recently used end, never
// going below 6; returns how many were removed.
int kf_remove_buffers(int n);

uint32_t kf_last_operation(void);
uint32_t kf_last_location(void);
uint32_t kf_last_error(void);
// The OS error number of the last failing platform call (30 = short I/O).
uint32_t kf_last_platform_error(void);
void kf_clear_error(void);
// Installs a message receiver and returns the previous one.
kf_message_fn kf_set_message_hook(kf_message_fn hook);

// ---- files and handles -----------------------------------------------------
// Creates (replacing any existing file) an empty index with the given page
// size (0 = 512, at least 92). The handle is exclusive and writable.
KeyFileHandle* kf_create(const char* path, kf_compare_fn compare, int page_size);
// kf_open_ex(path, compare, 0, 0).
KeyFileHandle* kf_open(const char* path, kf_compare_fn compare);
// Opens an existing index. shared = 1 lets several processes use the file:
// every operation then sees the other processes' changes and every change
// is on disk before the call returns. A null comparator means the default.
KeyFileHandle* kf_open_ex(const char* path, kf_compare_fn compare, int shared, int read_only);
// Writes the header and all dirty pages and flushes the OS buffers.
int kf_flush(KeyFileHandle* h);
// Flushes, frees the handle, and closes the file with its last handle.
int kf_close(KeyFileHandle* h);

// ---- the tree ---------------------------------------------------------------
// Moves return 1 and the entry's value, -3 after the end, -2 before the
// beginning, -1 on failure. value may be null.
int kf_first(KeyFileHandle* h, uint32_t* value);
int kf_next(KeyFileHandle* h, uint32_t* value);
int kf_prev(KeyFileHandle* h, uint32_t* value);
// A move and the entry it reaches in one call, for ordered walks: moves as
// kf_first, kf_next or kf_prev do (how = KF_STEP_FIRST, KF_STEP_NEXT,
// KF_STEP_PREV), or stays on the current entry (KF_STEP_CURRENT, checked
// as kf_key checks it), and hands out the entry's value and its key as a
// view: *key points at the key's bytes held by the handle, valid until the
// next call with this handle (or its close). Returns as the moves; key,
// key_length and value may be null.
enum { KF_STEP_FIRST = 0, KF_STEP_NEXT = 1, KF_STEP_PREV = 2, KF_STEP_CURRENT = 3 };
int kf_step(KeyFileHandle* h, int how, const void** key, int* key_length, uint32_t* value);
// Copies min(max_length, key length) bytes of the current key (no
// terminator); 1, or the state (-2, -3) when not on an entry.
int kf_key(KeyFileHandle* h, void* buffer, int max_length);
int kf_key_length(KeyFileHandle* h, int* length);
// Finishes a change to an index file that a crash interrupted, from the
// file's journal, as the next process to open the file for writing would
// (see engine/journal.h). 1 when the file needs nothing more; -1 with the
// error recorded when it cannot be opened for writing.
int kf_settle(const char* path);
// Adds (key, value); duplicates = 1 allows other entries with an equal key.
int kf_insert(KeyFileHandle* h, const void* key, int key_length, uint32_t value, int duplicates);
int kf_delete(KeyFileHandle* h, const void* key, int key_length, uint32_t value);
// Goes to the first entry at or after (key, value 0): 2 when its key equals
// key, 3 when greater, -3 when no such entry; value given for 2 and 3.
int kf_locate(KeyFileHandle* h, const void* key, int key_length, uint32_t* value);
int kf_save_position(KeyFileHandle* h);
// 1, or 3 when the saved entry was gone and the following one took its place.
int kf_restore_position(KeyFileHandle* h, uint32_t* value);

// Finds the first entry whose key starts with the terminated text key_text
// (exact bytes). On success copies the whole found key (terminated) over
// key_text, gives its value and returns 1; otherwise 0. key_text must hold
// any key of the index plus its terminator (keys read are capped at 99).
int kf_find(KeyFileHandle* h, char* key_text, int key_length, uint32_t* value);
// Collects the values of entries whose keys start with the key_length bytes
// of key, at most max per call. restart = 1 starts from the first such
// entry, 0 continues after the previous call. *out is advanced past each
// value stored but the last, so it ends on the last value stored. Returns
// the count.
int kf_find_all(KeyFileHandle* h, const void* key, int key_length, uint32_t** out, int max,
                int restart);

// ---- change groups ------------------------------------------------------------
// A group makes the changes of many calls, on any shared index files, one
// change: between kf_group_begin and kf_group_commit the changed pages of
// a shared file wait in the cache, the file's write lock is held (other
// processes wait for the group's end, so they see all of it or none), and
// the calls of this process see the changes. Nothing is journaled or
// written before the commit.
int kf_group_begin(void);
// One file's part of a group: its new page images and its new header.
struct KfGroupFile {
    const char* path;  // as the file was opened
    uint32_t page_size;
    const unsigned char* header;  // 36 bytes
    uint32_t page_count;
    const uint32_t* pages;               // page numbers, ascending
    const unsigned char* const* images;  // page_size bytes each
};
// Makes the group durable: called once with every changed file (count may
// be 0); returns 1 once the changes are on disk in the caller's journal,
// -1 when they could not be made durable.
typedef int (*kf_group_sink)(void* context, const KfGroupFile* files, int count);
// Ends the group. The sink makes the changes durable; then each file gets
// its change as a change of its own (journal record left unsynced, since
// the sink's journal holds it), written over the file, and its locks go.
// 1; -1 when the sink failed (no change of the group is made, the files
// keep their last state) or a file could not be written (finish it from
// the sink's journal, kf_apply_change).
int kf_group_commit(kf_group_sink sink, void* context);
// Ends the group without making its changes.
void kf_group_abort(void);
// Writes page images and a header taken from a journal of changes over a
// shared index file, as one change of the file journaled and synced as
// usual (recovery of a change group's journal). images holds count pages
// of the file's page size, in the order of pages.
int kf_apply_change(KeyFileHandle* h, const unsigned char* header, uint32_t count,
                    const uint32_t* pages, const unsigned char* images);
// The change counter of an open file's header as last read.
uint32_t kf_change_counter(KeyFileHandle* h);
// Forgets the journal of the index file at path (its records are covered
// by a journal of change groups), durably. 1, or -1 when it cannot be
// written.
int kf_forget_journal(const char* path);
// Flushes an index file's written pages to the disk.
int kf_sync(KeyFileHandle* h);

// ---- record data files -----------------------------------------------------
// Record n (n >= 1) of size s lies at byte (n - 1) * s; interrupted
// transfers are resumed. Results: bytes transferred, or -1. The process
// keeps the last few files used open between calls (at most 16, close on
// exec) and checks on every call that the path still names the file it
// holds, so a file replaced under its path, by any process, is opened
// afresh and a file cut short in place reads short at once.
long rf_read(const char* path, void* buffer, long record_number, long record_size);
long rf_read_part(const char* path, void* buffer, long record_number, long record_size,
                  long length);
// length bytes at a byte offset of the file (fewer at its end), through the
// same kept descriptors.
long rf_read_bytes(const char* path, void* buffer, long long offset, long length);
// Creates the file (owner read/write) when missing.
long rf_write(const char* path, const void* buffer, long record_number, long record_size);

// rf_write options.
enum {
    RF_SYNC = 1,  // the record is on the disk (data synced) before the call returns
};
// rf_write with options; -1 also when a requested sync fails.
long rf_write_ex(const char* path, const void* buffer, long record_number, long record_size,
                 int options);
// length bytes written at a byte offset of the file, through the same kept
// descriptors (the file created, owner read/write, when missing); options
// as for rf_write_ex.
long rf_write_bytes(const char* path, const void* buffer, long long offset, long length,
                    int options);
// The file's written data synced to the disk through its kept descriptor
// (kept from here on). 1; 0 when the file is missing; -1 when the sync
// failed.
int rf_sync(const char* path);
// Whole records in the file: its size divided by record_size, rounded down
// (0 for an empty file). -1 when the file is missing, is not a regular
// file, or record_size is not positive; a caller that takes a missing
// file for an empty one uses 0 for it.
long rf_count(const char* path, long record_size);
// Closes the kept descriptor of path (every kept one when path is null),
// for a process that is done with a site's files or removes one.
void rf_forget(const char* path);
// How many record files the process keeps open now.
int rf_kept_count(void);
// Change notices in place of the path check: from this call on, a record
// file opened and kept (by an absolute path) is used without checking its
// path again until a notice says that an entry of its folder was made,
// removed or renamed, or that a folder above it moved or went away. The
// returned descriptor becomes readable when notices wait; the process then
// calls rf_take_notices(), which drops the kept descriptors they concern.
// The process must call rf_take_notices() before any record file use that
// must see a change made before it: at the latest when the descriptor is
// reported readable, and whenever it goes on without having waited for it
// (such as a request that was already received). -1 when notices cannot be
// had (the path check goes on).
int rf_use_notices(void);
void rf_take_notices(void);
// Back to the path check on every use.
void rf_end_notices(void);

// ---- byte helpers ------------------------------------------------------------
// The engine's names for the accessors of base/byte_order.h.
inline uint16_t kf_get_u16(const void* p) { return pb::get_u16(p); }
inline void kf_put_u16(void* p, uint16_t v) { pb::put_u16(p, 0, v); }
inline uint32_t kf_get_u32(const void* p) { return pb::get_u32(p); }
inline void kf_put_u32(void* p, uint32_t v) { pb::put_u32(p, 0, v); }
inline uint32_t kf_get_u32_be(const void* p) { return pb::get_be32(p); }
inline void kf_put_u32_be(void* p, uint32_t v) { pb::put_be32(p, 0, v); }
