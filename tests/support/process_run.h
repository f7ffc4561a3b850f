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
};

ProcessRun runProcess(const std::string& program, const std::vector<std::string>& args,
                      const ProcessOptions& options = {});

bool contains(const std::string& text, const std::string& part);
