// COM names on Linux: links in COM_PORT_DIR (tests, and machines that name their adapters), or
// the 16550 ports /dev/ttyS<n-1>.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "com_name.h"

namespace {

const char* comPortDir() {
    const char* dir = std::getenv("COM_PORT_DIR");
    return dir != nullptr && dir[0] != '\0' ? dir : nullptr;
}

std::string resolved(const std::string& path) {
    std::string result;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        result = real;
        std::free(real);
    }
    return result;
}

// The kernel makes ttyS0..ttyS31 whether or not a UART is there; sysfs gives such a port the
// type 0 (PORT_UNKNOWN), and opening it fails.
bool isTtySWithoutUart(const std::string& device) {
    const std::string name = device.substr(device.rfind('/') + 1);
    if (name.rfind("ttyS", 0) != 0) return false;
    std::ifstream typeFile("/sys/class/tty/" + name + "/type");
    std::string type;
    return std::getline(typeFile, type) && type == "0";
}

// Whether the character device is a serial port (or a pseudo-terminal's slave, which tests and
// emulators stand in for one with), by the kernel's table of tty drivers. Without the table
// every character device counts.
bool isSerialDevice(dev_t rdev) {
    std::ifstream drivers("/proc/tty/drivers");
    if (!drivers) return true;
    std::string line;
    while (std::getline(drivers, line)) {
        char type[64] = {};
        unsigned major = 0, first = 0, last = 0;
        int fields =
            std::sscanf(line.c_str(), "%*s %*s %u %u-%u %63s", &major, &first, &last, type);
        if (fields != 4) {
            fields = std::sscanf(line.c_str(), "%*s %*s %u %u %63s", &major, &first, type);
            last = first;
            if (fields != 3) continue;
        }
        const std::string kind = type;
        if ((kind == "serial" || kind == "pty:slave") && major == ::major(rdev) &&
            ::minor(rdev) >= first && ::minor(rdev) <= last)
            return true;
    }
    return false;
}

ComFolder folderState(const char* dir) {
    struct stat st {};
    if (::stat(dir, &st) != 0) return ComFolder::Missing;
    if (!S_ISDIR(st.st_mode)) return ComFolder::NotAFolder;
    DIR* d = ::opendir(dir);
    if (d == nullptr) return ComFolder::Missing;
    bool empty = true;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty ? ComFolder::Empty : ComFolder::Listed;
}

}  // namespace

std::string com_SystemPath(int number) {
    if (number < 1) return {};
    if (const char* dir = comPortDir()) return std::string(dir) + "/COM" + std::to_string(number);
    return "/dev/ttyS" + std::to_string(number - 1);
}

ComPortList com_ListPorts() {
    ComPortList list;
    if (const char* dir = comPortDir()) {
        list.folderPath = dir;
        list.folder = folderState(dir);
        if (list.folder != ComFolder::Listed) return list;
    }
    for (int number = 1; number <= kHighestComNumber; ++number) {
        ComPort port;
        port.number = number;
        port.path = com_SystemPath(number);
        port.device = resolved(port.path);
        struct stat st {};
        if (port.device.empty() || ::stat(port.device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) ||
            !isSerialDevice(st.st_rdev))
            continue;
        if (isTtySWithoutUart(port.device)) continue;
        list.ports.push_back(port);
    }
    return list;
}
