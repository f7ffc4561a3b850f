#include <windows.h>

#include <string>
#include <vector>

#include "port_info.h"

namespace {
constexpr char kDevicePrefix[] = "\\\\.\\";

// The name a device path gives the system's device table: "\\.\COM3" -> "COM3".
std::string dosName(const std::string& path) {
    const std::string prefix = kDevicePrefix;
    return path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path;
}

// The kernel object behind a DOS device name ("\Device\Serial0"); empty when there is none.
std::string deviceTarget(const std::string& name) {
    char target[1024] = {};
    if (QueryDosDeviceA(name.c_str(), target, sizeof target) == 0) return {};
    return target;
}
}  // namespace

// Windows names serial ports by their COM name only; the kernel object behind one is no path
// a user could open, so a path stays as it is.
std::string ports_ResolvedPath(const std::string& path) {
    return path;
}

// The adapter's USB identity lives in the device registry (SetupAPI), which the console does
// not read on Windows: every port shows by its COM name alone.
UsbIdentity ports_UsbIdentity(const std::string& /*devicePath*/) {
    return {};
}

bool ports_Exists(const std::string& path) {
    if (path.rfind(kDevicePrefix, 0) == 0) return !deviceTarget(dosName(path)).empty();
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// USB adapters show as COM ports on Windows; none is left without a COM name.
std::vector<std::string> ports_UsbAdapterNodes() {
    return {};
}

std::string ports_StablePath(const std::string& /*node*/) {
    return {};
}

// Windows cannot link a device under another name, so a device is named by its COM port there
// (-p); a --device path is refused with that advice instead of being opened under a wrong name.
ComLinkFolder::~ComLinkFolder() = default;

bool ComLinkFolder::create(std::string* error) {
    *error = "--device needs device links, which Windows has not: name the port with -p";
    return false;
}

bool ComLinkFolder::link(int /*number*/, const std::string& /*target*/, std::string* error) {
    *error = "--device needs device links, which Windows has not: name the port with -p";
    return false;
}

void ComLinkFolder::useForComPorts() const {}
