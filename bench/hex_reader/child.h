// Running a program to its end and measuring it, one file per OS.
#pragma once

#include <string>
#include <vector>

struct ChildRun {
    bool ok = false;     // started and exited with status 0
    double seconds = 0;  // wall time from start to exit
    long peakKiB = 0;    // the child's peak resident set
};

// Runs argv[0] (looked up in PATH) with its output discarded.
ChildRun runChild(const std::vector<std::string>& argv);
