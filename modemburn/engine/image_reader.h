// The block cutter: turns the run's checked image copy into transfer blocks for the modem's
// loader, one block per call.
//
// A transfer block follows the cut's rules (block_rules.h), holds 0xFF wherever the image gives
// no byte, and carries the XOR of its bytes.
//
// The loader writes a block's pages whole and erases a 16 KB sector when a block enters it, so
// a device must get each page once and enter each sector once. A file whose data records only
// move forward is cut in file order, streaming its lines with a fixed state; it gives ascending
// blocks anyway. Any other file is cut the same way from its image in address order: every page
// once, ascending. Records may give an address twice only with the same byte: the copy refuses a
// file whose records disagree (image_copy.h), so what is sent is what the file means.
//
// Results of upd_NextBlock:
//   >0 length of the block now in blockData; send it and call again
//   0  the image has ended; send the end command
//   -1 nothing to send: the copy is not usable (not loaded, or a bad line) or the block size is
//      not usable. A job never gets here with a usable copy, as it checks the copy first.
#pragma once

#include <cstdint>
#include <cstdio>

#include "block_rules.h"
#include "image_check.h"
#include "image_copy.h"
#include "update_codes.h"

// Why upd_NextBlock returned -1 (ImageReader::failure).
enum HexFailure : int32_t {
    HEX_FAIL_NONE = 0,
    HEX_FAIL_BAD_IMAGE = 1,   // the copy is not usable: it says why
    HEX_FAIL_BLOCK_SIZE = 4,  // the block size asked for is not usable
};

// The cutter's state between calls: the same fixed size for every image. Owned by the port
// update, one per job; large (about 40 KB), so it lives on the heap, not on a worker's stack.
struct ImageReader {
    int32_t pendingCount;    // bytes of record not yet placed; 0: read a line; -1: end seen
    int32_t pendingAddress;  // address of the next pending byte
    int32_t pendingData;     // index of the next pending byte in record.data
    HexRecord record;        // the last line parsed; pending bytes live here
    int32_t segmentBase;     // extended segment base, in 16-byte paragraphs
    // The transfer block.
    uint8_t blockData[UPD_BLOCK_CAPACITY];
    int32_t blockLength;     // bytes of blockData to send
    int32_t blockStart;      // address of blockData[0]
    int32_t blockChecksum;   // XOR of the blockLength bytes, 0..255
    void* context;           // the job handed to the progress callback; the reader never uses it
    int32_t linearBase;      // extended linear base (already shifted: 0x00XX0000)
    int64_t lineNumber;      // lines read so far (file order)
    int32_t failure;         // why the last -1 came (HexFailure)
    int32_t blocksCut;       // blocks returned since upd_StartImage
    const ImageCopy* image;  // the run's copy; not owned
    uint64_t position;       // file order: index in the copy of the next line
    int32_t nextAddress;     // address order: every page below this has been sent
    // Address order: for each byte of the block, which record gave it (its offset in the copy,
    // 0 for none).
    uint64_t owner[UPD_BLOCK_CAPACITY];
};

// Start of an image: the reader cuts image (kept alive by the caller) from its start. Clears the
// bases, the pending bytes and the block. context is left alone.
void upd_StartImage(ImageReader* reader, const ImageCopy* image);

// Cuts the next transfer block of at most blockSize bytes (a positive multiple of 128, at most
// UPD_BLOCK_CAPACITY; the engine passes 4096) into reader's block. Of options only
// OPT_BOOT_PATCH matters: the block that starts at address 0 begins with C3 00 01.
// Returns the block length, 0 or -1 as above. Once 0 came, every further call gives 0 and leaves
// blockStart as it was.
int upd_NextBlock(ImageReader* reader, int32_t blockSize, uint32_t options);

// Parses one text line (with or without its line end) into record, as upd_CheckLine does.
// Returns 1 when the line is a good record, 0 when it is not.
int upd_ParseHexLine(int32_t* segmentBase, int32_t* linearBase, const char* line,
                     HexRecord* record);
