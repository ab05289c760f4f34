// Setting the computer's clock, switched on by the operator only.
#include "platform/system_clock.h"

#include <cstdlib>
#include <cstring>

namespace pb {

bool system_clock_enabled() {
    const char* v = std::getenv("PARBOOK_SET_CLOCK");
    // Only the exact string "1" switches it on; unset, empty, "0", "11" or "yes" all leave it off.
    return v && std::strcmp(v, "1") == 0;
}

struct timespec clock_target(int64_t seconds, const struct timespec& now) {
    struct timespec t {};
    t.tv_sec = static_cast<time_t>(seconds);
    // For seconds 1700000000 and now.tv_nsec 123456789 the target is 1700000000.123456789.
    t.tv_nsec = now.tv_nsec;
    return t;
}

ClockSet set_system_clock(int64_t seconds) {
    // The switch is checked first, so a disabled call neither reads nor changes the clock.
    if (!system_clock_enabled()) return ClockSet::disabled;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct timespec t = clock_target(seconds, now);
    return clock_settime(CLOCK_REALTIME, &t) == 0 ? ClockSet::set : ClockSet::failed;
}

}  // namespace pb
