// modemburn-cli --check: the image alone, as a run takes it, with no port.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "process_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One record ":LLAAAATT<data>CC".
std::string rec(int type, int address, const std::vector<int>& data) {
    // The checksum sums the count byte, both address bytes, the type and every data byte, then
    // takes the two's complement of the low byte: rec(0, 0, {0x5A}) sums 1 + 0x5A = 0x5B and ends
    // with 0xA5.
    int sum = static_cast<int>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    char head[16];
    // Only the low 16 bits go in the record; higher address bits need a type 4 record before it.
    std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<int>(data.size()),
                  address & 0xFFFF, type);
    std::string line = head;
    for (int b : data) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
        sum += b;
    }
    // Room for two hex digits, the newline and the terminating NUL.
    char check[4];
    std::snprintf(check, sizeof check, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + check;
}

// Bytes follow (i * 7 + seed) & 0xFF, so two seeds give different bytes at the same index:
// pattern(16, 5) starts 5, 12 and pattern(8, 9) starts 9, 16.
std::vector<int> pattern(int count, int seed = 1) {
    std::vector<int> data(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) data[static_cast<std::size_t>(i)] = (i * 7 + seed) & 0xFF;
    return data;
}

// End-of-file record: no data, type 1, checksum 0x100 - 1 = 0xFF.
const std::string kEnd = ":00000001FF\n";

class CliCheck : public ::testing::Test {
  protected:
    // The random seed and the test name keep each test's folder apart from other tests and other
    // runs; TearDown removes it whole.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("cli_check_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& text) {
        const std::string path = (dir_ / name).string();
        // Binary mode keeps each "\n" one byte, so the file's size equals text.size(), as the size
        // assertions expect.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Runs the program with COM ports that lead nowhere: --check must never reach for one.
    ProcessRun check(std::vector<std::string> args) {
        ProcessOptions options;
        // The port folder is a path this fixture never creates, so any port the program looked for
        // would be missing.
        options.env.push_back("COM_PORT_DIR=" + (dir_ / "no-ports").string());
        return runProcess(CLI_PROGRAM, args, options);
    }

    fs::path dir_;
};

// The protocol minimum as docs/performance.md defines it, worked out here on its own: every byte
// at 10 bits (the handshake's 15 at 19200), and 2.04 s of pauses.
double minimumSeconds(const std::vector<int>& blockLengths, int rate, bool bootCode) {
    // Each block adds 17 bytes plus its data; five 128-byte blocks give 8 + 5 * 145 = 733 bytes,
    // 741 with -b, so at 9600 the minimum is 0.0078 + 0.7635 + 2.04 = 2.811 s.
    long loader = 8;  // "ATFLEND\r"
    for (int length : blockLengths) loader += 6 + 1 + 5 + length + 1 + 4;
    if (bootCode) loader += 4 + 4;  // "ATN\r" and its "OK\r\n"
    return 15.0 * 10 / 19200 + static_cast<double>(loader) * 10 / rate + 2.04;
}

TEST_F(CliCheck, AnImageThatGoesBackIsDescribedAsARunCutsIt) {
    // Written backwards: 16 bytes at 0, 32 bytes across the first sector boundary, two records
    // that overlap at 0x1000 with the same 8 bytes, one byte in sector 8 (behind a linear base).
    const std::vector<int> at1000 = pattern(16, 5);
    // The last 8 bytes of at1000 again, at 0x1008 to 0x100F, then 8 new bytes: 0x1000 to 0x1017
    // holds 24 bytes, 8 of them repeated.
    std::vector<int> again(at1000.begin() + 8, at1000.end());
    for (int b : pattern(8, 9)) again.push_back(b);
    // The first type 4 record moves the base to 0x20000 (131072) for the single 0x5A; the second
    // returns it to 0. The 32 bytes at 0x3FF0 cover 16368 to 16399.
    const std::string text = rec(4, 0, {0, 2}) + rec(0, 0, {0x5A}) + rec(4, 0, {0, 0}) +
                             rec(0, 0x3FF0, pattern(32)) + rec(0, 0x1008, again) +
                             rec(0, 0x1000, at1000) + rec(0, 0, pattern(16)) + kEnd;
    const std::string path = write("back.hex", text);
    // Each -b setting is checked, since the boot step adds 8 bytes to the minimum.
    for (const bool boot : {false, true}) {
        SCOPED_TRACE(boot ? "-b" : "no -b");
        std::vector<std::string> args{"--check", "-f", path, "--json", "-r", "9600"};
        if (boot) args.push_back("-b");
        const ProcessRun run = check(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const json j = json::parse(run.out);
        EXPECT_EQ(j["event"], "check");
        EXPECT_EQ(j["usable"], true);
        EXPECT_EQ(j["image"]["size"], text.size());
        EXPECT_EQ(j["data_bytes"], 16 + 24 + 32 + 1);
        EXPECT_EQ(j["repeated_bytes"], 8);
        EXPECT_EQ(j["ranges"], json::parse("[[0,15],[4096,4119],[16368,16399],[131072,131072]]"));
        // Blocks: 0 (128), 0x1000 (128), 0x3F80 up to the sector's end (128), 0x4000 (128),
        // 0x20000 (128); sectors 0, 1 and 8.
        EXPECT_EQ(j["blocks"], 5);
        EXPECT_EQ(j["sectors"], 3);
        EXPECT_EQ(j["order"], "address");
        // Five blocks of 128 bytes each, as the comment above the block count lists them.
        const std::vector<int> blocks(5, 128);
        // The tolerance of 0.0006 s leaves room for rounding in the reported numbers.
        for (const int rate : {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
            EXPECT_NEAR(j["minimum_seconds"][std::to_string(rate)].get<double>(),
                        minimumSeconds(blocks, rate, boot), 0.0006)
                << rate;
    }
}

// A station's settings file beside --check: its image is checked (relative to the file), the
// keys that name ports or only matter to an update are set aside, and the file's -b counts.
TEST_F(CliCheck, AStationsFileChecksItsImage) {
    // The image is named relative to the settings file, which sits in the same folder.
    write("fw.hex", rec(0, 0, pattern(16)) + kEnd);
    const std::string config = write("line1.conf",
                                     "station = true\nports = 1,2\nboot = true\n"
                                     "image = fw.hex\nlog = line1.jsonl\n");
    const ProcessRun run = check({"--check", "--config", config, "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json j = json::parse(run.out);
    EXPECT_EQ(j["usable"], true);
    EXPECT_EQ(j["image"]["path"], (dir_ / "fw.hex").string()) << j;
    // The log key is set aside under --check, so no log file may appear.
    EXPECT_FALSE(fs::exists(dir_ / "line1.jsonl"));
    const ProcessRun withB = check({"--check", "-f", (dir_ / "fw.hex").string(), "-b", "--json"});
    ASSERT_EQ(withB.exitCode, 0) << withB.err;
    // The file's boot = true must give the same minimum times as -b on the command line.
    EXPECT_EQ(j["minimum_seconds"], json::parse(withB.out)["minimum_seconds"]);
    // The misspelt image sits on the file's second line, which the error must name as file:2.
    const std::string typo = write("typo.conf", "ports = 1\nimage = fw.hx\n");
    const ProcessRun missing = check({"--check", "--config", typo});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find(typo + ":2: cannot use the image"), std::string::npos)
        << missing.err;
}

TEST_F(CliCheck, TheSampleImageInTextAndJson) {
    const std::string sample = std::string(KIT_SOURCE_DIR) + "/samples/firmware/demo-firmware.hex";
    // sha256sum prints the 64 hex digits of the digest first, then the file name.
    const ProcessRun sums = runProcess("/usr/bin/sha256sum", {sample});
    ASSERT_EQ(sums.exitCode, 0);
    const std::string sha = sums.out.substr(0, 64);

    const ProcessRun jsonRun = check({"--check", "-f", sample, "--json"});
    ASSERT_EQ(jsonRun.exitCode, 0) << jsonRun.err;
    // With --json nothing goes to stderr, and stdout holds one JSON object.
    EXPECT_TRUE(jsonRun.err.empty()) << jsonRun.err;
    const json j = json::parse(jsonRun.out);  // one object, nothing else
    EXPECT_EQ(j["sha256"], sha);
    EXPECT_EQ(j["order"], "file");
    EXPECT_EQ(j["problem"], "");
    EXPECT_TRUE(j["line"].is_null());
    int64_t rangeBytes = 0;
    // Ranges are inclusive: [0,15] holds 15 - 0 + 1 = 16 bytes.
    for (const auto& r : j["ranges"]) rangeBytes += r[1].get<int64_t>() - r[0].get<int64_t>() + 1;
    EXPECT_EQ(j["data_bytes"], rangeBytes);
    EXPECT_GT(j["blocks"].get<int>(), 0);

    const ProcessRun textRun = check({"-f", sample, "--check"});
    ASSERT_EQ(textRun.exitCode, 0) << textRun.err;
    EXPECT_EQ(j["image"]["size"], fs::file_size(sample));
    EXPECT_TRUE(contains(textRun.out, "size: " + std::to_string(fs::file_size(sample)) + "\n"))
        << textRun.out;
    EXPECT_EQ(j["repeated_bytes"], 0);
    EXPECT_TRUE(contains(textRun.out, "repeated_bytes: 0\n")) << textRun.out;
    EXPECT_TRUE(contains(textRun.out, "sha256: " + sha + "\n")) << textRun.out;
    EXPECT_TRUE(contains(textRun.out, "blocks: " + std::to_string(j["blocks"].get<int>()) + "\n"));
    EXPECT_TRUE(contains(textRun.out, "order: file\n"));
    EXPECT_TRUE(contains(textRun.out, "data_bytes: " + std::to_string(rangeBytes) + "\n"));
    EXPECT_TRUE(contains(textRun.out, "  115200: ")) << textRun.out;
}

// The sample with a record added before its extended-address record (line 3329): records that
// give 0x0010 other bytes than line 2 make a file with no single meaning, refused with both
// lines; the same bytes again are the same image, and counted.
TEST_F(CliCheck, RecordsThatDisagreeAreRefusedWithBothLines) {
    std::ifstream in(std::string(KIT_SOURCE_DIR) + "/samples/firmware/demo-firmware.hex",
                     std::ios::binary);
    const std::string sample((std::istreambuf_iterator<char>(in)), {});
    std::size_t at = 0;
    for (int line = 1; line < 3329; ++line) at = sample.find('\n', at) + 1;
    ASSERT_EQ(sample.compare(at, 9, ":02000004"), 0) << "line 3329 is no longer the base record";
    const std::size_t second = sample.find('\n') + 1;
    // lineTwo keeps its newline, so it can be inserted as a whole line.
    const std::string lineTwo = sample.substr(second, sample.find('\n', second) + 1 - second);

    const std::string overlap =
        write("overlap.hex",
              sample.substr(0, at) + rec(0, 0x10, std::vector<int>(16, 0xAA)) + sample.substr(at));
    const char* says = "line 3329 writes 0x0010 as 0xAA; line 2 wrote 0x6D there";
    const ProcessRun text = check({"--check", "-f", overlap});
    EXPECT_EQ(text.exitCode, 2);
    EXPECT_TRUE(text.out.empty()) << text.out;
    EXPECT_TRUE(contains(text.err, "bad image " + overlap + ": " + says)) << text.err;
    const ProcessRun jsonRun = check({"--check", "-f", overlap, "--json"});
    EXPECT_EQ(jsonRun.exitCode, 2);
    const json j = json::parse(jsonRun.out);
    EXPECT_EQ(j["usable"], false);
    EXPECT_EQ(j["line"], 3329);
    EXPECT_TRUE(j["column"].is_null());
    EXPECT_EQ(j["reason"], "two records give one address different bytes");
    EXPECT_TRUE(contains(j["problem"].get<std::string>(), says)) << j["problem"];
    // An unusable image reports no repeat count at all, not zero.
    EXPECT_TRUE(j["repeated_bytes"].is_null());

    const std::string repeat =
        write("repeat.hex", sample.substr(0, at) + lineTwo + sample.substr(at));
    const ProcessRun same = check({"--check", "-f", repeat});
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_TRUE(contains(same.out, "repeated_bytes: 16\n")) << same.out;
    EXPECT_TRUE(contains(same.out, "order: address\n")) << same.out;
    const ProcessRun sameJson = check({"--check", "-f", repeat, "--json"});
    EXPECT_EQ(json::parse(sameJson.out)["repeated_bytes"], 16);
}

// A rate no loader agrees is refused before the image is read, as a run refuses it.
TEST_F(CliCheck, AnUnknownRateIsRefusedAsARunRefusesIt) {
    const std::string path = write("good.hex", rec(0, 0, pattern(16)) + kEnd);
    // Both a number no loader agrees and an empty value; *rate picks the message expected for
    // each.
    for (const char* rate : {"12345", ""}) {
        SCOPED_TRACE(rate);
        const ProcessRun text = check({"--check", "-f", path, "-r", rate});
        EXPECT_EQ(text.exitCode, 2);
        EXPECT_TRUE(text.out.empty()) << text.out;
        EXPECT_TRUE(contains(text.err, *rate ? "unsupported rate \"12345\"" : "empty rate"))
            << text.err;
        const ProcessRun jsonRun = check({"--check", "-f", path, "-r", rate, "--json"});
        EXPECT_EQ(jsonRun.exitCode, 2);
        EXPECT_EQ(json::parse(jsonRun.out)["event"], "usage_error");
    }
    // A supported rate with the same image passes, so the refusals above come from the rate alone.
    EXPECT_EQ(check({"--check", "-f", path, "-r", "115200"}).exitCode, 0);
}

// A bad image ends 2 with the checker's line and reason, as a run refuses it.
TEST_F(CliCheck, BadImagesEndTwoWithTheCheckersLineAndReason) {
    const std::string good = rec(0, 0, pattern(16)) + rec(0, 16, pattern(16));
    std::string wrongSum = rec(0, 32, pattern(16));
    std::string notHex = rec(0, 32, pattern(16));
    // Characters 9 and 10 are the first data byte, after the nine of ":LLAAAATT"; the error names
    // column 10.
    notHex.replace(9, 2, "ZZ");
    // The character before the newline is the checksum's low digit; changing it breaks the sum.
    wrongSum[wrongSum.size() - 2] = wrongSum[wrongSum.size() - 2] == '0' ? '1' : '0';
    const struct {
        const char* name;
        std::string text;
        const char* says;
        int line;
    } cases[] = {
        {"checksum", good + wrongSum + kEnd, "line 3: checksum mismatch", 3},
        {"checksum found and expected", good + ":0400000001020304F1\n" + kEnd,
         "line 3: checksum mismatch (found 0xF1, expected 0xF2)", 3},
        {"no end", good, "no end record (the file ends after line 2)", 2},
        {"empty", "", "the file is empty", 0},
        {"not hex", good + notHex + kEnd, "line 3, column 10: not a hex digit", 3},
        {"above 24 bits", rec(4, 0, {1, 0}) + good + kEnd, "above the 24-bit address space", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(std::string(c.name) + ".hex", c.text);
        const ProcessRun text = check({"--check", "-f", path});
        EXPECT_EQ(text.exitCode, 2);
        EXPECT_TRUE(text.out.empty()) << text.out;
        EXPECT_TRUE(contains(text.err, "bad image " + path)) << text.err;
        EXPECT_TRUE(contains(text.err, c.says)) << text.err;
        const ProcessRun jsonRun = check({"--check", "-f", path, "--json"});
        EXPECT_EQ(jsonRun.exitCode, 2);
        const json j = json::parse(jsonRun.out);
        EXPECT_EQ(j["usable"], false);
        // A line of 0 stands for a problem with no line, which JSON reports as null.
        if (c.line > 0)
            EXPECT_EQ(j["line"], c.line);
        else
            EXPECT_TRUE(j["line"].is_null());
        EXPECT_TRUE(contains(j["problem"].get<std::string>(), c.says));
        // An unusable image reports no block count at all.
        EXPECT_TRUE(j["blocks"].is_null());
    }
    // No image at all: the host's mistake, as a run says it.
    for (const std::string& path : {(dir_ / "missing.hex").string(), dir_.string()}) {
        const ProcessRun run = check({"--check", "-f", path, "--json"});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(json::parse(run.out)["event"], "usage_error");
        EXPECT_TRUE(contains(run.err, "cannot use the image")) << run.err;
    }
}

}  // namespace
