// The console front end's decisions, as plain functions: what the arguments ask for, and how a
// port's line and the results read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "image_copy.h"

struct CliRequest {
    enum class Action { Update, Check, Help, Version, ListPorts, BadUsage };
    Action action = Action::BadUsage;
    std::string problem;  // why the usage is bad
    bool json = false;
    bool quiet = false;    // results and summary only
    bool station = false;  // keep updating whatever device appears on the slots
    std::string logPath;   // traceability log; empty: none
    std::string traceDir;  // --trace: a folder for one exchange trace per port; empty: none
    int retries = 0;       // extra rounds for the ports that failed
    CUpdateCommandLineInfo info;
    int32_t rate = kDefaultRate;
    std::vector<std::string> devicePaths;  // "\\.\COMn" of every -p number, in order
    std::vector<std::string> devices;      // --device paths, in order
    // Where --config's file set the image, the log and the trace folder ("FILE:LINE"), so that a
    // mistake found in one later names that line; empty when the command line gave it.
    std::string imageSetAt, logSetAt, traceSetAt;
};

// Reads the arguments (argv[0] is the program). The letter options keep the wizard's reading
// ("-" or "/", either case, the value is the next argument as it is); everything else is
// strict: an unknown option, a stray argument, a rate the modems do not know or a port list
// that is not numbers separated by commas is bad usage, and nothing starts.
CliRequest cli_ParseArguments(int argc, const char* const* argv);

constexpr int kLowestPort = 1;
constexpr int kHighestPort = 255;

// Why a -p list cannot be run: not numbers separated by commas, a port outside 1..255, or a
// port named twice. Empty when it can.
std::string cli_PortListProblem(const std::string& list);

// A port as the user named it and the device node behind it.
struct NamedDevice {
    std::string name;  // "COM2" or the --device path
    std::string node;  // links followed
};
// Two names of one device (-p 2,2, or a --device path that -p names too) would update it twice
// at once and report the second as a failure; the words for that, empty when all differ.
std::string cli_RepeatedDevice(const std::vector<NamedDevice>& devices);

// What a host may hand over as the image or the log, by the kind of thing at the path.
enum class PathKind { Missing, Regular, Directory, Fifo, Other, Unknown /* not reachable */ };
PathKind cli_PathKind(const std::string& path);  // links followed
// The image must be a regular file that opens for reading (readError: why opening it failed,
// empty when it opened or was not tried); the words for why not, else empty.
std::string cli_ImagePathProblem(const std::string& path, PathKind kind,
                                 const std::string& readError);
// A copy of the image that no device may receive: one that could not be read whole, or whose
// check found a bad line (the checker's reason and line). Empty when it may be sent.
std::string cli_ImageContentProblem(const ImageCopy& copy);
// The trace folder must be a folder, or one still to be made: the words for why not, else
// empty.
std::string cli_TraceDirProblem(const std::string& path, PathKind kind);
// The log must be a regular file or one still to be made: a FIFO without a reader would hang
// the start, and /dev/null or /dev/full would take every record and keep none.
std::string cli_LogPathProblem(const std::string& path, PathKind kind);

const char* cli_UsageText();
const char* cli_Version();

// "COM3    [##########----------]  50%  Programming" for a bar of the given width.
std::string cli_PortLine(const std::string& name, int32_t progress, const std::string& status,
                         int barWidth = 20);
