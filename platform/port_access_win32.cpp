#include "port_access.h"

// Windows has no group that grants serial ports: a refused COM port is one that another program
// holds, which the open's own result already says.
bool com_PermissionHint(int /*number*/, char* out, std::size_t capacity) {
    if (capacity > 0) out[0] = '\0';
    return false;
}

// The system does not say which process holds a COM port.
bool com_HolderName(int /*number*/, char* out, std::size_t capacity) {
    if (capacity > 0) out[0] = '\0';
    return false;
}
