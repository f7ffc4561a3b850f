// The standard streams a program of the kit starts with, and the file-size limit. Called first
// in main, before anything opens a file or a port; the platform file beside this header
// (std_streams_posix.cpp, std_streams_win32.cpp) does the work.
#pragma once

enum class StdStream { Input = 0, Output = 1, Error = 2 };

// Each standard stream that came closed is opened on the null device, so that no port or file
// opened later takes its number: a device that became descriptor 1 would get the console text
// in its line. A write past the file-size limit then fails (EFBIG) instead of ending the
// process, so a log or an output that cannot grow is a failed write like a full disk.
// On Windows a device never takes a standard stream's place; a closed stream is opened on NUL
// there so that the run-time library's calls on it cannot stop the program.
void streams_Secure();

// Whether the stream came closed (and is on the null device since streams_Secure): what is
// written to it goes nowhere.
bool streams_CameClosed(StdStream stream);

// Whether output and error show on one terminal, where a line on one stream continues a line
// the other left open.
bool streams_OutputAndErrorShareATerminal();

// Before a window program prints its help or version. Windows gives a window program started
// from a console no standard output of its own, so what it printed went nowhere: where the
// output and error streams came closed and the program's parent has a console, they are moved
// to that console. Output redirected to a file or a pipe stays there; elsewhere than on Windows
// nothing changes.
void streams_ToParentConsole();
