// The console front end's decisions, as plain functions: what the arguments ask for, and how a
// port's line and the results read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"

struct CliRequest {
    enum class Action { Update, Help, BadUsage };
    Action action = Action::BadUsage;
    std::string problem;  // why the usage is bad
    bool json = false;
    CUpdateCommandLineInfo info;
    int32_t rate = kDefaultRate;
    std::vector<std::string> devicePaths;
};

// Reads the arguments (argv[0] is the program) with the same rules as the wizard: "-" or "/"
// and one letter; besides them "--help" and "--json". A port list and an image are required.
CliRequest cli_ParseArguments(int argc, const char* const* argv);

const char* cli_UsageText();

// "COM3    [##########----------]  50%  Programming" for a bar of the given width.
std::string cli_PortLine(const std::string& name, int32_t progress, const std::string& status,
                         int barWidth = 20);

// One JSON object a line, for scripts.
std::string cli_JsonProgress(const std::string& name, int32_t progress, const std::string& code,
                             const std::string& status);
std::string cli_JsonResult(const std::string& name, int32_t result, const std::string& text);
std::string cli_JsonSummary(int succeeded, int total);
