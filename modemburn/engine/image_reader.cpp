#include "image_reader.h"

#include <algorithm>
#include <cstring>

#include "image_walk.h"

namespace {

constexpr uint8_t kBootPatch[3] = {0xC3, 0x00, 0x01};  // 8080/Z80 jump to 0x0100
constexpr int32_t kMaxRecordBytes = 255;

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

// Fills the block up to a multiple of 128, applies the boot patch and takes the checksum.
int finishBlock(ImageReader& r, uint32_t options) {
    r.blockLength = upd_WholePages(r.blockLength);
    if ((options & OPT_BOOT_PATCH) != 0 && r.blockStart == 0 && r.blockLength > 0) {
        std::memcpy(r.blockData, kBootPatch, sizeof kBootPatch);
    }
    r.blockChecksum = xorOf(r.blockData, r.blockLength);
    if (r.blockLength > 0) ++r.blocksCut;
    return r.blockLength;
}

int endOfImage(ImageReader& r) {
    r.pendingCount = -1;
    r.blockLength = 0;
    r.blockChecksum = 0;
    return 0;
}

// ---- File order ---------------------------------------------------------------------------------

// Parses the next line of the copy into r.record. False when the copy holds no further good
// line (never so for a checked copy).
bool readRecord(ImageReader& r) {
    const std::string_view text = r.image->text();
    if (r.position >= text.size()) return false;
    const size_t at = static_cast<size_t>(r.position);
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    r.position = end + 1;
    ++r.lineNumber;
    int32_t column = 0;
    return upd_CheckLine(text.data() + at, end - at, &r.segmentBase, &r.linearBase, &r.record,
                         &column) == HEX_CHECK_OK;
}

int nextStreamedBlock(ImageReader& r, int32_t blockSize, uint32_t options) {
    std::memset(r.blockData, 0xFF, static_cast<size_t>(blockSize));
    r.blockLength = 0;
    int32_t limit = blockSize;

    while (r.pendingCount != -1 && r.blockLength < limit) {
        if (r.pendingCount == 0) {
            if (!readRecord(r)) return failWith(&r, HEX_FAIL_BAD_IMAGE);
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
            r.blockStart = upd_PageOf(r.pendingAddress);
            limit = upd_BlockLimit(r.blockStart, blockSize);
        } else if (!upd_ExtendsBlock(r.pendingAddress - r.blockStart, r.blockLength, limit)) {
            break;  // beyond this block's span, or after a hole of more than 128 bytes
        }

        const int32_t offset = r.pendingAddress - r.blockStart;
        const int32_t n = std::min(r.pendingCount, limit - offset);
        std::memcpy(r.blockData + offset, r.record.data + r.pendingData, static_cast<size_t>(n));
        r.blockLength = std::max(r.blockLength, offset + n);
        r.pendingAddress += n;
        r.pendingData += n;
        r.pendingCount -= n;
    }
    return finishBlock(r, options);
}

// ---- Address order ------------------------------------------------------------------------------

// The first span that can hold a byte at or after address: records hold at most 255 bytes, so
// none that starts further below reaches it.
std::vector<HexSpan>::const_iterator firstSpanReaching(const std::vector<HexSpan>& spans,
                                                       int32_t address) {
    return std::lower_bound(
        spans.begin(), spans.end(), address - kMaxRecordBytes,
        [](const HexSpan& span, int32_t value) { return span.address < value; });
}

// The lowest address at or after from that some record gives; UPD_ADDRESS_LIMIT when none.
int32_t firstByteFrom(const std::vector<HexSpan>& spans, int32_t from) {
    int32_t best = UPD_ADDRESS_LIMIT;
    for (auto at = firstSpanReaching(spans, from); at != spans.end() && at->address < best; ++at) {
        if (at->address + at->count <= from) continue;
        best = std::min(best, std::max(at->address, from));
    }
    return best;
}

// Places every record byte inside [blockStart, blockStart + limit) into the block. Where two
// records give one address, they give it the same byte (the copy refuses any other file); the
// later record's is kept all the same.
void gatherWindow(ImageReader& r, int32_t limit) {
    const std::vector<HexSpan>& spans = r.image->spansByAddress();
    const char* text = r.image->text().data();
    const int32_t end = r.blockStart + limit;
    std::fill_n(r.owner, limit, uint64_t{0});
    for (auto at = firstSpanReaching(spans, r.blockStart); at != spans.end() && at->address < end;
         ++at) {
        const int32_t from = std::max(at->address, r.blockStart);
        const int32_t to = std::min(at->address + at->count, end);
        for (int32_t address = from; address < to; ++address) {
            const int32_t i = address - r.blockStart;
            if (at->offset < r.owner[i]) continue;
            r.owner[i] = at->offset;
            r.blockData[i] = upd_CheckedPairAt(text + at->offset + 2 * (address - at->address));
        }
    }
}

int nextOrderedBlock(ImageReader& r, int32_t blockSize, uint32_t options) {
    const int32_t first = firstByteFrom(r.image->spansByAddress(), r.nextAddress);
    if (first >= UPD_ADDRESS_LIMIT) return endOfImage(r);
    r.blockStart = upd_PageOf(first);
    const int32_t limit = upd_BlockLimit(r.blockStart, blockSize);
    std::memset(r.blockData, 0xFF, static_cast<size_t>(limit));
    gatherWindow(r, limit);
    // The same cut as in file order, over the bytes in ascending order.
    r.blockLength = 0;
    for (int32_t i = 0; i < limit; ++i) {
        if (r.owner[i] == 0) continue;
        if (r.blockLength > 0 && !upd_ExtendsBlock(i, r.blockLength, limit)) break;
        r.blockLength = i + 1;
    }
    const int32_t length = upd_WholePages(r.blockLength);
    // Bytes gathered beyond the cut lie on later pages, sent by later blocks; keep the fill.
    std::memset(r.blockData + length, 0xFF, static_cast<size_t>(limit - length));
    r.nextAddress = r.blockStart + length;
    return finishBlock(r, options);
}

}  // namespace

int upd_ParseHexLine(int32_t* segmentBase, int32_t* linearBase, const char* line,
                     HexRecord* record) {
    size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
    int32_t column = 0;
    return upd_CheckLine(line, length, segmentBase, linearBase, record, &column) == HEX_CHECK_OK
               ? 1
               : 0;
}

void upd_StartImage(ImageReader* reader, const ImageCopy* image) {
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
    reader->blocksCut = 0;
    reader->image = image;
    reader->position = 0;
    reader->nextAddress = 0;
}

int upd_NextBlock(ImageReader* reader, int32_t blockSize, uint32_t options) {
    ImageReader& r = *reader;
    if (r.pendingCount == -1) {
        r.blockLength = 0;
        r.blockChecksum = 0;
        return 0;
    }
    if (r.image == nullptr || !r.image->usable()) return failWith(reader, HEX_FAIL_BAD_IMAGE);
    if (blockSize <= 0 || blockSize > UPD_BLOCK_CAPACITY || blockSize % UPD_BLOCK_ALIGN != 0) {
        return failWith(reader, HEX_FAIL_BLOCK_SIZE);
    }
    if (r.image->forwardOnly()) return nextStreamedBlock(r, blockSize, options);
    return nextOrderedBlock(r, blockSize, options);
}
