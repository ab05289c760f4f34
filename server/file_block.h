// File-block requests (codes 17 and 18): the request layout and the file
// work, separate from the session so that other programs can reuse them.
//
// Request data:
//
//   OFFSET SIZE FIELD
//        0    n file name relative to the site folder
//        n    1 NUL
//      n+1    4 u32 block number (size >= 0) or byte offset (size < 0)
//      n+5    4 i32 size: >= 0 block mode, < 0 byte mode with -size bytes
//      n+9    - code 17: the bytes to write
//
// Block mode reads or writes `size` bytes at (block - 1) x size; a write of
// size 0 deletes the file, and a name holding ".ORD", ".PAY", ".TXT" or
// ".txt" is deleted before a block write, so such files are written whole.
// A write (either mode) may not start past the file's current end, so only
// a write at 0 creates a file. Names are confined to the site folder
// (confine_name): a leading '\' is the site's top. The files the database
// host owns (record files, key index, archive, card file, startup.dat,
// INVENTORY.FIL, ledgerd.log, every *.jnl) are read but never written or
// deleted by a file block: they change only through the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pb {

struct FileBlockRequest {
    std::string name;
    uint32_t number = 0;
    int32_t size = 0;
    const uint8_t* payload = nullptr;
    size_t payload_len = 0;
};

// Parses request data of n bytes; false when the name has no NUL or the
// numbers are missing.
bool parse_file_block(const uint8_t* data, int n, FileBlockRequest* r);

// True when name (confined to site_dir) is one of the files the database
// host owns and keeps consistent with its journal and key index.
bool host_owned_file(const std::string& site_dir, std::string_view name);

// True for names whose files a block write replaces whole.
bool delete_before_write(std::string_view name);

// Writes (or deletes) within site_dir; returns the bytes written, or -1
// when the name is refused, the file cannot be opened or the write would
// start past its end. At most the bytes that came with the request are
// written.
int64_t file_block_write(const std::string& site_dir, const FileBlockRequest& r);

// Reads into out (room for 32763 bytes); returns the bytes read, or -1.
int64_t file_block_read(const std::string& site_dir, const FileBlockRequest& r, uint8_t* out);

}  // namespace pb
