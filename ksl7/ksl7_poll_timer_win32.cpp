// The automatic mode's clock on Windows: a thread timer (SetTimer without a window). Its
// WM_TIMER messages wait in the calling thread's message queue, and that thread's message loop
// calls the tick when it dispatches them, so the callback runs on the user-interface thread.
#include <windows.h>

#include <map>

#include "ksl7_poll_timer.h"

namespace {

struct Tick {
    Ksl7TickFn fn;
    void* context;
};

// A thread timer names no window, so its procedure learns only the timer's id. Timers are
// started, served and stopped on one thread: each thread keeps its own table.
thread_local std::map<UINT_PTR, Tick> ticks;

void CALLBACK onTimer(HWND, UINT, UINT_PTR id, DWORD) {
    const auto found = ticks.find(id);
    if (found == ticks.end()) return;  // a WM_TIMER already queued when the timer was stopped
    // Copied first: the tick may destroy the timer, and with it this entry.
    const Tick tick = found->second;
    tick.fn(tick.context);
}

class Win32PollTimer final : public Ksl7PollTimer {
  public:
    explicit Win32PollTimer(UINT_PTR id) : id_(id) {}
    ~Win32PollTimer() override {
        KillTimer(nullptr, id_);
        ticks.erase(id_);
    }
    Win32PollTimer(const Win32PollTimer&) = delete;
    Win32PollTimer& operator=(const Win32PollTimer&) = delete;

  private:
    UINT_PTR id_;
};

}  // namespace

std::unique_ptr<Ksl7PollTimer> ksl7timer_Start(unsigned intervalMs, Ksl7TickFn tick,
                                               void* context) {
    // A thread that never used a window has no message loop that could dispatch the timer.
    if (!IsGUIThread(FALSE)) return nullptr;
    const UINT_PTR id = SetTimer(nullptr, 0, intervalMs, onTimer);
    if (id == 0) return nullptr;
    ticks[id] = Tick{tick, context};
    return std::make_unique<Win32PollTimer>(id);
}
