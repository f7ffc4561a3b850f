// Whether the windowed programs have a display to open their window on. They ask before the
// window toolkit starts, so that a run without one ends with a line that says what to do, not
// with the toolkit's abort.
#pragma once

#include <string>

// Empty when a window can be opened, or the toolkit was told where to draw (QT_QPA_PLATFORM);
// else the one line (newline included) that says there is no display and how to run the
// program headless, beginning with the program's name.
std::string display_MissingLine(const char* program);
