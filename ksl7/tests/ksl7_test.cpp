// The stand-in library against the scanner emulator on pseudo-terminals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "ksl7.h"
#include "ksl7_results.h"
#include "pty_pair.h"
#include "scan_device.h"
#include "scan_sim.h"

namespace {

std::unique_ptr<ScanSim> makeSim(const std::string& json) {
    ScanScenario sc;
    std::string error;
    EXPECT_TRUE(scan_ParseScenario(json, &sc, &error)) << error;
    auto sim = std::make_unique<ScanSim>(std::move(sc));
    sim->start();
    return sim;
}

// One emulated cradle linked as COM2 (library port 1).
class Ksl7Test : public ::testing::Test {
  protected:
    void serve(const std::string& json, int com = 2) {
        sims_.push_back(makeSim(json));
        links_.link(com, sims_.back()->slavePath());
    }
    void SetUp() override { links_.exportEnv(); }
    ScanSim& sim(std::size_t i = 0) { return *sims_.at(i); }

    ComLinkDir links_;
    std::vector<std::unique_ptr<ScanSim>> sims_;
};

long msSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}

TEST(Ksl7NoPort, VersionWorksBeforeInitAndEndsWithinCapacity) {
    char text[8];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(ksl7GetDllVersion(text, 16 > 8 ? 8 : 16), KSL7_OK);
    EXPECT_STREQ(text, "1.0.0");
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(ksl7GetDllVersion(text, 3), KSL7_OK);
    EXPECT_STREQ(text, "1.");
    EXPECT_EQ(text[3], 'x');
    EXPECT_EQ(ksl7GetDllVersion(text, 0), KSL7_EARG);
    EXPECT_EQ(ksl7GetDllVersion(nullptr, 8), KSL7_EARG);
}

TEST(Ksl7NoPort, EveryDeviceCallFailsWithoutAPort) {
    unsigned char buf[8];
    EXPECT_EQ(ksl7ReadData(), KSL7_ENOPORT);
    EXPECT_EQ(ksl7GetDeviceId(buf, 8), KSL7_ENOPORT);
    EXPECT_EQ(ksl7GetTime(buf), KSL7_ENOPORT);
    EXPECT_EQ(ksl7GetCTS(), KSL7_ENOPORT);
    EXPECT_EQ(ksl7ClearData(), KSL7_ENOPORT);
    EXPECT_EQ(ksl7StartPolling([] { return 0; }), KSL7_ENOPORT);
    EXPECT_EQ(ksl7GetPacket(buf, 0, 8), KSL7_EARG);  // nothing read
}

TEST_F(Ksl7Test, InitRefusesNoPortAndMissingPorts) {
    EXPECT_EQ(ksl7Init(-1), KSL7_EARG);
    EXPECT_EQ(ksl7Init(1), KSL7_EOPEN);  // COM2 is not linked
    EXPECT_EQ(ksl7Init(2147483647), KSL7_EARG);
}

// A port another program holds (here: its flock) is not opened a second time, and one the
// library holds is refused to others until the library lets it go.
TEST_F(Ksl7Test, APortIsOneProgramsAtATime) {
    serve(R"({"device_id":[1,2,3]})");
    int other = open(sim().slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(ksl7Init(1), KSL7_EBUSY);
    close(other);

    ASSERT_EQ(ksl7Init(1), KSL7_OK);
    other = open(sim().slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "the library holds the port";
    ksl7Init(0);  // COM1 is not linked: the library lets COM2 go
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
}

TEST_F(Ksl7Test, ReadsPacketsAndInformation) {
    serve(R"({"device_id":[1,171,3],"sw_version":"V2.10","protocol":258,"status":7,
              "ascii_mode":1,"rtc_mode":0,
              "packets":[[0,3,65,66],{"code":4,"data":"XY","stamp":"2024-03-05 14:30:15"}]})");
    ASSERT_EQ(ksl7Init(1), KSL7_OK);
    EXPECT_EQ(ksl7ReadData(), 2);
    unsigned char p[100];
    ASSERT_EQ(ksl7GetPacket(p, 0, 100), 4);
    EXPECT_EQ(p[3], 66);
    ASSERT_EQ(ksl7GetPacket(p, 1, 100), 8);
    EXPECT_EQ(0, std::memcmp(p + 4, "\x60\xCA\xE7\x8F", 4));
    EXPECT_EQ(ksl7GetPacket(p, 2, 100), KSL7_EARG);
    unsigned char id[9] = {};
    EXPECT_EQ(ksl7GetDeviceId(id, 9), 3);
    EXPECT_EQ(id[1], 171);
    EXPECT_EQ(ksl7GetDeviceId(id, 2), 2);
    char sw[9];
    EXPECT_EQ(ksl7GetSwVersion(sw, 9), 5);
    EXPECT_STREQ(sw, "V2.10");
    EXPECT_EQ(ksl7GetProtocol(), 2);  // one byte on the wire
    EXPECT_EQ(ksl7GetSystemStatus(), 7);
    EXPECT_EQ(ksl7GetASCIIMode(), 1);
    EXPECT_EQ(ksl7GetRTCMode(), 0);
}

TEST_F(Ksl7Test, LongAnswersAreCutToTheCapacity) {
    std::string big = "[0,3";
    for (int i = 0; i < 150; ++i) big += ",65";
    big += "]";
    serve(R"({"sw_version":"V2.10-beta7","packets":[)" + big + "]}");
    ASSERT_EQ(ksl7Init(1), KSL7_OK);
    ASSERT_EQ(ksl7ReadData(), 1);
    unsigned char p[110];
    std::memset(p, 0xEE, sizeof p);
    EXPECT_EQ(ksl7GetPacket(p, 0, 100), 100);
    EXPECT_EQ(p[99], 65);
    EXPECT_EQ(p[100], 0xEE);
    // No buffer and no room asks for the whole length: the copy above was cut.
    EXPECT_EQ(ksl7GetPacket(nullptr, 0, 0), 152);
    EXPECT_EQ(ksl7GetPacket(nullptr, 1, 0), KSL7_EARG);
    EXPECT_EQ(ksl7GetPacket(nullptr, 0, 100), KSL7_EARG);
    EXPECT_EQ(ksl7GetPacket(p, 0, 0), KSL7_EARG);
    char sw[12];
    std::memset(sw, 'x', sizeof sw);
    EXPECT_EQ(ksl7GetSwVersion(sw, 9), 8);
    EXPECT_STREQ(sw, "V2.10-be");
    EXPECT_EQ(sw[9], 'x');
}

struct FaultCase {
    const char* name;
    const char* fault;  // the "faults" member
    int expected;       // of ksl7ReadData
    long minMs, maxMs;  // how long it may take
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

const FaultCase kFaults[] = {
    {"count_error", R"({"count":"error"})", KSL7_EDEVICE, 0, 500},
    {"count_silent", R"({"count":"silent"})", KSL7_ETIMEOUT, 900, 2500},
    {"count_truncated", R"({"count":"truncate"})", KSL7_ETIMEOUT, 900, 2500},
    {"count_garbage", R"({"count":"garbage"})", KSL7_EFRAME, 0, 500},
    {"count_wrong_command", R"({"count":"wrong_command"})", KSL7_EFRAME, 0, 500},
    {"packet_garbage", R"({"packet":"garbage"})", KSL7_EFRAME, 0, 500},
    {"packet_silent", R"({"packet":"silent"})", KSL7_ETIMEOUT, 900, 2500},
    {"noise_is_skipped", R"({"count":"noise","packet":"noise"})", 2, 0, 500},
};

class Ksl7FaultTest : public Ksl7Test, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Ksl7FaultTest, ReadGivesANegativeResultInTime) {
    const FaultCase& c = GetParam();
    serve(std::string(R"({"packets":[[0,1,65],[0,2,66]],"faults":)") + c.fault + "}");
    ASSERT_EQ(ksl7Init(1), KSL7_OK);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ksl7ReadData(), c.expected);
    long ms = msSince(start);
    EXPECT_GE(ms, c.minMs);
    EXPECT_LE(ms, c.maxMs);
    unsigned char p[8];
    if (c.expected < 0) {
        EXPECT_EQ(ksl7GetPacket(p, 0, 8), KSL7_EARG);  // nothing half-read is kept
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, Ksl7FaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ksl7Test, UndockedScannerAndBadInfoAreFailures) {
    serve(R"({"docked":false})");
    serve(R"({"faults":{"info":"garbage"}})", 3);
    ASSERT_EQ(ksl7Init(1), KSL7_OK);
    EXPECT_EQ(ksl7ReadData(), KSL7_ENOSCANNER);
    EXPECT_EQ(ksl7GetASCIIMode(), KSL7_ENOSCANNER);
    ASSERT_EQ(ksl7Init(2), KSL7_OK);
    unsigned char id[8];
    EXPECT_EQ(ksl7GetDeviceId(id, 8), KSL7_EFRAME);
    EXPECT_EQ(ksl7GetRTCMode(), KSL7_EFRAME);
}

TEST_F(Ksl7Test, LaterInitSwitchesPortsAndAFailedOneDropsThePort) {
    serve(R"({"packets":[[0,1]]})", 2);
    serve(R"({"packets":[[0,1],[0,2],[0,3]]})", 5);
    ASSERT_EQ(ksl7Init(1), KSL7_OK);
    EXPECT_EQ(ksl7ReadData(), 1);
    ASSERT_EQ(ksl7Init(4), KSL7_OK);
    EXPECT_EQ(ksl7ReadData(), 3);
    EXPECT_EQ(ksl7Init(6), KSL7_EOPEN);
    EXPECT_EQ(ksl7ReadData(), KSL7_ENOPORT);
}

TEST_F(Ksl7Test, InitWithAPortThatCannotBeUsedDropsThePortHeldSoFar) {
    serve(R"({"packets":[[0,1]]})", 2);
    for (int unusable : {-1, 2147483647, 6}) {
        ASSERT_EQ(ksl7Init(1), KSL7_OK);
        EXPECT_NE(ksl7Init(unusable), KSL7_OK) << unusable;
        EXPECT_EQ(ksl7ReadData(), KSL7_ENOPORT) << unusable;
        EXPECT_EQ(ksl7GetCTS(), KSL7_ENOPORT) << unusable;
    }
}

TEST_F(Ksl7Test, ClearClockAndEndReachTheScanner) {
    serve(R"({"packets":[[0,1]],"clock":[1,2,3,4,5,6]})");
    ASSERT_EQ(ksl7Init(1), KSL7_OK);
    unsigned char clock[6] = {};
    EXPECT_EQ(ksl7GetTime(clock), KSL7_OK);
    EXPECT_EQ(0, std::memcmp(clock, "\x01\x02\x03\x04\x05\x06", 6));
    unsigned char set[6] = {5, 30, 14, 29, 2, 24};  // 2024 is a leap year
    EXPECT_EQ(ksl7SetTime(set), KSL7_OK);
    EXPECT_EQ(ksl7GetTime(clock), KSL7_OK);
    EXPECT_EQ(0, std::memcmp(clock, set, 6));
    unsigned char bad[6] = {5, 30, 14, 29, 2, 23};  // 29 February 2023
    EXPECT_EQ(ksl7SetTime(bad), KSL7_EARG);
    EXPECT_EQ(ksl7SetTime(nullptr), KSL7_EARG);
    EXPECT_EQ(ksl7ClearData(), KSL7_OK);
    EXPECT_EQ(ksl7ReadData(), 0);
    EXPECT_EQ(ksl7EndExchange(), KSL7_OK);
    sim().inspect([](const ScanDevice& d, long) {
        EXPECT_EQ(d.clears(), 1);
        EXPECT_EQ(d.ends(), 1);
        EXPECT_EQ(std::count(d.requests().begin(), d.requests().end(), "set_time"), 1);
        return 0;
    });
}

TEST_F(Ksl7Test, CtsIsNotAvailableOnAPseudoTerminal) {
    serve("{}");
    ASSERT_EQ(ksl7Init(1), KSL7_OK);
    EXPECT_EQ(ksl7GetCTS(), KSL7_ENOTAVAIL);
}

struct NameCase {
    int code;
    int capacity;
    const char* name;
    int result;
};

TEST(Ksl7Codes, NamesComeFromTheTableWithACatchAll) {
    const NameCase cases[] = {
        {0, 39, "UPC-A", 0},
        {4, 30, "Code 39", 4},
        {6, 30, "Interleaved 2 of 5", 6},
        {14, 30, "Pharmacode", 14},
        {15, 30, "Unknown", 15},
        {16, 30, "Unknown", 15},
        {-1, 30, "Unknown", 15},
        {255, 30, "Unknown", 15},
        {5, 5, "Code", 5},
        {5, 1, "", 5},
    };
    for (const NameCase& c : cases) {
        char text[40];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(ksl7GetCodeType(c.code, text, c.capacity), c.result) << c.code;
        EXPECT_STREQ(text, c.name) << c.code;
    }
    char text[4];
    EXPECT_EQ(ksl7GetCodeType(1, text, 0), KSL7_EARG);
    EXPECT_EQ(ksl7GetCodeType(1, nullptr, 4), KSL7_EARG);
}

struct StampCase {
    const char* bytes;
    int capacity;
    const char* text;
    int result;
};

TEST(Ksl7Codes, StampsDecodeToTextOrFail) {
    const StampCase cases[] = {
        {"\x60\xCA\xE7\x8F", 29, "2024-03-05 14:30:15", 19},
        {"\xFF\x3F\x7E\xFB", 30, "2063-12-31 23:59:59", 19},
        {"\x60\xBA\x00\x00", 30, "2024-02-29 00:00:00", 19},
        {"\x5C\xBA\x00\x00", 30, "", KSL7_EARG},  // 29 February 2023
        {"\x60\x0A\xE7\x8F", 30, "", KSL7_EARG},  // month 0
        {"\x60\xCA\xE7\xFF", 30, "", KSL7_EARG},  // 63 seconds
        {"\x60\xCA\xE7\x8F", 11, "2024-03-05", 10},
    };
    for (const StampCase& c : cases) {
        char text[32];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(
            ksl7TimeStamp2Str(reinterpret_cast<const unsigned char*>(c.bytes), text, c.capacity),
            c.result)
            << c.text;
        EXPECT_STREQ(text, c.text);
    }
    char text[4];
    EXPECT_EQ(ksl7TimeStamp2Str(nullptr, text, 4), KSL7_EARG);
}

// Automatic mode on a plain GLib main loop.
struct PollRecord {
    int calls = 0;
    bool rearm = true;
    int packetsSeen = 0;
};
PollRecord gPoll;

int pollCallback() {
    ++gPoll.calls;
    int n = ksl7ReadData();
    if (n > 0) gPoll.packetsSeen += n;
    if (gPoll.rearm) ksl7Rearm();
    return 0;
}

// Runs a plain GLib main loop for ms milliseconds; atStart runs from inside it, as an event
// handler would (automatic mode must be started from a running loop).
void runLoopFor(int ms, const std::function<void()>& atStart = {}) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(
        static_cast<guint>(ms),
        [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop);
    if (atStart) {
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer f) -> gboolean {
                (*static_cast<const std::function<void()>*>(f))();
                return G_SOURCE_REMOVE;
            },
            const_cast<std::function<void()>*>(&atStart), nullptr);
    }
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

// Starts polling from inside the loop and runs it for ms milliseconds; the start's result.
int pollFor(int ms, ksl7Callback callback = pollCallback) {
    int started = 1;
    runLoopFor(ms, [&] { started = ksl7StartPolling(callback); });
    return started;
}

// Docked at 300 ms, away at 1500 ms, another scanner docked at 2200 ms.
const char kTwoDockings[] = R"({"docked":false,"timeline":[
    {"at_ms":300,"docked":true,"packets":[[0,1,65]]},
    {"at_ms":1500,"docked":false},
    {"at_ms":2200,"docked":true,"packets":[[0,1,66],[0,1,67]]}]})";

TEST_F(Ksl7Test, PollingCallsBackOncePerDockingWhenRearmed) {
    serve(kTwoDockings);
    ASSERT_EQ(ksl7Init(1), KSL7_OK);
    gPoll = {};
    ASSERT_EQ(pollFor(3500), KSL7_OK);
    EXPECT_EQ(ksl7StopPolling(), KSL7_OK);
    EXPECT_EQ(gPoll.calls, 2);
    EXPECT_EQ(gPoll.packetsSeen, 3);
    runLoopFor(700);  // stopped: no more calls
    EXPECT_EQ(gPoll.calls, 2);
}

// A callback that does not re-arm (it found nothing to read) must not end automatic mode: the
// scanner leaving the cradle arms polling for the next docking.
TEST_F(Ksl7Test, PollingWithoutRearmStillReportsTheNextDocking) {
    serve(kTwoDockings);
    ASSERT_EQ(ksl7Init(1), KSL7_OK);
    gPoll = {};
    gPoll.rearm = false;
    ASSERT_EQ(pollFor(3500), KSL7_OK);
    EXPECT_EQ(gPoll.calls, 2);
    ksl7StopPolling();
}

// While disarmed, a scanner that stays docked is not reported again; a re-arm reports a docking
// that came while disarmed.
const char kOneLongDocking[] = R"({"docked":false,"timeline":[
    {"at_ms":300,"docked":true,"packets":[[0,1,65]]}]})";

TEST_F(Ksl7Test, PollingReportsAStayingScannerOnce) {
    serve(kOneLongDocking);
    ASSERT_EQ(ksl7Init(1), KSL7_OK);
    gPoll = {};
    gPoll.rearm = false;
    ASSERT_EQ(pollFor(2500), KSL7_OK);
    EXPECT_EQ(gPoll.calls, 1);
    ksl7StopPolling();
}

// Stopped just after a callback, while the presence request sent after it is still on its way:
// the next request gets its own reply, not that one (Man. Read, then Clear).
int gReadAfterStop = 1;
int stopThenReadCallback() {
    ++gPoll.calls;
    ksl7Rearm();
    g_idle_add(
        [](gpointer) -> gboolean {
            ksl7StopPolling();
            gReadAfterStop = ksl7ReadData();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    return 0;
}

TEST_F(Ksl7Test, ARequestRightAfterStoppingGetsItsOwnReply) {
    serve(R"({"packets":[[0,1,65],[0,1,66]]})");
    ASSERT_EQ(ksl7Init(1), KSL7_OK);
    gPoll = {};
    gReadAfterStop = 1;
    ASSERT_EQ(pollFor(1500, stopThenReadCallback), KSL7_OK);
    EXPECT_EQ(gPoll.calls, 1);
    EXPECT_EQ(gReadAfterStop, 2);
}

// Without a loop running on the calling thread no callback could ever come: the start says so
// and changes nothing.
TEST_F(Ksl7Test, PollingNeedsAnEventLoopRunningOnTheCallingThread) {
    serve(R"({"packets":[[0,1,65]]})");
    ASSERT_EQ(ksl7Init(1), KSL7_OK);
    gPoll = {};
    EXPECT_EQ(ksl7StartPolling(pollCallback), KSL7_ENOLOOP);
    // A context made this thread's default but never run is no better.
    GMainContext* unrun = g_main_context_new();
    g_main_context_push_thread_default(unrun);
    EXPECT_EQ(ksl7StartPolling(pollCallback), KSL7_ENOLOOP);
    g_main_context_pop_thread_default(unrun);
    g_main_context_unref(unrun);
    runLoopFor(1200);
    EXPECT_EQ(gPoll.calls, 0);
    // Started from inside the loop, the docked scanner is reported.
    EXPECT_EQ(pollFor(1500), KSL7_OK);
    EXPECT_EQ(gPoll.calls, 1);
    ksl7StopPolling();
}

// A 10 ms timer on the same loop: every gap of 200 ms or more between its ticks means the
// presence check held the loop up waiting for the cradle.
struct LoopProbe {
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    int longGaps = 0;
};

gboolean probeTick(gpointer data) {
    auto* probe = static_cast<LoopProbe*>(data);
    const auto now = std::chrono::steady_clock::now();
    if (now - probe->last >= std::chrono::milliseconds(200)) ++probe->longGaps;
    probe->last = now;
    return G_SOURCE_CONTINUE;
}

TEST_F(Ksl7Test, PresenceCheckNeverHoldsUpTheLoop) {
    serve(R"({"faults":{"presence":"silent"}})");
    ASSERT_EQ(ksl7Init(1), KSL7_OK);
    gPoll = {};
    LoopProbe probe;
    const guint id = g_timeout_add(10, probeTick, &probe);
    ASSERT_EQ(pollFor(3200), KSL7_OK);  // six ticks into a silent cradle
    g_source_remove(id);
    ksl7StopPolling();
    EXPECT_LE(probe.longGaps, 1);  // one allowed for a busy machine
    EXPECT_EQ(gPoll.calls, 0);
}

// A scanner docked all along. One lost presence reply is no undocking, so no second callback;
// the cradle silent for longer than a few ticks counts as the scanner gone and back.
struct LostCase {
    const char* lost;  // presence requests not answered, counted from 1
    int calls;
};

TEST_F(Ksl7Test, LostPresenceRepliesFireNoCallbackUntilTheCradleStaysSilent) {
    const LostCase cases[] = {{"[3]", 1}, {"[3,4,5]", 2}};
    for (const LostCase& c : cases) {
        const int com = 2 + static_cast<int>(sims_.size());
        serve(std::string(R"({"packets":[[0,1,65]],"faults":{"presence":"silent"},)") +
                  R"("fault_only":{"presence":)" + c.lost + "}}",
              com);
        ASSERT_EQ(ksl7Init(com - 1), KSL7_OK);
        gPoll = {};
        ASSERT_EQ(pollFor(3700), KSL7_OK);
        ksl7StopPolling();
        EXPECT_EQ(gPoll.calls, c.calls) << c.lost;
        const long asked = sims_.back()->inspect([](const ScanDevice& d, long) {
            return static_cast<long>(
                std::count(d.requests().begin(), d.requests().end(), "presence"));
        });
        EXPECT_GE(asked, 6) << c.lost;
    }
}

TEST_F(Ksl7Test, PollingRefusesANullCallback) {
    serve("{}");
    ASSERT_EQ(ksl7Init(1), KSL7_OK);
    EXPECT_EQ(ksl7StartPolling(nullptr), KSL7_EARG);
}

}  // namespace
