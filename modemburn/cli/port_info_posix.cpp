/*
 * Linux answers from sysfs and /dev. A tty's device link under /sys/class/tty is resolved and
 * walked up to the USB device folder whose idVendor, idProduct and serial files give the identity.
 * Adapter nodes are the ttyUSB and ttyACM entries of /sys/class/tty, and a stable name is the
 * /dev/serial/by-id link that resolves to the given node. ComLinkFolder makes a fresh folder under
 * TMPDIR or /tmp and puts COM<n> symlinks in it; its destructor removes each link it made, then
 * the folder.
 */
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "port_info.h"

namespace {

// A missing or unreadable file gives an empty string, which ports_UsbIdentity takes as "no such
// attribute at this level"; getline drops the line end.
std::string readLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Dot entries are skipped, and the sort orders names as strings, so "ttyUSB10" comes before
// "ttyUSB2".
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The path with every link followed; empty when it does not resolve.
std::string realPath(const std::string& path) {
    std::string result;
    // With a null buffer realpath allocates the result, which is copied and freed; a path that
    // does not resolve gives null and so an empty string.
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        result = resolved;
        std::free(resolved);
    }
    return result;
}

}  // namespace

std::string ports_ResolvedPath(const std::string& path) {
    const std::string resolved = realPath(path);
    return resolved.empty() ? path : resolved;
}

UsbIdentity ports_UsbIdentity(const std::string& devicePath) {
    UsbIdentity id;
    const std::string tty = baseName(devicePath);
    const std::string deviceLink = "/sys/class/tty/" + tty + "/device";
    std::string dir = realPath(deviceLink);
    // Without a resolvable device link the identity stays empty and present() is false.
    if (dir.empty()) return id;
    // The driver is the last component of wherever the driver link leads.
    id.driver = baseName(ports_ResolvedPath(deviceLink + "/driver"));
    // Walk up from the tty's interface to the USB device that carries the ids.
    while (dir.size() > 1) {
        const std::string vendor = readLine(dir + "/idVendor");
        if (!vendor.empty()) {
            id.vendorId = vendor;
            id.productId = readLine(dir + "/idProduct");
            id.serial = readLine(dir + "/serial");
            break;
        }
        // Each pass climbs one folder, from the tty's interface towards the USB device. "/sys" is
        // cut to an empty string, which ends the loop when no level held idVendor.
        dir = dir.substr(0, dir.rfind('/'));
    }
    return id;
}

bool ports_Exists(const std::string& path) {
    // stat follows links, so a link whose target is gone gives false.
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ports_UsbAdapterNodes() {
    std::vector<std::string> nodes;
    // rfind with position 0 is a starts-with test on the entry name.
    for (const std::string& tty : folderEntries("/sys/class/tty"))
        if (tty.rfind("ttyUSB", 0) == 0 || tty.rfind("ttyACM", 0) == 0)
            nodes.push_back("/dev/" + tty);
    return nodes;
}

// /dev/serial/by-id links, by the node they point at.
std::string ports_StablePath(const std::string& node) {
    const std::string folder = "/dev/serial/by-id";
    for (const std::string& name : folderEntries(folder)) {
        const std::string link = folder + "/" + name;
        // Each by-id link is resolved and compared exactly with node, so node must already be a
        // resolved path; the first match in name order wins.
        if (ports_ResolvedPath(link) == node) return link;
    }
    return {};
}

ComLinkFolder::~ComLinkFolder() {
    // Links go first because rmdir only removes an empty folder.
    for (const std::string& l : links_) unlink(l.c_str());
    if (!path_.empty()) rmdir(path_.c_str());
}

bool ComLinkFolder::create(std::string* error) {
    // An empty TMPDIR is treated like an unset one.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/modemburn-cli.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the name of the folder it made.
    if (mkdtemp(pattern.data()) == nullptr) {
        *error = "cannot make a folder for device links: " + std::string(std::strerror(errno));
        return false;
    }
    path_ = pattern;
    return true;
}

bool ComLinkFolder::link(int number, const std::string& target, std::string* error) {
    const std::string name = path_ + "/COM" + std::to_string(number);
    // An existing COM<n> makes symlink fail, so each number can be linked once per folder.
    if (symlink(target.c_str(), name.c_str()) != 0) {
        *error = "cannot link " + name + ": " + std::strerror(errno);
        return false;
    }
    links_.push_back(name);
    return true;
}

void ComLinkFolder::useForComPorts() const {
    // The overwrite flag replaces any COM_PORT_DIR the process inherited.
    setenv("COM_PORT_DIR", path_.c_str(), 1);
}
