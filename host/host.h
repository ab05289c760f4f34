// The database host of one site: its state, start-up, user slots, the
// request commands and shutdown. The event loop and the message channel
// live in ledgerd_main.cc; everything here works on plain memory for the
// slot table and the inventory table, so it runs in-process in tests.
//
// Commands (HostCommand of hostlink/protocol.h; slot byte 131, byte 130 is
// the file number):
//   1 keyed read        2 read by number     3 write by number
//   4 insert a key      5 keyed delete       16 keyed write
//   23 book or cancel a tee time
//   14, 15, 17-22 posting, archive, aging and import work (reply length 0)
//   6-13 carry out nothing (error reply)
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine_cpp.h"
#include "hostlink/protocol.h"

namespace pb {

// startup.dat: "%ld,%ld,%s,%s,%d\n" next order number, next payment
// number, site name, second name field, current inventory month.
struct StartupCounters {
    long next_order = 1;
    long next_payment = 1;
    std::string site_name;
    std::string second_name;
    int month = 0;
};
bool parse_startup(std::string_view text, StartupCounters* out);
std::string format_startup(const StartupCounters& c);

struct HostState {
    // Set by the caller before host_startup.
    std::string site_dir;                         // host path of the site folder
    uint8_t* table = nullptr;                     // LEDGERDSHARE, 99 slots
    uint8_t* inventory = nullptr;                 // INVENTORY, 400000 bytes
    uint32_t handle = 0;                          // the host's own handle (process id)
    bool sync_writes = true;                      // data files reach the disk before replies
    std::function<int64_t()> clock;               // now; default time()
    std::function<void(const std::string&)> log;  // log lines; default stderr

    // Kept by the host.
    std::string folder_name;  // last component of site_dir
    std::string prefix;       // document prefix of postings numbered here
    int users = 0;
    KeyFileHandle* keys = nullptr;
    bool keys_unusable_logged = false;  // the key file is there but does not open
    StartupCounters counters;
    int month = 0;
    bool files_open = false;
    std::optional<kf::EngineScope> engine;  // the engine runs while the files are open
    bool shutdown_requested = false;        // a request asked for the notified shutdown
    struct FilePath {
        std::string path;
        bool exists = false;
    };
    std::map<std::string, FilePath> paths;  // resolved file paths by name
};

// Host start-up: engine, slots, startup.dat, counters, inventory month.
// Returns false when the site cannot be served.
bool host_startup(HostState& h);

// Register: the first free slot of 1 to 98 receives the handle and tag.
// Returns the slot number, or 0 when none is free (nothing happens).
int host_register(HostState& h, uint32_t user_handle, uint16_t tag);
// Unregister a user slot: zeroed, count lowered. False for a slot that is
// not a registered user slot.
bool host_unregister(HostState& h, int slot_no);
// Carries out the request in a user slot and leaves the reply there.
// False when the slot number is not a user slot (nothing is touched).
bool host_execute(HostState& h, int slot_no);
// Closes the key file, stops the engine, leaves startup.dat written.
void host_close_files(HostState& h);
// The notified shutdown's part on the table: slots 1 to 98 zeroed.
void host_clear_user_slots(HostState& h);

// The window title: "Ledgerd - %d Users" or "%s Golf Course - %d Users".
std::string host_title(const HostState& h, bool registered);

// ---------------------------------------------------------------------------
// Internals shared by the command files.

int64_t host_now(const HostState& h);
void host_log(const HostState& h, const std::string& line);
// Host path of a file of the site, found without regard to letter case.
// The reference stays valid for the host's life.
const std::string& host_file(HostState& h, const std::string& name);
// Opens the key file when needed; -1 when it had to be created, or when
// it is there but cannot be opened (it is then left as it is).
int host_keys_ready(HostState& h);
// The record number of an exact key match, or -1.
int32_t key_lookup(HostState& h, const std::string& key);
bool key_insert(HostState& h, const std::string& key, int32_t value, bool duplicates);
bool key_delete(HostState& h, const std::string& key, int32_t value);
void key_flush(HostState& h);
bool rewrite_startup(HostState& h);
// Moves the order (or payment) counter past every number whose document
// key is already held here, so a number given here never repeats one that
// came in from elsewhere under its own number (an import, a restore).
void skip_taken_numbers(HostState& h, bool payment);
// A document number in `prefix` whose key no posting holds (numbers held
// from 1 upward are passed), or -1 when none is found.
int32_t free_number_in_prefix(HostState& h, const std::string& prefix, bool payment);
// Writes the inventory table as the current month's record of INVENTORY.FIL.
bool write_inventory_month(HostState& h);
// Applies the month-change rules for the month of today.
void inventory_month_change(HostState& h, int new_month);
// Today's month (1..12) in local time.
int host_today_month(const HostState& h);

// Tee-time booking of command 23, on the request in slot s.
void tee_time_command(HostState& h, uint8_t* s);

}  // namespace pb
