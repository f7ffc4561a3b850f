// Runs a program of the kit as a child process and collects what it printed.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

struct ProcessRun {
    int exitCode = -1;  // -1 when it did not exit normally (a signal, a crash)
    int signal = 0;     // the signal that ended it, if any
    std::string out;
    std::string err;
    double seconds = 0;
};

// What a live output callback may do with the program while it runs.
struct ProcessControl {
    pid_t pid = 0;      // the program, to signal
    int terminal = -1;  // with a terminal: its master side, to type keys into
};
enum class OutputStep {
    Go,     // keep reading
    Close,  // close the reading end: a reader that goes away (| head), a terminal closed
};

struct ProcessOptions {
    int interruptAfterMs = 0;  // > 0: interruptSignal after that long
    int interruptSignal = SIGINT;
    std::string input;             // standard input (then end of file)
    std::vector<std::string> env;  // extra "NAME=value" entries
    // Runs in the child just before the program starts (limits, signal dispositions); only
    // calls that are safe after fork.
    std::function<void()> inChild;
    // Runs in the parent with the child's id as soon as the child exists (a test that runs the
    // program on a thread of its own looks at it, or stops it, while it runs).
    std::function<void(pid_t)> started;
    // Called once the program has started, before anything is read (a test that holds it with
    // SIGSTOP, or that starts another program beside it).
    std::function<void(const ProcessControl&)> onStart;
    // Called after each read of the standard output (or of the terminal) with everything read
    // so far.
    std::function<OutputStep(const std::string& out, const ProcessControl&)> onOutput;
    // rows > 0: standard input, output and error on a new pseudo-terminal of rows x columns,
    // whose session the program leads (closing it hangs the program up); out then holds all
    // the terminal showed, and err stays empty.
    int terminalRows = 0;
    int terminalColumns = 80;
    // > 0: SIGKILL after that long (exitCode -1, signal SIGKILL): a program that hangs ends.
    int limitSeconds = 0;
};

ProcessRun runProcess(const std::string& program, const std::vector<std::string>& args,
                      const ProcessOptions& options = {});

bool contains(const std::string& text, const std::string& part);
