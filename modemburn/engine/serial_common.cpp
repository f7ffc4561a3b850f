// The portable half of the serial layer: deadlines, one-byte reads, rate texts, pauses.
#include <cstring>

#include "mono_clock.h"
#include "serial.h"
#include "threads.h"

namespace {
// The per-attempt bound used whenever no deadline runs.
constexpr int32_t kAttemptMsWithoutDeadline = 2000;

const struct {
    const char* text;
    int rate;
} kRateTexts[] = {{"300", 300},   {"1200", 1200},   {"2400", 2400},   {"4800", 4800},
                  {"9600", 9600}, {"19200", 19200}, {"38400", 38400}, {"57600", 57600}};
}  // namespace

void urs_StartDeadline(SerialPort* port, int seconds) {
    MonoTime now = clock_Now();
    port->deadlineStartSec = now.sec;
    port->deadlineStartMs = now.ms;
    port->deadlineSpan = seconds * 1000;
}

void urs_ClearDeadline(SerialPort* port) {
    port->deadlineStartSec = 0;
}

// The time left is the span minus the milliseconds since the start. For example, a 10000 ms span
// with 10250 ms elapsed leaves -250, which gives 0.
int urs_ApplyDeadline(SerialPort* port) {
    int32_t remaining = kAttemptMsWithoutDeadline;
    if (port->deadlineStartSec != 0) {
        MonoTime start{port->deadlineStartSec, port->deadlineStartMs};
        remaining = port->deadlineSpan - clock_MsBetween(start, clock_Now());
        if (remaining < 0) return 0;
    }
    // The remaining time goes to urs_SetTimeouts, and a refusal from it also gives 0; in
    // serial_posix.cpp it only stores ioTimeoutMs and returns true.
    return urs_SetTimeouts(port, remaining) ? 1 : 0;
}

int urs_WriteString(SerialPort* port, const char* text) {
    return urs_WriteBytes(port, text, static_cast<int>(std::strlen(text)));
}

int urs_WriteChar(SerialPort* port, int byte) {
    unsigned char b = static_cast<unsigned char>(byte & 0xFF);
    return urs_WriteBytes(port, &b, 1);
}

int urs_ReadChar(SerialPort* port) {
    unsigned char b = 0;
    int n = urs_ReadBytes(port, &b, 1);
    if (n < 0) return n;
    // -1 is URS_TIMEOUT: no byte came in time, which stays distinct from a received byte of value
    // 0.
    if (n == 0) return -1;
    return b;
}

// Any deadline running before is replaced and cleared after the read.
int urs_ReadCharWithin(SerialPort* port, int seconds) {
    urs_StartDeadline(port, seconds);
    int r = urs_ReadChar(port);
    urs_ClearDeadline(port);
    return r;
}

// The match is exact on the text; a null or unlisted text gives 115200.
int urs_BaudValue(const char* text) {
    if (text == nullptr) return 115200;
    for (const auto& r : kRateTexts)
        if (std::strcmp(text, r.text) == 0) return r.rate;
    return 115200;
}

void urs_SleepSeconds(int seconds) {
    thread_SleepMs(seconds * 1000);
}
void urs_SleepMs(int milliseconds) {
    thread_SleepMs(milliseconds);
}
