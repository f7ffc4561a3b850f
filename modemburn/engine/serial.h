// Serial port access for the update engine: the urs_ layer.
//
// One SerialPort record per open port, owned by its caller (one per worker); the layer keeps no
// other state, so workers use it side by side without locks. Nothing here prints.
//
// Result codes of every operation (SerialResult below gives them names):
//    0  URS_SUCCESS       success
//   -1  URS_TIMEOUT       the deadline has passed, or a one-byte read got nothing in time: the
//                         caller treats it as "no answer"
//   -2  URS_OPEN_FAILED   opening or setting up the port failed: the port is missing, busy, or
//                         not a serial device; the engine reports "Unable to open port"
//   -4  URS_DEVICE_ERROR  the line settings could not be read or written, a read or write
//                         failed, or the device went away (a hang-up); the caller gives up
//   -5  URS_CANCELLED     the port's cancel check said stop: the engine is being aborted
//
// Deadlines: urs_StartDeadline starts one; while it runs, every read and write is bounded by
// what remains of it, and once it has passed every read and write returns URS_TIMEOUT at once
// without touching the line. With no deadline each read or write attempt is bounded by 2000 ms.
//
// Cancelling: urs_SetCancel gives a port a check that every wait asks at least every 50 ms;
// once it answers true, reads, writes and urs_PauseMs return URS_CANCELLED at once, and
// urs_Cancelled tells a caller whose wait ended why it ended.
#pragma once

#include <cstdint>

#include "serial_line.h"

// The result codes above by name (serial.cpp pins the numbers). Operations return them as int,
// since reads return a byte (0..255) or a count in the same value.
enum SerialResult : int {
    URS_SUCCESS = 0,
    URS_TIMEOUT = -1,
    URS_OPEN_FAILED = -2,
    URS_DEVICE_ERROR = -4,
    URS_CANCELLED = -5,
};

// What crosses the line, for a front end that traces it (the engine keeps no record of its
// own). Called on the port's worker thread as bytes are written and read, so it must not wait
// long; a null function is not called.
enum LineDirection : int { LINE_OUT = 0, LINE_IN = 1 };
struct LineTap {
    void (*bytes)(void* context, LineDirection direction, const uint8_t* data, int count) = nullptr;
    // A data block, told once per offer in place of its header, data and checksum bytes: its
    // number in the image (from 1; a block offered again keeps its number), address, length
    // and checksum.
    void (*block)(void* context, int32_t number, int32_t address, int32_t length,
                  int32_t checksum) = nullptr;
    void* context = nullptr;
};

struct SerialPort {
    SerialLine line;               // the open device; closed until urs_OpenPort succeeds
    int32_t deadlineStartSec = 0;  // 0: no deadline runs
    uint16_t deadlineStartMs = 0;
    int32_t deadlineSpan = 0;    // milliseconds
    int32_t ioTimeoutMs = 2000;  // the bound urs_ApplyDeadline set for the next read or write
    char openFailure[128] = {};  // why urs_OpenPort failed, for the job's detail
    // A read or write met a device error since the port was opened: the line hung up or the
    // device went away, so a missing answer is no time-out.
    bool lineLost = false;
    LineTap tap;           // set after urs_OpenPort; empty: nothing is told
    bool tapHeld = false;  // a data block's bytes are going out: told as the block, not as bytes
};

// Opens the port named by a device path "\\.\COM<n>" at 300 baud, 8N1, no flow control,
// RTS and DTR raised, queues empty, held exclusively. URS_SUCCESS, or URS_OPEN_FAILED with
// openFailure saying why
// (for a person: missing, no permission, held by whom, not a serial device).
int urs_OpenPort(SerialPort* port, const char* devicePath);
// Lets what was written reach the line (unless cancelled), then lowers DTR, empties the input
// and closes.
void urs_ClosePort(SerialPort* port);
// parity: 0 none, 1 odd, 2 even, 3 mark, 4 space; stopBits: 0 one, 1 one and a half, 2 two.
int urs_SetUart(SerialPort* port, int rate, uint8_t dataBits, uint8_t parity, uint8_t stopBits);

int urs_WriteBytes(SerialPort* port, const void* data, int count);
int urs_WriteString(SerialPort* port, const char* text);
int urs_WriteChar(SerialPort* port, int byte);

// Bytes received (0..count; 0 when the time-out passed), URS_TIMEOUT, URS_DEVICE_ERROR or
// URS_CANCELLED.
int urs_ReadBytes(SerialPort* port, void* buffer, int count);
// The byte (0..255), URS_TIMEOUT when none came in time, URS_DEVICE_ERROR or URS_CANCELLED.
int urs_ReadChar(SerialPort* port);
// As urs_ReadChar, waiting at most the given seconds; any deadline running before is gone after.
int urs_ReadCharWithin(SerialPort* port, int seconds);
// 1 when received bytes wait to be read, else 0.
int urs_RxPending(SerialPort* port);

void urs_StartDeadline(SerialPort* port, int seconds);
void urs_ClearDeadline(SerialPort* port);
// 1 when the time-outs were applied; 0 when the deadline has passed.
int urs_ApplyDeadline(SerialPort* port);

// requested(context) is asked between the slices of every later wait, and by the close (an
// aborted port does not wait for its output to leave); null removes the check. It must stay
// valid while the port is open.
void urs_SetCancel(SerialPort* port, bool (*requested)(void* context), void* context);
bool urs_Cancelled(const SerialPort* port);
// A pause that a cancel cuts short: URS_SUCCESS, or URS_CANCELLED.
int urs_PauseMs(SerialPort* port, int milliseconds);

// "300" .. "57600" give that rate; every other text ("115200" included) gives 115200.
int urs_BaudValue(const char* text);

void urs_SleepSeconds(int seconds);
void urs_SleepMs(int milliseconds);
