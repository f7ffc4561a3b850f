#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace {

struct ParseCase {
    std::vector<const char*> args;  // without the program name
    RunMode mode;
    std::string portList;
    std::string hexFile;
    int32_t baudRate;
    int32_t bootCode;
    std::vector<std::string> devicePaths;  // of the port walk, command-line mode only
};

CUpdateCommandLineInfo parse(const std::vector<const char*>& args) {
    std::vector<const char*> argv{"modemburn"};
    argv.insert(argv.end(), args.begin(), args.end());
    CUpdateCommandLineInfo info;
    info.Reset();
    cmd_ParseCommandLine(&info, static_cast<int>(argv.size()), argv.data());
    return info;
}

std::string describe(const std::vector<const char*>& args) {
    std::string text;
    for (const char* a : args) text += std::string("[") + a + "]";
    return text;
}

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, FieldsModeAndPorts) {
    const ParseCase& c = GetParam();
    SCOPED_TRACE(describe(c.args));
    const CUpdateCommandLineInfo info = parse(c.args);
    EXPECT_EQ(info.portList, c.portList);
    EXPECT_EQ(info.hexFile, c.hexFile);
    EXPECT_EQ(info.baudRate, c.baudRate);
    EXPECT_EQ(info.bootCode, c.bootCode);
    EXPECT_EQ(cmd_ChooseMode(info), c.mode);
    if (c.mode == RunMode::CommandLine) {
        EXPECT_EQ(cmd_PortDevicePaths(info.portList), c.devicePaths);
    }
}

const char* const kCom2 = "\\\\.\\COM2";

INSTANTIATE_TEST_SUITE_P(
    Table, ParseTest,
    ::testing::Values(
        ParseCase{{"-p", "2,4", "-r", "57600", "-f", "image.hex"},
                  RunMode::CommandLine,
                  "2,4",
                  "image.hex",
                  57600,
                  0,
                  {kCom2, "\\\\.\\COM4"}},
        ParseCase{{"-p", "1, 3,5", "-r", "9600"},
                  RunMode::CommandLine,
                  "1, 3,5",
                  "",
                  9600,
                  0,
                  {"\\\\.\\COM1", "\\\\.\\COM3", "\\\\.\\COM5"}},
        // Blanks alone do not separate ports.
        ParseCase{{"-p", "1 2", "-r", "9600", "-f", "x.hex"},
                  RunMode::CommandLine,
                  "1 2",
                  "x.hex",
                  9600,
                  0,
                  {"\\\\.\\COM1"}},
        ParseCase{{"-p", "3,3", "-r", "9600", "-f", "x.hex"},
                  RunMode::CommandLine,
                  "3,3",
                  "x.hex",
                  9600,
                  0,
                  {"\\\\.\\COM3", "\\\\.\\COM3"}},
        ParseCase{{"/R", "fast", "/P", "6", "-f", "x.hex"},
                  RunMode::CommandLine,
                  "6",
                  "x.hex",
                  115200,
                  0,
                  {"\\\\.\\COM6"}},
        // The value of p is the next argument as written, and nothing else: "-f" is the port
        // list and x.hex a stray word.
        ParseCase{{"-r", "9600", "-p", "-f", "x.hex"},
                  RunMode::CommandLine,
                  "-f",
                  "",
                  9600,
                  0,
                  {"\\\\.\\COM0"}},
        // An absolute path keeps its leading "/".
        ParseCase{{"-p", "2", "-r", "9600", "-f", "/home/me/fw.hex"},
                  RunMode::CommandLine,
                  "2",
                  "/home/me/fw.hex",
                  9600,
                  0,
                  {kCom2}},
        // A value that looks like an option is only the value, in every spelling: the file
        // "/b" and boot-code mode off, the rate "/9600" (not a rate: 115200).
        ParseCase{{"-f", "/b", "-p", "2", "-r", "/9600"},
                  RunMode::CommandLine,
                  "2",
                  "/b",
                  115200,
                  0,
                  {kCom2}},
        ParseCase{{"-f", "-fw.hex", "-p", "2", "-r", "9600"},
                  RunMode::CommandLine,
                  "2",
                  "-fw.hex",
                  9600,
                  0,
                  {kCom2}},
        ParseCase{{"/F", "-b", "/P", "-p", "-r", "-r"},
                  RunMode::CommandLine,
                  "-p",
                  "-b",
                  115200,
                  0,
                  {"\\\\.\\COM0"}},
        ParseCase{{"-r", "-p", "-f", "-r"}, RunMode::Wizard, "", "-r", 115200, 0, {}},
        ParseCase{{"-pp", "1"}, RunMode::Wizard, "", "", 0, 0, {}},
        ParseCase{{"-x"}, RunMode::Wizard, "", "", 0, 0, {}},
        ParseCase{{"-f", "x.hex"}, RunMode::Wizard, "", "x.hex", 0, 0, {}},
        ParseCase{{}, RunMode::Wizard, "", "", 0, 0, {}},
        // A port list without a rate runs from the command line at 115200.
        ParseCase{{"-p", "2"}, RunMode::CommandLine, "2", "", 0, 0, {kCom2}},
        ParseCase{
            {"-b", "/B", "-p", "2", "-r", "300"}, RunMode::CommandLine, "2", "", 300, 1, {kCom2}},
        // A later option overrides an earlier one; a value option standing last does nothing.
        ParseCase{{"-p", "7", "-p", "2", "-r", "1200", "-r"},
                  RunMode::CommandLine,
                  "2",
                  "",
                  1200,
                  0,
                  {kCom2}},
        // "-" alone is an option with no letter; plain words are ignored.
        ParseCase{{"-", "word", "-p", "2", "-r", "9600 "},
                  RunMode::CommandLine,
                  "2",
                  "",
                  115200,
                  0,
                  {kCom2}},
        // Letters are compared whole and with case: "-P2" is not "p".
        ParseCase{{"-P2", "-r", "4800"}, RunMode::Wizard, "", "", 4800, 0, {}},
        // An empty value counts as given for the rate (115200) but leaves the list empty.
        ParseCase{{"-p", "", "-r", ""}, RunMode::Wizard, "", "", 115200, 0, {}}));

// Help is asked for as Windows programs are asked too ("/?"), version with "-" only; neither by
// the value of an option.
TEST(CommandLineAsks, HelpAndVersion) {
    const struct {
        std::vector<const char*> args;
        bool help, version;
    } cases[] = {
        {{"-h"}, true, false},
        {{"--help"}, true, false},
        {{"-V"}, false, true},
        {{"--version"}, false, true},
        {{"-p", "2", "-h"}, true, false},
        {{"-f", "-h"}, false, false},
        {{"-f", "--version"}, false, false},
        {{"/h"}, true, false},
        {{"/?"}, true, false},
        {{"-?"}, true, false},
        {{"-p", "3", "/?"}, true, false},
        {{"-f", "/?"}, false, false},
        {{"/-help"}, false, false},
        {{"?"}, false, false},
        {{"/V"}, false, false},
        {{"-H"}, false, false},
        {{"-v"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.args));
        const CUpdateCommandLineInfo info = parse(c.args);
        EXPECT_EQ(info.help, c.help);
        EXPECT_EQ(info.version, c.version);
    }
}

TEST(CommandLineRate, DefaultsTo115200WithoutRate) {
    CUpdateCommandLineInfo info;
    EXPECT_EQ(cmd_CommandLineRate(info), 115200);
    info.baudRate = 38400;
    EXPECT_EQ(cmd_CommandLineRate(info), 38400);
}

struct WalkCase {
    const char* list;
    std::vector<std::string> paths;
};

class PortWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(PortWalkTest, DevicePaths) {
    const WalkCase& c = GetParam();
    const std::vector<std::string> paths = cmd_PortDevicePaths(c.list);
    EXPECT_EQ(paths, c.paths) << "[" << c.list << "]";
    for (const std::string& p : paths) {
        EXPECT_LT(p.size(), kDevicePathCapacity) << p;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortWalkTest,
    ::testing::Values(
        WalkCase{"", {}}, WalkCase{"255", {"\\\\.\\COM255"}}, WalkCase{" \t7", {"\\\\.\\COM7"}},
        WalkCase{"+8,-3", {"\\\\.\\COM8", "\\\\.\\COM-3"}}, WalkCase{"007", {"\\\\.\\COM7"}},
        WalkCase{"1,", {"\\\\.\\COM1"}}, WalkCase{"1,,  ,2", {"\\\\.\\COM1", "\\\\.\\COM2"}},
        WalkCase{", 1", {"\\\\.\\COM0", "\\\\.\\COM1"}},
        WalkCase{"x,4", {"\\\\.\\COM0", "\\\\.\\COM4"}},
        WalkCase{"5abc,6", {"\\\\.\\COM5", "\\\\.\\COM6"}},
        WalkCase{"2147483647", {"\\\\.\\COM2147483647"}},
        WalkCase{"-2147483648", {"\\\\.\\COM-2147483648"}},
        // Numbers that do not fit an int keep their digits and name no port.
        WalkCase{"2147483648", {"\\\\.\\COM2147483648"}},
        WalkCase{"-2147483649,3", {"\\\\.\\COM-2147483649", "\\\\.\\COM3"}},
        WalkCase{"123456789012345678901234567890,9", {"\\\\.\\COM1234567890123456", "\\\\.\\COM9"}},
        WalkCase{"000000000000000000000000000012", {"\\\\.\\COM12"}}));

TEST(DisplayName, FromTheFifthCharacter) {
    EXPECT_EQ(cmd_DisplayName("\\\\.\\COM7"), "COM7");
    EXPECT_EQ(cmd_DisplayName("\\\\.\\COM255"), "COM255");
    EXPECT_EQ(cmd_DisplayName(""), "");
    EXPECT_EQ(cmd_DisplayName(cmd_DevicePath(-5).c_str()), "COM-5");
}

}  // namespace
