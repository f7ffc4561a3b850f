// Streaming Intel HEX reader: turns an image file into transfer blocks for the modem's loader,
// one block per call.
//
// A transfer block starts on a 128-byte boundary, holds at most the block size (4096), never
// crosses a 16 KB boundary, holds 0xFF wherever the file gives no byte, has a length that is a
// multiple of 128, and carries the XOR of its bytes.
//
// The loader writes a block's pages whole, so a page sent twice keeps only the second block's
// bytes. While the records move forward no page is sent twice, and the file is streamed with a
// fixed amount of state and no allocation. A record that goes back below a block already
// returned would erase what that block wrote: from there on the reader holds the whole image in
// memory (less than twice the size of the pages it touches: bounded by the image, never by the
// number of records), having read the file once more from its start, and sends again, whole,
// every page that a record from there on touches. Placing the blocks in the order returned thus
// always gives the file's image, whatever the order of its records.
//
// Results:
//   upd_ParseHexLine  1  the line is a well-formed record with a correct checksum
//                     0  it is not (the caller treats the file as bad)
//   upd_NextBlock     >0 length of the block now in blockData; send it and call again
//                     0  the end record has been seen and nothing is pending; send the end command
//                     -1 the file ended before its end record, could not be read, or holds a line
//                        that is not a record: the image is bad, stop ("Bad .HEX file")
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "image_check.h"
#include "update_codes.h"

// Size of blockData: the largest block the loader takes.
constexpr int32_t UPD_BLOCK_CAPACITY = 4096;
// Blocks start and end on this granularity (the loader's flash page).
constexpr int32_t UPD_BLOCK_ALIGN = 128;
// One line of text: the longest legal record (521 characters) with CR LF and the terminator.
constexpr int32_t UPD_LINE_CAPACITY = 524;
// Why upd_NextBlock returned -1 (ImageReader::failure).
enum HexFailure : int32_t {
    HEX_FAIL_NONE = 0,
    HEX_FAIL_ENDED = 1,       // the file ended before its end record
    HEX_FAIL_UNREADABLE = 2,  // a read failed, or a line is too long or holds a NUL byte
    HEX_FAIL_BAD_LINE = 3,    // a line is not a record
    HEX_FAIL_BLOCK_SIZE = 4,  // the block size asked for is not usable
    HEX_FAIL_MEMORY = 5,      // no memory for the image of a file that goes back
};

// The whole image, held once the file went back (defined with the reader).
struct HexImageMap;
struct HexImageMapDeleter {
    void operator()(HexImageMap* map) const;
};

// The reader's state between calls. Owned by the port update, one per image; large enough
// (about 5 KB) that it belongs in the job, not on a worker's stack.
struct ImageReader {
    int32_t pendingCount;    // bytes of record not yet placed; 0: read a line; -1: end seen
    int32_t pendingAddress;  // address of the next pending byte
    int32_t pendingData;     // index of the next pending byte in record.data
    HexRecord record;        // the last line parsed; pending bytes live here
    int32_t segmentBase;     // extended segment base, in 16-byte paragraphs
    // The transfer block.
    uint8_t blockData[UPD_BLOCK_CAPACITY];
    int32_t blockLength;    // bytes of blockData to send
    int32_t blockStart;     // address of blockData[0]
    int32_t blockChecksum;  // XOR of the blockLength bytes, 0..255
    void* context;          // the job handed to the progress callback; the reader never uses it
    int32_t linearBase;     // extended linear base (already shifted: 0x00XX0000)
    char line[UPD_LINE_CAPACITY];  // the line being parsed
    int32_t lineNumber;  // lines read so far; after -1 the line at fault (or the last one read)
    int32_t failure;     // why the last -1 came (HexFailure)
    int32_t sentEnd;     // end of the highest block returned while streaming
    std::unique_ptr<HexImageMap, HexImageMapDeleter> image;  // set once the file went back
};

// Parses one text line (with or without its line end) into record. Address records update the
// bases: type 02 sets segmentBase and clears linearBase, type 04 sets linearBase and clears
// segmentBase. The bases change only when the line is a record. Returns 1 or 0 as above.
int upd_ParseHexLine(int32_t* segmentBase, int32_t* linearBase, const char* line,
                     HexRecord* record);

// Start of an image: clears the bases, the pending bytes and the block, and drops a held image.
// The caller puts the file at its beginning. context is left alone.
void upd_ResetReader(ImageReader* reader);

// Reads the next transfer block of at most blockSize bytes (a positive multiple of 128, at most
// UPD_BLOCK_CAPACITY; the engine passes 4096) into reader's block. Of options only
// OPT_BOOT_PATCH matters: the block that starts at address 0 begins with C3 00 01.
// Returns the block length, 0 or -1 as above. The file must be seekable (a file that goes back is
// read again from its start).
int upd_NextBlock(ImageReader* reader, std::FILE* file, int32_t blockSize, uint32_t options);

// How far the image has been read, as a position in the file, for the progress: while streaming
// the file's own position; once the image is held, the position at which the file went back
// moved on towards the end record's in step with the bytes sent again.
int64_t upd_ImagePosition(const ImageReader* reader, std::FILE* file);
