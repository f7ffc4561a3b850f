#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "com_name.h"
#include "port_access.h"

bool com_PermissionHint(int number, char* out, std::size_t capacity) {
    if (capacity == 0) return false;
    out[0] = '\0';
    const std::string path = com_SystemPath(number);
    if (path.empty()) return false;
    // Asked of the effective user, as open() would; EACCES means the device is there but not ours.
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0 || errno != EACCES)
        return false;
    const int written = std::snprintf(
        out, capacity, "%s: permission denied; serial ports need membership of the dialout group",
        path.c_str());
    if (written < 0 || static_cast<std::size_t>(written) >= capacity) {
        out[0] = '\0';
        return false;
    }
    return true;
}
