// The serial layer over the Win32 communications functions.
//
// The port is opened without sharing, so a second open of a held port fails. Every read and
// write is synchronous and bounded by the port's time-outs, which urs_ApplyDeadline sets from
// the running deadline (2000 ms per attempt when none runs). A device without modem lines
// refuses EscapeCommFunction; that is no failure, as on other systems.
#include <windows.h>

#include "com_name.h"
#include "serial.h"

namespace {

HANDLE handleOf(const SerialPort* port) {
    return reinterpret_cast<HANDLE>(port->handle);
}

constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

bool setTimeouts(HANDLE h, DWORD readConstant, DWORD writeConstant) {
    COMMTIMEOUTS t{};
    // Interval MAXDWORD with a constant: a read returns as soon as one byte is there, or after
    // the constant with none.
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = readConstant;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = writeConstant;
    return SetCommTimeouts(h, &t) != 0;
}

bool setOpeningLine(HANDLE h) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = 300;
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

// Reads and clears the error flags. False when they cannot be read.
bool clearErrors(HANDLE h, DWORD* errors, DWORD* waiting) {
    COMSTAT stat{};
    DWORD flags = 0;
    if (!ClearCommError(h, &flags, &stat)) return false;
    if (errors != nullptr) *errors = flags;
    if (waiting != nullptr) *waiting = stat.cbInQue;
    return true;
}

// Lets what was written leave before the port goes: the last command is written just before the
// close, and the purge would throw away what the device has not taken yet. The wait is bounded
// by the time the queued bytes need at the port's rate, plus a margin.
void waitForOutput(HANDLE h, int rate) {
    COMSTAT stat{};
    DWORD errors = 0;
    if (!ClearCommError(h, &errors, &stat) || stat.cbOutQue == 0) return;
    const LONGLONG bitsPerSecond = rate > 0 ? rate : 300;
    const ULONGLONG end = GetTickCount64() +
                          static_cast<ULONGLONG>(stat.cbOutQue * 10LL * 1000 / bitsPerSecond + 500);
    while (ClearCommError(h, &errors, &stat) && stat.cbOutQue > 0 && GetTickCount64() < end)
        Sleep(2);
}

}  // namespace

bool urs_SetTimeouts(SerialPort* port, int32_t timeoutMs) {
    port->ioTimeoutMs = timeoutMs;
    const DWORD ms = static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs);
    return setTimeouts(handleOf(port), ms, ms);
}

int urs_OpenPort(SerialPort* port, const char* devicePath) {
    char path[64];
    if (!com_SystemPathForDevice(devicePath, path, sizeof path)) return -2;
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -2;
    const bool ready = SetCommMask(h, EV_RXCHAR) && SetupComm(h, 1024, 1024) &&
                       PurgeComm(h, kPurgeAll) && setTimeouts(h, 1000, 1000);
    if (ready) {
        EscapeCommFunction(h, SETRTS);
        EscapeCommFunction(h, SETDTR);
    }
    if (!ready || !setOpeningLine(h)) {
        SetCommMask(h, 0);
        EscapeCommFunction(h, CLRDTR);
        PurgeComm(h, kPurgeAll);
        CloseHandle(h);
        return -2;
    }
    port->handle = reinterpret_cast<intptr_t>(h);
    port->rate = 300;
    port->ioTimeoutMs = 1000;
    urs_ClearDeadline(port);
    return 0;
}

void urs_ClosePort(SerialPort* port) {
    if (port->handle == -1) return;
    HANDLE h = handleOf(port);
    SetCommMask(h, 0);
    waitForOutput(h, port->rate);
    EscapeCommFunction(h, CLRDTR);
    // Input only: purging the output would drop the last command where the queue count cannot
    // see it (a pseudo-terminal under Wine reports 0 while the peer has not read yet).
    PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR);
    CloseHandle(h);
    port->handle = -1;
}

int urs_SetUart(SerialPort* port, int rate, uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
    HANDLE h = handleOf(port);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) return -4;
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = static_cast<DWORD>(rate);
    dcb.ByteSize = dataBits;
    dcb.Parity = parity;
    dcb.StopBits = stopBits;
    if (!SetCommState(h, &dcb)) return -4;
    port->rate = rate;
    return 0;
}

int urs_WriteBytes(SerialPort* port, const void* data, int count) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    HANDLE h = handleOf(port);
    int done = 0;
    if (!urs_ApplyDeadline(port)) return -1;
    for (;;) {
        DWORD written = 0;
        const BOOL ok = count > done ? WriteFile(h, bytes + done, static_cast<DWORD>(count - done),
                                                 &written, nullptr)
                                     : TRUE;
        done += static_cast<int>(written);
        if (!ok) {
            DWORD errors = 0;
            if (!clearErrors(h, &errors, nullptr) || (errors & ~DWORD{CE_TXFULL}) != 0) return -4;
        }
        if (done >= count) return 0;
        // Without a deadline an attempt that moved nothing ends the write, so a stuck line
        // cannot hold the worker for ever.
        if (port->deadlineStartSec == 0 && written == 0) return -1;
        if (!urs_ApplyDeadline(port)) return -1;
    }
}

int urs_ReadBytes(SerialPort* port, void* buffer, int count) {
    if (!urs_ApplyDeadline(port)) return -1;
    if (count <= 0) return 0;
    HANDLE h = handleOf(port);
    DWORD got = 0;
    if (!ReadFile(h, buffer, static_cast<DWORD>(count), &got, nullptr)) {
        clearErrors(h, nullptr, nullptr);
        return -4;
    }
    return static_cast<int>(got);
}

int urs_RxPending(SerialPort* port) {
    DWORD waiting = 0;
    if (!clearErrors(handleOf(port), nullptr, &waiting)) return 0;
    return waiting > 0 ? 1 : 0;
}
