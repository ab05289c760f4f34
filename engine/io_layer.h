// The engine's platform table: the 15 operations through which every file
// access of the index engine goes. kf_init fills it with the POSIX
// versions; tests may replace single slots (for example to fail the Nth
// write) after kf_init and put them back afterwards.
#pragma once

#include <cstdint>

struct IoLayer {
    int (*close)(int file);                      // 0: 0 on success
    int (*flush)(int file);                      // 1
    int (*create_new)(const char* path);         // 2: file or -1
    int (*sleep)(uint32_t milliseconds);         // 3
    int (*file_size)(int file, uint64_t* size);  // 4
    int (*lock_range)(int file, uint32_t offset, uint32_t length, uint32_t retries, uint32_t delay,
                      uint32_t timeout);                                          // 5
    int (*open)(const char* path, int writable, int shared);                      // 6: file or -1
    int (*message)(const char* text);                                             // 7
    int (*read_at)(int file, uint64_t offset, uint32_t length, void* buffer);     // 8
    int (*read_page)(int file, uint32_t page, uint32_t page_size, void* buffer);  // 9
    int (*remove)(const char* path);                                              // 10
    int (*write_at)(int file, uint64_t offset, uint32_t length, const void* buffer);     // 11
    int (*write_page)(int file, uint32_t page, uint32_t page_size, const void* buffer);  // 12
    int (*unlock_range)(int file, uint32_t offset, uint32_t length);                     // 13
    int (*spare)(void);                                                                  // 14
};

// The live table (valid after kf_init).
IoLayer* kf_io_layer(void);
// Fills table with the POSIX operations.
void kf_io_posix(IoLayer* table);
// The sharing mode of an open file, kept for its whole life as a lock on
// byte 0 of the header: shared opens hold a shared lock, exclusive ones an
// exclusive lock (a file open for reading only can hold a shared one only).
// Fails (-1) while another process has the file open in a conflicting mode.
int kf_io_claim(int file, int shared);
// Replaces the open file `file` (same number, so cached pages stay valid)
// by the file at path opened for reading and writing.
int kf_io_reopen(int file, const char* path, int shared);
// A waiting reader announces itself with a shared lock on one byte outside
// the lock area (on = 1 takes it, 0 drops it); a writer about to lock asks
// whether any other open file holds such a byte (1 yes, 0 no, -1 error).
int kf_io_announce(int file, uint32_t offset, int on);
int kf_io_announced(int file, uint32_t offset);
// Error number stored by the last failing platform call (30 = short I/O).
void kf_io_set_error(uint32_t error);
