#include <windows.h>

#include "mono_clock.h"

MonoTime clock_Now() {
    // The performance counter never jumps when the time of day is set; its rate is fixed at boot.
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const LONGLONG seconds = now.QuadPart / frequency;
    const LONGLONG rest = now.QuadPart % frequency;
    // +1 keeps the seconds away from 0 even in the first second after boot.
    return MonoTime{static_cast<int32_t>(seconds + 1),
                    static_cast<uint16_t>(rest * 1000 / frequency)};
}
