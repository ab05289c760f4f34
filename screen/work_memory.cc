// Work memory and the shared table of client windows.
#include "screen/work_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/byte_order.h"

namespace pb::screen {

// assign replaces any earlier contents with kWorkMemorySize zero bytes. An allocation failure is
// caught and returned as false.
bool initdbuf(std::vector<uint8_t>* mem) {
    try {
        mem->assign(kWorkMemorySize, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

namespace {

// Maps the named area of `size` bytes; *created tells whether this call
// made it (and so it is cleared). nullptr on failure.
uint8_t* open_area(const std::string& name, size_t size, bool* created) {
    *created = false;
    // O_EXCL lets only the first opener create the area. A later opener gets EEXIST and opens the
    // existing one, and any other error ends in nullptr.
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        *created = true;
    } else if (errno == EEXIST) {
        fd = shm_open(name.c_str(), O_RDWR, 0600);
    }
    if (fd < 0) return nullptr;
    struct stat st {};
    // The area is grown when fstat fails or the object is shorter than size. A newly created
    // object has length 0, so its creator always truncates it.
    if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < size) {
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            ::close(fd);
            return nullptr;
        }
    }
    // The descriptor is closed right after mmap, and the mapping stays usable without it.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return nullptr;
    // Only the creator clears the area, so data other processes have already written is kept.
    if (*created) std::memset(p, 0, size);
    return static_cast<uint8_t*>(p);
}

// An owner of 0 is free. Otherwise kill with signal 0 probes the stored process id without
// signalling it. Only ESRCH frees the slot, so a live process of another user (EPERM) keeps it.
bool slot_free(const uint8_t* slot) {
    uint32_t owner = get_u32(slot, kSlotSummary);
    if (owner == 0) return true;
    // A slot whose owner process has gone is free again.
    return kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH;
}

// Prefix a_ and n 3 give /a_SUMMS03.
std::string summary_name(const std::string& prefix, int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "SUMMS%02d", n);
    return "/" + prefix + buf;
}

}  // namespace

// This only unmaps. It leaves the slot's owner field as it is, which release_client_slot clears.
ClientSlots::~ClientSlots() {
    if (clients) munmap(clients, kClientsSize);
    if (summary) munmap(summary, kSummarySize);
}

GenStatus genbuffs(ClientSlots* c, const std::string& prefix, const std::string& name, int role,
                   uint32_t window) {
    c->prefix = prefix;
    bool created = false;
    c->clients = open_area("/" + prefix + "CLIENTS", kClientsSize, &created);
    if (!c->clients) return GenStatus::no_table;
    // Only the creator writes the 20 offsets 80 + 192 k, for example 272 for slot 1.
    if (created) {
        for (int k = 0; k < kClientSlots; k++) put_u32(c->clients, 4 * k, 80 + kClientSlotSize * k);
    }
    auto slot_at = [&](int k) { return c->clients + 80 + kClientSlotSize * k; };
    int mine = 0;
    // The search starts at 1, so slot 0 is never claimed and at most 19 slots can be had.
    for (int k = 1; k < kClientSlots; k++) {
        if (slot_free(slot_at(k))) {
            mine = k;
            break;
        }
    }
    if (mine == 0) return GenStatus::no_slot;
    // A child must name another slot below kClientSlots that is in use. Its own slot or a free one
    // is refused.
    if (role > 0 && (role >= kClientSlots || role == mine || slot_free(slot_at(role))))
        return GenStatus::no_master;
    uint8_t* s = slot_at(mine);
    std::memset(s, 0, kClientSlotSize);
    std::memcpy(s + kSlotName, name.data(), std::min<size_t>(name.size(), kSlotNameSize - 1));
    const char* title = nullptr;
    if (role < 0) {
        c->summary_number = mine;
        put_i16(s, kSlotRole, -1);
        title = "SCENARIO VIEW - MASTER";
    } else if (role == 0) {
        c->summary_number = mine;
        put_i16(s, kSlotRole, 0);
        title = "IC VIEW - MASTER";
    } else {
        c->summary_number = role;
        // A child copies its master's whole slot, then sets its own role and title. The owner and
        // window fields are overwritten below.
        std::memcpy(s, slot_at(role), kClientSlotSize);
        put_i16(s, kSlotRole, role);
        char* t = reinterpret_cast<char*>(s + kSlotTitle);
        // Forcing a zero into the last title byte keeps the std::string inside the 80-byte field.
        t[kSlotTitleSize - 1] = 0;
        std::string text(t);
        size_t at = text.find("MASTER");
        // Only the first MASTER is replaced, so SCENARIO VIEW - MASTER becomes SCENARIO VIEW -
        // CHILD.
        if (at != std::string::npos) text.replace(at, 6, "CHILD");
        std::memset(t, 0, kSlotTitleSize);
        std::memcpy(t, text.data(), std::min<size_t>(text.size(), kSlotTitleSize - 1));
    }
    // Fixed titles are copied without a terminator. The slot was cleared, so the byte after them
    // is already zero.
    if (title) std::memcpy(s + kSlotTitle, title, std::strlen(title));
    // Writing this process id marks the slot as taken for every other client.
    put_u32(s, kSlotSummary, static_cast<uint32_t>(getpid()));
    put_u32(s, kSlotWindow, window);
    c->slot = mine;

    // Master and single clients map the summary area of their own slot number, and a child maps
    // its master's, so both see the same bytes.
    c->summary = open_area(summary_name(prefix, c->summary_number), kSummarySize, &created);
    if (!c->summary) {
        // Zeroing the owner hands the slot back when the summary area cannot be mapped.
        put_u32(s, kSlotSummary, 0);
        return GenStatus::no_table;
    }
    c->summary_table = c->summary;
    c->summary_data = c->summary + kSummaryTable;
    if (c->summary_data - c->summary != kSummaryTable) return GenStatus::bad_layout;
    return GenStatus::ok;
}

void release_client_slot(ClientSlots* c) {
    // Setting the owner to 0 frees the slot for the next genbuffs. The pointers are nulled
    // afterwards so the destructor does not unmap again.
    if (c->clients && c->slot > 0) put_u32(c->my_slot(), kSlotSummary, 0);
    if (c->clients) munmap(c->clients, kClientsSize);
    if (c->summary) munmap(c->summary, kSummarySize);
    c->clients = nullptr;
    c->summary = nullptr;
    c->slot = 0;
}

void unlink_client_areas(const std::string& prefix) {
    shm_unlink(("/" + prefix + "CLIENTS").c_str());
    // Summary names 00 to 19 are removed, including 00, which genbuffs never maps. Names that do
    // not exist simply fail to unlink.
    for (int k = 0; k < kClientSlots; k++) shm_unlink(summary_name(prefix, k).c_str());
}

}  // namespace pb::screen
