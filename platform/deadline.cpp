/*
 * Turns a span of milliseconds into a monotonic end point and measures what remains of it, so each
 * wait slice is capped and never negative.
 */
#include "deadline.h"

Deadline deadline_In(int32_t ms) {
    return deadline_After(clock_Now(), ms < 0 ? 0 : ms);
}

Deadline deadline_After(MonoTime start, int32_t ms) {
    // Only the milliseconds are summed; for example, start {5, 800} with ms -900 gives total -100,
    // then seconds -1 and rest 900, so the result is {4, 900}.
    const int64_t total = static_cast<int64_t>(start.ms) + ms;
    int64_t seconds = total / 1000;
    int64_t rest = total % 1000;
    if (rest < 0) {  // division rounds towards zero; the milliseconds must stay 0..999
        rest += 1000;
        seconds -= 1;
    }
    return Deadline{
        MonoTime{static_cast<int32_t>(start.sec + seconds), static_cast<uint16_t>(rest)}};
}

int32_t deadline_MsLeft(Deadline deadline) {
    return clock_MsBetween(clock_Now(), deadline.end);
}

int32_t deadline_Slice(Deadline deadline, int32_t mostMs) {
    int32_t left = deadline_MsLeft(deadline);
    // A deadline already passed yields 0, never a negative slice.
    if (left < 0) return 0;
    return left < mostMs ? left : mostMs;
}
