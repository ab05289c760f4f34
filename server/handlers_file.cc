// File blocks (codes 17 and 18) and running a batch file (code 24). Names
// arrive from the network and are confined to the site folder: opened
// beneath it, never through a link, never in exe or the password file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/nocase.h"
#include "business/records.h"
#include "platform/dos_path.h"
#include "server/file_block.h"
#include "server/logon.h"
#include "server/session.h"

namespace pb {

bool parse_file_block(const uint8_t* data, int n, FileBlockRequest* r) {
    if (n < 0) return false;
    const void* nul = std::memchr(data, 0, size_t(n));
    if (!nul) return false;
    size_t name_len = size_t(static_cast<const uint8_t*>(nul) - data);
    if (name_len + 1 + 8 > size_t(n)) return false;
    r->name.assign(reinterpret_cast<const char*>(data), name_len);
    const uint8_t* p = data + name_len + 1;
    r->number = get_u32(p, 0);
    r->size = get_i32(p, 4);
    r->payload = p + 8;
    r->payload_len = size_t(n) - (name_len + 1 + 8);
    return true;
}

bool host_owned_file(const std::string& site_dir, std::string_view name) {
    std::string host;
    if (confine_name(site_dir, name, &host) != PathStatus::ok) return false;
    std::string top = site_dir;
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    size_t cut = host.find_last_of('/');
    std::string_view base = std::string_view(host).substr(cut == std::string::npos ? 0 : cut + 1);
    auto is = [&](std::string_view n) { return equal_nocase(base, n); };
    // Every change journal, wherever it lies (NAME.jnl beside an index file).
    if (ends_with_nocase(base, ".jnl")) return true;
    if (cut == std::string::npos || std::string_view(host).substr(0, cut) != top) return false;
    for (int f = 1; f <= 9; ++f)
        if (record_file_usable(f) && is(record_file(f)->name)) return true;
    for (const char* n :
         {kKeyFileName, kArchiveName, kCardFileName, "startup.dat", "INVENTORY.FIL", "ledgerd.log"})
        if (is(n)) return true;
    return false;
}

bool delete_before_write(std::string_view name) {
    for (const char* ext : {".ORD", ".PAY", ".TXT", ".txt"})
        if (name.find(ext) != std::string_view::npos) return true;
    return false;
}

// File position and byte count of a request, or false when they cannot
// address a file (block 0, a position beyond 2^31).
static bool block_span(const FileBlockRequest& r, bool reading, int64_t* pos, int64_t* count) {
    if (r.size >= 0) {
        if (r.size > 0 && r.number < 1) return false;
        *pos = (int64_t(r.number) - 1) * int64_t(r.size);
        *count = r.size;
        if (r.size == 0) *pos = 0;
    } else {
        *pos = int64_t(r.number);
        *count = -int64_t(r.size);
    }
    if (reading && *count > kFrameMaxData - 4) *count = kFrameMaxData - 4;
    return *pos >= 0 && *pos <= int64_t(INT32_MAX);
}

int64_t file_block_write(const std::string& site_dir, const FileBlockRequest& r) {
    // The database's own files change only through the host: a block written
    // into them (or their deletion) would bypass its journal and its keys.
    if (host_owned_file(site_dir, r.name)) return -1;
    bool removed = false;
    if (r.size == 0) return unlink_confined(site_dir, r.name, &removed) == PathStatus::ok ? 0 : -1;
    int64_t pos, count;
    if (!block_span(r, false, &pos, &count)) return -1;
    // Only the bytes that came with the request are written.
    if (count > int64_t(r.payload_len)) count = int64_t(r.payload_len);
    // A file written whole is deleted first, so only its first block can
    // be written: a later block would start past the end of the emptied
    // file and fail, and the file must not be lost to a refused write.
    bool whole = r.size > 0 && delete_before_write(r.name);
    if (whole && pos > 0) return -1;
    if (whole && unlink_confined(site_dir, r.name, &removed) != PathStatus::ok) return -1;
    // A write starting past the end would leave a hole of up to 2 GiB: only
    // a write at or before the end is taken, so a file to be created starts
    // at 0.
    PathStatus st;
    int fd = open_confined(site_dir, r.name, O_WRONLY | (pos == 0 ? O_CREAT : 0), 0644, &st);
    if (fd < 0) return -1;
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || pos > int64_t(sb.st_size)) {
        close(fd);
        return -1;
    }
    int64_t done = 0;
    while (done < count) {
        ssize_t w = pwrite(fd, r.payload + done, size_t(count - done), off_t(pos + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += w;
    }
    close(fd);
    return done;
}

int64_t file_block_read(const std::string& site_dir, const FileBlockRequest& r, uint8_t* out) {
    int64_t pos, count;
    if (!block_span(r, true, &pos, &count)) return -1;
    PathStatus st;
    int fd = open_confined(site_dir, r.name, O_RDONLY, 0, &st);
    if (fd < 0) return -1;
    int64_t done = 0;
    while (done < count) {
        ssize_t got = pread(fd, out + done, size_t(count - done), off_t(pos + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    close(fd);
    return done;
}

void handle_write_block(Session& s, const FrameBuffer& req) {
    FileBlockRequest r;
    int64_t done = -1;
    if (parse_file_block(req.data(), req.length(), &r)) {
        if (s.log && host_owned_file(s.site_dir, r.name))
            s.log("file block: " + log_text(r.name) +
                  " is kept by the database host; write refused");
        done = file_block_write(s.site_dir, r);
    }
    uint8_t out[4];
    put_u32(out, 0, uint32_t(done < 0 ? 0 : done));
    reply_data(s, out, 4);
}

void handle_read_block(Session& s, const FrameBuffer& req) {
    FileBlockRequest r;
    int64_t done = -1;
    uint8_t* bytes = s.reply.data() + 4;
    if (parse_file_block(req.data(), req.length(), &r))
        done = file_block_read(s.site_dir, r, bytes);
    if (done < 0) done = 0;
    put_u32(s.reply.data(), 0, uint32_t(done));
    s.reply.set_length(4 + int(done));
}

void handle_run_batch(Session& s, const FrameBuffer& req) {
    std::string name(reinterpret_cast<const char*>(req.data()));
    if (name == "command") name += ".com";
    std::string path;
    bool started = false;
    // Only a regular file inside the site can be run: a folder, like a
    // missing file, is a file that cannot be opened.
    PathStatus st;
    int fd = open_confined(s.site_dir, name, O_RDONLY, 0, &st);
    if (fd >= 0) {
        struct stat sb;
        bool regular = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
        close(fd);
        if (regular && confine_name(s.site_dir, name, &path) == PathStatus::ok)
            started = s.batch && s.batch(path, s.site_dir);
    }
    if (!started) {
        uint8_t zero = 0;
        reply_data(s, &zero, 1);
        return;
    }
    reply_data(s, req.data(), size_t(req.length()));
}

}  // namespace pb
