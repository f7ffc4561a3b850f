// --trace DIR: what a port's loader answered, one file per port, for when a modem fails in the
// field. Each attempt appends a header line (time, attempt, device) and then one line per run of
// bytes in one direction: the time since the attempt's start in ms, ">" host to modem or "<"
// modem to host, and the bytes (printable ones as text, the others and "\" as \xNN). A data
// block is one line: its number, address, length and checksum.
//
// A trace that cannot be written stops tracing that attempt and says so (failed, problem); it
// never stops or changes an update.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "serial.h"

// The trace files' names, one per port in the order given: "COM3" for -p 3, the last part of the
// path for --device; a name that repeats gets "-2", "-3"... so that no two ports share a file.
std::vector<std::string> cli_TraceNames(const std::vector<std::string>& portNames);

// The lines of a trace (without their line end).
std::string cli_TraceHeader(const std::string& utcTime, int attempt, const std::string& device);
std::string cli_TraceBytes(int64_t ms, LineDirection direction, const std::string& bytes);
std::string cli_TraceBlock(int64_t ms, int32_t number, int32_t address, int32_t length,
                           int32_t checksum);

// One port's trace file. begin and end on the thread that runs the port's job, around it (before
// job_Start, after the job's result); the tap is called on the worker in between.
class PortTrace {
  public:
    PortTrace() = default;
    ~PortTrace() { end(); }
    PortTrace(const PortTrace&) = delete;
    PortTrace& operator=(const PortTrace&) = delete;

    // Opens path for appending and writes the header. False when it cannot (problem says why).
    bool begin(const std::string& path, const std::string& header);
    // The last bytes, and the file closed. False when the open trace could not be written
    // whole; true when none was open.
    bool end();
    // For the job: empty while no trace is open.
    LineTap tap();
    // Set (once) by the worker when a write failed; problem() is then safe to read.
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    const std::string& problem() const { return problem_; }

  private:
    static void onBytes(void* context, LineDirection direction, const uint8_t* data, int count);
    static void onBlock(void* context, int32_t number, int32_t address, int32_t length,
                        int32_t checksum);
    int64_t msNow() const;
    void flushPending();
    void put(const std::string& line);
    void fail(const std::string& why);

    std::FILE* file_ = nullptr;
    std::string path_;
    std::chrono::steady_clock::time_point start_;
    // The run of bytes not yet written: its direction, when it began and when its last byte came.
    bool pending_ = false;
    LineDirection pendingDirection_ = LINE_OUT;
    int64_t pendingMs_ = 0, lastMs_ = 0;
    std::string pendingBytes_;
    std::atomic<bool> failed_{false};
    std::string problem_;
};
