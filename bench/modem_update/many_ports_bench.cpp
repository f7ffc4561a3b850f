// Many ports at once: one modemburn-cli process updating N ports (COM1 to COMN) against one
// paced modem emulator, next to the same update on one port, same image and rate.
//
//   many_ports_bench [--ports N] [--emulators E] [--kib K] [--rate R]
//   (default: 255 ports, spread over 5 emulators for the third run, 64 KiB, 115200)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bench_run.h"

namespace {

constexpr double kWallGoal = 1.10;
constexpr double kCpuShareGoal = 0.05;  // "far below": CPU per port under 5 % of the wall time
constexpr long kRssGoalKiB = 64 * 1024;

struct Outcome {
    ProgramRun cli;
    double simCpu = 0;
    long simPeakKiB = 0;
    int written = 0;                      // ports whose flash equals the image
    std::map<std::string, int> failures;  // result text of every port that failed -> ports
};

// The console program's result lines ("COM7 : Handshake failure") other than success.
std::map<std::string, int> failedResults(const std::string& outputPath) {
    std::map<std::string, int> failures;
    std::ifstream in(outputPath);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(" : ");
        if (line.rfind("COM", 0) != 0 || colon == std::string::npos) continue;
        const std::string text = line.substr(colon + 3);
        if (text != "Update successful") ++failures[text];
    }
    return failures;
}

// Updates COM1..COMports with one console program against `emulators` modemsim processes,
// each serving an equal share of the ports.
bool runPorts(const std::string& bin, const std::string& dir, const BenchImage& image, int ports,
              int emulators, int rate, Outcome* out) {
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int k = 0; k < emulators; ++k) {
        const int first = 1 + ports * k / emulators;
        const int last = ports * (k + 1) / emulators;
        std::string range = std::to_string(first);
        range += '-';
        range += std::to_string(last);
        sims.push_back(std::make_unique<SimProcess>());
        std::string error;
        if (!sims.back()->start(bin + "/modemsim", dir, {"--ports", range, "--pace"}, &error)) {
            std::fprintf(stderr, "many_ports_bench: %s\n", error.c_str());
            return false;
        }
    }
    // The console program takes a comma list, like the wizard.
    std::string list = "1";
    for (int com = 2; com <= ports; ++com) {
        list += ',';
        list += std::to_string(com);
    }
    setenv("COM_PORT_DIR", sims.front()->comDir().c_str(), 1);
    out->cli = bench_Run(
        {bin + "/modemburn-cli", "-p", list, "-f", image.hexPath, "-r", std::to_string(rate)},
        dir + "/cli.txt");
    for (auto& sim : sims) {
        sim->waitExit(20000);
        out->simCpu += sim->cpuSeconds();
        out->simPeakKiB = std::max(out->simPeakKiB, sim->peakKiB());
    }
    for (int com = 1; com <= ports; ++com)
        out->written += bench_ReadFile(sims.front()->flashPath(com)) == image.bytes;
    out->failures = failedResults(dir + "/cli.txt");
    return true;
}

const char* verdict(bool met) {
    return met ? "met" : "NOT MET";
}

}  // namespace

int main(int argc, char** argv) {
    int ports = 255;
    long kib = 64;
    int rate = 115200;
    int emulators = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--emulators") == 0)
            emulators = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--ports") == 0)
            ports = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--kib") == 0)
            kib = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rate") == 0)
            rate = std::atoi(argv[i + 1]);
    }
    if (ports < 1 || ports > 255 || emulators < 1 || emulators > ports || kib <= 0 ||
        argc % 2 == 0 || (rate != 115200 && rate != 57600 && rate != 38400)) {
        std::fprintf(
            stderr,
            "usage: %s [--ports 1-255] [--emulators N] [--kib N] [--rate 38400|57600|115200]\n",
            argv[0]);
        return 2;
    }
    const long files = bench_RaiseFileLimit();
    const std::string bin = bench_ProgramDir();
    const std::string dir = bench_TempDir("many_ports");
    BenchImage image;
    if (dir.empty() ||
        !bench_WriteImage(dir + "/image.hex", static_cast<std::size_t>(kib) << 10, &image)) {
        std::fprintf(stderr, "many_ports_bench: cannot write the image\n");
        return 1;
    }
    std::printf(
        "Many ports: %d ports by one modemburn-cli vs one port, %ld KiB at %d bit/s, "
        "paced emulated modems (open files: %ld)\n",
        ports, kib, rate, files);
    std::fflush(stdout);

    // The emulator serves every port from one poll loop; real modems do not share a processor,
    // so the many-port run is also made with the ports spread over several emulator processes.
    Outcome one, many, spread;
    for (const char* sub : {"/one", "/many", "/spread"})
        std::filesystem::create_directories(dir + sub);
    if (!runPorts(bin, dir + "/one", image, 1, 1, rate, &one) ||
        !runPorts(bin, dir + "/many", image, ports, 1, rate, &many) ||
        !runPorts(bin, dir + "/spread", image, ports, emulators, rate, &spread))
        return 1;

    const WireBudget w = bench_WireBudget(image.bytes.size(), rate);
    std::printf("  protocol minimum %8.3f s per port\n", w.total());
    std::printf("  %-26s %8s %8s %10s %8s %12s\n", "run", "wall s", "CPU s", "peak RSS", "written",
                "emulator CPU");
    auto row = [&](const char* what, const Outcome& o, int n) {
        std::printf("  %-26s %8.3f %8.2f %6.1f MiB %4d/%-3d %10.2f s\n", what, o.cli.wallSeconds,
                    o.cli.cpuSeconds, o.cli.peakKiB / 1024.0, o.written, n, o.simCpu);
        for (const auto& [text, count] : o.failures)
            std::printf("  %-26s %d port(s): %s\n", "", count, text.c_str());
    };
    const std::string manyOne = std::to_string(ports) + " ports, 1 emulator";
    const std::string manySpread =
        std::to_string(ports) + " ports, " + std::to_string(emulators) + " emulators";
    row("1 port, 1 emulator", one, 1);
    row(manyOne.c_str(), many, ports);
    row(manySpread.c_str(), spread, ports);

    bool allMet = true;
    auto goal = [&](const char* what, double value, const char* unit, const char* op, double limit,
                    bool met) {
        std::printf("  %-42s %8.4f%s   goal %s %g%s   %s\n", what, value, unit, op, limit, unit,
                    verdict(met));
        allMet = allMet && met;
    };
    const double ratioOne = many.cli.wallSeconds / one.cli.wallSeconds;
    const double ratioSpread = spread.cli.wallSeconds / one.cli.wallSeconds;
    const double cpuShare = many.cli.cpuSeconds / ports / many.cli.wallSeconds * 100;
    goal("wall time ratio, 1 emulator", ratioOne, "", "<=", kWallGoal, ratioOne <= kWallGoal);
    goal("wall time ratio, emulators spread", ratioSpread, "", "<=", kWallGoal,
         ratioSpread <= kWallGoal);
    goal("CPU per port / wall time", cpuShare, " %", "<=", kCpuShareGoal * 100,
         cpuShare <= kCpuShareGoal * 100);
    const long peak = std::max(many.cli.peakKiB, spread.cli.peakKiB);
    goal("peak RSS of modemburn-cli", peak / 1024.0, " MiB", "<=", kRssGoalKiB / 1024.0,
         peak <= kRssGoalKiB);
    const bool ok = one.cli.exitCode == 0 && many.cli.exitCode == 0 && spread.cli.exitCode == 0 &&
                    one.written == 1 && many.written == ports && spread.written == ports;
    if (!ok)
        std::printf("  FAILED: exit codes %d, %d and %d; see %s\n", one.cli.exitCode,
                    many.cli.exitCode, spread.cli.exitCode, dir.c_str());
    else
        std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
