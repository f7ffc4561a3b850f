#include <windows.h>

#include <atomic>

#include "console.h"

namespace {
std::atomic<int> stopRequests{0};
std::atomic<bool> closed{false};  // the window was closed, before or after any Ctrl-C

// Runs on a thread the system starts for the event. Returning TRUE keeps the process alive, so
// the workers stop at their next report and every port is closed properly.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            if (event == CTRL_CLOSE_EVENT) closed = true;
            if (stopRequests < 1000) ++stopRequests;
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

// The visible window, not the scroll-back buffer behind it.
void console_WindowSize(int* rows, int* columns) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const bool known = GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0 &&
                       info.srWindow.Bottom > info.srWindow.Top;
    *rows = known ? info.srWindow.Bottom - info.srWindow.Top + 1 : 24;
    *columns = known && info.srWindow.Right > info.srWindow.Left
                   ? info.srWindow.Right - info.srWindow.Left + 1
                   : 80;
}

// A write to a closed pipe fails on Windows without ending the process; only the console's
// events need catching.
void console_CatchStopSignals() {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

int console_StopRequests() {
    return stopRequests;
}

// A closed console window is the hang-up of a terminal: the same status as on POSIX.
int console_StopStatus() {
    return closed ? 129 : 130;
}

std::string console_HostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = sizeof name;
    if (!GetComputerNameA(name, &length)) return "unknown";
    return std::string(name, length);
}
