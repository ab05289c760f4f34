// Engine internals shared by its parts: the page cache (page_cache.cc),
// open files and handles (open_files.cc), locking and recovery
// (file_locks.cc), the public calls for the library and files
// (engine_api.cc), and the key index (key_*.cc, see key_index.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/io_layer.h"

namespace kfi {

constexpr uint32_t kHeaderSize = 36;
constexpr uint32_t kNodeHeaderSize = 16;
constexpr uint32_t kLeafSlot = 8;
constexpr uint32_t kInteriorSlot = 12;
constexpr uint32_t kLeafMarker = 0xFFFFFFFFu;
constexpr uint16_t kHeaderMagic = 300;
constexpr uint32_t kMinPageSize = 92;
constexpr uint32_t kDefaultPageSize = 512;
constexpr uint32_t kHashChains = 64;
constexpr uint32_t kMinBuffers = 6;

// Header field offsets (see engine.h).
enum : uint32_t {
    H_PAGE_SIZE = 0,
    H_ROOT = 2,
    H_HIGHEST = 6,
    H_FIRST_LEAF = 10,
    H_LAST_LEAF = 14,
    H_FREE_HEAD = 18,
    H_HEIGHT = 22,
    H_CHECKSUM = 24,
    H_MAGIC = 26,
    H_COUNTER = 28,
    H_ENTRIES = 32,
};

// Node field offsets (see engine.h).
enum : uint32_t {
    N_FIRST_CHILD = 0,
    N_PREV = 4,
    N_NEXT = 8,
    N_COUNT = 12,
    N_KEY_START = 14,
};

// Error locations: one number per internal step.
enum : uint32_t {
    LOC_CREATE = 1,
    LOC_OPEN = 2,
    LOC_SHUTDOWN = 3,
    LOC_BUFFERS = 4,
    LOC_FREE_CACHE = 5,
    LOC_FILE_ENTRY = 6,
    LOC_READ_HEADER = 7,
    LOC_WRITE_HEADER = 8,
    LOC_PAGE_SIZE = 9,
    LOC_VALIDATE = 10,
    LOC_HANDLE_ALLOC = 12,
    LOC_HANDLE_FREE = 13,
    // key index
    LOC_FIRST = 14,
    LOC_NEXT = 15,
    LOC_PREV = 16,
    LOC_KEY = 17,
    LOC_INSERT = 18,
    LOC_DELETE = 20,
    LOC_LOCATE = 21,
    LOC_POSITION_CHECK = 22,
    LOC_SEARCH = 23,
    LOC_PLACE = 24,
    LOC_SPLIT = 25,
    LOC_MOVE = 26,
    LOC_MERGE = 27,
    LOC_FREE_PAGE = 28,
    LOC_ALLOC_PAGE = 29,
    LOC_PARENT = 30,
    LOC_NODE_READ = 31,
    LOC_NODE_WRITE = 32,
    LOC_RESTORE = 33,
    LOC_FIND = 34,
    LOC_CLOSE = 19,
    LOC_FLUSH = 50,
    LOC_UNLOCK = 52,
    LOC_REFRESH = 53,
    LOC_LOCK = 54,
    LOC_JOURNAL = 55,
};

struct CachedFile;
struct BufferBlock;

// One cache buffer: a header of one 64-byte cache line, followed at once
// by the page's bytes (so they start on a line of their own).
struct alignas(64) PageBuffer {
    PageBuffer* prev;  // LRU list
    PageBuffer* next;  // LRU list; for a spare buffer, the next spare
    CachedFile* owner;
    BufferBlock* block;  // the memory block the buffer was carved from
    int fd;              // -1 when free
    uint32_t page;
    int pins;
    uint32_t stamp;  // cache clock at the last move to the LRU tail
    uint32_t page_size;
    bool dirty;
    bool checked;  // node bytes verified since the page was last read or changed

    unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
};
static_assert(sizeof(PageBuffer) == 64, "a buffer header is one cache line");

// One entry of the cache's page table: the (file, page) key is kept beside
// the buffer so that a look-up reads the table only. Empty: buffer null.
struct CacheSlot {
    int fd;
    uint32_t page;
    PageBuffer* buffer;
};

struct PageCache {
    PageBuffer* lru_head;  // least recently used
    PageBuffer* lru_tail;
    // Open addressing, linear probing, at most half full while memory
    // allows; 2^(64 - shift) slots.
    CacheSlot* slots;
    uint32_t slot_mask;
    uint32_t shift;
    uint32_t buffer_size;
    uint32_t count;  // buffers in the LRU list
    uint32_t clock;  // counts moves to the LRU tail
    // The buffer of the last page fetched: a walk asks for the same leaf
    // many times in a row. Checked against (file, page) before use; reset
    // whenever a buffer is freed.
    PageBuffer* last;
    BufferBlock* blocks;  // every block buffers were carved from
    PageBuffer* spare;    // buffers removed from the cache whose block is still in use
};

struct CachedFile {
    int fd;
    PageCache* cache;
    uint32_t page_size;
    int modified;      // 0, or 2 once a page was written or dirtied since the last flush
    uint32_t highest;  // pages above this are never read (bounds for damaged files)
    // The pages of a change stay in the cache until the change is journaled
    // (shared files): they are never written out early to free a buffer.
    bool keep_dirty;
};

struct Header {
    uint16_t page_size;
    uint32_t root;
    uint32_t highest;
    uint32_t first_leaf;
    uint32_t last_leaf;
    uint32_t free_head;
    uint16_t height;
    uint16_t checksum;
    uint16_t magic;
    uint32_t counter;
    uint32_t entries;
};

enum : int { kLockRead = 2, kLockWrite = 32 };

// Where the journal of a shared file stands (see journal.h).
struct JournalState {
    uint64_t dev = 0, ino = 0;
    uint32_t base_seq = 0;
    uint32_t next_seq = 0;
    uint64_t next_off = 0;
    uint64_t size = 0;     // bytes in the journal
    bool trusted = false;  // the header was sound and this file's
};

struct Journal {
    int fd = -1;
    JournalState state;
    std::vector<unsigned char> buffer;  // the record being written
    std::vector<unsigned char> scan;    // records of other processes read past
    bool current = false;               // state read under the write lock now held
};

struct OpenKeyFile {
    Header header;
    OpenKeyFile* next;
    int open_count;
    int shared;
    int lock_bits;
    CachedFile file;
    char* path;
    uint32_t seen_counter;
    uint32_t read_byte;
    int header_checked;
    int writable;
    Journal journal;
    // Changed inside the running change group (change_group.cc): its pages
    // wait in the cache and its write lock is kept until the group ends.
    bool group_pending = false;
};

struct Position {
    uint32_t page;
    int state;
    int index;
    std::string key;
    uint32_t value;
    uint32_t counter;
};

}  // namespace kfi

struct KeyFileHandle {
    KeyFileHandle* next;
    kfi::OpenKeyFile* file;
    kf_compare_fn compare;
    kfi::Position current;
    kfi::Position saved;
    int read_only;
};

namespace kfi {

// ---- process state (engine_api.cc) ----------------------------------------------
extern IoLayer g_io;
extern PageCache* g_cache;
extern OpenKeyFile* g_files;      // open index files
extern KeyFileHandle* g_handles;  // open handles
extern uint32_t g_buffer_size;    // bytes in each cache buffer
extern uint32_t g_buffer_count;   // buffers the cache keeps between changes
extern uint32_t g_checksum_words;
// Lock waits: attempts, milliseconds between them, milliseconds in all.
constexpr uint32_t g_lock_retries = 25, g_lock_delay = 50, g_lock_timeout = 10000;

void set_op(uint32_t op);
// Records a failure (location, code) and returns -1.
int fail(uint32_t location, uint32_t code);
void set_warning(uint32_t location, uint32_t code);

// ---- open files and handles (open_files.cc) --------------------------------------
// Validates a handle (19) and its file entry (18); records op first.
bool check_handle(KeyFileHandle* h);
bool handle_listed(KeyFileHandle* h);
bool file_listed(OpenKeyFile* f);
OpenKeyFile* file_find(const char* path);
// A new file entry, not yet listed; null when out of memory.
OpenKeyFile* file_make(const char* path, int shared);
// Takes the entry off the list (if listed), closes its journal, frees it.
void file_unlist_and_free(OpenKeyFile* f);
// A new listed handle on f; null when out of memory.
KeyFileHandle* handle_make(OpenKeyFile* f, kf_compare_fn cmp, int read_only);
void handle_free(KeyFileHandle* h);

// ---- header ---------------------------------------------------------------------
void header_decode(const unsigned char* bytes, Header* h);
void header_encode(const Header& h, unsigned char* bytes);  // fresh checksum
uint16_t header_checksum(const unsigned char* bytes);

// ---- page cache -------------------------------------------------------------------
// Pinned page or null (caller reports error 6).
unsigned char* cache_get(CachedFile* f, uint32_t page);
unsigned char* cache_new(CachedFile* f, uint32_t page);
// Releases a pinned page: write now, or mark dirty. -1 when the write failed.
int cache_release(CachedFile* f, unsigned char* data, bool write_now);
void cache_unpin(unsigned char* data);
// Whether the node bytes of a pinned page were verified since they last
// came from disk or were changed; and noting that they were.
bool cache_checked(const unsigned char* data);
void cache_set_checked(unsigned char* data);
int cache_write_back(CachedFile* f, bool sync);
// Gives back buffers added while a change held more dirty pages than the
// cache has buffers.
void cache_trim();
int cache_drop(CachedFile* f);
// Writes a buffer's page over the file now; -1 when the write failed.
int buffer_write(PageBuffer* b);
// The file's changed pages, in page order.
std::vector<PageBuffer*> dirty_pages(CachedFile* f);
// A cache of count buffers of size bytes; null when out of memory.
PageCache* cache_make(uint32_t count, uint32_t size);
// Writes the dirty pages and frees the cache; -1 when a write failed.
int cache_destroy(PageCache* c);
// Adds n free buffers; how many were added.
int cache_add_buffers(PageCache* c, int n);
// Removes up to n unpinned buffers (writing dirty ones), least recently
// used first, never going below kMinBuffers; how many were removed.
int cache_remove_buffers(PageCache* c, int n);

// ---- locking and recovery (file_locks.cc) ------------------------------------------
// Reads and checks the header at open (recovering from the journal first
// where needed); records 2, 16 or 17.
int header_load(OpenKeyFile* f);
// The whole lock area, leaving out this process's read byte.
int lock_write_area(OpenKeyFile* f, int attempts, uint32_t retries, uint32_t delay);
// Runs the journal's recovery holding the whole lock area; 0 when the file
// cannot be opened for writing.
int recover_locked(OpenKeyFile* f, bool area_held);
// Operation frame on a file:
// Start of an operation: read lock and header refresh (shared files).
int begin_read(OpenKeyFile* f);
// Start of a modification: write lock and header refresh.
int begin_write(OpenKeyFile* f);
// After a modification: counter, and for a shared file header, pages, flush.
int finish_modify(OpenKeyFile* f);
// End of every operation: releases locks.
int end_op(OpenKeyFile* f);
int write_header(OpenKeyFile* f);
// A change of a shared file: journaled (synced when sync), then written
// over the file (see journal.h).
int commit_change(OpenKeyFile* f, bool sync);
// Rereads the header after a change was given up.
void reload_header(OpenKeyFile* f);

// ---- change groups (change_group.cc) ---------------------------------------------------
// Whether a change group runs: changes of shared files then wait for its end.
extern bool g_group;
// Drops a file's change waiting in the group (the file is being closed).
void group_forget_file(OpenKeyFile* f);

// ---- key index (key_nodes.cc) ------------------------------------------------------------
int compare_entries(kf_compare_fn cmp, const void* ak, int al, uint32_t av, const void* bk, int bl,
                    uint32_t bv);
// Structural checks of a node page just read from disk (bounds only).
bool node_bytes_sane(const unsigned char* page, uint32_t page_size);
// Resets a position to "before the first entry".
void position_reset(Position* p);

}  // namespace kfi
