#include <windows.h>

#include <atomic>

#include "console.h"

namespace {
std::atomic<bool> stopRequested{false};

// Runs on a thread the system starts for the event. Returning TRUE keeps the process alive, so
// the workers stop at their next report and every port is closed properly.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            stopRequested = true;
            return TRUE;
        default:
            return FALSE;
    }
}
}  // namespace

// A console only: _isatty() also says yes for the NUL device. The in-place display needs the
// console to follow escape sequences; a console that cannot gets plain lines instead.
bool console_IsTerminal() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
    return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void console_CatchStopSignals() {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool console_StopRequested() {
    return stopRequested;
}
