// The whole-image check: reads every line of an Intel HEX image up to and including its end
// record and names the first fault, before a single byte goes to a device. Lines after the end
// record are never looked at.
//
// Plain code over bytes in memory: no file, no allocation, no printing. The words of a verdict
// (upd_CheckReasonText, upd_FormatCheck) are the ones every front end shows.
//
// upd_CheckImage checks each line on its own. Whether two records give one address different
// bytes needs the records side by side: the run's copy (image_copy.h) finds that, after this
// check has passed, and gives its verdict in the same form (HEX_CHECK_CONFLICT).
#pragma once

#include <cstddef>
#include <cstdint>

// Intel HEX record types.
enum : int32_t {
    HEX_DATA = 0x00,
    HEX_END = 0x01,
    HEX_SEGMENT_BASE = 0x02,  // extended segment address: base in 16-byte paragraphs
    HEX_SEGMENT_START = 0x03,
    HEX_LINEAR_BASE = 0x04,  // extended linear address: upper 16 address bits
    HEX_LINEAR_START = 0x05,
};

// The longest legal record: colon, count, offset, type, 255 data bytes and the checksum.
constexpr int32_t UPD_RECORD_MAX_CHARS = 1 + 2 + 4 + 2 + 2 * 255 + 2;
// The block header carries 24 address bits, so no image byte may lie at or above this.
constexpr int32_t UPD_ADDRESS_LIMIT = 0x1000000;

// The verdict on an image, or on one line of it.
enum HexCheck : int32_t {
    HEX_CHECK_OK = 0,
    HEX_CHECK_CHECKSUM = 1,         // the record's bytes and its checksum do not sum to 0
    HEX_CHECK_NOT_HEX = 2,          // a character where a hex digit belongs
    HEX_CHECK_ABOVE_24BIT = 3,      // data, or a linear base, above the 24-bit address space
    HEX_CHECK_RECORD_TYPE = 4,      // a record type other than 00 to 05
    HEX_CHECK_NO_END = 5,           // the image ends without an end record
    HEX_CHECK_BLANK_LINE = 6,       // an empty line (or only blanks) before the end record
    HEX_CHECK_LONG_LINE = 7,        // a line longer than the longest legal record
    HEX_CHECK_NO_COLON = 8,         // a line that does not start with ':'
    HEX_CHECK_SHORT_LINE = 9,       // the line ends before the checksum its byte count puts
    HEX_CHECK_EXTRA_TEXT = 10,      // more characters after the checksum
    HEX_CHECK_ADDRESS_RECORD = 11,  // an address record (02 or 04) without exactly 2 data bytes
    HEX_CHECK_CONFLICT = 12,        // two records give one address different bytes (the copy's)
    HEX_CHECK_EMPTY = 13,           // the file holds nothing at all
};

// What the check found. line and column are 1-based; for HEX_CHECK_NO_END line is the number of
// lines the image has, for HEX_CHECK_EMPTY 0; column is 0 where no column is meant.
struct HexCheckResult {
    HexCheck verdict = HEX_CHECK_OK;
    int64_t line = 0;
    int32_t column = 0;
    // HEX_CHECK_CHECKSUM: given is the line's checksum field, other the one its bytes call for.
    // HEX_CHECK_CONFLICT: at address (the lowest one the records disagree on) line gives the
    // byte given; the first record in the file that gave address a byte, on otherLine, gave
    // other.
    int32_t address = 0;
    int64_t otherLine = 0;
    uint8_t given = 0;
    uint8_t other = 0;
};

// One parsed line.
struct HexRecord {
    int32_t type;
    int32_t address;  // first data byte: linear base + segment base * 16 + the line's offset
    int32_t count;    // data bytes, 0..255
    uint8_t data[256];
    uint8_t checksum;  // the line's checksum field; the record's bytes sum to 0 with it
};

// Checks size bytes of image text (the whole file content). HEX_CHECK_OK when every line up to
// and including the end record is a well-formed record; else the first fault and where it lies
// (HEX_CHECK_EMPTY when size is 0).
HexCheckResult upd_CheckImage(const uint8_t* data, size_t size);

// Checks and parses one line of length bytes, without its line end (a CR before it may stay).
// Address records update the bases: type 02 sets segmentBase and clears linearBase, type 04 sets
// linearBase and clears segmentBase; the bases change only when the line is good. *column gets
// the 1-based column at fault (0 when none is meant).
HexCheck upd_CheckLine(const char* line, size_t length, int32_t* segmentBase, int32_t* linearBase,
                       HexRecord* record, int32_t* column);

// The reason in words ("checksum mismatch"); never null.
const char* upd_CheckReasonText(HexCheck verdict);

// The verdict as one line for logs and dialogs: "line 1000: checksum mismatch (found 0x3C,
// expected 0x3D)", "line 3, column 12: not a hex digit", "no end record (the file ends after
// line 40)", "line 3329 writes 0x0010 as 0xAA; line 2 wrote 0x6D there", "the file is empty".
// Writes at most capacity bytes, terminator included; returns out.
char* upd_FormatCheck(const HexCheckResult& result, char* out, size_t capacity);
