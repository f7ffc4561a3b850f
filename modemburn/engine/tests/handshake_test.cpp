// The handshake against emulated loaders, and against a scripted device for byte sequences the
// emulator does not produce.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "engine_fixture.h"
#include "handshake.h"
#include "serial.h"

namespace {

class HandshakeTest : public ::testing::Test {
  protected:
    void startWith(const ModemPortOptions& options) {
        bench.add(1, options);
        ASSERT_TRUE(bench.start()) << bench.sim.error();
        ASSERT_EQ(urs_OpenPort(&port, comPath(1).c_str()), 0);
    }
    int handshake(int32_t* rate, uint32_t options = OPT_WIZARD_DEFAULT, bool bootCode = false) {
        char version[24] = "31.0";
        int r = upd_Handshake(&log, &port, rate, options, bootCode, version, EventLog::callback);
        EXPECT_STREQ(version, "") << "every handshake empties the version";
        return r;
    }
    void TearDown() override { urs_ClosePort(&port); }

    ModemBench bench;
    EventLog log;
    SerialPort port;
};

TEST_F(HandshakeTest, ReadyAtTheFirstProbe) {
    startWith({});
    int32_t rate = 115200;
    EXPECT_EQ(handshake(&rate), 0);
    ModemPortReport r = bench.sim.report(1);
    EXPECT_EQ(r.probes, 1);
    EXPECT_EQ(r.agreedRate, 115200);
    EXPECT_TRUE(r.violations.empty()) << r.violations.front();
    EXPECT_EQ(log.types().back(), PE_HANDSHAKE_DONE);
}

TEST_F(HandshakeTest, RateAgreementTakesTheLowerRate) {
    const struct {
        int32_t wanted;
        char offered;
        int32_t agreed;
    } cases[] = {{115200, 'K', 38400}, {57600, 'M', 57600}, {9600, 'J', 9600}};
    int com = 1;
    for (const auto& c : cases) {
        ModemPortOptions opt;
        opt.offeredRate = c.offered;
        bench.add(com++, opt);
    }
    ASSERT_TRUE(bench.start());
    com = 1;
    for (const auto& c : cases) {
        SerialPort p;
        ASSERT_EQ(urs_OpenPort(&p, comPath(com).c_str()), 0);
        char version[24] = "";
        int32_t rate = c.wanted;
        EXPECT_EQ(
            upd_Handshake(&log, &p, &rate, OPT_WIZARD_DEFAULT, false, version, EventLog::callback),
            0);
        EXPECT_EQ(rate, c.agreed);
        ModemPortReport r = bench.sim.report(com);
        EXPECT_EQ(r.agreedRate, c.agreed) << "the select byte named the agreed rate";
        EXPECT_TRUE(r.violations.empty()) << r.violations.front();
        urs_ClosePort(&p);
        ++com;
    }
}

TEST_F(HandshakeTest, ThreeUnknownRateAnswersFail) {
    ModemPortOptions opt;
    opt.offeredRate = 'L';
    startWith(opt);
    int32_t rate = 115200;
    EXPECT_EQ(handshake(&rate), 1);
    int queries = 0;
    for (const auto& e : log.events) queries += e.type == PE_HANDSHAKING && e.argument == 50;
    EXPECT_EQ(queries, 3);
}

TEST_F(HandshakeTest, SetupCommandsOnlyInBootCodeMode) {
    const struct {
        uint32_t options;
        bool bootCode;
        std::vector<std::string> setup;
    } cases[] = {{OPT_WIZARD_DEFAULT, false, {}},
                 {OPT_WIZARD_DEFAULT | OPT_SEND_ATDPOFF, false, {}},
                 {OPT_WIZARD_DEFAULT, true, {"ATN"}},
                 {OPT_WIZARD_DEFAULT | OPT_SEND_ATDPOFF, true, {"ATDPOFF", "ATN"}},
                 {OPT_FAST_PROBE | OPT_FAST_ENTRY, true, {}}};
    int com = 1;
    for (std::size_t i = 0; i < std::size(cases); ++i) bench.add(com++);
    ASSERT_TRUE(bench.start());
    com = 1;
    for (const auto& c : cases) {
        SerialPort p;
        ASSERT_EQ(urs_OpenPort(&p, comPath(com).c_str()), 0);
        char version[24] = "";
        int32_t rate = 115200;
        EXPECT_EQ(
            upd_Handshake(&log, &p, &rate, c.options, c.bootCode, version, EventLog::callback), 0);
        urs_ClosePort(&p);
        ModemPortReport r = bench.sim.report(com);
        std::vector<std::string> setup;
        for (const auto& cmd : r.commands)
            if (cmd == "ATN" || cmd == "ATDPOFF") setup.push_back(cmd);
        EXPECT_EQ(setup, c.setup) << "options " << c.options << " bootCode " << c.bootCode;
        EXPECT_TRUE(r.violations.empty()) << r.violations.front();
        ++com;
    }
}

TEST_F(HandshakeTest, SilentLoaderFailsAfterTheProbeBudgetWithOneNotice) {
    ModemPortOptions opt;
    opt.noReady = true;
    startWith(opt);
    int32_t rate = 115200;
    EXPECT_EQ(handshake(&rate), 1);
    EXPECT_EQ(log.count(PE_NO_ANSWER_YET), 1);
    EXPECT_EQ(bench.sim.report(1).probes, 1500);
}

TEST_F(HandshakeTest, StopAnsweredToTheNoticeEndsWithTwo) {
    ModemPortOptions opt;
    opt.noReady = true;
    startWith(opt);
    log.stopAtType = PE_NO_ANSWER_YET;
    int32_t rate = 115200;
    EXPECT_EQ(handshake(&rate), 2);
    EXPECT_EQ(bench.sim.report(1).probes, 751);
}

TEST_F(HandshakeTest, SelectAnsweredWithoutLineFeedIsNoReply) {
    ModemPortOptions opt;
    opt.okThenSilentAt = 0;
    startWith(opt);
    int32_t rate = 115200;
    auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(handshake(&rate), 1);
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t);
    EXPECT_GE(s.count(), 19);
}

// A device that answers "Ux" to the first probe and "U" to the third: a burst counts only when
// its last byte is "U".
TEST(HandshakeScripted, ReadyAnswerMustEndTheBurst) {
    ComLinkDir links;
    PtyPair pty;
    links.link(1, pty.slavePath());
    links.exportEnv();
    SerialPort port;
    ASSERT_EQ(urs_OpenPort(&port, "\\\\.\\COM1"), 0);
    std::atomic<int> probes{0};
    std::atomic<bool> done{false};
    std::thread device([&] {
        while (!done) {
            std::string in = pty.readSome(100);
            for (char c : in) {
                if (c == 'M' && probes < 10) {
                    int n = ++probes;
                    if (n == 1) pty.write("Ux");
                    if (n == 3) pty.write("U");
                } else if (c == 'D') {
                    pty.write("M");
                } else if (c == 'M' || c == 'L') {
                    // after the rate query "M" is the select byte
                }
            }
            if (in.find('D') != std::string::npos) {
                std::string select = pty.readSome(1000);
                pty.write("OK\r\n");
            }
        }
    });
    EventLog log;
    char version[24] = "";
    int32_t rate = 115200;
    EXPECT_EQ(
        upd_Handshake(&log, &port, &rate, OPT_WIZARD_DEFAULT, false, version, EventLog::callback),
        0);
    done = true;
    device.join();
    EXPECT_EQ(probes.load(), 3);
    urs_ClosePort(&port);
}

// A loader slower than the probe period: late "U" answers to extra probes arrive after the
// rate query and must not count as wrong rate answers.
TEST(HandshakeScripted, LateReadyAnswersBeforeTheRateAreSkipped) {
    ComLinkDir links;
    PtyPair pty;
    links.link(1, pty.slavePath());
    links.exportEnv();
    SerialPort port;
    ASSERT_EQ(urs_OpenPort(&port, "\\\\.\\COM1"), 0);
    std::atomic<bool> done{false};
    std::thread device([&] {
        bool answeredReady = false, answeredRate = false;
        while (!done) {
            for (char c : pty.readSome(100)) {
                if (c == 'M' && !answeredReady) {
                    pty.write("U");
                    answeredReady = true;
                } else if (c == 'D' && !answeredRate) {
                    pty.write("UUUUK");  // four late ready answers, then the rate
                    answeredRate = true;
                } else if (c == 'K' && answeredRate) {
                    pty.write("OK\r\n");
                }
            }
        }
    });
    EventLog log;
    char version[24] = "";
    int32_t rate = 115200;
    EXPECT_EQ(
        upd_Handshake(&log, &port, &rate, OPT_WIZARD_DEFAULT, false, version, EventLog::callback),
        0);
    EXPECT_EQ(rate, 38400);
    done = true;
    device.join();
    urs_ClosePort(&port);
}

}  // namespace
