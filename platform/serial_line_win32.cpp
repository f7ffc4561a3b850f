// The serial line over the Win32 communications functions.
//
// Exclusive use is the system's: the device is opened without sharing, so every later open of
// it, by any program, fails until this line closes it. Reads and writes are synchronous and
// bounded by the port's time-outs, set per slice: read interval MAXDWORD with a total constant
// returns as soon as one byte is there, or after the constant with none. A device without modem
// lines refuses EscapeCommFunction and GetCommModemStatus; that is no failure of the line.
#include <windows.h>

#include <cstdio>

#include "deadline.h"
#include "serial_line.h"
#include "threads.h"

struct SerialLine::Platform {
    // The time-outs last given to the device, so a wait in many equal slices sets them once.
    DWORD readMs = MAXDWORD;
    DWORD writeMs = MAXDWORD;
};

namespace {

constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

HANDLE asHandle(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

bool setTimeouts(HANDLE h, DWORD readMs, DWORD writeMs) {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = readMs;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = writeMs;
    return SetCommTimeouts(h, &t) != 0;
}

// 8 data bits, no parity, one stop bit, binary, no flow control of any kind, RTS and DTR on.
bool setOpeningLine(HANDLE h, int rate) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = static_cast<DWORD>(rate);
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.XonLim = 100;
    dcb.XoffLim = 100;
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    return SetCommState(h, &dcb) != 0;
}

// Errors after which the device is gone (unplugged, or its driver stopped it).
bool isHangUp(DWORD error) {
    return error == ERROR_DEVICE_REMOVED || error == ERROR_DEVICE_NOT_CONNECTED ||
           error == ERROR_BAD_COMMAND || error == ERROR_GEN_FAILURE ||
           error == ERROR_OPERATION_ABORTED || error == ERROR_BROKEN_PIPE;
}

// Reads and clears the port's error flags after a failed read or write.
LineResult failureAfterIo(HANDLE h) {
    const DWORD error = GetLastError();
    DWORD flags = 0;
    COMSTAT stat{};
    ClearCommError(h, &flags, &stat);
    return isHangUp(error) ? LineResult::HungUp : LineResult::Failed;
}

// The system's own words for an error code, without the line break it ends them with.
void systemWords(DWORD error, char* out, DWORD capacity) {
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, out, capacity, nullptr);
    while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r' || out[n - 1] == ' ')) --n;
    if (n == 0)
        std::snprintf(out, capacity, "system error %lu", static_cast<unsigned long>(error));
    else
        out[n] = '\0';
}

bool fail(LineOpenError* error, LineOpenFailure failure, const char* path, const char* what) {
    if (error == nullptr) return false;
    error->failure = failure;
    std::snprintf(error->detail, sizeof error->detail, "%s%s", path, what);
    return false;
}

bool failWithSystemError(LineOpenError* error, const char* path, DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DEV_NOT_EXIST:
            return fail(error, LineOpenFailure::NoDevice, path, ": no such device");
        // A COM port held by another program answers with access denied.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return fail(error, LineOpenFailure::Busy, path, " is in use by another program");
        default: {
            char words[96];
            char what[112];
            systemWords(code, words, sizeof words);
            std::snprintf(what, sizeof what, " cannot be opened: %s", words);
            return fail(error, LineOpenFailure::Other, path, what);
        }
    }
}

// Lets the output queue empty, for at most the time its bytes need at the rate plus a margin,
// and no longer than an abort allows.
void drainOutput(HANDLE h, int rate, const SerialLine& line) {
    DWORD flags = 0;
    COMSTAT stat{};
    if (!ClearCommError(h, &flags, &stat) || stat.cbOutQue == 0) return;
    const Deadline deadline = deadline_In(line_DrainMs(int64_t{stat.cbOutQue}, rate));
    while (ClearCommError(h, &flags, &stat) && stat.cbOutQue > 0 && deadline_MsLeft(deadline) > 0 &&
           !line.cancelRequested())
        thread_SleepMs(2);
}

}  // namespace

SerialLine::SerialLine() : platform_(std::make_unique<Platform>()) {}

SerialLine::~SerialLine() {
    close();
}

bool SerialLine::open(const char* systemPath, int rate, LineOpenError* error) {
    close();
    if (error != nullptr) *error = LineOpenError{};
    const char* path = systemPath != nullptr ? systemPath : "";
    if (!line_IsKnownRate(rate))
        return fail(error, LineOpenFailure::SetupFailed, path, ": no such line rate");
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failWithSystemError(error, path, GetLastError());
    // From here on a failure closes the device again.
    struct HandleGuard {
        HANDLE h;
        ~HandleGuard() {
            if (h != nullptr) CloseHandle(h);
        }
    } guard{h};
    DCB current{};
    current.DCBlength = sizeof current;
    if (!GetCommState(h, &current))
        return fail(error, LineOpenFailure::NotSerial, path, " is not a serial device");
    const bool ready = SetCommMask(h, EV_RXCHAR) && SetupComm(h, 1024, 1024) &&
                       PurgeComm(h, kPurgeAll) && setTimeouts(h, 0, 1) && setOpeningLine(h, rate);
    if (!ready) {
        char words[96];
        char what[112];
        systemWords(GetLastError(), words, sizeof words);
        std::snprintf(what, sizeof what, " refused the line settings: %s", words);
        return fail(error, LineOpenFailure::SetupFailed, path, what);
    }
    EscapeCommFunction(h, SETRTS);
    EscapeCommFunction(h, SETDTR);
    PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR);  // whatever came while the line was set up
    guard.h = nullptr;
    *platform_ = Platform{};
    platform_->readMs = 0;
    platform_->writeMs = 1;
    handle_ = reinterpret_cast<intptr_t>(h);
    rate_ = rate;
    return true;
}

void SerialLine::close() {
    if (!isOpen()) return;
    HANDLE h = asHandle(handle_);
    SetCommMask(h, 0);
    // Let what was written leave before the port goes: the last command is often written just
    // before the close, and purging the output would throw it away. An abort throws it away.
    if (cancelRequested())
        PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
    else
        drainOutput(h, rate_, *this);
    EscapeCommFunction(h, CLRDTR);
    // Input only: where the queue count cannot see unread output (a pseudo-terminal under
    // Wine), purging the output would still drop the last command.
    PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR);
    CloseHandle(h);
    handle_ = kClosedHandle;
    rate_ = 0;
}

bool SerialLine::setFormat(int rate, int dataBits, LineParity parity, LineStopBits stopBits) {
    const auto parityValue = static_cast<unsigned>(parity);
    const auto stopValue = static_cast<unsigned>(stopBits);
    if (!isOpen() || !line_IsKnownRate(rate) || dataBits < 5 || dataBits > 8 || parityValue > 4 ||
        stopValue > 2)
        return false;
    HANDLE h = asHandle(handle_);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) return false;
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = static_cast<DWORD>(rate);
    dcb.ByteSize = static_cast<BYTE>(dataBits);
    dcb.Parity = static_cast<BYTE>(parityValue);
    dcb.StopBits = static_cast<BYTE>(stopValue);
    if (!SetCommState(h, &dcb)) return false;
    rate_ = rate;
    return true;
}

LineResult SerialLine::readOnce(void* buffer, std::size_t capacity, int waitMs,
                                std::size_t* received) {
    *received = 0;
    HANDLE h = asHandle(handle_);
    const DWORD wait = static_cast<DWORD>(waitMs < 0 ? 0 : waitMs);
    if (wait != platform_->readMs) {
        if (!setTimeouts(h, wait, platform_->writeMs)) return LineResult::Failed;
        platform_->readMs = wait;
    }
    DWORD got = 0;
    if (!ReadFile(h, buffer, static_cast<DWORD>(capacity), &got, nullptr)) return failureAfterIo(h);
    *received = got;
    return got > 0 ? LineResult::Ok : LineResult::TimedOut;
}

LineResult SerialLine::writeOnce(const unsigned char* data, std::size_t count, int waitMs,
                                 std::size_t* moved) {
    *moved = 0;
    HANDLE h = asHandle(handle_);
    // A write constant of 0 would mean no time-out at all: 1 ms is the shortest there is.
    const DWORD wait = static_cast<DWORD>(waitMs < 1 ? 1 : waitMs);
    if (wait != platform_->writeMs) {
        if (!setTimeouts(h, platform_->readMs, wait)) return LineResult::Failed;
        platform_->writeMs = wait;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(h, data, static_cast<DWORD>(count), &written, nullptr);
    *moved = written;
    if (!ok) {
        // A full output queue is a partial write, not a failure.
        const DWORD error = GetLastError();
        DWORD flags = 0;
        COMSTAT stat{};
        if (!ClearCommError(h, &flags, &stat)) return LineResult::Failed;
        if ((flags & ~DWORD{CE_TXFULL}) != 0 || isHangUp(error))
            return isHangUp(error) ? LineResult::HungUp : LineResult::Failed;
    }
    return *moved >= count ? LineResult::Ok : LineResult::TimedOut;
}

int SerialLine::inputCount() {
    DWORD flags = 0;
    COMSTAT stat{};
    if (!isOpen() || !ClearCommError(asHandle(handle_), &flags, &stat)) return -1;
    return static_cast<int>(stat.cbInQue);
}

void SerialLine::discardInput() {
    if (isOpen()) PurgeComm(asHandle(handle_), PURGE_RXABORT | PURGE_RXCLEAR);
}

void SerialLine::discardOutput() {
    if (isOpen()) PurgeComm(asHandle(handle_), PURGE_TXABORT | PURGE_TXCLEAR);
}

bool SerialLine::setRts(bool raised) {
    return isOpen() && EscapeCommFunction(asHandle(handle_), raised ? SETRTS : CLRRTS) != 0;
}

bool SerialLine::setDtr(bool raised) {
    return isOpen() && EscapeCommFunction(asHandle(handle_), raised ? SETDTR : CLRDTR) != 0;
}

int SerialLine::cts() {
    DWORD status = 0;
    if (!isOpen() || !GetCommModemStatus(asHandle(handle_), &status)) return -1;
    return (status & MS_CTS_ON) ? 1 : 0;
}
