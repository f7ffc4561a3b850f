#include "command_line.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "serial.h"

void CUpdateCommandLineInfo::ParseParam(const char* text, bool isOption, char prefix) {
    if (pendingValue != kNone) {
        // The value is the argument as written, and only that: "-f -fw.hex" names the file
        // "-fw.hex" and starts no option.
        const std::string value = prefix != 0 ? std::string(1, prefix) + text : std::string(text);
        if (pendingValue == kPortList) {
            portList = value;
        } else if (pendingValue == kHexFile) {
            hexFile = value;
        } else if (pendingValue == kBaudRate) {
            baudRate = urs_BaudValue(value.c_str());
        }
        pendingValue = kNone;
        return;
    }
    if (!isOption) return;

    // Windows programs take "/?" for their help; the letter options start with "/" as well.
    if (std::strcmp(text, "h") == 0 || std::strcmp(text, "?") == 0 ||
        (prefix == '-' && std::strcmp(text, "-help") == 0)) {
        help = true;
    } else if (prefix == '-' &&
               (std::strcmp(text, "V") == 0 || std::strcmp(text, "-version") == 0)) {
        version = true;
    } else if (std::strcmp(text, "B") == 0 || std::strcmp(text, "b") == 0) {
        bootCode = 1;
    } else if (std::strcmp(text, "P") == 0 || std::strcmp(text, "p") == 0) {
        pendingValue = kPortList;
    } else if (std::strcmp(text, "F") == 0 || std::strcmp(text, "f") == 0) {
        pendingValue = kHexFile;
    } else if (std::strcmp(text, "R") == 0 || std::strcmp(text, "r") == 0) {
        pendingValue = kBaudRate;
    }
}

void cmd_ParseCommandLine(CUpdateCommandLineInfo* info, int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool isOption = arg[0] == '-' || arg[0] == '/';
        info->ParseParam(isOption ? arg + 1 : arg, isOption, isOption ? arg[0] : 0);
    }
}

RunMode cmd_ChooseMode(const CUpdateCommandLineInfo& info) {
    return info.portList.empty() ? RunMode::Wizard : RunMode::CommandLine;
}

int32_t cmd_CommandLineRate(const CUpdateCommandLineInfo& info) {
    return info.baudRate != 0 ? info.baudRate : kDefaultRate;
}

std::string cmd_DevicePath(int number) {
    char path[kDevicePathCapacity];
    std::snprintf(path, sizeof path, "\\\\.\\COM%d", number);
    return path;
}

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One number of the list starting at text[pos]; pos is left after its digits.
std::string numberDevicePath(const std::string& text, std::size_t& pos) {
    while (pos < text.size() && isSpace(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Accumulate towards the sign so INT_MIN itself fits.
    long long value = 0;
    bool overflow = false;
    std::string digits;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        if (digits.empty() && text[pos] == '0') continue;  // leading zeros add nothing
        digits += text[pos];
        if (!overflow) {
            value = value * 10 + (text[pos] - '0');
            if (value > static_cast<long long>(INT_MAX) + (negative ? 1 : 0)) overflow = true;
        }
    }
    if (!overflow) return cmd_DevicePath(static_cast<int>(negative ? -value : value));

    // Too large for any port: keep the digits so the user sees what was asked for; the path
    // still names no port because its number does not fit an int (nor, cut, does it).
    std::string path = "\\\\.\\COM";
    if (negative) path += '-';
    path += digits;
    if (path.size() > kDevicePathCapacity - 1) path.resize(kDevicePathCapacity - 1);
    return path;
}

}  // namespace

std::vector<std::string> cmd_PortDevicePaths(const std::string& portList) {
    std::vector<std::string> paths;
    std::size_t pos = 0;
    while (pos < portList.size()) {
        paths.push_back(numberDevicePath(portList, pos));
        while (pos < portList.size() && portList[pos] != ',') ++pos;
        while (pos < portList.size() && (portList[pos] == ',' || portList[pos] == ' ')) ++pos;
    }
    return paths;
}

std::string cmd_DisplayName(const char* devicePath) {
    const std::size_t length = std::strlen(devicePath);
    return length > 4 ? std::string(devicePath + 4) : std::string();
}
