// The clock setting stays off unless switched on, and keeps the fraction
// of a second. No test here ever changes the real clock.
#include "platform/system_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pb {
namespace {

TEST(SystemClock, OffUnlessSwitchedOnExactly) {
    const char* saved = std::getenv("PARBOOK_SET_CLOCK");
    std::string keep = saved ? saved : "";
    unsetenv("PARBOOK_SET_CLOCK");
    EXPECT_FALSE(system_clock_enabled());
    EXPECT_EQ(set_system_clock(0), ClockSet::disabled);
    for (const char* v : {"0", "yes", "true", "", "11"}) {
        setenv("PARBOOK_SET_CLOCK", v, 1);
        EXPECT_FALSE(system_clock_enabled()) << v;
        EXPECT_EQ(set_system_clock(0), ClockSet::disabled) << v;
    }
    setenv("PARBOOK_SET_CLOCK", "1", 1);
    EXPECT_TRUE(system_clock_enabled());
    if (saved) {
        setenv("PARBOOK_SET_CLOCK", keep.c_str(), 1);
    } else {
        unsetenv("PARBOOK_SET_CLOCK");
    }
}

TEST(SystemClock, TargetKeepsTheFractionOfASecond) {
    struct timespec now {};
    now.tv_sec = 1000;
    now.tv_nsec = 123456789;
    struct timespec t = clock_target(1700000000, now);
    EXPECT_EQ(t.tv_sec, 1700000000);
    EXPECT_EQ(t.tv_nsec, 123456789);
}

}  // namespace
}  // namespace pb
