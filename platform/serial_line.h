// One serial line: the device under both the update engine and the scanner library.
//
// A SerialLine owns one open serial device. It is taken whole or not at all: open() takes the
// device exclusively (no other program, and no other SerialLine of this process, may hold it),
// sets it up raw at 8N1 and either succeeds or leaves nothing behind. Every wait is bounded by
// the time the caller gives and is cut into slices of at most kLineSliceMs, between which the
// cancel check (if any) is asked, so a cancelled wait ends within one slice.
//
// Files: serial_line.cpp (portable: the waits, their slices and the cancel check) and one
// platform file (serial_line_posix.cpp, serial_line_win32.cpp) implementing the members marked
// "platform" below. Nothing here prints; failures come back as results.
//
// Results of reads, writes and pauses (LineResult):
//   Ok         done: a write moved every byte, a read got at least one byte, a pause ran out
//   TimedOut   the time given passed first: a read got nothing, a write moved only *written
//   HungUp     the device went away or the far end hung up; every later read or write fails
//              too, so the caller gives up on the line
//   Failed     the system refused the operation for another reason; the caller gives up
//   Cancelled  the cancel check answered true; nothing more is done on the line
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

constexpr int kLineSliceMs = 50;

// Every rate a line takes, at open and in setFormat, on every platform.
constexpr int kLineRates[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
bool line_IsKnownRate(int rate);

// How long close() may wait for byteCount bytes to leave at rate (10 bits a byte, 8N1 with its
// start and stop bits), plus a margin for the driver: the drain's upper bound in milliseconds.
// A rate of 0 or below counts as the slowest one.
int32_t line_DrainMs(int64_t byteCount, int rate);

enum class LineResult { Ok, TimedOut, HungUp, Failed, Cancelled };

// Why open() failed, in words that need no knowledge of the platform.
enum class LineOpenFailure {
    None,
    NoDevice,      // nothing of that name, or a device that is not there (unplugged)
    AccessDenied,  // the user may not open the device
    Busy,          // another program, or another line of this process, holds the device
    NotSerial,     // it exists but is not a serial device
    SetupFailed,   // it opened but refused the line settings
    Other,         // the system refused it for another reason; the detail gives the system's words
};

struct LineOpenError {
    LineOpenFailure failure = LineOpenFailure::None;
    int32_t holderPid = 0;     // Busy: the holding process when known, else 0
    char holderName[32] = {};  // Busy: its program name when known, else empty
    // One line for a person: what failed and, where there is one, what to do about it
    // ("/dev/ttyS0 is held by PID 1234 (minicom)"). Always terminated.
    char detail[128] = {};
};

// Values equal to the Win32 DCB encodings, which the update engine's interface uses.
enum class LineParity : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class LineStopBits : uint8_t { One = 0, OneAndHalf = 1, Two = 2 };

// Asked between slices of every wait; true stops the wait with Cancelled. Called on the thread
// that uses the line; must be cheap and must not block.
struct LineCancel {
    bool (*requested)(void* context) = nullptr;
    void* context = nullptr;
};

class SerialLine {
  public:
    SerialLine();   // platform
    ~SerialLine();  // platform; closes as close() does
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // platform. Opens the device at systemPath (as com_SystemPath gives it) for reading and
    // writing, exclusively, never creating anything of that name: raw, rate, 8 data bits, no
    // parity, one stop bit, no hardware or software flow control, receiver on, modem status
    // ignored; RTS and DTR raised; both queues emptied; low-latency mode requested where the
    // device offers it. A line that is open already is closed first. On failure *error (may be
    // null) says why, and the line stays closed.
    bool open(const char* systemPath, int rate, LineOpenError* error);
    bool isOpen() const { return handle_ != kClosedHandle; }
    // platform. Lets the bytes written so far leave (waiting at most what they need at the
    // current rate, plus a margin; not at all once cancelled, when they are discarded), lowers
    // DTR (RTS stays as it is), discards unread input, releases the device and closes it.
    // Does nothing on a closed line.
    void close();

    // platform. Rates: kLineRates. dataBits 5..8. False, with the line unchanged, for anything else
    // or when the device refuses.
    bool setFormat(int rate, int dataBits, LineParity parity, LineStopBits stopBits);
    int rate() const { return rate_; }

    // Writes count bytes within timeoutMs (0: only what goes at once). *written (may be null)
    // is the number moved, also on TimedOut and failures.
    LineResult write(const void* data, std::size_t count, int timeoutMs, std::size_t* written);
    // Waits at most timeoutMs for input, then returns what has arrived, up to capacity, without
    // waiting for more. *received (may be null) is 0 unless the result is Ok.
    LineResult read(void* buffer, std::size_t capacity, int timeoutMs, std::size_t* received);
    // Waits ms without touching the line: Ok, or Cancelled as soon as the check says so.
    LineResult pause(int ms);

    // platform. Bytes received and not yet read; -1 when that cannot be known.
    int inputCount();
    // platform. Drop unread input / unsent output.
    void discardInput();
    void discardOutput();
    // platform. Modem lines. A device without them (a pseudo-terminal) gives false and -1;
    // that is no failure of the line.
    bool setRts(bool raised);
    bool setDtr(bool raised);
    int cts();  // 1 raised, 0 low, -1 no such line

    // The check every later wait asks; a default LineCancel removes it.
    void setCancel(LineCancel cancel) { cancel_ = cancel; }
    bool cancelRequested() const {
        return cancel_.requested != nullptr && cancel_.requested(cancel_.context);
    }

    // The platform's handle of the open device (a file descriptor, a HANDLE), for tests.
    intptr_t nativeHandle() const { return handle_; }

  private:
    static constexpr intptr_t kClosedHandle = -1;

    // platform. One attempt each, waiting at most waitMs (0: no wait); HungUp or Failed when
    // the device does. readOnce: Ok with *received > 0, or TimedOut with 0. writeOnce: moves
    // what it can of count bytes within waitMs and sets *moved; Ok once all went, else TimedOut.
    LineResult readOnce(void* buffer, std::size_t capacity, int waitMs, std::size_t* received);
    LineResult writeOnce(const unsigned char* data, std::size_t count, int waitMs,
                         std::size_t* moved);

    struct Platform;  // what the platform file keeps besides the handle (lock file, time-outs)
    std::unique_ptr<Platform> platform_;
    intptr_t handle_ = kClosedHandle;
    int rate_ = 0;
    LineCancel cancel_{};
};
