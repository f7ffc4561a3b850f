// Fault soak: 200 whole updates on 8 ports, one worker per port as the front ends run them,
// against the modem emulator injecting one fault per update: a corrupted data byte, a lost data
// byte, noise before the go-ahead, refused offers, a port that vanishes mid-block, and stalls
// longer than the protocol's time-outs (no go-ahead, no verdict, a cut-off "OK\r", no ready
// answer). Stalls cost 10 to 20 seconds each, so they are a minority; the 8 ports run side by
// side and the soak takes about two minutes.
//
// What must hold: every update ends with the result its fault calls for, within the protocol's
// time-outs; no update succeeds unless the emulated flash equals the image (one corrupted byte
// per block is always caught by the XOR checksum); no file descriptor or thread is left behind.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "image_copy.h"
#include "job.h"

namespace {

constexpr int kPorts = 8;
constexpr int kUpdatesPerPort = 25;
constexpr int kFirstCom = 41;
constexpr uint32_t kImageBytes = 10000;  // three blocks: 4096, 4096 and 1808 (sent as 1920)
constexpr int kBlocks = 3;
constexpr int kLastBlockData = 1808;
// Beyond a fault's own time-out: the handshake's two 1-second pauses, probing, the transfer and
// a machine shared with other work.
constexpr int kSlackSeconds = 15;
// Far beyond the slowest update: one still running then hangs, and the soak ends there, naming
// its port, instead of at the test's own limit.
constexpr int kWatchdogSeconds = 60;

enum Fault {
    kClean,
    kCorrupt,
    kDrop,
    kNoise,
    kRefused,
    kVanish,
    kNoGoAhead,
    kNoVerdict,
    kCutOffOk,
    kNoReady,
    kFaultKinds
};

// How the time-out a fault runs into is counted.
enum class Counted {
    OnADeadline,  // one deadline on the clock: a loaded machine adds only a late wake-up
    InPauses,     // added up from short pauses, each of which may wake late on a loaded machine
};

struct FaultKind {
    const char* name;
    int32_t result;       // what the update must end with
    int protocolSeconds;  // the time-out the fault runs into (0: none)
    Counted counted;
};

const FaultKind kKinds[kFaultKinds] = {
    {"none", UR_SUCCESS, 0, Counted::OnADeadline},
    {"one corrupted data byte", UR_VERIFY_FAILED, 0, Counted::OnADeadline},
    // The emulator refuses a block idle for 5 s, three offers in a row.
    {"one lost data byte", UR_VERIFY_FAILED, 15, Counted::OnADeadline},
    {"noise before the go-ahead", UR_SUCCESS, 0, Counted::OnADeadline},
    {"refused once or twice", UR_SUCCESS, 0, Counted::OnADeadline},
    {"port vanishes mid-block", UR_TIMEOUT, 0, Counted::OnADeadline},
    {"no go-ahead (stall)", UR_TIMEOUT, 10, Counted::OnADeadline},
    {"no verdict (stall)", UR_TIMEOUT, 20, Counted::OnADeadline},
    {"\"OK\\r\" then silence (stall)", UR_TIMEOUT, 20, Counted::OnADeadline},
    // The probe budget is the sum of its 10 ms pauses.
    {"no ready answer (stall)", UR_HANDSHAKE_FAILURE, 15, Counted::InPauses},
};

// The longest an update with the fault may take.
int boundSeconds(const FaultKind& kind) {
    const int factor = kind.counted == Counted::InPauses ? 2 : 1;
    return factor * kind.protocolSeconds + kSlackSeconds;
}

// Waits for the job's end; after kWatchdogSeconds the update hangs, and the soak stops at once
// with the port and the update named, as no later result could be trusted.
void waitOrStop(PortJob* job, int com, int update, const char* fault) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kWatchdogSeconds);
    while (job_Result(job) == UR_RUNNING) {
        if (std::chrono::steady_clock::now() >= limit) {
            std::fprintf(stderr, "COM%d update %d (%s) still running after %d s: it hangs\n", com,
                         update, fault, kWatchdogSeconds);
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    job_Wait(job);
}

// The 25 updates of one port; the port number turns the list so stalls fall at different times.
std::vector<Fault> scheduleFor(int port) {
    std::vector<Fault> s;
    auto add = [&](Fault f, int n) { s.insert(s.end(), n, f); };
    add(kClean, 7);
    add(kCorrupt, 6);
    add(kNoise, 4);
    add(kVanish, 3);
    add(kRefused, 2);
    add(kDrop, 1);
    add(kNoGoAhead, 1);
    const Fault longStalls[] = {kNoVerdict, kCutOffOk, kNoReady};
    add(longStalls[port % 3], 1);
    // Interleave: a fixed stride walk through the list, started at the port's own place.
    std::vector<Fault> walked;
    for (int i = 0; i < kUpdatesPerPort; ++i)
        walked.push_back(s[static_cast<size_t>((port * 3 + i * 7) % kUpdatesPerPort)]);
    return walked;
}

ModemPortOptions optionsFor(Fault fault, int u) {
    ModemPortOptions o;
    const int block = 1 + u % kBlocks;
    const int offset = (u * 37) % kLastBlockData;  // inside every block
    switch (fault) {
        case kCorrupt:
            o.corruptBlock = block;
            o.corruptOffset = offset;
            break;
        case kDrop:
            o.dropBlock = block;
            o.dropOffset = offset;
            break;
        case kNoise: {
            uint32_t x = static_cast<uint32_t>(u) * 2654435761u + 7;
            const int length = 1 + u * 13 % 300;
            for (int i = 0; i < length; ++i) {
                x = x * 1664525u + 1013904223u;
                char c = static_cast<char>(x >> 24);
                o.noiseBeforeGo.push_back(c == 'G' ? 'g' : c);
            }
            break;
        }
        case kRefused:
            o.refuse[block] = 1 + u % 2;
            break;
        case kVanish:
            o.vanishBlock = block;
            break;
        case kNoGoAhead:
            o.noGoAheadBlock = block;
            break;
        case kNoVerdict:
            o.noVerdictBlock = block;
            break;
        case kCutOffOk:
            o.okThenSilentAt = block;
            break;
        case kNoReady:
            o.noReady = true;
            break;
        default:
            break;
    }
    return o;
}

int countEntries(const char* folder) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        (void)e;
        ++n;
    }
    return n;
}

struct Tally {
    std::mutex mutex;
    std::array<int, kFaultKinds> updates{};
    std::array<std::array<int, UR_PORT_OPEN_FAILED + 1>, kFaultKinds> results{};
    int falseSuccesses = 0;
    int slowest[kFaultKinds] = {};  // seconds
};

void runPort(int port, const std::string& linkDir, const ImageCopyPtr& copy,
             const ImageBytes& image, Tally* tally) {
    const int com = kFirstCom + port;
    const std::vector<Fault> schedule = scheduleFor(port);
    for (int i = 0; i < kUpdatesPerPort; ++i) {
        const int u = port * kUpdatesPerPort + i;
        const Fault fault = schedule[static_cast<size_t>(i)];
        const FaultKind& kind = kKinds[fault];
        ModemSim sim;
        sim.setLinkDir(linkDir);
        sim.addPort(com, optionsFor(fault, u));
        if (!sim.start()) {
            ADD_FAILURE() << "COM" << com << ": " << sim.error();
            return;
        }
        PortJob job;
        job_Init(&job, comPath(com).c_str(), 115200);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(job_Start(&job, copy, OPT_WIZARD_DEFAULT, false, u % 2 == 1), 1);
        waitOrStop(&job, com, i, kind.name);
        const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count() /
                             1000.0;
        const int32_t result = job_Result(&job);
        // The emulator has written every accepted block before the host hears its OK.
        std::vector<uint8_t> flash = sim.flashImage(com);
        sim.stop();

        const bool flashRight = static_cast<bool>(flashHolds(flash, image));
        EXPECT_EQ(result, kind.result) << "COM" << com << " update " << i << ": " << kind.name;
        EXPECT_LE(seconds, boundSeconds(kind))
            << "COM" << com << " update " << i << ": " << kind.name;
        if (kind.protocolSeconds > 0) {
            EXPECT_GE(seconds, kind.protocolSeconds - 1)
                << "the time-out was waited out: " << kind.name;
        }
        if (result == UR_SUCCESS) {
            EXPECT_TRUE(flashRight) << "COM" << com << " update " << i;
        }

        std::lock_guard<std::mutex> hold(tally->mutex);
        ++tally->updates[fault];
        if (result >= 0 && result <= UR_PORT_OPEN_FAILED) ++tally->results[fault][result];
        if (result == UR_SUCCESS && !flashRight) ++tally->falseSuccesses;
        if (static_cast<int>(seconds + 0.999) > tally->slowest[fault])
            tally->slowest[fault] = static_cast<int>(seconds + 0.999);
    }
}

TEST(FaultSoak, TwoHundredUpdatesOnEightPorts) {
    ComLinkDir links;
    links.exportEnv();
    ImageBytes image;
    addBytes(&image, 0, kImageBytes, 5);
    const std::string hex = links.path() + "/image.hex";
    writeHexFile(hex, image);
    const ImageCopyPtr copy = ImageCopy::load(hex);  // one copy for the whole run

    // The thread sanitizer starts a helper thread of its own with the first thread; let that
    // happen before counting.
    std::thread([] {}).join();
    const int fdsBefore = countEntries("/proc/self/fd");
    const int threadsBefore = countEntries("/proc/self/task");
    const auto start = std::chrono::steady_clock::now();

    Tally tally;
    std::vector<std::thread> ports;
    for (int p = 0; p < kPorts; ++p)
        ports.emplace_back(runPort, p, links.path(), std::cref(copy), std::cref(image), &tally);
    for (auto& t : ports) t.join();

    const auto total =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_EQ(countEntries("/proc/self/fd"), fdsBefore) << "file descriptors left behind";
    EXPECT_EQ(countEntries("/proc/self/task"), threadsBefore) << "threads left behind";
    EXPECT_EQ(tally.falseSuccesses, 0);

    int updates = 0;
    std::printf("\n%-30s %7s  %s\n", "fault", "updates", "results (slowest)");
    for (int f = 0; f < kFaultKinds; ++f) {
        updates += tally.updates[f];
        std::printf("%-30s %7d ", kKinds[f].name, tally.updates[f]);
        for (int r = 0; r <= UR_PORT_OPEN_FAILED; ++r)
            if (tally.results[f][r] > 0)
                std::printf(" %d x \"%s\"", tally.results[f][r], job_ResultTextFor(r));
        std::printf("  (%d s)\n", tally.slowest[f]);
    }
    std::printf("updates %d, false successes %d, %lld s in all\n", updates, tally.falseSuccesses,
                static_cast<long long>(total));
    EXPECT_EQ(updates, kPorts * kUpdatesPerPort);
}

}  // namespace
