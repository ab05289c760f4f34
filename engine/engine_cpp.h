// A small C++ layer over the engine for programs: a scoped start of the
// engine, an index handle that closes itself, and the current key as a
// string. Single-threaded, like the engine.
#pragma once

#include <cstdint>
#include <string>

#include "engine/engine.h"

namespace kf {

// Keeps the engine started while at least one EngineScope lives. The first
// scope starts the engine unless it already runs (then it stays as its
// starter left it); the last scope to end stops the engine the scopes
// started, unless a kf_shutdown (and perhaps a new start by someone else)
// came in between. A scope begun after a kf_shutdown starts it again.
class EngineScope {
  public:
    explicit EngineScope(int buffer_count = 0, int buffer_size = 0);
    ~EngineScope();
    EngineScope(const EngineScope&) = delete;
    EngineScope& operator=(const EngineScope&) = delete;
    // Whether the engine runs now.
    bool ok() const { return kf_started() != 0; }
};

// An index handle that closes itself. A handle the engine already closed
// (kf_shutdown closes them all) is not closed again.
class KeyFile {
  public:
    KeyFile() = default;
    // Takes over a handle from kf_open_ex or kf_create.
    explicit KeyFile(KeyFileHandle* h);
    ~KeyFile() { close(); }
    KeyFile(KeyFile&& o) noexcept;
    KeyFile& operator=(KeyFile&& o) noexcept;
    KeyFile(const KeyFile&) = delete;
    KeyFile& operator=(const KeyFile&) = delete;

    // kf_open_ex / kf_create; an empty KeyFile with the engine's error
    // recorded when they fail.
    static KeyFile open(const char* path, int shared = 0, int read_only = 0,
                        kf_compare_fn compare = nullptr);
    static KeyFile create(const char* path, int page_size = 0, kf_compare_fn compare = nullptr);

    KeyFileHandle* get() const;
    explicit operator bool() const { return get() != nullptr; }
    // Gives up ownership: the caller closes the handle.
    KeyFileHandle* release();
    // kf_close's result; 1 when nothing was open.
    int close();

  private:
    KeyFileHandle* h_ = nullptr;
    uint32_t start_ = 0;  // the engine start the handle belongs to
};

// The key of the entry the handle is on. False (and *key emptied) when the
// handle is not on an entry or the engine call failed. In a file shared
// with writers the entry may have been deleted since the handle moved
// there: the engine then moves the handle on to the entry that took its
// place (warning KF_WARN_MOVED) and the key is that entry's; *moved, when
// given, tells so.
bool current_key(KeyFileHandle* h, std::string* key, bool* moved = nullptr);
// The same, "" when there is none.
std::string current_key(KeyFileHandle* h);

}  // namespace kf
