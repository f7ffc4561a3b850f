// Closed standard streams and the file-size limit, for every program of the kit. A stream that
// came closed is on the null device before anything opens, so no port or file takes its number
// and no console text reaches a device; a write past the size limit fails instead of ending the
// program. Each program runs as a process, started as a user starts it, against the emulators,
// which count every byte that is no part of their protocol.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "modem_sim.h"
#include "process_run.h"
#include "pty_pair.h"
#include "scan_sim.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kStreamNames[] = {"standard input", "standard output", "standard error"};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int lineCount(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

std::string linkTarget(const std::string& path) {
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// Whether pid is still a child of this test (not yet reaped), so a signal cannot reach another
// process that took its number.
bool ourChild(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent == getpid();
}

// The child's descriptor fd closed before the program starts, as `>&-` leaves it.
std::function<void()> closing(int fd) {
    return [fd] { close(fd); };
}

// A file-size limit of bytes for the program (`ulimit -f`), with SIGXFSZ as a user's shell
// leaves it; output (1 or 2) then goes to the file at path, appended to.
std::function<void()> limited(rlim_t bytes, int output = -1, const std::string& path = {}) {
    return [bytes, output, path] {
        if (output >= 0) {
            const int file = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
            dup2(file, output);
            close(file);
        }
        const struct rlimit limit = {bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
}

// Whether a running process has a descriptor whose link begins with prefix.
bool holdsLink(pid_t pid, const std::string& prefix) {
    std::error_code error;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error))
        if (linkTarget(it->path()).starts_with(prefix)) return true;
    return false;
}

// A program of the kit running on a thread of its own, so the test can look at it while it runs.
class Running {
  public:
    Running(const std::string& program, std::vector<std::string> args, ProcessOptions options)
        : program_(fs::canonical(program).string()) {
        options.started = [this](pid_t pid) { pid_ = pid; };
        thread_ =
            std::thread([this, args, options] { run_ = runProcess(program_, args, options); });
        while (pid_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Running() {
        if (thread_.joinable()) finish(SIGKILL);
    }

    // What descriptor fd of the program is, once the program itself runs (not the test's child
    // before it starts the program) and ready() says it has opened what it opens: the target of
    // its link, "closed" when the number is free, "ended" when the program ended first.
    std::string descriptor(int fd, const std::function<bool()>& ready) const {
        const std::string proc = "/proc/" + std::to_string(pid_);
        const auto limit = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < limit) {
            const std::string exe = linkTarget(proc + "/exe");
            if (exe.empty()) return "ended";
            if (exe == program_ && ready()) {
                const std::string target = linkTarget(proc + "/fd/" + std::to_string(fd));
                return target.empty() ? "closed" : target;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return "not ready in 60 s";
    }

    bool holds(const std::string& prefix) const { return holdsLink(pid_, prefix); }

    // Waits for the program to end; with a signal, sends it first.
    ProcessRun finish(int signal = 0) {
        if (signal != 0 && ourChild(pid_)) kill(pid_, signal);
        thread_.join();
        return run_;
    }

  private:
    std::string program_;
    std::atomic<pid_t> pid_{0};
    std::thread thread_;
    ProcessRun run_;
};

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++n;
    return n;
}

// ----- the update programs against emulated modems ---------------------------------------------

// Emulated modems on COM1 and COM2 and an image for them; the ports answer the probes only
// after readyAfterMs, so they stay open while a test looks at the program.
struct Modems {
    explicit Modems(int readyAfterMs = 0) {
        addBytes(&image, 0, 6000, 11);
        hex = bench.hexPath("image.hex");
        writeHexFile(hex, image);
        ModemPortOptions options;
        options.readyAfterMs = readyAfterMs;
        bench.add(1, options);
        bench.add(2, options);
        started = bench.start();
    }
    bool opened() { return bench.sim.report(1).opens > 0 || bench.sim.report(2).opens > 0; }
    // Every byte the modem got was protocol, and it holds the image.
    void expectCleanUpdate(int com) {
        const ModemPortReport r = bench.settled(com);
        EXPECT_EQ(r.strayBytes, 0u) << "COM" << com << " got bytes that are no protocol:\n"
                                    << r.log;
        EXPECT_TRUE(r.violations.empty()) << "COM" << com << ": " << r.violations.front();
        EXPECT_TRUE(flashHolds(r.flash, image)) << "COM" << com;
    }
    ModemBench bench;  // sets COM_PORT_DIR for the programs started next
    ImageBytes image;
    std::string hex;
    bool started = false;
};

constexpr const char* kSuccess = "\"result\":0,";

// modemburn-cli goes on whatever became of its console: the log holds the records, and no text
// of the console reaches a modem's line.
TEST(ClosedStreams, TheConsoleUpdatesAndLogs) {
    const struct {
        int fd;
        bool json;
    } cases[] = {{0, false}, {1, false}, {2, false}, {1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(kStreamNames[c.fd]) + " closed" + (c.json ? ", --json" : ""));
        Modems modems(1000);
        ASSERT_TRUE(modems.started);
        const std::string log = modems.bench.hexPath("run.log");
        std::vector<std::string> args{"-p", "1,2", "-f", modems.hex, "--log", log};
        if (c.json) args.push_back("--json");
        ProcessOptions options;
        options.inChild = closing(c.fd);
        Running cli(CLI_PROGRAM, args, options);
        EXPECT_EQ(cli.descriptor(c.fd, [&] { return modems.opened(); }), "/dev/null");
        const ProcessRun r = cli.finish();
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string records = readFile(log);
        EXPECT_EQ(countOf(records, kSuccess), 2) << records;
        for (int com : {1, 2}) modems.expectCleanUpdate(com);
    }
}

// The wizard started with ports and an image updates them and waits on its results page.
TEST(ClosedStreams, TheWizardUpdates) {
    for (int fd : {0, 1, 2}) {
        SCOPED_TRACE(std::string(kStreamNames[fd]) + " closed");
        Modems modems(1000);
        ASSERT_TRUE(modems.started);
        ProcessOptions options;
        options.inChild = closing(fd);
        options.env = {"QT_QPA_PLATFORM=offscreen"};
        Running wizard(WIZARD_PROGRAM, {"-p", "1,2", "-f", modems.hex}, options);
        EXPECT_EQ(wizard.descriptor(fd, [&] { return modems.opened(); }), "/dev/null");
        for (int com : {1, 2}) modems.expectCleanUpdate(com);
        wizard.finish(SIGTERM);
    }
}

// ----- the scanner programs against the emulated cradle -----------------------------------------

const char* const kTwoPackets = R"({"ascii_mode": 1, "rtc_mode": 1,
    "packets": [{"code": 4, "data": "KIT-0001", "stamp": "2024-03-05 14:30:15"},
                {"code": 4, "data": "KIT-0002", "stamp": "2024-03-05 14:31:15"}]})";

// The emulated cradle with a docked scanner on COM2 of a link folder of its own.
struct Cradle {
    explicit Cradle(const std::string& extra = "") : sim(scenario(extra)) {
        sim.start();
        links.link(2, sim.slavePath());
    }
    static ScanScenario scenario(const std::string& extra) {
        std::string text = kTwoPackets;
        if (!extra.empty()) text.insert(text.size() - 1, ", " + extra);
        ScanScenario s;
        std::string error;
        EXPECT_TRUE(scan_ParseScenario(text, &s, &error)) << error;
        return s;
    }
    long strayBytes() {
        return sim.inspect([](const ScanDevice& d, long) { return d.strayBytes(); });
    }
    bool requested(const std::string& kind) {
        return sim.inspect([&](const ScanDevice& d, long) {
            return std::find(d.requests().begin(), d.requests().end(), kind) != d.requests().end();
        });
    }
    std::size_t packetsLeft() {
        return sim.inspect([](const ScanDevice& d, long) { return d.packets().size(); });
    }
    ScanSim sim;
    ComLinkDir links;
};

// scanlist: a plain run reads and ends as before; in the script modes output that goes nowhere is
// a failed write (3, or 4 with --clear, and the scanner keeps its memory). No text of the
// program reaches the scanner's line, and a closed input does not wait on the scanner's line.
TEST(ClosedStreams, TheScannerReader) {
    const struct {
        const char* name;
        int fd;
        std::vector<std::string> args;
        const char* extra;  // added to the scenario
        int exitCode;
        const char* err;  // standard error holds it
        // Look at the closed number while the program waits for the scanner's answers to its
        // information requests, which never come (the library waits a second for each of four).
        bool look = false;
    } cases[] = {
        {"plain, input closed, the scanner slow to answer",
         0,
         {},
         R"("faults": {"info": "silent"})",
         0,
         "",
         true},
        {"plain, output closed", 1, {}, "", 0, ""},
        {"json, output closed",
         1,
         {"--json"},
         "",
         3,
         "cannot write the output: standard output is closed"},
        {"csv --clear, output closed",
         1,
         {"--csv", "--clear"},
         "",
         4,
         "scanner not cleared: the output could not be written"},
        {"json --clear, no packets, output closed",
         1,
         {"--json", "--clear"},
         R"("packets": [])",
         4,
         "scanner not cleared"},
        {"json, error closed, a packet fails",
         2,
         {"--json"},
         R"("faults": {"packet": "error"}, "fault_only": {"packet": [1]})",
         3,
         ""},
        {"csv --clear, error closed", 2, {"--csv", "--clear"}, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cradle cradle(c.extra);
        const std::size_t stored = cradle.packetsLeft();
        ProcessOptions options;
        options.inChild = closing(c.fd);
        options.env = {"COM_PORT_DIR=" + cradle.links.path()};
        // A run that waits for ever (on the scanner's line, for Enter) is stopped after 30 s.
        options.interruptAfterMs = 30000;
        options.interruptSignal = SIGKILL;
        Running scanlist(SCANLIST_PROGRAM, c.args, options);
        if (c.look) {
            const auto asked = [&] { return cradle.requested("info"); };
            EXPECT_EQ(scanlist.descriptor(c.fd, asked), "/dev/null");
        }
        const ProcessRun r = scanlist.finish();
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(cradle.strayBytes(), 0) << "bytes that are no request reached the scanner";
        const bool clears = c.exitCode == 0 && c.args.size() == 2;
        EXPECT_EQ(cradle.packetsLeft(), clears ? 0u : stored);
    }
}

// The scanner window starts with nothing of its own on the closed stream's number.
TEST(ClosedStreams, TheScannerWindow) {
    for (int fd : {0, 1, 2}) {
        SCOPED_TRACE(std::string(kStreamNames[fd]) + " closed");
        Cradle cradle;
        ProcessOptions options;
        options.inChild = closing(fd);
        options.env = {"QT_QPA_PLATFORM=offscreen", "COM_PORT_DIR=" + cradle.links.path()};
        Running panel(PANEL_PROGRAM, {}, options);
        // Once the application object exists (its event loop's eventfd), the program's own start
        // is behind it: whatever it opened first would have taken the closed number.
        const auto started = [&] { return panel.holds("anon_inode:[eventfd]"); };
        EXPECT_EQ(panel.descriptor(fd, started), "/dev/null");
        panel.finish(SIGTERM);
    }
}

// ----- the emulators ---------------------------------------------------------------------------

// An emulator's own text never goes into the line it serves: the program on the other end gets
// protocol only, and the emulator serves it.
TEST(ClosedStreams, TheModemEmulator) {
    ImageBytes image;
    addBytes(&image, 0, 6000, 11);
    for (int fd : {0, 1, 2}) {
        SCOPED_TRACE(std::string(kStreamNames[fd]) + " closed");
        ComLinkDir links;
        const std::string hex = links.path() + "/image.hex";
        writeHexFile(hex, image);
        ProcessOptions options;
        options.inChild = closing(fd);
        Running sim(MODEMSIM_PROGRAM, {"--dir", links.path(), "--ports", "1", "--once"}, options);
        EXPECT_EQ(sim.descriptor(fd, [&] { return fs::exists(links.path() + "/COM1"); }),
                  "/dev/null");
        ProcessOptions host;
        host.env = {"COM_PORT_DIR=" + links.path()};
        const ProcessRun r = runProcess(CLI_PROGRAM, {"-p", "1", "-f", hex, "--json"}, host);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const ProcessRun s = sim.finish();
        EXPECT_EQ(s.exitCode, 0) << s.out << s.err;
    }
}

TEST(ClosedStreams, TheScannerEmulator) {
    for (int fd : {0, 1, 2}) {
        SCOPED_TRACE(std::string(kStreamNames[fd]) + " closed");
        ComLinkDir links;
        const std::string scenario = links.path() + "/scenario.json";
        const std::string report = links.path() + "/report.json";
        std::ofstream(scenario) << kTwoPackets;
        ProcessOptions options;
        options.inChild = closing(fd);
        Running sim(SCANSIM_PROGRAM,
                    {"--scenario", scenario, "--link-dir", links.path(), "--report", report},
                    options);
        EXPECT_EQ(sim.descriptor(fd, [&] { return fs::exists(links.path() + "/COM2"); }),
                  "/dev/null");
        ProcessOptions host;
        host.env = {"COM_PORT_DIR=" + links.path()};
        const ProcessRun r = runProcess(SCANLIST_PROGRAM, {"--json"}, host);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(lineCount(r.out), 2) << r.out;
        const ProcessRun s = sim.finish(SIGTERM);
        EXPECT_EQ(s.exitCode, 0) << s.err;
        const auto j = nlohmann::json::parse(readFile(report), nullptr, false);
        ASSERT_TRUE(j.is_object()) << readFile(report);
        EXPECT_EQ(j["stray_bytes"], 0);
    }
}

// ----- the file-size limit ---------------------------------------------------------------------

// A write past the limit fails like a write to a full disk; the program goes on as it does then.
constexpr rlim_t kLimit = 4096;

void fillTo(const std::string& path, std::size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// The console's output on a file that reaches the limit: the updates and the log go on. A log
// with room for part of a record keeps no torn line and says why.
TEST(SizeLimit, TheConsole) {
    const struct {
        const char* name;
        std::size_t outputSize;  // standard output's file before the run
        std::size_t logSize;     // the log's before the run
        int exitCode;
        const char* err;
    } cases[] = {
        {"output at the limit", kLimit, 0, 0, ""},
        {"output near the limit, --json", kLimit - 100, 0, 0, ""},
        {"log with room for part of a record", 0, kLimit - 100, 3,
         ": File too large (no record of COM1"},
        {"log at the limit", 0, kLimit, 3, ": File too large (no record of COM1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Modems modems;
        ASSERT_TRUE(modems.started);
        const std::string out = modems.bench.hexPath("out.txt");
        const std::string log = modems.bench.hexPath("run.log");
        fillTo(out, c.outputSize);
        fillTo(log, c.logSize);
        std::vector<std::string> args{"-p", "1,2", "-f", modems.hex, "--log", log};
        if (std::string(c.name).find("--json") != std::string::npos) args.push_back("--json");
        ProcessOptions options;
        options.inChild = limited(kLimit, 1, out);
        const ProcessRun r = runProcess(CLI_PROGRAM, args, options);
        EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        const std::string records = readFile(log);
        EXPECT_EQ(countOf(records, kSuccess), c.logSize == 0 ? 2 : 0) << records;
        if (c.logSize > 0) {
            EXPECT_EQ(records, std::string(c.logSize, 'x')) << "a torn record";
        }
        for (int com : {1, 2}) modems.expectCleanUpdate(com);
    }
}

// scanlist's records on a file that reaches the limit: a failed write, as on a full disk.
TEST(SizeLimit, TheScannerReader) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* err;
    } cases[] = {
        {{"--csv"}, 3, "cannot write the output: File too large"},
        {{"--json", "--clear"}, 4, "scanner not cleared: the output could not be written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " --clear" : ""));
        Cradle cradle;
        const std::string out = cradle.links.path() + "/records";
        fillTo(out, kLimit - 10);
        ProcessOptions options;
        options.env = {"COM_PORT_DIR=" + cradle.links.path()};
        options.inChild = limited(kLimit, 1, out);
        const ProcessRun r = runProcess(SCANLIST_PROGRAM, c.args, options);
        EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(cradle.packetsLeft(), 2u);
    }
}

// The emulators' own files (the modem's flash and exchange log, the cradle's report) at the
// limit: the emulator serves on and ends as it would.
TEST(SizeLimit, TheEmulators) {
    ImageBytes image;
    addBytes(&image, 0, 6000, 11);
    {
        SCOPED_TRACE("modemsim --out");
        ComLinkDir links;
        const std::string hex = links.path() + "/image.hex";
        writeHexFile(hex, image);
        ProcessOptions options;
        options.inChild = limited(0);
        Running sim(MODEMSIM_PROGRAM,
                    {"--dir", links.path(), "--out", links.path(), "--ports", "1", "--once"},
                    options);
        const auto limit = Clock::now() + std::chrono::seconds(30);
        while (!fs::exists(links.path() + "/COM1") && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ProcessOptions host;
        host.env = {"COM_PORT_DIR=" + links.path()};
        const ProcessRun r = runProcess(CLI_PROGRAM, {"-p", "1", "-f", hex}, host);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const ProcessRun s = sim.finish();
        EXPECT_EQ(s.signal, 0) << "ended by signal " << s.signal;
        EXPECT_EQ(s.exitCode, 0) << s.out << s.err;
    }
    {
        SCOPED_TRACE("scansim --report");
        ComLinkDir links;
        const std::string report = links.path() + "/report.json";
        ProcessOptions options;
        options.inChild = limited(0);
        Running sim(SCANSIM_PROGRAM, {"--link-dir", links.path(), "--report", report}, options);
        const auto limit = Clock::now() + std::chrono::seconds(30);
        while (!fs::exists(links.path() + "/COM2") && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const ProcessRun s = sim.finish(SIGTERM);
        EXPECT_EQ(s.signal, 0) << "ended by signal " << s.signal;
        EXPECT_EQ(s.exitCode, 0) << s.out << s.err;
    }
}

}  // namespace
