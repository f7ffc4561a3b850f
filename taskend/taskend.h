// taskend: lists the running processes, or terminates every process whose executable name
// contains a text, compared without regard to case.
//
//   taskend            list mode: "Executable" and one name per line
//   taskend TEXT       terminate mode; taskend never terminates its own process
//   taskend -- TEXT    terminate mode for a text that begins with "-"
//   taskend A B ...    usage line on standard error
//   taskend ""         (empty, or only blanks) usage line on standard error, nothing terminated:
//                      every name contains such a text, so an unset variable in a script would
//                      otherwise end the whole session
//   taskend -h         (also --help and /?) the help on standard output, nothing terminated
//   taskend -V         (also --version) "taskend VERSION" on standard output
//   taskend -X         any other one argument that begins with "-": usage line on standard
//                      error naming it, nothing terminated (a mistyped option is never a
//                      search text)
//
// The usage line names the program without its folder, and the form with "--".
//
// The exit code is 0 whether anything matched, was terminated or failed. It is 1 only when the
// program could do nothing at all: a search text longer than 259 characters (nothing is
// terminated, since a shortened text could match more), the walk functions missing, or no
// snapshot to be had.
#pragma once

#include <cstdio>

#include "process_snapshot.h"

// The system services taskend calls. Tests give their own to reach failures that real processes
// cannot be made to produce on demand; the program passes taskend_SystemServices().
struct TaskendServices {
    procsnap::HMODULE (*getModuleHandle)(const char* moduleName);
    procsnap::FARPROC (*getProcAddress)(procsnap::HMODULE module, const char* procName);
    procsnap::HANDLE (*openProcess)(procsnap::DWORD access, procsnap::BOOL inherit,
                                    procsnap::DWORD processId);
    procsnap::BOOL (*terminateProcess)(procsnap::HANDLE process, procsnap::UINT exitCode);
    procsnap::BOOL (*closeHandle)(procsnap::HANDLE handle);
    procsnap::DWORD (*getLastError)();
    procsnap::DWORD (*currentProcessId)();
};

const TaskendServices& taskend_SystemServices();

// Longest search text; the buffer holds one more for the terminator.
constexpr int kSearchTextMax = procsnap::MAX_PATH - 1;

// What the command line asks for; name is the search text as given (one of argv's) when
// terminating. Anything the table above does not name is the usage line.
struct TaskendRequest {
    enum class Action { Usage, List, Terminate, Help, Version };
    Action action = Action::Usage;
    const char* name = nullptr;
    const char* unknownOption = nullptr;  // with Usage: the one argument, an option not known
};
TaskendRequest taskend_ParseArguments(int argc, const char* const* argv);
// Empty, or blanks only (spaces, tabs, line ends): a text that every name would contain.
bool taskend_IsBlank(const char* argument);

// Does the upper-cased executable name contain the upper-cased search text?
bool taskend_Matches(const char* upperName, const char* upperSearch);

// The whole program: argc and argv as main gets them, output to out and err. Returns the exit
// code.
int taskend_Run(int argc, char** argv, std::FILE* out, std::FILE* err,
                const TaskendServices& services);
