// The console front end's decisions, as plain functions: what the arguments ask for, and how a
// port's line and the results read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"

struct CliRequest {
    enum class Action { Update, Help, Version, ListPorts, BadUsage };
    Action action = Action::BadUsage;
    std::string problem;  // why the usage is bad
    bool json = false;
    bool quiet = false;    // results and summary only
    bool station = false;  // keep updating whatever device appears on the slots
    std::string logPath;   // traceability log; empty: none
    int retries = 0;       // extra rounds for the ports that failed
    CUpdateCommandLineInfo info;
    int32_t rate = kDefaultRate;
    std::vector<std::string> devicePaths;  // "\\.\COMn" of every -p number, in order
    std::vector<std::string> devices;      // --device paths, in order
};

// Reads the arguments (argv[0] is the program). The letter options keep the wizard's reading
// ("-" or "/", either case, the value is the next argument as it is); everything else is
// strict: an unknown option, a stray argument, a rate the modems do not know or a port list
// that is not numbers separated by commas is bad usage, and nothing starts.
CliRequest cli_ParseArguments(int argc, const char* const* argv);

const char* cli_UsageText();
const char* cli_Version();

// "COM3    [##########----------]  50%  Programming" for a bar of the given width.
std::string cli_PortLine(const std::string& name, int32_t progress, const std::string& status,
                         int barWidth = 20);
