// Adapter latency: the same update through a stand-in USB-serial adapter that holds the modem's
// answers for its latency timer, at the common default of 16 ms and at the 1 ms of low-latency
// mode (what the serial layer asks a driver for when it opens a port), next to no adapter.
//
//   adapter_latency_bench [--kib K]      (default 64 KiB at 115200)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "adapter_relay.h"
#include "bench_run.h"

namespace {

struct Outcome {
    double seconds = 0;
    bool written = false;
    std::string result;   // the console program's result text for COM1
    std::string retried;  // result of a first attempt that failed
};

std::string resultOf(const std::string& outputPath) {
    std::ifstream in(outputPath);
    std::string line, result;
    while (std::getline(in, line))
        if (line.rfind("COM1 : ", 0) == 0) result = line.substr(7);
    return result;
}

// latencyMs < 0: the host talks to the emulator directly.
bool runOnce(const std::string& bin, const std::string& dir, const BenchImage& image, int latencyMs,
             Outcome* out) {
    std::filesystem::create_directories(dir + "/host");
    SimProcess sim;
    std::string error;
    if (!sim.start(bin + "/modemsim", dir, {"--ports", "1", "--pace"}, &error)) {
        std::fprintf(stderr, "adapter_latency_bench: %s\n", error.c_str());
        return false;
    }
    AdapterRelay relay;
    std::string comDir = sim.comDir();
    if (latencyMs >= 0) {
        comDir = dir + "/host";
        if (!relay.start(sim.comDir() + "/COM1", comDir + "/COM1", latencyMs, &error)) {
            std::fprintf(stderr, "adapter_latency_bench: %s\n", error.c_str());
            return false;
        }
    }
    setenv("COM_PORT_DIR", comDir.c_str(), 1);
    const ProgramRun run =
        bench_Run({bin + "/modemburn-cli", "-p", "1", "-f", image.hexPath}, dir + "/cli.txt");
    relay.stop();
    sim.waitExit(5000);
    out->seconds = run.wallSeconds;
    out->written = run.exitCode == 0 && bench_ReadFile(sim.flashPath(1)) == image.bytes;
    out->result = resultOf(dir + "/cli.txt");
    return true;
}

// A loader whose ready answers come later than the probe period can fail the handshake (see
// docs/performance.md); on a loaded machine the relay and the emulator are sometimes that late.
// Such a run measures nothing about the adapter, so it is made once more, and reported.
bool measure(const std::string& bin, const std::string& dir, const BenchImage& image, int latencyMs,
             Outcome* out) {
    if (!runOnce(bin, dir + "/first", image, latencyMs, out)) return false;
    if (out->written) return true;
    const std::string first = out->result;
    if (!runOnce(bin, dir + "/again", image, latencyMs, out)) return false;
    out->retried = first.empty() ? "no result" : first;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long kib = 0;
    if (!bench_ImageKib(argc, argv, &kib)) return 2;
    const std::string bin = bench_ProgramDir();
    const std::string dir = bench_TempDir("adapter_latency");
    BenchImage image;
    if (dir.empty() ||
        !bench_WriteImage(dir + "/image.hex", static_cast<std::size_t>(kib) << 10, &image))
        return 1;
    const WireBudget w = bench_WireBudget(image.bytes.size(), 115200);
    const int blocks = static_cast<int>((image.bytes.size() + 4095) / 4096);
    std::printf(
        "Adapter latency: %ld KiB (%d blocks) at 115200 bit/s through a stand-in adapter "
        "that holds the modem's answers, paced emulated modem\n",
        kib, blocks);
    std::printf("  protocol minimum  %8.3f s\n", w.total());
    std::fflush(stdout);
    Outcome direct, slow, fast;
    if (!measure(bin, dir + "/direct", image, -1, &direct) ||
        !measure(bin, dir + "/16ms", image, 16, &slow) ||
        !measure(bin, dir + "/1ms", image, 1, &fast))
        return 1;
    auto row = [&](const char* what, const Outcome& o) {
        std::printf("  %-30s %8.3f s   ratio to minimum %.4f   %s\n", what, o.seconds,
                    o.seconds / w.total(), o.written ? "written" : ("FAILED: " + o.result).c_str());
        if (!o.retried.empty())
            std::printf("  %-30s (second attempt; the first ended: %s)\n", "", o.retried.c_str());
    };
    row("no adapter", direct);
    row("adapter, 16 ms latency timer", slow);
    row("adapter, 1 ms (low latency)", fast);
    const bool ok = direct.written && slow.written && fast.written;
    if (ok) {
        const double perBlock = (slow.seconds - fast.seconds) / blocks * 1000;
        std::printf(
            "  low-latency mode saves %.1f ms per block = %.1f %% of the 16 ms run "
            "(two held answers per block: \"G\" and \"OK\\r\\n\")\n",
            perBlock, (slow.seconds - fast.seconds) / slow.seconds * 100);
        std::filesystem::remove_all(dir);
    } else {
        std::printf("  see %s\n", dir.c_str());
    }
    return ok ? 0 : 1;
}
