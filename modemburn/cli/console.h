// What the console front end needs of the terminal, signals and the machine, one file per OS.
#pragma once

#include <string>

// Whether standard output is a terminal (then the display is redrawn in place).
bool console_IsTerminal();
// The terminal's rows and columns; 24 x 80 when it does not say.
void console_WindowSize(int* rows, int* columns);
// From now on Ctrl-C, SIGTERM and a hang-up (SIGHUP: the terminal closed, the SSH session
// dropped; the console window closed on Windows) only count requests that console_StopRequests
// reports, and an output that goes away (a closed pipe) makes writes fail instead of ending the
// process.
void console_CatchStopSignals();
int console_StopRequests();
// The exit status a stopped run ends with: 129 when a hang-up came among the stop requests,
// whatever came first, else 130 for Ctrl-C and SIGTERM (128 plus the signal's number, as a shell
// reports a killed program). A hang-up outranks Ctrl-C: the session that asked is gone.
int console_StopStatus();
// The machine's name, for the traceability log.
std::string console_HostName();
