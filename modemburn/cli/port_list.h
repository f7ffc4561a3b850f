// --list-ports: the COM ports of this machine with what is behind them, as text or as JSON.
#pragma once

#include <string>
#include <vector>

#include "port_info.h"

struct ListedPort {
    std::string name;        // "COM3"; for a device without a COM name its node's name ("ttyUSB0")
    std::string path;        // where the COM name lives ("/tmp/com/COM3", "/dev/ttyS2")
    std::string device;      // the device node behind it
    std::string stablePath;  // /dev/serial/by-id/... of a USB adapter; may be empty
    UsbIdentity usb;
};

struct PortListing {
    std::vector<ListedPort> ports;    // COM1..COM255 that lead to a serial device, by number
    std::vector<ListedPort> unnamed;  // USB adapters no COM name leads to (--device reaches them)
    std::string note;                 // why there are no COM ports, when the setting explains it
};

PortListing ports_Listing();
// For a person: one line per port, the adapters without a COM name after them.
std::string ports_ListingText(const PortListing& listing);
// For a program: one JSON object per COM port and line (the adapters without one are left out).
std::string ports_ListingJson(const PortListing& listing);
