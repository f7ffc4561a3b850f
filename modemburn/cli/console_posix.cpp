#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>

#include "console.h"

namespace {
volatile sig_atomic_t stopRequests = 0;
volatile sig_atomic_t hungUp = 0;  // a hang-up came, before or after any other stop

void onStopSignal(int signal) {
    if (signal == SIGHUP) hungUp = 1;
    if (stopRequests < 1000) stopRequests = stopRequests + 1;
}
}  // namespace

bool console_IsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

void console_WindowSize(int* rows, int* columns) {
    struct winsize size {};
    const bool known = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0;
    *rows = known ? size.ws_row : 24;
    *columns = known && size.ws_col > 0 ? size.ws_col : 80;
}

void console_CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A dropped session must not kill the run half way: the devices would be left half written,
    // without records, and their locks behind. A run started under nohup keeps ignoring it.
    struct sigaction before {};
    if (sigaction(SIGHUP, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
        sigaction(SIGHUP, &action, nullptr);
    // A reader that goes away (| head) must not stop the updates half way.
    signal(SIGPIPE, SIG_IGN);
}

int console_StopRequests() {
    return stopRequests;
}

int console_StopStatus() {
    return hungUp != 0 ? 128 + SIGHUP : 128 + SIGINT;
}

std::string console_HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}
