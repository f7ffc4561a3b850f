// An abort while the programming loop waits: for the go-ahead (10 s), for a block's verdict
// (20 s) and in the middle of a block. Each wait must end soon after the port's cancel check
// turns true, with "Aborted by user", not at its protocol time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "engine_fixture.h"
#include "handshake.h"
#include "image_reader.h"
#include "program.h"
#include "serial.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ProgramAbortCase {
    const char* name;
    std::function<void(ModemPortOptions*)> setUp;
    int32_t rate;
    uint32_t options;
    // True once the wait that the abort is to cut short is under way.
    std::function<bool(const ModemPortReport&)> waiting;
};

void PrintTo(const ProgramAbortCase& c, std::ostream* os) {
    *os << c.name;
}

bool logHas(const ModemPortReport& r, const char* text) {
    return r.log.find(text) != std::string::npos;
}

class ProgramAbort : public ::testing::TestWithParam<ProgramAbortCase> {};

TEST_P(ProgramAbort, EndsSoonAfterTheAbortWithAborted) {
    const ProgramAbortCase& c = GetParam();
    ModemBench bench;
    ImageBytes image;
    addBytes(&image, 0, 3 * 4096, 5);
    const std::string hex = bench.hexPath("image.hex");
    writeHexFile(hex, image);
    ModemPortOptions o;
    c.setUp(&o);
    bench.add(1, o);
    ASSERT_TRUE(bench.start()) << bench.sim.error();

    CancelFlag flag;  // outlives the port, whose close asks it
    SerialPort port;
    ASSERT_EQ(urs_OpenPort(&port, comPath(1).c_str()), URS_SUCCESS);
    urs_SetCancel(&port, CancelFlag::requested, &flag);
    EventLog log;
    char version[24] = "";
    int32_t rate = c.rate;
    ASSERT_EQ(upd_Handshake(&log, &port, &rate, c.options, false, version, EventLog::callback),
              HS_READY);
    ASSERT_EQ(urs_SetUart(&port, rate, 8, 0, 0), URS_SUCCESS);

    std::atomic<Clock::rep> raisedAt{0};
    std::thread aborter([&] {
        const auto giveUp = Clock::now() + std::chrono::seconds(25);
        while (!c.waiting(bench.sim.report(1)) && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        raisedAt = Clock::now().time_since_epoch().count();
        flag.raised = true;
    });
    const ImageCopyPtr copy = ImageCopy::load(hex);
    auto reader = std::make_unique<ImageReader>();
    reader->context = &log;
    int32_t lastBlock = 0;
    const UpdateResult result = upd_ProgramImage(reader.get(), &port, copy.get(), 4096, c.options,
                                                 &lastBlock, version, EventLog::callback);
    const auto ended = Clock::now().time_since_epoch().count();
    aborter.join();

    EXPECT_EQ(result, UR_ABORTED);
    const auto lateMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            Clock::duration(ended - raisedAt.load()))
                            .count();
    EXPECT_LT(lateMs, 300) << "the wait ended " << lateMs << " ms after the abort";
    EXPECT_TRUE(c.waiting(bench.sim.report(1))) << bench.sim.exchangeLog(1);
    EXPECT_EQ(bench.sim.report(1).ends, 0);
}

std::vector<ProgramAbortCase> programAbortCases() {
    return {
        {"GoAheadWait", [](ModemPortOptions* o) { o->noGoAheadBlock = 2; }, 115200,
         OPT_WIZARD_DEFAULT, [](const ModemPortReport& r) { return logHas(r, "no G (fault)"); }},
        {"VerdictWait", [](ModemPortOptions* o) { o->noVerdictBlock = 1; }, 115200,
         OPT_WIZARD_DEFAULT, [](const ModemPortReport& r) { return !r.attempts.empty(); }},
        // 4096 bytes take about 2 s at 19200, in paced pieces: the abort comes while the block
        // is still on its way.
        {"MidBlock", [](ModemPortOptions* o) { o->pace = true; }, 19200,
         OPT_WIZARD_DEFAULT | OPT_PACED_WRITE,
         [](const ModemPortReport& r) {
             return logHas(r, "< header: block 1") && r.attempts.empty();
         }},
    };
}

INSTANTIATE_TEST_SUITE_P(EveryWait, ProgramAbort, ::testing::ValuesIn(programAbortCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
