// Waits in tests: a condition polled until it holds, or until a deadline long enough for a
// loaded machine. A passing test waits only as long as its condition takes, so the deadline can
// be generous; no fixed sleep decides a result.
#pragma once

#include <chrono>
#include <thread>

inline constexpr std::chrono::milliseconds kTestWait{30000};

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = kTestWait) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
