// The user side of a site's database host: the site's shared blocks
// (mapped from files in the site's exe folder, see platform/shared_block.h),
// the point partitions listed in "\<site>\exe\shared.txt", and joining the
// host (starting it when none runs), registering and handing it requests.
// The slot layout, the commands and the reply frame are hostlink/protocol.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hostlink/protocol.h"
#include "platform/host_ipc.h"
#include "platform/shared_block.h"

namespace pb {

// ---------------------------------------------------------------------------
// Shared data library.

// Host path of a named block of a site: "<site>/exe/<NAME>.blk".
std::string shared_block_path(const std::string& site_dir, std::string_view name);
// Maps a named block of the site; create = false maps only an existing one.
bool open_shared_block(const std::string& site_dir, std::string_view name, size_t size, bool create,
                       SharedBlock* block);

// One line of the object list.
struct SharedObjectSpec {
    std::string name;  // up to the first white space, at most 32 characters
    long size = 0;     // after "SIZE(BYTES):" and one separating character
    int flag = 0;      // 1 "IC:YES", 2 "CONSTANT:YES" (the later test wins)
};
std::vector<SharedObjectSpec> parse_shared_list(std::string_view text);

struct SharedPartition {
    uint8_t* data = nullptr;  // null: the object is missing
    size_t size = 0;
    int flag = 0;
};

// The point partitions of a site: line n of "<site>/exe/shared.txt" is
// partition n (index n - 1 here). LEDGERDSHARE and INVENTORY are always
// exported (created when missing); any other name is exported when its block
// file exists. A missing object, or a listed size that is not positive or
// too large, gives a null partition; a missing or empty list gives none.
class SharedPartitions {
  public:
    bool load(const std::string& site_dir);
    const std::vector<SharedPartition>& partitions() const { return parts_; }
    void clear();

  private:
    std::vector<SharedBlock> blocks_;
    std::vector<SharedPartition> parts_;
};

// ---------------------------------------------------------------------------
// The host as seen from a user.

// True when the slot table names a host whose process is alive.
bool host_running(const uint8_t* table);

// The user's own slot as the servers look for it: the first slot among 1 to
// 98 whose handle is `handle` and whose tag is 0; -1 when there is none.
int find_own_slot(const uint8_t* table, uint32_t handle);

struct HostLinkOptions {
    std::string program;      // host path of ledgerd; "" = "\<site>\exe\ledgerd.exe"
    int wait_step_ms = 1000;  // joining (a host starting, or one ending to
    int max_wait_steps = 20;  // be replaced): at most max_wait_steps steps
                              // of wait_step_ms, one host start per step
    uint16_t tag = 0;
    int reply_timeout_ms = -1;  // how long an operation may take (-1: no limit)
};

enum class HostLinkStatus {
    ok = 0,
    no_site,        // the site folder cannot be mapped or does not exist
    no_share,       // LEDGERDSHARE cannot be mapped
    start_failed,   // ledgerd could not be started
    start_timeout,  // ledgerd did not come up in time
    no_connection,  // the host's channel cannot be reached
    no_slot,        // the host had no free slot
    refused,        // the host refused the message
    host_gone,      // the host ended or asked its users to end
};
const char* host_link_status_text(HostLinkStatus s);

// A user's attachment to its site's host.
class HostLink {
  public:
    HostLink() = default;
    ~HostLink();
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    // Joins the host of the site folder "\<site>" (or a host path when
    // `site` starts with '/'): maps LEDGERDSHARE, starts ledgerd in the site
    // folder when no host runs and waits for it, registers with the handle
    // (0 = own process id), and finds the own slot. Writes the folder text
    // "\<site>" and the user key into the slot. A host that is ending
    // (refusing the register, or closing the channel unanswered) is waited
    // out and a fresh one started, within the same bounded wait.
    HostLinkStatus open(const std::string& site, std::string_view user_key = {},
                        const HostLinkOptions& opt = {}, uint32_t handle = 0);

    // Performs the request waiting in the own slot's request area and waits
    // for the host to leave its reply there.
    HostLinkStatus operate(uint8_t option = 0);

    // Unregisters and detaches. Safe to call more than once.
    void close();

    // True once the host has ended or sent its destroy notice. Reads any
    // pending notice without blocking.
    bool host_gone();

    bool is_open() const { return fd_ >= 0; }
    int slot_number() const { return slot_; }
    uint8_t* slot() const {
        return slot_ >= 0 ? share_.data() + size_t(slot_) * slot::SIZE : nullptr;
    }
    uint8_t* table() const { return share_.data(); }
    int fd() const { return fd_; }
    const std::string& site_dir() const { return site_dir_; }
    // The pid of a host this link started (0 when it found one running).
    int started_pid() const { return started_pid_; }

  private:
    HostLinkStatus await_reply(uint32_t type, int32_t* result);
    void reap();
    SharedBlock share_;
    std::string site_dir_;
    int fd_ = -1;
    int slot_ = -1;
    int started_pid_ = 0;
    bool gone_ = false;
    int reply_timeout_ms_ = -1;
};

}  // namespace pb
