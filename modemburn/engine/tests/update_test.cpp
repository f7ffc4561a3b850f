// Whole updates against emulated modems on pseudo-terminals.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "engine_fixture.h"
#include "failure_note.h"
#include "image_copy.h"
#include "job.h"
#include "required_input.h"
#include "serial.h"
#include "update.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts the entries of /proc/self/fd. On Linux these include "." and "..", and also the
// descriptor of the open directory itself. The tests only compare two counts taken the same way,
// so that constant surplus cancels, and any difference means a descriptor was left open or was
// closed.
int openFdCount() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

// Holds what one direct call of upd_UpdatePort gave back: the result code plus the two values it
// reports through pointers.
struct Outcome {
    UpdateResult result;
    // Starts as the requested rate and is passed by address, so a test sees whatever
    // upd_UpdatePort left in it.
    int32_t rate;
    // Starts at -1 so a test can tell a reported address of 0 from one that was never written.
    int32_t lastBlockAddress;
};

// Runs one update synchronously on emulated port com with the image loaded from hex, and log
// receives every progress event through EventLog::callback. The loaded copy is held in a local for
// the whole call, so the pointer passed in stays valid until the call returns.
Outcome update(int com, const std::string& hex, EventLog* log, int32_t rate = 115200,
               uint32_t options = OPT_WIZARD_DEFAULT, bool bootCode = false) {
    char version[24] = "junk";
    Outcome o{UR_RUNNING, rate, -1};
    const ImageCopyPtr image = ImageCopy::load(hex);
    o.result = upd_UpdatePort(comPath(com).c_str(), image.get(), options, false, bootCode, &o.rate,
                              &o.lastBlockAddress, version, EventLog::callback, log);
    return o;
}

std::string readText(const std::string& path) {
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an
    // empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The independent conversion of a HEX file whose image starts at address 0.
std::vector<uint8_t> objcopyImage(const std::string& hex, const std::string& bin) {
    // With --gap-fill 0xff, objcopy fills the holes between records with 0xFF, as erased flash
    // holds. Its binary output begins at the lowest address, hence the image must start at 0. A
    // failing command gives an empty vector, which callers assert against.
    const std::string cmd = "objcopy -I ihex -O binary --gap-fill 0xff '" + hex + "' '" + bin + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    const std::string bytes = readText(bin);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// One record line (type 00 or 04) with its checksum.
std::string hexRecord(int type, uint16_t offset, const std::vector<uint8_t>& data) {
    // Each format writes at most six characters plus the terminator, so eight bytes fit all three.
    char buf[8];
    // The checksum is the two's complement of the byte sum of the count, both address bytes, the
    // type and the data. For type 00 at 0x0000 with C3 00 01 the sum is 3 + 0xC3 + 0x01 = 0xC7,
    // and 0x100 - 0xC7 gives 0x39, so the line is ":03000000C3000139".
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) +
                   static_cast<unsigned>(type);
    std::snprintf(buf, sizeof buf, ":%02X", static_cast<unsigned>(data.size()));
    std::string line = buf;
    std::snprintf(buf, sizeof buf, "%04X%02X", offset, type);
    line += buf;
    for (uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum += b;
    }
    // The outer mask turns a sum whose low byte is 0 into 00 rather than 0x100. For the end record
    // the sum is 1, giving FF.
    std::snprintf(buf, sizeof buf, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + buf;
}

// The fixture holds one emulated modem bench, one event log, and the image that contiguousImage
// fills. Tests later compare the flash against that image.
class UpdateTest : public ::testing::Test {
  protected:
    // Writes an image of count pseudo-random bytes from address 0 and returns its HEX path.
    std::string contiguousImage(uint32_t count, uint32_t seed) {
        // Adds to the fixture's image rather than a local one, so a test that calls this can
        // compare the flash with image afterwards.
        addBytes(&image, 0, count, seed);
        const std::string hex = bench.hexPath("image.hex");
        writeHexFile(hex, image);
        return hex;
    }

    ModemBench bench;
    EventLog log;
    ImageBytes image;
};

TEST_F(UpdateTest, FlashedImageEqualsTheHexImage) {
    // This local image shadows the fixture's, so flashHolds below checks these four ranges.
    ImageBytes image;
    addBytes(&image, 0x0000, 10000, 1);
    addBytes(&image, 0x3FF0, 40, 2);    // across a 16 KB boundary
    addBytes(&image, 0x5000, 300, 3);   // after a gap
    addBytes(&image, 0x10010, 200, 4);  // above 64 KiB
    const std::string hex = bench.hexPath("image.hex");
    writeHexFile(hex, image);
    bench.add(1);
    ASSERT_TRUE(bench.start()) << bench.sim.error();

    Outcome o = update(1, hex, &log);
    ASSERT_EQ(o.result, UR_SUCCESS);
    ModemPortReport r = bench.settled(1);
    EXPECT_TRUE(flashHolds(r.flash, image));
    EXPECT_TRUE(r.violations.empty()) << r.violations.front();
    EXPECT_EQ(r.ends, 1);
    // The highest bytes, 0x10010 to 0x100D7, lie in the block that starts at 0x10000, so that is
    // the last block reported.
    EXPECT_EQ(o.lastBlockAddress, 0x10000);
    EXPECT_EQ(o.rate, 115200);
    EXPECT_EQ(log.count(PE_PROGRAM_DONE), 1);
    EXPECT_EQ(log.events.back().argument, 100);
}

TEST_F(UpdateTest, MatchesAnIndependentConversionOfARealWorldFile) {
    const char* file = "shared/hexfiles/holes_flash_0xff_10240B.hex";
    std::string source = std::string(KIT_SOURCE_DIR) + "/../" + file;
    // The probe only checks that the file can be opened before objcopy and the update read it.
    std::ifstream probe(source);
    KIT_REQUIRE_INPUT(probe.good(), source);
    const std::string bin = bench.hexPath("oracle.bin");
    // The oracle is objcopy's reading of the same file, independent of the engine's own parser.
    std::string cmd = "objcopy -I ihex -O binary --gap-fill 0xff '" + source + "' '" + bin + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(bin, std::ios::binary);
    std::vector<uint8_t> oracle((std::istreambuf_iterator<char>(in)), {});
    bench.add(1);
    ASSERT_TRUE(bench.start());

    ASSERT_EQ(update(1, source, &log).result, UR_SUCCESS);
    std::vector<uint8_t> flash = bench.flash(1);
    // The flash may be longer than the oracle but never shorter; only the common prefix is
    // compared.
    ASSERT_GE(flash.size(), oracle.size());
    flash.resize(oracle.size());  // the flash ends on a 128-byte boundary, the oracle does not
    EXPECT_TRUE(flash == oracle);
}

TEST_F(UpdateTest, FourJobsAtOnce) {
    const std::string hex = contiguousImage(20000, 7);
    for (int com = 1; com <= 4; ++com) bench.add(com);
    ASSERT_TRUE(bench.start());
    // Jobs are held through unique_ptr, so each PortJob keeps its address while the vector grows.
    std::vector<std::unique_ptr<PortJob>> jobs;
    for (int com = 1; com <= 4; ++com) {
        jobs.push_back(std::make_unique<PortJob>());
        job_Init(jobs.back().get(), comPath(com).c_str(), 115200);
        ASSERT_EQ(
            job_Start(jobs.back().get(), ImageCopy::load(hex), OPT_WIZARD_DEFAULT, false, false),
            1);
    }
    // All four jobs are started before any wait, so the four transfers overlap.
    for (auto& job : jobs) job_Wait(job.get());
    for (int com = 1; com <= 4; ++com) {
        EXPECT_EQ(job_Result(jobs[com - 1].get()), UR_SUCCESS) << "COM" << com;
        // Each port is compared against the fixture's image, which contiguousImage filled.
        EXPECT_TRUE(flashHolds(bench.flash(com), image)) << "COM" << com;
        JobSnapshot s = job_Snapshot(jobs[com - 1].get());
        EXPECT_STREQ(s.statusText, "Programming Done");
        EXPECT_EQ(s.progress, 100);
    }
}

TEST_F(UpdateTest, RefusedTwiceThenAcceptedSendsTheSameBytesThreeTimes) {
    const std::string hex = contiguousImage(300, 5);
    ModemPortOptions opt;
    // refuse is indexed by block number from 1; in the failure-detail cases, block 2 is the one at
    // 0x1000. Here the only block is refused twice.
    opt.refuse[1] = 2;
    bench.add(1, opt);
    ASSERT_TRUE(bench.start());

    ASSERT_EQ(update(1, hex, &log).result, UR_SUCCESS);
    ModemPortReport r = bench.settled(1);
    // Two refusals and one acceptance make three attempts. Each attempt is checked against the
    // first, so every retry must resend the same bytes and checksum.
    ASSERT_EQ(r.attempts.size(), 3u);
    for (const auto& a : r.attempts) {
        EXPECT_EQ(a.length, 384);  // 300 bytes rounded up to 128
        EXPECT_EQ(a.data, r.attempts[0].data);
        EXPECT_EQ(a.checksum, r.attempts[0].checksum);
    }
    EXPECT_EQ(log.count(PE_BLOCK_REJECTED), 2);
    EXPECT_EQ(log.count(PE_BLOCK_DONE), 1);
    EXPECT_TRUE(flashHolds(r.flash, image));
}

TEST_F(UpdateTest, ThreeRefusalsFailWithoutTheEndCommand) {
    const std::string hex = contiguousImage(300, 5);
    ModemPortOptions opt;
    // A third refusal of the only block ends the update with UR_VERIFY_FAILED, and no end command
    // is sent.
    opt.refuse[1] = 3;
    bench.add(1, opt);
    ASSERT_TRUE(bench.start());

    EXPECT_EQ(update(1, hex, &log).result, UR_VERIFY_FAILED);
    EXPECT_EQ(log.count(PE_BLOCK_REJECTED), 3);
    EXPECT_EQ(bench.settled(1).ends, 0);
}

// The pauses as the modem saw them. A byte is never read before the host wrote it, and the host
// cannot write the header before the go-ahead went out: so the time from the go-ahead to the
// byte after the k-th piece is at least k pauses, however late the emulator read anything.
// Inside a piece the bytes come in one write; a gap of half a pause there is a pause in the
// wrong place.
TEST_F(UpdateTest, PacedWritesPauseBetween256BytePieces) {
    // With pieces of 256 bytes, the 4096-byte block has 16 pieces.
    constexpr int kPiece = 256;
    constexpr int kPauseMs = 20;
    const std::string hex = contiguousImage(4096, 9);
    bench.add(1);
    ASSERT_TRUE(bench.start());

    ASSERT_EQ(update(1, hex, &log, 115200, OPT_WIZARD_DEFAULT | OPT_PACED_WRITE).result,
              UR_SUCCESS);
    const ModemPortReport r = bench.settled(1);
    EXPECT_TRUE(flashHolds(r.flash, image));
    ASSERT_EQ(r.attempts.size(), 1u);
    const ModemBlockAttempt& block = r.attempts[0];
    ASSERT_EQ(block.length, 4096);
    ASSERT_FALSE(block.arrivals.empty());
    ASSERT_EQ(block.arrivals.front().offset, 0);
    // When the byte at each offset (the checksum at the block's length) was read.
    std::vector<int64_t> readAt(static_cast<std::size_t>(block.length) + 1);
    // Each arrival covers the offsets up to the next arrival's offset; the last one runs up to and
    // including the checksum at block.length. For arrivals at offsets 0 and 256 read at 5 ms and
    // 30 ms, readAt[0..255] is 5 and readAt[256..4096] is 30.
    for (std::size_t i = 0; i < block.arrivals.size(); ++i) {
        const int to =
            i + 1 < block.arrivals.size() ? block.arrivals[i + 1].offset : block.length + 1;
        for (int o = block.arrivals[i].offset; o < to; ++o)
            readAt[static_cast<std::size_t>(o)] = block.arrivals[i].ms;
    }
    // For k = 16 the offset is 4096, which is the checksum that follows the last piece, so even
    // the final pause is checked.
    for (int k = 1; k * kPiece <= block.length; ++k)
        EXPECT_GE(readAt[static_cast<std::size_t>(k * kPiece)] - block.goAheadMs, k * kPauseMs)
            << "the byte after piece " << k << " came sooner after the go-ahead than " << k
            << " pauses";
    std::string pausedInside;
    // Gaps at multiples of 256 are the intended pauses and are skipped. Any other gap of 10 ms or
    // more is collected, so a failure lists all of them at once.
    for (int o = 1; o < block.length; ++o) {
        const int64_t gap =
            readAt[static_cast<std::size_t>(o)] - readAt[static_cast<std::size_t>(o - 1)];
        if (o % kPiece != 0 && gap >= kPauseMs / 2)
            pausedInside += " " + std::to_string(gap) + " ms before " + std::to_string(o) + ";";
    }
    EXPECT_EQ(pausedInside, "") << "gaps inside a piece";
}

TEST_F(UpdateTest, EndRecordAloneSendsOnlyTheEndCommand) {
    const std::string hex = bench.hexPath("empty.hex");
    // An empty ImageBytes gives a file that holds only the end record.
    writeHexFile(hex, {});
    bench.add(1);
    ASSERT_TRUE(bench.start());
    Outcome o = update(1, hex, &log);
    EXPECT_EQ(o.result, UR_SUCCESS);
    // lastBlockAddress is set to 0, replacing the starting -1, although no block is offered.
    EXPECT_EQ(o.lastBlockAddress, 0);
    ModemPortReport r = bench.settled(1);
    EXPECT_TRUE(r.attempts.empty());
    EXPECT_EQ(r.ends, 1);
}

// A bad image is refused whole before the first byte: the port opens (so a missing port still
// says so) and closes again with nothing sent, wherever the fault lies.
TEST_F(UpdateTest, BadImageSendsNoByte) {
    ImageBytes image;
    addBytes(&image, 0, 16000, 3);  // 1000 records: blocks of every sector before the fault
    const std::string good = bench.hexPath("good.hex");
    writeHexFile(good, image);
    const std::string text = readText(good);
    auto lineStart = [&](int line) {
        std::size_t at = 0;
        for (int i = 1; i < line; ++i) at = text.find('\n', at) + 1;
        return at;
    };
    // Swaps one whole line, including its newline, for with, so with must carry its own newline.
    auto replaceLine = [&](int line, const std::string& with) {
        const std::size_t at = lineStart(line), end = text.find('\n', at) + 1;
        return text.substr(0, at) + with + text.substr(end);
    };
    std::string badSum = text.substr(lineStart(1000), lineStart(1001) - lineStart(1000));
    // Flips the last checksum digit, just before the newline: '0' becomes '1' and any other digit
    // becomes '0'. Either way the digit changes, so the checksum no longer matches.
    badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
    // Before the end record, a record that gives 0x0010 another byte than line 2 gave it.
    const auto other = static_cast<uint8_t>(~image.at(0x10));
    char overlap[32], disagree[80];
    // Replaces the end record with a one-byte record at 0x0010 followed by a new end record. Its
    // checksum sums the count 1, the address byte 0x10 and the data byte; the address high byte
    // and the type are both 0.
    std::snprintf(overlap, sizeof overlap, ":01001000%02X%02X\n:00000001FF\n", other,
                  (0x100 - ((0x01 + 0x10 + other) & 0xFF)) & 0xFF);
    std::snprintf(disagree, sizeof disagree,
                  "line 1001 writes 0x0010 as 0x%02X; line 2 wrote 0x%02X there", other,
                  image.at(0x10));
    // Each case changes the good file in one place. The type 04 record sets the upper address to
    // 0x0100, so the data after it lands at 0x01000000. Its checksum is 0x100 - (2 + 4 + 1) =
    // 0xF9, as is 0x100 - 7 for the type 07 line.
    const struct {
        const char* name;
        std::string text;
        const char* detail;
    } cases[] = {
        {"checksum on line 1000", replaceLine(1000, badSum), "line 1000: checksum mismatch"},
        {"blank line before the end", replaceLine(1001, "\n"), "line 1001: blank line"},
        {"not a hex digit on line 2", replaceLine(2, ":10001000ZZ\n"), "not a hex digit"},
        {"unknown record type", replaceLine(500, ":00000007F9\n"), "line 500: unknown record type"},
        {"no end record", text.substr(0, lineStart(1001)), "no end record"},
        {"records that disagree", replaceLine(1001, overlap), disagree},
        {"above 24 bits", replaceLine(700, ":020000040100F9\n"),
         "line 700: above the 24-bit address space"},
    };
    // One emulated port per case, COM1 to COM7, so no case sees bytes left over from another.
    for (int com = 1; com <= static_cast<int>(std::size(cases)); ++com) bench.add(com);
    ASSERT_TRUE(bench.start());
    int com = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++com;
        const std::string hex = bench.hexPath((std::to_string(com) + ".hex").c_str());
        std::ofstream(hex, std::ios::binary) << c.text;
        PortJob job;
        job_Init(&job, comPath(com).c_str(), 115200);
        // job_Start returns 1 even for a bad image; the refusal shows only in the result after
        // job_Wait.
        ASSERT_EQ(job_Start(&job, ImageCopy::load(hex), OPT_WIZARD_DEFAULT, false, false), 1);
        job_Wait(&job);
        EXPECT_EQ(job_Result(&job), UR_BAD_HEX);
        EXPECT_NE(std::string(job_FailureDetail(&job)).find(c.detail), std::string::npos)
            << job_FailureDetail(&job);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // bytes in flight land
        const ModemPortReport r = bench.sim.report(com);
        // Zero bytes received, not just zero block attempts, shows that nothing was written before
        // the image was rejected.
        EXPECT_EQ(r.bytesReceived, 0u) << r.log;
        EXPECT_TRUE(r.attempts.empty());
        EXPECT_EQ(r.ends, 0);
    }
    // The port comes first: a missing one says so, whatever the image.
    PortJob missing;
    // COM99 was never added, and 1.hex is the bad-checksum case, so the failed port open is
    // reported instead of the bad image.
    job_Init(&missing, comPath(99).c_str(), 115200);
    ASSERT_EQ(job_Start(&missing, ImageCopy::load(bench.hexPath("1.hex")), OPT_WIZARD_DEFAULT,
                        false, false),
              1);
    job_Wait(&missing);
    EXPECT_EQ(job_Result(&missing), UR_PORT_OPEN_FAILED);
}

TEST_F(UpdateTest, MissingGoAheadTimesOut) {
    const std::string hex = contiguousImage(5000, 3);
    ModemPortOptions opt;
    // Blocks are numbered from 1: block 1 goes through, and block 2 never gets its go-ahead.
    opt.noGoAheadBlock = 2;
    bench.add(1, opt);
    ASSERT_TRUE(bench.start());
    auto t = Clock::now();
    EXPECT_EQ(update(1, hex, &log).result, UR_TIMEOUT);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    // The time-out must end the update in under 16 seconds.
    EXPECT_LT(ms, 16000);
    EXPECT_EQ(log.count(PE_NO_GO_AHEAD), 1);
    // No end command is sent after a time-out.
    EXPECT_EQ(bench.settled(1).ends, 0);
}

TEST_F(UpdateTest, NoiseBeforeTheGoAheadIsSkipped) {
    const std::string hex = contiguousImage(5000, 3);
    ModemPortOptions opt;
    // These bytes arrive before the go-ahead, with echo on, and the update must skip past them.
    opt.noiseBeforeGo = "ATFLP\r\n\x01zz";
    opt.echo = true;
    bench.add(1, opt);
    ASSERT_TRUE(bench.start());
    EXPECT_EQ(update(1, hex, &log).result, UR_SUCCESS);
    EXPECT_TRUE(flashHolds(bench.flash(1), image));
}

TEST_F(UpdateTest, PortVanishingMidBlockEndsTheJobWhileOthersGoOn) {
    const std::string hex = contiguousImage(12000, 3);
    ModemPortOptions vanish;
    // Port 1 vanishes during block 2, while port 2 runs normally with the same image.
    vanish.vanishBlock = 2;
    bench.add(1, vanish);
    bench.add(2);
    ASSERT_TRUE(bench.start());
    PortJob lost, kept;
    job_Init(&lost, comPath(1).c_str(), 115200);
    job_Init(&kept, comPath(2).c_str(), 115200);
    auto t = Clock::now();
    job_Start(&lost, ImageCopy::load(hex), OPT_WIZARD_DEFAULT, false, false);
    job_Start(&kept, ImageCopy::load(hex), OPT_WIZARD_DEFAULT, false, false);
    // The time is taken when the lost job ends, before waiting for the kept one, so ms measures
    // only the failing job.
    job_Wait(&lost);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    job_Wait(&kept);
    EXPECT_NE(job_Result(&lost), UR_SUCCESS);
    // Any result other than success is accepted, as long as the job has ended.
    EXPECT_NE(job_Result(&lost), UR_RUNNING);
    EXPECT_LT(ms, 35000) << "within the protocol's time-outs";
    EXPECT_EQ(job_Result(&kept), UR_SUCCESS);
    EXPECT_TRUE(flashHolds(bench.flash(2), image));
    EXPECT_EQ(job_Snapshot(&lost).blocks, 1) << "the first block was acknowledged";
    EXPECT_EQ(job_Snapshot(&kept).blocks, 3) << "12000 bytes are three blocks";
}

TEST_F(UpdateTest, StopAtProgramStartClosesPortAndFile) {
    const std::string hex = contiguousImage(300, 5);
    bench.add(1);
    ASSERT_TRUE(bench.start());
    // The baseline is taken after the bench started, so descriptors the bench holds count on both
    // sides.
    const int before = openFdCount();
    // The log stops the run at PE_PROGRAM_START, which the update reports as UR_ABORTED.
    log.stopAtType = PE_PROGRAM_START;
    EXPECT_EQ(update(1, hex, &log).result, UR_ABORTED);
    // An equal count afterwards shows the port and the image file were both closed on the abort
    // path.
    EXPECT_EQ(openFdCount(), before);
    SerialPort again;
    EXPECT_EQ(urs_OpenPort(&again, comPath(1).c_str()), URS_SUCCESS) << "the port was released";
    urs_ClosePort(&again);
}

TEST_F(UpdateTest, MissingPortGivesSevenWithoutTouchingTheFile) {
    bench.add(1);
    ASSERT_TRUE(bench.start());
    const int before = openFdCount();
    // COM5 was never added, and the image path does not exist. The port fails first, so no event
    // is logged and no descriptor is left behind.
    EXPECT_EQ(update(5, "/nonexistent/image.hex", &log).result, UR_PORT_OPEN_FAILED);
    EXPECT_EQ(openFdCount(), before);
    EXPECT_TRUE(log.events.empty());
}

TEST_F(UpdateTest, MissingFileGivesSixAndReleasesThePort) {
    bench.add(1);
    ASSERT_TRUE(bench.start());
    const int before = openFdCount();
    EXPECT_EQ(update(1, "/nonexistent/image.hex", &log).result, UR_HEX_OPEN_FAILED);
    // A directory is refused as an image that cannot be opened, not as a bad one.
    EXPECT_EQ(update(1, bench.links.path().c_str(), &log).result, UR_HEX_OPEN_FAILED)
        << "a folder is not an image";
    EXPECT_EQ(openFdCount(), before);
    SerialPort again;
    // Reopening COM1 shows both failed runs released it.
    EXPECT_EQ(urs_OpenPort(&again, comPath(1).c_str()), URS_SUCCESS);
    urs_ClosePort(&again);
}

TEST_F(UpdateTest, BusyPortGivesSeven) {
    bench.add(1);
    ASSERT_TRUE(bench.start());
    SerialPort holder;
    // holder keeps COM1 open, so the update cannot open it; since the port comes first, the
    // relative image path does not matter.
    ASSERT_EQ(urs_OpenPort(&holder, comPath(1).c_str()), URS_SUCCESS);
    EXPECT_EQ(update(1, "image.hex", &log).result, UR_PORT_OPEN_FAILED);
    urs_ClosePort(&holder);
}

// ---- Images whose records go back -------------------------------------------------------------

// Flash after an update of the file equals the independent conversion on a loader that erases a
// sector whenever a block enters another one; every page is written once, every sector entered
// once, and the percentages the blocks report never go back and end at 100.
void expectFlashIsTheConversion(ModemBench& bench, int com, const std::string& hex) {
    // The conversion is written next to the HEX file, with ".bin" appended.
    const std::vector<uint8_t> oracle = objcopyImage(hex, hex + ".bin");
    ASSERT_FALSE(oracle.empty());
    EventLog log;
    ASSERT_EQ(update(com, hex, &log).result, UR_SUCCESS);
    ModemPortReport r = bench.settled(com);
    // violations, pagesWrittenAgain and sectorErases come from the emulated loader's report.
    EXPECT_TRUE(r.violations.empty()) << r.violations.front();
    std::vector<uint8_t> flash = r.flash;
    ASSERT_GE(flash.size(), oracle.size());
    // Bytes past the oracle must still read 0xFF, so nothing was written beyond the image.
    for (std::size_t i = oracle.size(); i < flash.size(); ++i)
        ASSERT_EQ(flash[i], 0xFF) << "past the image at 0x" << std::hex << i;
    flash.resize(oracle.size());
    EXPECT_TRUE(flash == oracle);
    EXPECT_EQ(r.pagesWrittenAgain, 0);
    std::set<uint32_t> sectors;
    // Sectors are 16 KiB (0x4000). Every distinct sector a block starts in must have been erased
    // exactly once, so no sector was entered twice.
    for (const ModemBlockAttempt& a : r.attempts) sectors.insert(a.address / 0x4000);
    EXPECT_EQ(r.sectorErases, static_cast<int>(sectors.size())) << "a sector entered twice";
    // At least three sectors, so the check spans more than one change of sector.
    EXPECT_GE(sectors.size(), 3u);
    // last starts at 0, so a run with no PE_BLOCK_DONE would end at 0 and fail the final check.
    int32_t last = 0;
    for (const auto& e : log.events) {
        if (e.type != PE_BLOCK_DONE) continue;
        EXPECT_GE(e.argument, last);
        last = e.argument;
    }
    EXPECT_EQ(last, 100);
}

TEST_F(UpdateTest, ResetVectorWrittenLastReachesTheFlash) {
    // Code from 0x0003 over 40 KB, 16 bytes per record, then the jump at 0x0000.
    ImageBytes code;
    // 0x0003 + 40 KiB is 0xA003, so every offset fits 16 bits without a base record, and the code
    // spans sectors 0 to 2.
    addBytes(&code, 0x0003, 40 * 1024, 11);
    std::string text;
    // Each record takes the next 16 entries or fewer and starts at the first entry's address, so
    // the records start at 0x0003, 0x0013, and so on.
    for (auto it = code.begin(); it != code.end();) {
        const uint32_t start = it->first;
        std::vector<uint8_t> data;
        for (; it != code.end() && data.size() < 16; ++it) data.push_back(it->second);
        text += hexRecord(0, static_cast<uint16_t>(start), data);
    }
    // The reset jump at 0x0000 comes after all other data, followed by the end record. Its
    // checksum is 0x39, from the sum 0xC7.
    text += hexRecord(0, 0x0000, {0xC3, 0x00, 0x01}) + ":00000001FF\n";
    const std::string hex = bench.hexPath("reset_last.hex");
    std::ofstream(hex) << text;
    ModemPortOptions erasing;
    erasing.sectorErase = true;
    bench.add(1, erasing);
    ASSERT_TRUE(bench.start());
    expectFlashIsTheConversion(bench, 1, hex);
}

TEST_F(UpdateTest, ShuffledRecordsReachTheFlash) {
    // Records of 1 to 32 bytes with gaps over three 64 KB pages, each with its base record,
    // written in random order.
    std::mt19937 rng(7);
    // A fresh distribution is built on each call, drawing from the seeded rng, so the file is the
    // same on every run.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<std::string> units;
    uint32_t address = 0;
    // The loop stops below 0x2FF00, so the data stays within the 64 KiB pages 0, 1 and 2.
    while (address < 0x2FF00) {
        // A record is capped at the end of its 64 KiB page, because a 16-bit offset cannot cross
        // it. At 0x1FFF0, a draw of 32 gives 16.
        const uint32_t n =
            std::min<uint32_t>(static_cast<uint32_t>(pick(1, 32)), 0x10000 - (address & 0xFFFF));
        std::vector<uint8_t> data(n);
        for (uint8_t& b : data) b = static_cast<uint8_t>(pick(0, 255));
        // A base record carrying the page number in its low byte is paired with each data record,
        // so after shuffling every record still gets its own page.
        units.push_back(hexRecord(4, 0, {0, static_cast<uint8_t>(address >> 16)}) +
                        hexRecord(0, static_cast<uint16_t>(address), data));
        address += n + static_cast<uint32_t>(pick(0, 200));
    }
    // The same seeded rng shuffles, so the record order is fixed too.
    std::shuffle(units.begin(), units.end(), rng);
    std::string text;
    for (const std::string& u : units) text += u;
    const std::string hex = bench.hexPath("shuffled.hex");
    std::ofstream(hex) << text << ":00000001FF\n";
    ModemPortOptions erasing;
    erasing.sectorErase = true;
    bench.add(1, erasing);
    ASSERT_TRUE(bench.start());
    expectFlashIsTheConversion(bench, 1, hex);
}

// ---- What the front ends are told
// ----------------------------------------------------------------

// Every acknowledged block reports the share of the image's blocks sent by then.
TEST_F(UpdateTest, BlockEventsCarryTheShareOfTheBlocksSent) {
    const std::string hex = contiguousImage(10000, 4);  // blocks of 4096, 4096 and 1920
    bench.add(1);
    ASSERT_TRUE(bench.start());
    // Block 1 of 3 reports 33 and block 2 reports 66, fractions dropped, and block 3 reports 100.
    // The event's data is the block's start address.
    const std::vector<std::pair<int32_t, uintptr_t>> want = {
        {33, 0x0000}, {66, 0x1000}, {100, 0x2000}};

    ASSERT_EQ(update(1, hex, &log).result, UR_SUCCESS);
    std::vector<std::pair<int32_t, uintptr_t>> got;
    for (const auto& e : log.events)
        if (e.type == PE_BLOCK_DONE) got.emplace_back(e.argument, e.data);
    EXPECT_EQ(got, want);

    // The same run through a job: what a front end polls.
    PortJob job;
    job_Init(&job, comPath(1).c_str(), 115200);
    ASSERT_EQ(job_Start(&job, ImageCopy::load(hex), OPT_WIZARD_DEFAULT, false, false), 1);
    std::vector<int32_t> seen;
    // Polls every 2 ms while the job runs. A new value is recorded only when progressCode starts
    // with "P " (rfind at position 0 is a prefix test) and it differs from the last value seen.
    while (job_Result(&job) == UR_RUNNING) {
        const JobSnapshot s = job_Snapshot(&job);
        if (std::string(s.progressCode).rfind("P ", 0) == 0 &&
            (seen.empty() || seen.back() != s.progress))
            seen.push_back(s.progress);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(job_Result(&job), UR_SUCCESS);
    const JobSnapshot end = job_Snapshot(&job);
    EXPECT_STREQ(end.progressCode, "P 100");
    EXPECT_EQ(end.progress, 100);
    // Polling may skip values, but any value seen must be 0 or one of the block shares.
    for (int32_t p : seen)
        EXPECT_TRUE(p == 0 || p == 33 || p == 66 || p == 100) << "progress " << p;
}

// The end command that cannot be written is a time-out, not a success: the modem was never told
// that the image is complete.
TEST_F(UpdateTest, EndCommandThatCannotBeWrittenGivesFive) {
    const std::string hex = contiguousImage(300, 5);
    bench.add(1);
    ASSERT_TRUE(bench.start());
    // The modem hangs up once its last block is acknowledged, before the end command.
    struct HangUpAfterTheLastBlock {
        ModemBench* bench;
        EventLog log;
        // Stops the whole simulator when the block at 100 percent is acknowledged, so the end
        // command has no port to go to. Every event still goes into this struct's own log.
        static int callback(void* context, ProgressEvent type, int32_t argument, uintptr_t data) {
            auto* self = static_cast<HangUpAfterTheLastBlock*>(context);
            if (type == PE_BLOCK_DONE && argument == 100) self->bench->sim.stop();
            return EventLog::callback(&self->log, type, argument, data);
        }
    } hangUp{&bench, {}};
    char version[24] = "";
    int32_t rate = 115200, lastBlock = -1;
    // upd_UpdatePort is called directly rather than through update(), so that this struct, not a
    // bare EventLog, receives the events.
    EXPECT_EQ(upd_UpdatePort(comPath(1).c_str(), ImageCopy::load(hex).get(), OPT_WIZARD_DEFAULT,
                             false, false, &rate, &lastBlock, version,
                             HangUpAfterTheLastBlock::callback, &hangUp),
              UR_TIMEOUT);
    EXPECT_EQ(hangUp.log.count(PE_BLOCK_DONE), 1);
    // No PE_PROGRAM_DONE is logged, since the end command never went out.
    EXPECT_EQ(hangUp.log.count(PE_PROGRAM_DONE), 0);
    const ModemPortReport r = bench.sim.report(1);
    EXPECT_EQ(r.blocksAccepted, 1);
    EXPECT_EQ(r.ends, 0);
    // upd_FailureNote carries the reason as text.
    EXPECT_NE(std::string(upd_FailureNote()).find("\"ATFLEND\" could not be written"),
              std::string::npos)
        << upd_FailureNote();
}

// Each failure leaves its reason in the job, next to the unchanged result text.
TEST_F(UpdateTest, FailedJobsSayWhyInTheirDetail) {
    ImageBytes image5000;
    addBytes(&image5000, 0, 5000, 3);
    const std::string good = bench.hexPath("good.hex");
    writeHexFile(good, image5000);
    // A bad record on line 300, after the first block went out.
    std::string text = readText(good);
    std::size_t at = 0;
    for (int i = 0; i < 299; ++i) at = text.find('\n', at) + 1;
    const std::string bad = bench.hexPath("bad.hex");
    std::ofstream(bad) << text.substr(0, at) << "junk\n" << text.substr(at);

    const struct {
        const char* name;
        int com;
        std::function<void(ModemPortOptions&)> fault;
        std::string hex;
        int32_t result;
        std::vector<std::string> detail;  // parts the detail holds; empty: no detail
    } cases[] = {
        {"success", 1, [](ModemPortOptions&) {}, good, UR_SUCCESS, {}},
        {"no go-ahead",
         2,
         [](ModemPortOptions& o) { o.noGoAheadBlock = 2; },
         good,
         UR_TIMEOUT,
         {"no go-ahead", "0x001000", "offer 1 of 3"}},
        {"no verdict",
         3,
         [](ModemPortOptions& o) { o.noVerdictBlock = 1; },
         good,
         UR_TIMEOUT,
         {"no verdict", "0x000000", "offer 1 of 3"}},
        {"refused",
         4,
         [](ModemPortOptions& o) { o.refuse[2] = 3; },
         good,
         UR_VERIFY_FAILED,
         {"0x001000", "refused 3 times"}},
        {"rate answer",
         5,
         [](ModemPortOptions& o) { o.offeredRate = 'L'; },
         good,
         UR_HANDSHAKE_FAILURE,
         {"handshake", "no rate answer", "3 rate queries"}},
        {"bad line", 6, [](ModemPortOptions&) {}, bad, UR_BAD_HEX, {"line 300"}},
        {"missing image",
         7,
         [](ModemPortOptions&) {},
         bench.hexPath("none.hex"),
         UR_HEX_OPEN_FAILED,
         {"none.hex", "No such file"}},
        {"missing port", 9, nullptr, good, UR_PORT_OPEN_FAILED, {"COM9"}},
        // The device is gone mid-block: the wait for its verdict ends at once, and the detail
        // must say so rather than blame a silent modem.
        {"vanished",
         10,
         [](ModemPortOptions& o) { o.vanishBlock = 2; },
         good,
         UR_TIMEOUT,
         {"hung up or the device went away", "0x001000"}},
    };
    for (const auto& c : cases) {
        // A case without a fault function gets no emulated port, so COM9 stays absent.
        if (!c.fault) continue;
        ModemPortOptions o;
        c.fault(o);
        bench.add(c.com, o);
    }
    ASSERT_TRUE(bench.start());
    std::vector<std::unique_ptr<PortJob>> jobs;
    for (const auto& c : cases) {
        jobs.push_back(std::make_unique<PortJob>());
        job_Init(jobs.back().get(), comPath(c.com).c_str(), 115200);
        // The detail is empty right after job_Init, before the job starts.
        EXPECT_STREQ(job_FailureDetail(jobs.back().get()), "");
        // All nine jobs run together, each on its own port.
        ASSERT_EQ(
            job_Start(jobs.back().get(), ImageCopy::load(c.hex), OPT_WIZARD_DEFAULT, false, false),
            1);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        PortJob* job = jobs[i].get();
        // Polls every 20 ms rather than calling job_Wait, until the result leaves UR_RUNNING.
        while (job_Result(job) == UR_RUNNING)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(job_Result(job), c.result);
        const std::string detail = job_FailureDetail(job);
        if (c.detail.empty()) {
            EXPECT_EQ(detail, "");
        }
        for (const std::string& part : c.detail)
            EXPECT_NE(detail.find(part), std::string::npos) << detail;
        // The result text depends only on the result code; the reason is kept apart, in the
        // detail.
        EXPECT_STREQ(job_ResultText(job), job_ResultTextFor(c.result));
    }
}

}  // namespace
