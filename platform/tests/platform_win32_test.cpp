// The Windows platform files: COM device paths, the clock, locks and worker stacks.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "com_name.h"
#include "mono_clock.h"
#include "threads.h"

namespace {

TEST(ComSystemPathWin32, IsTheDevicePathItself) {
    EXPECT_EQ(com_SystemPath(1), "\\\\.\\COM1");
    EXPECT_EQ(com_SystemPathForDevice("\\\\.\\COM12"), "\\\\.\\COM12");
    EXPECT_EQ(com_SystemPath(0), "");
}

TEST(MonoClockWin32, CountsMillisecondsAcrossASleep) {
    const MonoTime before = clock_Now();
    EXPECT_NE(before.sec, 0);
    EXPECT_LT(before.ms, 1000);
    Sleep(200);
    const int32_t elapsed = clock_MsBetween(before, clock_Now());
    EXPECT_GE(elapsed, 150);
    EXPECT_LT(elapsed, 2000);
}

struct StackProbe {
    ULONG_PTR low = 0, high = 0;
};

void probeStack(void* raw) {
    auto* probe = static_cast<StackProbe*>(raw);
    GetCurrentThreadStackLimits(&probe->low, &probe->high);
}

ULONG_PTR reservedStack(std::size_t requested) {
    StackProbe probe;
    ThreadHandle thread;
    EXPECT_TRUE(thread_Start(&thread, requested, probeStack, &probe));
    thread.join();
    return probe.high - probe.low;
}

TEST(ThreadsWin32, WorkerGetsTheStackItAskedFor) {
    // The request is the whole reserve, rounded up to the system's granule (64 KiB on Windows;
    // Wine raises every reserve to 1 MiB). Taken as a first commit instead, it would leave the
    // reserve at the program's default, which MinGW sets to 2 MiB.
    const ULONG_PTR small = reservedStack(12000);
    const ULONG_PTR large = reservedStack(4u << 20);
    EXPECT_GE(small, 12000u);
    EXPECT_LE(small, 1u << 20);
    EXPECT_GE(large, 4u << 20);
}

struct Counter {
    Lock lock;
    int value = 0;
};

void addMany(void* raw) {
    auto* counter = static_cast<Counter*>(raw);
    for (int i = 0; i < 2000; ++i) {
        LockGuard hold(counter->lock);
        int v = counter->value;
        if (i % 100 == 0) Sleep(0);
        counter->value = v + 1;
    }
}

TEST(ThreadsWin32, LockKeepsWorkersApart) {
    Counter counter;
    ThreadHandle a, b;
    ASSERT_TRUE(thread_Start(&a, 12000, addMany, &counter));
    ASSERT_TRUE(thread_Start(&b, 12000, addMany, &counter));
    a.join();
    b.join();
    EXPECT_EQ(counter.value, 4000);
}

TEST(ThreadsWin32, StartingAgainJoinsThePreviousWorker) {
    std::atomic<int> runs{0};
    auto bump = [](void* raw) {
        Sleep(50);
        static_cast<std::atomic<int>*>(raw)->fetch_add(1);
    };
    ThreadHandle thread;
    ASSERT_TRUE(thread_Start(&thread, 12000, bump, &runs));
    ASSERT_TRUE(thread_Start(&thread, 12000, bump, &runs));
    EXPECT_EQ(runs.load(), 1);
    thread.join();
    EXPECT_FALSE(thread.valid());
    EXPECT_EQ(runs.load(), 2);
}

}  // namespace
