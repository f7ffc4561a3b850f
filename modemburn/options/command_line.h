// The update program's command line and port list, shared by every front end (the Qt wizard and
// the console program). No window code: tests drive these functions as tables.
//
// Options begin with "-" or "/" and are one letter, in either case:
//   p <list>   port numbers, decimal, separated by commas (blanks allowed after a comma)
//   f <path>   Intel HEX image
//   r <rate>   line rate, read by urs_BaudValue (unknown texts give 115200)
//   b          boot-code mode
// and "-h", "-?", "/h", "/?" or "--help", which ask for the usage, and "-V" or "--version", which
// ask for the version.
// An option that takes a value takes the next argument as it is written, even when that argument
// looks like an option, and that argument is nothing else: "-f -b" names the file "-b" and does
// not switch boot-code mode on. Every other argument is ignored; a later option overrides an
// earlier one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CUpdateCommandLineInfo {
    enum : int32_t { kNone = 0, kPortList = 2, kHexFile = 3, kBaudRate = 4 };

    std::string portList;
    std::string hexFile;
    int32_t baudRate = 0;  // 0: no rate came
    int32_t bootCode = 0;
    int32_t pendingValue = kNone;  // which field the next argument fills
    bool help = false;             // "-h", "-?", "/h", "/?", "--help": the usage, nothing else
    bool version = false;          // "-V" or "--version": the version, nothing else

    void Reset() { *this = CUpdateCommandLineInfo{}; }
    // One argument as the splitter hands it over: without its leading "-" or "/", whether it
    // had one, and which. An argument that fills a pending value gets its prefix back and is
    // taken whole ("-f /home/me/fw.hex", "-f -fw.hex").
    void ParseParam(const char* text, bool isOption, char prefix = 0);
};

// Splits the arguments (args[0], the program, is skipped) and parses each in order.
void cmd_ParseCommandLine(CUpdateCommandLineInfo* info, int argc, const char* const* argv);

enum class RunMode { Wizard, CommandLine };

// Command-line mode whenever a port list came. A list without a rate runs at the rate every
// other path uses, 115200: the wizard's parameters page is never shown when a list was given,
// so building the wizard's 255-port list for it would update every port without asking.
RunMode cmd_ChooseMode(const CUpdateCommandLineInfo& info);
int32_t cmd_CommandLineRate(const CUpdateCommandLineInfo& info);

constexpr int32_t kDefaultRate = 115200;
constexpr int kWizardPortCount = 255;
// Room for a device path, terminator included (the job's portName).
constexpr std::size_t kDevicePathCapacity = 24;

// "\\.\COM<n>".
std::string cmd_DevicePath(int number);

// Walks a port list: at each place a decimal number (leading white space, an optional sign,
// digits; no digits gives 0), then on to the next comma and past every comma and blank after
// it. Returns one device path per number, duplicates and all. A number that does not fit an
// int gets a device path that names no port ("\\.\COM" and its digits as written, cut to fit),
// so its job ends with "Unable to open port" like port 0.
std::vector<std::string> cmd_PortDevicePaths(const std::string& portList);

// What the pages show for a device path: the text from its fifth character on ("COM7").
std::string cmd_DisplayName(const char* devicePath);
