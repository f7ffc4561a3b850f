#include <cstdio>

#include "com_name.h"

// Windows opens COM<n> by its device path as it is; the "\\.\" form also reaches COM10 and up.
bool com_SystemPath(int number, char* out, std::size_t capacity) {
    if (capacity == 0) return false;
    out[0] = '\0';
    if (number < 1) return false;
    const int written = std::snprintf(out, capacity, "\\\\.\\COM%d", number);
    if (written < 0 || static_cast<std::size_t>(written) >= capacity) {
        out[0] = '\0';
        return false;
    }
    return true;
}
