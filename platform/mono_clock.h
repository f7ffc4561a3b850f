// The one seam through which the kit reads time for deadlines: a clock that never jumps when
// the time of day is set.
#pragma once

#include <cstdint>

struct MonoTime {
    int32_t sec;  // whole seconds; never 0, so 0 can mean "no deadline" in a record
    uint16_t ms;  // 0..999
};

MonoTime clock_Now();

// Milliseconds from a to b (b later gives a positive number).
inline int32_t clock_MsBetween(MonoTime a, MonoTime b) {
    return (b.sec - a.sec) * 1000 + (static_cast<int32_t>(b.ms) - static_cast<int32_t>(a.ms));
}
