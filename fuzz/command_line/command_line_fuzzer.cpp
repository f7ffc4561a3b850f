// The update program's command line from arbitrary arguments: the input is split at zero bytes
// into argv[1..], then parsed as the wizard and the console program parse it. Beyond "no crash",
// every device path the port list gives must fit a job's portName with its terminator, and the
// name shown for it must be a suffix of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_options.h"
#include "command_line.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

void checkPaths(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        check(path.size() + 1 <= kDevicePathCapacity);
        check(path.rfind("\\\\.\\COM", 0) == 0);
        check(std::strlen(path.c_str()) == path.size());
        const std::string shown = cmd_DisplayName(path.c_str());
        check(shown.size() <= path.size());
        check(path.compare(path.size() - shown.size(), shown.size(), shown) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"modemburn"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    args.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    CUpdateCommandLineInfo info;
    cmd_ParseCommandLine(&info, argc, argv.data());
    check(info.pendingValue == CUpdateCommandLineInfo::kNone ||
          info.pendingValue == CUpdateCommandLineInfo::kPortList ||
          info.pendingValue == CUpdateCommandLineInfo::kHexFile ||
          info.pendingValue == CUpdateCommandLineInfo::kBaudRate);
    const RunMode mode = cmd_ChooseMode(info);
    check(mode == RunMode::Wizard || mode == RunMode::CommandLine);
    check(cmd_CommandLineRate(info) > 0);
    checkPaths(cmd_PortDevicePaths(info.portList));

    // The console program: the same rules plus its own two options.
    CliRequest request = cli_ParseArguments(argc, argv.data());
    if (request.action == CliRequest::Action::Update) {
        check(!request.devicePaths.empty());
        check(request.rate > 0);
        checkPaths(request.devicePaths);
    } else if (request.action == CliRequest::Action::BadUsage) {
        check(!request.problem.empty());
    }
    return 0;
}
