// C++ layer over the engine: scoped start, self-closing handle, key text.
#include "engine/engine_cpp.h"

#include <utility>

namespace kf {

namespace {

int g_scopes = 0;     // EngineScope objects alive
uint32_t g_ours = 0;  // the engine start the scopes made (0 = none)

}  // namespace

EngineScope::EngineScope(int buffer_count, int buffer_size) {
    ++g_scopes;
    // g_ours records the start only when this scope began it, i.e. the engine was stopped and
    // kf_init returned 1; a scope that joins a running engine leaves g_ours as it was.
    if (kf_started() == 0 && kf_init(buffer_count, buffer_size) == 1) g_ours = kf_started();
}

EngineScope::~EngineScope() {
    // Only the last live scope goes on. It stops the engine only if the start it recorded is still
    // the current one, so an engine restarted by others after a kf_shutdown keeps running.
    if (--g_scopes > 0) return;
    if (g_ours != 0 && kf_started() == g_ours) kf_shutdown();
    g_ours = 0;
}

// A null handle gets start 0, so get() returns null for it.
KeyFile::KeyFile(KeyFileHandle* h) : h_(h), start_(h ? kf_started() : 0) {}

KeyFile::KeyFile(KeyFile&& o) noexcept : h_(std::exchange(o.h_, nullptr)), start_(o.start_) {}

KeyFile& KeyFile::operator=(KeyFile&& o) noexcept {
    if (this != &o) {
        // The old handle is closed before taking over o's, and o is left empty so its destructor
        // closes nothing.
        close();
        h_ = std::exchange(o.h_, nullptr);
        start_ = o.start_;
    }
    return *this;
}

KeyFile KeyFile::open(const char* path, int shared, int read_only, kf_compare_fn compare) {
    return KeyFile(kf_open_ex(path, compare, shared, read_only));
}

KeyFile KeyFile::create(const char* path, int page_size, kf_compare_fn compare) {
    return KeyFile(kf_create(path, compare, page_size));
}

KeyFileHandle* KeyFile::get() const {
    // After kf_shutdown the handle is gone, whatever the engine runs now.
    return h_ && kf_started() == start_ ? h_ : nullptr;
}

KeyFileHandle* KeyFile::release() {
    // Going through get() means a handle from an earlier engine start comes back null and is never
    // passed to kf_close.
    KeyFileHandle* h = get();
    h_ = nullptr;
    return h;
}

int KeyFile::close() {
    KeyFileHandle* h = release();
    return h ? kf_close(h) : 1;
}

bool current_key(KeyFileHandle* h, std::string* key, bool* moved) {
    key->clear();
    if (moved) *moved = false;
    int len = 0;
    int r = kf_key_length(h, &len);
    // The warning is checked after each of the two calls, so a move seen by either sets *moved.
    bool went_on = kf_last_error() == KF_WARN_MOVED;
    if (r != 1 || len < 0) return false;
    key->resize(size_t(len));
    r = kf_key(h, key->data(), len);
    went_on = went_on || kf_last_error() == KF_WARN_MOVED;
    if (moved) *moved = went_on;
    if (r != 1) {
        key->clear();
        return false;
    }
    return true;
}

std::string current_key(KeyFileHandle* h) {
    std::string key;
    // The bool result can be ignored because a failure leaves key empty.
    current_key(h, &key);
    return key;
}

}  // namespace kf
