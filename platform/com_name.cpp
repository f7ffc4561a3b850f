/*
 * Parses COM device paths of the form "\\.\COM<n>" into port numbers and maps them to this
 * system's path.
 */
#include "com_name.h"

#include <climits>
#include <cstring>

bool com_NumberFromDevicePath(const char* devicePath, int* number) {
    static const char kPrefix[] = "\\\\.\\COM";
    if (devicePath == nullptr || std::strncmp(devicePath, kPrefix, sizeof kPrefix - 1) != 0)
        return false;
    const char* p = devicePath + sizeof kPrefix - 1;
    if (*p == '\0') return false;
    long long value = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        // Checked after each digit, so the long long never overflows; leading zeros pass, and
        // "\\.\COM007" gives 7.
        if (value > INT_MAX) return false;
    }
    if (value < 1) return false;
    *number = static_cast<int>(value);
    return true;
}

std::string com_SystemPathForDevice(const char* devicePath) {
    int number = 0;
    // Text that does not parse gives an empty string.
    return com_NumberFromDevicePath(devicePath, &number) ? com_SystemPath(number) : std::string();
}
