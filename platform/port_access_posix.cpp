#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "com_name.h"
#include "port_access.h"
#include "serial_lock_posix.h"

bool com_PermissionHint(int number, char* out, std::size_t capacity) {
    if (capacity == 0) return false;
    out[0] = '\0';
    char path[512];
    if (!com_SystemPath(number, path, sizeof path)) return false;
    // Asked of the effective user, as open() would; EACCES means the device is there but not ours.
    if (::faccessat(AT_FDCWD, path, R_OK | W_OK, AT_EACCESS) == 0 || errno != EACCES) return false;
    const int written = std::snprintf(
        out, capacity, "%s: permission denied; serial ports need membership of the dialout group",
        path);
    if (written < 0 || static_cast<std::size_t>(written) >= capacity) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool com_HolderName(int number, char* out, std::size_t capacity) {
    if (capacity == 0) return false;
    out[0] = '\0';
    char path[512];
    if (!com_SystemPath(number, path, sizeof path)) return false;
    // The same two places the serial line looks when its open finds the device busy.
    int holder = serialLock_Holder(serialLock_PathFor(path));
    if (holder <= 0) holder = serialLock_FlockHolder(path);
    if (holder <= 0) return false;
    char name[32];
    const int written = serialLock_ProgramName(holder, name, sizeof name)
                            ? std::snprintf(out, capacity, "PID %d (%s)", holder, name)
                            : std::snprintf(out, capacity, "PID %d", holder);
    if (written < 0 || static_cast<std::size_t>(written) >= capacity) {
        out[0] = '\0';
        return false;
    }
    return true;
}
