#include <cstdio>
#include <cstdlib>

#include "com_name.h"

bool com_SystemPath(int number, char* out, std::size_t capacity) {
    if (capacity == 0) return false;
    out[0] = '\0';
    if (number < 1) return false;
    const char* dir = std::getenv("COM_PORT_DIR");
    int written = (dir != nullptr && dir[0] != '\0')
                      ? std::snprintf(out, capacity, "%s/COM%d", dir, number)
                      : std::snprintf(out, capacity, "/dev/ttyS%d", number - 1);
    if (written < 0 || static_cast<std::size_t>(written) >= capacity) {
        out[0] = '\0';
        return false;
    }
    return true;
}
