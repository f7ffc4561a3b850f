// Shared pieces of the update benchmarks: a firmware image and what it costs on the wire, the
// modem emulator as a child process, and one measured run of a program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_survey.h"

// The image as the modem's flash will hold it, and its Intel HEX file.
struct BenchImage {
    std::vector<std::uint8_t> bytes;
    std::string hexPath;
};

// Writes `size` pseudo-random bytes from address 0 as 32-byte records, with a 04 record at every
// 64 KiB page. size is rounded up to whole 128-byte lines, so the flash equals the image.
bool bench_WriteImage(const std::string& hexPath, std::size_t size, BenchImage* image);

// The image size of a benchmark whose only option is "--kib N" (default 64). False, with the
// usage printed on stderr, for anything else.
bool bench_ImageKib(int argc, char** argv, long* kib);

// Time the protocol needs for one update of an image of imageSize bytes from address 0 at
// `rate`, with no boot-code commands: the console's own --check figure (cli_WireBudget).
WireBudget bench_WireBudget(std::size_t imageSize, int rate);

// What one program run cost.
struct ProgramRun {
    bool started = false;
    int exitCode = -1;
    double wallSeconds = 0;
    double cpuSeconds = 0;  // user + system, all threads
    long peakKiB = 0;
};

// Runs argv to its end with stdout and stderr sent to outputPath (or /dev/null when empty),
// measured from fork to exit.
ProgramRun bench_Run(const std::vector<std::string>& argv, const std::string& outputPath = "");

// A modemsim process serving COM links in a folder of its own, writing COMn.bin files.
class SimProcess {
  public:
    SimProcess() = default;
    ~SimProcess();  // stops the emulator if it still runs
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts `program --dir DIR/com --out DIR/out --once` with the extra arguments and waits
    // (at most 60 s) for its "ready" line.
    bool start(const std::string& program, const std::string& dir,
               const std::vector<std::string>& arguments, std::string* error);
    // Waits for it to exit by itself (--once), at most timeoutMs, then stops it.
    bool waitExit(int timeoutMs);
    const std::string& comDir() const { return comDir_; }
    std::string flashPath(int com) const;
    // What the emulator cost, once it has exited.
    double cpuSeconds() const { return cpuSeconds_; }
    long peakKiB() const { return peakKiB_; }

  private:
    int pid_ = -1;
    double cpuSeconds_ = 0;
    long peakKiB_ = 0;
    std::string comDir_;
    std::string outDir_;
};

// Raises the soft limit of open files as far as the hard limit allows, for many ports at once
// (every port costs a descriptor in the emulator and two in the console program). The limit
// reached.
long bench_RaiseFileLimit();

// A fresh folder under the system's temporary folder; removed by the caller.
std::string bench_TempDir(const char* tag);

// Reads a whole file; empty when missing.
std::vector<std::uint8_t> bench_ReadFile(const std::string& path);

// Where the programs built with this one live (this program's own folder).
std::string bench_ProgramDir();
