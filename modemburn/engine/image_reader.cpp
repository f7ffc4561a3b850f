#include "image_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <new>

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

// Reads one line into reader->line. HEX_FAIL_ENDED at end of file; HEX_FAIL_UNREADABLE on a
// read error and for a line that does not fit the buffer or holds a NUL byte (either leaves a
// piece without its line end while the file goes on).
HexFailure readLine(ImageReader* reader, std::FILE* file) {
    if (std::fgets(reader->line, UPD_LINE_CAPACITY, file) == nullptr) {
        if (std::ferror(file) == 0) return HEX_FAIL_ENDED;
        ++reader->lineNumber;  // the line that could not be read
        return HEX_FAIL_UNREADABLE;
    }
    ++reader->lineNumber;
    const size_t length = std::strlen(reader->line);
    if (length > 0 && reader->line[length - 1] == '\n') return HEX_FAIL_NONE;
    return std::feof(file) != 0 && std::ferror(file) == 0 ? HEX_FAIL_NONE : HEX_FAIL_UNREADABLE;
}

// Reads and parses the next line. HEX_FAIL_NONE with reader->record filled, else why not.
HexFailure readRecord(ImageReader* reader, std::FILE* file) {
    const HexFailure read = readLine(reader, file);
    if (read != HEX_FAIL_NONE) return read;
    if (upd_ParseHexLine(&reader->segmentBase, &reader->linearBase, reader->line,
                         &reader->record) == 0)
        return HEX_FAIL_BAD_LINE;
    return HEX_FAIL_NONE;
}

int failWith(ImageReader* reader, HexFailure why) {
    reader->failure = why;
    reader->blockLength = 0;
    reader->blockChecksum = 0;
    return -1;
}

uint8_t xorOf(const uint8_t* data, int32_t length) {
    uint8_t sum = 0;
    for (int32_t i = 0; i < length; ++i) sum ^= data[i];
    return sum;
}

int32_t pageOf(int32_t address) {
    return address / UPD_BLOCK_ALIGN * UPD_BLOCK_ALIGN;
}

// How long a block that starts here may grow: the block size, and never across a 16 KB boundary.
int32_t blockLimit(int32_t blockStart, int32_t blockSize) {
    const int32_t toBoundary = (blockStart + kBoundary) / kBoundary * kBoundary;
    return std::min(blockSize, toBoundary - blockStart);
}

// Whether a byte at offset from the block's start still belongs to a block of this length: inside
// the block's span and after a hole of at most 128 bytes.
bool extendsBlock(int32_t offset, int32_t blockLength, int32_t limit) {
    return offset >= 0 && offset < limit && offset - blockLength <= kMaxHole;
}

int32_t wholePages(int32_t length) {
    return (length + UPD_BLOCK_ALIGN - 1) / UPD_BLOCK_ALIGN * UPD_BLOCK_ALIGN;
}

// Fills the block up to a multiple of 128, applies the boot patch and takes the checksum.
void finishBlock(ImageReader& r, uint32_t options) {
    r.blockLength = wholePages(r.blockLength);
    if ((options & OPT_BOOT_PATCH) != 0 && r.blockStart == 0 && r.blockLength > 0) {
        std::memcpy(r.blockData, kBootPatch, sizeof kBootPatch);
    }
    r.blockChecksum = xorOf(r.blockData, r.blockLength);
}

}  // namespace

// ---- The held image of a file that goes back ---------------------------------------------------

// One 128-byte page of the image.
struct HexPage {
    uint8_t data[UPD_BLOCK_ALIGN];         // 0xFF where the file gives no byte
    uint8_t present[UPD_BLOCK_ALIGN / 8];  // one bit per byte that the file gives
    bool resend;  // touched by the record that went back or a later one: to be sent again

    bool has(int32_t i) const { return (present[i / 8] >> (i % 8) & 1) != 0; }
};

struct HexImageMap {
    std::map<int32_t, HexPage> pages;  // by page address
    int32_t next = 0;                  // the next block begins at a byte to resend from here on
    int64_t positionFrom = 0;          // file position after the record that went back
    int64_t positionTo = 0;            // file position after the end record
    int64_t bytesToSend = 0;           // the file's bytes on the pages to send again
    int64_t bytesSent = 0;             // of those, in blocks returned so far
};

void HexImageMapDeleter::operator()(HexImageMap* map) const {
    delete map;
}

namespace {

// Places a record's bytes into the image; a later byte replaces an earlier one, as in a block.
void placeRecord(HexImageMap& image, const HexRecord& record, bool resend) {
    for (int32_t i = 0; i < record.count;) {
        const int32_t address = record.address + i;
        const auto [at, added] = image.pages.try_emplace(pageOf(address));
        HexPage& page = at->second;
        if (added) std::memset(page.data, 0xFF, sizeof page.data);
        page.resend = page.resend || resend;
        const int32_t offset = address - at->first;
        const int32_t n = std::min(record.count - i, UPD_BLOCK_ALIGN - offset);
        std::memcpy(page.data + offset, record.data + i, static_cast<size_t>(n));
        for (int32_t k = offset; k < offset + n; ++k)
            page.present[k / 8] = static_cast<uint8_t>(page.present[k / 8] | 1 << (k % 8));
        i += n;
    }
}

// Reads the whole file once more into a held image. The record last read, which went back, and
// every later one mark the pages they touch to be sent again; the pages of the records before it
// are on the device already, as they will be in the end.
HexFailure holdImage(ImageReader& r, std::FILE* file) {
    const int32_t resendFrom = r.lineNumber;
    const int64_t wentBackAt = std::ftell(file);
    if (wentBackAt < 0 || std::fseek(file, 0, SEEK_SET) != 0) return HEX_FAIL_UNREADABLE;
    std::unique_ptr<HexImageMap, HexImageMapDeleter> image(new (std::nothrow) HexImageMap);
    if (!image) return HEX_FAIL_MEMORY;
    r.segmentBase = 0;
    r.linearBase = 0;
    r.lineNumber = 0;
    try {
        for (;;) {
            const HexFailure read = readRecord(&r, file);
            if (read != HEX_FAIL_NONE) return read;
            if (r.record.type == HEX_END) break;
            if (r.record.type != HEX_DATA || r.record.count == 0) continue;
            placeRecord(*image, r.record, r.lineNumber >= resendFrom);
        }
    } catch (const std::bad_alloc&) {
        return HEX_FAIL_MEMORY;
    }
    image->positionFrom = wentBackAt;
    image->positionTo = std::ftell(file);
    for (const auto& [address, page] : image->pages) {
        if (!page.resend) continue;
        for (uint8_t bits : page.present) image->bytesToSend += std::popcount(bits);
    }
    r.image = std::move(image);
    r.pendingCount = 0;
    return HEX_FAIL_NONE;
}

// The next block of the held image: the same cut as while streaming, over the bytes of the
// pages to send again, with every page inside the block copied whole from the image.
int nextHeldBlock(ImageReader& r, int32_t blockSize, uint32_t options) {
    HexImageMap& image = *r.image;
    r.blockLength = 0;
    int32_t limit = blockSize;
    int64_t bytes = 0;
    int32_t nextStart = UPD_ADDRESS_LIMIT;  // where the following block's first byte lies
    for (auto at = image.pages.lower_bound(pageOf(image.next));
         at != image.pages.end() && nextStart == UPD_ADDRESS_LIMIT; ++at) {
        const HexPage& page = at->second;
        if (!page.resend) continue;
        for (int32_t i = std::max(0, image.next - at->first); i < UPD_BLOCK_ALIGN; ++i) {
            if (!page.has(i)) continue;
            const int32_t address = at->first + i;
            if (r.blockLength == 0) {
                r.blockStart = at->first;
                limit = blockLimit(r.blockStart, blockSize);
            } else if (!extendsBlock(address - r.blockStart, r.blockLength, limit)) {
                nextStart = address;
                break;
            }
            r.blockLength = address - r.blockStart + 1;
            ++bytes;
        }
    }
    image.next = nextStart;
    if (r.blockLength == 0) {
        r.pendingCount = -1;  // every page to send again has been sent
        r.blockChecksum = 0;
        return 0;
    }
    image.bytesSent += bytes;
    r.blockLength = wholePages(r.blockLength);
    std::memset(r.blockData, 0xFF, static_cast<size_t>(r.blockLength));
    for (int32_t offset = 0; offset < r.blockLength; offset += UPD_BLOCK_ALIGN) {
        const auto page = image.pages.find(r.blockStart + offset);
        if (page != image.pages.end())
            std::memcpy(r.blockData + offset, page->second.data, UPD_BLOCK_ALIGN);
    }
    finishBlock(r, options);
    return r.blockLength;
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
    reader->lineNumber = 0;
    reader->failure = HEX_FAIL_NONE;
    reader->sentEnd = 0;
    reader->image.reset();
}

int upd_NextBlock(ImageReader* reader, std::FILE* file, int32_t blockSize, uint32_t options) {
    ImageReader& r = *reader;
    if (r.pendingCount == -1) {
        r.blockLength = 0;
        r.blockChecksum = 0;
        return 0;
    }
    if (blockSize <= 0 || blockSize > UPD_BLOCK_CAPACITY || blockSize % UPD_BLOCK_ALIGN != 0) {
        return failWith(reader, HEX_FAIL_BLOCK_SIZE);
    }
    if (r.image) return nextHeldBlock(r, blockSize, options);
    std::memset(r.blockData, 0xFF, static_cast<size_t>(blockSize));
    r.blockLength = 0;
    int32_t limit = blockSize;

    while (r.pendingCount != -1 && r.blockLength < limit) {
        if (r.pendingCount == 0) {
            const HexFailure read = readRecord(reader, file);
            if (read != HEX_FAIL_NONE) return failWith(reader, read);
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
            const int32_t start = pageOf(r.pendingAddress);
            if (start < r.sentEnd) {
                // The record goes back below a block already returned.
                const HexFailure held = holdImage(r, file);
                if (held != HEX_FAIL_NONE) return failWith(reader, held);
                return nextHeldBlock(r, blockSize, options);
            }
            r.blockStart = start;
            limit = blockLimit(start, blockSize);
        } else {
            // Bytes outside this block's span, or after a hole of more than 128 bytes, start the
            // next block. Bytes inside the span below its current end go into it: sending that
            // page again later would put 0xFF over the bytes already placed.
            if (!extendsBlock(r.pendingAddress - r.blockStart, r.blockLength, limit)) break;
        }

        const int32_t offset = r.pendingAddress - r.blockStart;
        const int32_t n = std::min(r.pendingCount, limit - offset);
        std::memcpy(r.blockData + offset, r.record.data + r.pendingData, static_cast<size_t>(n));
        r.blockLength = std::max(r.blockLength, offset + n);
        r.pendingAddress += n;
        r.pendingData += n;
        r.pendingCount -= n;
    }

    finishBlock(r, options);
    if (r.blockLength > 0) r.sentEnd = std::max(r.sentEnd, r.blockStart + r.blockLength);
    return r.blockLength;
}

int64_t upd_ImagePosition(const ImageReader* reader, std::FILE* file) {
    if (!reader->image) return std::ftell(file);
    const HexImageMap& image = *reader->image;
    if (image.bytesToSend <= 0) return image.positionTo;
    return image.positionFrom +
           (image.positionTo - image.positionFrom) * image.bytesSent / image.bytesToSend;
}
