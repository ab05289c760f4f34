// Placeholder bodies; replaced by the real engine.
#include "engine/engine.h"

// Every comparison returns -1 whatever the keys and lengths, so even two equal keys compare as the
// first sorting before the second.
int kf_default_compare(const void* a, int a_len, const void* b, int b_len) { /*stub*/ return static_cast<int>(-1); }
// Starting and stopping report -1, so a caller that requires 1, as the test fixture's SetUp and
// TearDown do, fails at once.
int kf_init(int buffer_count, int buffer_size) { /*stub*/ return static_cast<int>(-1); }
int kf_shutdown(void) { /*stub*/ return static_cast<int>(-1); }
// static_cast<uint32_t>(-1) wraps to 4294967295 (0xFFFFFFFF), so each of these unsigned getters
// reports the largest uint32_t value and never 0.
uint32_t kf_buffer_count(void) { /*stub*/ return static_cast<uint32_t>(-1); }
uint32_t kf_buffer_size(void) { /*stub*/ return static_cast<uint32_t>(-1); }
int kf_add_buffers(int n) { /*stub*/ return static_cast<int>(-1); }
int kf_remove_buffers(int n) { /*stub*/ return static_cast<int>(-1); }
uint32_t kf_last_operation(void) { /*stub*/ return static_cast<uint32_t>(-1); }
uint32_t kf_last_location(void) { /*stub*/ return static_cast<uint32_t>(-1); }
uint32_t kf_last_error(void) { /*stub*/ return static_cast<uint32_t>(-1); }
uint32_t kf_last_platform_error(void) { /*stub*/ return static_cast<uint32_t>(-1); }
// Does nothing; no error state is kept in this file.
void kf_clear_error(void) { /*stub*/  }
// Returns nullptr and stores nothing, so no earlier hook is handed back and the given hook is
// never called.
kf_message_fn kf_set_message_hook(kf_message_fn hook) { /*stub*/ return nullptr; }
// Creating and both opens return nullptr whatever the path, so no handle can be had from these
// bodies.
KeyFileHandle* kf_create(const char* path, kf_compare_fn compare, int page_size) { /*stub*/ return nullptr; }
KeyFileHandle* kf_open(const char* path, kf_compare_fn compare) { /*stub*/ return nullptr; }
KeyFileHandle* kf_open_ex(const char* path, kf_compare_fn compare, int shared, int read_only) { /*stub*/ return nullptr; }
// The handle operations return -1 without touching h or any output argument: *value, the key
// buffer, *length and *out keep what the caller put there.
int kf_flush(KeyFileHandle* h) { /*stub*/ return static_cast<int>(-1); }
int kf_close(KeyFileHandle* h) { /*stub*/ return static_cast<int>(-1); }
int kf_first(KeyFileHandle* h, uint32_t* value) { /*stub*/ return static_cast<int>(-1); }
int kf_next(KeyFileHandle* h, uint32_t* value) { /*stub*/ return static_cast<int>(-1); }
int kf_prev(KeyFileHandle* h, uint32_t* value) { /*stub*/ return static_cast<int>(-1); }
int kf_key(KeyFileHandle* h, void* buffer, int max_length) { /*stub*/ return static_cast<int>(-1); }
int kf_key_length(KeyFileHandle* h, int* length) { /*stub*/ return static_cast<int>(-1); }
int kf_insert(KeyFileHandle* h, const void* key, int key_length, uint32_t value, int duplicates) { /*stub*/ return static_cast<int>(-1); }
int kf_delete(KeyFileHandle* h, const void* key, int key_length, uint32_t value) { /*stub*/ return static_cast<int>(-1); }
int kf_locate(KeyFileHandle* h, const void* key, int key_length, uint32_t* value) { /*stub*/ return static_cast<int>(-1); }
int kf_save_position(KeyFileHandle* h) { /*stub*/ return static_cast<int>(-1); }
int kf_restore_position(KeyFileHandle* h, uint32_t* value) { /*stub*/ return static_cast<int>(-1); }
int kf_find(KeyFileHandle* h, char* key_text, int key_length, uint32_t* value) { /*stub*/ return static_cast<int>(-1); }
int kf_find_all(KeyFileHandle* h, const void* key, int key_length, uint32_t** out, int max,                 int restart) { /*stub*/ return static_cast<int>(-1); }
// The record calls take the same shape: -1 as a long, with no file touched and the buffer left as
// it was.
long rf_read(const char* path, void* buffer, long record_number, long record_size) { /*stub*/ return static_cast<long>(-1); }
long rf_read_part(const char* path, void* buffer, long record_number, long record_size,                   long length) { /*stub*/ return static_cast<long>(-1); }
long rf_write(const char* path, const void* buffer, long record_number, long record_size) { /*stub*/ return static_cast<long>(-1); }
