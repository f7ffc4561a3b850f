// Helpers shared by the image reader's tests: writing HEX text and reading it back as blocks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image_copy.h"
#include "image_reader.h"

namespace hextest {

using Bytes = std::vector<uint8_t>;

// One record line with its checksum and a line end.
inline std::string rec(int type, uint32_t offset, const Bytes& data, const char* end = "\n") {
    char buf[16];
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8 & 0xFF) + (offset & 0xFF) +
                   static_cast<unsigned>(type);
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                  offset & 0xFFFF, static_cast<unsigned>(type));
    std::string line = buf;
    for (uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum += b;
    }
    std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + buf + end;
}

inline std::string endRec() {
    return ":00000001FF\n";
}

// Distinct, deterministic image bytes.
inline Bytes pattern(size_t n, unsigned seed = 1) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>((i * 7 + seed * 13 + i / 251) % 251);
    return out;
}

// Type 00 records of up to perLine bytes holding bytes from the 16-bit offset on.
inline std::string dataRecs(uint32_t offset, const Bytes& bytes, size_t perLine = 16) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += perLine) {
        const size_t n = std::min(perLine, bytes.size() - i);
        text += rec(0, offset + static_cast<uint32_t>(i),
                    Bytes(bytes.begin() + i, bytes.begin() + i + n));
    }
    return text;
}

struct Block {
    int32_t start;
    Bytes bytes;
    int32_t checksum;
};

struct ReadResult {
    std::vector<Block> blocks;
    int last = 0;  // the call that ended the reading: 0 or -1
};

// A file holding text, positioned at its start.
struct TempFile {
    std::FILE* file;
    explicit TempFile(const std::string& text) : file(std::tmpfile()) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::rewind(file);
    }
    ~TempFile() { std::fclose(file); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
};

// Reads blocks until the reader returns 0 or -1 (the reader lives on the heap, as in the engine).
inline ReadResult readBlocks(ImageReader& reader, const ImageCopy& image, uint32_t options = 0,
                             int32_t blockSize = UPD_BLOCK_CAPACITY) {
    ReadResult result;
    upd_StartImage(&reader, &image);
    for (int guard = 0; guard < 1000000; ++guard) {
        const int n = upd_NextBlock(&reader, blockSize, options);
        if (n <= 0) {
            result.last = n;
            return result;
        }
        result.blocks.push_back({reader.blockStart, Bytes(reader.blockData, reader.blockData + n),
                                 reader.blockChecksum});
    }
    result.last = -2;  // never ended: a hang
    return result;
}

inline ReadResult readText(const std::string& text, uint32_t options = 0,
                           int32_t blockSize = UPD_BLOCK_CAPACITY) {
    const ImageCopyPtr image = ImageCopy::fromText("test.hex", text);
    auto reader = std::make_unique<ImageReader>();
    return readBlocks(*reader, *image, options, blockSize);
}

}  // namespace hextest
