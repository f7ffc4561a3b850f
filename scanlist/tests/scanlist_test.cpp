// scanlist as a process: against the scripted library double (a table of scenarios, stdout
// compared byte for byte with the calls it made), and once end to end against the scanner
// emulator through the stand-in library on a pseudo-terminal.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "denied_port.h"
#include "pty_pair.h"
#include "scan_device.h"
#include "scan_sim.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct ProcessRun {
    std::string out;
    int exitCode = -1;
    std::string calls;
};

// Runs scanlist with the given environment prefix; stdin holds one line so the final read
// returns.
// runner goes before the program (e.g. a command that drops rights).
ProcessRun runScanlist(const std::string& env, const std::string& args = "",
                       const std::string& runner = "") {
    char dir[] = "/tmp/scanlist_test.XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    writeFile(d + "/in", "\n");
    std::string cmd = "cd " + d + " && env " + env + " KSL7_DOUBLE_CALLS=" + d + "/calls " +
                      runner + SCANLIST_EXE + " " + args + " <in >out";
    int status = std::system(cmd.c_str());
    ProcessRun r;
    r.out = readFile(d + "/out");
    r.calls = readFile(d + "/calls");
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::system(("rm -rf " + d).c_str());
    return r;
}

struct Case {
    const char* name;
    const char* scenario;
    std::string out;
    int exitCode;
    const char* calls;  // nullptr: not checked
};

const char* const kHead =
    "ksl7Init(1)\nksl7GetDllVersion(16)\nksl7SetDebugMode(1)\nksl7ReadData()\n"
    "ksl7GetDeviceId(8)\nksl7GetSwVersion(9)\nksl7GetASCIIMode()\nksl7GetRTCMode()\n";

std::string calls(const std::string& tail) {
    return kHead + tail;
}

// A scenario with the usual identity, modes and results; extra members are spliced in.
std::string base(const std::string& extra) {
    return R"({"dll_version":"1.0.3","device_id":[1,171],"sw_version":"V2.10",)"
           R"("stamp_text":"2024-03-05 14:30:15",)" +
           extra + "}";
}

std::string info(int count, int ascii, int rtc) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "DLL Version 1.0.3\nRead %d packets\nDevice ID  01 AB\nDevice SW Version: "
                  "V2.10\nASCII Mode = %d, RTC Mode = %d\n",
                  count, ascii, rtc);
    return buf;
}

const std::string kPrompt = "\nPress return to exit";

std::string results(int count, int ascii, int rtc, const std::string& more = "") {
    return R"("results":{"ksl7ReadData":)" + std::to_string(count) +
           R"(,"ksl7GetDeviceId":2,"ksl7GetASCIIMode":)" + std::to_string(ascii) +
           R"(,"ksl7GetRTCMode":)" + std::to_string(rtc) + more + "}";
}

std::vector<Case> cases() {
    std::vector<Case> c;
    static std::vector<std::string> keep;  // scenario texts outlive the table
    auto sc = [&](const std::string& s) {
        keep.push_back(s);
        return keep.back().c_str();
    };
    keep.reserve(64);

    c.push_back(
        {"two_stamped_packets",
         sc(base(results(2, 1, 1) + R"(,"results_seq":{"ksl7GetCodeType":[3,5]},)"
                                    R"("code_names":{"3":"Code 39","5":"Code 128"},)"
                                    R"("packets":[[0,3,65,66,67,1,2,3,4],[0,5,49,50,9,9,9,9]])")),
         info(2, 1, 1) +
             "\nBarcode 1\n 00 03 41 42 43 01 02 03 04\nCodeConversion returns: 3\n"
             "Code 39 ABC2024-03-05 14:30:15\n"
             "\nBarcode 2\n 00 05 31 32 09 09 09 09\nCodeConversion returns: 5\n"
             "Code 128 122024-03-05 14:30:15\n" +
             kPrompt,
         0,
         sc(calls("ksl7GetPacket(0,63)\nksl7GetCodeType(3,30)\nksl7TimeStamp2Str(30)\n"
                  "ksl7GetPacket(1,63)\nksl7GetCodeType(5,30)\nksl7TimeStamp2Str(30)\n"))});
    c.push_back(
        {"count_zero", sc(base(results(0, 1, 1))), info(0, 1, 1) + kPrompt, 0, sc(calls(""))});
    c.push_back({"ascii_mode_0_is_hex_only",
                 sc(base(results(1, 0, 1) + R"(,"packets":[[0,3,65,66,1,2,3,4]])")),
                 info(1, 0, 1) + "\nBarcode 1\n 00 03 41 42 01 02 03 04\n" + kPrompt, 0,
                 sc(calls("ksl7GetPacket(0,63)\n"))});
    c.push_back({"ascii_mode_2_is_hex_only",
                 sc(base(results(1, 2, 0) + R"(,"packets":[[0,3,65]])")),
                 info(1, 2, 0) + "\nBarcode 1\n 00 03 41\n" + kPrompt, 0, nullptr});
    c.push_back({"rtc_mode_0_takes_all_as_data",
                 sc(base(results(1, 1, 0) + R"(,"packets":[[0,3,65,66,1,2,3,4]])")),
                 info(1, 1, 0) +
                     "\nBarcode 1\n 00 03 41 42 01 02 03 04\nCodeConversion returns: 0\n"
                     "Type3 AB\x01\x02\x03\x04\n" +
                     kPrompt,
                 0, sc(calls("ksl7GetPacket(0,63)\nksl7GetCodeType(3,30)\n"))});
    c.push_back({"zero_byte_ends_the_data",
                 sc(base(results(1, 1, 1) + R"(,"packets":[[0,3,65,0,66,1,2,3,4]])")),
                 info(1, 1, 1) +
                     "\nBarcode 1\n 00 03 41 00 42 01 02 03 04\nCodeConversion returns: 0\n"
                     "Type3 A2024-03-05 14:30:15\n" +
                     kPrompt,
                 0, nullptr});
    c.push_back({"init_fails_ends_on_the_error_line",
                 sc(base(R"("results":{"ksl7Init":-6,"ksl7ReadData":1})")),
                 "Comm port not initialized.\r\nError Status:-6", 1, "ksl7Init(1)\n"});
    c.push_back({"init_positive_is_a_failure_too", sc(R"({"results":{"ksl7Init":1}})"),
                 "Comm port not initialized.\r\nError Status:1", 1, nullptr});
    c.push_back({"version_fails_and_the_next_line_continues_it",
                 sc(base(results(0, 1, 1, R"(,"ksl7GetDllVersion":-2)"))),
                 "Error reading version info.\r\nError Status: -2" +
                     info(0, 1, 1).substr(std::string("DLL Version 1.0.3\n").size()) + kPrompt,
                 0, nullptr});
    c.push_back({"read_fails_and_the_prompt_ends_the_line",
                 sc(base(results(-4, 1, 1) + R"(,"packets":[[0,3,65]])")),
                 "DLL Version 1.0.3\nError reading barcode info.\r\nError Status: -4" + kPrompt, 0,
                 "ksl7Init(1)\nksl7GetDllVersion(16)\nksl7SetDebugMode(1)\nksl7ReadData()\n"});
    c.push_back({"short_packets_get_heading_hex_and_a_note",
                 sc(base(results(3, 1, 1) + R"(,"packets":[[0,3,65,1,2],[0],[]])")),
                 info(3, 1, 1) +
                     "\nBarcode 1\n 00 03 41 01 02\nPacket too short to decode (5 bytes)\n" +
                     "\nBarcode 2\n 00\nPacket too short to decode (1 bytes)\n" +
                     "\nBarcode 3\n\n" + kPrompt,
                 0, sc(calls("ksl7GetPacket(0,63)\nksl7GetPacket(1,63)\nksl7GetPacket(2,63)\n"))});
    c.push_back({"six_byte_packet_has_empty_data",
                 sc(base(results(1, 1, 1) + R"(,"packets":[[0,4,1,2,3,4]])")),
                 info(1, 1, 1) +
                     "\nBarcode 1\n 00 04 01 02 03 04\nCodeConversion returns: 0\n"
                     "Type4 2024-03-05 14:30:15\n" +
                     kPrompt,
                 0, nullptr});
    c.push_back(
        {"one_byte_packet_without_stamp", sc(base(results(1, 1, 0) + R"(,"packets":[[7]])")),
         info(1, 1, 0) + "\nBarcode 1\n 07\nPacket too short to decode (1 bytes)\n" + kPrompt, 0,
         nullptr});
    c.push_back({"negative_packet_length_gives_an_empty_hex_line",
                 sc(base(results(1, 1, 1, R"(,"ksl7GetPacket":-3)"))),
                 info(1, 1, 1) + "\nBarcode 1\n\n" + kPrompt, 0, nullptr});
    // A library that claims more than the capacity it was given: only the 63 bytes it may
    // have written are read.
    std::string big = "[0,3";
    for (int i = 0; i < 68; ++i) big += ",65";
    big += "]";
    std::string bigHex = " 00 03";
    for (int i = 0; i < 61; ++i) bigHex += " 41";
    c.push_back(
        {"claimed_length_beyond_capacity_is_cut",
         sc(base(results(1, 0, 1, R"(,"ksl7GetPacket":200)") + R"(,"packets":[)" + big + "]")),
         info(1, 0, 1) + "\nBarcode 1\n" + bigHex + "\n" + kPrompt, 0, nullptr});
    c.push_back(
        {"identity_longer_than_capacity_is_cut",
         sc(R"({"dll_version":"1.0.3","sw_version":"V2.10","device_id":[1,2,3,4,5,6,7,8,9],)"
            R"("results":{"ksl7GetDeviceId":20}})"),
         "DLL Version 1.0.3\nRead 0 packets\nDevice ID  01 02 03 04 05 06 07 08\n"
         "Device SW Version: V2.10\nASCII Mode = 0, RTC Mode = 0\n" +
             kPrompt,
         0, nullptr});
    c.push_back({"no_identity_and_no_software_text", sc(R"({"dll_version":"9"})"),
                 "DLL Version 9\nRead 0 packets\nDevice ID \nDevice SW Version: \n"
                 "ASCII Mode = 0, RTC Mode = 0\n" +
                     kPrompt,
                 0, nullptr});
    c.push_back({"fewer_packets_than_counted", sc(base(results(2, 0, 0) + R"(,"packets":[[0,1]])")),
                 info(2, 0, 0) + "\nBarcode 1\n 00 01\n\nBarcode 2\n\n" + kPrompt, 0, nullptr});
    return c;
}

class ScanlistDoubleTest : public ::testing::TestWithParam<Case> {};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(ScanlistDoubleTest, PrintsExactly) {
    const Case& c = GetParam();
    char path[] = "/tmp/scanlist_scenario.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    writeFile(path, c.scenario);
    ProcessRun r = runScanlist(std::string("LD_LIBRARY_PATH=") + KSL7_DOUBLE_DIR +
                               " KSL7_DOUBLE_SCENARIO=" + path);
    ::unlink(path);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, c.exitCode);
    if (c.calls) {
        EXPECT_EQ(r.calls, c.calls);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScanlistDoubleTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScanlistDouble, IgnoresArgumentsAndReturnsAtEndOfInput) {
    char path[] = "/tmp/scanlist_scenario.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    writeFile(path, R"({"dll_version":"1"})");
    std::string cmd = std::string("env LD_LIBRARY_PATH=") + KSL7_DOUBLE_DIR +
                      " KSL7_DOUBLE_SCENARIO=" + path + " " + SCANLIST_EXE +
                      " -x --help </dev/null >/dev/null";
    int status = std::system(cmd.c_str());
    ::unlink(path);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The real chain: scanlist -> stand-in libksl7.so -> pty -> emulated cradle on COM2.
TEST(ScanlistEndToEnd, ReadsTheEmulatedScanner) {
    ScanScenario scenario;
    std::string error;
    ASSERT_TRUE(scan_ParseScenario(R"({
        "device_id": [75, 83, 55, 0, 18, 52, 86, 120], "sw_version": "V2.10",
        "ascii_mode": 1, "rtc_mode": 1,
        "packets": [{"code": 4, "data": "KIT-0001", "stamp": "2024-03-05 14:30:15"},
                    {"code": 99, "data": "X", "stamp": "2063-12-31 23:59:59"}]})",
                                   &scenario, &error))
        << error;
    ScanSim sim(std::move(scenario));
    sim.start();
    ComLinkDir links;
    links.link(2, sim.slavePath());
    ProcessRun r = runScanlist("COM_PORT_DIR=" + links.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "DLL Version 1.0.0\nRead 2 packets\nDevice ID  4B 53 37 00 12 34 56 78\n"
              "Device SW Version: V2.10\nASCII Mode = 1, RTC Mode = 1\n"
              "\nBarcode 1\n 00 04 4B 49 54 2D 30 30 30 31 60 CA E7 8F\n"
              "CodeConversion returns: 4\nCode 39 KIT-00012024-03-05 14:30:15\n"
              "\nBarcode 2\n 00 63 58 FF 3F 7E FB\n"
              "CodeConversion returns: 15\nUnknown X2063-12-31 23:59:59\n"
              "\nPress return to exit");
    EXPECT_EQ(sim.inspect([](const ScanDevice& d, long) { return d.clears(); }), 0);
}

// A library from another hand, built without ksl7.h and dropped in by its file name: scanlist
// prints the fixed scanner it answers as the table has it, the table the Windows lane holds
// scanlist.exe to as well.
TEST(ScanlistDropIn, PrintsTheFixedScannerOfAnotherLibrary) {
    ProcessRun r = runScanlist(std::string("LD_LIBRARY_PATH=") + KSL7_FIXED_DIR);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, readFile(KSL7_FIXED_TABLE));
}

TEST(ScanlistEndToEnd, NoPortEndsWithExitCode1) {
    ComLinkDir links;  // empty: there is no COM2
    ProcessRun r = runScanlist("COM_PORT_DIR=" + links.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Comm port not initialized.\r\nError Status:-6");
}

// A port the user may not open: the same result, and a line that says why and what to do.
TEST(ScanlistEndToEnd, PermissionDeniedNamesTheDialoutGroup) {
    DeniedComPort port(2);
    ProcessRun r = runScanlist("COM_PORT_DIR=" + port.dir(), "", DeniedComPort::commandPrefix());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Comm port not initialized.\r\nError Status:-6\r\n" + port.path() +
                         ": permission denied; serial ports need membership of the dialout group");
}

}  // namespace
