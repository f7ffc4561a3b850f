// One text line into upd_CheckLine, from any starting address bases the reader can hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "image_check.h"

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
    // A line is handed over without its line end, as the image's walk does.
    if (size > 0 && data[size - 1] == '\n') --size;
    // Exactly the line's bytes, without a terminator: the check must not read past them.
    std::unique_ptr<char[]> line(new char[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(line.get(), data, size);

    HexRecord record;
    int32_t column = 0;
    const int32_t segmentBefore = segment, linearBefore = linear;
    const HexCheck result = upd_CheckLine(line.get(), size, &segment, &linear, &record, &column);
    check(result >= HEX_CHECK_OK && result <= HEX_CHECK_ADDRESS_RECORD);
    check(column >= 0 && static_cast<size_t>(column) <= size + 2);
    if (result != HEX_CHECK_OK) {
        check(segment == segmentBefore && linear == linearBefore);
        return 0;
    }
    check(record.count >= 0 && record.count <= 255);
    check(record.type >= HEX_DATA && record.type <= HEX_LINEAR_START);
    check(size >= 11 + 2 * static_cast<size_t>(record.count));
    if (record.type == HEX_DATA) {
        check(record.address >= 0 && record.address + record.count <= UPD_ADDRESS_LIMIT);
    }
    check(segment >= 0 && segment <= 0xFFFF);
    check(linear >= 0 && linear <= 0xFF0000 && (linear & 0xFFFF) == 0);
    check(segment == 0 || linear == 0);
    return 0;
}
