// Line efficiency: one update by modemburn-cli against a modem emulator that moves bytes no
// faster than the line rate, measured against the time the protocol itself needs (every byte on
// the wire at 10 bits, plus its fixed pauses), then the same update with --trace, whose cost is
// the ratio of the two.
//
//   line_rate_bench [--kib N] [--rate R]      (default: 1024 KiB at 115200)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_run.h"

namespace {

constexpr double kGoal = 1.02;
constexpr double kTraceGoal = 1.01;

}  // namespace

int main(int argc, char** argv) {
    long kib = 1024;
    int rate = 115200;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--kib") == 0)
            kib = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rate") == 0)
            rate = std::atoi(argv[i + 1]);
    }
    if (kib <= 0 || argc % 2 == 0 || (rate != 115200 && rate != 57600 && rate != 38400)) {
        std::fprintf(stderr, "usage: %s [--kib N] [--rate 38400|57600|115200]\n", argv[0]);
        return 2;
    }
    const std::string bin = bench_ProgramDir();
    const std::string dir = bench_TempDir("line_rate");
    BenchImage image;
    if (dir.empty() ||
        !bench_WriteImage(dir + "/image.hex", static_cast<std::size_t>(kib) << 10, &image)) {
        std::fprintf(stderr, "line_rate_bench: cannot write the image\n");
        return 1;
    }
    std::printf("Line efficiency: %ld KiB image at %d bit/s, one port, paced emulated modem\n", kib,
                rate);
    std::fflush(stdout);

    const WireBudget w = bench_WireBudget(image.bytes.size(), rate);
    std::printf("  bytes on the wire    %lld at %d bit/s, %lld at 19200 bit/s\n",
                static_cast<long long>(w.loaderBytes), rate,
                static_cast<long long>(w.handshakeBytes));
    std::printf("  line time            %8.3f s\n", w.lineSeconds);
    std::printf("  fixed pauses         %8.3f s\n", w.pauseSeconds);
    std::printf("  protocol minimum     %8.3f s\n", w.total());
    std::fflush(stdout);

    // The same update twice: as it is, then with --trace writing what the modem said.
    const std::string traceDir = dir + "/traces";
    std::filesystem::create_directories(traceDir);
    bool written = true;
    double ratios[2] = {0, 0};
    for (int traced = 0; traced < 2; ++traced) {
        SimProcess sim;
        std::string error;
        if (!sim.start(bin + "/modemsim", dir, {"--ports", "1", "--pace"}, &error)) {
            std::fprintf(stderr, "line_rate_bench: %s\n", error.c_str());
            return 1;
        }
        setenv("COM_PORT_DIR", sim.comDir().c_str(), 1);
        std::vector<std::string> args{bin + "/modemburn-cli", "-p", "1", "-f", image.hexPath, "-r",
                                      std::to_string(rate)};
        if (traced) args.insert(args.end(), {"--trace", traceDir});
        const ProgramRun run = bench_Run(args, dir + "/cli.txt");
        sim.waitExit(10000);
        const bool ok = run.exitCode == 0 && bench_ReadFile(sim.flashPath(1)) == image.bytes &&
                        (!traced || std::filesystem::file_size(traceDir + "/COM1.trace") > 0);
        written = written && ok;
        ratios[traced] = run.wallSeconds / w.total();
        std::printf("%s\n", traced ? "  with --trace" : "  without a trace");
        std::printf(
            "    measured wall time %8.3f s   (modemburn-cli: %.2f s CPU, %ld KiB peak RSS)\n",
            run.wallSeconds, run.cpuSeconds, run.peakKiB);
        std::printf("    flash written      %s\n", ok ? "identical to the image" : "WRONG");
        std::printf("    ratio              %8.4f   goal <= %.2f   %s\n", ratios[traced], kGoal,
                    ratios[traced] <= kGoal ? "met" : "NOT MET");
        std::fflush(stdout);
    }
    // The trace's cost: its ratio within 1 % of the ratio without it.
    const double cost = ratios[1] / ratios[0];
    std::printf("  trace cost           %8.4f   goal <= %.2f   %s\n", cost, kTraceGoal,
                cost <= kTraceGoal ? "met" : "NOT MET");
    if (!written)
        std::printf("  see %s\n", dir.c_str());
    else
        std::filesystem::remove_all(dir);
    return written ? 0 : 1;
}
