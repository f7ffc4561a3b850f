// COM port naming, one rule for every program of the kit, and the list of COM ports there are.
//
// The kit keeps Windows numbering everywhere: the device path "\\.\COM7" names COM7, and the
// scanner library's port number n names COM(n+1). Where COMn lives on this system, and which
// COM ports exist, is decided by the platform file beside this header (com_name_posix.cpp on
// Linux).
#pragma once

#include <string>
#include <vector>

// The highest COM number a port list names.
constexpr int kHighestComNumber = 255;

// Reads the port number out of a device path of the form "\\.\COM<n>" (decimal digits only).
// Returns false for any other text, for a number below 1 and for one that does not fit an int.
bool com_NumberFromDevicePath(const char* devicePath, int* number);

// This system's path of COM<number>; empty when the number is below 1.
//   Linux: $COM_PORT_DIR/COM<number> when COM_PORT_DIR is set, else /dev/ttyS<number-1>.
std::string com_SystemPath(int number);

// Both steps at once: "\\.\COM7" -> this system's path of COM7; empty for any other text.
std::string com_SystemPathForDevice(const char* devicePath);

struct ComPort {
    int number = 0;      // 7 for COM7
    std::string path;    // com_SystemPath(number)
    std::string device;  // the device behind the path, links followed
};

// Where the COM names of this system come from, when that explains an empty list.
enum class ComFolder {
    System,   // the system's own names (no COM_PORT_DIR)
    Listed,   // COM_PORT_DIR names a folder that holds entries
    Missing,  // COM_PORT_DIR names nothing that exists
    NotAFolder,
    Empty,  // COM_PORT_DIR names a folder with nothing in it
};

struct ComPortList {
    std::vector<ComPort> ports;  // COM1..COM255 that lead to a serial device, by number
    ComFolder folder = ComFolder::System;
    std::string folderPath;  // COM_PORT_DIR when it is set
};

// Every COM port of this system: the names com_SystemPath gives that resolve to a serial device.
// Names outside COM1..COM255, dangling links and anything that is no serial character device
// are left out, and so is a Linux ttyS port with no UART behind it.
ComPortList com_ListPorts();
