// Bad input for every program of the kit that takes any, as a table: arguments, image files,
// modem answers and scanner frames. Each row runs the real program as a process (against the
// emulators where it talks to a device) and names the clear result or message it must end with;
// none may crash, hang or overflow. docs/reliability.md summarises the table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "process_run.h"
#include "scan_sim.h"

namespace {

// Emulated port number used for "$PORT" and in the expected "COM61 : ..." lines; MissingPort uses
// 62, which no case ever emulates, so opening it fails.
constexpr int kCom = 61;

// ----- modemburn-cli: arguments, image files and modem answers --------------------------------

struct CliCase {
    // Test name shown by gtest; the instantiation turns it into the case's suffix, so each name
    // must be unique and use only letters, digits or underscores.
    const char* name;
    // Arguments; "$HEX" is a good image, "$DIR" the private folder, "$PORT" the emulated port.
    std::vector<std::string> args;
    // When set, the case starts an emulated modem on kCom with the options this fills in; `plain`
    // keeps the defaults. Null cases start no emulator, so any port they name cannot open.
    std::function<void(ModemPortOptions*)> modem;  // null: no emulated port
    // Expected process exit status: 2 for refused arguments or image files, 1 for a failed update,
    // 0 for success.
    int exitCode;
    // Any value other than "out" selects standard error.
    const char* stream;  // "out" or "err"
    // Checked as a substring, not the whole stream.
    std::string text;    // must appear in it
};

// CTest names the case by its name, not by its bytes.
void PrintTo(const CliCase& c, std::ostream* os) {
    *os << c.name;
}

std::string repeat(char c, std::size_t n) {
    return std::string(n, c);
}

void writeFile(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, so the bytes are flushed and the file closed before the call
    // returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<CliCase> cliCases() {
    auto plain = [](ModemPortOptions*) {};
    // Expected result lines begin with this "COM61" prefix, matching kCom.
    const std::string port = "COM" + std::to_string(kCom);
    return {
        // Arguments.
        {"NoArguments", {}, nullptr, 2, "err", "no ports given (-p)"},
        {"EmptyArguments", {"", "", ""}, nullptr, 2, "err", "unexpected argument"},
        {"EmptyPortList", {"-p", "", "-f", "$HEX"}, nullptr, 2, "err", "no ports given (-p)"},
        {"NoImage", {"-p", "$PORT"}, nullptr, 2, "err", "no image file given (-f)"},
        // The console refuses what the wizard forgives: port lists that are not numbers from 1
        // up, unknown options and rates the modems do not know.
        {"NonNumericPort", {"-p", "abc", "-f", "$HEX"}, nullptr, 2, "err", "bad port list"},
        {"NegativePort", {"-p", " -3", "-f", "$HEX"}, nullptr, 2, "err", "bad port list"},
        {"HugePortNumber",
         {"-p", "99999999999999999999", "-f", "$HEX"},
         nullptr,
         2,
         "err",
         "bad port list"},
        {"TooLongPortArgument",
         {"-p", repeat('7', 100000), "-f", "$HEX"},
         nullptr,
         2,
         "err",
         "bad port list"},
        {"MissingPort",
         {"-p", "62", "-f", "$HEX"},
         nullptr,
         1,
         "out",
         "COM62 : Unable to open port\n"},
        {"UnknownOptionsRefused",
         {"-x", "--bogus", "/q", "-p", "$PORT", "-f", "$HEX"},
         plain,
         2,
         "err",
         "unknown option \"-x\""},
        {"NonNumericRate",
         {"-p", "$PORT", "-r", "fast", "-f", "$HEX"},
         plain,
         2,
         "err",
         "unsupported rate \"fast\""},
        {"HugeRate",
         {"-p", "$PORT", "-r", repeat('9', 5000), "-f", "$HEX"},
         plain,
         2,
         "err",
         "unsupported rate"},
        // Image files: mistakes of the host, refused before any port is opened.
        {"ImageMissing", {"-p", "$PORT", "-f", "$DIR/none.hex"}, plain, 2, "err", "no such file"},
        {"ImageIsAFolder", {"-p", "$PORT", "-f", "$DIR"}, plain, 2, "err", "it is a folder"},
        {"ImagePathTooLong",
         {"-p", "$PORT", "-f", "$DIR/" + repeat('x', 100000)},
         plain,
         2,
         "err",
         "File name too long"},
        {"ImageIsAPipe", {"-p", "$PORT", "-f", "$DIR/fifo"}, plain, 2, "err", "it is a named pipe"},
        {"ImageUnreadable",
         {"-p", "$PORT", "-f", "$DIR/unreadable.hex"},
         plain,
         2,
         "err",
         "Permission denied"},
        {"ImageEmpty",
         {"-p", "$PORT", "-f", "$DIR/empty.hex"},
         plain,
         2,
         "err",
         "the file is empty"},
        {"ImageBinary", {"-p", "$PORT", "-f", "$DIR/binary.hex"}, plain, 2, "err", "bad image "},
        {"ImageHugeLine", {"-p", "$PORT", "-f", "$DIR/hugeline.hex"}, plain, 2, "err", "line 1: "},
        {"ImageWithoutEndRecord",
         {"-p", "$PORT", "-f", "$DIR/noend.hex"},
         plain,
         2,
         "err",
         "no end record"},
        // Modem answers.
        {"GarbageBeforeGoAhead",
         {"-p", "$PORT", "-f", "$HEX"},
         [](ModemPortOptions* o) {
             // Every value is i*7 mod 71, so it lies in 0 to 70 (for example i=11 gives 77 mod 71
             // = 6); byte 71, 'G', never appears in the noise.
             for (int i = 0; i < 600; ++i) o->noiseBeforeGo.push_back(char(i * 7 % 71));
         },
         0,
         "out",
         port + " : Update successful\n"},
        {"OversizedEchoAndNoise",
         {"-p", "$PORT", "-f", "$HEX"},
         [](ModemPortOptions* o) {
             o->echo = true;
             // Echo is on, and 3000 'O' bytes run into an "OK" and an "ERROR" line before the
             // go-ahead; the update must still end successfully.
             o->noiseBeforeGo = repeat('O', 3000) + "K\r\nERROR\r";
         },
         0,
         "out",
         port + " : Update successful\n"},
        {"GarbageRateAnswer",
         {"-p", "$PORT", "-f", "$HEX"},
         [](ModemPortOptions* o) { o->offeredRate = 'L'; },
         1,
         "out",
         port + " : Handshake failure\n"},
        {"PartialVerdict",
         {"-p", "$PORT", "-f", "$HEX"},
         [](ModemPortOptions* o) { o->okThenSilentAt = 1; },
         1,
         "out",
         port + " : Timeout when trying to update device\n"},
        {"RefusedThreeTimes",
         {"-p", "$PORT", "-f", "$HEX"},
         [](ModemPortOptions* o) { o->refuse[1] = 3; },
         1,
         "out",
         port + " : Failure to verify update\n"},
    };
}

// No fixture state: each case builds its own bench, files and process.
class CliBadInput : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliBadInput, EndsWithAClearResult) {
    const CliCase& c = GetParam();
    ModemBench bench;
    // The bench's private link folder stands for "$DIR", and every image file below is written
    // into it.
    const std::string dir = bench.links.path();
    ImageBytes image;
    addBytes(&image, 0, 3000, 3);
    writeHexFile(dir + "/good.hex", image);
    writeFile(dir + "/empty.hex", "");
    std::string binary;
    // Since 131 is odd, any 256 consecutive values of i*131 mod 256 cover all byte values (i=1
    // gives 131, i=2 gives 6), so the file holds every byte, NUL included.
    for (int i = 0; i < 5000; ++i) binary.push_back(static_cast<char>(i * 131 % 256));
    writeFile(dir + "/binary.hex", binary);
    writeFile(dir + "/hugeline.hex", ":" + repeat('0', 4 * 1024 * 1024) + "\n:00000001FF\n");
    // One data record and no end record.
    writeFile(dir + "/noend.hex", ":0400000001020304F2\n");
    // Opening a FIFO for reading blocks until a writer appears, and none ever does, so the program
    // must see that the path is a pipe before opening it, or this case hangs.
    mkfifo((dir + "/fifo").c_str(), 0600);
    writeFile(dir + "/unreadable.hex", ":00000001FF\n");
    // Mode 0 makes opening fail with "Permission denied" for ordinary users only, which is why
    // root skips the case below.
    chmod((dir + "/unreadable.hex").c_str(), 0);
    if (std::string(c.name) == "ImageUnreadable" && geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    // Only cases with modem options get an emulated port; the assertion ends the case if the
    // emulator cannot start.
    if (c.modem) {
        ModemPortOptions o;
        c.modem(&o);
        bench.add(kCom, o);
        ASSERT_TRUE(bench.start());
    }
    std::vector<std::string> args;
    // `a` is a copy, so substituting placeholders leaves the table's arguments untouched.
    for (std::string a : c.args) {
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"$HEX", dir + "/good.hex"},
              {"$DIR", dir},
              {"$PORT", std::to_string(kCom)}}) {
            // Placeholders are replaced only when they begin the argument: "$DIR/none.hex" becomes
            // the folder path plus "/none.hex", while a "$" later in an argument stays as it is.
            if (a.rfind(key, 0) == 0) a = value + a.substr(key.size());
        }
        args.push_back(a);
    }
    ProcessRun r = runProcess(CLI_PROGRAM, args);
    // A crash or a kill by signal shows up as a nonzero signal, even when the exit code happens to
    // match.
    EXPECT_EQ(r.signal, 0);
    // On a mismatch both streams are printed to show what the program said.
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    const std::string& stream = std::string(c.stream) == "out" ? r.out : r.err;
    // The printed stream is cut to 2000 characters, since cases such as the 4 MiB line may echo
    // long input.
    EXPECT_TRUE(contains(stream, c.text)) << "want \"" << c.text << "\" in\n"
                                          << stream.substr(0, 2000);
}

// The name generator uses the case name rather than its bytes, so reports stay short even for the
// 100000-character arguments.
INSTANTIATE_TEST_SUITE_P(Table, CliBadInput, ::testing::ValuesIn(cliCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ----- scanlist: scanner frames from the emulated cradle ----------------------------------------

struct ScanCase {
    const char* name;
    // Parsed by scan_ParseScenario; a parse failure stops the case and prints the parser's error.
    const char* scenario;  // JSON for the scanner emulator
    std::string text;      // must appear in the output
};

// CTest names the case by its name, not by its bytes.
void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ScanCase> scanCases() {
    // One stored packet, with code 4 and data "AB", shared by every fault case.
    const char* one = R"("packets": [{"code": 4, "data": "AB", "stamp": "2024-03-05 14:30:15"}])";
    auto with = [&](const std::string& faults) {
        // The table stores plain pointers, so each built string is kept for the rest of the
        // program's life in this static vector.
        static std::vector<std::string> keep;  // the table holds plain pointers
        // Makes {<one packet>, "faults": {<fault>}} for the scanner emulator.
        keep.push_back("{" + std::string(one) + ", \"faults\": {" + faults + "}}");
        return keep.back().c_str();
    };
    return {
        {"CountGarbage", with(R"("count": "garbage")"),
         "Error reading barcode info.\r\nError Status: -3"},
        {"CountTruncated", with(R"("count": "truncate")"),
         "Error reading barcode info.\r\nError Status: -2"},
        {"CountWrongCommand", with(R"("count": "wrong_command")"),
         "Error reading barcode info.\r\nError Status: -3"},
        {"CountSilent", with(R"("count": "silent")"),
         "Error reading barcode info.\r\nError Status: -2"},
        {"CountNoiseFirst", with(R"("count": "noise")"), "Read 1 packets\n"},
        {"PacketGarbage", with(R"("packet": "garbage")"),
         "Error reading barcode info.\r\nError Status: -3"},
        {"InfoGarbage", with(R"("info": "garbage")"), "ASCII Mode = -3, RTC Mode = -3\n"},
        {"InfoTruncated", with(R"("info": "truncate")"), "ASCII Mode = -2, RTC Mode = -2\n"},
        {"OversizedPacket",
         R"({"packets": [{"code": 4, "data": "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234", "stamp": "2024-03-05 14:30:15"}]})",
         "Read 1 packets\n"},
    };
}

class ScanlistBadFrames : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanlistBadFrames, PrintsTheLibrarysResult) {
    const ScanCase& c = GetParam();
    ScanScenario scenario;
    std::string error;
    ASSERT_TRUE(scan_ParseScenario(c.scenario, &scenario, &error)) << error;
    ScanSim sim(std::move(scenario));
    sim.start();
    ComLinkDir links;
    // A link folder of the test's own maps COM2 to the emulator's pty, and COM_PORT_DIR below
    // points scanlist at it.
    links.link(2, sim.slavePath());  // scanlist reads COM2
    ProcessOptions options;
    // One newline answers the "Press return to exit" prompt, so the program ends without a
    // terminal.
    options.input = "\n";
    options.env = {"COM_PORT_DIR=" + links.path()};
    ProcessRun r = runProcess(SCANLIST_PROGRAM, {}, options);
    EXPECT_EQ(r.signal, 0);
    // Exit status 0 even for bad frames: the library's error status is expected in the output
    // instead.
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(contains(r.out, c.text)) << "want \"" << c.text << "\" in\n" << r.out;
    EXPECT_TRUE(contains(r.out, "Press return to exit")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Table, ScanlistBadFrames, ::testing::ValuesIn(scanCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ----- taskend: arguments (its usage path; terminating runs only in a private PID namespace) ----

struct TaskendCase {
    const char* name;
    std::vector<std::string> args;
    // True only for cases in which taskend may actually terminate processes; running it in a fresh
    // PID namespace limits them to processes started inside it.
    bool privateNamespace;  // the argument asks to terminate: only inside unshare --pid
    int exitCode;
    std::string err;
};

// CTest names the case by its name, not by its bytes.
void PrintTo(const TaskendCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<TaskendCase> taskendCases() {
    return {
        {"TwoArguments", {"a", "b"}, false, 0, "Usage: "},
        {"ManyEmptyArguments", {"", "", "", ""}, false, 0, "Usage: "},
        {"TooLongName", {repeat('n', 100000)}, true, 1, "is longer than"},
    };
}

class TaskendBadInput : public ::testing::TestWithParam<TaskendCase> {};

TEST_P(TaskendBadInput, PrintsUsageOrAMessage) {
    const TaskendCase& c = GetParam();
    ProcessRun r;
    if (c.privateNamespace) {
        // Without an executable /usr/bin/unshare the case is skipped instead of being run on the
        // host.
        if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare";
        std::vector<std::string> args{"--pid", "--fork", "--mount-proc", TASKEND_PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = runProcess("/usr/bin/unshare", args);
        // Unprivileged namespaces may be refused; these messages on standard error mean the case
        // cannot run here, so it is skipped rather than failed.
        if (contains(r.err, "unshare failed") || contains(r.err, "Operation not permitted"))
            GTEST_SKIP() << "no private PID namespace here: " << r.err;
    } else {
        // The usage cases never ask for termination, so they run directly and must print usage
        // with status 0.
        r = runProcess(TASKEND_PROGRAM, c.args);
    }
    EXPECT_EQ(r.signal, 0);
    // For the namespace case this is the status of the unshare process, which with --fork waits
    // for taskend and exits with its status.
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_TRUE(contains(r.err, c.err)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, TaskendBadInput, ::testing::ValuesIn(taskendCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
