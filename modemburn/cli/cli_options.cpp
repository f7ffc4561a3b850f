#include "cli_options.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

CliRequest cli_ParseArguments(int argc, const char* const* argv) {
    CliRequest request;
    std::vector<const char*> updateArgs{argc > 0 ? argv[0] : "modemburn-cli"};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            request.action = CliRequest::Action::Help;
            return request;
        }
        if (std::strcmp(argv[i], "--json") == 0)
            request.json = true;
        else
            updateArgs.push_back(argv[i]);
    }
    cmd_ParseCommandLine(&request.info, static_cast<int>(updateArgs.size()), updateArgs.data());
    request.devicePaths = cmd_PortDevicePaths(request.info.portList);
    if (request.devicePaths.empty())
        request.problem = "no ports given (-p)";
    else if (request.info.hexFile.empty())
        request.problem = "no image file given (-f)";
    else
        request.action = CliRequest::Action::Update;
    request.rate = cmd_CommandLineRate(request.info);
    return request;
}

const char* cli_UsageText() {
    return "Usage: modemburn-cli -p PORTS -f IMAGE.hex [-r RATE] [-b] [--json]\n"
           "\n"
           "Writes an Intel HEX firmware image into the modems on the given COM ports, all at\n"
           "once, one worker per port.\n"
           "\n"
           "  -p PORTS   port numbers separated by commas, e.g. 1,3,5 (COM1, COM3, COM5)\n"
           "  -f IMAGE   the Intel HEX image to write\n"
           "  -r RATE    highest line rate: 300 1200 2400 4800 9600 19200 38400 57600 115200\n"
           "             (default and any other text: 115200); the modem may agree a lower one\n"
           "  -b         boot-code mode (sends the loader's setup command after the rate switch)\n"
           "  --json     one JSON object per line for every progress change and result\n"
           "  --help     this text\n"
           "\n"
           "Options also start with \"/\" and take either case (/P 1,2 /F image.hex).\n"
           "\n"
           "COM ports: COMn is $COM_PORT_DIR/COMn when COM_PORT_DIR is set (a folder of links "
           "such\n"
           "as COM3 -> /dev/ttyUSB0), else /dev/ttyS<n-1>.\n"
           "\n"
           "Exit code: 0 every port updated, 1 any port failed, 2 bad usage.\n"
           "Ctrl-C stops every update at its next step and reports each port's result.\n";
}

std::string cli_PortLine(const std::string& name, int32_t progress, const std::string& status,
                         int barWidth) {
    const int32_t percent = std::clamp<int32_t>(progress, 0, 100);
    const int filled = percent * barWidth / 100;
    std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                      std::string(static_cast<std::size_t>(barWidth - filled), '-');
    char line[160];
    std::snprintf(line, sizeof line, "%-8s [%s] %3d%%  %s", name.c_str(), bar.c_str(), percent,
                  status.c_str());
    return line;
}

std::string cli_JsonProgress(const std::string& name, int32_t progress, const std::string& code,
                             const std::string& status) {
    return nlohmann::json{{"event", "progress"},
                          {"port", name},
                          {"progress", progress},
                          {"code", code},
                          {"status", status}}
        .dump();
}

std::string cli_JsonResult(const std::string& name, int32_t result, const std::string& text) {
    return nlohmann::json{{"event", "result"}, {"port", name}, {"result", result}, {"text", text}}
        .dump();
}

std::string cli_JsonSummary(int succeeded, int total) {
    return nlohmann::json{{"event", "summary"}, {"succeeded", succeeded}, {"total", total}}.dump();
}
