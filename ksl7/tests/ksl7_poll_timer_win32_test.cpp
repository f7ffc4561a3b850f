// The automatic mode's timer on Windows: ticks come from the calling thread's message loop.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

#include "ksl7_poll_timer.h"

namespace {

struct Ticks {
    int count = 0;
    DWORD thread = 0;
    int stopAfter = 0;  // destroy the timer from inside this tick
    std::unique_ptr<Ksl7PollTimer>* timer = nullptr;
};

void onTick(void* raw) {
    auto* t = static_cast<Ticks*>(raw);
    ++t->count;
    t->thread = GetCurrentThreadId();
    if (t->stopAfter != 0 && t->count == t->stopAfter) t->timer->reset();
}

// Runs this thread's message loop for about ms.
void pumpMessages(int ms) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
    while (GetTickCount64() < end) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

bool underWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

DWORD WINAPI startWithoutLoop(LPVOID out) {
    auto timer = ksl7timer_Start(50, onTick, nullptr);
    *static_cast<DWORD*>(out) = timer ? 1 : 0;
    return 0;
}

TEST(PollTimerWin32, RefusesAThreadWithoutAMessageLoop) {
    if (underWine()) GTEST_SKIP() << "Wine's IsGUIThread says yes for every thread";
    DWORD result = 1;
    // A fresh worker thread has never touched a window.
    HANDLE worker = CreateThread(nullptr, 0, startWithoutLoop, &result, 0, nullptr);
    ASSERT_NE(worker, nullptr);
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
    EXPECT_EQ(result, 0u);
}

TEST(PollTimerWin32, TicksOnTheStartingThreadUntilDestroyed) {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // gives this thread its message queue
    IsGUIThread(TRUE);
    Ticks ticks;
    auto timer = ksl7timer_Start(50, onTick, &ticks);
    ASSERT_TRUE(timer);
    pumpMessages(600);
    EXPECT_GE(ticks.count, 3);
    EXPECT_EQ(ticks.thread, GetCurrentThreadId());
    timer.reset();
    const int before = ticks.count;
    pumpMessages(300);
    EXPECT_EQ(ticks.count, before);
}

TEST(PollTimerWin32, MayBeDestroyedFromItsOwnTick) {
    IsGUIThread(TRUE);
    Ticks ticks;
    std::unique_ptr<Ksl7PollTimer> timer = ksl7timer_Start(30, onTick, &ticks);
    ASSERT_TRUE(timer);
    ticks.stopAfter = 2;
    ticks.timer = &timer;
    pumpMessages(500);
    EXPECT_EQ(ticks.count, 2);
    EXPECT_FALSE(timer);
}

}  // namespace
