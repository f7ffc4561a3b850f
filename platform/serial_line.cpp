// The portable half of the serial line: every wait runs in slices, and the cancel check is
// asked between them, so an abort ends a wait within one slice whatever time it was given.
#include "serial_line.h"

#include <cstdint>

#include "deadline.h"
#include "threads.h"

namespace {
constexpr int32_t kDrainMarginMs = 500;
constexpr int kBitsPerByte = 10;  // start bit, 8 data bits, stop bit
}  // namespace

bool line_IsKnownRate(int rate) {
    for (int known : kLineRates)
        if (known == rate) return true;
    return false;
}

int32_t line_DrainMs(int64_t byteCount, int rate) {
    const int64_t bitsPerSecond = rate > 0 ? rate : kLineRates[0];
    // No queue holds more than an int counts; the cap keeps the product below int64's range.
    const int64_t bytes = byteCount < 0 ? 0 : byteCount > INT32_MAX ? INT32_MAX : byteCount;
    const int64_t ms = bytes * kBitsPerByte * 1000 / bitsPerSecond + kDrainMarginMs;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

LineResult SerialLine::write(const void* data, std::size_t count, int timeoutMs,
                             std::size_t* written) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    if (written != nullptr) *written = 0;
    if (!isOpen()) return LineResult::Failed;
    const Deadline deadline = deadline_In(timeoutMs);
    LineResult result = LineResult::Ok;
    while (done < count) {
        if (cancelRequested()) {
            result = LineResult::Cancelled;
            break;
        }
        std::size_t moved = 0;
        result =
            writeOnce(bytes + done, count - done, deadline_Slice(deadline, kLineSliceMs), &moved);
        done += moved;
        if (result == LineResult::Ok) continue;
        if (result != LineResult::TimedOut) break;
        if (deadline_MsLeft(deadline) <= 0) break;
        result = LineResult::Ok;
    }
    if (written != nullptr) *written = done;
    return result;
}

LineResult SerialLine::read(void* buffer, std::size_t capacity, int timeoutMs,
                            std::size_t* received) {
    if (received != nullptr) *received = 0;
    if (!isOpen()) return LineResult::Failed;
    if (capacity == 0) return LineResult::Ok;
    const Deadline deadline = deadline_In(timeoutMs);
    for (;;) {
        if (cancelRequested()) return LineResult::Cancelled;
        std::size_t got = 0;
        LineResult result =
            readOnce(buffer, capacity, deadline_Slice(deadline, kLineSliceMs), &got);
        if (result == LineResult::Ok) {
            if (received != nullptr) *received = got;
            return result;
        }
        if (result != LineResult::TimedOut) return result;
        if (deadline_MsLeft(deadline) <= 0) return LineResult::TimedOut;
    }
}

LineResult SerialLine::pause(int ms) {
    const Deadline deadline = deadline_In(ms);
    for (;;) {
        if (cancelRequested()) return LineResult::Cancelled;
        const int32_t slice = deadline_Slice(deadline, kLineSliceMs);
        if (slice <= 0) return LineResult::Ok;
        thread_SleepMs(slice);
    }
}
