// COM names on Windows: the system's device table.
#include <windows.h>

#include "com_name.h"

namespace {

// The kernel object behind a DOS device name ("\Device\Serial0"); empty when there is none.
std::string deviceTarget(const std::string& name) {
    char target[1024] = {};
    if (QueryDosDeviceA(name.c_str(), target, sizeof target) == 0) return {};
    return target;
}

}  // namespace

// Windows opens COM<n> by its device path as it is; the "\\.\" form also reaches COM10 and up.
std::string com_SystemPath(int number) {
    if (number < 1) return {};
    return "\\\\.\\COM" + std::to_string(number);
}

ComPortList com_ListPorts() {
    ComPortList list;
    for (int number = 1; number <= kHighestComNumber; ++number) {
        ComPort port;
        port.number = number;
        port.device = deviceTarget("COM" + std::to_string(number));
        if (port.device.empty()) continue;
        port.path = com_SystemPath(number);
        list.ports.push_back(port);
    }
    return list;
}
