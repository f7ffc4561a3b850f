// Serial port access for the update engine: the urs_ layer.
//
// One SerialPort record per open port, owned by its caller (one per worker); the layer keeps no
// other state, so workers use it side by side without locks. Nothing here prints.
//
// Result codes of every operation:
//    0  success
//   -1  the deadline has passed, or a one-byte read got nothing in time: the caller treats it
//       as "no answer"
//   -2  opening or setting up the port failed: the port is missing, busy, or not a serial
//       device; the engine reports "Unable to open port"
//   -4  device error: the line settings could not be read or written, a read or write failed,
//       or the device went away (a hang-up); the caller gives up on the port
//
// Deadlines: urs_StartDeadline starts one; while it runs, every read and write is bounded by
// what remains of it, and once it has passed every read and write returns -1 at once without
// touching the line. With no deadline each read or write attempt is bounded by 2000 ms.
#pragma once

#include <cstdint>

// The result codes above by name. Operations return them as int, since reads return a byte
// (0..255) in the same value.
enum SerialResult : int {
    URS_SUCCESS = 0,
    URS_TIMEOUT = -1,
    URS_OPEN_FAILED = -2,
    URS_DEVICE_ERROR = -4,
};

struct SerialPort {
    intptr_t handle = -1;          // platform handle of the open device; -1 when closed
    int32_t deadlineStartSec = 0;  // 0: no deadline runs
    uint16_t deadlineStartMs = 0;
    int32_t deadlineSpan = 0;    // milliseconds
    int32_t ioTimeoutMs = 2000;  // the bound urs_ApplyDeadline set for the next read or write
    int32_t rate = 0;            // current line rate (bounds the drain when closing)
    char openFailure[128] = {};  // why urs_OpenPort failed, for the job's detail
};

// Opens the port named by a device path "\\.\COM<n>" at 300 baud, 8N1, no flow control,
// RTS and DTR raised, queues empty. 0 or -2.
int urs_OpenPort(SerialPort* port, const char* devicePath);
// Lets what was written reach the line, then lowers DTR, empties the input and closes.
void urs_ClosePort(SerialPort* port);
// parity: 0 none, 1 odd, 2 even, 3 mark, 4 space; stopBits: 0 one, 1 one and a half, 2 two.
int urs_SetUart(SerialPort* port, int rate, uint8_t dataBits, uint8_t parity, uint8_t stopBits);

int urs_WriteBytes(SerialPort* port, const void* data, int count);
int urs_WriteString(SerialPort* port, const char* text);
int urs_WriteChar(SerialPort* port, int byte);

// Bytes received (0..count; 0 when the time-out passed), -1 or -4.
int urs_ReadBytes(SerialPort* port, void* buffer, int count);
// The byte (0..255), -1 when none came in time, or -4.
int urs_ReadChar(SerialPort* port);
// As urs_ReadChar, waiting at most the given seconds; any deadline running before is gone after.
int urs_ReadCharWithin(SerialPort* port, int seconds);
// 1 when received bytes wait to be read, else 0.
int urs_RxPending(SerialPort* port);

void urs_StartDeadline(SerialPort* port, int seconds);
void urs_ClearDeadline(SerialPort* port);
// 1 when the time-outs were applied; 0 when the deadline has passed or the platform refused.
int urs_ApplyDeadline(SerialPort* port);

// "300" .. "57600" give that rate; every other text ("115200" included) gives 115200.
int urs_BaudValue(const char* text);

void urs_SleepSeconds(int seconds);
void urs_SleepMs(int milliseconds);

// Platform part of urs_ApplyDeadline: bound the next reads and writes by timeoutMs.
bool urs_SetTimeouts(SerialPort* port, int32_t timeoutMs);
