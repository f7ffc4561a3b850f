#include <cstdlib>

#include "display.h"

namespace {
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}
}  // namespace

std::string display_MissingLine(const char* program) {
    if (isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) return {};
    return std::string(program) +
           ": no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set); to "
           "run it headless: QT_QPA_PLATFORM=offscreen " +
           program + "\n";
}
