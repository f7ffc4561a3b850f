#include "display.h"

// A Windows session always has a desktop to open a window on.
std::string display_MissingLine(const char*) {
    return {};
}
