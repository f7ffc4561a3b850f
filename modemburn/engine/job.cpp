#include "job.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "failure_note.h"
#include "update.h"

namespace {

std::atomic<int32_t> abortAll{0};
std::atomic<ThreadStarter> threadStarter{thread_Start};

const char* const kResultTexts[] = {
    "Update successful",        "Handshake failure",
    "Aborted by user",          "Bad .HEX file",
    "Failure to verify update", "Timeout when trying to update device",
    "Unable to open .HEX file", "Unable to open port",
};

constexpr char kBlankCode[] = "     ";

void setTexts(PortJob* job, const char* code, const char* status) {
    std::snprintf(job->progressCode, sizeof job->progressCode, "%s", code);
    std::snprintf(job->statusText, sizeof job->statusText, "%s", status);
}

void setCodeWithNumber(PortJob* job, const char* format, int32_t number, const char* status) {
    std::snprintf(job->progressCode, sizeof job->progressCode, format, number);
    std::snprintf(job->statusText, sizeof job->statusText, "%s", status);
}

// What an event does to the job; called with the job's lock held.
void applyEvent(PortJob* job, ProgressEvent type, int32_t argument) {
    switch (type) {
        case PE_NO_ANSWER_YET:
            setTexts(job, "R    ", " ");
            break;
        case PE_HANDSHAKING:
            setCodeWithNumber(job, "H  %2.2d", argument, "Handshaking");
            break;
        case PE_HANDSHAKE_DONE:
            setTexts(job, "H 100", "Handshaking Done");
            break;
        case PE_PROGRAM_START:
            setTexts(job, "P  00", "Programming");
            break;
        case PE_BLOCK_DONE:
            if (argument == 100)
                setTexts(job, "P 100", "Programming");
            else
                setCodeWithNumber(job, "P  %2.2d", argument, "Programming");
            break;
        case PE_BLOCK_REJECTED:
            ++job->retryCount;
            break;
        case PE_PROGRAM_DONE:
            setTexts(job, "P 100", "Programming Done");
            break;
        case PE_NO_GO_AHEAD:
            ++job->noGoAheadCount;
            break;
        case PE_HEADER_FAILED:
            ++job->headerFailCount;
            break;
        case PE_DATA_FAILED:
            ++job->dataFailCount;
            break;
        default:
            break;  // only recorded as the last event
    }
}

// The counts front ends report, repeats included; called with the job's lock held.
void countExactly(PortJob* job, ProgressEvent type) {
    if (type == PE_BLOCK_DONE) ++job->blocksAcked;
    if (type == PE_BLOCK_REJECTED) ++job->refusals;
}

void workerEntry(void* job) {
    job_Worker(static_cast<PortJob*>(job));
}

}  // namespace

PortJob::~PortJob() {
    job_Wait(this);
}

void job_Init(PortJob* job, const char* portName, int32_t rate) {
    job->lastEvent = -1;
    job->lastArg = 0;
    job->lastData = 0;
    job->retryCount = job->noGoAheadCount = job->headerFailCount = job->dataFailCount = 0;
    job->blocksAcked = 0;
    job->refusals = 0;
    setTexts(job, kBlankCode, "");
    // A path too long for the record names no port: the job then ends "Unable to open port".
    job->portName[0] = '\0';
    if (portName != nullptr && std::strlen(portName) < sizeof job->portName)
        std::snprintf(job->portName, sizeof job->portName, "%s", portName);
    job->baudRate = rate;
    job->result.store(UR_RUNNING);
}

int job_Start(PortJob* job, ImageCopyPtr image, uint32_t options, bool handshakeOnly,
              bool bootCode) {
    job_Wait(job);  // a job runs once at a time
    {
        LockGuard hold(job->lock);
        job->lastEvent = 0;
        job->lastArg = 0;
        job->blocksAcked = 0;
        job->refusals = 0;
        setTexts(job, kBlankCode, kBlankCode);
    }
    job->image = std::move(image);
    job->options = options;
    job->handshakeOnly = handshakeOnly;
    job->bootCode = bootCode;
    job->failureDetail[0] = '\0';
    job->result.store(UR_RUNNING);
    if (threadStarter.load()(&job->thread, kWorkerStackSize, workerEntry, job)) return 1;
    // No worker will write the detail; a front end that ends the job by storing a result shows
    // this one.
    std::snprintf(job->failureDetail, sizeof job->failureDetail,
                  "the worker thread could not be created");
    return 0;
}

void job_Worker(PortJob* job) {
    const UpdateResult result = upd_UpdatePort(
        job->portName, job->image.get(), job->options, job->handshakeOnly, job->bootCode,
        &job->baudRate, &job->lastBlockAddress, job->firmwareVersion, job_OnEvent, job, &job->tap);
    if (result != UR_SUCCESS)
        std::snprintf(job->failureDetail, sizeof job->failureDetail, "%s", upd_FailureNote());
    // The worker's last write, a release: a front end that sees the result sees the detail too.
    job->result.store(result, std::memory_order_release);
}

int job_OnEvent(void* context, ProgressEvent type, int32_t argument, uintptr_t data) {
    auto* job = static_cast<PortJob*>(context);
    // Only this worker writes the last event, so the repeat test needs no lock; probing repeats
    // the same event for every byte it reads.
    if (type != job->lastEvent || argument != job->lastArg || data != job->lastData) {
        LockGuard hold(job->lock);
        job->lastEvent = type;
        job->lastArg = argument;
        job->lastData = data;
        countExactly(job, type);
        applyEvent(job, type, argument);
    } else if (type == PE_BLOCK_DONE || type == PE_BLOCK_REJECTED) {
        // A repeat changes no text, but it is one more block or refusal.
        LockGuard hold(job->lock);
        countExactly(job, type);
    }
    return abortAll.load() == 0 ? 1 : 0;
}

int32_t job_Result(PortJob* job) {
    return job->result.load();
}

int32_t job_Progress(PortJob* job) {
    LockGuard hold(job->lock);
    return job->lastArg;
}

const char* job_ResultTextFor(int32_t result) {
    if (result < UR_SUCCESS || result > UR_PORT_OPEN_FAILED) return "Unknown update error";
    return kResultTexts[result];
}

const char* job_FailureDetail(PortJob* job) {
    // While the worker runs the detail is its own; the acquire pairs with its release.
    return job->result.load(std::memory_order_acquire) == UR_RUNNING ? "" : job->failureDetail;
}

const char* job_ResultText(PortJob* job) {
    return job_ResultTextFor(job_Result(job));
}

JobSnapshot job_Snapshot(PortJob* job) {
    JobSnapshot s{};
    LockGuard hold(job->lock);
    s.progress = job->lastArg;
    s.result = job->result.load();
    std::memcpy(s.progressCode, job->progressCode, sizeof s.progressCode);
    std::memcpy(s.statusText, job->statusText, sizeof s.statusText);
    s.blocks = job->blocksAcked;
    s.phase = job_PhaseOf(job->lastEvent);
    s.lastEvent = job->lastEvent;
    s.lastData = job->lastData;
    s.retryCount = job->retryCount;
    s.refusals = job->refusals;
    return s;
}

JobPhase job_PhaseOf(int32_t eventType) {
    switch (eventType) {
        case PE_NO_ANSWER_YET:
        case PE_HANDSHAKING:
        case PE_HANDSHAKE_DONE:
            return JOB_PHASE_HANDSHAKE;
        case PE_PROGRAM_START:
        case PE_BLOCK_DONE:
        case PE_BLOCK_REJECTED:
        case PE_PROGRAM_DONE:
        case PE_NO_GO_AHEAD:
        case PE_HEADER_FAILED:
        case PE_DATA_FAILED:
            return JOB_PHASE_PROGRAMMING;
        default:
            return JOB_PHASE_NONE;
    }
}

void job_Wait(PortJob* job) {
    job->thread.join();
}

ThreadStarter job_SetThreadStarter(ThreadStarter starter) {
    return threadStarter.exchange(starter != nullptr ? starter : thread_Start);
}

void job_AbortAll() {
    abortAll.store(1);
}
bool job_AbortRequested() {
    return abortAll.load() != 0;
}
