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
        // active, worker running, waiting for the device to go, present
        {{true, true, false, true}, true, SlotStep::Wait},      // updating
        {{true, true, false, false}, true, SlotStep::Wait},     // pulled out: the worker says
        {{true, false, false, true}, true, SlotStep::Finish},   // its update ended
        {{true, false, false, true}, false, SlotStep::Finish},  // also after a stop
        {{false, false, true, true}, true, SlotStep::Wait},     // updated, still on the slot
        {{false, false, true, false}, true, SlotStep::Gone},    // taken away
        {{false, false, true, false}, false, SlotStep::Gone},
        {{false, false, false, true}, true, SlotStep::Start},  // the next device
        {{false, false, false, true}, false, SlotStep::Wait},  // stopping: none taken
        {{false, false, false, false}, true, SlotStep::Wait},  // an empty slot
    };
    for (const auto& c : cases) {
        const SlotLook& s = c.slot;
        EXPECT_EQ(run_SlotStep(s, c.takesNew), c.step)
            << s.active << s.workerRunning << s.waitingGone << s.present << " takes new "
            << c.takesNew;
    }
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
