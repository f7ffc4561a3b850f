#include <signal.h>
#include <unistd.h>

#include "console.h"

namespace {
volatile sig_atomic_t stopRequested = 0;

void onStopSignal(int) {
    stopRequested = 1;
}
}  // namespace

bool console_IsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

void console_CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool console_StopRequested() {
    return stopRequested != 0;
}
