// job_AbortAll reaches the waits of a running job: the job ends with "Aborted by user" soon
// after it, not when the protocol wait runs out. The abort flag is process-wide and never
// cleared, so this program holds this one test.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine_fixture.h"
#include "job.h"
#include "serial.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(JobAbort, AJobWaitingForTheGoAheadEndsSoonAfterAbortAll) {
    ModemBench bench;
    ImageBytes image;
    addBytes(&image, 0, 2 * 4096, 3);
    const std::string hex = bench.hexPath("image.hex");
    writeHexFile(hex, image);
    ModemPortOptions o;
    o.noGoAheadBlock = 2;  // block 2 waits 10 s for its "G"
    bench.add(1, o);
    ASSERT_TRUE(bench.start()) << bench.sim.error();

    PortJob job;
    job_Init(&job, comPath(1).c_str(), 115200);
    ASSERT_EQ(job_Start(&job, hex.c_str(), OPT_WIZARD_DEFAULT, false, false), 1);
    const auto giveUp = Clock::now() + std::chrono::seconds(20);
    while (bench.sim.report(1).log.find("no G (fault)") == std::string::npos &&
           Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto abortedAt = Clock::now();
    job_AbortAll();
    job_Wait(&job);
    const auto lateMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - abortedAt).count();

    EXPECT_EQ(job_Result(&job), UR_ABORTED);
    EXPECT_STREQ(job_ResultText(&job), "Aborted by user");
    EXPECT_LT(lateMs, 300) << "the job ended " << lateMs << " ms after the abort";
    EXPECT_EQ(bench.sim.report(1).blocksAccepted, 1) << bench.sim.exchangeLog(1);
    SerialPort again;
    EXPECT_EQ(urs_OpenPort(&again, comPath(1).c_str()), URS_SUCCESS) << "the job let its port go";
}

}  // namespace
