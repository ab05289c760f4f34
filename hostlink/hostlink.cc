// Shared blocks of a site and the user side of the database host.
#include "hostlink/hostlink.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/byte_order.h"
#include "base/nocase.h"
#include "platform/dos_path.h"
#include "platform/process.h"
#include "platform/program_lookup.h"

namespace pb {

namespace {

// The list limits: a listed object may be at most 64 MiB, lines are cut at 253 characters, and
// names at 32.
constexpr size_t kMaxObjectSize = 64u << 20;
constexpr size_t kMaxListLine = 253;
constexpr size_t kMaxObjectName = 32;

bool is_dir(const std::string& p) {
    struct stat st;
    return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// For example, name "INVENTORY" resolves "exe/INVENTORY.blk" below the site folder.
std::string shared_block_path(const std::string& site_dir, std::string_view name) {
    return resolve_below(site_dir, "exe/" + std::string(name) + ".blk");
}

bool open_shared_block(const std::string& site_dir, std::string_view name, size_t size, bool create,
                       SharedBlock* block) {
    std::string exe = resolve_below(site_dir, "exe");
    // The exe folder is made only when creating. EEXIST is accepted because another process may
    // make it at the same moment.
    if (create && !is_dir(exe) && mkdir(exe.c_str(), 0777) != 0 && errno != EEXIST) return false;
    return block->open(shared_block_path(site_dir, name), size, create);
}

std::vector<SharedObjectSpec> parse_shared_list(std::string_view text) {
    // Each line, empty ones included, gives one spec, so spec n stays line n. A final newline adds
    // no empty spec, because pos then equals the size and the loop ends.
    std::vector<SharedObjectSpec> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // The line is cut before its CR is dropped, so a line longer than 253 characters loses its
        // CR with the cut.
        if (line.size() > kMaxListLine) line = line.substr(0, kMaxListLine);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        SharedObjectSpec spec;
        size_t n = 0;
        while (n < line.size() && line[n] != ' ' && line[n] != '\t' && line[n] != '\r') ++n;
        spec.name = std::string(line.substr(0, n < kMaxObjectName ? n : kMaxObjectName));
        size_t s = line.find("SIZE(BYTES):");
        // The number starts 13 bytes past the label (12 for "SIZE(BYTES):" plus one separator) and
        // strtol stops at the first non-digit. "SIZE(BYTES): 4096 IC:YES" gives 4096, and nothing
        // after the label leaves 0.
        if (s != std::string_view::npos && s + 13 < line.size()) {
            std::string num(line.substr(s + 13));
            spec.size = std::strtol(num.c_str(), nullptr, 10);
        }
        if (line.find("IC:YES") != std::string_view::npos) spec.flag = 1;
        // CONSTANT is tested after IC, so a line with both gets flag 2.
        if (line.find("CONSTANT:YES") != std::string_view::npos) spec.flag = 2;
        out.push_back(std::move(spec));
    }
    return out;
}

void SharedPartitions::clear() {
    parts_.clear();
    blocks_.clear();
}

bool SharedPartitions::load(const std::string& site_dir) {
    clear();
    std::ifstream in(resolve_below(site_dir, "exe/shared.txt"), std::ios::binary);
    // A missing list returns false with no partitions; clear() already ran.
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<SharedObjectSpec> specs = parse_shared_list(ss.str());
    // The reserve keeps the vector from moving blocks again as it grows while their data pointers
    // sit in parts_.
    blocks_.reserve(specs.size());
    for (const SharedObjectSpec& spec : specs) {
        SharedPartition part;
        part.flag = spec.flag;
        SharedBlock block;
        bool ok = false;
        size_t size = 0;
        // LEDGERDSHARE and INVENTORY use fixed sizes and are created. Other names use the listed
        // size and map only an existing block.
        if (equal_nocase(spec.name, kLedgerShareName)) {
            size = kLedgerShareSize;
            ok = open_shared_block(site_dir, kLedgerShareName, size, true, &block);
        } else if (equal_nocase(spec.name, kInventoryName)) {
            size = kInventorySize;
            ok = open_shared_block(site_dir, kInventoryName, size, true, &block);
        } else if (!spec.name.empty() && spec.size > 0 && size_t(spec.size) <= kMaxObjectSize) {
            size = size_t(spec.size);
            ok = open_shared_block(site_dir, spec.name, size, false, &block);
        }
        if (ok) {
            part.data = block.data();
            part.size = size;
            blocks_.push_back(std::move(block));
        }
        // Every spec adds a partition, even one left with null data, so partition index stays line
        // number minus one.
        parts_.push_back(part);
    }
    return true;
}

bool host_running(const uint8_t* table) {
    uint32_t pid = get_u32(table, slot::HANDLE);
    // The host's pid sits in the handle field of the table's first slot. Values above 0x7FFFFFFF
    // are refused because they would not fit an int pid.
    return pid != 0 && pid <= 0x7FFFFFFF && process_alive(int(pid));
}

int find_own_slot(const uint8_t* table, uint32_t handle) {
    for (int i = slot::FIRST_USER; i <= slot::LAST_USER; ++i) {
        const uint8_t* s = table + size_t(i) * slot::SIZE;
        // The tag must be 0 in both bytes.
        if (get_u32(s, slot::HANDLE) == handle && s[slot::TAG] == 0 && s[slot::TAG + 1] == 0)
            return i;
    }
    return -1;
}

const char* host_link_status_text(HostLinkStatus s) {
    switch (s) {
        case HostLinkStatus::ok:
            return "ok";
        case HostLinkStatus::no_site:
            return "site folder not found";
        case HostLinkStatus::no_share:
            return "shared slot table cannot be mapped";
        case HostLinkStatus::start_failed:
            return "database host could not be started";
        case HostLinkStatus::start_timeout:
            return "database host did not come up";
        case HostLinkStatus::no_connection:
            return "database host cannot be reached";
        case HostLinkStatus::no_slot:
            return "database host has no free slot";
        case HostLinkStatus::refused:
            return "database host refused the request";
        case HostLinkStatus::host_gone:
            return "database host has ended";
    }
    return "?";
}

HostLink::~HostLink() { close(); }

void HostLink::reap() {
    int status;
    // Polling collects a started host that has exited, without blocking, and then forgets its pid.
    if (started_pid_ > 0 && poll_process(started_pid_, &status)) started_pid_ = 0;
}

HostLinkStatus HostLink::open(const std::string& site, std::string_view user_key,
                              const HostLinkOptions& opt, uint32_t handle) {
    // Closing first lets one HostLink be opened again.
    close();
    gone_ = false;
    reply_timeout_ms_ = opt.reply_timeout_ms;
    std::string folder_text;
    // For a host path, the folder text is the last component: "/srv/golf" gives "\golf". Otherwise
    // leading separators are stripped, so "\\golf" also gives "\golf".
    if (!site.empty() && site[0] == '/') {
        site_dir_ = site;
        size_t cut = site.find_last_of('/');
        folder_text = "\\" + site.substr(cut + 1);
    } else {
        std::string name = site;
        while (!name.empty() && (name[0] == '\\' || name[0] == '/')) name.erase(0, 1);
        folder_text = "\\" + name;
        site_dir_ = host_path(folder_text);
    }
    if (!is_dir(site_dir_)) return HostLinkStatus::no_site;
    if (!open_shared_block(site_dir_, kLedgerShareName, kLedgerShareSize, true, &share_))
        return HostLinkStatus::no_share;
    if (handle == 0) handle = uint32_t(getpid());

    std::string program = opt.program;
    if (program.empty()) {
        for (const char* name : {"exe/ledgerd", "exe/ledgerd.exe"}) {
            std::string p = resolve_below(site_dir_, name);
            if (is_executable(p)) {
                program = p;
                break;
            }
        }
    }

    // Joining is one bounded loop, so that a host that is ending (its last
    // user left, or it was told to shut down) is waited out and replaced:
    // - a host is reached through the site's socket, which only the host
    //   that owns the site holds (it may still be starting up: the register
    //   is then served once it is ready);
    // - a host that is ending refuses the register (-1) or closes the
    //   channel unanswered; the user tries again until it is gone;
    // - no host: start ledgerd, unless the one this user started is still
    //   coming up. A ledgerd that finds the site served ends at once with
    //   nothing touched, and the user joins the host that won.
    // The whole wait is at most max_wait_steps steps of wait_step_ms; the
    // socket is looked at every few milliseconds, so a quick host is joined
    // at once.
    const int tick = opt.wait_step_ms < 10 ? (opt.wait_step_ms > 0 ? opt.wait_step_ms : 1) : 10;
    // The deadline is the step length times the step count; the defaults give 1000 ms * 20 = 20 s.
    // The tick is the step length capped at 10 ms and at least 1 ms.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(long(opt.wait_step_ms) * opt.max_wait_steps);
    bool reached = false;  // some host answered or accepted the channel
    int spawns = 0;
    auto last_spawn = std::chrono::steady_clock::now();
    int32_t result = 0;
    while (true) {
        fd_ = host_connect(site_dir_);
        if (fd_ >= 0) {
            reached = true;
            gone_ = false;
            if (host_send(fd_, HostMsg{kHostMsgRegister, handle, opt.tag, 0})) {
                HostLinkStatus st = await_reply(kHostMsgRegister, &result);
                // A non-negative result ends the loop even when it names no user slot; the slot
                // range is checked after the loop.
                if (st == HostLinkStatus::ok && result >= 0) break;  // joined, or full
            }
            // Ended under us or refused because it is ending.
            ::close(fd_);
            fd_ = -1;
            // Reset, because await_reply may have set it for the channel just closed.
            gone_ = false;
        } else {
            int status;
            if (started_pid_ > 0 && poll_process(started_pid_, &status)) started_pid_ = 0;
            // One start per step at most: a host that cannot start up is
            // not started again and again within the wait.
            if (started_pid_ == 0 &&
                (spawns == 0 || std::chrono::steady_clock::now() >=
                                    last_spawn + std::chrono::milliseconds(opt.wait_step_ms))) {
                // Only when a start is needed does a missing program end the join.
                if (program.empty()) return HostLinkStatus::start_failed;
                ++spawns;
                last_spawn = std::chrono::steady_clock::now();
                SpawnOptions so;
                so.cwd = site_dir_;
                so.new_session = true;
                started_pid_ = spawn_process({program}, so);
                if (started_pid_ < 0) {
                    started_pid_ = 0;
                    return HostLinkStatus::start_failed;
                }
            }
        }
        // If some host answered but none took the user, the result is host_gone; if none was ever
        // reached, it is start_timeout.
        if (std::chrono::steady_clock::now() >= deadline)
            return reached ? HostLinkStatus::host_gone : HostLinkStatus::start_timeout;
        std::this_thread::sleep_for(std::chrono::milliseconds(tick));
    }
    reap();  // a host this user started that lost the site to another
    // A register result outside the user slots, such as the host being full, ends the join.
    if (result < slot::FIRST_USER || result > slot::LAST_USER) {
        close();
        return HostLinkStatus::no_slot;
    }
    slot_ = result;
    uint8_t* s = slot();
    // The slot must carry this user's handle; otherwise the host's answer is refused.
    if (get_u32(s, slot::HANDLE) != handle) {
        slot_ = -1;
        close();
        return HostLinkStatus::refused;
    }
    // Both fields are zeroed and then copied with at most LEN-1 bytes, so a NUL always ends them.
    std::memset(s + slot::FOLDER, 0, slot::FOLDER_LEN);
    std::memcpy(s + slot::FOLDER, folder_text.data(),
                folder_text.size() < slot::FOLDER_LEN ? folder_text.size() : slot::FOLDER_LEN - 1);
    std::memset(s + slot::USERKEY, 0, slot::USERKEY_LEN);
    std::memcpy(s + slot::USERKEY, user_key.data(),
                user_key.size() < slot::USERKEY_LEN ? user_key.size() : slot::USERKEY_LEN - 1);
    return HostLinkStatus::ok;
}

HostLinkStatus HostLink::await_reply(uint32_t type, int32_t* result) {
    while (true) {
        HostMsg m;
        // A zero or negative result, meaning a timeout or a closed channel, marks the host gone.
        int r = host_recv(fd_, &m, reply_timeout_ms_);
        if (r <= 0) {
            gone_ = true;
            return HostLinkStatus::host_gone;
        }
        if (m.type == kHostMsgDestroy) {
            // A destroy notice only marks the host gone; waiting goes on for the reply. Replies to
            // other types are skipped.
            gone_ = true;  // the reply still follows
            continue;
        }
        if (m.type == kHostMsgReply && m.a == type) {
            *result = m.result;
            return HostLinkStatus::ok;
        }
        // Anything else is not ours to act on.
    }
}

HostLinkStatus HostLink::operate(uint8_t option) {
    if (fd_ < 0 || slot_ < 0) return HostLinkStatus::no_connection;
    if (!host_send(fd_, HostMsg{kHostMsgOperation, uint32_t(slot_), option, 0})) {
        gone_ = true;
        return HostLinkStatus::host_gone;
    }
    int32_t result = 0;
    HostLinkStatus st = await_reply(kHostMsgOperation, &result);
    if (st != HostLinkStatus::ok) return st;
    // The host's result must be positive for the operation to count as done.
    return result > 0 ? HostLinkStatus::ok : HostLinkStatus::refused;
}

bool HostLink::host_gone() {
    if (gone_) return true;
    if (fd_ < 0) return true;
    while (true) {
        uint8_t buf[kHostMsgSize];
        // Peeks without blocking. A zero means the channel closed; EAGAIN, EWOULDBLOCK or EINTR
        // only mean nothing is pending yet.
        ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT | MSG_PEEK);
        if (n == 0) {
            gone_ = true;
            break;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) gone_ = true;
            break;
        }
        // A partial message is left for a later read; whole ones are taken, and any that is not a
        // destroy notice is dropped.
        if (size_t(n) < sizeof buf) break;
        if (recv(fd_, buf, sizeof buf, MSG_DONTWAIT) != ssize_t(sizeof buf)) break;
        if (host_msg_decode(buf).type == kHostMsgDestroy) gone_ = true;
    }
    // A host whose process has died counts as gone even when its channel shows nothing.
    if (!gone_ && share_.is_open() && !host_running(share_.data())) gone_ = true;
    return gone_;
}

void HostLink::close() {
    if (fd_ >= 0) {
        // Unregistering waits at most 5 s even when operations have no time limit; the limit is
        // restored afterwards.
        if (slot_ >= 0 && host_send(fd_, HostMsg{kHostMsgUnregister, uint32_t(slot_), 0, 0})) {
            int32_t result;
            int saved = reply_timeout_ms_;
            reply_timeout_ms_ = 5000;
            await_reply(kHostMsgUnregister, &result);
            reply_timeout_ms_ = saved;
        }
        ::close(fd_);
        fd_ = -1;
    }
    slot_ = -1;
    reap();
    // The share is unmapped last, after which slot() and table() must not be used.
    share_.close();
}

}  // namespace pb
