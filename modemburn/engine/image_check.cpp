#include "image_check.h"

#include "image_walk.h"

#include <array>
#include <cstdio>

namespace {

// Hex digit values, -1 for everything else.
constexpr std::array<int8_t, 256> kHexValue = [] {
    std::array<int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<int8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<int8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<int8_t>(c - 'a' + 10);
    return table;
}();

// The same as 16-bit values with bit 8 set for everything but a hex digit, so that a run of
// digits is decoded without a test per character.
constexpr std::array<uint16_t, 256> kDigitOrFlag = [] {
    std::array<uint16_t, 256> table{};
    for (size_t c = 0; c < table.size(); ++c)
        table[c] = kHexValue[c] < 0 ? uint16_t{0x100} : static_cast<uint16_t>(kHexValue[c]);
    return table;
}();

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Reads the pair of hex digits at index at of a line whose record text ends at used (blanks and
// a CR after it are the line's end). HEX_CHECK_OK with *value set, else why not, with the column
// of the character at fault.
HexCheck readPair(const char* line, size_t used, size_t at, uint8_t* value, int32_t* column) {
    int digits[2];
    for (size_t k = 0; k < 2; ++k) {
        const size_t i = at + k;
        *column = static_cast<int32_t>(i + 1);
        if (i >= used) return HEX_CHECK_SHORT_LINE;
        digits[k] = kHexValue[static_cast<uint8_t>(line[i])];
        if (digits[k] < 0) return HEX_CHECK_NOT_HEX;
    }
    *column = 0;
    *value = static_cast<uint8_t>(digits[0] << 4 | digits[1]);
    return HEX_CHECK_OK;
}

// Decodes count pairs of hex digits at p into out and adds them to *sum. False when a character
// is not a hex digit (out and *sum then hold nothing useful).
bool decodePairs(const char* p, int32_t count, uint8_t* out, unsigned* sum) {
    unsigned flags = 0;
    unsigned total = *sum;
    for (int32_t i = 0; i < count; ++i) {
        const unsigned high = kDigitOrFlag[static_cast<uint8_t>(p[2 * i])];
        const unsigned low = kDigitOrFlag[static_cast<uint8_t>(p[2 * i + 1])];
        flags |= high | low;
        const auto byte = static_cast<uint8_t>(high << 4 | low);
        out[i] = byte;
        total += byte;
    }
    *sum = total;
    return (flags & 0x100) == 0;
}

// The checksum a record calls for: only for a line whose digits were all read (a checksum
// mismatch is the last fault a line is checked for).
uint8_t checksumFor(const char* line) {
    auto byteAt = [line](int32_t i) {
        return static_cast<unsigned>(kHexValue[static_cast<uint8_t>(line[1 + 2 * i])] << 4 |
                                     kHexValue[static_cast<uint8_t>(line[2 + 2 * i])]);
    };
    const int32_t count = static_cast<int32_t>(byteAt(0));
    unsigned sum = 0;
    for (int32_t i = 0; i < 4 + count; ++i) sum += byteAt(i);
    return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

bool onlyBlanks(const char* p, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (!isBlank(p[i])) return false;
    return true;
}

// The checks of a record whose characters are all in place: sum is of every byte of the record,
// its checksum included.
HexCheck finishLine(const uint8_t header[4], unsigned sum, int32_t* segmentBase,
                    int32_t* linearBase, HexRecord* record) {
    // A wrong checksum means a corrupted line; flashing it would corrupt the modem.
    if ((sum & 0xFF) != 0) return HEX_CHECK_CHECKSUM;
    const int32_t count = header[0];
    const int32_t type = header[3];
    const int32_t offset = header[1] << 8 | header[2];
    record->type = type;
    record->count = count;
    record->address = *linearBase + *segmentBase * 16 + offset;
    switch (type) {
        case HEX_DATA:
            // The loader's header has 24 address bits; a byte beyond them would land elsewhere.
            return record->address + count <= UPD_ADDRESS_LIMIT ? HEX_CHECK_OK
                                                                : HEX_CHECK_ABOVE_24BIT;
        case HEX_END:
        case HEX_SEGMENT_START:
        case HEX_LINEAR_START:
            return HEX_CHECK_OK;
        case HEX_SEGMENT_BASE:
            if (count != 2) return HEX_CHECK_ADDRESS_RECORD;
            *segmentBase = record->data[0] << 8 | record->data[1];
            *linearBase = 0;
            return HEX_CHECK_OK;
        case HEX_LINEAR_BASE:
            if (count != 2) return HEX_CHECK_ADDRESS_RECORD;
            if (record->data[0] != 0) return HEX_CHECK_ABOVE_24BIT;
            *linearBase = record->data[1] << 16;
            *segmentBase = 0;
            return HEX_CHECK_OK;
        default:
            return HEX_CHECK_RECORD_TYPE;
    }
}

}  // namespace

HexCheck upd_CheckLine(const char* line, size_t length, int32_t* segmentBase, int32_t* linearBase,
                       HexRecord* record, int32_t* column) {
    *column = 0;
    if (onlyBlanks(line, length)) return HEX_CHECK_BLANK_LINE;
    // Blanks and the CR of a line end may follow the record, so they count only beyond that.
    size_t used = length;
    while (used > 0 && isBlank(line[used - 1])) --used;
    if (used > static_cast<size_t>(UPD_RECORD_MAX_CHARS)) return HEX_CHECK_LONG_LINE;
    if (line[0] != ':') {
        *column = 1;
        return HEX_CHECK_NO_COLON;
    }
    uint8_t header[4];  // count, offset high, offset low, type
    unsigned sum = 0;
    // The common case first: a line of exactly its record's length with hex digits only, decoded
    // without a test per character. Any other line takes the walk below, which names the first
    // fault and its column.
    if (used >= 11 && decodePairs(line + 1, 4, header, &sum) &&
        used == 11 + 2 * static_cast<size_t>(header[0]) &&
        decodePairs(line + 9, header[0], record->data, &sum) &&
        decodePairs(line + 9 + 2 * header[0], 1, &record->checksum, &sum)) {
        return finishLine(header, sum, segmentBase, linearBase, record);
    }
    size_t at = 1;
    for (uint8_t& byte : header) {
        const HexCheck pair = readPair(line, used, at, &byte, column);
        if (pair != HEX_CHECK_OK) return pair;
        at += 2;
    }
    sum = header[0] + header[1] + header[2] + header[3];
    const int32_t count = header[0];
    for (int32_t i = 0; i < count; ++i) {
        const HexCheck pair = readPair(line, used, at, &record->data[i], column);
        if (pair != HEX_CHECK_OK) return pair;
        sum += record->data[i];
        at += 2;
    }
    const HexCheck pair = readPair(line, used, at, &record->checksum, column);
    if (pair != HEX_CHECK_OK) return pair;
    at += 2;
    if (at < used) {
        *column = static_cast<int32_t>(at + 1);
        return HEX_CHECK_EXTRA_TEXT;
    }
    sum += record->checksum;
    return finishLine(header, sum, segmentBase, linearBase, record);
}

HexCheckResult upd_CheckImage(const uint8_t* data, size_t size) {
    return upd_WalkImage(data, size, nullptr);
}

HexCheckResult upd_WalkImage(const uint8_t* data, size_t size, HexRecordVisitor* visitor) {
    HexCheckResult result;
    if (size == 0) {
        result.verdict = HEX_CHECK_EMPTY;
        return result;
    }
    const char* text = reinterpret_cast<const char*>(data);
    int32_t segmentBase = 0;
    int32_t linearBase = 0;
    HexRecord record;
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && text[end] != '\n') ++end;
        ++result.line;
        result.verdict =
            upd_CheckLine(text + at, end - at, &segmentBase, &linearBase, &record, &result.column);
        if (result.verdict != HEX_CHECK_OK) {
            if (result.verdict == HEX_CHECK_CHECKSUM) {
                result.given = record.checksum;
                result.other = checksumFor(text + at);
            }
            return result;
        }
        if (record.type == HEX_END) return result;
        if (visitor != nullptr && record.type == HEX_DATA && record.count > 0)
            visitor->onData(record, at + 9);  // after the colon, count, offset and type
        at = end + 1;
    }
    result.verdict = HEX_CHECK_NO_END;
    result.column = 0;
    return result;
}

const char* upd_CheckReasonText(HexCheck verdict) {
    switch (verdict) {
        case HEX_CHECK_OK:
            return "a good image";
        case HEX_CHECK_CHECKSUM:
            return "checksum mismatch";
        case HEX_CHECK_NOT_HEX:
            return "not a hex digit";
        case HEX_CHECK_ABOVE_24BIT:
            return "above the 24-bit address space";
        case HEX_CHECK_RECORD_TYPE:
            return "unknown record type";
        case HEX_CHECK_NO_END:
            return "no end record";
        case HEX_CHECK_BLANK_LINE:
            return "blank line";
        case HEX_CHECK_LONG_LINE:
            return "line longer than 521 characters";
        case HEX_CHECK_NO_COLON:
            return "the line does not start with ':'";
        case HEX_CHECK_SHORT_LINE:
            return "the line ends before its checksum";
        case HEX_CHECK_EXTRA_TEXT:
            return "characters after the checksum";
        case HEX_CHECK_ADDRESS_RECORD:
            return "an address record without exactly 2 data bytes";
        case HEX_CHECK_CONFLICT:
            return "two records give one address different bytes";
        case HEX_CHECK_EMPTY:
            return "the file is empty";
    }
    return "unknown fault";
}

char* upd_FormatCheck(const HexCheckResult& result, char* out, size_t capacity) {
    if (capacity == 0) return out;
    const char* reason = upd_CheckReasonText(result.verdict);
    const long long line = static_cast<long long>(result.line);
    if (result.verdict == HEX_CHECK_OK || result.verdict == HEX_CHECK_EMPTY)
        std::snprintf(out, capacity, "%s", reason);
    else if (result.verdict == HEX_CHECK_CHECKSUM)
        std::snprintf(out, capacity, "line %lld: %s (found 0x%02X, expected 0x%02X)", line, reason,
                      result.given, result.other);
    else if (result.verdict == HEX_CHECK_CONFLICT)
        std::snprintf(out, capacity,
                      "line %lld writes 0x%04X as 0x%02X; line %lld wrote 0x%02X there", line,
                      static_cast<unsigned>(result.address), result.given,
                      static_cast<long long>(result.otherLine), result.other);
    else if (result.verdict == HEX_CHECK_NO_END)
        std::snprintf(out, capacity, "%s (the file ends after line %lld)", reason, line);
    else if (result.column > 0)
        std::snprintf(out, capacity, "line %lld, column %d: %s", line, result.column, reason);
    else
        std::snprintf(out, capacity, "line %lld: %s", line, reason);
    return out;
}
