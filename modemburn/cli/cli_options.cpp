#include "cli_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>

#ifndef MODEMBURN_VERSION
#define MODEMBURN_VERSION "0"
#endif

namespace {

// The rates the loader can agree; any other text is refused here (the wizard maps it to 115200).
const char* const kRates[] = {"300",   "1200",  "2400",  "4800",  "9600",
                              "19200", "38400", "57600", "115200"};

bool isLetterOption(const std::string& arg, char* letter) {
    if (arg.size() != 2 || (arg[0] != '-' && arg[0] != '/')) return false;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
    if (c != 'p' && c != 'f' && c != 'r' && c != 'b') return false;
    *letter = c;
    return true;
}

// The wizard's letter options, read apart from the others: the value of a letter is the next
// argument whatever it looks like ("-f /home/me/fw.hex").
struct LetterValues {
    std::string ports, image, rate;
    bool boot = false;
};

// Takes the letter options out of the arguments; false when one that needs a value stands last.
bool takeLetterOptions(int argc, const char* const* argv, LetterValues* letters,
                       std::vector<std::string>* rest, std::string* problem) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        char letter = 0;
        if (!isLetterOption(arg, &letter)) {
            rest->push_back(arg);
            continue;
        }
        if (letter == 'b') {
            letters->boot = true;
            continue;
        }
        if (i + 1 >= argc) {
            *problem = arg + " needs a value";
            return false;
        }
        std::string& value = letter == 'p'   ? letters->ports
                             : letter == 'f' ? letters->image
                                             : letters->rate;
        value = argv[++i];
    }
    return true;
}

std::string unexpected(const std::string& arg) {
    if (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) return "unknown option \"" + arg + "\"";
    const bool number = !arg.empty() && std::all_of(arg.begin(), arg.end(),
                                                    [](char c) { return c >= '0' && c <= '9'; });
    return "unexpected argument \"" + arg + "\"" +
           (number ? " (port numbers are separated by commas: -p 1,2)" : "");
}

bool isKnownRate(const std::string& text) {
    return std::find(std::begin(kRates), std::end(kRates), text) != std::end(kRates);
}

// Numbers separated by commas, blanks allowed after a comma; each names a COM port.
bool isStrictPortList(const std::string& list) {
    static const std::regex shape("[0-9]{1,5}(, *[0-9]{1,5})*");
    if (!std::regex_match(list, shape)) return false;
    for (const std::string& path : cmd_PortDevicePaths(list))
        if (path == cmd_DevicePath(0)) return false;
    return true;
}

std::string checkValues(const CliRequest& r, const std::string& ports, const std::string& rate) {
    if (!ports.empty() && !isStrictPortList(ports))
        return "bad port list \"" + ports +
               "\": port numbers from 1 up, separated by commas (e.g. 1,3,5)";
    if (!rate.empty() && !isKnownRate(rate))
        return "unsupported rate \"" + rate +
               "\": one of 300 1200 2400 4800 9600 19200 38400 57600 115200";
    for (const std::string& d : r.devices)
        if (d.empty() || d[0] != '/') return "--device needs an absolute path, not \"" + d + "\"";
    if (r.retries < 0 || r.retries > 100) return "--retries takes 0 to 100";
    if (r.station && r.retries > 0) return "--retries does not apply to --station";
    if (ports.empty() && r.devices.empty()) return "no ports given (-p)";
    if (r.info.hexFile.empty()) return "no image file given (-f)";
    return {};
}

}  // namespace

CliRequest cli_ParseArguments(int argc, const char* const* argv) {
    CliRequest request;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            request.action = CliRequest::Action::Help;
            return request;
        }
    }
    LetterValues letters;
    if (!takeLetterOptions(argc, argv, &letters, &args, &request.problem)) return request;
    const std::string& ports = letters.ports;
    const std::string& rate = letters.rate;

    CLI::App app("modemburn-cli");
    app.set_help_flag();
    app.allow_extras();  // refused below, in words of our own
    bool version = false, listPorts = false;
    app.add_flag("--json", request.json);
    app.add_flag("-q,--quiet", request.quiet);
    app.add_flag("--version", version);
    app.add_flag("--list-ports", listPorts);
    app.add_flag("--station", request.station);
    app.add_option("--log", request.logPath)->check([](const std::string& v) {
        return v.empty() ? std::string("--log needs a file name") : std::string();
    });
    app.add_option("--retries", request.retries);
    app.add_option("--device", request.devices)->allow_extra_args(false);
    try {
        std::reverse(args.begin(), args.end());  // CLI11 takes the vector last argument first
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        request.problem = e.what();
        return request;
    }
    if (!app.remaining().empty()) {
        request.problem = unexpected(app.remaining().front());
        return request;
    }
    if (version) {
        request.action = CliRequest::Action::Version;
        return request;
    }
    if (listPorts) {
        request.action = CliRequest::Action::ListPorts;
        return request;
    }

    // The shared parser gives the letter options their meaning, as in the wizard.
    std::vector<const char*> shared{"modemburn-cli"};
    if (!ports.empty()) shared.insert(shared.end(), {"-p", ports.c_str()});
    if (!letters.image.empty()) shared.insert(shared.end(), {"-f", letters.image.c_str()});
    if (!rate.empty()) shared.insert(shared.end(), {"-r", rate.c_str()});
    if (letters.boot) shared.push_back("-b");
    cmd_ParseCommandLine(&request.info, static_cast<int>(shared.size()), shared.data());
    request.rate = cmd_CommandLineRate(request.info);
    request.problem = checkValues(request, ports, rate);
    if (!request.problem.empty()) return request;
    request.devicePaths = cmd_PortDevicePaths(request.info.portList);
    request.action = CliRequest::Action::Update;
    return request;
}

const char* cli_Version() {
    return MODEMBURN_VERSION;
}

const char* cli_UsageText() {
    return "Usage: modemburn-cli -p PORTS -f IMAGE.hex [-r RATE] [-b] [options]\n"
           "       modemburn-cli --station -p PORTS -f IMAGE.hex [options]\n"
           "       modemburn-cli --list-ports | --version | --help\n"
           "\n"
           "Writes an Intel HEX firmware image into the modems on the given COM ports, all at\n"
           "once, one worker per port.\n"
           "\n"
           "  -p PORTS        port numbers separated by commas, e.g. 1,3,5 (COM1, COM3, COM5)\n"
           "  --device PATH   a serial device by path, e.g. /dev/serial/by-id/usb-...;\n"
           "                  may be given more than once, with or instead of -p\n"
           "  -f IMAGE        the Intel HEX image to write\n"
           "  -r RATE         highest line rate: 300 1200 2400 4800 9600 19200 38400 57600\n"
           "                  115200 (default); the modem may agree a lower one\n"
           "  -b              boot-code mode (sends the loader's setup command after the rate\n"
           "                  switch)\n"
           "  -q, --quiet     print the results and the summary only\n"
           "  --json          one JSON object per line: start, progress, result, summary\n"
           "  --log FILE      append one JSON record per device update to FILE\n"
           "  --retries N     run the ports that failed again, up to N more rounds\n"
           "  --station       keep running: update every device that appears on a slot\n"
           "  --list-ports    list the serial devices of this machine\n"
           "  --version       the program's version\n"
           "  --help          this text\n"
           "\n"
           "The letter options also start with \"/\" and take either case (/P 1,2 /F image.hex).\n"
           "\n"
           "COM ports: COMn is $COM_PORT_DIR/COMn when COM_PORT_DIR is set (a folder of links "
           "such\n"
           "as COM3 -> /dev/ttyUSB0), else /dev/ttyS<n-1>.\n"
           "\n"
           "Exit code: 0 every port updated, 1 any port failed, 2 bad usage, 130 stopped by\n"
           "Ctrl-C. Ctrl-C stops every update at its next step and reports each port's result.\n";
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
