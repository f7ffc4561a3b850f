/*
 * Stateless decisions over what the runner observed: retry selection, the next round, new devices,
 * one slot's step, device identity and exit status.
 */
#include "run_decisions.h"

#include "update_codes.h"

// Results {success, failure, failure} give {1, 2}.
std::vector<std::size_t> run_RetryPorts(const std::vector<int32_t>& lastResults) {
    std::vector<std::size_t> ports;
    for (std::size_t i = 0; i < lastResults.size(); ++i)
        if (lastResults[i] != UR_SUCCESS) ports.push_back(i);
    return ports;
}

bool run_AnotherRound(int attempt, int retries, bool stopped, std::size_t failedPorts) {
    // With retries 2, rounds 0 and 1 may be followed and round 2 may not: three rounds at most.
    return !stopped && attempt < retries && failedPorts > 0;
}

bool run_TakesNewDevices(bool stopped, bool logFailed) {
    return !stopped && !logFailed;
}

SlotStep run_SlotStep(const SlotLook& slot, bool takesNewDevices) {
    // An active slot is never restarted, whatever present says.
    if (slot.active) return slot.workerRunning ? SlotStep::Wait : SlotStep::Finish;
    if (slot.waitingGone) {
        if (!slot.present) return SlotStep::Gone;
        if (!slot.replaced) return SlotStep::Wait;
        // A replacement while new devices are refused only frees the slot; the newcomer is left
        // alone.
        return takesNewDevices ? SlotStep::Replaced : SlotStep::Gone;
    }
    return takesNewDevices && slot.present ? SlotStep::Start : SlotStep::Wait;
}

bool run_AnotherDevice(const SlotDevice& taken, const SlotDevice& now) {
    if (now.node.empty()) return false;
    if (now.node != taken.node) return true;
    // Without an identity on both sides, the same node counts as the same device.
    if (!taken.usb.present() || !now.usb.present()) return false;
    return now.usb.vendorId != taken.usb.vendorId || now.usb.productId != taken.usb.productId ||
           now.usb.serial != taken.usb.serial;
}

int run_ExitStatus(const RunEnding& e) {
    if (e.usageError) return kExitUsage;
    if (!e.station) {
        // A record that could not be written outranks a failed device, and a stop outranks
        // both: the run did not end by itself.
        if (e.hangUp) return kExitHangUp;
        if (e.interrupted) return kExitInterrupted;
    }
    if (e.logFailed) return kExitLogFailed;
    return e.deviceFailed ? kExitDeviceFailed : 0;
}
