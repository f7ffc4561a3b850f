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

// Reads the file in binary so that "\r\n" and other bytes come back exactly as scanlist wrote
// them. A file that does not exist reads as an empty string. That happens to "out" when standard
// output was sent elsewhere, and to "calls" when the double never wrote its log.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binary mode writes the scenario or the input line without translation. The temporary stream is
// flushed and closed at the end of the statement, before the caller goes on to start the process.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// One run's standard output, standard error and exit status, plus the log of library calls that
// the double wrote. exitCode stays -1 when the process did not exit normally, for example when a
// signal ended it.
struct ProcessRun {
    std::string out;
    std::string err;
    int exitCode = -1;
    std::string calls;
};

// Runs scanlist with the given environment prefix; stdin holds one line so the final read
// returns. runner goes before the program (e.g. a command that drops rights); output names
// where standard output goes ("out" is read back).
ProcessRun runScanlist(const std::string& env, const std::string& args = "",
                       const std::string& runner = "", const std::string& output = "out") {
    // Each run gets a fresh directory, so the in, out, err and calls files of one run never mix
    // with those of another. EXPECT rather than ASSERT is used because gtest's ASSERT macros can
    // only be used in functions that return void.
    char dir[] = "/tmp/scanlist_test.XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    // Standard input holds one line end, so the getchar after "Press return to exit" returns
    // instead of waiting.
    writeFile(d + "/in", "\n");
    // The shell runs this line. The cd makes the relative names in, out and err land in the run's
    // directory. env adds the scenario variables and names the calls log. runner is placed
    // directly before the program, so it must be empty or end in a blank. args are split on blanks
    // by the shell. An output of "/dev/full" sends standard output there, and "out" is then never
    // created.
    std::string cmd = "cd " + d + " && env " + env + " KSL7_DOUBLE_CALLS=" + d + "/calls " +
                      runner + SCANLIST_EXE + " " + args + " <in >" + output + " 2>err";
    // std::system returns the shell's wait status, which WIFEXITED and WEXITSTATUS decode below.
    int status = std::system(cmd.c_str());
    ProcessRun r;
    r.out = readFile(d + "/out");
    r.err = readFile(d + "/err");
    r.calls = readFile(d + "/calls");
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The directory is removed only after all three files have been read back.
    std::system(("rm -rf " + d).c_str());
    return r;
}

// A plain-run scenario. scenario is the JSON the double answers from, out is the exact standard
// output expected, and calls is the exact log expected, or nullptr to leave the log unchecked.
struct Case {
    const char* name;
    const char* scenario;
    std::string out;
    int exitCode;
    const char* calls;  // nullptr: not checked
};

// The calls every plain run makes once init and the read succeed, in order. ksl7Init(1) is COM2
// because the library counts from 0. The capacities 16, 8 and 9 are the ones run() passes for the
// DLL version, the Device ID and the software version.
const char* const kHead =
    "ksl7Init(1)\nksl7GetDllVersion(16)\nksl7SetDebugMode(1)\nksl7ReadData()\n"
    "ksl7GetDeviceId(8)\nksl7GetSwVersion(9)\nksl7GetASCIIMode()\nksl7GetRTCMode()\n";

// The fixed head followed by the calls for each packet, such as "ksl7GetPacket(0,0)\n...".
std::string calls(const std::string& tail) {
    return kHead + tail;
}

// A scenario with the usual identity, modes and results; extra members are spliced in.
std::string base(const std::string& extra) {
    // The usual identity. device_id [1,171] prints as " 01 AB" because 171 is 0xAB. stamp_text is
    // what the double's ksl7TimeStamp2Str gives for every stamped packet. extra must begin with a
    // member, not a comma, as results() does.
    return R"({"dll_version":"1.0.3","device_id":[1,171],"sw_version":"V2.10",)"
           R"("stamp_text":"2024-03-05 14:30:15",)" +
           extra + "}";
}

// The lines run() prints before the first packet. "Device ID " followed by " 01" gives the double
// blank. The buffer of 256 holds the text for any int count and modes.
std::string info(int count, int ascii, int rtc) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "DLL Version 1.0.3\nRead %d packets\nDevice ID  01 AB\nDevice SW Version: "
                  "V2.10\nASCII Mode = %d, RTC Mode = %d\n",
                  count, ascii, rtc);
    return buf;
}

// The prompt ends without a newline, so every expected output that reaches it ends exactly here.
const std::string kPrompt = "\nPress return to exit";

// " 00 03" and n times " 41": the hexadecimal line of a packet of code type 3 and data "A...".
std::string hexOf(int code, int n) {
    // Builds the hex line: the head " 00 XX" fits the 16-byte buffer, then one " 41" for each data
    // byte. For example, hexOf(3, 2) is " 00 03 41 41".
    char head[16];
    std::snprintf(head, sizeof head, " 00 %02X", code);
    std::string hex = head;
    for (int i = 0; i < n; ++i) hex += " 41";
    return hex;
}

// A packet of length bytes: byte 0, code type 3, data "A..." and the stamp bytes 1 2 3 4.
std::string stampedPacket(int length) {
    // Writes length-6 data bytes of 65, so 2 head bytes + data + 4 stamp bytes = length. For
    // example, stampedPacket(8) is [0,3,65,65,1,2,3,4]. Below 6 the loop does not run and the
    // packet still has 6 bytes.
    std::string json = "[0,3";
    for (int i = 0; i < length - 6; ++i) json += ",65";
    return json + ",1,2,3,4]";
}

// count becomes ksl7ReadData's answer. ksl7GetDeviceId answers 2, the two bytes of base()'s
// device_id. more must start with a comma, since it is added inside the results object.
std::string results(int count, int ascii, int rtc, const std::string& more = "") {
    return R"("results":{"ksl7ReadData":)" + std::to_string(count) +
           R"(,"ksl7GetDeviceId":2,"ksl7GetASCIIMode":)" + std::to_string(ascii) +
           R"(,"ksl7GetRTCMode":)" + std::to_string(rtc) + more + "}";
}

// keep is static so that the c_str pointers stored in each Case outlive this function. reserve(64)
// keeps every string in place while the vector grows. That holds only while at most 64 are pushed;
// this table pushes 36.
std::vector<Case> cases() {
    std::vector<Case> c;
    static std::vector<std::string> keep;  // scenario texts outlive the table
    auto sc = [&](const std::string& s) {
        keep.push_back(s);
        return keep.back().c_str();
    };
    keep.reserve(64);

    // Packet 1 is 9 bytes and stamped: bytes 2 to 4 are "ABC" and the last 4 go to
    // ksl7TimeStamp2Str. The line is the name, one blank, the data and then the stamp with no
    // blank: "Code 39 ABC2024-...". results_seq makes ksl7GetCodeType answer 3, then 5. Each
    // packet is asked its length with capacity 0, then read with 63.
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
    // No packets means no packet calls, and the prompt directly follows the mode line.
    c.push_back(
        {"count_zero", sc(base(results(0, 1, 1))), info(0, 1, 1) + kPrompt, 0, sc(calls(""))});
    // Only ASCII mode 1 gives a text line. In mode 0 the hex line is all, and ksl7GetCodeType is
    // never called.
    c.push_back({"ascii_mode_0_is_hex_only",
                 sc(base(results(1, 0, 1) + R"(,"packets":[[0,3,65,66,1,2,3,4]])")),
                 info(1, 0, 1) + "\nBarcode 1\n 00 03 41 42 01 02 03 04\n" + kPrompt, 0,
                 sc(calls("ksl7GetPacket(0,0)\nksl7GetPacket(0,63)\n"))});
    // Mode 2 is not 1, so this is hex only as well. The three bytes are never decoded.
    c.push_back({"ascii_mode_2_is_hex_only",
                 sc(base(results(1, 2, 0) + R"(,"packets":[[0,3,65]])")),
                 info(1, 2, 0) + "\nBarcode 1\n 00 03 41\n" + kPrompt, 0, nullptr});
    // In RTC mode 0 there is no stamp, so every byte after the code type is data, 01 02 03 04
    // included, printed raw. Without code_names the double answers 0 and the name "Type3". No
    // ksl7TimeStamp2Str call is made.
    c.push_back({"rtc_mode_0_takes_all_as_data",
                 sc(base(results(1, 1, 0) + R"(,"packets":[[0,3,65,66,1,2,3,4]])")),
                 info(1, 1, 0) +
                     "\nBarcode 1\n 00 03 41 42 01 02 03 04\nCodeConversion returns: 0\n"
                     "Type3 AB\x01\x02\x03\x04\n" +
                     kPrompt,
                 0, sc(calls("ksl7GetPacket(0,0)\nksl7GetPacket(0,63)\nksl7GetCodeType(3,30)\n"))});
    // DataText stops at the first zero byte, so only "A" is shown and the 66 after it is dropped.
    // The stamp still comes from the last 4 bytes.
    c.push_back({"zero_byte_ends_the_data",
                 sc(base(results(1, 1, 1) + R"(,"packets":[[0,3,65,0,66,1,2,3,4]])")),
                 info(1, 1, 1) +
                     "\nBarcode 1\n 00 03 41 00 42 01 02 03 04\nCodeConversion returns: 0\n"
                     "Type3 A2024-03-05 14:30:15\n" +
                     kPrompt,
                 0, nullptr});
    // A failed init prints its two lines without a final newline and without the prompt, then
    // exits 1. ksl7Init(1) is the only call, so ksl7ReadData's scripted answer is never used.
    c.push_back({"init_fails_ends_on_the_error_line",
                 sc(base(R"("results":{"ksl7Init":-6,"ksl7ReadData":1})")),
                 "Comm port not initialized.\r\nError Status:-6", 1, "ksl7Init(1)\n"});
    // run() tests r != 0, so a positive answer from ksl7Init also counts as a failure.
    c.push_back({"init_positive_is_a_failure_too", sc(R"({"results":{"ksl7Init":1}})"),
                 "Comm port not initialized.\r\nError Status:1", 1, nullptr});
    // The version error lacks a newline, so "Read 0 packets" continues its line. The expected text
    // is info() with its first line removed.
    c.push_back({"version_fails_and_the_next_line_continues_it",
                 sc(base(results(0, 1, 1, R"(,"ksl7GetDllVersion":-2)"))),
                 "Error reading version info.\r\nError Status: -2" +
                     info(0, 1, 1).substr(std::string("DLL Version 1.0.3\n").size()) + kPrompt,
                 0, nullptr});
    // A failed read prints no newline; the prompt's leading "\n" ends that line. Neither the
    // identity nor the modes are asked after ksl7ReadData.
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
    // Six bytes is the shortest packet a stamp fits: 2 head bytes, no data and 4 stamp bytes. The
    // text line is the name and a blank followed directly by the stamp. Five bytes would be too
    // short.
    c.push_back({"six_byte_packet_has_empty_data",
                 sc(base(results(1, 1, 1) + R"(,"packets":[[0,4,1,2,3,4]])")),
                 info(1, 1, 1) +
                     "\nBarcode 1\n 00 04 01 02 03 04\nCodeConversion returns: 0\n"
                     "Type4 2024-03-05 14:30:15\n" +
                     kPrompt,
                 0, nullptr});
    // Without stamps the minimum is 2 bytes, the head alone. One byte gets the note instead of a
    // text line.
    c.push_back(
        {"one_byte_packet_without_stamp", sc(base(results(1, 1, 0) + R"(,"packets":[[7]])")),
         info(1, 1, 0) + "\nBarcode 1\n 07\nPacket too short to decode (1 bytes)\n" + kPrompt, 0,
         nullptr});
    // Every ksl7GetPacket call answers -3. The hex line is empty, no text line follows since there
    // are no bytes, and the run still ends 0.
    c.push_back({"negative_packet_length_gives_an_empty_hex_line",
                 sc(base(results(1, 1, 1, R"(,"ksl7GetPacket":-3)"))),
                 info(1, 1, 1) + "\nBarcode 1\n\n" + kPrompt, 0, nullptr});
    // A library that cannot tell the length gets a read of the scanner's 100 bytes; when it then
    // claims more than that, only the 100 bytes it may have written are read, and they may be
    // cut.
    std::string big = "[0,3";
    // The double holds 2 + 118 = 120 bytes, more than the 100 that can be read.
    for (int i = 0; i < 118; ++i) big += ",65";
    big += "]";
    // The length question answers -5, so 100 bytes are read, and that read claims 200. Only the
    // 100 bytes are kept: 2 head bytes and 98 data bytes. ASCII mode 0 puts " [cut]" on the hex
    // line.
    c.push_back({"claimed_length_beyond_capacity_is_cut",
                 sc(base(results(1, 0, 1) + R"(,"results_seq":{"ksl7GetPacket":[-5,200]})" +
                         R"(,"packets":[)" + big + "]")),
                 info(1, 0, 1) + "\nBarcode 1\n" + hexOf(3, 98) + " [cut]\n" + kPrompt, 0,
                 sc(calls("ksl7GetPacket(0,0)\nksl7GetPacket(0,100)\n"))});
    // Long (2D) barcodes: the length is asked first and the packet read whole, so the last 4
    // bytes really are the stamp. 64 bytes once showed an invented time.
    for (int length : {64, 100, 150}) {
        // The test name is built for each length and kept alive in keep, just like the scenario
        // texts.
        keep.push_back("long_packet_read_whole_" + std::to_string(length));
        // The read uses the packet's own length (64, 100 or 150) as capacity, above the usual 63.
        // The hex line therefore ends in the real stamp bytes 01 02 03 04, and the stamp text is
        // decoded from them.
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
    // A 100-byte copy after an unanswered length may be cut, so nothing is taken as a stamp. With
    // RTC mode 0 all 98 bytes after the head are data, 01 to 04 included. The text line carries
    // the " [cut]" mark, not the hex line.
    c.push_back({"cut_without_stamps_shows_all_data",
                 sc(base(results(1, 1, 0) + R"(,"results_seq":{"ksl7GetPacket":[-1,100]})" +
                         R"(,"packets":[)" + stampedPacket(100) + "]")),
                 info(1, 1, 0) + "\nBarcode 1\n" + hexOf(3, 94) +
                     " 01 02 03 04\nCodeConversion returns: 0\nType3 " + std::string(94, 'A') +
                     "\x01\x02\x03\x04 [cut]\n" + kPrompt,
                 0, nullptr});
    // The library claims 20 Device ID bytes; run() prints no more than its 8-byte capacity.
    // Without base() the count and both modes are 0.
    c.push_back(
        {"identity_longer_than_capacity_is_cut",
         sc(R"({"dll_version":"1.0.3","sw_version":"V2.10","device_id":[1,2,3,4,5,6,7,8,9],)"
            R"("results":{"ksl7GetDeviceId":20}})"),
         "DLL Version 1.0.3\nRead 0 packets\nDevice ID  01 02 03 04 05 06 07 08\n"
         "Device SW Version: V2.10\nASCII Mode = 0, RTC Mode = 0\n" +
             kPrompt,
         0, nullptr});
    // With only a DLL version in the scenario, the identity line has nothing after "Device ID ".
    // The software version prints empty because its buffer was cleared before the call.
    c.push_back({"no_identity_and_no_software_text", sc(R"({"dll_version":"9"})"),
                 "DLL Version 9\nRead 0 packets\nDevice ID \nDevice SW Version: \n"
                 "ASCII Mode = 0, RTC Mode = 0\n" +
                     kPrompt,
                 0, nullptr});
    // ksl7ReadData counts 2 packets but the double holds one. Barcode 2 gets an empty hex line,
    // and the run still ends 0.
    c.push_back({"fewer_packets_than_counted", sc(base(results(2, 0, 0) + R"(,"packets":[[0,1]])")),
                 info(2, 0, 0) + "\nBarcode 1\n 00 01\n\nBarcode 2\n\n" + kPrompt, 0, nullptr});
    return c;
}

// Each Case from cases() runs as its own test.
class ScanlistDoubleTest : public ::testing::TestWithParam<Case> {};

// gtest uses this PrintTo to show a failing parameter by its name instead of its bytes. ADL finds
// it because it sits in the same namespace as Case.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Compares the whole of standard output and the exit status for one plain-run scenario. The calls
// log is compared too, when the case gives one.
TEST_P(ScanlistDoubleTest, PrintsExactly) {
    const Case& c = GetParam();
    char path[] = "/tmp/scanlist_scenario.XXXXXX";
    // mkstemp creates the file under a unique name. The descriptor is closed at once, since
    // writeFile reopens the file by its path.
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

// Test names come from Case::name. gtest requires them to be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, ScanlistDoubleTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs scanlist against the double with the given scenario.
ProcessRun runWithScenario(const std::string& scenario, const std::string& args,
                           const std::string& output = "out") {
    // The same steps as PrintsExactly, with arguments and an output target. It uses EXPECT rather
    // than ASSERT because it returns a value.
    char path[] = "/tmp/scanlist_scenario.XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    ::close(fd);
    writeFile(path, scenario);
    ProcessRun r = runScanlist(
        std::string("LD_LIBRARY_PATH=") + KSL7_DOUBLE_DIR + " KSL7_DOUBLE_SCENARIO=" + path, args,
        "", output);
    ::unlink(path);
    return r;
}

// Words are still ignored: a plain run, its prompt, exit 0.
TEST(ScanlistDouble, IgnoresWordsAndReturnsAtEndOfInput) {
    // The shell splits this into three words. None starts with "--", so a plain run ignores them
    // all.
    ProcessRun r = runWithScenario(R"({"dll_version":"1"})", "-x help /?");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Press return to exit"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

// Bad usage: exit 2 before any library call, the reason and where to find help on standard error.
TEST(ScanlistDouble, RefusesBadUsage) {
    // The args of each case are split by the shell, so "--csv x --json" is three arguments.
    const struct {
        const char* args;
        const char* reason;
    } cases[] = {
        {"--json --csv", "--json and --csv cannot be used together"},
        {"--csv x --json", "--json and --csv cannot be used together"},
        {"--jsno", "unknown option \"--jsno\""},
        {"--json --", "unknown option \"--\""},
        {"--json=1", "unknown option \"--json=1\""},
        {"--clear", "--clear needs --json or --csv"},
        // In the script modes every word must be known: "COM3" is not the port.
        {"COM3 --json", "unexpected argument \"COM3\" (name the port with --com 3)"},
        {"--csv -x", "unexpected argument \"-x\""},
        {"--json --clear now", "unexpected argument \"now\""},
        {"--no-header", "--no-header needs --csv"},
        {"--json --no-header", "--no-header needs --csv"},
        {"--com", "--com needs a port number"},
        {"--com 0", "--com takes a port number from 1 to 255, not \"0\""},
        {"--com 256 --json", "--com takes a port number from 1 to 255, not \"256\""},
        {"--com COM3", "--com takes a port number from 1 to 255, not \"COM3\""},
        {"--com --json", "--com takes a port number from 1 to 255, not \"--json\""},
        {"--com 3 --com 4", "--com given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ProcessRun r =
            runWithScenario(R"({"results":{"ksl7ReadData":1},"packets":[[0,1]]})", c.args);
        // Bad usage is refused with exit 2 before any library call, so the calls log stays empty.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("scanlist: ") + c.reason + "\nTry 'scanlist --help'.\n");
        EXPECT_EQ(r.calls, "");
    }
}

// Arguments an option parser could read otherwise keep their meaning: "--" and a flag given a
// value are unknown options, a run of short flags is a word, an empty --com= is an empty value,
// and a request for help decides wherever it stands.
TEST(ScanlistDouble, OptionLikeArgumentsKeepTheirMeaning) {
    // start must be the prefix of the stream that is shown: standard output for exit 0, standard
    // error otherwise.
    const struct {
        const char* args;
        int exitCode;
        const char* start;  // of standard error, or of standard output when it ends 0
    } cases[] = {
        {"--json -hV", 2, "scanlist: unexpected argument \"-hV\""},
        {"--csv -h=1", 2, "scanlist: unexpected argument \"-h=1\""},
        {"--help=1", 2, "scanlist: unknown option \"--help=1\""},
        {"--com=", 2, "scanlist: --com takes a port number from 1 to 255, not \"\""},
        {"--com= 3", 2, "scanlist: --com takes a port number from 1 to 255, not \"\""},
        {"-- --help", 0, "Usage: scanlist"},
        {"--json=1 -V", 0, "scanlist "},
        {"--json -- --com 0", 2, "scanlist: --com takes a port number from 1 to 255, not \"0\""},
        {"--com 3 --com", 2, "scanlist: --com given twice"},
        {"--com 0 -h", 0, "Usage: scanlist"},
        {"--bogus --help", 0, "Usage: scanlist"},
        {"--com -h", 2, "scanlist: --com takes a port number from 1 to 255, not \"-h\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ProcessRun r = runWithScenario(R"({"dll_version":"1"})", c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        const std::string& shown = c.exitCode == 0 ? r.out : r.err;
        // rfind from position 0 can only match at 0, so this is a prefix test.
        EXPECT_EQ(shown.rfind(c.start, 0), 0u) << shown;
        EXPECT_EQ(r.calls, "");
    }
}

// --help and --version answer on standard output before any library call, in every mode.
TEST(ScanlistDouble, HelpAndVersion) {
    // "-x -h" shows that help also wins over a word that would be ignored anyway.
    for (const char* args : {"-h", "--help", "--json --help", "-x -h"}) {
        SCOPED_TRACE(args);
        ProcessRun r = runWithScenario(R"({"dll_version":"1"})", args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out.rfind("Usage: scanlist", 0), 0u) << r.out;
        for (const char* part : {"--com N", "--no-header", "-V, --version", "Exit status",
                                 "4 --clear kept the scanner's memory"})
            EXPECT_NE(r.out.find(part), std::string::npos) << part;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.calls, "");
    }
    for (const char* args : {"-V", "--version"}) {
        ProcessRun r = runWithScenario(R"({"dll_version":"1"})", args);
        EXPECT_EQ(r.exitCode, 0);
        // Adjacent literals join, so the test build must define SCANLIST_VERSION as a string
        // literal too.
        EXPECT_EQ(r.out, "scanlist " SCANLIST_VERSION "\n");
        EXPECT_EQ(r.calls, "");
    }
}

// --com N reads COMn in every mode (the library counts from 0); without it COM2 as always.
TEST(ScanlistDouble, ComNamesThePort) {
    // Each case checks only that the calls log starts with ksl7Init(N-1); the "--com=1" form is
    // accepted as well.
    const std::string scenario =
        R"({"results":{"ksl7ReadData":1,"ksl7GetASCIIMode":1},"packets":[[0,3,65]]})";
    const struct {
        const char* args;
        const char* init;
    } cases[] = {
        {"", "ksl7Init(1)\n"},
        {"--com 2", "ksl7Init(1)\n"},
        {"--com 3", "ksl7Init(2)\n"},
        {"--com=1 --json", "ksl7Init(0)\n"},
        {"--csv --com 255", "ksl7Init(254)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ProcessRun r = runWithScenario(scenario, c.args);
        // Only the first line of the log is compared. It is the init call, made before anything
        // else.
        EXPECT_EQ(r.calls.rfind(c.init, 0), 0u) << r.calls;
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
}

// --csv --no-header writes the rows alone: two runs appended make one table with one header.
TEST(ScanlistDouble, CsvWithoutHeaderAppends) {
    const std::string scenario =
        R"({"results":{"ksl7ReadData":1,"ksl7GetASCIIMode":1},"packets":[[0,3,65]]})";
    // Both runs use the same scenario, so dropping the header from the first output must give
    // exactly the second.
    const ProcessRun first = runWithScenario(scenario, "--csv");
    const ProcessRun more = runWithScenario(scenario, "--csv --no-header");
    EXPECT_EQ(more.exitCode, 0) << more.err;
    const std::string header = "index,code,code_name,text,hex,stamp,cut,port,device_id\r\n";
    ASSERT_EQ(first.out.rfind(header, 0), 0u) << first.out;
    EXPECT_EQ(more.out, first.out.substr(header.size()));
    EXPECT_FALSE(more.out.empty());
}

// Every "Error Status: n" in the script modes is followed by its reason in words.
bool everyStatusHasAReason(const std::string& err) {
    for (std::size_t at = err.find("Error Status:"); at != std::string::npos;
         at = err.find("Error Status:", at + 1)) {
        std::size_t open = err.find(" (", at);
        std::size_t eol = err.find('\n', at);
        if (open == std::string::npos || open > eol || err[eol - 1] != ')' || eol - open < 4)
            return false;
    }
    return true;
}

// A script-mode scenario. Unlike Case, an empty calls string means the log is unchecked, and it is
// compared after "ksl7Init(1)\n".
struct ScriptCase {
    const char* name;
    const char* args;
    std::string scenario;
    std::string out;
    int exitCode;
    std::string errHas;  // a part of standard error ("" : nothing may be written there)
    std::string calls;   // after ksl7Init(1)
};

const std::string kCsvHeader = "index,code,code_name,text,hex,stamp,cut,port,device_id\r\n";
// The modes, then the Device ID for the records.
const std::string kModes = "ksl7GetASCIIMode()\nksl7GetRTCMode()\nksl7GetDeviceId(9)\n";

// The length question with capacity 0, then the read with length as capacity. name and stamp
// choose whether the code-type and stamp calls are expected; the code type is always 3.
std::string packetCalls(int i, int length, bool name = true, bool stamp = true) {
    std::string c = "ksl7GetPacket(" + std::to_string(i) + ",0)\nksl7GetPacket(" +
                    std::to_string(i) + "," + std::to_string(length) + ")\n";
    if (name) c += "ksl7GetCodeType(3,30)\n";
    if (stamp) c += "ksl7TimeStamp2Str(30)\n";
    return c;
}

// Only code 3 has a name here. more goes inside results and must start with a comma; packets are
// joined with commas by the caller.
std::string scenarioOf(int count, int ascii, int rtc, const std::string& packets,
                       const std::string& more = "") {
    return R"({"stamp_text":"2024-03-05 14:30:15","code_names":{"3":"Code 39"},)"
           R"("results":{"ksl7ReadData":)" +
           std::to_string(count) + R"(,"ksl7GetASCIIMode":)" + std::to_string(ascii) +
           R"(,"ksl7GetRTCMode":)" + std::to_string(rtc) + more + R"(},"packets":[)" + packets +
           "]}";
}

std::vector<ScriptCase> scriptCases() {
    // 8 bytes: head 0 and 3, data "AB", and the stamp bytes 1 2 3 4.
    const std::string p1 = "[0,3,65,66,1,2,3,4]";
    const std::string comma = R"([0,3,97,44,34,98,34,1,2,3,4])";  // a,"b"
    // hex holds every byte of the packet in uppercase, and the stamp is turned into ISO form with
    // a "T". device_id is null because these scenarios give no Device ID.
    const std::string json1 =
        R"({"index":1,"code":3,"code_name":"Code 39","text":"AB","hex":"0003414201020304",)"
        R"("stamp":"2024-03-05T14:30:15","cut":false,"port":"COM2","device_id":null})"
        "\n";
    std::vector<ScriptCase> c;
    // With no packets the modes and the Device ID are never asked, and JSON writes nothing at all.
    c.push_back(
        {"json_no_packets", "--json", scenarioOf(0, 1, 1, ""), "", 0, "", "ksl7ReadData()\n"});
    // The CSV header is written by Begin, before any packet is read, so an empty read is the
    // header alone.
    c.push_back({"csv_no_packets_is_the_header", "--csv", scenarioOf(0, 1, 1, ""), kCsvHeader, 0,
                 "", "ksl7ReadData()\n"});
    c.push_back({"json_one_packet", "--json", scenarioOf(1, 1, 1, p1), json1, 0, "",
                 "ksl7ReadData()\n" + kModes + packetCalls(0, 63)});
    // A field holding a comma or quote is quoted and its quotes doubled. The empty device_id
    // leaves the line ending in ",\r\n".
    c.push_back({"csv_comma_and_quote", "--csv", scenarioOf(1, 1, 1, comma),
                 kCsvHeader + "1,3,Code 39,\"a,\"\"b\"\"\",0003612C2262220102030"
                              "4,2024-03-05T14:30:15,false,COM2,\r\n",
                 0, "", "ksl7ReadData()\n" + kModes + packetCalls(0, 63)});
    c.push_back(
        {"json_comma_and_quote", "--json", scenarioOf(1, 1, 1, comma),
         R"({"index":1,"code":3,"code_name":"Code 39","text":"a,\"b\"",)"
         R"("hex":"0003612C22622201020304","stamp":"2024-03-05T14:30:15","cut":false,"port":"COM2","device_id":null})"
         "\n",
         0, "", ""});
    // ASCII mode 0 gives a null text, but the code name is still asked for.
    c.push_back(
        {"hex_mode_has_no_text", "--json", scenarioOf(1, 0, 1, p1),
         R"({"index":1,"code":3,"code_name":"Code 39","text":null,)"
         R"("hex":"0003414201020304","stamp":"2024-03-05T14:30:15","cut":false,"port":"COM2","device_id":null})"
         "\n",
         0, "", ""});
    // Without stamps the stamp field is empty and ksl7TimeStamp2Str is not called.
    c.push_back({"without_stamps_all_is_text", "--csv", scenarioOf(1, 1, 0, "[0,3,65,66,67]"),
                 kCsvHeader + "1,3,Code 39,ABC,0003414243,,false,COM2,\r\n", 0, "",
                 "ksl7ReadData()\n" + kModes + packetCalls(0, 63, true, false)});
    // A stamp text that IsoStamp cannot read gives an empty stamp. No code_names means the
    // library's "Type3".
    c.push_back({"stamp_text_that_does_not_parse_is_null", "--csv",
                 R"({"stamp_text":"03/05/24","results":{"ksl7ReadData":1,"ksl7GetASCIIMode":1,)"
                 R"("ksl7GetRTCMode":1},"packets":[)" +
                     p1 + "]}",
                 kCsvHeader + "1,3,Type3,AB,0003414201020304,,false,COM2,\r\n", 0, "", ""});
    std::string long100 = "[0,3";
    std::string hex100 = "0003";
    // 2 + 94 + 4 gives a 100-byte packet. 77 is 0x4D, so the hex gains "4D" for each data byte.
    for (int i = 0; i < 94; ++i) long100 += ",77", hex100 += "4D";
    long100 += ",1,2,3,4]";
    hex100 += "01020304";
    // A 100-byte packet is read whole with capacity 100, and its stamp is decoded.
    c.push_back({"packet_of_100_bytes", "--csv", scenarioOf(1, 1, 1, long100),
                 kCsvHeader + "1,3,Code 39," + std::string(94, 'M') + "," + hex100 +
                     ",2024-03-05T14:30:15,false,COM2,\r\n",
                 0, "", "ksl7ReadData()\n" + kModes + packetCalls(0, 100)});
    // The scenario and output given here are replaced by the assignments that follow.
    c.push_back(
        {"cut_packet_has_no_stamp", "--csv", scenarioOf(1, 1, 1, long100, "") + "", "", 0, "", ""});
    // The length question answers -5 and the 100-byte read fills its capacity, so the packet may
    // be cut. Its last four bytes stay in the text, the stamp is empty and cut is true.
    c.back().scenario = R"({"stamp_text":"2024-03-05 14:30:15","results":{"ksl7ReadData":1,)"
                        R"("ksl7GetASCIIMode":1,"ksl7GetRTCMode":1},)"
                        R"("results_seq":{"ksl7GetPacket":[-5,100]},"packets":[)" +
                        long100 + "]}";
    c.back().out = kCsvHeader + "1,3,Type3," + std::string(94, 'M') + "\x01\x02\x03\x04," + hex100 +
                   ",,true,COM2,\r\n";
    // Character 9 of json1 is the index digit: {"index": takes positions 0 to 8. Replacing it
    // makes records 2 and 3.
    c.push_back(
        {"many_packets", "--json", scenarioOf(3, 1, 1, p1 + "," + p1 + "," + p1),
         json1 + std::string(json1).replace(9, 1, "2") + std::string(json1).replace(9, 1, "3"), 0,
         "", ""});
    // Every packet was read whole and written, so ksl7ClearData is the last call.
    c.push_back({"clear_after_a_whole_read", "--csv --clear", scenarioOf(1, 1, 1, p1),
                 kCsvHeader + "1,3,Code 39,AB,0003414201020304,2024-03-05T14:30:15,false,COM2,\r\n",
                 0, "", "ksl7ReadData()\n" + kModes + packetCalls(0, 63) + "ksl7ClearData()\n"});
    // A count of 0 returns before ksl7ClearData, so nothing is erased.
    c.push_back({"clear_with_nothing_stored_erases_nothing", "--json --clear",
                 scenarioOf(0, 1, 1, ""), "", 0, "", "ksl7ReadData()\n"});
    c.push_back({"failing_packet_read_keeps_the_memory", "--json --clear",
                 scenarioOf(2, 1, 1, p1 + "," + p1) + "", json1, 4,
                 "Error reading barcode 2. Error Status: -4",
                 "ksl7ReadData()\n" + kModes + packetCalls(0, 63) +
                     "ksl7GetPacket(1,0)\nksl7GetPacket(1,100)\n"});
    // The member is inserted before the scenario's closing brace. Packet 1 answers 8 to both of
    // its calls. Packet 2's length question answers -4, a 100-byte read follows, and barcode 2 is
    // reported with -4.
    c.back().scenario.insert(c.back().scenario.size() - 1,
                             R"(,"results_seq":{"ksl7GetPacket":[8,8,-4]})");
    // The same failure without --clear exits 3, after record 1 was already written.
    c.push_back({"failing_packet_read_without_clear", "--json", scenarioOf(2, 1, 1, p1 + "," + p1),
                 json1, 3, "Error reading barcode 2. Error Status: -4", ""});
    c.back().scenario.insert(c.back().scenario.size() - 1,
                             R"(,"results_seq":{"ksl7GetPacket":[8,8,-4]})");
    // A length answered 0 is read as unknown, and the full 100-byte copy may be cut. With --clear
    // that keeps the memory and exits 4; "1 packet" takes the singular.
    c.push_back({"cut_packet_keeps_the_memory", "--json --clear", "", "", 4,
                 "1 packet of 1 may be cut", ""});
    c.back().scenario = R"({"results":{"ksl7ReadData":1,"ksl7GetASCIIMode":0},)"
                        R"("results_seq":{"ksl7GetPacket":[0,100]},"packets":[)" +
                        long100 + "]}";
    c.back().out = R"({"index":1,"code":3,"code_name":"Type3","text":null,"hex":")" + hex100 +
                   R"(","stamp":null,"cut":true,"port":"COM2","device_id":null})"
                   "\n";
    // ksl7ClearData fails after every record was written, so the output is complete but the run
    // still exits 4.
    c.push_back({"failing_clear", "--csv --clear",
                 scenarioOf(1, 1, 1, p1, R"(,"ksl7ClearData":-2)"),
                 kCsvHeader + "1,3,Code 39,AB,0003414201020304,2024-03-05T14:30:15,false,COM2,\r\n",
                 4, "Error clearing the scanner; its memory may be kept. Error Status: -2", ""});
    // A failed read without --clear exits 3, and nothing is asked after ksl7ReadData.
    c.push_back({"read_fails", "--json", scenarioOf(-4, 1, 1, p1), "", 3,
                 "Error reading barcode info. Error Status: -4", "ksl7ReadData()\n"});
    c.push_back({"read_fails_with_clear", "--csv --clear", scenarioOf(-3, 1, 1, p1), "", 4,
                 "scanner not cleared: the read failed", "ksl7ReadData()\n"});
    // This read result counts as no scanner, which exits 1 before --clear is weighed.
    c.push_back({"no_scanner_docked", "--json --clear", scenarioOf(-9, 1, 1, p1), "", 1,
                 "Error reading barcode info. Error Status: -9", "ksl7ReadData()\n"});
    // Init fails, so ksl7ReadData is never called and the run exits 1.
    c.push_back({"port_fails", "--csv", R"({"results":{"ksl7Init":-6}})", "", 1,
                 "Comm port not initialized. Error Status: -6", ""});
    // A failing ASCII mode means the RTC mode is never asked. Every packet counts as a failed
    // read, and the return comes before Begin, so not even a header is written.
    c.push_back({"modes_fail", "--csv --clear", scenarioOf(1, -2, 1, p1), "", 4,
                 "Error reading the scanner's modes. Error Status: -2",
                 "ksl7ReadData()\nksl7GetASCIIMode()\n"});
    return c;
}

class ScanlistScriptTest : public ::testing::TestWithParam<ScriptCase> {};

void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(ScanlistScriptTest, WritesPacketsOnly) {
    const ScriptCase& c = GetParam();
    ProcessRun r = runWithScenario(c.scenario, c.args);
    // Standard output must match exactly, down to the CSV "\r\n" line ends.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, c.exitCode);
    // An empty errHas means standard error must be empty; otherwise it must contain errHas.
    if (c.errHas.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    }
    EXPECT_TRUE(everyStatusHasAReason(r.err)) << r.err;
    if (!c.calls.empty()) {
        EXPECT_EQ(r.calls, "ksl7Init(1)\n" + c.calls);
    }
    // Never erased without --clear, nor when the run refused to.
    const bool cleared = r.calls.find("ksl7ClearData") != std::string::npos;
    if (std::string(c.args).find("--clear") == std::string::npos ||
        r.err.find("scanner not cleared") != std::string::npos) {
        EXPECT_FALSE(cleared) << r.calls;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScanlistScriptTest, ::testing::ValuesIn(scriptCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Output that cannot be written (a full disk) is not a copy: the memory is kept.
TEST(ScanlistScript, UnwritableOutputKeepsTheMemory) {
    const std::string scenario =
        R"({"results":{"ksl7ReadData":1,"ksl7GetASCIIMode":1},"packets":[[0,3,65]]})";
    // /dev/full makes every write fail with ENOSPC. The failure is reported in the strerror text,
    // and --clear then refuses to erase.
    ProcessRun r = runWithScenario(scenario, "--json --clear", "/dev/full");
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_NE(r.err.find("cannot write the output: No space left on device"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("scanner not cleared: the output could not be written"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.calls.find("ksl7ClearData"), std::string::npos) << r.calls;
    // Without --clear, the same write failure exits 3.
    r = runWithScenario(scenario, "--csv", "/dev/full");
    EXPECT_EQ(r.exitCode, 3);
}

// The real chain: scanlist -> stand-in libksl7.so -> pty -> emulated cradle on COM2.
TEST(ScanlistEndToEnd, ReadsTheEmulatedScanner) {
    // This scenario is for the emulator, not the double. ScanSim serves it on a pseudo-terminal,
    // and ComLinkDir makes COM2 lead there.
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
    // Without the double's LD_LIBRARY_PATH, scanlist reaches the emulator through the COM_PORT_DIR
    // link.
    ProcessRun r = runScanlist("COM_PORT_DIR=" + links.path());
    EXPECT_EQ(r.exitCode, 0);
    // The stamp bytes in the hex lines are the emulator's encoding of the stamp texts. The code
    // names and the answer for code 99 come from the library.
    EXPECT_EQ(r.out,
              "DLL Version 1.0.0\nRead 2 packets\nDevice ID  4B 53 37 00 12 34 56 78\n"
              "Device SW Version: V2.10\nASCII Mode = 1, RTC Mode = 1\n"
              "\nBarcode 1\n 00 04 4B 49 54 2D 30 30 30 31 60 CA E7 8F\n"
              "CodeConversion returns: 4\nCode 39 KIT-00012024-03-05 14:30:15\n"
              "\nBarcode 2\n 00 63 58 FF 3F 7E FB\n"
              "CodeConversion returns: 15\nUnknown X2063-12-31 23:59:59\n"
              "\nPress return to exit");
    // A plain run never erases the scanner.
    EXPECT_EQ(sim.inspect([](const ScanDevice& d, long) { return d.clears(); }), 0);
}

// Long (2D) barcodes through the real library: each is read whole, its stamp decoded from its
// real last 4 bytes.
TEST(ScanlistEndToEnd, ReadsLongPacketsWhole) {
    // 58 and 94 data bytes make packets of 64 and 100 bytes (2 + data + 4), both above the usual
    // 63.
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
    // No line may carry the mark, because each packet was read whole.
    EXPECT_EQ(r.out.find("[cut]"), std::string::npos) << r.out;
}

// The script modes over the real chain. The emulator serves scenarioJson on COM2.
struct EmulatedRun {
    ProcessRun run;
    int clears = 0;
    std::size_t packetsLeft = 0;
};

// The emulator lives only within this call. It is inspected after scanlist has ended, so the
// counts show what the run left behind.
EmulatedRun runEmulated(const std::string& scenarioJson, const std::string& args) {
    ScanScenario scenario;
    std::string error;
    EXPECT_TRUE(scan_ParseScenario(scenarioJson, &scenario, &error)) << error;
    ScanSim sim(std::move(scenario));
    sim.start();
    ComLinkDir links;
    links.link(2, sim.slavePath());
    EmulatedRun e;
    e.run = runScanlist("COM_PORT_DIR=" + links.path(), args);
    e.clears = sim.inspect([](const ScanDevice& d, long) { return d.clears(); });
    e.packetsLeft = sim.inspect([](const ScanDevice& d, long) { return d.packets().size(); });
    return e;
}

// The third data is 94 digits, which makes a 100-byte packet.
const char* const kThreePackets = R"({"packets": [
    {"code": 4, "data": "KIT-0001", "stamp": "2024-03-05 14:30:15"},
    {"code": 5, "data": "a,\"b\"", "stamp": "2024-03-05 14:31:02"},
    {"code": 8, "data": "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123", "stamp": "2063-12-31 23:59:59"}]})";

TEST(ScanlistEndToEnd, JsonThenClearEmptiesTheScanner) {
    EmulatedRun e = runEmulated(kThreePackets, "--json --clear");
    EXPECT_EQ(e.run.exitCode, 0) << e.run.err;
    EXPECT_EQ(e.run.err, "");
    const std::string digits =
        "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567"
        "890123";
    std::string hex100 = "0008";
    // The digits '0' to '9' are bytes 0x30 to 0x39, so each one adds "3" followed by the digit
    // itself.
    for (char d : digits) hex100 += "3" + std::string(1, d);
    hex100 += "FF3F7EFB";
    EXPECT_EQ(
        e.run.out,
        R"({"index":1,"code":4,"code_name":"Code 39","text":"KIT-0001",)"
        R"("hex":"00044B49542D3030303160CAE78F","stamp":"2024-03-05T14:30:15","cut":false,"port":"COM2","device_id":"4B53370012345678"})"
        "\n"
        R"({"index":2,"code":5,"code_name":"Code 128","text":"a,\"b\"",)"
        R"("hex":"0005612C22622260CAE7C2","stamp":"2024-03-05T14:31:02","cut":false,"port":"COM2","device_id":"4B53370012345678"})"
        "\n"
        R"({"index":3,"code":8,"code_name":"Code 93","text":")" +
            digits + R"(","hex":")" + hex100 +
            R"(","stamp":"2063-12-31T23:59:59","cut":false,"port":"COM2","device_id":"4B53370012345678"})"
            "\n");
    // One clear after a whole read, and the emulator holds no packets afterwards.
    EXPECT_EQ(e.clears, 1);
    EXPECT_EQ(e.packetsLeft, 0u);
}

TEST(ScanlistEndToEnd, CsvOfHexModeWithoutStamps) {
    EmulatedRun e = runEmulated(R"({"ascii_mode": 0, "rtc_mode": 0,
        "packets": [[0, 2, 1, 2, 255], [0, 7]]})",
                                "--csv");
    EXPECT_EQ(e.run.exitCode, 0) << e.run.err;
    // Hex mode gives an empty text and no stamps gives an empty stamp. The Device ID is the
    // emulator's own.
    EXPECT_EQ(e.run.out,
              "index,code,code_name,text,hex,stamp,cut,port,device_id\r\n"
              "1,2,EAN-13,,00020102FF,,false,COM2,4B53370012345678\r\n"
              "2,7,Codabar,,0007,,false,COM2,4B53370012345678\r\n");
    EXPECT_EQ(e.clears, 0);
}

// A packet read that fails: nothing is erased, the reason is given, exit 4.
TEST(ScanlistEndToEnd, FailingPacketReadKeepsTheMemory) {
    std::string scenario = kThreePackets;
    // The fault goes before the scenario's last brace and makes packet 2's read fail.
    scenario.insert(scenario.rfind('}'),
                    R"(, "faults": {"packet": "error"}, "fault_only": {"packet": [2]})");
    EmulatedRun e = runEmulated(scenario, "--csv --clear");
    EXPECT_EQ(e.run.exitCode, 4);
    EXPECT_NE(e.run.err.find("Error Status: -4 ("), std::string::npos) << e.run.err;
    EXPECT_NE(e.run.err.find("scanner not cleared"), std::string::npos) << e.run.err;
    EXPECT_EQ(e.clears, 0);
    // All three packets are still there, because nothing was erased.
    EXPECT_EQ(e.packetsLeft, 3u);
}

// On a terminal the script modes print the packets and end: no prompt, no wait for Enter.
TEST(ScanlistEndToEnd, ScriptModeOnATerminalDoesNotWait) {
    ScanScenario scenario;
    std::string error;
    ASSERT_TRUE(scan_ParseScenario(kThreePackets, &scenario, &error)) << error;
    ScanSim sim(std::move(scenario));
    sim.start();
    ComLinkDir links;
    links.link(2, sim.slavePath());
    PtyPair terminal;
    const std::string tty = terminal.slavePath();
    // Nothing is ever typed on the terminal: a program that waited would be ended by timeout.
    std::string cmd = "COM_PORT_DIR=" + links.path() + " timeout 20 " + SCANLIST_EXE + " --json <" +
                      tty + " >" + tty + " 2>&1";
    // Both standard input and standard output are the terminal, and nothing is ever typed on it. A
    // program that waited would be ended by timeout with a status other than 0.
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string shown = terminal.readSome(2000);
    // Reads on until the terminal stays quiet for 200 ms, so that all output is collected.
    for (std::string more; !(more = terminal.readSome(200)).empty();) shown += more;
    EXPECT_EQ(shown.find("Press return"), std::string::npos) << shown;
    // The first record is the very first thing shown; nothing is printed before it.
    EXPECT_EQ(shown.rfind(R"({"index":1,"code":4,)", 0), 0u) << shown;
    EXPECT_NE(shown.find(R"("index":3)"), std::string::npos) << shown;
}

// A library from another hand, built without ksl7.h and dropped in by its file name: scanlist
// prints the fixed scanner it answers as the table has it, the table the Windows lane holds
// scanlist.exe to as well.
TEST(ScanlistDropIn, PrintsTheFixedScannerOfAnotherLibrary) {
    // Only the library directory changes, and the whole output must equal the table file.
    ProcessRun r = runScanlist(std::string("LD_LIBRARY_PATH=") + KSL7_FIXED_DIR);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, readFile(KSL7_FIXED_TABLE));
}

TEST(ScanlistEndToEnd, NoPortEndsWithExitCode1) {
    // An empty link folder means COM2 does not exist.
    ComLinkDir links;  // empty: there is no COM2
    ProcessRun r = runScanlist("COM_PORT_DIR=" + links.path());
    EXPECT_EQ(r.exitCode, 1);
    // The run ends on the error line, with no newline and no prompt.
    EXPECT_EQ(r.out, "Comm port not initialized.\r\nError Status:-6");
}

// A port the user may not open: the same result, and a line that says why and what to do.
TEST(ScanlistEndToEnd, PermissionDeniedNamesTheDialoutGroup) {
    DeniedComPort port(2);
    // commandPrefix runs scanlist with rights that may not open the port.
    ProcessRun r = runScanlist("COM_PORT_DIR=" + port.dir(), "", DeniedComPort::commandPrefix());
    EXPECT_EQ(r.exitCode, 1);
    // printPermissionHint adds the hint after "\r\n" on standard output. Standard error is a file
    // here, not a terminal, so sayWhy's line gets no leading "\n".
    EXPECT_EQ(r.out, "Comm port not initialized.\r\nError Status:-6\r\n" + port.path() +
                         ": permission denied; serial ports need membership of the dialout group");
    // Standard error names the port, as the user knows it and by its path.
    EXPECT_EQ(r.err, "scanlist: COM2 (" + port.path() +
                         "): permission denied; serial ports need membership of the dialout "
                         "group\n");
}

}  // namespace
