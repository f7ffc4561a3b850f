// COM port naming, one rule for every program of the kit.
//
// The kit keeps Windows numbering everywhere: the device path "\\.\COM7" names COM7, and the
// scanner library's port number n names COM(n+1). Where COMn lives on this system is decided
// by the platform file beside this header (com_name_posix.cpp on Linux).
#pragma once

#include <cstddef>

// Reads the port number out of a device path of the form "\\.\COM<n>" (decimal digits only).
// Returns false for any other text, for a number below 1 and for one that does not fit an int.
bool com_NumberFromDevicePath(const char* devicePath, int* number);

// Writes this system's path of COM<number> into out. Returns false, leaving out empty, when the
// number is below 1 or the path does not fit capacity.
//   Linux: $COM_PORT_DIR/COM<number> when COM_PORT_DIR is set, else /dev/ttyS<number-1>.
bool com_SystemPath(int number, char* out, std::size_t capacity);

// Both steps at once: "\\.\COM7" -> this system's path of COM7.
bool com_SystemPathForDevice(const char* devicePath, char* out, std::size_t capacity);
