// Serves a ScanDevice on a pseudo-terminal, on a thread of its own, until stopped.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "scan_device.h"

class PtyPair;

class ScanSim {
  public:
    explicit ScanSim(ScanScenario scenario);
    ~ScanSim();  // stops
    ScanSim(const ScanSim&) = delete;
    ScanSim& operator=(const ScanSim&) = delete;

    const std::string& slavePath() const;  // what the host opens
    void start();
    void stop();
    void run();  // serves on the calling thread until requestStop()
    void requestStop() { stopping_ = true; }

    // A copy of the device's state, taken under the lock.
    template <typename F>
    auto inspect(F f) {
        std::lock_guard lock(mutex_);
        return f(device_, elapsedMs());
    }
    std::string reportJson();  // requests, clears, ends, packets left, clock

  private:
    long elapsedMs() const;

    std::unique_ptr<PtyPair> pty_;
    int slaveHold_ = -1;  // kept open so the master sees no hang-up between host sessions
    ScanDevice device_;
    std::mutex mutex_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    long startNs_ = 0;
};
