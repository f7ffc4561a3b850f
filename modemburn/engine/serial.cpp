// The serial layer of the update engine: the urs_ operations over the platform's serial line.
// Everything here is portable; the line does the device work.
#include "serial.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "com_name.h"
#include "deadline.h"
#include "threads.h"

// The numbers every caller and record relies on; the code below uses only the names.
static_assert(URS_SUCCESS == 0 && URS_TIMEOUT == -1 && URS_OPEN_FAILED == -2 &&
              URS_DEVICE_ERROR == -4 && URS_CANCELLED == -5);

namespace {
// Bounds each read or write attempt when no deadline runs: urs_OpenPort sets it as the first
// ioTimeoutMs, and urs_ApplyDeadline falls back to it when deadlineStartSec is 0.
constexpr int32_t kAttemptMsWithoutDeadline = 2000;
// The line always opens at this rate; urs_SetUart changes the rate afterwards.
constexpr int kOpenRate = 300;

// urs_BaudValue matches these texts exactly; "115200" needs no entry because the fallback already
// gives it.
const struct {
    const char* text;
    int rate;
} kRateTexts[] = {{"300", 300},   {"1200", 1200},   {"2400", 2400},   {"4800", 4800},
                  {"9600", 9600}, {"19200", 19200}, {"38400", 38400}, {"57600", 57600}};

// What a read or write of the line becomes for the engine, besides success; a device error is
// remembered on the port.
int failureCode(SerialPort* port, LineResult result) {
    // Callers reach here only after Ok and TimedOut are handled. A cancel leaves lineLost alone.
    // Anything else marks the line lost, so program.cpp reports a hang-up instead of a missing
    // answer.
    if (result == LineResult::Cancelled) return URS_CANCELLED;
    port->lineLost = true;
    return URS_DEVICE_ERROR;
}

// Nothing is told when no bytes moved or no tap function is set. Nothing is told while sendBlock
// holds the tap, so the trace shows that block as one summary.
void tell(SerialPort* port, LineDirection direction, const void* data, std::size_t count) {
    if (count == 0 || port->tap.bytes == nullptr || port->tapHeld) return;
    port->tap.bytes(port->tap.context, direction, static_cast<const uint8_t*>(data),
                    static_cast<int>(count));
}

// The "%s" format truncates an over-long detail to openFailure's size and still terminates it.
void setOpenFailure(SerialPort* port, const char* text) {
    std::snprintf(port->openFailure, sizeof port->openFailure, "%s", text);
}
}  // namespace

// Both are cleared first, so a reused record carries no failure text or lost line over from an
// earlier port.
int urs_OpenPort(SerialPort* port, const char* devicePath) {
    port->openFailure[0] = '\0';
    port->lineLost = false;
    // A string, on the heap: the worker that opens the port runs on a small stack.
    const std::string path = com_SystemPathForDevice(devicePath);
    // A null or empty devicePath gives "no port name was given". A name with no path gives "<name>
    // names no COM port".
    if (path.empty()) {
        const bool named = devicePath != nullptr && devicePath[0] != '\0';
        std::snprintf(port->openFailure, sizeof port->openFailure, "%s%s",
                      named ? devicePath : "no port name",
                      named ? " names no COM port" : " was given");
        return URS_OPEN_FAILED;
    }
    LineOpenError error;
    if (!port->line.open(path.c_str(), kOpenRate, &error)) {
        setOpenFailure(port, error.detail);
        return URS_OPEN_FAILED;
    }
    // The port starts with the no-deadline bound and no running deadline, whatever the record held
    // before.
    port->ioTimeoutMs = kAttemptMsWithoutDeadline;
    urs_ClearDeadline(port);
    return URS_SUCCESS;
}

void urs_ClosePort(SerialPort* port) {
    port->line.close();
}

int urs_SetUart(SerialPort* port, int rate, uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
    // Codes past the last enum value are refused before the cast, so setFormat never sees an
    // invalid value; for example, parity 5 gives URS_DEVICE_ERROR.
    if (parity > static_cast<uint8_t>(LineParity::Space) ||
        stopBits > static_cast<uint8_t>(LineStopBits::Two))
        return URS_DEVICE_ERROR;
    return port->line.setFormat(rate, dataBits, static_cast<LineParity>(parity),
                                static_cast<LineStopBits>(stopBits))
               ? URS_SUCCESS
               : URS_DEVICE_ERROR;
}

int urs_WriteBytes(SerialPort* port, const void* data, int count) {
    // A passed deadline fails the write before the line is touched, even for a count of 0.
    if (!urs_ApplyDeadline(port)) return URS_TIMEOUT;
    if (count <= 0) return URS_SUCCESS;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    for (;;) {
        std::size_t moved = 0;
        const LineResult result = port->line.write(
            bytes + done, static_cast<std::size_t>(count) - done, port->ioTimeoutMs, &moved);
        // Bytes an attempt moved are told and counted even when that attempt then fails or times
        // out, so the trace shows a partial write.
        tell(port, LINE_OUT, bytes + done, moved);
        done += moved;
        if (result == LineResult::Ok) return URS_SUCCESS;
        if (result != LineResult::TimedOut) return failureCode(port, result);
        // Without a deadline an attempt that moved nothing in 2000 ms ends the write, so a
        // stuck line cannot hold the worker for ever.
        if (port->deadlineStartSec == 0 && moved == 0) return URS_TIMEOUT;
        // With a deadline running, a timed-out attempt is retried with what is left of it. For
        // example, a 10 s deadline with 3 s gone gives the next attempt 7000 ms.
        if (!urs_ApplyDeadline(port)) return URS_TIMEOUT;
    }
}

// A single attempt returns whatever arrived, so fewer bytes than count is a normal result.
int urs_ReadBytes(SerialPort* port, void* buffer, int count) {
    if (!urs_ApplyDeadline(port)) return URS_TIMEOUT;
    if (count <= 0) return 0;
    std::size_t received = 0;
    const LineResult result =
        port->line.read(buffer, static_cast<std::size_t>(count), port->ioTimeoutMs, &received);
    tell(port, LINE_IN, buffer, received);
    if (result == LineResult::Ok) return static_cast<int>(received);
    // A read that timed out gives 0, not URS_TIMEOUT; urs_ReadChar turns that 0 into URS_TIMEOUT.
    if (result == LineResult::TimedOut) return 0;
    return failureCode(port, result);
}

int urs_RxPending(SerialPort* port) {
    return port->line.inputCount() > 0 ? 1 : 0;
}

// deadlineSpan holds the seconds converted to milliseconds. A non-zero deadlineStartSec is what
// marks a deadline as running.
void urs_StartDeadline(SerialPort* port, int seconds) {
    const MonoTime now = clock_Now();
    port->deadlineStartSec = now.sec;
    port->deadlineStartMs = now.ms;
    port->deadlineSpan = seconds * 1000;
}

// Only deadlineStartSec is reset, because 0 there is what every check reads as no deadline.
void urs_ClearDeadline(SerialPort* port) {
    port->deadlineStartSec = 0;
}

// A 10000 ms span started 9400 ms ago sets ioTimeoutMs to 600. Once the span has passed, it
// returns 0 and leaves ioTimeoutMs as it was.
int urs_ApplyDeadline(SerialPort* port) {
    int32_t remaining = kAttemptMsWithoutDeadline;
    if (port->deadlineStartSec != 0) {
        const MonoTime start{port->deadlineStartSec, port->deadlineStartMs};
        remaining = deadline_MsLeft(deadline_After(start, port->deadlineSpan));
        if (remaining < 0) return 0;
    }
    port->ioTimeoutMs = remaining;
    return 1;
}

void urs_SetCancel(SerialPort* port, bool (*requested)(void* context), void* context) {
    port->line.setCancel(LineCancel{requested, context});
}

bool urs_Cancelled(const SerialPort* port) {
    return port->line.cancelRequested();
}

// Every result other than Ok is reported as URS_CANCELLED.
int urs_PauseMs(SerialPort* port, int milliseconds) {
    return port->line.pause(milliseconds) == LineResult::Ok ? URS_SUCCESS : URS_CANCELLED;
}

int urs_WriteString(SerialPort* port, const char* text) {
    return urs_WriteBytes(port, text, static_cast<int>(std::strlen(text)));
}

// Only the low 8 bits are sent, so 0x1A5 goes out as 0xA5.
int urs_WriteChar(SerialPort* port, int byte) {
    unsigned char b = static_cast<unsigned char>(byte & 0xFF);
    return urs_WriteBytes(port, &b, 1);
}

// A byte with value 0 comes back as 0, and "nothing arrived" comes back as URS_TIMEOUT, so the two
// stay distinct.
int urs_ReadChar(SerialPort* port) {
    unsigned char b = 0;
    int n = urs_ReadBytes(port, &b, 1);
    if (n < 0) return n;
    if (n == 0) return URS_TIMEOUT;
    return b;
}

// Any deadline already running is replaced, then cleared after the read.
int urs_ReadCharWithin(SerialPort* port, int seconds) {
    urs_StartDeadline(port, seconds);
    int r = urs_ReadChar(port);
    urs_ClearDeadline(port);
    return r;
}

// A null or unlisted text gives 115200.
int urs_BaudValue(const char* text) {
    if (text == nullptr) return 115200;
    for (const auto& r : kRateTexts)
        if (std::strcmp(text, r.text) == 0) return r.rate;
    return 115200;
}

// These sleeps take no port, so the port's cancel check is never consulted; urs_PauseMs is the
// pause a cancel cuts short.
void urs_SleepSeconds(int seconds) {
    thread_SleepMs(seconds * 1000);
}
void urs_SleepMs(int milliseconds) {
    thread_SleepMs(milliseconds);
}
