// One port's update job: the record a front end keeps per COM port, its worker thread, and the
// progress callback that turns engine events into a progress code and a status text.
//
// Order of calls from a front end: job_Init once per port; optionally change baudRate;
// job_Start; then job_Snapshot (or job_Progress / job_Result) as often as it likes while
// job_Result is UR_RUNNING; job_AbortAll to stop every job; job_ResultText at the end.
#pragma once

#include <atomic>
#include <cstdint>

#include "image_copy.h"
#include "serial.h"
#include "threads.h"
#include "update_codes.h"

struct PortJob {
    // Guarded by lock (written by the worker through job_OnEvent).
    int32_t lastEvent = -1;
    int32_t lastArg = 0;
    uintptr_t lastData = 0;
    int32_t retryCount = 0;
    int32_t noGoAheadCount = 0;
    int32_t headerFailCount = 0;
    int32_t dataFailCount = 0;
    // Blocks the modem acknowledged in this run, each counted once: every PE_BLOCK_DONE, even
    // one that repeats the event before it.
    int32_t blocksAcked = 0;
    // Refusals ("ERROR" verdicts) in this run, each counted: retryCount misses a refusal that
    // repeats the one before it.
    int32_t refusals = 0;
    char progressCode[21] = {};
    char statusText[21] = {};
    Lock lock;

    char portName[24] = {};  // "\\.\COM<n>"; shown from its fifth character on
    ImageCopyPtr image;      // the run's checked copy, shared by every job of the run
    uint32_t options = 0;
    std::atomic<int32_t> result{UR_RUNNING};  // written once by the worker, at its end
    // Owned by the worker between job_Start and the result.
    int32_t baudRate = 0;
    int32_t lastBlockAddress = 0;
    char firmwareVersion[24] = {};
    char failureDetail[160] =
        {};  // why the job failed, in words for logs; written by the worker before result
    ThreadHandle thread;
    bool handshakeOnly = false;
    bool bootCode = false;
    // What crosses the line is told here (a front end's trace); set before job_Start, used by
    // the worker until its result.
    LineTap tap;

    PortJob() = default;
    ~PortJob();  // waits for a running worker: a job never outlives its thread
    PortJob(const PortJob&) = delete;
    PortJob& operator=(const PortJob&) = delete;
};

// Which part of the update the last event belongs to; the progress value starts again at 0
// when programming starts.
enum JobPhase : int32_t {
    JOB_PHASE_NONE = 0,  // no event yet in this run
    JOB_PHASE_HANDSHAKE = 1,
    JOB_PHASE_PROGRAMMING = 2,
};

// A consistent copy of what a front end shows, taken under the job's lock.
struct JobSnapshot {
    int32_t progress;  // lastArg
    int32_t result;
    char progressCode[21];
    char statusText[21];
    int32_t blocks;  // blocksAcked
    JobPhase phase;
    int32_t lastEvent;  // -1 before the first event of a run
    uintptr_t lastData;
    int32_t retryCount;
    int32_t refusals;
};

constexpr int kWorkerStackSize = 12000;

// Prepares a job once. A device path longer than portName can hold is kept empty, so the job
// ends with UR_PORT_OPEN_FAILED when started.
void job_Init(PortJob* job, const char* portName, int32_t rate);
// Resets the run fields and starts the worker, which sends from image (the run's copy, shared
// by every job of the run). 1 when the worker exists, 0 when it could not be created (result
// then stays UR_RUNNING).
int job_Start(PortJob* job, ImageCopyPtr image, uint32_t options, bool handshakeOnly,
              bool bootCode);
void job_Worker(PortJob* job);
// The progress callback (context is the PortJob). Nonzero to go on, 0 once job_AbortAll ran.
int job_OnEvent(void* context, ProgressEvent type, int32_t argument, uintptr_t data);

int32_t job_Result(PortJob* job);
int32_t job_Progress(PortJob* job);
const char* job_ResultText(PortJob* job);
const char* job_ResultTextFor(int32_t result);
// Why the job failed, in words for logs (the phase, the block, the step or the image line); empty
// while the result is UR_RUNNING and after a success. The result text stays the verdict; this
// explains it. When job_Start gave 0 it reads "the worker thread could not be created" once the
// front end has stored a result for the job.
const char* job_FailureDetail(PortJob* job);
JobSnapshot job_Snapshot(PortJob* job);
// The phase an event type belongs to.
JobPhase job_PhaseOf(int32_t eventType);
// Waits until the job's worker (if any) has ended.
void job_Wait(PortJob* job);

// How job_Start creates a worker: thread_Start unless replaced. Returns the one it replaces.
// A seam for tests of what a front end shows when no worker can be created.
using ThreadStarter = bool (*)(ThreadHandle* handle, std::size_t stackSize, void (*routine)(void*),
                               void* argument);
ThreadStarter job_SetThreadStarter(ThreadStarter starter);

// Asks every job of the process to stop at its next event. Never cleared.
void job_AbortAll();
bool job_AbortRequested();
