// One text line into upd_ParseHexLine, from any starting address bases the reader can hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image_reader.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // First byte: the bases before the line, either a segment base or a linear one.
    int32_t segment = (data[0] & 0x80) != 0 ? 0 : (data[0] & 0x7F) * 0x1FF;
    int32_t linear = (data[0] & 0x80) != 0 ? (data[0] & 0x7F) << 16 : 0;
    ++data;
    --size;
    // The reader hands over at most UPD_LINE_CAPACITY - 1 characters and a terminator.
    char line[UPD_LINE_CAPACITY];
    const size_t n = size < sizeof line - 1 ? size : sizeof line - 1;
    std::memcpy(line, data, n);
    line[n] = '\0';

    HexRecord record;
    const int32_t segmentBefore = segment, linearBefore = linear;
    const int result = upd_ParseHexLine(&segment, &linear, line, &record);
    check(result == 0 || result == 1);
    if (result == 0) {
        check(segment == segmentBefore && linear == linearBefore);
        return 0;
    }
    check(record.count >= 0 && record.count <= 255);
    check(record.type >= HEX_DATA && record.type <= HEX_LINEAR_START);
    check(std::strlen(line) >= 11 + 2 * static_cast<size_t>(record.count));
    if (record.type == HEX_DATA) {
        check(record.address >= 0 && record.address + record.count <= UPD_ADDRESS_LIMIT);
    }
    check(segment >= 0 && segment <= 0xFFFF);
    check(linear >= 0 && linear <= 0xFF0000 && (linear & 0xFFFF) == 0);
    check(segment == 0 || linear == 0);
    return 0;
}
