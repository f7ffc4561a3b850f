// Ports the run cannot find, as a person at a terminal sees them: before the ports' lines, one
// note that says which -p ports this machine does not have, or that COM_PORT_DIR names no
// folder, and where the list of the ports there are comes from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "process_run.h"

namespace {

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class CliPortsNote : public ::testing::Test {
  protected:
    void SetUp() override {
        addBytes(&image, 0, 4096, 3);
        hex = bench.hexPath("image.hex");
        writeHexFile(hex, image);
        bench.add(1);
        ASSERT_TRUE(bench.start());
    }
    // On a terminal of 24 x 80: out is all it showed.
    ProcessRun onTerminal(const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}) {
        ProcessOptions options;
        options.terminalRows = 24;
        options.env = env;
        options.limitSeconds = 120;
        return runProcess(CLI_PROGRAM, args, options);
    }

    ModemBench bench;
    ImageBytes image;
    std::string hex;
};

const char* const kListThem = "modemburn-cli --list-ports lists this machine's serial ports";

TEST_F(CliPortsNote, APortThisMachineDoesNotHaveIsNamedWithWhereTheListIs) {
    const ProcessRun r = onTerminal({"-p", "1,9", "-f", hex});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    const std::string note = std::string("modemburn-cli: no COM9 on this machine; ") + kListThem;
    EXPECT_EQ(occurrences(r.out, note + "\r\n"), 1) << r.out;
    EXPECT_LT(r.out.find(note), r.out.find("COM1 ")) << r.out;
    EXPECT_TRUE(flashHolds(bench.flash(1), image)) << "the port that is there is updated";
}

TEST_F(CliPortsNote, ACOMFolderThatDoesNotExistIsSaidOnce) {
    const std::string none = bench.links.path() + "/no such folder";
    const ProcessRun r = onTerminal({"-p", "1,2,3", "-f", hex}, {"COM_PORT_DIR=" + none});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    const std::string note =
        "modemburn-cli: COM_PORT_DIR is set to " + none + ", which does not exist; " + kListThem;
    EXPECT_EQ(occurrences(r.out, note + "\r\n"), 1) << r.out;
    EXPECT_EQ(occurrences(r.out, "on this machine"), 0) << r.out;
    EXPECT_LT(r.out.find(note), r.out.find("COM1 ")) << r.out;
}

// Every port there is: nothing is said.
TEST_F(CliPortsNote, NothingIsSaidWhenEveryPortIsThere) {
    const ProcessRun r = onTerminal({"-p", "1", "-f", hex});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(occurrences(r.out, "--list-ports"), 0) << r.out;
}

}  // namespace
