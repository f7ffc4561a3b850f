/*
 * Unit tests that call the console front end's pure pieces in the test's own process, without
 * running the program. They cover argument parsing into a CliRequest, settings files merged under
 * the command line, host checks of ports, devices, image and log paths, the live display's port
 * lines and frames, progress shown from a job's events, and the JSON event lines. Most tests are
 * tables of cases run through one loop, with shown() printing the arguments of a failing case.
 * parse() supplies argv[0], so each table lists only what a user types, and ConfigFolder gives the
 * settings-file tests a fresh folder that is removed when the test ends.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "cli_options.h"
#include "config_file.h"
#include "display.h"
#include "events.h"

namespace {

// Puts a program name in front because cli_ParseArguments takes argc and argv as main receives
// them. The pointers are only borrowed, so the caller's strings must outlive the call; string
// literals and c_str() of strings held by the test do.
CliRequest parse(std::vector<const char*> args) {
    args.insert(args.begin(), "modemburn-cli");
    return cli_ParseArguments(static_cast<int>(args.size()), args.data());
}

// Joins the arguments, each followed by one space, for failure messages; {"-p", "1"} gives "-p 1
// ", and an empty argument shows as two spaces in a row.
std::string shown(const std::vector<const char*>& args) {
    std::string text;
    for (const char* a : args) text += std::string(a) + " ";
    return text;
}

// Each case names the action expected and, for Update, the rate, the number of -p device paths and
// the json flag. Slash and capital forms such as "/P" and "-F" count as the letters, spaces after
// commas are allowed ("1, 3,5" is 3 ports), and -h after an unknown "--verbose" still asks for
// help.
TEST(CliArguments, WhatTheArgumentsAskFor) {
    using A = CliRequest::Action;
    const struct {
        std::vector<const char*> args;
        A action;
        int32_t rate;
        std::size_t ports;
        bool json;
    } cases[] = {
        {{"-p", "2,4", "-r", "57600", "-f", "image.hex"}, A::Update, 57600, 2, false},
        {{"-p", "1", "-f", "image.hex"}, A::Update, 115200, 1, false},  // rate defaults
        {{"/P", "6", "/R", "9600", "/F", "x.hex", "--json"}, A::Update, 9600, 1, true},
        {{"-p", "1, 3,5", "-f", "x.hex", "-b"}, A::Update, 115200, 3, false},
        {{"-P", "1", "-F", "/home/me/fw.hex"}, A::Update, 115200, 1, false},
        {{"--device", "/dev/ttyUSB0", "-f", "x.hex"}, A::Update, 115200, 0, false},
        {{"--help"}, A::Help, 115200, 0, false},
        {{"-p", "1", "-f", "x.hex", "-h"}, A::Help, 115200, 0, false},
        {{"--verbose", "-h"}, A::Help, 115200, 0, false},
        {{"--version"}, A::Version, 115200, 0, false},
        {{"-V"}, A::Version, 115200, 0, false},
        {{"--list-ports"}, A::ListPorts, 115200, 0, false},
        {{"-p", "1"}, A::BadUsage, 115200, 0, false},
        {{"-f", "x.hex"}, A::BadUsage, 115200, 0, false},
        {{}, A::BadUsage, 115200, 0, false},
        {{"-p", "", "-f", "x.hex"}, A::BadUsage, 115200, 0, false},
        {{"-p"}, A::BadUsage, 115200, 0, false},
    };
    // The parser's problem text is printed beside the arguments, so a wrong action shows why the
    // request was refused.
    for (const auto& c : cases) {
        CliRequest r = parse(c.args);
        EXPECT_EQ(r.action, c.action) << shown(c.args) << r.problem;
        // Only Update requests have their fields compared; the 115200, 0 and false in the other
        // rows are never checked.
        if (c.action != A::Update) continue;
        EXPECT_EQ(r.rate, c.rate) << shown(c.args);
        // devicePaths holds only ports named by -p, so the "--device /dev/ttyUSB0" row expects 0
        // here even though it names a device.
        EXPECT_EQ(r.devicePaths.size(), c.ports) << shown(c.args);
        EXPECT_EQ(r.json, c.json) << shown(c.args);
    }
}

// --check reads the image alone: what names a device or only matters to an update is refused
// beside it; a good -r is taken and ignored, a bad one refused as a run refuses it; -b and
// --json count.
TEST(CliArguments, CheckTakesTheImageAlone) {
    // A null says means the request must be a Check of "x.hex"; otherwise it must be BadUsage and
    // says must appear anywhere in problem.
    const struct {
        std::vector<const char*> args;
        const char* says;  // nullptr: a check
    } cases[] = {
        {{"--check", "-f", "x.hex"}, nullptr},
        {{"-f", "x.hex", "--check", "-b", "--json"}, nullptr},
        {{"--check", "-f", "x.hex", "-r", "9600"}, nullptr},
        {{"--check", "-f", "x.hex", "-r", "12345"}, "unsupported rate \"12345\""},
        {{"--check", "-f", "x.hex", "-r", ""}, "empty rate"},
        {{"--check", "-f", "x.hex", "-q"}, nullptr},
        {{"--check", "-f", "x.hex", "-p", "1"}, "-p does not apply to --check"},
        {{"/P", "2", "--check", "-f", "x.hex"}, "-p does not apply to --check"},
        {{"--check", "-f", "x.hex", "--device", "/dev/ttyUSB0"}, "--device does not apply"},
        {{"--check", "-f", "x.hex", "--station"}, "--station does not apply"},
        {{"--check", "-f", "x.hex", "--retries", "0"}, "--retries does not apply"},
        {{"--check", "-f", "x.hex", "--log=line.jsonl"}, "--log does not apply"},
        {{"--check", "-f", "x.hex", "--log", "line.jsonl"}, "--log does not apply"},
        {{"--check", "-f", "x.hex", "--trace", "traces"}, "--trace does not apply"},
        {{"--check"}, "no image file given (-f)"},
        {{"--check", "-f", "x.hex", "--check"}, "--check given twice"},
        {{"--check", "-f", "x.hex", "extra"}, "unexpected argument"},
    };
    for (const auto& c : cases) {
        const CliRequest r = parse(c.args);
        if (c.says == nullptr) {
            // A Check must still carry the image name given with -f, since the check reads only
            // that file.
            EXPECT_EQ(r.action, CliRequest::Action::Check) << shown(c.args) << r.problem;
            EXPECT_EQ(r.info.hexFile, "x.hex") << shown(c.args);
        } else {
            EXPECT_EQ(r.action, CliRequest::Action::BadUsage) << shown(c.args);
            EXPECT_NE(r.problem.find(c.says), std::string::npos) << shown(c.args) << r.problem;
        }
    }
    // -b sets bootCode to 1 and --json sets json in a check too, so a check can run with boot-code
    // mode on and report in JSON.
    EXPECT_EQ(parse({"--check", "-f", "x.hex", "-b"}).info.bootCode, 1);
    EXPECT_TRUE(parse({"--check", "-f", "x.hex", "--json"}).json);
}

// What the wizard forgives, the console refuses, with words that say what is wrong.
TEST(CliArguments, StrictUsageNamesTheProblem) {
    // Every row must be BadUsage with says found anywhere in problem. The rows cover unknown
    // options, values in the wrong shape, missing values, each option given twice in any of its
    // spellings, and ports out of range or repeated. "7, 3,007" is refused as port 7 twice, so
    // ports are compared as numbers, not as text.
    const struct {
        std::vector<const char*> args;
        const char* says;
    } cases[] = {
        {{"-p", "1", "-f", "x.hex", "--verbose"}, "--verbose"},
        {{"-p", "1", "-f", "x.hex", "-x"}, "-x"},
        {{"-p", "1", "2", "-f", "x.hex"}, "unexpected argument \"2\""},
        {{"-p", "1 2", "-f", "x.hex"}, "bad port list"},
        {{"-p", "0", "-f", "x.hex"}, "bad port list"},
        {{"-p", "-3", "-f", "x.hex"}, "bad port list"},
        {{"-p", "99999999999", "-f", "x.hex"}, "bad port list"},
        {{"-p", "1", "-r", "56000", "-f", "x.hex"}, "unsupported rate \"56000\""},
        {{"/R", "fast", "/P", "6", "-f", "x.hex"}, "unsupported rate"},
        {{"-p", "1", "-f"}, "-f needs a value"},
        {{"-p", "1", "-f", "x.hex", "--retries", "x"}, "--retries"},
        {{"-p", "1", "-f", "x.hex", "--retries", "101"}, "--retries"},
        {{"--device", "ttyUSB0", "-f", "x.hex"}, "absolute path"},
        {{"-p", "1", "-f", "x.hex", "--log"}, "--log needs a value"},
        {{"-p", "1", "-f", "x.hex", "--device"}, "--device needs a path"},
        {{"-p", "1", "-f", "x.hex", "--trace"}, "--trace needs a value"},
        {{"-p", "1", "-f", "x.hex", "--trace="}, "--trace"},
        {{"-p", "1", "-f", "x.hex", "--trace", "a", "--trace", "b"}, "--trace given twice"},
        // Host mistakes that used to reach the ports.
        {{"-p", "1", "-f", "x.hex", "-p", "2"}, "-p given twice"},
        {{"-p", "1", "-f", "x.hex", "/P", "2"}, "-p given twice"},
        {{"-p", "1", "-f", "x.hex", "-F", "y.hex"}, "-f given twice"},
        {{"-p", "1", "-f", "x.hex", "-r", "9600", "/r", "9600"}, "-r given twice"},
        {{"-p", "1", "-f", "x.hex", "-b", "-B"}, "-b given twice"},
        {{"-p", "1", "-f", "x.hex", "--json", "--json"}, "--json given twice"},
        {{"-p", "1", "-f", "x.hex", "-q", "--quiet"}, "--quiet given twice"},
        {{"-p", "1", "-f", "x.hex", "--station", "--station"}, "--station given twice"},
        {{"-p", "1", "-f", "x.hex", "--log", "a", "--log=b"}, "--log given twice"},
        {{"-p", "1", "-f", "x.hex", "--retries", "1", "--retries", "2"}, "--retries given twice"},
        {{"-p", "1", "-r", "", "-f", "x.hex"}, "empty rate"},
        {{"-p", "256", "-f", "x.hex"}, "port 256 is outside 1..255"},
        {{"-p", "99999", "-f", "x.hex"}, "port 99999 is outside 1..255"},
        {{"-p", "2,2", "-f", "x.hex"}, "port 2 is named twice"},
        {{"-p", "7, 3,007", "-f", "x.hex"}, "port 7 is named twice"},
        // Messages that point at the fix.
        {{"-p", "/dev/ttyUSB0", "-f", "x.hex"}, "; name a device path with --device"},
        {{"-p", "1", "-b", "115200", "-f", "x.hex"},
         "unexpected argument \"115200\" (-b is boot-code mode and takes no value; the line rate "
         "is -r: -r 115200)"},
        {{"-p", "1", "-b", "2", "-f", "x.hex"}, "(port numbers are separated by commas: -p 1,2)"},
    };
    // The problem text is printed with the arguments, so a row that fails shows the message the
    // parser gave instead.
    for (const auto& c : cases) {
        CliRequest r = parse(c.args);
        EXPECT_EQ(r.action, CliRequest::Action::BadUsage) << shown(c.args);
        EXPECT_NE(r.problem.find(c.says), std::string::npos) << shown(c.args) << r.problem;
    }
}

// Ports 3 and 4 become the device paths checked below; -b, --retries, -q and --log fill
// info.bootCode, retries, quiet and logPath.
TEST(CliArguments, LetterOptionsKeepTheWizardsMeaning) {
    CliRequest r =
        parse({"-p", "3,4", "-f", "x.hex", "-b", "--retries", "2", "-q", "--log", "/tmp/l"});
    EXPECT_EQ(r.info.bootCode, 1);
    EXPECT_EQ(r.info.hexFile, "x.hex");
    EXPECT_EQ(r.retries, 2);
    EXPECT_TRUE(r.quiet);
    EXPECT_EQ(r.logPath, "/tmp/l");
    ASSERT_EQ(r.devicePaths.size(), 2u);
    // In C++ source "\\\\.\\COM3" is the eight characters \\.\COM3, the device path built from
    // port 3.
    EXPECT_EQ(r.devicePaths[0], "\\\\.\\COM3");
    EXPECT_EQ(r.devicePaths[1], "\\\\.\\COM4");
    // A value is the next argument, even when it looks like an option; an absolute path keeps
    // its leading "/".
    EXPECT_EQ(parse({"-p", "1", "-f", "/P"}).info.hexFile, "/P");
    // A path that starts with "/" is taken whole as the image name and is not read as a slash
    // option.
    EXPECT_EQ(parse({"-p", "1", "-f", "/home/me/fw.hex"}).info.hexFile, "/home/me/fw.hex");
}

// The argument after an option that takes a value is that value, whatever it looks like, and
// nothing else: no file is flashed but the one named, no mode switched on by a value.
TEST(CliArguments, AValueIsTakenAsWrittenAndIsNothingElse) {
    using A = CliRequest::Action;
    // json is expected false in every row because "--json" appears only as the value of another
    // option; problem is compared only for BadUsage rows.
    const struct {
        std::vector<const char*> args;
        A action;
        const char* image;
        int32_t boot;
        const char* log;
        bool json;
        const char* problem;  // for BadUsage
    } cases[] = {
        {{"-p", "1", "-f", "-fw.hex"}, A::Update, "-fw.hex", 0, "", false, ""},
        {{"-p", "1", "-f", "-b"}, A::Update, "-b", 0, "", false, ""},
        {{"/P", "1", "/F", "/b"}, A::Update, "/b", 0, "", false, ""},
        {{"-p", "1", "-F", "--json"}, A::Update, "--json", 0, "", false, ""},
        {{"-p", "1", "-f", "x.hex", "--log", "--json"}, A::Update, "x.hex", 0, "--json", false, ""},
        {{"-p", "1", "-f", "x.hex", "--log", "-p"}, A::Update, "x.hex", 0, "-p", false, ""},
        {{"-p", "1", "-f", "x.hex", "--log", "--help"}, A::Update, "x.hex", 0, "--help", false, ""},
        {{"-p", "1", "-f", "x.hex", "--log", "-h", "-b"}, A::Update, "x.hex", 1, "-h", false, ""},
        // The port list is "-f"; x.hex is then a stray argument.
        {{"-r", "9600", "-p", "-f", "x.hex"},
         A::BadUsage,
         "",
         0,
         "",
         false,
         "unexpected argument \"x.hex\""},
        {{"-p", "1", "-f", "x.hex", "--device", "--json"},
         A::BadUsage,
         "",
         0,
         "",
         false,
         "--device needs an absolute path, not \"--json\""},
        {{"-p", "1", "-f", "x.hex", "--retries", "--json"},
         A::BadUsage,
         "",
         0,
         "",
         false,
         "--retries"},
    };
    // Each row checks the action and json flag first; refused rows stop after their message, while
    // accepted rows also compare image, boot-code mode and log path.
    for (const auto& c : cases) {
        const CliRequest r = parse(c.args);
        EXPECT_EQ(r.action, c.action) << shown(c.args) << r.problem;
        EXPECT_EQ(r.json, c.json) << shown(c.args);
        if (c.action == A::BadUsage) {
            EXPECT_NE(r.problem.find(c.problem), std::string::npos) << shown(c.args) << r.problem;
            continue;
        }
        EXPECT_EQ(r.info.hexFile, c.image) << shown(c.args);
        // The "--log -h -b" row expects bootCode 1: "-h" is used up as the log's value, and the
        // "-b" after it is read as an option again.
        EXPECT_EQ(r.info.bootCode, c.boot) << shown(c.args);
        EXPECT_EQ(r.logPath, c.log) << shown(c.args);
    }
}

// A list of any length is checked without recursion; beyond 255 ports it is refused in one
// short line.
TEST(CliArguments, ALongPortListIsRefusedInOneLine) {
    // i % 255 + 1 runs through 1..255 over and over, so the list holds 11200 numbers in which
    // every port recurs; the expected message is the count, so the length is checked before any
    // duplicate is reported.
    std::string list = "1";
    for (int i = 1; i < 11200; ++i) list += "," + std::to_string(i % 255 + 1);
    // Guards the row itself: with at least one comma per number and many two- and three-digit
    // numbers the text passes 22000 characters.
    ASSERT_GT(list.size(), 22000u);
    const CliRequest r = parse({"-p", list.c_str(), "-f", "x.hex"});
    EXPECT_EQ(r.action, CliRequest::Action::BadUsage);
    EXPECT_EQ(r.problem, "bad port list: 11200 ports, at most 255");
    std::string all;
    // Builds "1, 2, ..., 255" with a comma and a space, exactly the 255 distinct ports allowed,
    // which must pass with an empty problem.
    for (int i = 1; i <= 255; ++i) all += (i > 1 ? ", " : "") + std::to_string(i);
    EXPECT_EQ(cli_PortListProblem(all), "");
    // One more "1" makes 256 entries; the count message wins over "port 1 is named twice".
    EXPECT_EQ(cli_PortListProblem(all + ",1"), "bad port list: 256 ports, at most 255");
    // Appending ",x" gives a list that is both too long and holds a non-number; whichever message
    // results, it must be one line of under 200 characters, so the 22 KB list cannot be echoed
    // whole.
    const std::string bad = list + ",x";
    EXPECT_EQ(cli_PortListProblem(bad).find('\n'), std::string::npos);
    EXPECT_LT(cli_PortListProblem(bad).size(), 200u) << "the list is cut in the message";
}

// --device is the one option that may come again: each names one more port.
TEST(CliArguments, DevicesMayBeRepeatedAndTheBoundaryPortsAreKept) {
    // --device may be given twice and each path is kept in order in devices, while "1,255", the
    // two ends of the allowed range, fill devicePaths.
    CliRequest r = parse({"--device", "/dev/a", "--device", "/dev/b", "-p", "1,255", "-f", "x"});
    EXPECT_EQ(r.action, CliRequest::Action::Update) << r.problem;
    EXPECT_EQ(r.devices, std::vector<std::string>({"/dev/a", "/dev/b"}));
    EXPECT_EQ(r.devicePaths.size(), 2u);
}

// A script that asked for JSON learns of every usage error in JSON, even when the arguments
// stop making sense before --json would have been read.
TEST(CliArguments, JsonIsKnownForEveryUsageError) {
    // Each list starts with --json and then goes wrong in a different way: a missing value, a
    // missing device path, an unknown option, a duplicate port and a repeated -p.
    const std::vector<std::vector<const char*>> cases = {
        {"--json", "-p", "1", "-f"},
        {"--json", "-p", "1", "-f", "x.hex", "--device"},
        {"--json", "--bogus"},
        {"--json", "-p", "2,2", "-f", "x.hex"},
        {"--json", "-p", "1", "-p", "2", "-f", "x.hex"},
    };
    // The json flag must be set on every refusal, so the caller can report the usage error as
    // JSON.
    for (const auto& args : cases) {
        CliRequest r = parse(args);
        EXPECT_EQ(r.action, CliRequest::Action::BadUsage) << shown(args);
        EXPECT_TRUE(r.json) << shown(args);
    }
}

// A private folder that goes with the test.
class ConfigFolder {
  public:
    // Tries up to 100 random names in the temporary folder; create_directory reports false when
    // the name already exists, so a clash simply tries another name, and the error_code form never
    // throws. If all 100 fail, path_ stays empty, which each test checks with ASSERT_FALSE before
    // using the folder.
    ConfigFolder() {
        namespace fs = std::filesystem;
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const fs::path folder =
                fs::temp_directory_path() / ("cli-config-" + std::to_string(random()));
            std::error_code error;
            if (fs::create_directory(folder, error)) path_ = folder.string();
        }
    }
    // Removes the folder and all files written into it, ignoring errors so the destructor cannot
    // throw, and skips removal when no folder was made.
    ~ConfigFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // Copies are deleted because each copy would remove the same folder when it is destroyed.
    ConfigFolder(const ConfigFolder&) = delete;
    ConfigFolder& operator=(const ConfigFolder&) = delete;
    // Writes in binary mode so CRLF line ends and NUL bytes reach the file exactly as given, then
    // returns the full path. A failed write is not reported; the parse that reads the file would
    // then fail instead.
    std::string write(const std::string& name, const std::string& text) const {
        const std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The file's settings are the command line's options: each as the option would set it, a
// relative path from the file's folder, and the command line wins over the file.
TEST(CliConfigFile, SettingsAreTheOptionsAndTheCommandLineWins) {
    // Each case writes a file, adds the listed arguments after "--config FILE" and expects an
    // Update with the values shown. Relative paths in the file come back joined to the file's
    // folder, as "my fw.hex" becomes dir + "/my fw.hex". Settings given on the command line
    // replace the file's, and a -p replaces both the file's ports and its devices.
    ConfigFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string dir = folder.path();
    // ports are expected as names like "COM1", without the "\\.\" prefix that parsing adds; boot
    // is compared as set or not set.
    const struct {
        const char* text;
        std::vector<const char*> args;  // besides --config FILE
        std::vector<std::string> ports;
        std::vector<std::string> devices;
        std::string image, log;
        int32_t rate;
        int retries;
        bool station, json, boot;
    } cases[] = {
        {"ports = 1,3\nimage = /fw/a.hex\n",
         {},
         {"COM1", "COM3"},
         {},
         "/fw/a.hex",
         "",
         115200,
         0,
         false,
         false,
         false},
        // TOML: a list, quotes, a [default] heading, comments, CRLF line ends.
        {"# line one\r\n[default]\r\nports = [2, 4]  # two slots\r\nimage = \"my fw.hex\"\r\n"
         "rate = 9600\r\nboot = true\r\n",
         {},
         {"COM2", "COM4"},
         {},
         dir + "/my fw.hex",
         "",
         9600,
         0,
         false,
         false,
         true},
        // INI: ; comments, a flag without a value, yes/no.
        {"; station one\ndevice = /dev/serial/by-id/usb-a\nimage=fw.hex\nstation\njson = yes\n"
         "log = line1.jsonl\nquiet = no\n",
         {},
         {},
         {"/dev/serial/by-id/usb-a"},
         dir + "/fw.hex",
         dir + "/line1.jsonl",
         115200,
         0,
         true,
         true,
         false},
        // Several devices, on several lines and as a list over lines.
        {"device = /dev/a\ndevice = [\"/dev/b\",\n  \"/dev/c\"]\nimage = /x.hex\nretries = 3\n",
         {},
         {},
         {"/dev/a", "/dev/b", "/dev/c"},
         "/x.hex",
         "",
         115200,
         3,
         false,
         false,
         false},
        // The command line wins: its -p sets aside both the file's ports and devices.
        {"ports = 1\ndevice = /dev/a\nimage = /x.hex\nrate = 9600\nlog = /l\n",
         {"-p", "5", "-f", "/y.hex", "-r", "300", "--log", "/m"},
         {"COM5"},
         {},
         "/y.hex",
         "/m",
         300,
         0,
         false,
         false,
         false},
        {"ports = 1\nimage = /x.hex\n",
         {"--device", "/dev/z"},
         {},
         {"/dev/z"},
         "/x.hex",
         "",
         115200,
         0,
         false,
         false,
         false},
        {"ports = 1\nimage = /x.hex\nretries = 4\njson = false\n",
         {"--retries", "1", "--json"},
         {"COM1"},
         {},
         "/x.hex",
         "",
         115200,
         1,
         false,
         true,
         false},
        // A false flag sets nothing; an empty file leaves the command line as it is.
        {"ports = 1\nimage = /x.hex\nstation = off\nboot = 0\n",
         {},
         {"COM1"},
         {},
         "/x.hex",
         "",
         115200,
         0,
         false,
         false,
         false},
        {"",
         {"-p", "2", "-f", "/x.hex"},
         {"COM2"},
         {},
         "/x.hex",
         "",
         115200,
         0,
         false,
         false,
         false},
    };
    // Numbers the files case0.conf, case1.conf and so on, so each case reads its own file and none
    // is overwritten while another is in use.
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = folder.write("case" + std::to_string(n++) + ".conf", c.text);
        std::vector<const char*> args = c.args;
        // --config FILE goes first and the case's own arguments after it; where a value comes from
        // is decided by command line over file, not by the order of the arguments.
        args.insert(args.begin(), {"--config", file.c_str()});
        const CliRequest r = parse(args);
        SCOPED_TRACE(c.text);
        ASSERT_EQ(r.action, CliRequest::Action::Update) << r.problem;
        std::vector<std::string> ports;
        for (const std::string& p : r.devicePaths) ports.push_back(p.substr(4));
        EXPECT_EQ(ports, c.ports);
        EXPECT_EQ(r.devices, c.devices);
        EXPECT_EQ(r.info.hexFile, c.image);
        EXPECT_EQ(r.logPath, c.log);
        EXPECT_EQ(r.rate, c.rate);
        EXPECT_EQ(r.retries, c.retries);
        EXPECT_EQ(r.station, c.station);
        EXPECT_EQ(r.json, c.json);
        // Compared as nonzero, since the file's "boot = true" only has to switch boot-code mode
        // on.
        EXPECT_EQ(r.info.bootCode != 0, c.boot);
    }
}

// What the file cannot mean is refused with its name and line, before anything starts.
TEST(CliConfigFile, AMistakeIsRefusedWithTheFileAndLine) {
    ConfigFolder folder;
    ASSERT_FALSE(folder.path().empty());
    // says is what must follow "FILE:"; it is checked as a prefix, so the message starts with the
    // file's path and the line number.
    const struct {
        const char* text;
        const char* says;  // after "FILE:"
    } cases[] = {
        {"ports = 1\nimage = /x.hex\nprots = 2\n",
         "3: unknown key \"prots\" (the keys: ports, "
         "device, image, rate, boot, log, trace, "
         "retries, station, json, quiet)"},
        {"ports = 1\n\n  Image = /x.hex\n", "3: unknown key \"Image\""},
        {"help\n", "1: unknown key \"help\""},
        {"ports = 1\n\x01\x02\x7f = 2\n", "2: unknown key \"???\""},
        {"config = other.conf\n", "1: unknown key \"config\""},
        {"ports = 1\nline.image = /x.hex\n", "2: unknown key \"line.image\""},
        {"[line1]\nports = 1\n", "1: no sections are read here"},
        {"ports = 1\nx\n", "2: not a setting: \"x\""},
        {"image = /x.hex\nports = 1,256\n", "2: bad port list \"1,256\": port 256 is outside"},
        {"image = /x.hex\nports = 2,2\n", "2: port 2 is named twice"},
        {"image = /x.hex\nports = \n", "2: \"ports\" needs a value"},
        {"image = /x.hex\nports = []\n", "2: \"ports\" needs a value"},
        {"ports = 1\nimage = /x.hex\nrate = 56000\n", "3: unsupported rate \"56000\""},
        {"ports = 1\nimage = /x.hex\nretries = 101\n", "3: \"retries\" takes 0 to 100"},
        {"ports = 1\nimage = /x.hex\nretries = -1\n", "3: \"retries\" takes 0 to 100"},
        {"ports = 1\nimage = /x.hex\nretries = two\n", "3: \"retries\" takes 0 to 100"},
        {"ports = 1\nimage = /x.hex\nstation = maybe\n", "3: \"station\" is true or false"},
        {"ports = 1\nimage = [/a.hex, /b.hex]\n", "2: \"image\" takes one value, not a list"},
        {"device = ttyUSB0\nimage = /x.hex\n", "1: \"device\" needs an absolute path"},
        {"ports = 1\nimage = /x.hex\nlog = /a\nlog = /b\n",
         "4: \"log\" given twice (first on line 3)"},
        {"ports = 1\ndevice = [/dev/a,\n/dev/b\nimage = /x.hex\n",
         "2: the list opened here is not closed with \"]\""},
    };
    // Numbers the files bad0.conf, bad1.conf and so on, one file per case.
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = folder.write("bad" + std::to_string(n++) + ".conf", c.text);
        // A bad file is refused whatever the command line gives beside it.
        for (const std::vector<const char*>& extra :
             {std::vector<const char*>{}, std::vector<const char*>{"-p", "2", "-f", "/y.hex"}}) {
            std::vector<const char*> args = extra;
            args.insert(args.begin(), {"--config", file.c_str()});
            const CliRequest r = parse(args);
            EXPECT_EQ(r.action, CliRequest::Action::BadUsage) << c.text;
            // rfind(text, 0) == 0 holds only when problem starts with text, so file + ":" + line
            // must open the message.
            EXPECT_EQ(r.problem.rfind(file + ":" + c.says, 0), 0u) << c.text << "\n" << r.problem;
        }
    }
    // The file itself.
    const std::string dir = folder.path();
    // Mistakes in the file argument itself: a missing file, a folder, an empty "--config=",
    // "--config" with no value, and --config given twice.
    const struct {
        std::vector<std::string> args;
        std::string says;
    } files[] = {
        {{"--config", dir + "/none.conf"},
         "cannot read the config file \"" + dir + "/none.conf\": no such file"},
        {{"--config", dir}, "cannot read the config file \"" + dir + "\": it is a folder"},
        {{"--config="}, "--config needs a file name"},
        {{"-p", "1", "-f", "x", "--config"}, "--config needs a value"},
        {{"--config", dir + "/a", "--config", dir + "/b"}, "--config given twice"},
    };
    // Each argument list is copied to const char* pointers into f.args, which lives for the whole
    // iteration, so the pointers stay valid during parse.
    for (const auto& f : files) {
        std::vector<const char*> args;
        for (const std::string& a : f.args) args.push_back(a.c_str());
        const CliRequest r = parse(args);
        EXPECT_EQ(r.action, CliRequest::Action::BadUsage);
        EXPECT_NE(r.problem.find(f.says), std::string::npos) << r.problem;
    }
}

// Where a path of the file is checked later, the mistake names the line that set it; a file
// that asks for JSON gets its later usage errors as JSON.
TEST(CliConfigFile, LaterChecksKnowTheLineAndTheJsonWish) {
    // The file sets station together with retries = 1, which the next lines expect to be refused
    // in the command line's own words, so file settings pass the same checks as options. Its json
    // = true still marks the refusal for JSON.
    ConfigFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string file = folder.write("line1.conf",
                                          "station = true\njson = true\nports = 1\nimage = fw.hex\n"
                                          "log = line1.jsonl\ntrace = traces\nretries = 1\n");
    const CliRequest r = parse({"--config", file.c_str()});
    EXPECT_EQ(r.problem, "--retries does not apply to --station");
    EXPECT_TRUE(r.json);
    // --retries 0 on the command line replaces the file's 1 and is accepted beside --station.
    const CliRequest ok = parse({"--config", file.c_str(), "--retries", "0"});
    ASSERT_EQ(ok.action, CliRequest::Action::Update) << ok.problem;
    EXPECT_EQ(ok.imageSetAt, file + ":4");
    EXPECT_EQ(ok.logSetAt, file + ":5");
    EXPECT_EQ(ok.traceSetAt, file + ":6");
    // When -f replaces the file's image, imageSetAt is empty and a later image mistake names no
    // line of the file.
    EXPECT_EQ(parse({"--config", file.c_str(), "-f", "/x.hex", "--retries", "0"}).imageSetAt, "");
    // --check with a station's file checks the station's image, and only that.
    const CliRequest check = parse({"--check", "--config", file.c_str()});
    EXPECT_EQ(check.action, CliRequest::Action::Check) << check.problem;
    EXPECT_EQ(check.info.hexFile, folder.path() + "/fw.hex");
    EXPECT_TRUE(check.json);
    EXPECT_EQ(parse({"--check", "--config", file.c_str(), "-p", "1"}).problem,
              "-p does not apply to --check: it reads the image alone");
}

// Whatever bytes the file holds, reading it ends with settings or a line's reason.
TEST(CliConfigFile, OddTextIsReadOrRefusedNeverGuessed) {
    // settings is the count expected when config_Settings returns no problem; says must open the
    // problem otherwise. A byte-order mark and a missing final line end are accepted. The 14-byte
    // text is "ports = 1\n" (10 bytes) plus three NULs and a line end, read as 2 settings. "= 12"
    // and a 100000-character key each read as one setting, and a list broken by a blank line is
    // one setting.
    const struct {
        std::string text;
        std::size_t settings;  // when it reads
        const char* says;      // else
    } cases[] = {
        {"\xEF\xBB\xBFports = 1\n", 1, nullptr},               // a byte-order mark
        {"ports = 1", 1, nullptr},                             // no line end
        {std::string("ports = 1\n\0\0\0\n", 14), 2, nullptr},  // refused as a key
        {"= 12\n", 1, nullptr},                                // no key: refused as an unknown one
        {"ab\n", 0, "1: not a setting"},
        {std::string(100000, 'x') + "=1\n", 1, nullptr},
        {"device = [\"/a\",\n\n\"/b\"]\n", 1, nullptr},
    };
    // config_Settings only splits the text into keys and values; keys such as the NUL line or the
    // empty one are refused by the later checks, not here.
    for (const auto& c : cases) {
        std::vector<ConfigSetting> settings;
        const std::string problem = config_Settings(c.text, &settings);
        if (c.says == nullptr) {
            EXPECT_EQ(problem, "") << c.text.substr(0, 40);
            EXPECT_EQ(settings.size(), c.settings) << c.text.substr(0, 40);
        } else {
            EXPECT_EQ(problem.rfind(c.says, 0), 0u) << problem;
        }
    }
    // The text's lines are 1 "# a", 2 blank, 3 ports, 4 the opening "device = [", 5 "/a", 6 blank,
    // 7 a comment, 8 '/b c', 9 "]" and 10 image, so a list's setting carries the line where it
    // opens.
    std::vector<ConfigSetting> settings;
    // Lists as people write them: over lines, with blanks and a last comma, comments between.
    ASSERT_EQ(config_Settings("# a\n\nports = [ 1 , 2 ]\ndevice = [  # the slots\n  \"/a\",\n"
                              "\n  # the second\n  '/b c',\n]\nimage = x # here\n",
                              &settings),
              "");
    ASSERT_EQ(settings.size(), 3u);
    EXPECT_EQ(settings[0].line, 3);
    EXPECT_EQ(settings[0].values, std::vector<std::string>({"1", "2"}));
    EXPECT_EQ(settings[1].line, 4);
    // Single quotes keep the space in "/b c", and the trailing comma before "]" adds no empty
    // value.
    EXPECT_EQ(settings[1].values, std::vector<std::string>({"/a", "/b c"}));
    EXPECT_EQ(settings[2].line, 10);
    // "x # here" gives only "x": the comment after the value is dropped.
    EXPECT_EQ(settings[2].values, std::vector<std::string>({"x"}));
}

// Each NamedDevice pairs the name the user gave with the device it resolves to. The message names
// the first two names that share a device, in order of the list, with that device; the same name
// twice reads as "is named twice". An empty list or distinct devices give "".
TEST(CliHostChecks, TwoNamesOfOneDevice) {
    const struct {
        std::vector<NamedDevice> devices;
        const char* says;  // empty: nothing repeated
    } cases[] = {
        {{{"COM1", "/dev/pts/3"}, {"COM2", "/dev/pts/4"}}, ""},
        {{{"COM1", "/dev/pts/3"}, {"/dev/serial/by-id/usb-A", "/dev/pts/3"}},
         "COM1 and /dev/serial/by-id/usb-A name the same device /dev/pts/3"},
        {{{"/dev/x", "/dev/ttyUSB0"}, {"/dev/y", "/dev/ttyUSB1"}, {"/dev/z", "/dev/ttyUSB0"}},
         "/dev/x and /dev/z name the same device /dev/ttyUSB0"},
        {{{"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"/dev/ttyUSB0", "/dev/ttyUSB0"}},
         "/dev/ttyUSB0 is named twice"},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cli_RepeatedDevice(c.devices), c.says);
}

// Each row gives a path's kind and a read error and expects the image's and the log's problem. A
// missing log is accepted, since it can still be made, while a missing image is refused. A read
// error is passed through for the image only, and every refused log ends with "; name a file or
// one still to be made".
TEST(CliHostChecks, WhatMayServeAsImageAndLog) {
    using K = PathKind;
    const struct {
        K kind;
        const char* readError;
        const char* image;  // the image's problem, empty when none
        const char* log;    // the log's problem
    } cases[] = {
        {K::Regular, "", "", ""},
        {K::Missing, "", "cannot use the image \"p\": no such file", ""},
        {K::Regular, "Permission denied", "cannot use the image \"p\": Permission denied", ""},
        {K::Directory, "", "cannot use the image \"p\": it is a folder",
         "cannot use the log \"p\": it is a folder; name a file or one still to be made"},
        {K::Fifo, "", "cannot use the image \"p\": it is a named pipe",
         "cannot use the log \"p\": it is a named pipe; name a file or one still to be made"},
        {K::Other, "", "cannot use the image \"p\": it is not a regular file",
         "cannot use the log \"p\": it is not a regular file; name a file or one still to be "
         "made"},
        {K::Unknown, "File name too long", "cannot use the image \"p\": File name too long", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli_ImagePathProblem("p", c.kind, c.readError), c.image);
        EXPECT_EQ(cli_LogPathProblem("p", c.kind), c.log);
    }
    // Real lookups: a path that does not exist is Missing and the current folder "." is a
    // Directory.
    EXPECT_EQ(cli_PathKind("/no/such/file"), K::Missing);
    EXPECT_EQ(cli_PathKind("."), K::Directory);
}

// A bad image is refused with the checker's reason and line, before any port.
TEST(CliHostChecks, ABadImageNamesItsLineAndReason) {
    const struct {
        const char* text;
        const char* says;  // empty: it may be sent
    } cases[] = {
        {":0400000001020304F2\n:00000001FF\n", ""},
        {":0400000001020304F2\n:0400040001020304EF\n:00000001FF\n",
         "bad image fw.hex: line 2: checksum mismatch"},
        {":0400000001020304F2\n\n:00000001FF\n", "bad image fw.hex: line 2"},
        {":0400000001020304F2\n", "bad image fw.hex: no end record"},
        {":04000000010203G4F2\n:00000001FF\n", "bad image fw.hex: line 1"},
    };
    for (const auto& c : cases) {
        // The image is built from the text in memory, so no file is read in this test.
        const std::string problem = cli_ImageContentProblem(*ImageCopy::fromText("fw.hex", c.text));
        if (std::string(c.says).empty())
            EXPECT_EQ(problem, "") << c.text;
        else
            EXPECT_EQ(problem.rfind(c.says, 0), 0u) << c.text << " gave " << problem;
    }
}

// cli_PortLine pads the name to 9 characters, draws a bar 10 wide with one '#' per 10 percent,
// right-aligns the percentage in 3 places, then adds two spaces and the status; 50 gives 5 '#'.
// Progress is held to 0..100, so -5 shows 0% with no '#' and 250 shows 100% with a full bar.
TEST(CliDisplay, PortLines) {
    const struct {
        int32_t progress;
        const char* status;
        const char* line;
    } cases[] = {
        {0, "Handshaking", "COM3     [----------]   0%  Handshaking"},
        {50, "Programming", "COM3     [#####-----]  50%  Programming"},
        {100, "Programming Done", "COM3     [##########] 100%  Programming Done"},
        {-5, " ", "COM3     [----------]   0%   "},
        {250, "x", "COM3     [##########] 100%  x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli_PortLine("COM3", c.progress, c.status, 10), c.line) << c.progress;
}

// Names the ports COM1 to COMn and initialises each job on the same device text at 115200, so the
// frames have real jobs to read.
std::vector<LivePort> livePorts(int count) {
    std::vector<LivePort> ports(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ports[static_cast<std::size_t>(i)].name = "COM" + std::to_string(i + 1);
        job_Init(ports[static_cast<std::size_t>(i)].job.get(), "\\\\.\\COM1", 115200);
    }
    return ports;
}

// However many ports and however small the window, a frame fits it: no line wraps and no
// line scrolls, or the cursor-up redraw would overwrite the wrong lines.
TEST(CliDisplay, FramesFitTheWindow) {
    // Each row gives ports, window rows and columns, and whether the compact view is expected. A
    // frame may use at most rows - 1 lines, one at the least: 23 ports fit one per line in 24
    // rows, so 24 ports switch to compact. In 2 rows the limit is max(1, 1) = 1 line.
    const struct {
        int ports, rows, columns;
        bool compact;
    } cases[] = {{3, 24, 80, false},  {23, 24, 80, false}, {24, 24, 80, true},
                 {200, 24, 80, true}, {200, 5, 30, true},  {3, 2, 10, true}};
    for (const auto& c : cases) {
        std::vector<LivePort> ports = livePorts(c.ports);
        // Every second port is made active with attempt 0, so the frame mixes updating and waiting
        // ports.
        for (std::size_t i = 0; i < ports.size(); i += 2) {
            ports[i].attempt = 0;
            ports[i].active = true;
        }
        const auto lines = display_Frame(ports, {}, c.rows, c.columns);
        EXPECT_LE(static_cast<int>(lines.size()), std::max(1, c.rows - 1))
            << c.ports << " " << c.rows;
        for (const std::string& line : lines)
            EXPECT_LT(static_cast<int>(line.size()), c.columns) << line;
        // The compact view is recognised by " ports: " in its first line, as in "40 ports: ...".
        const bool compact = lines.front().find(" ports: ") != std::string::npos;
        EXPECT_EQ(compact, c.compact) << c.ports << " in " << c.rows << " rows";
    }
}

// Of 40 ports, COM1 is updating, COM2 passed and COM3 failed by timeout; the 37 left untouched
// count as waiting, and 1 + 1 + 1 + 37 = 40. The window is 10 rows by 80 columns.
TEST(CliDisplay, CompactViewCountsByState) {
    std::vector<LivePort> ports = livePorts(40);
    ports[0].attempt = 0;
    ports[0].active = true;
    ports[1].attempt = 0;
    ports[1].outcome.result = UR_SUCCESS;
    ports[2].attempt = 0;
    ports[2].outcome.result = UR_TIMEOUT;
    const auto lines = display_Frame(ports, {"stopping, waiting for 1 port"}, 10, 80);
    EXPECT_EQ(lines.front(), "40 ports: 1 updating, 1 passed, 1 failed, 37 waiting");
    // Below the count line the compact view still shows the updating port by name.
    EXPECT_NE(lines[1].find("COM1"), std::string::npos);
    // The note passed to display_Frame ends the frame.
    EXPECT_EQ(lines.back(), "stopping, waiting for 1 port");
}

// Strings with quotes and a 0xff byte go into the events; each line must hold no line break, parse
// as JSON and carry kEventSchema. Only objects that have an "event" field must carry a time ending
// in 'Z'. The round trips below then check that the quoted path, the USB serial, the detail, the
// rate, the blocks and the phase come back as given.
TEST(CliEvents, EveryEventIsOneObjectWithSchemaAndTime) {
    ImageFacts image;
    image.path = "fw \"new\".hex";
    image.readable = true;
    image.size = 42;
    image.sha256 = "ab";
    PortOutcome o;
    o.port = "COM1";
    o.device = "/dev/ttyUSB0";
    o.usb = {"0403", "6001", "A1B2", "ftdi_sio"};
    o.result = UR_TIMEOUT;
    o.text = "Timeout when trying to update device";
    o.detail = "no answer during programming block 3 of 9";
    o.rate = 57600;
    o.blocks = 2;
    const std::string lines[] = {
        events_Start("1.0", image, {"COM1"}, 57600, false),
        events_Progress("COM1", 42, "P  42", "Pro\"gramming", "programming"),
        events_Result(o),
        events_Summary(1, 1, 2),
        events_UsageError("bad \xff input"),
        events_LogRecord(o, "host", image, "1.0"),
    };
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find('\n'), std::string::npos);
        auto j = nlohmann::json::parse(line);
        EXPECT_EQ(j["schema"], kEventSchema) << line;
        if (j.contains("event")) {
            EXPECT_EQ(j["time"].get<std::string>().back(), 'Z') << line;
        }
    }
    auto start = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(start["image"]["path"], "fw \"new\".hex");
    EXPECT_EQ(start["image"]["sha256"], "ab");
    auto result = nlohmann::json::parse(lines[2]);
    EXPECT_EQ(result["usb"]["serial"], "A1B2");
    EXPECT_EQ(result["detail"], o.detail);
    EXPECT_EQ(result["rate"], 57600);
    EXPECT_EQ(result["blocks"], 2);
    auto progress = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(progress["phase"], "programming");
    auto record = nlohmann::json::parse(lines[5]);
    EXPECT_EQ(record["station"], "host");
    EXPECT_EQ(record["text"], o.text);
    // The log record carries the blocks count from the outcome, as the result event does.
    EXPECT_EQ(record["blocks"], 2) << "the log counts the acknowledged blocks too";
}

// The job's events, one after another, as progress lines show them: a status always, a phase,
// and a percentage that never goes back within its phase.
TEST(CliProgress, EveryLineHasAStatusAndAPercentageThatOnlyGrowsWithinItsPhase) {
    // Feeds events to a job by hand and checks the line display_Progress shows after each. Within
    // a phase the percentage does not fall: handshaking at 50 and then 0 still shows 50, and a
    // rejected block keeps 40. A new phase starts from its own 0, as PE_PROGRAM_START shows.
    PortJob job;
    job_Init(&job, "\\\\.\\COM0", 115200);
    // ProgressEvent{0} feeds no event and checks the state job_Start left; an empty status means
    // no line is shown.
    const struct {
        ProgressEvent type;  // 0: the state job_Start leaves
        int32_t argument;
        const char* phase;
        int32_t percent;
        const char* status;  // "": no line
    } steps[] = {
        {ProgressEvent{0}, 0, "", 0, ""},
        {PE_HANDSHAKING, 0, "handshake", 0, "Handshaking"},
        {PE_NO_ANSWER_YET, 0, "handshake", 0, "No answer yet"},
        {PE_HANDSHAKING, 50, "handshake", 50, "Handshaking"},
        {PE_HANDSHAKING, 0, "handshake", 50, "Handshaking"},
        {PE_HANDSHAKE_DONE, 0, "handshake", 100, "Handshaking Done"},
        {PE_PROGRAM_START, 0, "programming", 0, "Programming"},
        {PE_BLOCK_DONE, 40, "programming", 40, "Programming"},
        {PE_BLOCK_REJECTED, 0, "programming", 40, "Programming"},
        {PE_PROGRAM_DONE, 100, "programming", 100, "Programming Done"},
    };
    ASSERT_EQ(job_Start(&job, ImageCopy::load("none.hex"), OPT_WIZARD_DEFAULT, false, false), 1);
    job_Wait(&job);  // COM0 is no port: the run ends at once, the texts stay blank
    // phase and percent carry the last line shown into display_Progress, which uses them to keep
    // the percentage from falling within a phase; -1 means nothing has been shown yet.
    JobPhase phase = JOB_PHASE_NONE;
    int32_t percent = -1;
    for (const auto& step : steps) {
        // Type 0 sends nothing, so the first step shows the job as it stood once the run had
        // ended.
        if (step.type != 0) job_OnEvent(&job, step.type, step.argument, 0);
        const ShownProgress shown = display_Progress(job_Snapshot(&job), phase, percent);
        SCOPED_TRACE(step.type);
        EXPECT_EQ(shown.status, step.status);
        // A step that shows no line leaves phase and percent as they were, so the next step
        // compares against the last line actually shown.
        if (shown.status.empty()) continue;
        EXPECT_STREQ(display_PhaseName(shown.phase), step.phase);
        EXPECT_EQ(shown.percent, step.percent);
        phase = shown.phase;
        percent = shown.percent;
    }
}

}  // namespace
