#include "cli_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "config_file.h"
#include "image_survey.h"

#ifndef MODEMBURN_VERSION
#define MODEMBURN_VERSION "0"
#endif

namespace {

bool isLetterOption(const std::string& arg, char* letter) {
    if (arg.size() != 2 || (arg[0] != '-' && arg[0] != '/')) return false;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
    if (c != 'p' && c != 'f' && c != 'r' && c != 'b') return false;
    *letter = c;
    return true;
}

// The wizard's letter options, read apart from the others.
struct LetterValues {
    std::string ports, image, rate;
    bool rateGiven = false;  // "-r ''" is a mistake, not the default rate
    bool boot = false;
    std::string afterBoot;  // the argument after -b: a rate there means -b was taken for -r
    int count[4] = {};      // how often p, f, r and b came, in whatever spelling
};

int letterIndex(char letter) {
    return letter == 'p' ? 0 : letter == 'f' ? 1 : letter == 'r' ? 2 : 3;
}

// The long options as one name each ("-q" is "--quiet", "--log=x" is "--log"); empty for
// anything else.
std::string longOptionName(const std::string& arg) {
    if (arg == "-q") return "--quiet";
    if (arg == "-V") return "--version";
    if (arg.rfind("--", 0) != 0) return {};
    const std::string name = arg.substr(0, arg.find('='));
    static const char* const known[] = {"--json",    "--quiet", "--version", "--list-ports",
                                        "--station", "--log",   "--retries", "--device",
                                        "--check",   "--trace", "--config"};
    for (const char* k : known)
        if (name == k) return name;
    return {};
}

bool takesValue(const std::string& name) {
    return name == "--log" || name == "--retries" || name == "--device" || name == "--trace" ||
           name == "--config";
}

// Reads the arguments once, left to right. An option that takes a value takes the next argument
// as written, whatever it looks like, and that argument is nothing else ("--log --json" names
// the log "--json"; "-f -b" names the image "-b"). The letter options go to *letters; the rest
// to *rest, a long option with its value joined to it ("--log=VALUE"), so that no later step
// can read a value as an option. *problem: a letter given twice, or an option that needs a
// value standing last.
void takeOptionValues(int argc, const char* const* argv, LetterValues* letters,
                      std::vector<std::string>* rest, std::string* problem) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        char letter = 0;
        if (!isLetterOption(arg, &letter)) {
            const std::string name = longOptionName(arg);
            if (name.empty() || !takesValue(name) || arg.find('=') != std::string::npos) {
                rest->push_back(arg);
            } else if (i + 1 < argc) {
                rest->push_back(name + "=" + argv[++i]);
            } else if (problem->empty()) {
                *problem = name + (name == "--device" ? " needs a path" : " needs a value");
            }
            continue;
        }
        // "-p 1 ... -p 2" would quietly update COM2 alone: a second one is a mistake.
        if (++letters->count[letterIndex(letter)] == 2 && problem->empty())
            *problem = "-" + std::string(1, letter) + " given twice";
        if (letter == 'b') {
            letters->boot = true;
            if (i + 1 < argc) letters->afterBoot = argv[i + 1];
            continue;
        }
        if (i + 1 >= argc) {
            if (problem->empty()) *problem = arg + " needs a value";
            continue;
        }
        if (letter == 'r') letters->rateGiven = true;
        std::string& value = letter == 'p'   ? letters->ports
                             : letter == 'f' ? letters->image
                                             : letters->rate;
        value = argv[++i];
    }
}

// A long option given twice (all but --device, which names one more port each time); empty
// when none is.
std::string repeatedOption(const std::vector<std::string>& rest) {
    std::vector<std::string> seen;
    for (const std::string& arg : rest) {
        const std::string name = longOptionName(arg);
        if (name.empty()) continue;
        if (name != "--device" && std::find(seen.begin(), seen.end(), name) != seen.end())
            return name + " given twice";
        seen.push_back(name);
    }
    return {};
}

// The rates the loader can agree; any other text is refused here (the wizard maps it to 115200).
bool isKnownRate(const std::string& text) {
    const auto& rates = cli_LineRates();
    return std::any_of(rates.begin(), rates.end(),
                       [&](int32_t rate) { return std::to_string(rate) == text; });
}

std::string unexpected(const std::string& arg, const LetterValues& letters) {
    // Other flashers spell the rate -b; here -b is boot-code mode and takes no value.
    if (letters.boot && arg == letters.afterBoot && isKnownRate(arg))
        return "unexpected argument \"" + arg +
               "\" (-b is boot-code mode and takes no value; the line rate is -r: -r " + arg + ")";
    // "/X" is spelled as a letter option; a longer word after "/" is a path.
    if (!arg.empty() && (arg[0] == '-' || (arg[0] == '/' && arg.size() == 2)))
        return "unknown option \"" + arg + "\"";
    const bool number = !arg.empty() && std::all_of(arg.begin(), arg.end(),
                                                    [](char c) { return c >= '0' && c <= '9'; });
    return "unexpected argument \"" + arg + "\"" +
           (number ? " (port numbers are separated by commas: -p 1,2)" : "");
}

// A rate the loader cannot agree, or "-r ''": the same mistake for a run and for --check.
std::string rateProblem(const LetterValues& l) {
    if (l.rateGiven && l.rate.empty())
        return "empty rate: one of 300 1200 2400 4800 9600 19200 38400 57600 115200";
    if (!l.rate.empty() && !isKnownRate(l.rate))
        return "unsupported rate \"" + l.rate +
               "\": one of 300 1200 2400 4800 9600 19200 38400 57600 115200";
    return {};
}

// --check reads the image alone: what names a device, or only matters once one is updated, has
// no place beside it. A good -r is taken and ignored (every rate's time is shown), a bad one is
// refused as a run refuses it; -b counts in.
std::string checkAloneProblem(const CliRequest& r, const LetterValues& l, bool retriesGiven,
                              bool logGiven, bool traceGiven) {
    const char* other = l.count[letterIndex('p')] > 0 ? "-p"
                        : !r.devices.empty()          ? "--device"
                        : r.station                   ? "--station"
                        : retriesGiven                ? "--retries"
                        : logGiven                    ? "--log"
                        : traceGiven                  ? "--trace"
                                                      : nullptr;
    if (other != nullptr)
        return std::string(other) + " does not apply to --check: it reads the image alone";
    const std::string rate = rateProblem(l);
    if (!rate.empty()) return rate;
    if (r.info.hexFile.empty()) return "no image file given (-f)";
    return {};
}

std::string checkValues(const CliRequest& r, const std::string& ports, const LetterValues& l) {
    if (!ports.empty()) {
        const std::string problem = cli_PortListProblem(ports);
        if (!problem.empty()) return problem;
    }
    const std::string rateWords = rateProblem(l);
    if (!rateWords.empty()) return rateWords;
    for (const std::string& d : r.devices)
        if (d.empty() || d[0] != '/') return "--device needs an absolute path, not \"" + d + "\"";
    if (r.retries < 0 || r.retries > 100) return "--retries takes 0 to 100";
    if (r.station && r.retries > 0) return "--retries does not apply to --station";
    if (ports.empty() && r.devices.empty()) return "no ports given (-p)";
    if (r.info.hexFile.empty()) return "no image file given (-f)";
    return {};
}

// The keys of a settings file, each the option it stands for; the letter options have names.
enum class KeyKind { Ports, Devices, Path, Rate, Number, Flag };
struct ConfigKey {
    const char* key;
    const char* option;
    KeyKind kind;
};
constexpr ConfigKey kConfigKeys[] = {
    {"ports", "-p", KeyKind::Ports},         {"device", "--device", KeyKind::Devices},
    {"image", "-f", KeyKind::Path},          {"rate", "-r", KeyKind::Rate},
    {"boot", "-b", KeyKind::Flag},           {"log", "--log", KeyKind::Path},
    {"trace", "--trace", KeyKind::Path},     {"retries", "--retries", KeyKind::Number},
    {"station", "--station", KeyKind::Flag}, {"json", "--json", KeyKind::Flag},
    {"quiet", "--quiet", KeyKind::Flag},
};

std::string knownKeys() {
    std::string list;
    for (const ConfigKey& k : kConfigKeys) list += (list.empty() ? "" : ", ") + std::string(k.key);
    return list;
}

// A key as a message may show it: control bytes of a file that is not text become "?".
std::string printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

bool readFlag(const std::string& text, bool* on) {
    std::string v = text;
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool yes = v == "true" || v == "yes" || v == "on" || v == "1";
    const bool no = v == "false" || v == "no" || v == "off" || v == "0";
    *on = yes;
    return yes || no;
}

// Why the setting's values cannot stand for its option, else empty; *value: what the option
// gets (a list joined, a relative path taken from the file's folder).
std::string settingProblem(const ConfigKey& key, const ConfigSetting& s, const std::string& folder,
                           std::string* value) {
    const std::string name = "\"" + s.key + "\"";
    const bool empty = s.values.empty() || (s.values.size() == 1 && s.values[0].empty());
    if (empty) return name + " needs a value";
    if (key.kind == KeyKind::Ports) {
        for (const std::string& v : s.values) *value += (value->empty() ? "" : ",") + v;
        return cli_PortListProblem(*value);
    }
    if (key.kind == KeyKind::Devices) {
        for (const std::string& v : s.values)
            if (v.empty() || v[0] != '/')
                return name + " needs an absolute path, not \"" + v + "\"";
        return {};
    }
    if (s.values.size() > 1) return name + " takes one value, not a list";
    *value = s.values[0];
    switch (key.kind) {
        case KeyKind::Path:
            if (!std::filesystem::path(*value).has_root_path() && !folder.empty())
                *value = folder + "/" + *value;
            return {};
        case KeyKind::Rate:
            return isKnownRate(*value) ? std::string()
                                       : "unsupported rate \"" + *value +
                                             "\": one of 300 1200 2400 4800 9600 19200 38400 "
                                             "57600 115200";
        case KeyKind::Number:
            if (value->size() > 3 ||
                !std::all_of(value->begin(), value->end(),
                             [](char c) { return c >= '0' && c <= '9'; }) ||
                std::stoi(*value) > 100)
                return name + " takes 0 to 100, not \"" + *value + "\"";
            return {};
        case KeyKind::Flag: {
            bool on = false;
            if (!readFlag(*value, &on)) return name + " is true or false, not \"" + *value + "\"";
            *value = on ? "true" : "";
            return {};
        }
        default:
            return {};
    }
}

// The settings of the file at path, as if given on the command line, for every option the
// command line does not give itself: -p and --device name the ports together, so either on the
// command line sets aside both keys of the file. A key the program does not know, one given
// twice or a bad value is refused with the file's name and line, so that a station whose file
// has a typo never starts on a guess.
std::string takeConfigFile(const std::string& path, LetterValues* letters,
                           std::vector<std::string>* args, CliRequest* request) {
    if (path.empty()) return "--config needs a file name";
    std::string text;
    std::string problem = config_Load(path, &text);
    if (!problem.empty()) return problem;
    std::vector<ConfigSetting> settings;
    problem = config_Settings(text, &settings);
    if (!problem.empty()) return path + ":" + problem;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    auto onCommandLine = [&](const ConfigKey& key) {
        if (key.option[1] != '-') return letters->count[letterIndex(key.option[1])] > 0;
        return std::any_of(args->begin(), args->end(),
                           [&](const std::string& a) { return longOptionName(a) == key.option; });
    };
    const bool portsGiven = onCommandLine(kConfigKeys[0]) || onCommandLine(kConfigKeys[1]);
    // --check beside a station's file checks the station's image: what names a port or only
    // matters to an update is set aside.
    const bool check = std::find(args->begin(), args->end(), "--check") != args->end();
    auto checkTakes = [](const ConfigKey& k) {
        return k.option == std::string("-f") || k.option == std::string("-b") ||
               k.option == std::string("-r") || k.option == std::string("--json") ||
               k.option == std::string("--quiet");
    };
    std::vector<std::string> fromFile;
    std::vector<std::pair<std::string, int>> seen;
    for (const ConfigSetting& s : settings) {
        const std::string where = path + ":" + std::to_string(s.line) + ": ";
        const auto key = std::find_if(std::begin(kConfigKeys), std::end(kConfigKeys),
                                      [&](const ConfigKey& k) { return s.key == k.key; });
        if (key == std::end(kConfigKeys))
            return where + "unknown key \"" + printable(s.key) + "\" (the keys: " + knownKeys() +
                   ")";
        const auto earlier =
            std::find_if(seen.begin(), seen.end(), [&](const auto& e) { return e.first == s.key; });
        if (earlier != seen.end() && key->kind != KeyKind::Devices)
            return where + "\"" + s.key + "\" given twice (first on line " +
                   std::to_string(earlier->second) + ")";
        seen.emplace_back(s.key, s.line);
        std::string value;
        problem = settingProblem(*key, s, folder, &value);
        if (!problem.empty()) return where + problem;
        const bool isPorts = key->kind == KeyKind::Ports || key->kind == KeyKind::Devices;
        if ((isPorts ? portsGiven : onCommandLine(*key)) || (check && !checkTakes(*key))) continue;
        const std::string option = key->option;
        const std::string setAt = path + ":" + std::to_string(s.line);
        if (option == "-f") request->imageSetAt = setAt;
        if (option == "--log") request->logSetAt = setAt;
        if (option == "--trace") request->traceSetAt = setAt;
        if (key->kind == KeyKind::Devices) {
            for (const std::string& device : s.values) fromFile.push_back("--device=" + device);
        } else if (key->kind == KeyKind::Flag) {
            if (value.empty()) continue;
            if (option == "-b")
                letters->boot = true;
            else
                fromFile.push_back(option);
        } else if (option[1] != '-') {
            ++letters->count[letterIndex(option[1])];
            if (option == "-p") letters->ports = value;
            if (option == "-f") letters->image = value;
            if (option == "-r") {
                letters->rate = value;
                letters->rateGiven = true;
            }
        } else {
            fromFile.push_back(option + "=" + value);
        }
    }
    args->insert(args->end(), fromFile.begin(), fromFile.end());
    return {};
}

}  // namespace

namespace {

// The list as a message quotes it: a long one is cut, so the message stays one readable line.
std::string quotedList(const std::string& list) {
    constexpr std::size_t kShown = 40;
    return "\"" + (list.size() > kShown ? list.substr(0, kShown) + "..." : list) + "\"";
}

}  // namespace

// Walked character by character, without recursion: any length is checked in constant stack.
std::string cli_PortListProblem(const std::string& list) {
    std::vector<int> numbers;
    std::size_t pos = 0;
    while (true) {
        int number = 0, digits = 0;
        for (; pos < list.size() && list[pos] >= '0' && list[pos] <= '9'; ++pos, ++digits)
            if (digits < 5) number = number * 10 + (list[pos] - '0');
        if (digits == 0 || digits > 5 || (pos < list.size() && list[pos] != ','))
            return "bad port list " + quotedList(list) +
                   ": port numbers from 1 up, separated by commas (e.g. 1,3,5)" +
                   (!list.empty() && list[0] == '/' ? "; name a device path with --device" : "");
        numbers.push_back(number);
        if (pos == list.size()) break;
        ++pos;
        while (pos < list.size() && list[pos] == ' ') ++pos;
    }
    if (numbers.size() > static_cast<std::size_t>(kHighestPort))
        return "bad port list: " + std::to_string(numbers.size()) + " ports, at most " +
               std::to_string(kHighestPort);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const int number = numbers[i];
        if (number < kLowestPort || number > kHighestPort)
            return "bad port list " + quotedList(list) + ": port " + std::to_string(number) +
                   " is outside 1..255";
        if (std::find(numbers.begin(), numbers.begin() + static_cast<std::ptrdiff_t>(i), number) !=
            numbers.begin() + static_cast<std::ptrdiff_t>(i))
            return "port " + std::to_string(number) + " is named twice";
    }
    return {};
}

std::string cli_RepeatedDevice(const std::vector<NamedDevice>& devices) {
    for (std::size_t i = 0; i < devices.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (devices[i].node == devices[j].node)
                return devices[j].name == devices[i].name
                           ? devices[i].name + " is named twice"
                           : devices[j].name + " and " + devices[i].name +
                                 " name the same device " + devices[i].node;
    return {};
}

PathKind cli_PathKind(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    switch (status.type()) {
        case fs::file_type::not_found:
            return PathKind::Missing;
        case fs::file_type::regular:
            return PathKind::Regular;
        case fs::file_type::directory:
            return PathKind::Directory;
        case fs::file_type::fifo:
            return PathKind::Fifo;
        case fs::file_type::none:  // the question failed: a name too long, a folder shut
            return PathKind::Unknown;
        default:
            return PathKind::Other;
    }
}

namespace {
std::string notAFile(PathKind kind) {
    return kind == PathKind::Directory ? "it is a folder"
           : kind == PathKind::Fifo    ? "it is a named pipe"
                                       : "it is not a regular file";
}
}  // namespace

std::string cli_ImagePathProblem(const std::string& path, PathKind kind,
                                 const std::string& readError) {
    const std::string what = "cannot use the image \"" + path + "\": ";
    if (kind == PathKind::Missing) return what + "no such file";
    if (kind == PathKind::Unknown)
        return what + (readError.empty() ? std::string("cannot be reached") : readError);
    if (kind != PathKind::Regular) return what + notAFile(kind);
    if (!readError.empty()) return what + readError;
    return {};
}

std::string cli_ImageContentProblem(const ImageCopy& copy) {
    if (copy.usable()) return {};
    if (copy.loadResult() == IMAGE_LOADED) return "bad image " + copy.problem();
    return "cannot use the image " + copy.problem();
}

std::string cli_TraceDirProblem(const std::string& path, PathKind kind) {
    if (kind == PathKind::Directory || kind == PathKind::Missing) return {};
    const std::string what = "cannot use the trace folder \"" + path + "\": ";
    if (kind == PathKind::Unknown) return what + "cannot be reached";
    return what + "it is not a folder";
}

std::string cli_LogPathProblem(const std::string& path, PathKind kind) {
    // What cannot be asked about is left to the opening, which says why in the system's words.
    if (kind == PathKind::Missing || kind == PathKind::Regular || kind == PathKind::Unknown)
        return {};
    return "cannot use the log \"" + path + "\": " + notAFile(kind) +
           "; name a file or one still to be made";
}

CliRequest cli_ParseArguments(int argc, const char* const* argv) {
    CliRequest request;
    std::vector<std::string> args;
    LetterValues letters;
    takeOptionValues(argc, argv, &letters, &args, &request.problem);
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            request.action = CliRequest::Action::Help;
            return request;
        }
    }
    // A script that asked for JSON gets its usage error as JSON too, whatever else is wrong.
    request.json = std::find(args.begin(), args.end(), "--json") != args.end();
    if (!request.problem.empty()) return request;
    request.problem = repeatedOption(args);
    if (!request.problem.empty()) return request;
    const auto config = std::find_if(args.begin(), args.end(), [](const std::string& a) {
        return a.rfind("--config=", 0) == 0;
    });
    if (config != args.end()) {
        const std::string path = config->substr(std::strlen("--config="));
        args.erase(config);
        request.problem = takeConfigFile(path, &letters, &args, &request);
        if (!request.problem.empty()) return request;
        request.json = request.json || std::find(args.begin(), args.end(), "--json") != args.end();
    }
    const std::string& ports = letters.ports;

    CLI::App app("modemburn-cli");
    app.set_help_flag();
    app.allow_extras();  // refused below, in words of our own
    bool version = false, listPorts = false, check = false;
    app.add_flag("--json", request.json);
    app.add_flag("-q,--quiet", request.quiet);
    app.add_flag("-V,--version", version);
    app.add_flag("--list-ports", listPorts);
    app.add_flag("--station", request.station);
    app.add_flag("--check", check);
    CLI::Option* log = app.add_option("--log", request.logPath)->check([](const std::string& v) {
        return v.empty() ? std::string("--log needs a file name") : std::string();
    });
    CLI::Option* retries = app.add_option("--retries", request.retries);
    CLI::Option* trace =
        app.add_option("--trace", request.traceDir)->check([](const std::string& v) {
            return v.empty() ? std::string("--trace needs a folder") : std::string();
        });
    app.add_option("--device", request.devices)->allow_extra_args(false);
    try {
        std::reverse(args.begin(), args.end());  // CLI11 takes the vector last argument first
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        request.problem = e.what();
        return request;
    }
    if (!app.remaining().empty()) {
        request.problem = unexpected(app.remaining().front(), letters);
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
    if (!letters.rate.empty()) shared.insert(shared.end(), {"-r", letters.rate.c_str()});
    if (letters.boot) shared.push_back("-b");
    cmd_ParseCommandLine(&request.info, static_cast<int>(shared.size()), shared.data());
    if (check) {
        request.problem = checkAloneProblem(request, letters, retries->count() > 0,
                                            log->count() > 0, trace->count() > 0);
        if (request.problem.empty()) request.action = CliRequest::Action::Check;
        return request;
    }
    request.rate = cmd_CommandLineRate(request.info);
    request.problem = checkValues(request, ports, letters);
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
           "       modemburn-cli --check -f IMAGE.hex [-b] [--json]\n"
           "       modemburn-cli --list-ports | -V | --version | -h | --help\n"
           "\n"
           "Writes an Intel HEX firmware image into the modems on the given COM ports, all\n"
           "at once, one worker per port.\n"
           "\n"
           "  -p PORTS        port numbers separated by commas, e.g. 1,3,5 (COM1, COM3,\n"
           "                  COM5)\n"
           "  --device PATH   a serial device by path, e.g. /dev/serial/by-id/usb-...;\n"
           "                  may be given more than once, with or instead of -p\n"
           "  -f IMAGE        the Intel HEX image to write\n"
           "  -r RATE         highest line rate: 300 1200 2400 4800 9600 19200 38400 57600\n"
           "                  115200 (default); the modem may agree a lower one\n"
           "  -b              boot-code mode (sends the loader's setup command after the\n"
           "                  rate switch)\n"
           "  -q, --quiet     print the results and the summary only\n"
           "  --json          one JSON object per line: start, progress, result, summary\n"
           "  --log FILE      append one JSON record per device update to FILE\n"
           "  --retries N     run the ports that failed again, up to N more rounds\n"
           "  --trace DIR     write what each port's loader said to DIR/COMn.trace (or\n"
           "                  DIR/<device name>.trace), one section per attempt\n"
           "  --station       keep running: update every device that appears on a slot\n"
           "  --config FILE   read these options from FILE (INI or TOML: ports, device,\n"
           "                  image, rate, boot, log, trace, retries, station, json,\n"
           "                  quiet); the command line wins over the file\n"
           "  --check         read and check the image as a run would, open no port, and\n"
           "                  print its hash, address ranges, blocks, sectors, order and\n"
           "                  the shortest update time at each rate (exit 0 good, 2 bad)\n"
           "  --list-ports    list the serial devices of this machine\n"
           "  -V, --version   the program's version\n"
           "  -h, --help      this text\n"
           "\n"
           "The letter options also start with \"/\" and take either case\n"
           "(/P 1,2 /F image.hex).\n"
           "\n"
           "COM ports: COMn is $COM_PORT_DIR/COMn when COM_PORT_DIR is set (a folder of\n"
           "links such as COM3 -> /dev/ttyUSB0), else /dev/ttyS<n-1>.\n"
           "\n"
           "Ctrl-C, SIGTERM and a hang-up stop every update at its next step and report each\n"
           "port's result. Exit status, the first that applies:\n"
           "  2    bad usage or a mistake of the host (nothing started)\n"
           "  129  stopped by a hang-up (the terminal closed), also after Ctrl-C or SIGTERM\n"
           "  130  stopped by Ctrl-C or SIGTERM\n"
           "  3    a log record could not be written\n"
           "  1    any port failed\n"
           "  0    every port updated\n";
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
