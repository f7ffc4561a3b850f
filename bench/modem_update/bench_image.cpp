// The benchmark image and the protocol's wire budget: portable.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench_run.h"

namespace {

constexpr std::size_t kRecordBytes = 32;
constexpr std::size_t kBlockBytes = 4096;
constexpr std::size_t kLineBytes = 128;

// One record ":LLAAAATT<data>CC\n".
void putRecord(std::FILE* f, unsigned type, unsigned address, const std::uint8_t* data,
               std::size_t count) {
    // The checksum is the two's complement of the low byte of the sum of count, address bytes,
    // type and data. For example, a sum of 0x1A3 gives 0x100 - 0xA3 = 0x5D.
    unsigned sum = static_cast<unsigned>(count) + (address >> 8 & 0xFF) + (address & 0xFF) + type;
    std::fprintf(f, ":%02X%04X%02X", static_cast<unsigned>(count), address & 0xFFFF, type);
    for (std::size_t i = 0; i < count; ++i) {
        std::fprintf(f, "%02X", data[i]);
        sum += data[i];
    }
    std::fprintf(f, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
}

}  // namespace

bool bench_WriteImage(const std::string& hexPath, std::size_t size, BenchImage* image) {
    // Rounds up to whole 128-byte lines: 1000 bytes becomes 1024.
    size = (size + kLineBytes - 1) / kLineBytes * kLineBytes;
    image->hexPath = hexPath;
    image->bytes.resize(size);
    // A fixed seed, so every run writes the same bytes and results can be compared across runs.
    std::mt19937 random(20240611);
    for (auto& b : image->bytes) b = static_cast<std::uint8_t>(random());
    std::FILE* f = std::fopen(hexPath.c_str(), "w");
    if (f == nullptr) return false;
    for (std::size_t at = 0; at < size; at += kRecordBytes) {
        // From the second 64 KiB page on, a 04 record carries bits 16 to 31 of the address, high
        // byte first. Page 0 needs no such record.
        if (at % 0x10000 == 0 && at > 0) {
            const std::uint8_t page[2] = {static_cast<std::uint8_t>(at >> 24),
                                          static_cast<std::uint8_t>(at >> 16)};
            putRecord(f, 4, 0, page, 2);
        }
        const std::size_t n = std::min(kRecordBytes, size - at);
        putRecord(f, 0, static_cast<unsigned>(at), image->bytes.data() + at, n);
    }
    std::fputs(":00000001FF\n", f);
    return std::fclose(f) == 0;
}

WireBudget bench_WireBudget(std::size_t imageSize, int rate) {
    // The image runs from address 0 without holes: whole blocks, the last one shorter.
    std::vector<std::int32_t> blocks;
    // 10000 bytes, for example, give blocks of 4096, 4096 and 1808.
    for (std::size_t at = 0; at < imageSize; at += kBlockBytes)
        blocks.push_back(static_cast<std::int32_t>(std::min(kBlockBytes, imageSize - at)));
    return cli_WireBudget(blocks, rate, false);
}

bool bench_ImageKib(int argc, char** argv, long* kib) {
    *kib = 64;
    // Accepts either no arguments or exactly "--kib N" with N above 0. atol of a non-number gives
    // 0, which leads to the usage message.
    if (argc == 3 && std::strcmp(argv[1], "--kib") == 0) *kib = std::atol(argv[2]);
    if (*kib > 0 && (argc == 1 || argc == 3)) return true;
    std::fprintf(stderr, "usage: %s [--kib N]\n", argv[0]);
    return false;
}
