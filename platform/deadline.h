// Time-out arithmetic for waits that run in slices: when a wait must end, and how long its
// next slice may be.
#pragma once

#include <cstdint>

#include "mono_clock.h"

struct Deadline {
    MonoTime end;
};

// The point ms milliseconds from now (0 or less: now).
Deadline deadline_In(int32_t ms);
// The point ms milliseconds after start (before it when ms is negative): a deadline kept as its
// start and span.
Deadline deadline_After(MonoTime start, int32_t ms);
// Milliseconds until the deadline; negative once it has passed.
int32_t deadline_MsLeft(Deadline deadline);
// The next slice of a wait: what is left, at most mostMs, never below 0.
int32_t deadline_Slice(Deadline deadline, int32_t mostMs);
