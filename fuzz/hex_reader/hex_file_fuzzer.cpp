// A whole image file through upd_NextBlock, checking every block it returns.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // First byte: bit 0 the boot patch, bits 1-5 the block size in 128-byte pages.
    const uint32_t options = (data[0] & 0x01) != 0 ? OPT_BOOT_PATCH : 0;
    const int32_t blockSize = ((data[0] >> 1 & 0x1F) + 1) * UPD_BLOCK_ALIGN;
    ++data;
    --size;
    // fmemopen reads NUL bytes like any other, as a file on disk would give them.
    std::FILE* file = size == 0 ? std::tmpfile() : fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (file == nullptr) return 0;

    ImageReader* reader = sharedReader();
    upd_ResetReader(reader);
    // Every block holds at least one image byte, and a byte takes two characters of the file.
    const size_t maxBlocks = size / 2 + 1;
    size_t blocks = 0;
    for (;;) {
        const int n = upd_NextBlock(reader, file, blockSize, options);
        if (n == -1) break;
        if (n == 0) {
            const int32_t start = reader->blockStart;
            check(upd_NextBlock(reader, file, blockSize, options) == 0);
            check(reader->blockStart == start);
            break;
        }
        check(++blocks <= maxBlocks);
        const int32_t start = reader->blockStart;
        check(n == reader->blockLength);
        check(n > 0 && n <= blockSize && n % UPD_BLOCK_ALIGN == 0);
        check(start >= 0 && start % UPD_BLOCK_ALIGN == 0);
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
    std::fclose(file);
    return 0;
}
