// Mistakes of the host, made as a new user on a line makes them: each is refused before any
// port is opened, with exit 2, one line that names it and no log record, while emulated modems
// wait on the ports the arguments name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cli_options.h"
#include "engine_fixture.h"
#include "process_run.h"

namespace {

struct Outcome {
    int exitCode = -1;  // -1: ended by a signal (a hang is killed at the limit)
    std::string out, err;
};

// Runs the program; one that hangs (a log FIFO without a reader did) is ended after 20 s.
Outcome runCli(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.limitSeconds = 20;
    const ProcessRun run = runProcess(CLI_PROGRAM, args, options);
    return {run.exitCode, run.out, run.err};
}

int lineCount(const std::string& text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

struct HostMistake {
    const char* name;
    // "$HEX" a good image, "$DIR" a private folder with bad images and odd files, "$LOG" the
    // run's log (made nowhere else); COM1 and COM2 are emulated modems.
    std::vector<std::string> args;
    const char* says;  // in the one line on standard error
};

void PrintTo(const HostMistake& m, std::ostream* os) {
    *os << m.name;
}

// A port list of 11,200 numbers, 22 KB: it once overflowed the stack of the list's check.
std::string longPortList() {
    std::string list = "1";
    for (int i = 1; i < 11200; ++i) list += "," + std::to_string(i % 255 + 1);
    return list;
}

std::vector<HostMistake> hostMistakes() {
    return {
        {"LongPortList",
         {"-p", longPortList(), "-f", "$HEX", "--log", "$LOG"},
         "bad port list: 11200 ports, at most 255"},
        // The port list is "-f" and the image a stray argument, never both.
        {"ValueThenStrayArgument",
         {"-r", "9600", "-p", "-f", "$HEX", "--log", "$LOG"},
         "unexpected argument \"$HEX\""},
        {"ImageMissing",
         {"-p", "1,2", "-f", "$DIR/typo.hex", "--retries", "2", "--log", "$LOG"},
         "cannot use the image \"$DIR/typo.hex\": no such file"},
        {"ImageMissingInStation",
         {"--station", "-p", "1,2", "-f", "$DIR/typo.hex", "--log", "$LOG"},
         "no such file"},
        {"ImageUnreadable",
         {"-p", "1", "-f", "$DIR/unreadable.hex", "--log", "$LOG"},
         "Permission denied"},
        {"ImageIsAFolder", {"-p", "1", "-f", "$DIR", "--log", "$LOG"}, "it is a folder"},
        {"ImageIsAFifo", {"-p", "1", "-f", "$DIR/fifo", "--log", "$LOG"}, "it is a named pipe"},
        {"ImageWithoutEnd",
         {"-p", "1", "-f", "$DIR/noend.hex", "--log", "$LOG"},
         "bad image $DIR/noend.hex: no end record"},
        {"ImageBadChecksum",
         {"-p", "1,2", "-f", "$DIR/checksum.hex", "--log", "$LOG"},
         "bad image $DIR/checksum.hex: line 3: checksum mismatch"},
        {"ImageBadInStation",
         {"--station", "-p", "1,2", "-f", "$DIR/checksum.hex", "--log", "$LOG"},
         "line 3: checksum mismatch"},
        {"PortTwice", {"-p", "2,2", "-f", "$HEX", "--log", "$LOG"}, "port 2 is named twice"},
        {"DeviceNamesAPortOfTheList",
         {"-p", "1,2", "--device", "$DIR/by-id-modem", "-f", "$HEX", "--log", "$LOG"},
         "COM2 and $DIR/by-id-modem name the same device"},
        {"DeviceTwice",
         {"--device", "$DIR/by-id-modem", "--device", "$DIR/by-id-modem", "-f", "$HEX", "--log",
          "$LOG"},
         "$DIR/by-id-modem is named twice"},
        {"PortListTwice", {"-p", "1", "-f", "$HEX", "-p", "2", "--log", "$LOG"}, "-p given twice"},
        {"LogTwice",
         {"-p", "1", "-f", "$HEX", "--log", "$LOG", "--log", "$LOG"},
         "--log given twice"},
        {"EmptyRate", {"-p", "1", "-r", "", "-f", "$HEX", "--log", "$LOG"}, "empty rate"},
        {"Port256", {"-p", "1,256", "-f", "$HEX", "--log", "$LOG"}, "port 256 is outside 1..255"},
        {"Port99999", {"-p", "99999", "-f", "$HEX", "--log", "$LOG"}, "outside 1..255"},
        {"LogIsAFifo", {"-p", "1", "-f", "$HEX", "--log", "$DIR/fifo"}, "it is a named pipe"},
        {"LogIsDevNull",
         {"-p", "1", "-f", "$HEX", "--log", "/dev/null"},
         "it is not a regular file"},
        {"LogIsAFolder", {"-p", "1", "-f", "$HEX", "--log", "$DIR"}, "it is a folder"},
        // A station's settings file: a typo or a bad path is refused with the file's line.
        {"ConfigUnknownKey",
         {"--config", "$DIR/typo.conf", "--log", "$LOG"},
         "$DIR/typo.conf:3: unknown key \"prots\""},
        {"ConfigIsAFifo", {"--config", "$DIR/fifo"}, "it is not a regular file"},
        {"ConfigBadRate", {"--config", "$DIR/rate.conf"}, "$DIR/rate.conf:4: unsupported rate"},
        {"ConfigImageMissing",
         {"--config", "$DIR/noimage.conf"},
         "$DIR/noimage.conf:2: cannot use the image \"$DIR/typo.hex\": no such file"},
        {"ConfigLogIsAFolder",
         {"--config", "$DIR/logfolder.conf"},
         "$DIR/logfolder.conf:3: cannot use the log \"$DIR/.\": it is a folder"},
    };
}

class CliHostMistake : public ::testing::TestWithParam<HostMistake> {};

TEST_P(CliHostMistake, IsRefusedBeforeAnyPort) {
    const HostMistake& m = GetParam();
    if (std::string(m.name) == "ImageUnreadable" && geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    ModemBench bench;
    bench.add(1);
    bench.add(2);
    ASSERT_TRUE(bench.start());
    const std::string dir = bench.hexPath("files");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ImageBytes image;
    addBytes(&image, 0, 3000, 3);
    writeHexFile(dir + "/good.hex", image);
    std::ofstream(dir + "/noend.hex") << ":0400000001020304F2\n";
    std::ofstream(dir + "/checksum.hex") << ":0400000001020304F2\n:0400040001020304EE\n"
                                         << ":0400080001020304EB\n:00000001FF\n";
    std::ofstream(dir + "/unreadable.hex") << ":00000001FF\n";
    chmod((dir + "/unreadable.hex").c_str(), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(bench.sim.slavePath(2).c_str(), (dir + "/by-id-modem").c_str()), 0);
    const std::string log = dir + "/line.jsonl";
    // Relative paths of a settings file are taken from its folder.
    std::ofstream(dir + "/typo.conf") << "ports = 1,2\nimage = good.hex\nprots = 2\n";
    std::ofstream(dir + "/rate.conf") << "station = true\nports = 1,2\nimage = good.hex\n"
                                      << "rate = 56000\nlog = line.jsonl\n";
    std::ofstream(dir + "/noimage.conf") << "ports = 1,2\nimage = typo.hex\nlog = line.jsonl\n";
    std::ofstream(dir + "/logfolder.conf") << "ports = 1,2\nimage = good.hex\nlog = .\n";
    auto expand = [&](std::string text) {
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"$HEX", dir + "/good.hex"},
              {"$DIR", dir},
              {"$LOG", log}})
            for (std::size_t at; (at = text.find(key)) != std::string::npos;)
                text.replace(at, key.size(), value);
        return text;
    };
    std::vector<std::string> args;
    for (const std::string& a : m.args) args.push_back(expand(a));

    for (const bool json : {false, true}) {
        std::vector<std::string> asked = args;
        if (json) asked.insert(asked.begin(), "--json");
        const Outcome r = runCli(asked);
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        // One line; a usage error adds the pointer to --help.
        std::string message = r.err;
        const std::string hint = "Try 'modemburn-cli --help'.\n";
        if (message.size() > hint.size() && message.substr(message.size() - hint.size()) == hint)
            message.resize(message.size() - hint.size());
        EXPECT_EQ(lineCount(message), 1) << r.err;
        EXPECT_TRUE(contains(r.err, "modemburn-cli: ")) << r.err;
        EXPECT_TRUE(contains(r.err, expand(m.says))) << r.err;
        if (json) {
            ASSERT_EQ(lineCount(r.out), 1) << r.out;
            const auto event = nlohmann::json::parse(r.out);
            EXPECT_EQ(event["event"], "usage_error");
            EXPECT_TRUE(contains(event["message"], expand(m.says))) << event;
        } else {
            EXPECT_EQ(r.out, "");
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // an open shows within 20 ms
    for (int com : {1, 2}) {
        const ModemPortReport report = bench.sim.report(com);
        EXPECT_EQ(report.opens, 0) << "COM" << com << " was opened";
        EXPECT_TRUE(report.commands.empty()) << "COM" << com << " received bytes";
        EXPECT_EQ(report.probes, 0);
    }
    struct stat logStatus {};
    EXPECT_NE(stat(log.c_str(), &logStatus), 0) << "no device was touched: nothing to record";
}

// A file that blocks on read (a kernel trace pipe, on a tracefs mounted in a private mount
// namespace) is refused with the reason, before any port, instead of hanging the run.
TEST(CliHostPaths, AnImageThatWouldWaitForDataIsRefused) {
    if (geteuid() != 0 ||
        std::system("unshare --mount sh -c 'mount -t tracefs nodev /mnt' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and tracefs in a private mount namespace";
    ModemBench bench;
    bench.add(1);
    ASSERT_TRUE(bench.start());
    const std::string dir = bench.hexPath("trace");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string out = bench.hexPath("out"), err = bench.hexPath("err");
    const std::string command =
        "timeout -s KILL 20 unshare --mount sh -c 'mount -t tracefs nodev " + dir + " && exec " +
        CLI_PROGRAM + " -p 1 -f " + dir + "/trace_pipe' > " + out + " 2> " + err;
    const int status = std::system(command.c_str());
    std::ifstream errFile(err);
    const std::string said((std::istreambuf_iterator<char>(errFile)), {});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << said;
    EXPECT_TRUE(contains(said, "trace_pipe: the file cannot be read: it waits for data")) << said;
    EXPECT_EQ(lineCount(said), 1) << said;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(bench.sim.report(1).opens, 0);
}

// A name the system cannot even look up is left to the opening, which says why.
TEST(CliHostPaths, ANameTooLongIsReportedInTheSystemsWords) {
    EXPECT_EQ(cli_PathKind("/" + std::string(100000, 'x')), PathKind::Unknown);
}

INSTANTIATE_TEST_SUITE_P(Table, CliHostMistake, ::testing::ValuesIn(hostMistakes()),
                         [](const auto& info) { return std::string(info.param.name); });

// Usage errors name the mistake in one line and point at --help, as the well-known console
// tools do, instead of reprinting the whole help; --json adds the documented event.
TEST(CliUsageErrors, OneLineAndAPointerToHelp) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"-p", "1"}, "no image file given (-f)"},
        {{"-p", "1", "-f", "x.hex", "--verbose"}, "unknown option \"--verbose\""},
        {{"-p", "1", "-f"}, "-f needs a value"},
        {{"-p", "1", "-f", "x.hex", "--device"}, "--device needs a path"},
        {{"-p", "1", "-f", "x.hex", "--retries"}, "--retries needs a value"},
        {{"-p", "1", "-r", "56000", "-f", "x.hex"},
         "unsupported rate \"56000\": one of 300 1200 2400 4800 9600 19200 38400 57600 115200"},
        {{"-p", "/dev/ttyUSB0", "-f", "x.hex"},
         "bad port list \"/dev/ttyUSB0\": port numbers from 1 up, separated by commas (e.g. "
         "1,3,5); name a device path with --device"},
        {{"-p", "1", "-b", "115200", "-f", "x.hex"},
         "unexpected argument \"115200\" (-b is boot-code mode and takes no value; the line rate "
         "is -r: -r 115200)"},
    };
    for (const auto& c : cases) {
        for (const bool json : {false, true}) {
            std::vector<std::string> args = c.args;
            if (json) args.insert(args.begin(), "--json");
            const Outcome r = runCli(args);
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_EQ(r.err,
                      std::string("modemburn-cli: ") + c.says + "\nTry 'modemburn-cli --help'.\n");
            if (!json) {
                EXPECT_EQ(r.out, "");
                continue;
            }
            ASSERT_EQ(lineCount(r.out), 1) << r.out;
            const auto event = nlohmann::json::parse(r.out);
            EXPECT_EQ(event["event"], "usage_error");
            EXPECT_EQ(event["message"], c.says);
        }
    }
}

TEST(CliUsageErrors, HelpNamesEveryExitStatus) {
    const Outcome help = runCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* status :
         {"  0    every port updated", "  1    any port failed", "  2    bad usage",
          "  3    a log record", "  129  stopped by a hang-up",
          "  130  stopped by Ctrl-C or SIGTERM"})
        EXPECT_TRUE(contains(help.out, status)) << status << " missing in\n" << help.out;
}

}  // namespace
