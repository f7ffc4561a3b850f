#include <time.h>

#include "mono_clock.h"

MonoTime clock_Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // +1 keeps the seconds away from 0 even in the first second after boot.
    return MonoTime{static_cast<int32_t>(now.tv_sec + 1),
                    static_cast<uint16_t>(now.tv_nsec / 1000000)};
}
