#include "image_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr int32_t kBoundary = 0x4000;  // the loader's 16 KB sectors: no block crosses one
constexpr int32_t kMaxHole = 128;      // a hole this small stays inside a block as 0xFF
constexpr uint8_t kBootPatch[3] = {0xC3, 0x00, 0x01};  // 8080/Z80 jump to 0x0100

// Hex digit values, -1 for everything else (the line's terminator included).
constexpr std::array<int8_t, 256> kHexValue = [] {
    std::array<int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<int8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<int8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<int8_t>(c - 'a' + 10);
    return table;
}();

// Reads two hex digits at p. Stops at the first non-digit, so it never reads past a terminator.
bool readByte(const char* p, uint8_t* value) {
    const int high = kHexValue[static_cast<uint8_t>(p[0])];
    if (high < 0) return false;
    const int low = kHexValue[static_cast<uint8_t>(p[1])];
    if (low < 0) return false;
    *value = static_cast<uint8_t>(high << 4 | low);
    return true;
}

bool onlyLineEnd(const char* p) {
    for (; *p != '\0'; ++p) {
        if (*p != '\r' && *p != '\n' && *p != ' ' && *p != '\t') return false;
    }
    return true;
}

// Reads one line into reader->line. False at end of file, on a read error, and for a line
// that does not fit the buffer or holds a NUL byte (either leaves a piece without its line end
// while the file goes on).
bool readLine(ImageReader* reader, std::FILE* file) {
    if (std::fgets(reader->line, UPD_LINE_CAPACITY, file) == nullptr) return false;
    const size_t length = std::strlen(reader->line);
    if (length > 0 && reader->line[length - 1] == '\n') return true;
    return std::feof(file) != 0 && std::ferror(file) == 0;
}

uint8_t xorOf(const uint8_t* data, int32_t length) {
    uint8_t sum = 0;
    for (int32_t i = 0; i < length; ++i) sum ^= data[i];
    return sum;
}

}  // namespace

int upd_ParseHexLine(int32_t* segmentBase, int32_t* linearBase, const char* line,
                     HexRecord* record) {
    if (line[0] != ':') return 0;
    const char* p = line + 1;
    uint8_t header[4];  // count, offset high, offset low, type
    for (uint8_t& byte : header) {
        if (!readByte(p, &byte)) return 0;
        p += 2;
    }
    unsigned sum = header[0] + header[1] + header[2] + header[3];
    const int32_t count = header[0];
    for (int32_t i = 0; i < count; ++i) {
        if (!readByte(p, &record->data[i])) return 0;
        sum += record->data[i];
        p += 2;
    }
    if (!readByte(p, &record->checksum)) return 0;
    sum += record->checksum;
    p += 2;
    // A wrong checksum means a corrupted line; flashing it would corrupt the modem.
    if ((sum & 0xFF) != 0 || !onlyLineEnd(p)) return 0;

    const int32_t type = header[3];
    const int32_t offset = header[1] << 8 | header[2];
    record->type = type;
    record->count = count;
    record->address = *linearBase + *segmentBase * 16 + offset;
    switch (type) {
        case HEX_DATA:
            // The loader's header has 24 address bits; a byte beyond them would land elsewhere.
            return record->address + count <= UPD_ADDRESS_LIMIT ? 1 : 0;
        case HEX_END:
        case HEX_SEGMENT_START:
        case HEX_LINEAR_START:
            return 1;
        case HEX_SEGMENT_BASE:
            if (count != 2) return 0;
            *segmentBase = record->data[0] << 8 | record->data[1];
            *linearBase = 0;
            return 1;
        case HEX_LINEAR_BASE:
            if (count != 2 || record->data[0] != 0) return 0;  // above the 24-bit space
            *linearBase = record->data[1] << 16;
            *segmentBase = 0;
            return 1;
        default:
            return 0;  // not an Intel HEX record type
    }
}

void upd_ResetReader(ImageReader* reader) {
    reader->pendingCount = 0;
    reader->pendingAddress = 0;
    reader->pendingData = 0;
    reader->segmentBase = 0;
    reader->linearBase = 0;
    reader->blockLength = 0;
    reader->blockStart = 0;
    reader->blockChecksum = 0;
}

int upd_NextBlock(ImageReader* reader, std::FILE* file, int32_t blockSize, uint32_t options) {
    ImageReader& r = *reader;
    if (r.pendingCount == -1) {
        r.blockLength = 0;
        r.blockChecksum = 0;
        return 0;
    }
    if (blockSize <= 0 || blockSize > UPD_BLOCK_CAPACITY || blockSize % UPD_BLOCK_ALIGN != 0) {
        return -1;
    }
    std::memset(r.blockData, 0xFF, static_cast<size_t>(blockSize));
    r.blockLength = 0;
    int32_t limit = blockSize;

    while (r.pendingCount != -1 && r.blockLength < limit) {
        if (r.pendingCount == 0) {
            if (!readLine(reader, file) ||
                upd_ParseHexLine(&r.segmentBase, &r.linearBase, r.line, &r.record) == 0) {
                r.blockLength = 0;
                r.blockChecksum = 0;
                return -1;
            }
            if (r.record.type == HEX_END) {
                r.pendingCount = -1;
                break;
            }
            // Address and start records place no bytes; empty data records neither.
            if (r.record.type != HEX_DATA || r.record.count == 0) continue;
            r.pendingAddress = r.record.address;
            r.pendingCount = r.record.count;
            r.pendingData = 0;
        }

        if (r.blockLength == 0) {
            r.blockStart = r.pendingAddress / UPD_BLOCK_ALIGN * UPD_BLOCK_ALIGN;
            const int32_t toBoundary = (r.blockStart + kBoundary) / kBoundary * kBoundary;
            limit = std::min(blockSize, toBoundary - r.blockStart);
        } else {
            // Bytes outside this block's span, or after a hole of more than 128 bytes, start the
            // next block. Bytes inside the span below its current end go into it: sending that
            // page again later would put 0xFF over the bytes already placed.
            const int32_t offset = r.pendingAddress - r.blockStart;
            if (offset < 0 || offset >= limit) break;
            if (offset - r.blockLength > kMaxHole) break;
        }

        const int32_t offset = r.pendingAddress - r.blockStart;
        const int32_t n = std::min(r.pendingCount, limit - offset);
        std::memcpy(r.blockData + offset, r.record.data + r.pendingData, static_cast<size_t>(n));
        r.blockLength = std::max(r.blockLength, offset + n);
        r.pendingAddress += n;
        r.pendingData += n;
        r.pendingCount -= n;
    }

    r.blockLength = (r.blockLength + UPD_BLOCK_ALIGN - 1) / UPD_BLOCK_ALIGN * UPD_BLOCK_ALIGN;
    if ((options & OPT_BOOT_PATCH) != 0 && r.blockStart == 0 && r.blockLength > 0) {
        std::memcpy(r.blockData, kBootPatch, sizeof kBootPatch);
    }
    r.blockChecksum = xorOf(r.blockData, r.blockLength);
    return r.blockLength;
}
