// Plain-logic parts of the engine: the reply matcher and what events do to a job.
#include <gtest/gtest.h>

#include <string>

#include "handshake.h"
#include "job.h"
#include "program.h"

namespace {

// Index (from 1) of the byte at which the matcher first completes, 0 if never.
int completesAt(const char* pattern, const std::string& stream) {
    ReplyMatcher m;
    rm_Init(&m, pattern);
    for (std::size_t i = 0; i < stream.size(); ++i)
        if (rm_Feed(&m, static_cast<unsigned char>(stream[i]))) return static_cast<int>(i) + 1;
    return 0;
}

TEST(ReplyMatcher, CompletesExactlyWhereTheStreamFirstEndsWithThePattern) {
    const struct {
        const char* pattern;
        std::string stream;
        int at;
    } cases[] = {
        {"OK\r\n", "OK\r\n", 4},
        {"OK\r\n", "ERROK\r\n", 7},         // E R R O K CR LF
        {"ERROR\r\n", "ERRERROR\r\n", 10},  // fallback after a broken run
        {"ERROR\r\n", "ERROK\r\n", 0},
        {"OK\r\n", "OK\r", 0},  // no LF: no reply
        {"OK\r\n", "OOK\r\n", 5},
        {"OK\r\n", "ATFLP\rOK\r\n", 10},  // an echo before the verdict
        {"OK\r\n", std::string("\0OK\r\n", 5), 5},
        {"ERROR\r\n", "EERROR\r\n", 8},
        {"ERROR\r\n", "ERRORERROR\r\n", 12},
        {"ABAC", "ABABAC", 6},  // a fallback that keeps part of the match
    };
    for (const auto& c : cases)
        EXPECT_EQ(completesAt(c.pattern, c.stream), c.at) << c.pattern << " in " << c.stream;
}

TEST(ReplyMatcher, StaysCompleteOnceSeen) {
    ReplyMatcher m;
    rm_Init(&m, "OK\r\n");
    for (char c : std::string("OK\r\n")) rm_Feed(&m, c);
    EXPECT_EQ(rm_Feed(&m, 'x'), 1);
}

TEST(JobEvents, ProgressCodesAndStatusTexts) {
    const struct {
        ProgressEvent type;
        int32_t argument;
        const char* code;
        const char* status;
    } cases[] = {
        {PE_NO_ANSWER_YET, 0, "R    ", " "},
        {PE_HANDSHAKING, 0, "H  00", "Handshaking"},
        {PE_HANDSHAKING, 50, "H  50", "Handshaking"},
        {PE_HANDSHAKE_DONE, 0, "H 100", "Handshaking Done"},
        {PE_PROGRAM_START, 0, "P  00", "Programming"},
        {PE_BLOCK_DONE, 7, "P  07", "Programming"},
        {PE_BLOCK_DONE, 42, "P  42", "Programming"},
        {PE_BLOCK_DONE, 100, "P 100", "Programming"},
        {PE_PROGRAM_DONE, 100, "P 100", "Programming Done"},
    };
    for (const auto& c : cases) {
        PortJob job;
        job_Init(&job, "\\\\.\\COM1", 115200);
        EXPECT_EQ(job_OnEvent(&job, c.type, c.argument, 0), 1);
        JobSnapshot s = job_Snapshot(&job);
        EXPECT_STREQ(s.progressCode, c.code) << "event " << c.type << " " << c.argument;
        EXPECT_STREQ(s.statusText, c.status) << "event " << c.type << " " << c.argument;
        EXPECT_EQ(s.progress, c.argument);
    }
}

TEST(JobEvents, FailureEventsCountAndLeaveTheTextsAlone) {
    PortJob job;
    job_Init(&job, "\\\\.\\COM1", 115200);
    job_OnEvent(&job, PE_BLOCK_DONE, 30, 0x1000);
    const ProgressEvent types[] = {PE_BLOCK_REJECTED, PE_NO_GO_AHEAD, PE_HEADER_FAILED,
                                   PE_DATA_FAILED};
    for (ProgressEvent t : types) job_OnEvent(&job, t, 30 + t, 0x2000);
    job_OnEvent(&job, PE_BLOCK_REJECTED, 0, 0);
    job_OnEvent(&job, PE_BLOCK_REJECTED, 0, 0);  // a repeat is dropped
    JobSnapshot s = job_Snapshot(&job);
    EXPECT_EQ(s.refusals, 3) << "the exact count keeps the repeat";
    EXPECT_STREQ(s.progressCode, "P  30");
    EXPECT_STREQ(s.statusText, "Programming");
    EXPECT_EQ(s.retryCount, 2);
    EXPECT_EQ(s.lastEvent, PE_BLOCK_REJECTED);
    EXPECT_EQ(s.lastData, 0u);
    EXPECT_EQ(job.noGoAheadCount, 1);
    EXPECT_EQ(job.headerFailCount, 1);
    EXPECT_EQ(job.dataFailCount, 1);
}

// Front ends report the acknowledged blocks from this count, so it must miss none: not a block
// whose event repeats the one before it, not the ones a reader polling now and then skips over.
TEST(JobEvents, EveryAcknowledgedBlockIsCountedOnceAndEachEventHasItsPhase) {
    PortJob job;
    job_Init(&job, "\\\\.\\COM1", 115200);
    const struct {
        ProgressEvent type;
        int32_t argument;
        uintptr_t data;
        int32_t blocks;  // acknowledged after the event
        JobPhase phase;
    } steps[] = {
        {PE_HANDSHAKING, 0, 0, 0, JOB_PHASE_HANDSHAKE},
        {PE_NO_ANSWER_YET, 0, 0, 0, JOB_PHASE_HANDSHAKE},
        {PE_HANDSHAKING, 50, 0, 0, JOB_PHASE_HANDSHAKE},
        {PE_HANDSHAKE_DONE, 0, 0, 0, JOB_PHASE_HANDSHAKE},
        {PE_PROGRAM_START, 0, 0, 0, JOB_PHASE_PROGRAMMING},
        {PE_BLOCK_DONE, 0, 0, 1, JOB_PHASE_PROGRAMMING},  // same argument and data as before
        {PE_BLOCK_DONE, 0, 0, 2, JOB_PHASE_PROGRAMMING},  // a repeat: dropped, still counted
        {PE_BLOCK_REJECTED, 0, 0, 2, JOB_PHASE_PROGRAMMING},
        {PE_BLOCK_DONE, 40, 0x1000, 3, JOB_PHASE_PROGRAMMING},
        {PE_NO_GO_AHEAD, 40, 0x2000, 3, JOB_PHASE_PROGRAMMING},
        {PE_PROGRAM_DONE, 100, 0x1000, 3, JOB_PHASE_PROGRAMMING},
    };
    EXPECT_EQ(job_Snapshot(&job).phase, JOB_PHASE_NONE);
    for (const auto& step : steps) {
        job_OnEvent(&job, step.type, step.argument, step.data);
        const JobSnapshot s = job_Snapshot(&job);
        EXPECT_EQ(s.blocks, step.blocks) << "after event " << step.type;
        EXPECT_EQ(s.phase, step.phase) << "after event " << step.type;
    }
    ASSERT_EQ(job_Start(&job, ImageCopy::load("none.hex"), OPT_WIZARD_DEFAULT, false, false), 1);
    job_Wait(&job);
    EXPECT_EQ(job_Snapshot(&job).blocks, 0) << "a new run counts from 0";
}

TEST(JobEvents, FirstEventAfterStartIsRecordedEvenIfItRepeatsTheLastRun) {
    PortJob job;
    job_Init(&job, "\\\\.\\COM0", 115200);  // no such port: the run ends at once
    const ProgressEvent unnamed{0};         // no event of the engine's, but a number all the same
    job_OnEvent(&job, unnamed, 0, 0);       // what a previous run might have left
    job_OnEvent(&job, PE_HANDSHAKING, 0, 0);
    ASSERT_EQ(job_Start(&job, ImageCopy::load("none.hex"), OPT_WIZARD_DEFAULT, false, false), 1);
    job_Wait(&job);
    EXPECT_EQ(job_Result(&job), UR_PORT_OPEN_FAILED);
    EXPECT_EQ(job.lastEvent, 0);
    EXPECT_STREQ(job_Snapshot(&job).progressCode, "     ");
    job_OnEvent(&job, unnamed, 0, 0);  // equals the reset last event: dropped
    job_OnEvent(&job, PE_HANDSHAKING, 0, 0);
    EXPECT_STREQ(job_Snapshot(&job).progressCode, "H  00");
}

TEST(JobResults, TextsOfEveryCode) {
    const struct {
        int32_t result;
        const char* text;
    } cases[] = {{-1, "Unknown update error"},
                 {0, "Update successful"},
                 {1, "Handshake failure"},
                 {2, "Aborted by user"},
                 {3, "Bad .HEX file"},
                 {4, "Failure to verify update"},
                 {5, "Timeout when trying to update device"},
                 {6, "Unable to open .HEX file"},
                 {7, "Unable to open port"},
                 {8, "Unknown update error"}};
    for (const auto& c : cases) {
        PortJob job;
        job_Init(&job, "\\\\.\\COM1", 115200);
        job.result = c.result;
        EXPECT_STREQ(job_ResultText(&job), c.text) << c.result;
    }
}

TEST(JobInit, APathTooLongForTheRecordNamesNoPort) {
    PortJob job;
    job_Init(&job, "\\\\.\\COM123456789012345678", 57600);
    EXPECT_STREQ(job.portName, "");
    EXPECT_EQ(job.baudRate, 57600);
    EXPECT_EQ(job_Result(&job), UR_RUNNING);
    ASSERT_EQ(job_Start(&job, ImageCopy::load("x.hex"), OPT_WIZARD_DEFAULT, false, false), 1);
    job_Wait(&job);
    EXPECT_EQ(job_Result(&job), UR_PORT_OPEN_FAILED);
}

// Replaces how workers are created for one test, and puts the real way back after it.
class StarterFor {
  public:
    explicit StarterFor(ThreadStarter starter) : previous_(job_SetThreadStarter(starter)) {}
    ~StarterFor() { job_SetThreadStarter(previous_); }
    StarterFor(const StarterFor&) = delete;
    StarterFor& operator=(const StarterFor&) = delete;

  private:
    ThreadStarter previous_;
};

bool noThread(ThreadHandle*, std::size_t, void (*)(void*), void*) {
    return false;
}

TEST(JobStart, AWorkerThatCannotBeCreatedLeavesTheJobRunningAndSaysWhy) {
    PortJob job;
    job_Init(&job, "\\\\.\\COM0", 115200);
    {
        StarterFor failing(noThread);
        EXPECT_EQ(job_Start(&job, ImageCopy::load("x.hex"), OPT_WIZARD_DEFAULT, false, false), 0);
    }
    EXPECT_FALSE(job.thread.valid());
    EXPECT_EQ(job_Result(&job), UR_RUNNING);
    EXPECT_STREQ(job_FailureDetail(&job), "") << "nothing while the result is running";
    job.result = UR_PORT_OPEN_FAILED;  // a front end that counts the job as failed
    EXPECT_STREQ(job_FailureDetail(&job), "the worker thread could not be created");

    // With workers back, the next start runs and its own failure replaces the detail.
    ASSERT_EQ(job_Start(&job, ImageCopy::load("x.hex"), OPT_WIZARD_DEFAULT, false, false), 1);
    job_Wait(&job);
    EXPECT_EQ(job_Result(&job), UR_PORT_OPEN_FAILED);
    EXPECT_STRNE(job_FailureDetail(&job), "the worker thread could not be created");
    EXPECT_STRNE(job_FailureDetail(&job), "");
}

TEST(ProgressPercent, LargeFilesDoNotOverflow) {
    const struct {
        int64_t position, size;
        int32_t percent;
    } cases[] = {{500, 1000, 50},
                 {0, 1000, 0},
                 {1000, 1000, 100},
                 {30000000, 60000000, 50},  // position * 100 exceeds 32 bits
                 {2000000000, 2000000000, 100},
                 {5, 0, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(upd_PercentOf(c.position, c.size), c.percent) << c.position << "/" << c.size;
}

}  // namespace

// A stop lasts for the whole process, as a program stops once: this test comes last, so that
// the others see no stop where the whole file runs in one process (under Wine).
TEST(JobAbortAll, MakesEveryCallbackAnswerStopIncludingRepeats) {
    PortJob job;
    job_Init(&job, "\\\\.\\COM1", 115200);
    EXPECT_EQ(job_OnEvent(&job, PE_HANDSHAKING, 0, 0), 1);
    job_AbortAll();
    EXPECT_EQ(job_OnEvent(&job, PE_HANDSHAKING, 0, 0), 0);
    EXPECT_EQ(job_OnEvent(&job, PE_BLOCK_DONE, 5, 0), 0);
    EXPECT_TRUE(job_AbortRequested());
}
