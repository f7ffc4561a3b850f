// The automatic mode's clock: a periodic tick delivered by the calling thread's own event loop,
// so that the scanner callback runs on that thread (a window program's user-interface thread).
// One file per platform implements ksl7timer_Start, picked in CMake:
//   ksl7_poll_timer_glib.cpp   a GLib timeout source on the thread-default main context
//                              (the loop Qt's event dispatcher runs on Linux)
//   ksl7_poll_timer_win32.cpp  a thread timer (SetTimer) served by the thread's message loop
#pragma once

#include <memory>

class Ksl7PollTimer {
  public:
    // Stops the ticks: no tick starts after the destructor returns. Destroy it on the thread
    // that started it; destroying it from inside its own tick is allowed.
    virtual ~Ksl7PollTimer() = default;
};

using Ksl7TickFn = void (*)(void* context);

// Starts calling tick(context) every intervalMs on the calling thread, from its event loop.
// Null when no event loop is running on the calling thread at the time of the call (called
// from outside any event handler, or a loop this platform file cannot attach to): there no tick
// could ever come, and the caller reports that instead of waiting for one.
std::unique_ptr<Ksl7PollTimer> ksl7timer_Start(unsigned intervalMs, Ksl7TickFn tick, void* context);
