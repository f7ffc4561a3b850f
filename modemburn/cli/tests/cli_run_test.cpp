// modemburn-cli run as a process against emulated modems.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "engine_fixture.h"
#include "process_run.h"
#include "screen.h"
#include "serial.h"
#include "sha256.h"

namespace {

struct CliResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A full disk for the programs run next: a write that would grow a file past this size fails
// with EFBIG (0: no limit); SIGXFSZ stays as a user's shell leaves it, the program ignores it
// itself. /dev/full itself is refused as a log before the start.
rlim_t childFileLimit = 0;

void applyChildLimits() {
    if (childFileLimit == 0) return;
    const struct rlimit full = {childFileLimit, childFileLimit};
    setrlimit(RLIMIT_FSIZE, &full);
}

constexpr rlim_t kFullDiskSize = 4096;

// How long an emulated slot stays empty between two devices: the emulator's own pause. A station
// sees a swap however short the gap (the test of quick swaps below takes none at all).
constexpr int kSwapGapMs = 100;

// A log file on a full disk: it holds earlier records up to the limit and cannot grow while
// childFileLimit is kFullDiskSize.
std::string fullLog(const ModemBench& bench, const char* name) {
    const std::string path = bench.hexPath(name);
    std::ofstream(path) << std::string(kFullDiskSize, 'x');
    return path;
}

// Runs the program with the arguments; interruptAfterMs > 0 sends the signal after that long.
CliResult runCli(const std::vector<std::string>& args, int interruptAfterMs = 0,
                 int signal = SIGINT) {
    ProcessOptions options;
    options.interruptAfterMs = interruptAfterMs;
    options.interruptSignal = signal;
    options.inChild = applyChildLimits;
    const ProcessRun run = runProcess(CLI_PROGRAM, args, options);
    return {run.exitCode, run.out, run.err};
}

// Counts the lines of text that hold part.
int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++n;
    return n;
}

// Runs the program with its output on a pipe; onOutput sees the output so far after each read
// and gets the program's id (to signal it). Returns when the program has ended, or kills it
// with SIGKILL after limitSeconds (exitCode then -1).
CliResult runWatched(const std::vector<std::string>& args,
                     const std::function<void(const std::string&, pid_t)>& onOutput,
                     int limitSeconds = 90) {
    ProcessOptions options;
    options.inChild = applyChildLimits;
    options.limitSeconds = limitSeconds;
    options.onOutput = [&](const std::string& out, const ProcessControl& program) {
        if (onOutput) onOutput(out, program.pid);
        return OutputStep::Go;
    };
    const ProcessRun run = runProcess(CLI_PROGRAM, args, options);
    return {run.exitCode, run.out, run.err};
}

// Runs the program on a pseudo-terminal of rows x columns and returns all it wrote there.
// onOutput sees the output so far after each read and may write keys to the terminal.
CliResult runOnTerminal(const std::vector<std::string>& args, int rows, int columns,
                        const std::function<void(const std::string&, int)>& onOutput = {}) {
    ProcessOptions options;
    options.inChild = applyChildLimits;
    options.terminalRows = rows;
    options.terminalColumns = columns;
    options.limitSeconds = 90;
    options.onOutput = [&](const std::string& out, const ProcessControl& program) {
        if (onOutput) onOutput(out, program.terminal);
        return OutputStep::Go;
    };
    const ProcessRun run = runProcess(CLI_PROGRAM, args, options);
    return {run.exitCode, run.out, run.err};
}

std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> events;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) events.push_back(nlohmann::json::parse(line));
    return events;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CliRun : public ::testing::Test {
  protected:
    void SetUp() override {
        addBytes(&image, 0, 6000, 11);
        hex = bench.hexPath("image.hex");
        writeHexFile(hex, image);
    }
    ModemBench bench;
    ImageBytes image;
    std::string hex;
};

TEST_F(CliRun, UpdatesEveryPortAndReportsEach) {
    bench.add(1);
    bench.add(2);
    ASSERT_TRUE(bench.start());
    CliResult r = runCli({"-p", "1,2", "-r", "57600", "-f", hex});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "COM1 : Update successful\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "COM2 : Update successful\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "2 of 2 updated successfully\n")) << r.out;
    EXPECT_TRUE(flashHolds(bench.flash(1), image));
    EXPECT_TRUE(flashHolds(bench.flash(2), image));
    EXPECT_EQ(bench.settled(1).agreedRate, 57600);
}

TEST_F(CliRun, AFailedPortMakesTheExitCodeOne) {
    bench.add(1);
    ASSERT_TRUE(bench.start());
    CliResult r = runCli({"-p", "1,9", "-f", hex});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, "COM1 : Update successful\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "COM9 : Unable to open port\n    ")) << r.out;
    EXPECT_TRUE(contains(r.out, "/COM9: no such device\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "1 of 2 updated successfully\n")) << r.out;
}

TEST_F(CliRun, JsonLinesForProgressAndResults) {
    bench.add(1);
    ASSERT_TRUE(bench.start());
    CliResult r = runCli({"--json", "-p", "1", "-f", hex});
    EXPECT_EQ(r.exitCode, 0);
    std::istringstream lines(r.out);
    std::string line;
    int progress = 0, results = 0, summaries = 0;
    std::string phase;
    int percent = -1;
    std::vector<std::string> phases;
    while (std::getline(lines, line)) {
        auto j = nlohmann::json::parse(line);  // every line is one object
        std::string event = j["event"];
        progress += event == "progress";
        results += event == "result";
        summaries += event == "summary";
        if (event == "result") {
            EXPECT_EQ(j["text"], "Update successful");
            EXPECT_EQ(j["blocks"], 2) << "6000 bytes are two blocks";
        }
        if (event != "progress") continue;
        // Every progress event says something, and its percentage only grows within a phase.
        EXPECT_NE(j["status"].get<std::string>().find_first_not_of(' '), std::string::npos) << line;
        if (j["phase"] != phase) {
            phase = j["phase"];
            phases.push_back(phase);
            percent = -1;
        }
        EXPECT_GE(j["progress"].get<int>(), percent) << line;
        percent = j["progress"];
    }
    EXPECT_EQ(phases, std::vector<std::string>({"handshake", "programming"}));
    EXPECT_EQ(percent, 100);
    EXPECT_GE(progress, 2);
    EXPECT_EQ(results, 1);
    EXPECT_EQ(summaries, 1);
}

// Ctrl-C, SIGTERM and a hang-up (a closed terminal, a dropped SSH session) all stop the run the
// same way: every port aborted, recorded and released; only the exit status tells them apart.
TEST_F(CliRun, AStopSignalAbortsEveryJobRecordsItAndReleasesThePorts) {
    const struct {
        int signal;
        int exitCode;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 130}, {SIGHUP, 129}};
    ModemPortOptions silent;
    silent.noReady = true;  // probing would go on for 15 seconds
    bench.add(1, silent);
    bench.add(2, silent);
    ASSERT_TRUE(bench.start());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        const std::string log = bench.hexPath(("stop" + std::to_string(c.signal) + ".log").c_str());
        auto t = std::chrono::steady_clock::now();
        CliResult r = runCli({"-p", "1,2", "-f", hex, "--log", log}, 2000, c.signal);
        auto s =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "stopping, waiting for 2 ports")) << r.err;
        EXPECT_TRUE(contains(r.out, "COM1 : Aborted by user\n")) << r.out;
        EXPECT_TRUE(contains(r.out, "COM2 : Aborted by user\n")) << r.out;
        EXPECT_LT(s.count(), 10) << "stopped at the next event, not at the end of probing";
        std::map<std::string, std::vector<int>> records;
        for (const auto& rec : jsonLines(readFile(log)))
            records[rec["port"]].push_back(rec["result"]);
        EXPECT_EQ(records["COM1"], std::vector<int>({UR_ABORTED}));
        EXPECT_EQ(records["COM2"], std::vector<int>({UR_ABORTED}));
        for (const char* port : {"\\\\.\\COM1", "\\\\.\\COM2"}) {
            SerialPort again;
            EXPECT_EQ(urs_OpenPort(&again, port), 0) << port << ": the port and its lock released";
            urs_ClosePort(&again);
        }
    }
}

// The argument after -f is the image, as written: "-f -fw.hex" flashes the file "-fw.hex", not
// "fw.hex" beside it, and every record names it.
TEST_F(CliRun, AnImageNameThatLooksLikeAnOptionIsTheFileFlashed) {
    bench.add(1);
    ASSERT_TRUE(bench.start());
    ImageBytes other;
    addBytes(&other, 0, 3000, 77);
    writeHexFile(bench.hexPath("fw.hex"), other);
    writeHexFile(bench.hexPath("-fw.hex"), image);
    const std::string folder = bench.hexPath("");
    ProcessOptions options;
    options.inChild = [&folder] {
        if (chdir(folder.c_str()) != 0) _exit(126);
    };
    const ProcessRun r = runProcess(CLI_PROGRAM, {"--json", "-p", "1", "-f", "-fw.hex"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto events = jsonLines(r.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["image"]["path"], "-fw.hex");
    EXPECT_EQ(events.front()["image"]["size"], readFile(bench.hexPath("-fw.hex")).size());
    EXPECT_TRUE(flashHolds(bench.flash(1), image)) << "the file named, not fw.hex";
}

// Signals that come together: any set that holds a hang-up ends 129, whatever came first.
TEST_F(CliRun, AHangUpAmongSeveralStopsEnds129) {
    const struct {
        int first, second;
        int exitCode;
    } cases[] = {{SIGINT, SIGHUP, 129},
                 {SIGTERM, SIGHUP, 129},
                 {SIGHUP, SIGINT, 129},
                 {SIGINT, SIGTERM, 130}};
    ModemPortOptions silent;
    silent.noReady = true;
    bench.add(1, silent);
    ASSERT_TRUE(bench.start());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        bool sent = false;
        // The start event comes once the stop signals are caught.
        CliResult r =
            runWatched({"--json", "-p", "1", "-f", hex}, [&](const std::string& out, pid_t pid) {
                if (sent || !contains(out, "\"event\":\"start\"")) return;
                kill(pid, c.first);
                kill(pid, c.second);
                sent = true;
            });
        EXPECT_TRUE(sent);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        EXPECT_TRUE(contains(r.out, "\"text\":\"Aborted by user\"")) << r.out;
    }
}

// Whether the program has opened a pseudo-terminal (a port), and whether it catches SIGINT yet.
bool opensAPty(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    bool pty = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        pty |= !error && target.string().rfind("/dev/pts/", 0) == 0;
    }
    return pty;
}
bool catchesSigint(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1) & 1) != 0;
    return false;
}

// A stop while the image is read and checked: no port is opened afterwards (opening one toggles
// its modem lines), and each port still gets its one record, "Aborted by user", saying so.
// The program is held (SIGSTOP) at a moment it catches Ctrl-C and has no port open; Ctrl-C
// comes then, and it goes on.
TEST_F(CliRun, AStopBeforeThePortsOpenOpensNone) {
    ImageBytes big;
    addBytes(&big, 0, 2000000, 9);  // about 5.6 MB of text: read and checked for a while
    const std::string bigHex = bench.hexPath("big.hex");
    writeHexFile(bigHex, big);
    bench.add(1);
    bench.add(2);
    ASSERT_TRUE(bench.start());
    const std::string log = bench.hexPath("stop.log");
    // The program is held (SIGSTOP) again and again from its start, until one hold finds it
    // catching Ctrl-C without a port open yet: that is when Ctrl-C comes.
    bool stopped = false;
    ProcessOptions options;
    options.onStart = [&](const ProcessControl& program) {
        const pid_t pid = program.pid;
        for (int tries = 0; tries < 200000 && !stopped; ++tries) {
            int status = 0;
            kill(pid, SIGSTOP);
            if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) break;
            if (opensAPty(pid)) {
                kill(pid, SIGCONT);
                break;  // too late: the machine was too slow to catch the moment
            }
            if (catchesSigint(pid)) {
                kill(pid, SIGINT);
                stopped = true;
            }
            kill(pid, SIGCONT);
        }
    };
    const ProcessRun run =
        runProcess(CLI_PROGRAM, {"--json", "-p", "1,2", "-f", bigHex, "--log", log}, options);
    const std::string& out = run.out;
    ASSERT_TRUE(stopped) << "the program was never held between catching Ctrl-C and the ports";
    ASSERT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 130) << out;
    int results = 0;
    for (const auto& e : jsonLines(out)) {
        if (e["event"] != "result") continue;
        ++results;
        EXPECT_EQ(e["text"], "Aborted by user");
        EXPECT_EQ(e["detail"], "stopped before the port was opened");
        EXPECT_EQ(e["blocks"], 0);
    }
    EXPECT_EQ(results, 2) << out;
    std::map<std::string, std::vector<std::string>> records;
    for (const auto& rec : jsonLines(readFile(log))) records[rec["port"]].push_back(rec["detail"]);
    for (const char* port : {"COM1", "COM2"})
        EXPECT_EQ(records[port], std::vector<std::string>({"stopped before the port was opened"}))
            << port;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // an open shows within 20 ms
    for (int com : {1, 2}) {
        EXPECT_EQ(bench.sim.report(com).opens, 0) << "COM" << com << " was opened";
        EXPECT_EQ(bench.sim.report(com).bytesReceived, 0u) << "COM" << com;
    }
}

// A device named by a path that leads nowhere is reported by that path, not by the private link
// the program opens it through.
TEST_F(CliRun, AMissingDeviceIsNamedByThePathGiven) {
    bench.add(1);
    ASSERT_TRUE(bench.start());
    const std::string gone = bench.hexPath("usb-Maker_Modem_GONE-if00-port0");
    CliResult r = runCli({"--json", "-p", "1", "--device", gone, "-f", hex});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    std::map<std::string, nlohmann::json> results;
    for (const auto& e : jsonLines(r.out))
        if (e["event"] == "result") results[e["port"]] = e;
    ASSERT_EQ(results.count(gone), 1u) << r.out;
    EXPECT_EQ(results[gone]["detail"], gone + ": no such device") << results[gone];
    EXPECT_EQ(results["COM1"]["text"], "Update successful");
}

// nohup: a run told to outlive its session is not stopped by the hang-up.
TEST_F(CliRun, AnIgnoredHangUpStaysIgnored) {
    bench.add(1);
    ASSERT_TRUE(bench.start());
    ProcessOptions options;
    options.inChild = [] { signal(SIGHUP, SIG_IGN); };
    options.interruptAfterMs = 500;
    options.interruptSignal = SIGHUP;
    const ProcessRun run = runProcess(CLI_PROGRAM, {"-p", "1", "-f", hex}, options);
    ASSERT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(flashHolds(bench.flash(1), image));
}

// 2 bad usage, then 129 / 130 for a stop, then 3 for a lost record, then 1 for a failed device.
TEST_F(CliRun, ExitStatusFollowsItsPrecedence) {
    ModemPortOptions silent;
    silent.noReady = true;
    bench.add(1);
    bench.add(2, silent);
    ASSERT_TRUE(bench.start());
    const std::string log = bench.hexPath("fine.log");
    const std::string full = fullLog(bench, "full.log");
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool diskFull;
        int signal;  // sent after 1500 ms; 0: none
        int exitCode;
    } cases[] = {
        {"all updated", {"-p", "1", "-f", hex, "--log", log}, false, 0, 0},
        {"a device failed", {"-p", "1,9", "-f", hex, "--log", log}, false, 0, 1},
        {"a record lost", {"-p", "1", "-f", hex, "--log", full}, true, 0, 3},
        {"a record lost and a device failed", {"-p", "1,9", "-f", hex, "--log", full}, true, 0, 3},
        {"hung up, records lost", {"-p", "2,9", "-f", hex, "--log", full}, true, SIGHUP, 129},
        {"stopped, records lost", {"-p", "2,9", "-f", hex, "--log", full}, true, SIGTERM, 130},
        {"bad usage", {"-p", "1", "-f", hex, "--log", full, "--bogus"}, true, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        childFileLimit = c.diskFull ? kFullDiskSize : 0;
        CliResult r = c.signal != 0 ? runCli(c.args, 1500, c.signal) : runCli(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    }
    childFileLimit = 0;
}

// A bigger image on paced lines, so an update lasts long enough to watch.
class CliLive : public CliRun {
  protected:
    void SetUp() override {
        addBytes(&image, 0, 40000, 5);
        hex = bench.hexPath("big.hex");
        writeHexFile(hex, image);
        paced.pace = true;
    }
    ModemPortOptions paced;
};

int percentOf(const std::string& line) {
    const auto end = line.find("%");
    if (end == std::string::npos || end < 3) return -1;
    return std::atoi(line.substr(end - 3, 3).c_str());
}

TEST_F(CliLive, TerminalViewRedrawsInPlaceWhileItRuns) {
    bench.add(1, paced);
    bench.add(2, paced);
    ASSERT_TRUE(bench.start());
    CliResult r = runOnTerminal({"-p", "1,2", "-f", hex}, 24, 80);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    Screen screen(24, 80);
    screen.apply(r.out);
    int between = 0;
    for (const auto& frame : screen.frames()) {
        const int percent = percentOf(frame[0]);
        between += percent > 0 && percent < 100;
    }
    EXPECT_GE(between, 3) << "the view must follow the update, not jump from start to end";
    EXPECT_EQ(screen.scrolled(), 0);
    const std::string shownText = screen.text();
    // Each port keeps one line: the view ends with the ports and then the results below.
    EXPECT_TRUE(contains(shownText,
                         "COM1     [####################] 100%  Update successful\n"
                         "COM2     [####################] 100%  Update successful\n"
                         "COM1 : Update successful\n"
                         "COM2 : Update successful\n"
                         "2 of 2 updated successfully\n"))
        << shownText;
}

TEST_F(CliLive, ManyPortsOnASmallWindowGetTheCompactView) {
    for (int com = 1; com <= 12; ++com) bench.add(com, paced);
    ASSERT_TRUE(bench.start());
    CliResult r = runOnTerminal({"-q", "-p", "1,2", "-f", hex}, 8, 60);  // warms the cache
    r = runOnTerminal({"-p", "1,2,3,4,5,6,7,8,9,10,11,12", "-f", hex}, 8, 60);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    Screen screen(8, 60);
    screen.apply(r.out.substr(0, r.out.rfind("\x1b[J") + 3));  // the live view alone
    ASSERT_FALSE(screen.frames().empty());
    for (const auto& frame : screen.frames()) {
        int counts = 0;
        for (const std::string& line : frame) counts += contains(line, "12 ports: ");
        EXPECT_EQ(counts, 1) << "a redraw that does not fit leaves copies behind";
    }
    EXPECT_EQ(screen.scrolled(), 0);
    EXPECT_TRUE(contains(screen.frames().back()[0], "12 ports: 0 updating, 12 passed"))
        << screen.frames().back()[0];
}

TEST_F(CliLive, CtrlCOnTheTerminalIsAcknowledgedAndReportsEachPort) {
    ModemPortOptions silent;
    silent.noReady = true;
    bench.add(1, silent);
    bench.add(2, silent);
    ASSERT_TRUE(bench.start());
    bool sent = false, sentTwice = false;
    const auto t = std::chrono::steady_clock::now();
    CliResult r =
        runOnTerminal({"-p", "1,2", "-f", hex}, 24, 80, [&](const std::string& out, int terminal) {
            if (!sent && contains(out, "Handshaking")) {
                sent = write(terminal, "\x03", 1) == 1;
            } else if (sent && !sentTwice && contains(out, "stopping")) {
                sentTwice = write(terminal, "\x03", 1) == 1;
            }
        });
    const auto took = std::chrono::steady_clock::now() - t;
    EXPECT_EQ(r.exitCode, 130) << r.out;
    Screen screen(24, 80);
    screen.apply(r.out);
    const std::string shownText = screen.text();
    EXPECT_TRUE(contains(shownText, "stopping, waiting for 2 ports")) << shownText;
    EXPECT_TRUE(contains(r.out, "still running: ")) << r.out;
    EXPECT_TRUE(contains(shownText, "COM1 : Aborted by user")) << shownText;
    EXPECT_TRUE(contains(shownText, "COM2 : Aborted by user")) << shownText;
    EXPECT_LT(took, std::chrono::seconds(10));
}

// The terminal closes under a running update (a dropped SSH session): the program is hung up,
// and must still abort, record and release every port rather than die half way.
TEST_F(CliLive, AClosedTerminalStopsTheRunAndRecordsEveryPort) {
    ModemPortOptions silent;
    silent.noReady = true;
    bench.add(1, silent);
    bench.add(2, silent);
    ASSERT_TRUE(bench.start());
    const std::string log = bench.hexPath("hangup.log");
    ProcessOptions options;
    options.terminalRows = 24;
    options.terminalColumns = 80;
    options.limitSeconds = 60;
    // The terminal goes away once the ports handshake: its session gets SIGHUP.
    options.onOutput = [](const std::string& out, const ProcessControl&) {
        return contains(out, "Handshaking") ? OutputStep::Close : OutputStep::Go;
    };
    const ProcessRun run = runProcess(CLI_PROGRAM, {"-p", "1,2", "-f", hex, "--log", log}, options);
    ASSERT_TRUE(contains(run.out, "Handshaking")) << run.out;
    ASSERT_EQ(run.signal, 0) << "killed by signal " << run.signal;
    EXPECT_EQ(run.exitCode, 129);
    std::map<std::string, std::vector<int>> records;
    for (const auto& rec : jsonLines(readFile(log))) records[rec["port"]].push_back(rec["result"]);
    EXPECT_EQ(records["COM1"], std::vector<int>({UR_ABORTED}));
    EXPECT_EQ(records["COM2"], std::vector<int>({UR_ABORTED}));
    SerialPort again;
    EXPECT_EQ(urs_OpenPort(&again, "\\\\.\\COM1"), 0) << "the port and its lock released";
    urs_ClosePort(&again);
}

// An output that goes away (| head) must not stop an update half way.
TEST_F(CliLive, AClosedOutputDoesNotStopTheUpdate) {
    bench.add(1, paced);
    ASSERT_TRUE(bench.start());
    ProcessOptions options;
    options.limitSeconds = 60;
    // The reader is gone after the first output, while the update runs.
    options.onOutput = [](const std::string&, const ProcessControl&) { return OutputStep::Close; };
    const ProcessRun run = runProcess(CLI_PROGRAM, {"-p", "1", "-f", hex}, options);
    EXPECT_FALSE(run.out.empty());
    EXPECT_EQ(run.signal, 0) << "ended by signal " << run.signal;
    EXPECT_TRUE(flashHolds(bench.flash(1), image));
    EXPECT_EQ(bench.settled(1).ends, 1);
}

TEST_F(CliRun, JsonStartResultsAsPortsEndAndSummary) {
    ModemPortOptions late;
    late.readyAfterMs = 2500;
    ModemPortOptions refusing;
    refusing.refuse[1] = 3;
    ModemPortOptions refusingSecond;
    refusingSecond.refuse[2] = 3;  // one block acknowledged, in a moment on a fast line
    ModemPortOptions vanishing;
    vanishing.vanishBlock = 2;
    ModemPortOptions refusedTwice;
    refusedTwice.refuse[1] = 2;
    bench.add(1);
    bench.add(2, late);
    bench.add(3, refusing);
    bench.add(4, refusingSecond);
    bench.add(5, vanishing);
    bench.add(6, refusedTwice);
    ASSERT_TRUE(bench.start());
    const std::string log = bench.hexPath("results.log");
    const auto t = std::chrono::steady_clock::now();
    CliResult r = runCli({"--json", "-p", "1,2,3,4,5,6,9", "-r", "57600", "-f", hex, "--log", log});
    const auto took = std::chrono::steady_clock::now() - t;
    EXPECT_EQ(r.exitCode, 1) << r.out;
    const auto events = jsonLines(r.out);
    ASSERT_GE(events.size(), 6u);
    EXPECT_EQ(events.front()["event"], "start");
    EXPECT_EQ(events.front()["image"]["size"], readFile(hex).size());
    EXPECT_EQ(events.front()["image"]["sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(events.front()["rate"], 57600);
    EXPECT_EQ(events.back()["event"], "summary");
    EXPECT_EQ(events.back()["succeeded"], 3);
    EXPECT_EQ(events.back()["total"], 7);
    std::map<std::string, nlohmann::json> results;
    std::size_t com1Result = 0, com2LastProgress = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        EXPECT_EQ(e["schema"], 1);
        EXPECT_TRUE(e["time"].is_string());
        if (e["event"] == "result") results[e["port"]] = e;
        if (e["event"] == "result" && e["port"] == "COM1") com1Result = i;
        if (e["event"] == "progress" && e["port"] == "COM2") com2LastProgress = i;
    }
    EXPECT_LT(com1Result, com2LastProgress) << "a result comes when its port ends";
    ASSERT_EQ(results.size(), 7u);
    EXPECT_EQ(results["COM6"]["text"], "Update successful");
    EXPECT_EQ(results["COM6"]["refused"], 2) << "two refusals in a row are two";
    EXPECT_EQ(results["COM1"]["text"], "Update successful");
    EXPECT_EQ(results["COM1"]["rate"], 57600);
    EXPECT_EQ(results["COM1"]["blocks"], 2);
    EXPECT_EQ(results["COM4"]["text"], "Failure to verify update");
    EXPECT_EQ(results["COM4"]["blocks"], 1) << "counted, not sampled";
    // A device gone mid-block: said as such, not as a modem that kept silent for 20 s.
    EXPECT_EQ(results["COM5"]["blocks"], 1);
    EXPECT_TRUE(contains(results["COM5"]["detail"], "hung up or the device went away"))
        << results["COM5"];
    // Its COM link went with it; the record still names the node the update was about.
    EXPECT_TRUE(contains(results["COM5"]["device"], "/dev/pts/")) << results["COM5"];
    EXPECT_LT(took, std::chrono::seconds(15));
    std::map<std::string, nlohmann::json> records;
    for (const auto& rec : jsonLines(readFile(log))) records[rec["port"]] = rec;
    ASSERT_EQ(records.size(), 7u);
    for (const auto& [port, result] : results) {
        EXPECT_EQ(records[port]["blocks"], result["blocks"]) << port;
        EXPECT_EQ(records[port]["detail"], result["detail"]) << port;
    }
    EXPECT_EQ(results["COM1"]["detail"], "");
    EXPECT_TRUE(contains(results["COM1"]["device"], "/dev/pts/")) << results["COM1"];
    EXPECT_EQ(results["COM3"]["text"], "Failure to verify update");
    EXPECT_EQ(results["COM3"]["refused"], 3);
    EXPECT_EQ(results["COM3"]["blocks"], 0);
    EXPECT_TRUE(contains(results["COM3"]["detail"], "refused 3 times")) << results["COM3"];
    EXPECT_EQ(results["COM9"]["text"], "Unable to open port");
    EXPECT_TRUE(contains(results["COM9"]["detail"], "no such device")) << results["COM9"];
    EXPECT_TRUE(results["COM9"]["rate"].is_null());
}

TEST_F(CliRun, EachUpdateIsOneWholeRecordInTheLog) {
    bench.add(1);
    bench.add(2);
    ASSERT_TRUE(bench.start());
    const std::string log = bench.hexPath("line.log");
    // Two programs log to one file at the same time.
    std::thread other([&] {
        runProcess(CLI_PROGRAM, {"-q", "-p", "2,8", "-f", hex, "--log", log});
    });
    CliResult r = runCli({"-q", "-p", "1,9", "-f", hex, "--log", log});
    other.join();
    EXPECT_EQ(r.exitCode, 1);
    const auto records = jsonLines(readFile(log));
    ASSERT_EQ(records.size(), 4u);
    std::map<std::string, nlohmann::json> byPort;
    for (const auto& rec : records) byPort[rec["port"]] = rec;
    EXPECT_EQ(byPort["COM1"]["text"], "Update successful");
    EXPECT_EQ(byPort["COM1"]["result"], 0);
    EXPECT_EQ(byPort["COM1"]["rate"], 115200);
    EXPECT_EQ(byPort["COM1"]["sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(byPort["COM1"]["image"], hex);
    EXPECT_FALSE(byPort["COM1"]["station"].get<std::string>().empty());
    EXPECT_LE(byPort["COM1"]["start"].get<std::string>(), byPort["COM1"]["end"].get<std::string>());
    EXPECT_EQ(byPort["COM2"]["text"], "Update successful");
    EXPECT_EQ(byPort["COM8"]["result"], UR_PORT_OPEN_FAILED);
    EXPECT_EQ(byPort["COM9"]["retries"], 0);
}

TEST_F(CliRun, ALogThatCannotBeWrittenStartsNothing) {
    bench.add(1);
    ASSERT_TRUE(bench.start());
    CliResult r = runCli({"-p", "1", "-f", hex, "--log", bench.hexPath("no/such/folder/log")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(contains(r.err, "cannot write the log")) << r.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(bench.sim.report(1).opens, 0);
}

TEST_F(CliRun, RetriesRunOnlyTheFailedPortsAgain) {
    bench.add(1);
    bench.add(5);
    ASSERT_TRUE(bench.start());
    const std::string log = bench.hexPath("retry.log");
    // COM2 is missing in the first round and plugged in (linked to COM5's line) after it.
    bool plugged = false;
    const CliResult r =
        runWatched({"--json", "-p", "1,2,9", "-f", hex, "--retries", "2", "--log", log},
                   [&](const std::string& out, pid_t) {
                       if (!plugged && contains(out, "\"event\":\"retry\"")) {
                           bench.links.link(2, bench.sim.slavePath(5));
                           plugged = true;
                       }
                   });
    const std::string& out = r.out;
    EXPECT_EQ(r.exitCode, 1) << "COM9 failed its last attempt";
    std::map<std::string, std::vector<int>> attempts;
    for (const auto& rec : jsonLines(readFile(log))) attempts[rec["port"]].push_back(rec["result"]);
    EXPECT_EQ(attempts["COM1"], std::vector<int>({0}));
    EXPECT_EQ(attempts["COM2"], std::vector<int>({7, 0}));
    EXPECT_EQ(attempts["COM9"], std::vector<int>({7, 7, 7}));
    EXPECT_EQ(bench.sim.report(1).opens, 1);
    EXPECT_TRUE(flashHolds(bench.flash(5), image));
    int retryEvents = 0;
    for (const auto& e : jsonLines(out)) retryEvents += e["event"] == "retry";
    EXPECT_EQ(retryEvents, 2);
}

TEST_F(CliRun, StrictUsageStartsNothing) {
    bench.add(1);
    ASSERT_TRUE(bench.start());
    const std::vector<std::vector<std::string>> bad = {
        {"-p", "1", "-f", hex, "--verbose"},
        {"-p", "1", "2", "-f", hex},
        {"-p", "1", "-r", "56000", "-f", hex},
        {"-x", "-p", "1", "-f", hex},
    };
    for (const auto& args : bad) {
        CliResult r = runCli(args);
        EXPECT_EQ(r.exitCode, 2) << args[args.size() - 1];
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_TRUE(contains(r.err, "modemburn-cli: ")) << r.err;
    }
    CliResult json = runCli({"--json", "-p", "1", "-r", "56000", "-f", hex});
    EXPECT_EQ(json.exitCode, 2);
    const auto events = jsonLines(json.out);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "usage_error");
    EXPECT_TRUE(contains(events[0]["message"], "56000"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(bench.sim.report(1).opens, 0);
}

TEST_F(CliRun, ADeviceGivenByPath) {
    bench.add(1);
    ASSERT_TRUE(bench.start());
    // A stable name, as /dev/serial/by-id gives one: a link to the device node.
    const std::string byId = bench.hexPath("usb-Maker_Modem_A1B2-if00-port0");
    ASSERT_EQ(symlink(bench.sim.slavePath(1).c_str(), byId.c_str()), 0);
    CliResult r = runCli({"--device", byId, "-f", hex});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, byId + " : Update successful\n")) << r.out;
    EXPECT_TRUE(flashHolds(bench.flash(1), image));
}

// Three slots, each fed five devices by the emulator's hot-plug; the third device on COM2
// refuses its first block every time.
TEST_F(CliRun, StationUpdatesEveryDeviceThatAppears) {
    ModemHotPlug plan;
    plan.devices = 5;
    plan.insertAfterMs = kSwapGapMs;
    ModemHotPlug failing = plan;
    failing.deviceOptions[2].refuse[1] = 3;
    for (int com = 1; com <= 3; ++com) {
        bench.add(com);
        bench.sim.setHotPlug(com, com == 2 ? failing : plan);
    }
    ASSERT_TRUE(bench.start());
    const std::string log = bench.hexPath("station.log");
    bool interrupted = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    const CliResult r = runWatched(
        {"--station", "--json", "-p", "1,2,3", "-f", hex, "--log", log},
        [&](const std::string& out, pid_t pid) {
            int results = 0;
            for (std::size_t at = 0;
                 (at = out.find("\"event\":\"result\"", at)) != std::string::npos; ++at)
                ++results;
            if (!interrupted && (results == 15 || std::chrono::steady_clock::now() > deadline)) {
                kill(pid, SIGINT);
                interrupted = true;
            }
        },
        150);
    const std::string& out = r.out;
    EXPECT_EQ(r.exitCode, 1) << "one device failed";
    const auto events = jsonLines(out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "summary");
    EXPECT_EQ(events.back()["succeeded"], 14);
    EXPECT_EQ(events.back()["failed"], 1);
    std::map<std::string, std::vector<int>> bySlot;
    for (const auto& rec : jsonLines(readFile(log))) bySlot[rec["port"]].push_back(rec["result"]);
    EXPECT_EQ(bySlot["COM1"], std::vector<int>(5, 0));
    EXPECT_EQ(bySlot["COM2"], std::vector<int>({0, 0, UR_VERIFY_FAILED, 0, 0}));
    EXPECT_EQ(bySlot["COM3"], std::vector<int>(5, 0));
    for (int com = 1; com <= 3; ++com) {
        const auto devices = bench.sim.deviceReports(com);
        ASSERT_EQ(devices.size(), 5u);
        for (std::size_t d = 0; d < devices.size(); ++d) {
            EXPECT_EQ(devices[d].opens, 1) << "COM" << com << " device " << d << ": updated once";
            if (com != 2 || d != 2) {
                EXPECT_TRUE(flashHolds(devices[d].flash, image));
            }
        }
    }
}

// Threads that keep both cores of the machine busy while they live, with what already runs
// beside them a load of about five.
class BusyMachine {
  public:
    explicit BusyMachine(int threads) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] {
                volatile std::uint64_t n = 0;
                while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
            });
    }
    ~BusyMachine() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Each slot's next device docked as soon as the last one is taken away, or with no moment
// between them at all: the station updates every device once, each with its record and result
// naming its own node, and says "present" and "gone" for each, in order. A device missed would
// leave its slot waiting for ever for the last one to go, and the deadline would end the run.
struct QuickSwap {
    const char* name;
    bool renameOver;  // the next device's link renamed over the last one's: no gap at all
    int gapMs;        // else the slot's time without a link; -1: 0 ms on COM1, 20 ms on COM2
    bool ownTerminal;
    int busyThreads;
};

void PrintTo(const QuickSwap& swap, std::ostream* out) {
    *out << swap.name;
}

class CliStationSwap : public CliRun, public ::testing::WithParamInterface<QuickSwap> {};

TEST_P(CliStationSwap, EveryDeviceIsSeenHoweverQuicklyTheNextReplacesIt) {
    constexpr int kSlots = 2, kDevices = 3;
    const QuickSwap& swap = GetParam();
    for (int com = 1; com <= kSlots; ++com) {
        ModemHotPlug plan;
        plan.devices = kDevices;
        plan.renameOver = swap.renameOver;
        // -1: each slot its own gap, 0 and 20 ms.
        plan.insertAfterMs = swap.gapMs >= 0 ? swap.gapMs : (com - 1) * 20;
        plan.ownTerminal = swap.ownTerminal;
        bench.add(com);
        bench.sim.setHotPlug(com, plan);
    }
    ASSERT_TRUE(bench.start());
    const std::string log = bench.hexPath("station.log");
    std::unique_ptr<BusyMachine> load;
    if (swap.busyThreads > 0) load = std::make_unique<BusyMachine>(swap.busyThreads);
    // Stopped once every device has its result; a station that missed one waits silently, and
    // the deadline stops it.
    ProcessOptions options;
    options.interruptAfterMs = 60000;
    options.limitSeconds = 90;
    bool interrupted = false;
    options.onOutput = [&](const std::string& out, const ProcessControl& program) {
        if (!interrupted && countOf(out, "\"event\":\"result\"") == kSlots * kDevices)
            interrupted = kill(program.pid, SIGINT) == 0;
        return OutputStep::Go;
    };
    const ProcessRun run = runProcess(
        CLI_PROGRAM, {"--station", "--json", "-p", "1,2", "-f", hex, "--log", log}, options);
    const CliResult r{run.exitCode, run.out, run.err};
    load.reset();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::map<std::string, std::vector<nlohmann::json>> records;
    for (const auto& rec : jsonLines(readFile(log))) records[rec["port"]].push_back(rec);
    // Per slot, in order: "present", the result, "gone" for each device (the last one may
    // still be there at the end).
    std::map<std::string, std::string> story;
    for (const auto& e : jsonLines(r.out)) {
        if (e["event"] == "slot") story[e["port"]] += e["state"] == "present" ? "P" : "G";
        if (e["event"] == "result") story[e["port"]] += e["result"] == 0 ? "r" : "x";
    }
    for (int com = 1; com <= kSlots; ++com) {
        const std::string name = "COM" + std::to_string(com);
        SCOPED_TRACE(name);
        const auto devices = bench.sim.deviceReports(com);
        const auto& recs = records[name];
        // A device missed is never updated, so the slot's next ones never come.
        EXPECT_EQ(recs.size(), std::size_t(kDevices)) << "one record per device";
        EXPECT_EQ(devices.size(), std::size_t(kDevices)) << "every device docked";
        for (std::size_t d = 0; d < devices.size(); ++d) {
            EXPECT_EQ(devices[d].opens, 1) << "device " << d << " updated once";
            EXPECT_TRUE(flashHolds(devices[d].flash, image)) << "device " << d;
            if (d >= recs.size()) continue;
            EXPECT_EQ(recs[d]["result"], 0) << recs[d];
            EXPECT_EQ(recs[d]["device"], devices[d].terminal) << recs[d];
        }
        std::string expected;
        for (int d = 0; d < kDevices; ++d) expected += "PrG";
        const std::string& told = story[name];
        EXPECT_TRUE(told == expected || told + "G" == expected) << told;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, CliStationSwap,
    ::testing::Values(QuickSwap{"RenamedOverWithNoGap", true, 0, true, 0},
                      QuickSwap{"AGapShorterThanALook", false, 10, true, 0},
                      QuickSwap{"TheSamePseudoTerminalLinkedAgain", false, 0, false, 0},
                      QuickSwap{"TheSamePseudoTerminalRenamedOver", true, 0, false, 0},
                      QuickSwap{"RenamedOverOnALoadedMachine", true, 0, true, 6},
                      QuickSwap{"ShortGapsOnALoadedMachine", false, -1, true, 6}),
    [](const ::testing::TestParamInfo<QuickSwap>& info) { return std::string(info.param.name); });

// A station run reads the image once: the file renamed, or rewritten in place with another image,
// while devices are still to come changes nothing they get, and every record carries the hash
// of what they got.
TEST_F(CliRun, StationSendsTheFirstImageWhateverHappensToTheFile) {
    ImageBytes other;
    addBytes(&other, 0, 6000, 99);
    const std::string otherHex = bench.hexPath("other.hex");
    writeHexFile(otherHex, other);
    const std::string firstText = readFile(hex);
    const std::string firstHash = upd_Sha256Hex(firstText.data(), firstText.size());
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"renamed", [&] { std::rename(hex.c_str(), (hex + ".old").c_str()); }},
        {"rewritten in place",
         [&] { std::ofstream(hex, std::ios::binary | std::ios::trunc) << readFile(otherHex); }},
    };
    int com = 0;
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        ++com;
        std::ofstream(hex, std::ios::binary | std::ios::trunc) << firstText;
        ModemHotPlug plan;
        plan.devices = 3;
        plan.insertAfterMs = kSwapGapMs;
        ModemBench station;
        station.add(com);
        station.sim.setHotPlug(com, plan);
        ASSERT_TRUE(station.start());
        const std::string log = station.hexPath("station.log");
        bool changed = false, interrupted = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const CliResult r = runWatched(
            {"--station", "--json", "-p", std::to_string(com), "-f", hex, "--log", log},
            [&](const std::string& out, pid_t pid) {
                int results = 0;
                for (std::size_t at = 0;
                     (at = out.find("\"event\":\"result\"", at)) != std::string::npos; ++at)
                    ++results;
                if (!changed && results >= 1) {
                    change.change();  // after the first device, before the others
                    changed = true;
                }
                if (!interrupted && (results == 3 || std::chrono::steady_clock::now() > deadline)) {
                    kill(pid, SIGINT);
                    interrupted = true;
                }
            },
            120);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto records = jsonLines(readFile(log));
        ASSERT_EQ(records.size(), 3u);
        for (const auto& rec : records) {
            EXPECT_EQ(rec["result"], 0);
            EXPECT_EQ(rec["sha256"], firstHash);
        }
        const auto devices = station.sim.deviceReports(com);
        ASSERT_EQ(devices.size(), 3u);
        for (std::size_t d = 0; d < devices.size(); ++d)
            EXPECT_TRUE(flashHolds(devices[d].flash, image)) << "device " << d;
        std::remove((hex + ".old").c_str());
    }
}

// A bad image sends nothing to any port, with the line and the reason in every result: a line
// that is bad, or a record that gives bytes already given other values.
TEST_F(CliRun, ABadImageSendsNoByteToAnyPort) {
    const std::string good = readFile(hex);
    std::size_t at = 0;
    for (int i = 1; i < 200; ++i) at = good.find('\n', at) + 1;
    std::string blank = good;
    blank.insert(at, "\n");  // a blank line 200 before the end record
    // Before the end record (line 376 of 16-byte lines), every byte of line 2 given otherwise.
    std::vector<uint8_t> other;
    for (uint32_t a = 0x10; a < 0x20; ++a) other.push_back(static_cast<uint8_t>(~image.at(a)));
    std::string overlap = good;
    std::string record = ":10001000";
    unsigned sum = 0x10 + 0x10;
    for (const uint8_t b : other) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        record += pair;
        sum += b;
    }
    char tail[4];
    std::snprintf(tail, sizeof tail, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    overlap.insert(overlap.rfind(":00000001FF"), record + tail);
    char says[80];
    std::snprintf(says, sizeof says, "line 376 writes 0x0010 as 0x%02X; line 2 wrote 0x%02X there",
                  other[0], image.at(0x10));
    const struct {
        const char* name;
        std::string text;
        std::string says;
    } cases[] = {
        {"blank", blank, "line 200: blank line"},
        {"overlap", overlap, says},
    };
    for (int com = 1; com <= 2; ++com) bench.add(com);
    ASSERT_TRUE(bench.start());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bad = bench.hexPath((std::string(c.name) + ".hex").c_str());
        std::ofstream(bad, std::ios::binary) << c.text;
        const CliResult r = runCli({"--json", "-p", "1,2", "-f", bad});
        EXPECT_EQ(r.exitCode, 2);
        for (int com = 1; com <= 2; ++com) {
            const ModemPortReport report = bench.sim.report(com);
            EXPECT_EQ(report.bytesReceived, 0u) << "COM" << com;
            EXPECT_TRUE(report.attempts.empty());
        }
        EXPECT_TRUE(contains(r.out + r.err, c.says)) << r.out << r.err;
    }
}

TEST_F(CliRun, StationSlotsOnTheTerminal) {
    ModemHotPlug plan;
    plan.devices = 2;
    plan.removeAfterMs = 100;  // taken away before the next regular redraw
    ModemHotPlug one = plan;
    one.devices = 1;
    one.removeAfterMs = 800;
    plan.deviceOptions[1].refuse[1] = 3;
    bench.add(1);
    bench.sim.setHotPlug(1, plan);
    bench.add(2);
    bench.sim.setHotPlug(2, one);
    ASSERT_TRUE(bench.start());
    bool sent = false;
    CliResult r = runOnTerminal({"--station", "-p", "1,2", "-f", hex}, 24, 80,
                                [&](const std::string& out, int terminal) {
                                    if (!sent && contains(out, "passed 2, failed 1")) {
                                        std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                        sent = write(terminal, "\x03", 1) == 1;
                                    }
                                });
    Screen screen(24, 80);
    screen.apply(r.out);
    const std::string shownText = screen.text();
    EXPECT_EQ(r.exitCode, 1) << shownText;
    EXPECT_TRUE(contains(shownText, "COM2     [--------------------]   0%  idle")) << shownText;
    EXPECT_TRUE(contains(shownText, "2 passed, 1 failed")) << shownText;
    bool sawFailed = false, sawPassed = false;
    for (const auto& frame : screen.frames())
        for (std::size_t i = 0; i < frame.size(); ++i) {
            const std::string& line = frame[i];
            // The reason stays under the slot until the device is taken away.
            sawFailed |= contains(line, "COM1") && contains(line, "failed: replace") &&
                         i + 1 < frame.size() &&
                         contains(frame[i + 1], "Failure to verify update: ") &&
                         contains(frame[i + 1], "0x000000");
            sawPassed |= contains(line, "COM2") && contains(line, "passed");
        }
    EXPECT_TRUE(sawFailed);
    EXPECT_TRUE(sawPassed);
}

// A station whose records cannot be written takes no new device: the running ones finish and
// their records are tried, the stream says why, and the station ends by itself with 3.
TEST_F(CliRun, AStationWhoseLogFailsTakesNoNewDevice) {
    ModemHotPlug plan;
    plan.devices = 3;
    ModemHotPlug slow = plan;
    slow.deviceOptions[0].readyAfterMs = 1500;  // still running when the first record fails
    bench.add(1);
    bench.sim.setHotPlug(1, plan);
    bench.add(2);
    bench.sim.setHotPlug(2, slow);
    ASSERT_TRUE(bench.start());
    const std::string log = fullLog(bench, "full.log");
    childFileLimit = kFullDiskSize;
    CliResult r = runWatched({"--station", "--json", "-p", "1,2", "-f", hex, "--log", log}, {}, 40);
    childFileLimit = 0;
    EXPECT_EQ(r.exitCode, 3) << r.out;
    const auto events = jsonLines(r.out);
    int logErrors = 0, stopping = 0;
    std::map<std::string, int> results;
    for (const auto& e : events) {
        if (e["event"] == "stopping") {
            ++stopping;
            EXPECT_TRUE(contains(e["message"], "no new device is taken")) << e;
        }
        if (e["event"] == "log_error") {
            ++logErrors;
            EXPECT_TRUE(contains(e["message"], "File too large")) << e;
        }
        if (e["event"] == "result") ++results[e["port"]];
    }
    EXPECT_EQ(logErrors, 2) << "each record tried and its loss reported";
    EXPECT_EQ(stopping, 1);
    EXPECT_EQ(results["COM1"], 1);
    EXPECT_EQ(results["COM2"], 1) << "the running device finished";
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "summary");
    for (int com = 1; com <= 2; ++com) {
        const auto devices = bench.sim.deviceReports(com);
        ASSERT_FALSE(devices.empty());
        EXPECT_EQ(devices[0].opens, 1);
        EXPECT_TRUE(flashHolds(devices[0].flash, image)) << "COM" << com;
        for (std::size_t d = 1; d < devices.size(); ++d)
            EXPECT_EQ(devices[d].opens, 0) << "COM" << com << " device " << d << " was taken";
    }
}

// The same on a terminal: the operator reads why the station stopped taking devices.
TEST_F(CliRun, AStationWhoseLogFailsSaysWhyOnTheTerminal) {
    ModemHotPlug plan;
    plan.devices = 2;
    bench.add(1);
    bench.sim.setHotPlug(1, plan);
    ASSERT_TRUE(bench.start());
    const std::string log = fullLog(bench, "full.log");
    childFileLimit = kFullDiskSize;
    CliResult r = runOnTerminal({"--station", "-p", "1", "-f", hex, "--log", log}, 24, 100);
    childFileLimit = 0;
    Screen screen(24, 100);
    screen.apply(r.out);
    const std::string shownText = screen.text();
    EXPECT_EQ(r.exitCode, 3) << shownText;
    EXPECT_TRUE(contains(shownText, "cannot write the log " + log + ": File too large"))
        << shownText;
    EXPECT_TRUE(contains(shownText, "no new device is taken")) << shownText;
    EXPECT_TRUE(contains(shownText, "1 passed, 0 failed")) << shownText;
    const auto devices = bench.sim.deviceReports(1);
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.back().opens, devices.size() == 1 ? 1 : 0) << "the second device was taken";
}

// A station session end to end: two slots, a device that refuses a block, a device being
// updated when the session hangs up. Every attempt on every device has exactly one record, and
// the record says what the device went through.
TEST_F(CliRun, AStationSessionRecordsEveryAttemptTrulyUpToAHangUp) {
    ModemHotPlug first;
    first.devices = 2;
    first.insertAfterMs = kSwapGapMs;
    first.deviceOptions[1].refuse[2] = 3;  // the second device refuses its second block
    ModemHotPlug second;
    second.devices = 2;
    second.insertAfterMs = kSwapGapMs;
    second.deviceOptions[1].noReady = true;  // still probing when the line hangs up
    // Its last device stays in long after the hang-up ends its session, so the port is still
    // there to be opened below, however late a loaded machine gets there.
    second.removeAfterMs = 5000;
    bench.add(1);
    bench.sim.setHotPlug(1, first);
    bench.add(2);
    bench.sim.setHotPlug(2, second);
    ASSERT_TRUE(bench.start());
    const std::string log = bench.hexPath("session.log");
    bool hungUp = false;
    CliResult r = runWatched({"--station", "--json", "-p", "1,2", "-f", hex, "--log", log},
                             [&](const std::string& out, pid_t pid) {
                                 // Three devices done and the fourth being updated: the session
                                 // drops.
                                 if (!hungUp && countOf(out, "\"event\":\"result\"") == 3 &&
                                     countOf(out, "\"state\":\"present\"") == 4 &&
                                     contains(out, "Handshaking")) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                     hungUp = kill(pid, SIGHUP) == 0;
                                 }
                             });
    ASSERT_TRUE(hungUp) << r.out;
    EXPECT_EQ(r.exitCode, 1) << "a station's normal end: devices failed" << r.out;
    std::map<std::string, std::vector<nlohmann::json>> bySlot;
    for (const auto& rec : jsonLines(readFile(log))) bySlot[rec["port"]].push_back(rec);
    const struct {
        int com;
        std::vector<int> results;  // one per device, in order
    } slots[] = {{1, {UR_SUCCESS, UR_VERIFY_FAILED}}, {2, {UR_SUCCESS, UR_ABORTED}}};
    for (const auto& slot : slots) {
        const std::string name = "COM" + std::to_string(slot.com);
        SCOPED_TRACE(name);
        const auto devices = bench.sim.deviceReports(slot.com);
        const auto& records = bySlot[name];
        ASSERT_EQ(devices.size(), slot.results.size());
        ASSERT_EQ(records.size(), slot.results.size()) << "one record per attempt";
        for (std::size_t d = 0; d < devices.size(); ++d) {
            EXPECT_EQ(devices[d].opens, 1) << "device " << d;
            EXPECT_EQ(records[d]["result"], slot.results[d]) << records[d];
            EXPECT_EQ(records[d]["blocks"], devices[d].blocksAccepted) << records[d];
            EXPECT_EQ(records[d]["result"] == UR_SUCCESS, flashHolds(devices[d].flash, image))
                << "device " << d;
            if (slot.results[d] == UR_VERIFY_FAILED) {
                EXPECT_EQ(devices[d].blocksRefused, 3);
                EXPECT_EQ(records[d]["blocks"], 1);
            }
            if (slot.results[d] == UR_ABORTED) {
                EXPECT_EQ(devices[d].ends, 0);
            }
        }
    }
    SerialPort again;
    EXPECT_EQ(urs_OpenPort(&again, "\\\\.\\COM2"), 0) << "the port and its lock released";
    urs_ClosePort(&again);
}

// A station started from its settings file, as the system's service manager starts it, is
// stopped with SIGTERM while a device is being updated: that device is recorded "Aborted by
// user", the one before keeps its result, the summary is the last line, and the status is a
// station's normal end (1: a device did not pass), never the 130 of a stopped update run.
TEST_F(CliRun, AStationFromItsFileEndsOnSigtermWithEveryRecord) {
    ModemHotPlug plan;
    plan.devices = 2;
    plan.insertAfterMs = kSwapGapMs;
    plan.deviceOptions[1].noReady = true;  // still probing when the stop comes
    plan.removeAfterMs = 5000;
    bench.add(1);
    bench.sim.setHotPlug(1, plan);
    ASSERT_TRUE(bench.start());
    const std::string log = bench.hexPath("line1.jsonl");
    const std::string config = bench.hexPath("line1.conf");
    std::ofstream(config) << "# slot 1 of line 1\nstation = true\njson = true\nports = 1\n"
                          << "image = " << hex << "\nlog = line1.jsonl\n";
    bool stopped = false;
    const CliResult r = runWatched({"--config", config}, [&](const std::string& out, pid_t pid) {
        if (!stopped && countOf(out, "\"event\":\"result\"") == 1 &&
            countOf(out, "\"state\":\"present\"") == 2 && contains(out, "Handshaking")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stopped = kill(pid, SIGTERM) == 0;
        }
    });
    ASSERT_TRUE(stopped) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const auto events = jsonLines(r.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "summary");
    EXPECT_EQ(events.back()["succeeded"], 1);
    EXPECT_EQ(events.back()["failed"], 1);
    std::vector<int> results;
    for (const auto& rec : jsonLines(readFile(log))) results.push_back(rec["result"]);
    EXPECT_EQ(results, std::vector<int>({UR_SUCCESS, UR_ABORTED}));
    EXPECT_TRUE(contains(r.out, "Aborted by user")) << r.out;
    SerialPort again;
    EXPECT_EQ(urs_OpenPort(&again, "\\\\.\\COM1"), 0) << "the port and its lock released";
    urs_ClosePort(&again);
}

// A full disk: the record is lost, the terminal says so, the update result is not. The log is
// a regular file the program may not grow (a file size limit, as a full disk gives it), since
// a device such as /dev/full is refused as a log before the start.
TEST_F(CliRun, ALogThatFillsUpIsReportedAndTheResultKept) {
    bench.add(1);
    ASSERT_TRUE(bench.start());
    const std::string log = bench.hexPath("full.jsonl");
    const std::string earlier(4096, 'x');
    std::ofstream(log) << earlier;
    ProcessOptions options;
    const rlim_t limit = earlier.size();
    options.inChild = [limit] {
        const struct rlimit full = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &full);
    };
    const ProcessRun run = runProcess(CLI_PROGRAM, {"-p", "1", "-f", hex, "--log", log}, options);
    const std::string &out = run.out, &err = run.err;
    EXPECT_EQ(run.exitCode, 3) << out << err;
    EXPECT_TRUE(contains(err, "cannot write the log " + log + ": File too large")) << err;
    EXPECT_TRUE(contains(out, "COM1 : Update successful\n")) << out;
    EXPECT_EQ(readFile(log), earlier) << "no torn record is left";
    EXPECT_TRUE(flashHolds(bench.flash(1), image));
}

TEST_F(CliRun, ListPortsShowsTheComLinksAndWhatIsBehindThem) {
    bench.add(1);
    bench.add(4);
    ASSERT_TRUE(bench.start());
    CliResult r = runCli({"--list-ports"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(
        r.out, "COM1     " + bench.links.path() + "/COM1 -> " + bench.sim.slavePath(1) + "\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "COM4     ")) << r.out;
}

// COM10 after COM2, and only names that lead to a serial device: no dangling link, no COMfoo,
// no COM0 or COM256, nothing that is not a tty.
class ListPorts : public CliRun {
  protected:
    void SetUp() override {
        CliRun::SetUp();
        for (int com : {10, 2, 1}) bench.add(com);
        ASSERT_TRUE(bench.start());
        const std::string dir = bench.links.path();
        const std::string tty = bench.sim.slavePath(1);
        ASSERT_EQ(::symlink((dir + "/gone").c_str(), (dir + "/COM3").c_str()), 0);
        ASSERT_EQ(::symlink(tty.c_str(), (dir + "/COMfoo").c_str()), 0);
        ASSERT_EQ(::symlink(tty.c_str(), (dir + "/COM0").c_str()), 0);
        ASSERT_EQ(::symlink(tty.c_str(), (dir + "/COM256").c_str()), 0);
        ASSERT_EQ(::symlink("/dev/null", (dir + "/COM4").c_str()), 0);
    }
};

TEST_F(ListPorts, SortsByNumberAndListsOnlyComPortsOfSerialDevices) {
    CliResult r = runCli({"--list-ports"});
    EXPECT_EQ(r.exitCode, 0);
    const std::string dir = bench.links.path();
    std::string expected;
    for (int com : {1, 2, 10}) {
        const std::string name = "COM" + std::to_string(com);
        expected += name + std::string(9 - name.size(), ' ') + dir + "/" + name + " -> " +
                    bench.sim.slavePath(com) + "\n";
    }
    EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
    for (const char* absent : {"COM3", "COMfoo", "COM0", "COM256", "COM4"})
        EXPECT_FALSE(contains(r.out, std::string(absent) + " ")) << absent << " in\n" << r.out;
}

// The same list as a person sees it on a terminal.
TEST_F(ListPorts, ShowsTheSameListOnATerminal) {
    CliResult piped = runCli({"--list-ports"});
    CliResult shown = runOnTerminal({"--list-ports"}, 24, 80);
    EXPECT_EQ(shown.exitCode, 0);
    std::string expected;
    for (char c : piped.out) {
        if (c == '\n') expected += '\r';
        expected += c;
    }
    EXPECT_EQ(shown.out, expected);
}

TEST_F(ListPorts, GivesOneJsonObjectPerPort) {
    CliResult r = runCli({"--list-ports", "--json"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.empty()) << r.err;
    const std::vector<nlohmann::json> ports = jsonLines(r.out);
    ASSERT_EQ(ports.size(), 3u) << r.out;
    const int numbers[] = {1, 2, 10};
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(ports[i]["event"], "port");
        EXPECT_EQ(ports[i]["port"], "COM" + std::to_string(numbers[i]));
        EXPECT_EQ(ports[i]["device"], bench.sim.slavePath(numbers[i]));
        EXPECT_TRUE(ports[i]["usb"].is_null()) << "a pseudo-terminal is no USB adapter";
    }
}

// A COM_PORT_DIR that names nothing, or an empty folder, is said, in both forms of the list.
TEST(CliListPorts, SaysWhyAComPortDirGivesNoPorts) {
    ComLinkDir dir;
    const std::string empty = dir.path() + "/empty";
    ASSERT_EQ(::mkdir(empty.c_str(), 0700), 0);
    const std::string file = dir.path() + "/file";
    std::ofstream(file) << "x";
    const struct {
        std::string setting;
        std::string words;
    } cases[] = {
        {dir.path() + "/missing",
         "COM_PORT_DIR is set to " + dir.path() + "/missing, which does not exist"},
        {empty, "COM_PORT_DIR is set to " + empty + ", an empty folder"},
        {file, "COM_PORT_DIR is set to " + file + ", which is not a folder"},
    };
    const char* before = std::getenv("COM_PORT_DIR");
    const std::string saved = before != nullptr ? before : "";
    for (const auto& c : cases) {
        setenv("COM_PORT_DIR", c.setting.c_str(), 1);
        CliResult text = runCli({"--list-ports"});
        EXPECT_EQ(text.exitCode, 0);
        // "no serial devices found", or "no COM ports found" on a machine with USB adapters.
        EXPECT_TRUE(contains(text.out, " found: " + c.words + "\n")) << text.out;
        CliResult json = runCli({"--list-ports", "--json"});
        EXPECT_EQ(json.exitCode, 0);
        EXPECT_TRUE(json.out.empty()) << "no line that is not a port: " << json.out;
        EXPECT_EQ(json.err, "modemburn-cli: no COM ports found: " + c.words + "\n");
    }
    if (before != nullptr)
        setenv("COM_PORT_DIR", saved.c_str(), 1);
    else
        unsetenv("COM_PORT_DIR");
}

TEST(CliUsage, BadUsageAndHelp) {
    CliResult bad = runCli({"-p", "1"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(contains(bad.err, "no image file given")) << bad.err;
    EXPECT_FALSE(contains(bad.err, "Usage: modemburn-cli")) << "the help is not reprinted";
    EXPECT_TRUE(bad.out.empty());
    CliResult help = runCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(contains(help.out, "COM_PORT_DIR"));
    CliResult version = runCli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(contains(version.out, "modemburn-cli 1.")) << version.out;
}

}  // namespace
