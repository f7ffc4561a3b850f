// Reads a generated Intel HEX image to its end with the image reader, writing every block at its
// address into a binary file, and does the same conversion with srec_cat and objcopy. Each runs
// as a child process, measured alike: wall time (best of the runs) and peak resident memory.
// Then times the whole-image check alone over the file already in memory, in MiB/s, and the
// run's copy of the image as written and with its records in reverse order (a file that goes
// back: the copy indexes its records and compares every byte with what other records gave it).
//
//   hex_reader_bench [--mib N]... [--runs N] [--dir FOLDER]
//   hex_reader_bench --read IMAGE.hex OUT.bin     (the reader's side, run by the above)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "child.h"
#include "image_check.h"
#include "image_copy.h"
#include "image_reader.h"

namespace fs = std::filesystem;

namespace {

// The reader's side: the run's copy (read once, checked, classified, hashed), then its blocks to
// a binary file, as a programming loop would send them.
int readImage(const char* hexPath, const char* outPath) {
    const ImageCopyPtr image = ImageCopy::load(hexPath);
    std::FILE* out = std::fopen(outPath, "wb");
    if (!image->usable() || out == nullptr) return 2;
    auto reader = std::make_unique<ImageReader>();
    upd_StartImage(reader.get(), image.get());
    int n = 0;
    long blocks = 0;
    while ((n = upd_NextBlock(reader.get(), UPD_BLOCK_CAPACITY, 0)) > 0) {
        std::fseek(out, reader->blockStart, SEEK_SET);
        std::fwrite(reader->blockData, 1, static_cast<size_t>(n), out);
        ++blocks;
    }
    std::fclose(out);
    std::printf("%ld blocks\n", blocks);
    return n == 0 ? 0 : 1;
}

// Writes an image of about `mib` MiB: records of 1 to 11 bytes (short records make the most
// lines per byte), a 04 record at every 64 KB page, a hole of 200 bytes every 100 KB.
// Stops at the 24-bit address limit. Returns the number of data bytes.
long writeImage(const fs::path& path, long mib) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return -1;
    const long target = mib << 20;
    long written = 0, dataBytes = 0;
    uint32_t address = 0, page = ~0u;
    unsigned length = 1, seed = 12345;
    char line[64];
    while (written < target) {
        if (address % 102400 < 12 && address > 0) address += 200;
        if (address >= static_cast<uint32_t>(UPD_ADDRESS_LIMIT)) break;
        if (address >> 16 != page) {
            page = address >> 16;
            const unsigned sum = 2 + 4 + (page >> 8 & 0xFF) + (page & 0xFF);
            written += std::fprintf(f, ":02000004%04X%02X\n", page, (0x100 - (sum & 0xFF)) & 0xFF);
        }
        const unsigned n = std::min<uint32_t>(length, 0x10000 - (address & 0xFFFF));
        if (address + n > static_cast<uint32_t>(UPD_ADDRESS_LIMIT)) break;
        unsigned sum = n + (address >> 8 & 0xFF) + (address & 0xFF);
        int at = std::snprintf(line, sizeof line, ":%02X%04X00", n, address & 0xFFFF);
        for (unsigned i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            const unsigned b = seed >> 16 & 0xFF;
            sum += b;
            at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), "%02X", b);
        }
        std::snprintf(line + at, sizeof line - static_cast<size_t>(at), "%02X\n",
                      (0x100 - (sum & 0xFF)) & 0xFF);
        written += static_cast<long>(std::fputs(line, f) >= 0 ? std::strlen(line) : 0);
        address += n;
        dataBytes += n;
        length = length % 11 + 1;
    }
    std::fputs(":00000001FF\n", f);
    std::fclose(f);
    return dataBytes;
}

// The same image with its data records in reverse order, each under the base it had.
std::string reversedRecords(const std::vector<uint8_t>& text, size_t size) {
    struct Unit {
        std::string base, line;
    };
    std::vector<Unit> units;
    std::string base;
    for (size_t at = 0; at < size;) {
        size_t end = at;
        while (end < size && text[end] != '\n') ++end;
        std::string line(reinterpret_cast<const char*>(text.data()) + at, end - at);
        at = end + 1;
        if (line.rfind(":00000001", 0) == 0) break;
        if (line.compare(0, 9, ":02000004") == 0)
            base = line;
        else
            units.push_back({base, line});
    }
    std::string out, current = "-";
    for (auto it = units.rbegin(); it != units.rend(); ++it) {
        if (it->base != current) out += it->base + "\n";
        current = it->base;
        out += it->line + "\n";
    }
    return out + ":00000001FF\n";
}

// The run's copy made over text already in memory, best of runs.
void copyRate(const char* name, std::string_view text, bool forward, int runs) {
    double best = 0;
    for (int i = 0; i < std::max(runs, 3); ++i) {
        const auto start = std::chrono::steady_clock::now();
        const ImageCopyPtr copy = ImageCopy::fromText("bench.hex", text);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!copy->usable() || copy->forwardOnly() != forward) {
            std::printf("%-14s %9s\n", name, "failed");
            return;
        }
        if (i == 0 || seconds < best) best = seconds;
    }
    const double mib = static_cast<double>(text.size()) / (1 << 20);
    std::printf("%-14s %9.3f %9.1f %14s\n", name, best, mib / best, "-");
}

// The whole-image check alone, over the file's bytes already in memory: what a run spends
// before its first byte goes out, besides reading the file.
void checkRate(const fs::path& hex, double fileMiB, int runs) {
    std::FILE* in = std::fopen(hex.c_str(), "rb");
    if (in == nullptr) return;
    std::vector<uint8_t> text(fs::file_size(hex));
    const size_t got = std::fread(text.data(), 1, text.size(), in);
    std::fclose(in);
    double best = 0;
    for (int i = 0; i < std::max(runs, 3); ++i) {
        const auto start = std::chrono::steady_clock::now();
        const HexCheckResult r = upd_CheckImage(text.data(), got);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (r.verdict != HEX_CHECK_OK) {
            std::printf("%-14s %9s\n", "check", "failed");
            return;
        }
        if (i == 0 || seconds < best) best = seconds;
    }
    std::printf("%-14s %9.3f %9.1f %14s\n", "check alone", best, fileMiB / best, "-");
    copyRate("copy", {reinterpret_cast<const char*>(text.data()), got}, true, runs);
    copyRate("copy, back", reversedRecords(text, got), false, runs);
}

struct Contender {
    const char* name;
    std::vector<std::string> argv;
};

void bench(const fs::path& dir, const std::string& self, long mib, int runs) {
    const fs::path hex = dir / ("image_" + std::to_string(mib) + ".hex");
    const long dataBytes = writeImage(hex, mib);
    if (dataBytes < 0) {
        std::printf("cannot write %s\n", hex.c_str());
        return;
    }
    const double fileMiB = static_cast<double>(fs::file_size(hex)) / (1 << 20);
    const fs::path out = dir / "out.bin";
    const Contender contenders[] = {
        {"image reader", {self, "--read", hex.string(), out.string()}},
        {"srec_cat", {"srec_cat", hex.string(), "-Intel", "-o", out.string(), "-Binary"}},
        {"objcopy", {"objcopy", "-I", "ihex", "-O", "binary", hex.string(), out.string()}},
    };
    std::printf("\n%.1f MiB HEX file, %ld data bytes, best of %d run(s)\n", fileMiB, dataBytes,
                runs);
    std::printf("%-14s %9s %9s %14s\n", "program", "seconds", "MiB/s", "peak RSS KiB");
    for (const Contender& c : contenders) {
        double best = 0;
        long peak = 0;
        bool ok = true;
        for (int i = 0; i < runs && ok; ++i) {
            const ChildRun r = runChild(c.argv);
            ok = r.ok;
            if (i == 0 || r.seconds < best) best = r.seconds;
            peak = std::max(peak, r.peakKiB);
            fs::remove(out);
        }
        if (!ok) {
            std::printf("%-14s %9s\n", c.name, "failed (not installed?)");
            continue;
        }
        std::printf("%-14s %9.3f %9.1f %14ld\n", c.name, best, fileMiB / best, peak);
    }
    std::fflush(stdout);
    checkRate(hex, fileMiB, runs);
    fs::remove(hex);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--read") == 0) return readImage(argv[2], argv[3]);

    std::vector<long> sizes;
    int runs = 3;
    fs::path dir = fs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mib") == 0)
            sizes.push_back(std::atol(argv[i + 1]));
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--dir") == 0)
            dir = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: %s [--mib N]... [--runs N] [--dir FOLDER]\n", argv[0]);
            return 2;
        }
    }
    if (sizes.empty()) sizes = {8, 64};  // two sizes show whether memory grows with the file
    const fs::path work = dir / ("hex_reader_bench_" + std::to_string(std::random_device{}()));
    fs::create_directories(work);
    const std::string self = fs::absolute(argv[0]).string();
    std::printf("HEX reading: Intel HEX to binary, reader vs srec_cat and objcopy");
    for (long mib : sizes) bench(work, self, mib, runs);
    fs::remove_all(work);
    return 0;
}
