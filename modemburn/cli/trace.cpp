/*
 * Formats trace lines and writes one port's trace. begin opens the file for appending and writes
 * the header; the tap's onBytes gathers bytes into a pending run, flushPending turns that run into
 * one line, onBlock writes any pending run before its block line, and end writes the last run and
 * closes. Every write goes through put, which stops after the first failure, and fail keeps only
 * the first reason.
 */
#include "trace.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace {

// Bytes further apart than this, or more than this many, start a new line: a probe every 10 ms
// stays one line, an answer that comes after a pause gets its own time.
constexpr int64_t kRunGapMs = 20;
constexpr std::size_t kRunBytes = 64;

// A path without a slash comes back whole; one ending in "/" gives an empty string, which
// cli_TraceNames replaces with "device".
std::string lastPart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string> cli_TraceNames(const std::vector<std::string>& portNames) {
    std::vector<std::string> names;
    for (const std::string& port : portNames) {
        std::string base = lastPart(port);
        if (base.empty() || base == "." || base == "..") base = "device";
        std::string name = base;
        // Counts up from 2 until the name is free: "a/x", "b/x", "c/x" get x, x-2 and x-3.
        for (int n = 2; std::find(names.begin(), names.end(), name) != names.end(); ++n)
            name = base + "-" + std::to_string(n);
        names.push_back(name);
    }
    return names;
}

std::string cli_TraceHeader(const std::string& utcTime, int attempt, const std::string& device) {
    return "== " + utcTime + " attempt " + std::to_string(attempt) + " device " + device;
}

std::string cli_TraceBytes(int64_t ms, LineDirection direction, const std::string& bytes) {
    char head[40];
    // The time is right-aligned in eight columns: 12 ms host to modem starts "      12 > ".
    std::snprintf(head, sizeof head, "%8" PRId64 " %c ", ms, direction == LINE_OUT ? '>' : '<');
    std::string line = head;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // The backslash is written as \x5C too, so text in the data that looks like an escape
        // cannot be taken for one.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            line += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            line += hex;
        }
    }
    return line;
}

std::string cli_TraceBlock(int64_t ms, int32_t number, int32_t address, int32_t length,
                           int32_t checksum) {
    char line[120];
    std::snprintf(line, sizeof line, "%8" PRId64 " > block %d at 0x%06X, %d bytes, checksum 0x%02X",
                  ms, static_cast<int>(number), static_cast<unsigned>(address),
                  static_cast<int>(length), static_cast<unsigned>(checksum & 0xFF));
    return line;
}

bool PortTrace::begin(const std::string& path, const std::string& header) {
    // Closes a trace still open from the last attempt, so begin can be called again; the old
    // attempt's run and failure are reset before the new file opens.
    end();
    path_ = path;
    pending_ = false;
    pendingBytes_.clear();
    failed_.store(false, std::memory_order_relaxed);
    problem_.clear();
    start_ = std::chrono::steady_clock::now();
    file_ = std::fopen(path.c_str(), "a");
    if (file_ == nullptr) {
        fail(std::strerror(errno));
        return false;
    }
    put(header);
    return !failed();
}

bool PortTrace::end() {
    if (file_ == nullptr) return true;  // nothing open: a failed opening was said by begin
    flushPending();
    // A flush or close error is noted only when nothing failed before, so problem keeps the first
    // cause.
    if (std::fflush(file_) != 0 && !failed()) fail(std::strerror(errno));
    if (std::fclose(file_) != 0 && !failed()) fail(std::strerror(errno));
    file_ = nullptr;
    return !failed();
}

LineTap PortTrace::tap() {
    LineTap t;
    if (file_ == nullptr) return t;
    t.bytes = onBytes;
    t.block = onBlock;
    t.context = this;
    return t;
}

int64_t PortTrace::msNow() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
}

void PortTrace::onBytes(void* context, LineDirection direction, const uint8_t* data, int count) {
    auto* t = static_cast<PortTrace*>(context);
    if (t->file_ == nullptr || t->failed()) return;
    const int64_t now = t->msNow();
    for (int i = 0; i < count; ++i) {
        // A run ends when the direction turns, when more than 20 ms passed since its last byte, or
        // when it holds 64 bytes: 100 bytes in one call become a line of 64 and a line of 36, both
        // with that call's time.
        if (t->pending_ && (direction != t->pendingDirection_ || now - t->lastMs_ > kRunGapMs ||
                            t->pendingBytes_.size() >= kRunBytes))
            t->flushPending();
        if (!t->pending_) {
            t->pending_ = true;
            t->pendingDirection_ = direction;
            // A line carries the time its run's first byte came, not its last.
            t->pendingMs_ = now;
        }
        t->pendingBytes_ += static_cast<char>(data[i]);
        t->lastMs_ = now;
    }
}

void PortTrace::onBlock(void* context, int32_t number, int32_t address, int32_t length,
                        int32_t checksum) {
    auto* t = static_cast<PortTrace*>(context);
    if (t->file_ == nullptr || t->failed()) return;
    // Writes the bytes gathered so far first, so the block line comes after the bytes that came
    // before it.
    t->flushPending();
    t->put(cli_TraceBlock(t->msNow(), number, address, length, checksum));
}

void PortTrace::flushPending() {
    if (!pending_) return;
    pending_ = false;
    put(cli_TraceBytes(pendingMs_, pendingDirection_, pendingBytes_));
    pendingBytes_.clear();
}

void PortTrace::put(const std::string& line) {
    if (failed()) return;
    if (std::fputs(line.c_str(), file_) == EOF || std::fputc('\n', file_) == EOF)
        fail(std::strerror(errno));
}

void PortTrace::fail(const std::string& why) {
    if (failed()) return;
    problem_ = "the trace " + path_ + " cannot be written: " + why;
    // The release store pairs with failed()'s acquire load, so a reader that sees true also sees
    // problem_ set.
    failed_.store(true, std::memory_order_release);
}
