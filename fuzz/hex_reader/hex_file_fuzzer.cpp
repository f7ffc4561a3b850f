// A whole image through the check and the cutter, checking every block it returns.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "image_check.h"
#include "image_copy.h"
#include "image_reader.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// The reader's state is large and lives with the job, not on the stack.
ImageReader* sharedReader() {
    static auto reader = std::make_unique<ImageReader>();
    return reader.get();
}

// The image as a plain model reads it, line by line in file order: which record first gave
// each address its byte, the first record after it that gave another, and how many addresses
// more than one record gives. Only for text the line check passed.
struct Giver {
    int64_t line;
    uint8_t value;
};
struct Model {
    std::map<int32_t, Giver> first;
    std::map<int32_t, Giver> disagreeing;  // by address: the first later record that differs
    std::map<int32_t, int> times;
};

Model modelOf(const char* text, size_t size) {
    Model m;
    int32_t segment = 0, linear = 0;
    HexRecord record{};
    int64_t line = 0;
    for (size_t at = 0; at < size;) {
        size_t end = at;
        while (end < size && text[end] != '\n') ++end;
        ++line;
        int32_t column = 0;
        check(upd_CheckLine(text + at, end - at, &segment, &linear, &record, &column) ==
              HEX_CHECK_OK);
        if (record.type == HEX_END) break;
        for (int32_t i = 0; record.type == HEX_DATA && i < record.count; ++i) {
            const int32_t address = record.address + i;
            const auto [given, isFirst] = m.first.try_emplace(address, Giver{line, record.data[i]});
            ++m.times[address];
            if (!isFirst && given->second.value != record.data[i])
                m.disagreeing.try_emplace(address, Giver{line, record.data[i]});
        }
        at = end + 1;
    }
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // First byte: bit 0 the boot patch, bits 1-5 the block size in 128-byte pages.
    const uint32_t options = (data[0] & 0x01) != 0 ? uint32_t{OPT_BOOT_PATCH} : 0u;
    const int32_t blockSize = ((data[0] >> 1 & 0x1F) + 1) * UPD_BLOCK_ALIGN;
    ++data;
    --size;
    const HexCheckResult verdict = upd_CheckImage(data, size);
    const ImageCopyPtr image = ImageCopy::fromText(
        "fuzz.hex", std::string_view(reinterpret_cast<const char*>(data), size));
    const HexCheckResult& copyVerdict = image->check();
    // The one difference: records that give one address different bytes are found only by the
    // copy, which has them side by side. It names the lowest such address, the first record to
    // give it a byte and the first after that to give another, as the model finds them.
    if (copyVerdict.verdict == HEX_CHECK_CONFLICT) {
        check(verdict.verdict == HEX_CHECK_OK && !image->usable());
        const Model m = modelOf(reinterpret_cast<const char*>(data), size);
        check(!m.disagreeing.empty());
        const auto& [address, later] = *m.disagreeing.begin();
        const Giver& earlier = m.first.at(address);
        check(copyVerdict.address == address && copyVerdict.line == later.line &&
              copyVerdict.given == later.value && copyVerdict.otherLine == earlier.line &&
              copyVerdict.other == earlier.value);
    } else {
        check(image->usable() == (verdict.verdict == HEX_CHECK_OK));
        check(copyVerdict.verdict == verdict.verdict && copyVerdict.line == verdict.line);
    }
    if (image->usable()) {
        const Model m = modelOf(reinterpret_cast<const char*>(data), size);
        check(m.disagreeing.empty());
        uint64_t repeated = 0;
        for (const auto& [address, times] : m.times) repeated += times > 1 ? 1 : 0;
        check(image->repeatedBytes() == repeated);
    }

    ImageReader* reader = sharedReader();
    upd_StartImage(reader, image.get());
    // Every block holds at least one image byte, and a byte takes two characters of the file.
    const size_t maxBlocks = size / 2 + 1;
    size_t blocks = 0;
    std::vector<int32_t> starts;
    int32_t reached = 0;  // each page once, ascending
    for (;;) {
        const int n = upd_NextBlock(reader, blockSize, options);
        if (n == -1) {
            check(!image->usable());
            break;
        }
        if (n == 0) {
            const int32_t start = reader->blockStart;
            check(upd_NextBlock(reader, blockSize, options) == 0);
            check(reader->blockStart == start);
            break;
        }
        check(++blocks <= maxBlocks);
        const int32_t start = reader->blockStart;
        starts.push_back(start);
        check(n == reader->blockLength);
        check(n > 0 && n <= blockSize && n % UPD_BLOCK_ALIGN == 0);
        check(start >= reached && start % UPD_BLOCK_ALIGN == 0);
        reached = start + n;
        check(start / 0x4000 == (start + n - 1) / 0x4000);
        check(start + n <= UPD_ADDRESS_LIMIT);
        uint8_t x = 0;
        for (int i = 0; i < n; ++i) x ^= reader->blockData[i];
        check(reader->blockChecksum == x);
        if (options != 0 && start == 0) {
            check(reader->blockData[0] == 0xC3 && reader->blockData[1] == 0x00 &&
                  reader->blockData[2] == 0x01);
        }
    }
    if (blockSize == UPD_BLOCK_CAPACITY && image->usable()) check(starts == image->blockStarts());
    return 0;
}
