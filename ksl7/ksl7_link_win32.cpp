// Win32 COM port for the stand-in scanner library.
#include <windows.h>

#include "ksl7_link.h"
#include "mono_clock.h"

namespace {

// Read or write returns after at most timeoutMs; a read as soon as one byte is there.
bool setTimeouts(HANDLE h, int timeoutMs) {
    COMMTIMEOUTS t{};
    // MAXDWORD as the interval with a zero multiplier makes ReadFile return as soon as a byte is
    // there, or after the constant if none comes. With a constant of 0 it returns at once.
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutConstant = static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs);
    t.WriteTotalTimeoutConstant = t.ReadTotalTimeoutConstant;
    // A zero constant would mean "no time-out" for writes: ask for the shortest one instead.
    if (t.WriteTotalTimeoutConstant == 0) t.WriteTotalTimeoutConstant = 1;
    return SetCommTimeouts(h, &t) != 0;
}

// Owns the handle it is given and closes it when destroyed.
class Win32Link final : public Ksl7Link {
  public:
    explicit Win32Link(HANDLE h) : h_(h) {}
    ~Win32Link() override { CloseHandle(h_); }
    Win32Link(const Win32Link&) = delete;
    Win32Link& operator=(const Win32Link&) = delete;

    bool writeAll(const std::uint8_t* data, std::size_t size, int timeoutMs) override {
        const MonoTime start = clock_Now();
        std::size_t done = 0;
        while (done < size) {
            // The time-outs are reset before each WriteFile to the time that is left. For example,
            // with 100 ms and a first write that took 60 ms, the next attempt gets 40 ms.
            const int left = timeoutMs - clock_MsBetween(start, clock_Now());
            if (left <= 0 || !setTimeouts(h_, left)) return false;
            DWORD n = 0;
            if (!WriteFile(h_, data + done, static_cast<DWORD>(size - done), &n, nullptr)) {
                DWORD errors = 0;
                // Windows stops further I/O on a port after a communication error until
                // ClearCommError is called, so it is cleared before reporting the failure.
                ClearCommError(h_, &errors, nullptr);
                return false;
            }
            // A WriteFile that times out succeeds with fewer bytes written. The loop then tries
            // again, and it ends once left reaches 0.
            done += n;
        }
        return true;
    }

    int readSome(std::uint8_t* out, std::size_t capacity, int timeoutMs) override {
        if (!setTimeouts(h_, timeoutMs)) return -1;
        DWORD n = 0;
        if (!ReadFile(h_, out, static_cast<DWORD>(capacity), &n, nullptr)) {
            DWORD errors = 0;
            ClearCommError(h_, &errors, nullptr);
            return -1;
        }
        // A time-out without data gives n = 0, which the caller reads as "none came".
        return static_cast<int>(n);
    }

    // PURGE_RXABORT also ends any pending read, and PURGE_RXCLEAR empties the input buffer.
    void discardInput() override { PurgeComm(h_, PURGE_RXABORT | PURGE_RXCLEAR); }

    int cts() override {
        DWORD status = 0;
        if (!GetCommModemStatus(h_, &status)) return -1;
        return (status & MS_CTS_ON) ? 1 : 0;
    }

  private:
    HANDLE h_;
};

}  // namespace

std::unique_ptr<Ksl7Link> ksl7link_Open(const char* path) {
    // A share mode of 0 opens the port exclusively, so a port held elsewhere fails here.
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // Every later return of nullptr destroys link and with it closes the handle.
    auto link = std::make_unique<Win32Link>(h);  // owns the handle from here on
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) return nullptr;
    dcb.BaudRate = 38400;
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDsrSensitivity = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    // DTR and RTS are raised while the port is open.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!SetCommState(h, &dcb)) return nullptr;
    // Drops stale bytes in both directions and ends any pending transfers before first use.
    PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    return link;
}
