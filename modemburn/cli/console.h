// What the console front end needs of the terminal and of signals, one file per OS.
#pragma once

// Whether standard output is a terminal (then the display is redrawn in place).
bool console_IsTerminal();
// From now on Ctrl-C and SIGTERM only set a flag that console_StopRequested reports.
void console_CatchStopSignals();
bool console_StopRequested();
