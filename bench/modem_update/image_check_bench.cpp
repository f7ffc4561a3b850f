// What checking the image costs a run: the sample image read, checked whole, classified, hashed
// and cut once (the work a run does before its first byte), against one update of the same image
// by modemburn-cli at 115200 against an emulated modem that moves bytes no faster than the line.
//
//   image_check_bench [IMAGE.hex]      (default: the sample image)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_run.h"
#include "image_copy.h"

namespace {

constexpr double kGoalPercent = 1.0;
constexpr int kRuns = 20;

}  // namespace

int main(int argc, char** argv) {
    const std::string image =
        argc > 1 ? argv[1] : std::string(KIT_SOURCE_DIR) + "/samples/firmware/demo-firmware.hex";
    double best = 0;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const ImageCopyPtr copy = ImageCopy::load(image);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!copy->usable()) {
            std::fprintf(stderr, "image_check_bench: %s\n", copy->problem().c_str());
            return 1;
        }
        best = i == 0 ? seconds : std::min(best, seconds);
    }
    std::printf("Image check: %s read, checked, classified, hashed and cut once\n",
                std::filesystem::path(image).filename().c_str());
    std::printf("  check (best of %d)   %10.6f s\n", kRuns, best);
    std::fflush(stdout);

    const std::string bin = bench_ProgramDir();
    const std::string dir = bench_TempDir("image_check");
    SimProcess sim;
    std::string error;
    if (dir.empty() || !sim.start(bin + "/modemsim", dir, {"--ports", "1", "--pace"}, &error)) {
        std::fprintf(stderr, "image_check_bench: %s\n", error.c_str());
        return 1;
    }
    setenv("COM_PORT_DIR", sim.comDir().c_str(), 1);
    const ProgramRun run = bench_Run(
        {bin + "/modemburn-cli", "-p", "1", "-f", image, "-r", "115200"}, dir + "/cli.txt");
    sim.waitExit(10000);
    if (run.exitCode != 0) {
        std::printf("  update failed (exit %d); see %s\n", run.exitCode, dir.c_str());
        return 1;
    }
    const double share = best / run.wallSeconds * 100;
    std::printf("  update at 115200     %10.3f s   (modemburn-cli against modemsim --pace)\n",
                run.wallSeconds);
    std::printf("  share                %10.4f %%   goal <= %.0f %%   %s\n", share, kGoalPercent,
                share <= kGoalPercent ? "met" : "NOT MET");
    std::filesystem::remove_all(dir);
    return 0;
}
