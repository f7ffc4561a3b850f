#include "deadline.h"

Deadline deadline_In(int32_t ms) {
    MonoTime t = clock_Now();
    if (ms <= 0) return Deadline{t};
    int64_t total = static_cast<int64_t>(t.ms) + ms;
    t.sec += static_cast<int32_t>(total / 1000);
    t.ms = static_cast<uint16_t>(total % 1000);
    return Deadline{t};
}

int32_t deadline_MsLeft(Deadline deadline) {
    return clock_MsBetween(clock_Now(), deadline.end);
}

int32_t deadline_Slice(Deadline deadline, int32_t mostMs) {
    int32_t left = deadline_MsLeft(deadline);
    if (left < 0) return 0;
    return left < mostMs ? left : mostMs;
}
