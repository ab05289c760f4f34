// Setting the computer's clock. The client sets it from its server's logon
// reply; because that changes the whole machine's time, it happens only
// when the operator has switched it on with PARBOOK_SET_CLOCK=1 (and the
// process may set the clock, normally root). Tests never switch it on.
#pragma once

#include <cstdint>
#include <ctime>

namespace pb {

enum class ClockSet {
    disabled,  // PARBOOK_SET_CLOCK is not 1: nothing was changed
    set,       // the clock now shows the given second
    failed,    // switched on, but the system refused (errno kept)
};

// True when PARBOOK_SET_CLOCK is "1".
bool system_clock_enabled();

// The time to set: whole seconds from `seconds`, the fraction of a second
// from `now` (the clock's milliseconds stay as they were).
struct timespec clock_target(int64_t seconds, const struct timespec& now);

// Sets the real-time clock to `seconds` since 1970 (UTC), keeping the
// current fraction of a second, when switched on.
ClockSet set_system_clock(int64_t seconds);

}  // namespace pb
