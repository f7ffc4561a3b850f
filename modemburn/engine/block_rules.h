// The cut's rules: how an image is divided into the transfer blocks the modem's loader takes.
// The cutter (image_reader.h) follows them to fill blocks; the run's copy (image_copy.h) follows
// them to count blocks without the bytes, so both agree on where every block starts.
//
// A transfer block starts on a 128-byte boundary, holds at most the block size (4096), never
// crosses a 16 KB boundary, and has a length that is a multiple of 128. A byte joins the block
// before it while it lies inside that block's span and after a hole of at most 128 bytes.
#pragma once

#include <cstdint>

// The largest block the loader takes.
constexpr int32_t UPD_BLOCK_CAPACITY = 4096;
// Blocks start and end on this granularity (the loader's flash page).
constexpr int32_t UPD_BLOCK_ALIGN = 128;
// The loader erases a sector when a block enters it: no block crosses one.
constexpr int32_t UPD_SECTOR_SIZE = 0x4000;

// The page an address lies on.
constexpr int32_t upd_PageOf(int32_t address) {
    return address / UPD_BLOCK_ALIGN * UPD_BLOCK_ALIGN;
}
// How long a block that starts here may grow: the block size, and never into the next sector.
constexpr int32_t upd_BlockLimit(int32_t blockStart, int32_t blockSize) {
    const int32_t toBoundary = (blockStart + UPD_SECTOR_SIZE) / UPD_SECTOR_SIZE * UPD_SECTOR_SIZE;
    return blockSize < toBoundary - blockStart ? blockSize : toBoundary - blockStart;
}
// Whether a byte at offset from the block's start still belongs to a block of this length: inside
// the block's span and after a hole of at most 128 bytes.
constexpr bool upd_ExtendsBlock(int32_t offset, int32_t blockLength, int32_t limit) {
    return offset >= 0 && offset < limit && offset - blockLength <= UPD_BLOCK_ALIGN;
}
// A block's length rounded up to whole pages, as it is sent.
constexpr int32_t upd_WholePages(int32_t length) {
    return (length + UPD_BLOCK_ALIGN - 1) / UPD_BLOCK_ALIGN * UPD_BLOCK_ALIGN;
}
