// Why a COM port could not be opened, when the reason is this user's rights on the device.
//
// The scanner library reports only that its open failed; the scanner programs ask the system
// themselves so they can tell the user what to change. The platform file beside this header
// (port_access_posix.cpp on Linux) decides what counts and what to advise.
#pragma once

#include <cstddef>

// When COM<number> exists but this user may not open it for reading and writing, writes one line
// naming the device and what to do about it into out and returns true. Returns false, leaving out
// empty, in every other case (no such port, a port this user may open, out too small).
bool com_PermissionHint(int number, char* out, std::size_t capacity);

// When a process holds COM<number> (its lock file or its lock on the device names one, or it has
// the device open while the device is exclusive to it), writes who it is into out ("PID 1234
// (minicom)", or "PID 1234" when its name cannot be read) and returns true. Returns false, leaving
// out empty, when no holder can be named.
bool com_HolderName(int number, char* out, std::size_t capacity);
