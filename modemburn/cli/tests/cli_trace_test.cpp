// modemburn-cli --trace: what each port's loader said, compared with what the emulated modem
// itself recorded of the same exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "process_run.h"
#include "trace.h"

namespace {

namespace fs = std::filesystem;

// One attempt's section of a trace file.
struct Section {
    std::string header;
    std::vector<std::string> lines;
};

std::vector<Section> readTrace(const std::string& path) {
    std::ifstream in(path);
    std::vector<Section> sections;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("== ", 0) == 0)
            sections.push_back({line, {}});
        else if (!sections.empty())
            sections.back().lines.push_back(line);
    }
    return sections;
}

// What a trace line says after its time: "> ATFLP\x0D", "< OK\x0D\x0A", "> block 1 at ...".
std::string said(const std::string& line) {
    return line.size() > 9 ? line.substr(9) : std::string();
}

long msOf(const std::string& line) {
    return std::stol(line.substr(0, 8));
}

// The blocks of a section as the emulator records its attempts: address, length, checksum and
// the verdict that followed.
struct SeenBlock {
    uint32_t address;
    int length;
    int checksum;
    std::string verdict;
    bool operator==(const SeenBlock&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SeenBlock& b) {
    return os << "block at " << b.address << " " << b.length << " bytes, checksum " << b.checksum
              << ", " << b.verdict;
}

std::vector<SeenBlock> blocksOf(const Section& s) {
    std::vector<SeenBlock> blocks;
    for (std::size_t i = 0; i < s.lines.size(); ++i) {
        unsigned address = 0, checksum = 0;
        int number = 0, length = 0;
        if (std::sscanf(said(s.lines[i]).c_str(), "> block %d at 0x%x, %d bytes, checksum 0x%x",
                        &number, &address, &length, &checksum) != 4)
            continue;
        std::string verdict = "none";
        if (i + 1 < s.lines.size()) {
            const std::string next = said(s.lines[i + 1]);
            if (next == "< OK\\x0D\\x0A") verdict = "OK";
            if (next == "< ERROR\\x0D\\x0A") verdict = "ERROR";
        }
        blocks.push_back({address, length, static_cast<int>(checksum), verdict});
    }
    return blocks;
}

std::vector<SeenBlock> blocksOf(const ModemPortReport& report) {
    std::vector<SeenBlock> blocks;
    for (const ModemBlockAttempt& a : report.attempts)
        blocks.push_back({a.address, a.length, a.checksum, a.verdict});
    return blocks;
}

// The loader commands the host wrote ("AT*FS", "ATFLP", ...), in order.
std::vector<std::string> commandsOf(const Section& s) {
    std::vector<std::string> commands;
    for (const std::string& line : s.lines) {
        const std::string text = said(line);
        if (text.rfind("> AT", 0) != 0) continue;
        // One line may hold several commands written back to back.
        std::string rest = text.substr(2);
        for (std::size_t end; (end = rest.find("\\x0D")) != std::string::npos;
             rest = rest.substr(end + 4))
            commands.push_back(rest.substr(0, end));
    }
    return commands;
}

std::vector<std::string> atCommandsOf(const ModemPortReport& report) {
    std::vector<std::string> commands;
    for (const std::string& c : report.commands)
        if (c.rfind("AT", 0) == 0) commands.push_back(c);
    return commands;
}

class CliTrace : public ::testing::Test {
  protected:
    void SetUp() override {
        addBytes(&image, 0, 3 * 4096, 5);
        hex = bench.hexPath("image.hex");
        writeHexFile(hex, image);
        traceDir = bench.hexPath("traces");
        fs::create_directories(traceDir);
    }
    ProcessRun runCli(const std::vector<std::string>& args) {
        return runProcess(CLI_PROGRAM, args);
    }
    ModemBench bench;
    ImageBytes image;
    std::string hex, traceDir;
};

// The first device refuses the second block three times, so the port fails; the retry round
// meets a fresh device, which takes the image. The trace holds both attempts, each as the
// device saw it.
TEST_F(CliTrace, EachAttemptIsWhatTheModemRecorded) {
    bench.add(1);
    ModemHotPlug plan;
    plan.devices = 2;
    plan.removeAfterMs = 10;
    plan.insertAfterMs = 10;  // both well inside the retry round's one-second pause
    plan.deviceOptions[0].refuse[2] = 3;
    bench.sim.setHotPlug(1, plan);
    ASSERT_TRUE(bench.start());
    const ProcessRun run =
        runCli({"-p", "1", "-f", hex, "--retries", "1", "--trace", traceDir, "-q"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    bench.settled(1);
    const std::vector<ModemPortReport> devices = bench.sim.deviceReports(1);
    ASSERT_EQ(devices.size(), 2u);

    const std::vector<Section> sections = readTrace(traceDir + "/COM1.trace");
    ASSERT_EQ(sections.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE("attempt " + std::to_string(k));
        const Section& s = sections[k];
        EXPECT_NE(s.header.find(" attempt " + std::to_string(k) + " device "), std::string::npos)
            << s.header;
        EXPECT_EQ(blocksOf(s), blocksOf(devices[k]));
        EXPECT_EQ(commandsOf(s), atCommandsOf(devices[k]));
        // "AT*FS", then one "ATFLP" per offer (and "ATFLEND" once the image is in).
        ASSERT_GE(commandsOf(s).size(), 1 + blocksOf(s).size());
        EXPECT_EQ(commandsOf(s).front(), "AT*FS");
        long last = 0;
        for (const std::string& line : s.lines) {
            EXPECT_GE(msOf(line), last) << line;
            last = msOf(line);
        }
    }
    // What the first device refused: the second block, three times, each answered "ERROR".
    const std::vector<SeenBlock> first = blocksOf(sections[0]);
    ASSERT_EQ(first.size(), 4u);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(first[i].verdict, "ERROR");
    EXPECT_EQ(first[1].address, 4096u);
    // The second took all three, and the flash holds the image.
    EXPECT_EQ(blocksOf(sections[1]).size(), 3u);
    EXPECT_TRUE(flashHolds(devices[1].flash, image));
    // The handshake's bytes are there as they went: the loader entry, a probe and its answer.
    // The first bytes the modem sends are ready answers; a loaded machine may read a late one
    // together with the answer to the next probe, so a read may hold more than one "U".
    EXPECT_EQ(said(sections[1].lines.at(0)), "> AT*FS\\x0D");
    std::string firstAnswer;
    for (const std::string& line : sections[1].lines)
        if (firstAnswer.empty() && said(line).rfind("< ", 0) == 0) firstAnswer = said(line);
    EXPECT_GT(firstAnswer.size(), 2u);
    EXPECT_EQ(firstAnswer.find_first_not_of('U', 2), std::string::npos) << firstAnswer;
}

// A trace that cannot be written is said, and changes nothing else.
TEST_F(CliTrace, ATraceThatCannotBeWrittenStopsNothing) {
    bench.add(1);
    bench.add(2);
    ASSERT_TRUE(bench.start());
    fs::create_directories(traceDir + "/COM1.trace");  // a folder where the file would go
    const ProcessRun run = runCli({"-p", "1,2", "-f", hex, "--trace", traceDir, "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    int notices = 0;
    for (std::size_t at = 0; (at = run.out.find("\"event\":\"notice\"", at)) != std::string::npos;
         ++at)
        ++notices;
    EXPECT_EQ(notices, 1) << run.out;  // said once, for COM1
    EXPECT_TRUE(contains(run.err, "COM1.trace cannot be written")) << run.err;
    EXPECT_TRUE(flashHolds(bench.flash(1), image));
    EXPECT_TRUE(flashHolds(bench.flash(2), image));
    EXPECT_EQ(readTrace(traceDir + "/COM2.trace").size(), 1u);
}

// A trace folder that is not there yet is made with its parents, as the log's file is; only one
// that cannot be made is a mistake of the host, and then nothing starts.
TEST_F(CliTrace, AMissingTraceFolderIsMade) {
    bench.add(1);
    ASSERT_TRUE(bench.start());
    const std::string deeper = traceDir + "/line 3/today";
    const ProcessRun made = runCli({"-p", "1", "-f", hex, "--trace", deeper});
    EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
    EXPECT_EQ(readTrace(deeper + "/COM1.trace").size(), 1u);
    EXPECT_TRUE(flashHolds(bench.flash(1), image));

    std::ofstream(traceDir + "/a file") << "x";
    const std::string underFile = traceDir + "/a file/traces";
    const ProcessRun refused = runCli({"-p", "1", "-f", hex, "--trace", underFile});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(
        refused.err.rfind("modemburn-cli: cannot make the trace folder \"" + underFile + "\": ", 0),
        0u)
        << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
}

TEST(CliTraceLines, BytesBlocksAndNames) {
    EXPECT_EQ(cli_TraceBytes(7, LINE_OUT, "AT*FS\r"), "       7 > AT*FS\\x0D");
    EXPECT_EQ(cli_TraceBytes(12345, LINE_IN, std::string("O\\K\0\xFF", 5)),
              "   12345 < O\\x5CK\\x00\\xFF");
    EXPECT_EQ(cli_TraceBlock(2067, 2, 0x1000, 4096, 0x15A),
              "    2067 > block 2 at 0x001000, 4096 bytes, checksum 0x5A");
    EXPECT_EQ(cli_TraceHeader("2026-12-17T16:25:46.738Z", 1, "/dev/ttyUSB0"),
              "== 2026-12-17T16:25:46.738Z attempt 1 device /dev/ttyUSB0");
    const std::vector<std::string> names = cli_TraceNames(
        {"COM3", "/dev/serial/by-id/usb-A", "/dev/serial/by-path/usb-A", "/dev/..", "COM4"});
    EXPECT_EQ(names, (std::vector<std::string>{"COM3", "usb-A", "usb-A-2", "device", "COM4"}));
}

}  // namespace
