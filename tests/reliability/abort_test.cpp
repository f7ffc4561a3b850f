// Ctrl-C on modemburn-cli in every phase of an update: loader entry, probing, rate query and
// block transfer, and several ports in different phases at once. Every job must end with
// "Aborted by user" (or the result it had reached first), soon after the interrupt rather than
// at the end of a protocol time-out, and leave its port free for the next program.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "process_run.h"
#include "serial.h"

namespace {

// A loader that answers the first probe and then never answers the rate query, so the host
// spends three seconds asking.
class MuteRateLoader {
  public:
    explicit MuteRateLoader(const ComLinkDir& links, int com) {
        links.link(com, pty_.slavePath());
        thread_ = std::thread([this] { serve(); });
    }
    ~MuteRateLoader() {
        stop_ = true;
        thread_.join();
    }
    bool sawRateQuery() const { return sawD_; }

  private:
    void serve() {
        bool answered = false;
        while (!stop_) {
            pollfd p{pty_.master(), POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            char buf[256];
            ssize_t n = read(pty_.master(), buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == 'M' && !answered) {
                    pty_.write("U");
                    answered = true;
                }
                if (buf[i] == 'D' && answered) sawD_ = true;
            }
        }
    }
    PtyPair pty_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> sawD_{false};
    std::thread thread_;
};

struct PortPlan {
    int com;
    std::function<void(ModemPortOptions*)> setUp;  // null: the mute rate loader instead
    const char* result;                            // the line the port must end with
};

void plain(ModemPortOptions*) {}

struct AbortCase {
    const char* name;
    std::vector<PortPlan> ports;
    std::vector<std::string> extraArgs;
    int interruptAfterMs;
    double mostSecondsAfter;  // how long after the interrupt the program may take to end
    // What the emulator saw, proving the interrupt came in the intended phase.
    std::function<bool(const ModemPortReport&)> phaseReached;
};

// CTest names the case by its name, not by its bytes.
void PrintTo(const AbortCase& c, std::ostream* os) {
    *os << c.name;
}

void paced(ModemPortOptions* o) {
    o->pace = true;  // 4096 bytes take about 2 s at 19200
}

std::vector<AbortCase> cases() {
    auto noProbe = [](const ModemPortReport& r) { return r.probes == 0; };
    // A silent loader sends no byte to stop at: the probe pause itself ends at the abort, long
    // before the no-answer notice (751 probes) and the 1500 of the probe budget.
    auto probingOnly = [](const ModemPortReport& r) {
        return r.probes > 0 && r.probes < 1000 && r.agreedRate == 0;
    };
    auto midTransfer = [](const ModemPortReport& r) {
        return r.blocksAccepted >= 1 && r.ends == 0;
    };
    return {
        {"LoaderEntry", {{51, plain, "Aborted by user"}}, {}, 400, 3, noProbe},
        {"Probing",
         {{52, [](ModemPortOptions* o) { o->noReady = true; }, "Aborted by user"}},
         {},
         3000,
         3,
         probingOnly},
        {"RateQuery", {{53, nullptr, "Aborted by user"}}, {}, 2200, 3, nullptr},
        {"BlockTransfer", {{54, paced, "Aborted by user"}}, {"-r", "19200"}, 5000, 6, midTransfer},
        {"PortsInDifferentPhases",
         {{55, plain, "Update successful"},
          {56, paced, "Aborted by user"},
          {57, [](ModemPortOptions* o) { o->noReady = true; }, "Aborted by user"}},
         {"-r", "19200"},
         6000,
         6,
         nullptr},
    };
}

class CtrlC : public ::testing::TestWithParam<AbortCase> {};

TEST_P(CtrlC, EndsEveryJobAndReleasesItsPort) {
    const AbortCase& c = GetParam();
    ModemBench bench;
    ImageBytes image;
    addBytes(&image, 0, 5 * 4096, 9);
    const std::string hex = bench.hexPath("image.hex");
    writeHexFile(hex, image);
    std::unique_ptr<MuteRateLoader> mute;
    std::string list;
    bool emulated = false;
    for (const PortPlan& p : c.ports) {
        if (p.setUp) {
            ModemPortOptions o;
            p.setUp(&o);
            bench.add(p.com, o);
            emulated = true;
        } else {
            mute = std::make_unique<MuteRateLoader>(bench.links, p.com);
        }
        list += (list.empty() ? "" : ",") + std::to_string(p.com);
    }
    if (emulated) {
        ASSERT_TRUE(bench.start());
    }

    std::vector<std::string> args{"-p", list, "-f", hex};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    ProcessOptions options;
    options.interruptAfterMs = c.interruptAfterMs;
    ProcessRun r = runProcess(CLI_PROGRAM, args, options);

    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exitCode, 130) << r.out << r.err;  // stopped by Ctrl-C
    EXPECT_LE(r.seconds, c.interruptAfterMs / 1000.0 + c.mostSecondsAfter) << r.out;
    for (const PortPlan& p : c.ports) {
        const std::string line = "COM" + std::to_string(p.com) + " : " + p.result + "\n";
        EXPECT_TRUE(contains(r.out, line)) << "want " << line << "in\n" << r.out;
        SerialPort again;
        EXPECT_EQ(urs_OpenPort(&again, comPath(p.com).c_str()), URS_SUCCESS) << "COM" << p.com;
        urs_ClosePort(&again);
        if (p.setUp && c.phaseReached) {
            EXPECT_TRUE(c.phaseReached(bench.settled(p.com))) << bench.sim.exchangeLog(p.com);
        }
    }
    if (mute) {
        EXPECT_TRUE(mute->sawRateQuery()) << "the loader was asked for its rate";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPhase, CtrlC, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
