// The console run's decisions as plain functions: which ports a retry round takes, what a
// station does with a slot, and the exit status. The runner looks at the jobs, the slots, the
// stop requests and the log, hands what it saw to these, and carries out what they say, so the
// decisions are tested as tables without devices, threads or a clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "port_info.h"

// Which ports a retry round takes: those whose last attempt did not succeed, in their order
// (indexes into lastResults, one update result per port).
std::vector<std::size_t> run_RetryPorts(const std::vector<int32_t>& lastResults);

// Whether another round follows the one that ended: not after a stop, not once the retries
// asked for are spent (attempt counts from 0), and not when every port succeeded.
bool run_AnotherRound(int attempt, int retries, bool stopped, std::size_t failedPorts);

// Whether a station takes a new device: not once a stop came, nor once a record could not be
// written (a line that must be traced stops).
bool run_TakesNewDevices(bool stopped, bool logFailed);

// What a station does with one slot on one look.
struct SlotLook {
    bool active = false;         // an update was started on it and not yet reported
    bool workerRunning = false;  // that update's worker has not ended
    bool waitingGone = false;    // its device was updated and is still to be taken away
    bool present = false;        // a device is on the slot (its path exists)
    // The device there is not the one updated: the way to it was made again since the update
    // took it (another was docked between two looks), or it shows another node or adapter.
    bool replaced = false;
};
enum class SlotStep {
    Wait,      // nothing to do on this look
    Finish,    // the update ended: report and record it, then wait for the device to go
    Gone,      // the updated device was taken away: the slot is free
    Replaced,  // it was taken away and another is there: the slot is free, update the new one
    Start,     // a new device is there: update it
};
SlotStep run_SlotStep(const SlotLook& slot, bool takesNewDevices);

// The device a station sees on a slot: the node behind its path (empty when the path leads to
// none) and the USB identity of that node.
struct SlotDevice {
    std::string node;
    UsbIdentity usb;
};
// Whether the device now on a slot is another than the one an update took there: another node,
// or on the same node another USB adapter (maker, product or serial number). What could not be
// read tells nothing: a node's attributes (owner, mode, times) are never asked.
bool run_AnotherDevice(const SlotDevice& taken, const SlotDevice& now);

// How a run ended, for its exit status.
struct RunEnding {
    bool usageError = false;    // bad usage or a mistake of the host: nothing started
    bool station = false;       // for a station a stop is its normal end
    bool hangUp = false;        // a SIGHUP came (the terminal closed, the session dropped)
    bool interrupted = false;   // Ctrl-C or SIGTERM came
    bool logFailed = false;     // a record could not be written
    bool deviceFailed = false;  // some port's (or device's) last attempt failed
};
// The first that applies: 2 bad usage; 129 a hang-up, also among other signals; 130 Ctrl-C or
// SIGTERM; 3 a lost record; 1 a failed device; 0. A station's stop is no failure: it ends 3, 1
// or 0.
int run_ExitStatus(const RunEnding& ending);

constexpr int kExitUsage = 2;
constexpr int kExitHangUp = 129;
constexpr int kExitInterrupted = 130;
constexpr int kExitLogFailed = 3;
constexpr int kExitDeviceFailed = 1;
