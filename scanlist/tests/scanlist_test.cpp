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

// " 00 03" and n times " 41": the hexadecimal line of a packet of code type 3 and data "A...".
std::string hexOf(int code, int n) {
    char head[16];
    std::snprintf(head, sizeof head, " 00 %02X", code);
    std::string hex = head;
    for (int i = 0; i < n; ++i) hex += " 41";
    return hex;
}

// A packet of length bytes: byte 0, code type 3, data "A..." and the stamp bytes 1 2 3 4.
std::string stampedPacket(int length) {
    std::string json = "[0,3";
    for (int i = 0; i < length - 6; ++i) json += ",65";
    return json + ",1,2,3,4]";
}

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
         sc(calls("ksl7GetPacket(0,0)\nksl7GetPacket(0,63)\nksl7GetCodeType(3,30)"
                  "\nksl7TimeStamp2Str(30)\n"
                  "ksl7GetPacket(1,0)\nksl7GetPacket(1,63)\nksl7GetCodeType(5,30)"
                  "\nksl7TimeStamp2Str(30)\n"))});
    c.push_back(
        {"count_zero", sc(base(results(0, 1, 1))), info(0, 1, 1) + kPrompt, 0, sc(calls(""))});
    c.push_back({"ascii_mode_0_is_hex_only",
                 sc(base(results(1, 0, 1) + R"(,"packets":[[0,3,65,66,1,2,3,4]])")),
                 info(1, 0, 1) + "\nBarcode 1\n 00 03 41 42 01 02 03 04\n" + kPrompt, 0,
                 sc(calls("ksl7GetPacket(0,0)\nksl7GetPacket(0,63)\n"))});
    c.push_back({"ascii_mode_2_is_hex_only",
                 sc(base(results(1, 2, 0) + R"(,"packets":[[0,3,65]])")),
                 info(1, 2, 0) + "\nBarcode 1\n 00 03 41\n" + kPrompt, 0, nullptr});
    c.push_back({"rtc_mode_0_takes_all_as_data",
                 sc(base(results(1, 1, 0) + R"(,"packets":[[0,3,65,66,1,2,3,4]])")),
                 info(1, 1, 0) +
                     "\nBarcode 1\n 00 03 41 42 01 02 03 04\nCodeConversion returns: 0\n"
                     "Type3 AB\x01\x02\x03\x04\n" +
                     kPrompt,
                 0, sc(calls("ksl7GetPacket(0,0)\nksl7GetPacket(0,63)\nksl7GetCodeType(3,30)\n"))});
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
    // An empty packet answers the length question with 0, so it is read as an unknown length.
    c.push_back({"short_packets_get_heading_hex_and_a_note",
                 sc(base(results(3, 1, 1) + R"(,"packets":[[0,3,65,1,2],[0],[]])")),
                 info(3, 1, 1) +
                     "\nBarcode 1\n 00 03 41 01 02\nPacket too short to decode (5 bytes)\n" +
                     "\nBarcode 2\n 00\nPacket too short to decode (1 bytes)\n" +
                     "\nBarcode 3\n\n" + kPrompt,
                 0,
                 sc(calls("ksl7GetPacket(0,0)\nksl7GetPacket(0,63)\nksl7GetPacket(1,0)"
                          "\nksl7GetPacket(1,63)\nksl7GetPacket(2,0)\nksl7GetPacket(2,100)\n"))});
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
    // A library that cannot tell the length gets a read of the scanner's 100 bytes; when it then
    // claims more than that, only the 100 bytes it may have written are read, and they may be
    // cut.
    std::string big = "[0,3";
    for (int i = 0; i < 118; ++i) big += ",65";
    big += "]";
    c.push_back({"claimed_length_beyond_capacity_is_cut",
                 sc(base(results(1, 0, 1) + R"(,"results_seq":{"ksl7GetPacket":[-5,200]})" +
                         R"(,"packets":[)" + big + "]")),
                 info(1, 0, 1) + "\nBarcode 1\n" + hexOf(3, 98) + " [cut]\n" + kPrompt, 0,
                 sc(calls("ksl7GetPacket(0,0)\nksl7GetPacket(0,100)\n"))});
    // Long (2D) barcodes: the length is asked first and the packet read whole, so the last 4
    // bytes really are the stamp. 64 bytes once showed an invented time.
    for (int length : {64, 100, 150}) {
        keep.push_back("long_packet_read_whole_" + std::to_string(length));
        c.push_back({keep.back().c_str(),
                     sc(base(results(1, 1, 1) + R"(,"packets":[)" + stampedPacket(length) + "]")),
                     info(1, 1, 1) + "\nBarcode 1\n" + hexOf(3, length - 6) + " 01 02 03 04\n" +
                         "CodeConversion returns: 0\nType3 " + std::string(length - 6, 'A') +
                         "2024-03-05 14:30:15\n" + kPrompt,
                     0,
                     sc(calls("ksl7GetPacket(0,0)\nksl7GetPacket(0," + std::to_string(length) +
                              ")\nksl7GetCodeType(3,30)\nksl7TimeStamp2Str(30)\n"))});
    }
    // A library that cannot tell the length: a copy that fills the 100 bytes may be cut. Its
    // last 4 bytes are data, not a stamp: none is decoded, and the line says so.
    c.push_back({"unanswered_length_and_a_full_copy_is_cut",
                 sc(base(results(2, 1, 1) + R"(,"results_seq":{"ksl7GetPacket":[0,100,-5,64]})" +
                         R"(,"packets":[)" + stampedPacket(120) + "," + stampedPacket(64) + "]")),
                 info(2, 1, 1) + "\nBarcode 1\n" + hexOf(3, 98) +
                     "\nCodeConversion returns: 0\nType3 " + std::string(98, 'A') + " [cut]\n" +
                     "\nBarcode 2\n" + hexOf(3, 58) + " 01 02 03 04\nCodeConversion returns: 0\n" +
                     "Type3 " + std::string(58, 'A') + "2024-03-05 14:30:15\n" + kPrompt,
                 0,
                 sc(calls("ksl7GetPacket(0,0)\nksl7GetPacket(0,100)\nksl7GetCodeType(3,30)\n"
                          "ksl7GetPacket(1,0)\nksl7GetPacket(1,100)\nksl7GetCodeType(3,30)\n"
                          "ksl7TimeStamp2Str(30)\n"))});
    c.push_back({"cut_without_stamps_shows_all_data",
                 sc(base(results(1, 1, 0) + R"(,"results_seq":{"ksl7GetPacket":[-1,100]})" +
                         R"(,"packets":[)" + stampedPacket(100) + "]")),
                 info(1, 1, 0) + "\nBarcode 1\n" + hexOf(3, 94) +
                     " 01 02 03 04\nCodeConversion returns: 0\nType3 " + std::string(94, 'A') +
                     "\x01\x02\x03\x04 [cut]\n" + kPrompt,
                 0, nullptr});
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

// Long (2D) barcodes through the real library: each is read whole, its stamp decoded from its
// real last 4 bytes.
TEST(ScanlistEndToEnd, ReadsLongPacketsWhole) {
    const std::string data64(58, 'L'), data100(94, 'M');
    ScanScenario scenario;
    std::string error;
    ASSERT_TRUE(scan_ParseScenario(R"({"packets": [
        {"code": 8, "data": ")" + data64 +
                                       R"(", "stamp": "2024-03-05 14:30:15"},
        {"code": 8, "data": ")" + data100 +
                                       R"(", "stamp": "2025-11-30 08:01:02"}]})",
                                   &scenario, &error))
        << error;
    ScanSim sim(std::move(scenario));
    sim.start();
    ComLinkDir links;
    links.link(2, sim.slavePath());
    ProcessRun r = runScanlist("COM_PORT_DIR=" + links.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Code 93 " + data64 + "2024-03-05 14:30:15\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Code 93 " + data100 + "2025-11-30 08:01:02\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("[cut]"), std::string::npos) << r.out;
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
