// The console run's decisions as tables: retry rounds, station slots, exit status.
#include <gtest/gtest.h>

#include <vector>

#include "run_decisions.h"
#include "update_codes.h"

namespace {

TEST(RunDecisions, ARetryRoundTakesThePortsThatFailed) {
    const struct {
        std::vector<int32_t> results;
        std::vector<std::size_t> taken;
    } cases[] = {
        {{}, {}},
        {{UR_SUCCESS, UR_SUCCESS}, {}},
        {{UR_SUCCESS, UR_TIMEOUT, UR_SUCCESS, UR_VERIFY_FAILED}, {1, 3}},
        {{UR_PORT_OPEN_FAILED, UR_SUCCESS}, {0}},
        {{UR_ABORTED, UR_HANDSHAKE_FAILURE}, {0, 1}},
        {{UR_RUNNING}, {0}},  // a worker that never started
    };
    for (const auto& c : cases) EXPECT_EQ(run_RetryPorts(c.results), c.taken);
}

TEST(RunDecisions, AnotherRoundOnlyWhileRetriesAreLeftAndNothingStopped) {
    const struct {
        int attempt, retries;
        bool stopped;
        std::size_t failed;
        bool another;
    } cases[] = {
        {0, 0, false, 2, false},                           // no retries asked for
        {0, 1, false, 2, true},  {1, 1, false, 2, false},  // the one retry is spent
        {0, 3, false, 0, false},                           // nothing failed
        {0, 3, true, 2, false},                            // Ctrl-C
        {2, 3, false, 1, true},  {3, 3, false, 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_AnotherRound(c.attempt, c.retries, c.stopped, c.failed), c.another)
            << c.attempt << "/" << c.retries << (c.stopped ? " stopped" : "") << " " << c.failed;
}

TEST(RunDecisions, WhenAStationTakesASlotsNextDevice) {
    EXPECT_TRUE(run_TakesNewDevices(false, false));
    EXPECT_FALSE(run_TakesNewDevices(true, false));
    EXPECT_FALSE(run_TakesNewDevices(false, true));
    const struct {
        SlotLook slot;
        bool takesNew;
        SlotStep step;
    } cases[] = {
        // active, worker running, waiting for the device to go, present, replaced
        {{true, true, false, true}, true, SlotStep::Wait},      // updating
        {{true, true, false, false}, true, SlotStep::Wait},     // pulled out: the worker says
        {{true, false, false, true}, true, SlotStep::Finish},   // its update ended
        {{true, false, false, true}, false, SlotStep::Finish},  // also after a stop
        {{false, false, true, true}, true, SlotStep::Wait},     // updated, still on the slot
        {{false, false, true, false}, true, SlotStep::Gone},    // taken away
        {{false, false, true, false}, false, SlotStep::Gone},
        // Another docked between two looks: the last one went, the new one is updated.
        {{false, false, true, true, true}, true, SlotStep::Replaced},
        {{false, false, true, true, true}, false, SlotStep::Gone},   // stopping: none taken
        {{true, true, false, true, true}, true, SlotStep::Wait},     // swapped while updating
        {{true, false, false, true, true}, true, SlotStep::Finish},  // its update's end first
        {{false, false, false, true}, true, SlotStep::Start},        // the next device
        {{false, false, false, true}, false, SlotStep::Wait},        // stopping: none taken
        {{false, false, false, false}, true, SlotStep::Wait},        // an empty slot
    };
    for (const auto& c : cases) {
        const SlotLook& s = c.slot;
        EXPECT_EQ(run_SlotStep(s, c.takesNew), c.step)
            << s.active << s.workerRunning << s.waitingGone << s.present << s.replaced
            << " takes new " << c.takesNew;
    }
}

// Another device by what the system shows of it: its node, and on the same node its adapter.
TEST(RunDecisions, AnotherDeviceByItsNodeOrAdapter) {
    const UsbIdentity adapter{"0403", "6001", "A1B2", "ftdi_sio"};
    const UsbIdentity otherSerial{"0403", "6001", "C3D4", "ftdi_sio"};
    const UsbIdentity otherProduct{"0403", "6015", "A1B2", "ftdi_sio"};
    const struct {
        const char* name;
        SlotDevice taken, now;
        bool another;
    } cases[] = {
        {"the same node", {"/dev/pts/3", {}}, {"/dev/pts/3", {}}, false},
        {"another node", {"/dev/pts/3", {}}, {"/dev/pts/4", {}}, true},
        {"the same adapter", {"/dev/ttyUSB0", adapter}, {"/dev/ttyUSB0", adapter}, false},
        {"another serial number on the node",
         {"/dev/ttyUSB0", adapter},
         {"/dev/ttyUSB0", otherSerial},
         true},
        {"another product on the node",
         {"/dev/ttyUSB0", adapter},
         {"/dev/ttyUSB0", otherProduct},
         true},
        // What could not be read tells nothing.
        {"no identity read now", {"/dev/ttyUSB0", adapter}, {"/dev/ttyUSB0", {}}, false},
        {"the node not resolved now", {"/dev/ttyUSB0", adapter}, {"", {}}, false},
        {"none when taken, one now", {"", {}}, {"/dev/ttyUSB0", adapter}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(run_AnotherDevice(c.taken, c.now), c.another) << c.name;
}

TEST(RunDecisions, ExitStatusFollowsItsOrder) {
    const struct {
        const char* name;
        RunEnding ending;
        int status;
    } cases[] = {
        {"all updated", {}, 0},
        {"a device failed", {.deviceFailed = true}, 1},
        {"a record lost", {.logFailed = true}, 3},
        {"a record lost and a device failed", {.logFailed = true, .deviceFailed = true}, 3},
        {"Ctrl-C", {.interrupted = true, .deviceFailed = true}, 130},
        {"Ctrl-C with a record lost", {.interrupted = true, .logFailed = true}, 130},
        {"hang-up", {.hangUp = true}, 129},
        {"hang-up among other signals", {.hangUp = true, .interrupted = true}, 129},
        {"hang-up, record lost, device failed",
         {.hangUp = true, .logFailed = true, .deviceFailed = true},
         129},
        {"bad usage", {.usageError = true, .hangUp = true, .logFailed = true}, 2},
        {"station stopped", {.station = true, .interrupted = true}, 0},
        {"station hung up with a failed device",
         {.station = true, .hangUp = true, .deviceFailed = true},
         1},
        {"station stopped with a record lost",
         {.station = true,
          .hangUp = true,
          .interrupted = true,
          .logFailed = true,
          .deviceFailed = true},
         3},
        {"station bad usage", {.usageError = true, .station = true}, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(run_ExitStatus(c.ending), c.status) << c.name;
}

}  // namespace
