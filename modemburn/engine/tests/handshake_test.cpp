// The handshake against emulated loaders, and against a scripted device for byte sequences the
// emulator does not produce.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "handshake.h"
#include "serial.h"

namespace {

using Clock = std::chrono::steady_clock;

class HandshakeTest : public ::testing::Test {
  protected:
    void startWith(const ModemPortOptions& options) {
        bench.add(1, options);
        ASSERT_TRUE(bench.start()) << bench.sim.error();
        ASSERT_EQ(urs_OpenPort(&port, comPath(1).c_str()), URS_SUCCESS);
    }
    int handshake(int32_t* rate, uint32_t options = OPT_WIZARD_DEFAULT, bool bootCode = false) {
        char version[24] = "31.0";
        int r = upd_Handshake(&log, &port, rate, options, bootCode, version, EventLog::callback);
        EXPECT_STREQ(version, "") << "every handshake empties the version";
        return r;
    }
    // The report once every byte the host wrote has reached the emulator: the port is closed,
    // and the emulator has read up to the hang-up. The host returns as soon as its last probe
    // is written; the emulator may take a while to read it on a loaded machine.
    ModemPortReport reportAfterClose() {
        urs_ClosePort(&port);
        return bench.settled(1);
    }
    void TearDown() override { urs_ClosePort(&port); }

    ModemBench bench;
    EventLog log;
    SerialPort port;
};

// What crossed the host's line, in the order the host wrote and read it.
struct Exchange {
    std::vector<std::pair<LineDirection, char>> bytes;

    static void tap(void* context, LineDirection direction, const uint8_t* data, int count) {
        auto* self = static_cast<Exchange*>(context);
        for (int i = 0; i < count; ++i) self->bytes.emplace_back(direction, char(data[i]));
    }
    // The probes the host wrote after it had read the first ready answer, up to its rate query
    // (the select byte of 115200 is an "M" too); -1 when it read no ready answer.
    int probesAfterTheFirstReady() const {
        const auto ready = std::find(bytes.begin(), bytes.end(), std::make_pair(LINE_IN, 'U'));
        if (ready == bytes.end()) return -1;
        const auto query = std::find(ready, bytes.end(), std::make_pair(LINE_OUT, 'D'));
        return static_cast<int>(std::count(ready, query, std::make_pair(LINE_OUT, 'M')));
    }
};

TEST_F(HandshakeTest, ReadyAtTheFirstProbe) {
    startWith({});
    Exchange exchange;
    port.tap.bytes = Exchange::tap;
    port.tap.context = &exchange;
    int32_t rate = 115200;
    EXPECT_EQ(handshake(&rate), 0);
    port.tap = {};
    // How many probes went out before the host read the answer depends on how soon the
    // emulator's thread ran; once the host has read one, it probes no more.
    EXPECT_EQ(exchange.probesAfterTheFirstReady(), 0);
    ModemPortReport r = bench.sim.report(1);
    EXPECT_GE(r.probes, 1);
    EXPECT_EQ(r.readyAnswers, r.probes) << "every probe was answered, the first included";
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
        ASSERT_EQ(urs_OpenPort(&p, comPath(com).c_str()), URS_SUCCESS);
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
    for (const auto& c : cases) {
        ModemPortOptions modem;
        modem.entryRate = (c.options & OPT_FAST_ENTRY) ? 115200 : 19200;
        bench.add(com++, modem);
    }
    ASSERT_TRUE(bench.start());
    com = 1;
    for (const auto& c : cases) {
        SerialPort p;
        ASSERT_EQ(urs_OpenPort(&p, comPath(com).c_str()), URS_SUCCESS);
        char version[24] = "";
        int32_t rate = 115200;
        EXPECT_EQ(
            upd_Handshake(&log, &p, &rate, c.options, c.bootCode, version, EventLog::callback),
            HS_READY);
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

// The host's line as the host used it: the rate of every byte it writes, taken as it writes (a
// pty carries no rate with its bytes, so the emulator only sees the rate when it reads), and the
// rate at every check of its cancel flag, which each pause asks between its slices and once
// more when it runs out.
struct RateTap {
    struct Seen {
        Clock::time_point at;
        int rate;
        int byte;  // -1: a check of the cancel flag
    };
    const SerialPort* port = nullptr;
    std::vector<Seen> seen;  // in the host's order

    static void bytes(void* context, LineDirection direction, const uint8_t* data, int count) {
        auto* self = static_cast<RateTap*>(context);
        if (direction != LINE_OUT) return;
        for (int i = 0; i < count; ++i)
            self->seen.push_back({Clock::now(), self->port->line.rate(), data[i]});
    }
    static bool check(void* context) {
        auto* self = static_cast<RateTap*>(context);
        self->seen.push_back({Clock::now(), self->port->line.rate(), -1});
        return false;
    }
    std::string written() const {
        std::string w;
        for (const Seen& s : seen)
            if (s.byte >= 0) w += char(s.byte);
        return w;
    }
    // Where the last byte of "AT*FS\r" is in seen; npos when it was not written.
    std::size_t entryEnd() const {
        const std::string entry = "AT*FS\r";
        std::size_t matched = 0;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (seen[i].byte < 0) continue;
            matched = char(seen[i].byte) == entry[matched] ? matched + 1 : seen[i].byte == 'A';
            if (matched == entry.size()) return i;
        }
        return std::string::npos;
    }
    // The rate "AT*FS\r" went out at; 0 when it was not written whole at one rate.
    int entryRate() const {
        const std::size_t end = entryEnd();
        if (end == std::string::npos) return 0;
        int bytes = 0;
        for (std::size_t i = end + 1; i-- > 0 && bytes < 6;) {
            if (seen[i].byte < 0) continue;
            if (seen[i].rate != seen[end].rate) return 0;
            ++bytes;
        }
        return seen[end].rate;
    }
    // How long the line was seen at the entry's rate after the entry's last byte had been
    // written: up to the last check or byte at that rate before the first at another rate. A
    // late wake-up can only lengthen it; a switch before the hold shows at once. -1: no entry.
    long long entryRateHeldMs() const {
        const std::size_t end = entryEnd();
        if (end == std::string::npos) return -1;
        std::size_t last = end;
        while (last + 1 < seen.size() && seen[last + 1].rate == seen[end].rate) ++last;
        return std::chrono::duration_cast<std::chrono::milliseconds>(seen[last].at - seen[end].at)
            .count();
    }
};

// The option word's fast-entry bit picks the rate of "AT*FS\r", as the host's line shows it, and
// the host holds that rate 30 ms after the entry's last byte. The emulator is told which rate
// to expect and the last case shows that it notices the other. The fast-entry modem accepts
// either rate: the host goes back to 19200 after the entry, and a pty gives the emulator the
// rate when it reads, which a loaded machine can put after the switch.
TEST_F(HandshakeTest, LoaderEntryRateFollowsTheOptionWord) {
    const struct {
        uint32_t options;
        int hostEntryRate;
        int modemEntryRate;     // 0: 19200 or 115200
        const char* violation;  // nullptr: none
    } cases[] = {
        {OPT_WIZARD_DEFAULT, 19200, 19200, nullptr},
        {OPT_WIZARD_DEFAULT | OPT_FAST_ENTRY, 115200, 0, nullptr},
        {OPT_WIZARD_DEFAULT, 19200, 115200, "AT*FS at 19200, expected 115200"},
    };
    int com = 1;
    for (const auto& c : cases) {
        ModemPortOptions modem;
        modem.entryRate = c.modemEntryRate;
        bench.add(com++, modem);
    }
    ASSERT_TRUE(bench.start());
    com = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "options " << c.options << ", modem expects " << c.modemEntryRate);
        RateTap tap;  // outlives the port, whose close asks its check
        SerialPort p;
        ASSERT_EQ(urs_OpenPort(&p, comPath(com).c_str()), URS_SUCCESS);
        tap.port = &p;
        p.tap.bytes = RateTap::bytes;
        p.tap.context = &tap;
        urs_SetCancel(&p, RateTap::check, &tap);
        char version[24] = "";
        int32_t rate = 115200;
        EXPECT_EQ(upd_Handshake(&log, &p, &rate, c.options, false, version, EventLog::callback),
                  HS_READY);
        urs_ClosePort(&p);
        EXPECT_EQ(tap.entryRate(), c.hostEntryRate) << tap.written();
        EXPECT_GE(tap.entryRateHeldMs(), 30) << "the rate changed too soon after the entry";
        const std::vector<std::string> v = bench.sim.report(com++).violations;
        if (c.violation == nullptr) {
            EXPECT_TRUE(v.empty()) << v.front();
        } else {
            ASSERT_EQ(v.size(), 1u);
            EXPECT_NE(v[0].find(c.violation), std::string::npos) << v[0];
        }
    }
}

TEST_F(HandshakeTest, SilentLoaderFailsAfterTheProbeBudgetWithOneNotice) {
    ModemPortOptions opt;
    opt.noReady = true;
    startWith(opt);
    int32_t rate = 115200;
    EXPECT_EQ(handshake(&rate), 1);
    EXPECT_EQ(log.count(PE_NO_ANSWER_YET), 1);
    EXPECT_EQ(reportAfterClose().probes, 1500);
}

TEST_F(HandshakeTest, StopAnsweredToTheNoticeEndsWithTwo) {
    ModemPortOptions opt;
    opt.noReady = true;
    startWith(opt);
    log.stopAtType = PE_NO_ANSWER_YET;
    int32_t rate = 115200;
    EXPECT_EQ(handshake(&rate), 2);
    EXPECT_EQ(reportAfterClose().probes, 751);
}

// Without the fast-probe bit the probe period is 300 ms: a silent loader's notice comes after
// the 26th probe, some 7.8 s of pauses after the loader entry (the wizard's 10 ms gives 751).
TEST_F(HandshakeTest, ProbePeriodIs300MsWithoutTheFastProbeBit) {
    ModemPortOptions opt;
    opt.noReady = true;
    startWith(opt);
    log.stopAtType = PE_NO_ANSWER_YET;
    int32_t rate = 115200;
    const auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(handshake(&rate, OPT_SEND_ATN), HS_ABORTED);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
            .count();
    EXPECT_EQ(reportAfterClose().probes, 26);
    EXPECT_EQ(log.count(PE_NO_ANSWER_YET), 1);
    EXPECT_GE(ms, 1000 + 26 * 300 - 100) << "1 s before the loader entry, then 26 pauses";
    // Loose above, for a loaded machine that wakes every pause late: a period of half a second
    // would still show.
    EXPECT_LT(ms, 1000 + 26 * 500);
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

// A loader played byte by byte by the test, for sequences the emulator does not produce. The
// device reacts to each byte the host sends with the bytes answer() returns.
class HandshakeScripted : public ::testing::Test {
  protected:
    void SetUp() override {
        links.link(1, pty.slavePath());
        links.exportEnv();
        ASSERT_EQ(urs_OpenPort(&port, "\\\\.\\COM1"), URS_SUCCESS);
    }
    void TearDown() override { urs_ClosePort(&port); }

    // What the host wrote and read, in the order it did, as its line told it.
    struct Line {
        std::string bytes;      // each byte as it crossed
        std::string direction;  // 'o' (written) or 'i' (read) for each byte
        static void tell(void* context, LineDirection d, const uint8_t* data, int count) {
            auto* line = static_cast<Line*>(context);
            line->bytes.append(reinterpret_cast<const char*>(data), count);
            line->direction.append(count, d == LINE_OUT ? 'o' : 'i');
        }
        std::size_t find(char c, char d, std::size_t from = 0) const {
            for (std::size_t i = from; i < bytes.size(); ++i)
                if (bytes[i] == c && direction[i] == d) return i;
            return std::string::npos;
        }
    };

    // Runs the handshake against the device; the agreed rate goes to *rate.
    int handshakeWith(std::function<std::string(char)> answer, int32_t* rate) {
        std::atomic<bool> done{false};
        std::thread device([&] {
            while (!done)
                for (char c : pty.readSome(100)) pty.write(answer(c));
        });
        EventLog log;
        char version[24] = "";
        port.tap.bytes = Line::tell;
        port.tap.context = &line;
        int r = upd_Handshake(&log, &port, rate, OPT_WIZARD_DEFAULT, false, version,
                              EventLog::callback);
        port.tap = LineTap{};
        done = true;
        device.join();
        return r;
    }

    ComLinkDir links;
    PtyPair pty;
    SerialPort port;
    Line line;
};

// "Ux" to the first probe and "U" to the third: a burst counts only when its last byte is "U".
// Judged on the host's line: it probes again after reading "Ux", and asks for the rate only
// after the "U" that ends a burst. (A loaded host may send a probe before it reads the answer
// to the one before, so the device may see more than three.)
TEST_F(HandshakeScripted, ReadyAnswerMustEndTheBurst) {
    int probes = 0;
    bool queried = false;
    int32_t rate = 115200;
    EXPECT_EQ(handshakeWith(
                  [&](char c) -> std::string {
                      if (c == 'D') {
                          queried = true;
                          return "M";
                      }
                      if (queried) return "OK\r\n";  // the select byte
                      if (c != 'M') return "";
                      ++probes;
                      return probes == 1 ? "Ux" : probes == 3 ? "U" : "";
                  },
                  &rate),
              0);
    EXPECT_GE(probes, 3);
    EXPECT_EQ(rate, 115200);
    const std::size_t x = line.find('x', 'i');
    ASSERT_NE(x, std::string::npos) << "the host never read the first answer";
    const std::size_t probeAfter = line.find('M', 'o', x);
    const std::size_t query = line.find('D', 'o');
    ASSERT_NE(query, std::string::npos);
    EXPECT_LT(probeAfter, query) << "the rate was asked for right after \"Ux\": " << line.bytes;
    EXPECT_NE(line.find('U', 'i', x), std::string::npos) << line.bytes;
}

// A loader slower than the probe period: late "U" answers to extra probes arrive after the
// rate query and must not count as wrong rate answers.
TEST_F(HandshakeScripted, LateReadyAnswersBeforeTheRateAreSkipped) {
    bool ready = false;
    int32_t rate = 115200;
    EXPECT_EQ(handshakeWith(
                  [&](char c) -> std::string {
                      if (c == 'M' && !ready) {
                          ready = true;
                          return "U";
                      }
                      if (c == 'D') return "UUUUK";  // four late ready answers, then the rate
                      if (c == 'K') return "OK\r\n";
                      return "";
                  },
                  &rate),
              0);
    EXPECT_EQ(rate, 38400);
}

// A device that answers up to a point and then says nothing; the test aborts once the
// handshake waits there. Every wait of the handshake (its pauses, the probing, the 20 s wait
// for the select's "OK") must end at once with 2, not at its protocol time-out.
TEST_F(HandshakeScripted, AnAbortEndsEveryWaitAtOnce) {
    const struct {
        const char* name;
        // The device's answer to each byte; sets *waiting once the wait to cut is under way.
        // Null: the handshake waits from its start (its first pause).
        std::function<std::string(char, bool*)> answer;
    } cases[] = {
        {"pause before loader entry", nullptr},
        {"probing",
         [probes = 0](char c, bool* waiting) mutable {
             *waiting = c == 'M' && ++probes >= 3;
             return std::string();
         }},
        {"reply to the rate select",
         [queried = false](char c, bool* waiting) mutable -> std::string {
             if (queried) *waiting = true;  // the select byte: no "OK" follows
             if (c == 'D') queried = true;
             if (c == 'M' && !queried) return "U";
             return c == 'D' ? "M" : "";
         }},
    };
    for (const auto& c : cases) {
        PtyPair device;
        links.link(2, device.slavePath());
        CancelFlag flag;  // outlives the port, whose close asks it
        SerialPort p;
        ASSERT_EQ(urs_OpenPort(&p, "\\\\.\\COM2"), URS_SUCCESS);
        urs_SetCancel(&p, CancelFlag::requested, &flag);
        std::atomic<bool> done{false};
        std::atomic<Clock::rep> raisedAt{0};
        std::thread player([&] {
            bool waiting = !c.answer;
            auto answer = c.answer;  // a fresh copy of the device's state
            while (!done && !waiting)
                for (char b : device.readSome(20)) device.write(answer(b, &waiting));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            raisedAt = Clock::now().time_since_epoch().count();
            flag.raised = true;
            while (!done) device.readSome(20);
        });
        EventLog log;
        char version[24] = "";
        int32_t rate = 115200;
        int r =
            upd_Handshake(&log, &p, &rate, OPT_WIZARD_DEFAULT, false, version, EventLog::callback);
        const auto ended = Clock::now().time_since_epoch().count();
        done = true;
        player.join();
        urs_ClosePort(&p);
        EXPECT_EQ(r, 2) << c.name;
        const auto lateMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                Clock::duration(ended - raisedAt.load()))
                                .count();
        EXPECT_LT(lateMs, 300) << c.name << ": ended " << lateMs << " ms after the abort";
    }
}

// A line that hangs up while the host probes for the loader will never answer: the handshake
// ends at once instead of probing out its 15 seconds.
TEST_F(HandshakeScripted, HangUpWhileProbingEndsTheHandshakeAtOnce) {
    std::atomic<Clock::rep> hungUpAt{0};
    std::thread device([&] {
        int probes = 0;
        while (probes < 5)
            for (char c : pty.readSome(100)) probes += c == 'M';
        hungUpAt = Clock::now().time_since_epoch().count();
        pty.closeMaster();
    });
    EventLog log;
    char version[24] = "";
    int32_t rate = 115200;
    int r =
        upd_Handshake(&log, &port, &rate, OPT_WIZARD_DEFAULT, false, version, EventLog::callback);
    const auto ended = Clock::now().time_since_epoch().count();
    device.join();
    EXPECT_EQ(r, 1);
    const auto lateMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            Clock::duration(ended - hungUpAt.load()))
                            .count();
    EXPECT_LT(lateMs, 500) << "probing went on " << lateMs << " ms after the hang-up";
}

}  // namespace
