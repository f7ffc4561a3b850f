// Whole updates against emulated modems on pseudo-terminals.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "engine_fixture.h"
#include "job.h"
#include "required_input.h"
#include "serial.h"
#include "update.h"

namespace {

using Clock = std::chrono::steady_clock;

int openFdCount() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

struct Outcome {
    int result;
    int32_t rate;
    int32_t lastBlockAddress;
};

Outcome update(int com, const std::string& hex, EventLog* log, int32_t rate = 115200,
               uint32_t options = OPT_WIZARD_DEFAULT, bool bootCode = false) {
    char version[24] = "junk";
    Outcome o{0, rate, -1};
    o.result = upd_UpdatePort(comPath(com).c_str(), hex.c_str(), options, false, bootCode, &o.rate,
                              &o.lastBlockAddress, version, EventLog::callback, log);
    return o;
}

class UpdateTest : public ::testing::Test {
  protected:
    // Writes an image of count pseudo-random bytes from address 0 and returns its HEX path.
    std::string contiguousImage(uint32_t count, uint32_t seed) {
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
    EXPECT_EQ(o.lastBlockAddress, 0x10000);
    EXPECT_EQ(o.rate, 115200);
    EXPECT_EQ(log.count(PE_PROGRAM_DONE), 1);
    EXPECT_EQ(log.events.back().argument, 100);
}

TEST_F(UpdateTest, MatchesAnIndependentConversionOfARealWorldFile) {
    const char* file = "shared/hexfiles/holes_flash_0xff_10240B.hex";
    std::string source = std::string(KIT_SOURCE_DIR) + "/../" + file;
    std::ifstream probe(source);
    KIT_REQUIRE_INPUT(probe.good(), source);
    const std::string bin = bench.hexPath("oracle.bin");
    std::string cmd = "objcopy -I ihex -O binary --gap-fill 0xff '" + source + "' '" + bin + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(bin, std::ios::binary);
    std::vector<uint8_t> oracle((std::istreambuf_iterator<char>(in)), {});
    bench.add(1);
    ASSERT_TRUE(bench.start());

    ASSERT_EQ(update(1, source, &log).result, UR_SUCCESS);
    std::vector<uint8_t> flash = bench.flash(1);
    ASSERT_GE(flash.size(), oracle.size());
    flash.resize(oracle.size());  // the flash ends on a 128-byte boundary, the oracle does not
    EXPECT_TRUE(flash == oracle);
}

TEST_F(UpdateTest, FourJobsAtOnce) {
    const std::string hex = contiguousImage(20000, 7);
    for (int com = 1; com <= 4; ++com) bench.add(com);
    ASSERT_TRUE(bench.start());
    std::vector<std::unique_ptr<PortJob>> jobs;
    for (int com = 1; com <= 4; ++com) {
        jobs.push_back(std::make_unique<PortJob>());
        job_Init(jobs.back().get(), comPath(com).c_str(), 115200);
        ASSERT_EQ(job_Start(jobs.back().get(), hex.c_str(), OPT_WIZARD_DEFAULT, false, false), 1);
    }
    for (auto& job : jobs) job_Wait(job.get());
    for (int com = 1; com <= 4; ++com) {
        EXPECT_EQ(job_Result(jobs[com - 1].get()), UR_SUCCESS) << "COM" << com;
        EXPECT_TRUE(flashHolds(bench.flash(com), image)) << "COM" << com;
        JobSnapshot s = job_Snapshot(jobs[com - 1].get());
        EXPECT_STREQ(s.statusText, "Programming Done");
        EXPECT_EQ(s.progress, 100);
    }
}

TEST_F(UpdateTest, RefusedTwiceThenAcceptedSendsTheSameBytesThreeTimes) {
    const std::string hex = contiguousImage(300, 5);
    ModemPortOptions opt;
    opt.refuse[1] = 2;
    bench.add(1, opt);
    ASSERT_TRUE(bench.start());

    ASSERT_EQ(update(1, hex, &log).result, UR_SUCCESS);
    ModemPortReport r = bench.settled(1);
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
    opt.refuse[1] = 3;
    bench.add(1, opt);
    ASSERT_TRUE(bench.start());

    EXPECT_EQ(update(1, hex, &log).result, UR_VERIFY_FAILED);
    EXPECT_EQ(log.count(PE_BLOCK_REJECTED), 3);
    EXPECT_EQ(bench.settled(1).ends, 0);
}

TEST_F(UpdateTest, PacedWritesPauseBetween256BytePieces) {
    const std::string hex = contiguousImage(4096, 9);
    bench.add(1);
    bench.add(2);
    ASSERT_TRUE(bench.start());

    auto timed = [&](int com, uint32_t options) {
        EventLog events;
        auto t = Clock::now();
        EXPECT_EQ(update(com, hex, &events, 115200, options).result, UR_SUCCESS);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    auto whole = timed(1, OPT_WIZARD_DEFAULT);
    auto paced = timed(2, OPT_WIZARD_DEFAULT | OPT_PACED_WRITE);
    EXPECT_GE(paced - whole, 16 * 20 - 40) << "16 pieces, a 20 ms pause after each";
    EXPECT_TRUE(flashHolds(bench.flash(2), image));
}

TEST_F(UpdateTest, EndRecordAloneSendsOnlyTheEndCommand) {
    const std::string hex = bench.hexPath("empty.hex");
    writeHexFile(hex, {});
    bench.add(1);
    ASSERT_TRUE(bench.start());
    Outcome o = update(1, hex, &log);
    EXPECT_EQ(o.result, UR_SUCCESS);
    EXPECT_EQ(o.lastBlockAddress, 0);
    ModemPortReport r = bench.settled(1);
    EXPECT_TRUE(r.attempts.empty());
    EXPECT_EQ(r.ends, 1);
}

TEST_F(UpdateTest, BadHexAfterSomeBlocksEndsWithoutTheEndCommand) {
    ImageBytes image;
    addBytes(&image, 0, 8192, 3);
    const std::string hex = bench.hexPath("cut.hex");
    writeHexFile(hex, image);
    // Cut the file in the middle of a record near its end.
    std::ifstream in(hex);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(hex, std::ios::trunc) << text.substr(0, text.size() - 60);
    bench.add(1);
    ASSERT_TRUE(bench.start());
    EXPECT_EQ(update(1, hex, &log).result, UR_BAD_HEX);
    EXPECT_EQ(bench.settled(1).ends, 0);
}

TEST_F(UpdateTest, MissingGoAheadTimesOut) {
    const std::string hex = contiguousImage(5000, 3);
    ModemPortOptions opt;
    opt.noGoAheadBlock = 2;
    bench.add(1, opt);
    ASSERT_TRUE(bench.start());
    auto t = Clock::now();
    EXPECT_EQ(update(1, hex, &log).result, UR_TIMEOUT);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    EXPECT_LT(ms, 16000);
    EXPECT_EQ(log.count(PE_NO_GO_AHEAD), 1);
    EXPECT_EQ(bench.settled(1).ends, 0);
}

TEST_F(UpdateTest, NoiseBeforeTheGoAheadIsSkipped) {
    const std::string hex = contiguousImage(5000, 3);
    ModemPortOptions opt;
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
    vanish.vanishBlock = 2;
    bench.add(1, vanish);
    bench.add(2);
    ASSERT_TRUE(bench.start());
    PortJob lost, kept;
    job_Init(&lost, comPath(1).c_str(), 115200);
    job_Init(&kept, comPath(2).c_str(), 115200);
    auto t = Clock::now();
    job_Start(&lost, hex.c_str(), OPT_WIZARD_DEFAULT, false, false);
    job_Start(&kept, hex.c_str(), OPT_WIZARD_DEFAULT, false, false);
    job_Wait(&lost);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    job_Wait(&kept);
    EXPECT_NE(job_Result(&lost), UR_SUCCESS);
    EXPECT_NE(job_Result(&lost), UR_RUNNING);
    EXPECT_LT(ms, 35000) << "within the protocol's time-outs";
    EXPECT_EQ(job_Result(&kept), UR_SUCCESS);
    EXPECT_TRUE(flashHolds(bench.flash(2), image));
}

TEST_F(UpdateTest, StopAtProgramStartClosesPortAndFile) {
    const std::string hex = contiguousImage(300, 5);
    bench.add(1);
    ASSERT_TRUE(bench.start());
    const int before = openFdCount();
    log.stopAtType = PE_PROGRAM_START;
    EXPECT_EQ(update(1, hex, &log).result, UR_ABORTED);
    EXPECT_EQ(openFdCount(), before);
    SerialPort again;
    EXPECT_EQ(urs_OpenPort(&again, comPath(1).c_str()), 0) << "the port was released";
    urs_ClosePort(&again);
}

TEST_F(UpdateTest, MissingPortGivesSevenWithoutTouchingTheFile) {
    bench.add(1);
    ASSERT_TRUE(bench.start());
    const int before = openFdCount();
    EXPECT_EQ(update(5, "/nonexistent/image.hex", &log).result, UR_PORT_OPEN_FAILED);
    EXPECT_EQ(openFdCount(), before);
    EXPECT_TRUE(log.events.empty());
}

TEST_F(UpdateTest, MissingFileGivesSixAndReleasesThePort) {
    bench.add(1);
    ASSERT_TRUE(bench.start());
    const int before = openFdCount();
    EXPECT_EQ(update(1, "/nonexistent/image.hex", &log).result, UR_HEX_OPEN_FAILED);
    EXPECT_EQ(update(1, bench.links.path().c_str(), &log).result, UR_HEX_OPEN_FAILED)
        << "a folder is not an image";
    EXPECT_EQ(openFdCount(), before);
    SerialPort again;
    EXPECT_EQ(urs_OpenPort(&again, comPath(1).c_str()), 0);
    urs_ClosePort(&again);
}

TEST_F(UpdateTest, BusyPortGivesSeven) {
    bench.add(1);
    ASSERT_TRUE(bench.start());
    SerialPort holder;
    ASSERT_EQ(urs_OpenPort(&holder, comPath(1).c_str()), 0);
    EXPECT_EQ(update(1, "image.hex", &log).result, UR_PORT_OPEN_FAILED);
    urs_ClosePort(&holder);
}

}  // namespace
