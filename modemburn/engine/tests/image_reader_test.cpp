// The image reader against hand-made HEX files: block layout, address records, the boot patch,
// and bad input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image_reader.h"
#include "image_reader_support.h"
#include "sha256.h"

using namespace hextest;

namespace {

// One stretch of bytes that a case's text puts at an absolute address; the layout test spreads
// these into a byte map before reading.
struct Placed {
    int32_t address;
    Bytes bytes;
};

// A parameter for the Layout test: the HEX text, the bytes it should place, and the exact list of
// blocks the reader must return for it. The block size defaults to the capacity, and only the 256
// case passes another.
struct LayoutCase {
    const char* name;
    std::string text;
    std::vector<Placed> image;                        // what the file puts where
    std::vector<std::pair<int32_t, int32_t>> blocks;  // expected start and length of each block
    int32_t blockSize = UPD_BLOCK_CAPACITY;
};

// Builds the layout cases. In each case a block starts on a 128-byte page, gaps inside it read as
// 0xFF, and no block crosses a 16 KB sector boundary. For example, 16 bytes at 0x10 give one block
// at 0 of length 128.
std::vector<LayoutCase> layoutCases() {
    const Bytes b16 = pattern(16, 1), b32 = pattern(32, 2), b10k = pattern(10000, 3);
    const Bytes b8k = pattern(0x2000, 4), b1000 = pattern(1000, 5), c16 = pattern(16, 6);
    std::vector<LayoutCase> cases;
    cases.push_back({"Record at 0x0010 fills a page around it",
                     rec(0, 0x10, b16) + endRec(),
                     {{0x10, b16}},
                     {{0, 128}}});
    // 32 bytes from 0x3FF0 reach 0x400F, so the pages 0x3F80 and 0x4000 fall in different 16 KB
    // sectors and come back as two blocks.
    cases.push_back({"Run across a 16 KB boundary is split there",
                     rec(0, 0x3FF0, b32) + endRec(),
                     {{0x3FF0, b32}},
                     {{0x3F80, 128}, {0x4000, 128}}});
    // 10000 bytes round up to 79 pages, or 10112 bytes. The first two blocks take 4096 each and
    // the last takes the remaining 1920.
    cases.push_back({"10000 contiguous bytes give 4096 4096 1920",
                     dataRecs(0, b10k) + endRec(),
                     {{0, b10k}},
                     {{0, 4096}, {0x1000, 4096}, {0x2000, 1920}}});
    // The second record lands at 0x3F80 + 140 = 0x400C, past the 0x4000 boundary, so the first
    // block stops after one page.
    cases.push_back({"Block at 0x3F80 is limited to 128",
                     rec(0, 0x3F80, b16) + rec(0, 0x3F80 + 140, c16) + endRec(),
                     {{0x3F80, b16}, {0x3F80 + 140, c16}},
                     {{0x3F80, 128}, {0x4000, 128}}});
    // Bytes 16 to 143 are empty, a gap of exactly 128. The record at 144 still joins the first
    // block, which ends at 160 and rounds up to 256.
    cases.push_back({"Hole of 128 stays in the block",
                     rec(0, 0, b16) + rec(0, 16 + 128, c16) + endRec(),
                     {{0, b16}, {144, c16}},
                     {{0, 256}}});
    // With the record at 145 the gap is 129, so the block closes after page 0. The second record
    // starts a new block at page 128.
    cases.push_back({"Hole of 129 ends the block",
                     rec(0, 0, b16) + rec(0, 16 + 129, c16) + endRec(),
                     {{0, b16}, {145, c16}},
                     {{0, 128}, {128, 128}}});
    // A type 02 value of 0x1000 is shifted left by 4, so offset 0 becomes 0x10000.
    cases.push_back({"Type 02 moves the data to 0x10000",
                     rec(2, 0, {0x10, 0x00}) + rec(0, 0, b16) + endRec(),
                     {{0x10000, b16}},
                     {{0x10000, 128}}});
    // 0xFFFF shifted by 4 is 0xFFFF0. Adding 0xFFE0 gives 0x10FFD0, above 16 bits, and the page
    // that holds it starts at 0x10FF80.
    cases.push_back({"Type 02 offsets do not wrap at 16 bits",
                     rec(2, 0, {0xFF, 0xFF}) + rec(0, 0xFFE0, b16) + endRec(),
                     {{0x10FFD0, b16}},
                     {{0x10FF80, 128}}});
    cases.push_back({"Type 04 sets the upper address bits",
                     rec(4, 0, {0x00, 0x01}) + rec(0, 0x10, b16) + endRec(),
                     {{0x10010, b16}},
                     {{0x10000, 128}}});
    // The segment record that comes after the linear record wins. 0x100 << 4 = 0x1000, and the
    // linear base of 5 no longer counts.
    cases.push_back({"Type 02 clears the linear base",
                     rec(4, 0, {0x00, 0x05}) + rec(2, 0, {0x01, 0x00}) + rec(0, 0, b16) + endRec(),
                     {{0x1000, b16}},
                     {{0x1000, 128}}});
    cases.push_back({"Type 04 clears the segment base",
                     rec(2, 0, {0x01, 0x00}) + rec(4, 0, {0x00, 0x02}) + rec(0, 0, b16) + endRec(),
                     {{0x20000, b16}},
                     {{0x20000, 128}}});
    // Types 03 and 05 are accepted but add no bytes. Only the type 00 record at 0x100 makes a
    // block.
    cases.push_back({"Start address records place no bytes",
                     rec(3, 0, {0x12, 0x34, 0x56, 0x78}) + rec(0, 0x100, b16) +
                         rec(5, 0, {0x00, 0x00, 0x01, 0x00}) + endRec(),
                     {{0x100, b16}},
                     {{0x100, 128}}});
    // A linear base of 0xFF plus offset 0xFFF0 gives 0xFFFFF0, the last 16 bytes below 2^24.
    cases.push_back({"Highest 24-bit addresses",
                     rec(4, 0, {0x00, 0xFF}) + rec(0, 0xFFF0, b16) + endRec(),
                     {{0xFFFFF0, b16}},
                     {{0xFFFF80, 128}}});
    // Zero-length records at 0x500 and 0x9000 must not open pages of their own.
    cases.push_back({"Empty data records are skipped",
                     rec(0, 0x500, {}) + rec(0, 0x10, b16) + rec(0, 0x9000, {}) + endRec(),
                     {{0x10, b16}},
                     {{0, 128}}});
    cases.push_back({"Descending records in one page share a block",
                     rec(0, 0x30, b16) + rec(0, 0x20, c16) + rec(0, 0x00, b16) + endRec(),
                     {{0x30, b16}, {0x20, c16}, {0x00, b16}},
                     {{0, 128}}});
    cases.push_back({"A jump back to an earlier page goes in address order",
                     rec(0, 0x100, b16) + rec(0, 0x00, c16) + endRec(),
                     {{0x100, b16}, {0, c16}},
                     {{0, 128}, {0x100, 128}}});
    // The second record repeats b16's last 8 bytes at 0x08 and adds c16's first 8 bytes at 0x10.
    // Because the repeated bytes are equal, the file stays usable.
    cases.push_back({"Overlapping records that agree share a block",
                     rec(0, 0x00, b16) +
                         rec(0, 0x08,
                             [&] {
                                 Bytes again(b16.begin() + 8, b16.end());
                                 again.insert(again.end(), c16.begin(), c16.begin() + 8);
                                 return again;
                             }()) +
                         endRec(),
                     {{0x00, b16}, {0x10, Bytes(c16.begin(), c16.begin() + 8)}},
                     {{0, 128}}});
    // 8 KB from 0x3000 is written in 32-byte records. The 0x4000 sector boundary and the 4096
    // block limit meet at the same place, so the result is two full blocks.
    cases.push_back({"Full blocks stop at 16 KB boundaries",
                     dataRecs(0x3000, b8k, 32) + endRec(),
                     {{0x3000, b8k}},
                     {{0x3000, 4096}, {0x4000, 4096}}});
    // 1000 bytes from 0x3F00 end at 0x42E8 and round up to 0x4300. That span is split into four
    // 256-byte blocks, and the first one ends exactly at the sector boundary.
    cases.push_back({"Smaller block size",
                     dataRecs(0x3F00, b1000) + endRec(),
                     {{0x3F00, b1000}},
                     {{0x3F00, 256}, {0x4000, 256}, {0x4100, 256}, {0x4200, 256}},
                     256});
    cases.push_back({"CRLF lines and lower-case digits",
                     [&] {
                         // Lowercasing the whole line also lowercases the hex digits. This checks
                         // that the parser accepts a-f as well as A-F.
                         std::string s = rec(0, 0xab0, b16, "\r\n");
                         for (char& c : s) c = static_cast<char>(std::tolower(c));
                         return s + ":00000001ff\r\n";
                     }(),
                     {{0xab0, b16}},
                     {{0xa80, 128}}});
    cases.push_back(
        {"Last line without a line end", rec(0, 0, b16) + ":00000001FF", {{0, b16}}, {{0, 128}}});
    // A 255-byte record, the largest a one-byte count allows, rounds up to two pages.
    cases.push_back({"255-byte records",
                     rec(0, 0, pattern(255, 7), "\r\n") + endRec(),
                     {{0, pattern(255, 7)}},
                     {{0, 256}}});
    return cases;
}

// gtest uses this to show a failing parameter by its case name rather than as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class Layout : public ::testing::TestWithParam<LayoutCase> {};

// Every byte the reader returns is checked against the placed image, with 0xFF wherever nothing
// was placed. The test also checks the block checksum, which is the XOR of the block's bytes, and
// the exact start and length of each block.
TEST_P(Layout, BlocksHoldTheImageOverFill) {
    const LayoutCase& c = GetParam();
    // Bytes are spread one address at a time. If two Placed entries give the same address, the
    // later one is kept.
    std::map<int32_t, uint8_t> image;
    for (const Placed& p : c.image)
        for (size_t i = 0; i < p.bytes.size(); ++i)
            image[p.address + static_cast<int32_t>(i)] = p.bytes[i];

    const ReadResult got = readText(c.text, 0, c.blockSize);
    EXPECT_EQ(got.last, 0);
    std::vector<std::pair<int32_t, int32_t>> layout;
    for (const Block& b : got.blocks) {
        layout.emplace_back(b.start, static_cast<int32_t>(b.bytes.size()));
        uint8_t x = 0;
        for (size_t i = 0; i < b.bytes.size(); ++i) {
            const int32_t a = b.start + static_cast<int32_t>(i);
            const auto it = image.find(a);
            // ASSERT stops the case at the first wrong byte, so one bad block does not flood the
            // output.
            ASSERT_EQ(b.bytes[i], it == image.end() ? 0xFF : it->second)
                << "address " << std::hex << a;
            x ^= b.bytes[i];
        }
        EXPECT_EQ(b.checksum, x);
    }
    EXPECT_EQ(layout, c.blocks);
}

// Test names keep only alphanumeric characters, so the punctuation and spaces in case names are
// dropped. Two case names that differ only in such characters would produce the same test name.
INSTANTIATE_TEST_SUITE_P(ImageReader, Layout, ::testing::ValuesIn(layoutCases()),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// An image with only the end record gives 0 at once and no block, and a second call still gives 0
// rather than -1.
TEST(ImageReader, EndRecordAloneEndsAtOnceAndStaysEnded) {
    const ImageCopyPtr image = ImageCopy::fromText("end.hex", endRec());
    auto reader = std::make_unique<ImageReader>();
    upd_StartImage(reader.get(), image.get());
    EXPECT_EQ(upd_NextBlock(reader.get(), 4096, 0), 0);
    EXPECT_EQ(reader->blockStart, 0);
    EXPECT_EQ(upd_NextBlock(reader.get(), 4096, 0), 0);
}

// After the end record, the garbage line and the extra record are never parsed. Each further call
// returns 0 and leaves blockStart at the last block's start, and position stays at the byte just
// after the end record line.
TEST(ImageReader, AfterTheEndRecordNothingIsReadAndBlockStartStays) {
    const std::string head = rec(0, 0x2000, pattern(16)) + endRec();
    const ImageCopyPtr image = ImageCopy::fromText(
        "x.hex", head + "garbage that is not a record\n" + rec(0, 0, pattern(16)));
    auto reader = std::make_unique<ImageReader>();
    upd_StartImage(reader.get(), image.get());
    EXPECT_EQ(upd_NextBlock(reader.get(), 4096, 0), 128);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(upd_NextBlock(reader.get(), 4096, 0), 0);
        EXPECT_EQ(reader->blockStart, 0x2000);
    }
    EXPECT_EQ(reader->position, head.size());
}

TEST(ImageReader, StartingAgainCutsTheSameImage) {
    // The first record comes before the linear base record, so a stale base would move it.
    for (const std::string& text :
         {rec(0, 0x10, pattern(16)) + rec(4, 0, {0, 3}) + rec(0, 0x20, pattern(40)) + endRec(),
          rec(4, 0, {0, 3}) + rec(0, 0x20, pattern(40)) + rec(4, 0, {0, 0}) +
              rec(0, 0x10, pattern(16)) + endRec()}) {
        // Each text is read twice through one reader. upd_StartImage must reset the segment and
        // linear bases, so the second pass cuts blocks at 0 and 0x30000 just as the first did.
        const ImageCopyPtr image = ImageCopy::fromText("x.hex", text);
        auto reader = std::make_unique<ImageReader>();
        const ReadResult first = readBlocks(*reader, *image);
        const ReadResult second = readBlocks(*reader, *image);
        ASSERT_EQ(first.blocks.size(), 2u);
        ASSERT_EQ(second.blocks.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(first.blocks[i].start, second.blocks[i].start);
            EXPECT_EQ(first.blocks[i].bytes, second.blocks[i].bytes);
        }
        EXPECT_EQ(second.blocks[0].start, 0);
        EXPECT_EQ(second.blocks[1].start, 0x30000);
    }
}

// One boot patch case: the options to pass and whether the first three bytes of the block must
// change.
struct PatchCase {
    const char* name;
    std::string text;
    uint32_t options;
    bool patched;
};

// With OPT_BOOT_PATCH set, the block that starts at address 0 gets 0xC3 0x00 0x01 as its first
// three bytes, and its checksum is taken after the change. A block starting at 0x1000 is left
// alone.
TEST(ImageReader, BootPatchAppliesToTheBlockAtZeroOnly) {
    const Bytes code = pattern(64, 9);
    const PatchCase cases[] = {
        {"block at 0 with the bit", rec(0, 0, code) + endRec(), OPT_BOOT_PATCH, true},
        {"block at 0 among other bits", rec(0, 0, code) + endRec(),
         OPT_WIZARD_DEFAULT | OPT_BOOT_PATCH, true},
        {"image starting inside page 0", rec(0, 0x40, code) + endRec(), OPT_BOOT_PATCH, true},
        {"block at 0 without the bit", rec(0, 0, code) + endRec(), OPT_WIZARD_DEFAULT, false},
        {"block at 0x1000", rec(0, 0x1000, code) + endRec(), OPT_BOOT_PATCH, false},
    };
    for (const PatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reading with options 0 gives the unpatched bytes, including the 0xFF fill, to compare
        // against.
        const ReadResult plain = readText(c.text, 0);
        const ReadResult got = readText(c.text, c.options);
        ASSERT_EQ(got.blocks.size(), 1u);
        Bytes expected = plain.blocks[0].bytes;
        if (c.patched) {
            expected[0] = 0xC3;
            expected[1] = 0x00;
            expected[2] = 0x01;
        }
        EXPECT_EQ(got.blocks[0].bytes, expected);
        uint8_t x = 0;
        for (uint8_t b : expected) x ^= b;
        EXPECT_EQ(got.blocks[0].checksum, x);
    }
}

struct BadCase {
    const char* name;
    std::string text;
};

// Builds a valid 255-byte record line without its newline (521 characters), then adds 100 more
// digits. This makes a 621-character line before the newline.
std::string longLine() {
    return rec(0, 0, pattern(255)).substr(0, 521) + std::string(100, '0') + "\n";
}

// Every text here must end the reading with -1. The cases cover missing end records, blank lines,
// broken digits, checksums, lengths and types, address records of the wrong size, and addresses
// past 24 bits.
TEST(ImageReader, BadFilesEndWithMinusOne) {
    std::string binary;
    // A deterministic run of bytes with no line structure, used as the binary file case.
    for (int i = 0; i < 3000; ++i) binary += static_cast<char>((i * 131 + i / 7) & 0xFF);
    const std::string good = rec(0, 0, pattern(16));
    std::string badSum = good;
    // The character before the newline is the checksum's low digit. Changing it breaks the
    // checksum without touching the data.
    badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
    std::string flipped = good;  // one data digit changed: the checksum no longer fits
    // Index 12 is the low digit of the second data byte. Index 0 is the colon, indexes 1 to 8 are
    // the header, and data starts at index 9.
    flipped[12] = flipped[12] == 'A' ? 'B' : 'A';
    const BadCase cases[] = {
        {"empty file", ""},
        {"no end record", good},
        {"empty line before the end", good + "\n" + endRec()},
        {"CRLF empty line before the end", good + "\r\n" + endRec()},
        {"line without a colon", good + "00000001FF\n" + endRec()},
        {"wrong checksum byte", badSum + endRec()},
        {"corrupted data digit", flipped + endRec()},
        {"non-hex digit in the data", good.substr(0, 13) + "G" + good.substr(14) + endRec()},
        {"one digit then a stray character", ":0100000001 FE\n" + endRec()},
        {"non-hex digit in the count", ":0G00000001\n" + endRec()},
        {"count runs past the line end", ":10000000000102\n" + endRec()},
        {"nine characters only", ":00000001\n" + endRec()},
        {"header cut short", ":0000\n" + endRec()},
        {"garbage after the checksum", good.substr(0, good.size() - 1) + "xyz\n" + endRec()},
        {"line longer than the buffer", longLine() + endRec()},
        {"NUL inside a line",
         rec(0, 0, pattern(4)).substr(0, 11) + std::string(1, '\0') + "00\n" + endRec()},
        {"binary file", binary},
        {"unknown record type", rec(6, 0, pattern(4)) + endRec()},
        {"segment record of one byte", rec(2, 0, {0x10}) + rec(0, 0, pattern(4)) + endRec()},
        {"linear record of three bytes", rec(4, 0, {0, 1, 0}) + rec(0, 0, pattern(4)) + endRec()},
        {"linear base beyond 24 bits", rec(4, 0, {0x01, 0x00}) + rec(0, 0, pattern(4)) + endRec()},
        {"data running past 24 bits",
         rec(4, 0, {0x00, 0xFF}) + rec(0, 0xFFF8, pattern(16)) + endRec()},
    };
    // Only the final result is checked. Whether any blocks came out before the failure is covered
    // by the next test.
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readText(c.text).last, -1);
    }
}

// The first page is already complete when the junk line is reached, yet no block is returned
// before -1.
TEST(ImageReader, BytesGatheredBeforeABadLineAreDropped) {
    const ReadResult got = readText(rec(0, 0, pattern(16)) + "junk\n" + endRec());
    EXPECT_TRUE(got.blocks.empty());
    EXPECT_EQ(got.last, -1);
}

// The sizes tried are zero, negative, not a multiple of 128, and larger than the largest block the
// layout cases produce. Each one makes the first call fail.
TEST(ImageReader, BadBlockSizesAreRefused) {
    for (int32_t size : {0, -128, 100, 4096 + 128, 8192}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(readText(rec(0, 0, pattern(16)) + endRec(), 0, size).last, -1);
    }
}

// ---- Files whose records go back -------------------------------------------------------------

// The image a file describes: every data record's bytes (in a usable file, records that give one
// address give it the same byte).
std::map<int32_t, uint8_t> imageOf(const std::string& text) {
    // A simple model of the image built with the parser alone. Lines the parser rejects are
    // skipped, reading stops at the end record, and a later record overwrites an earlier byte at
    // the same address.
    std::map<int32_t, uint8_t> image;
    int32_t segment = 0, linear = 0;
    size_t at = 0;
    while (at < text.size()) {
        // When no newline is left, end is npos, so substr takes the rest of the text and the loop
        // stops after this line.
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        HexRecord record{};
        // The parser updates segment and linear itself, so address records change the bases for
        // the lines after them.
        if (upd_ParseHexLine(&segment, &linear, line.c_str(), &record) == 0) continue;
        if (record.type == HEX_END) break;
        if (record.type != HEX_DATA) continue;
        for (int32_t i = 0; i < record.count; ++i) image[record.address + i] = record.data[i];
    }
    return image;
}

// The blocks written in the order returned, over erased flash, as the loader keeps them.
std::map<int32_t, uint8_t> flashAfter(const ReadResult& got) {
    // Later blocks overwrite earlier ones at shared addresses, as writing them in order would.
    // 0xFF entries are then dropped, because erased flash reads 0xFF anyway.
    std::map<int32_t, uint8_t> flash;
    for (const Block& b : got.blocks)
        for (size_t i = 0; i < b.bytes.size(); ++i)
            flash[b.start + static_cast<int32_t>(i)] = b.bytes[i];
    for (auto it = flash.begin(); it != flash.end();)
        it = it->second == 0xFF ? flash.erase(it) : ++it;
    return flash;
}

// Drops 0xFF bytes from the model as well, so that fill bytes and explicit 0xFF data compare the
// same against flashAfter.
std::map<int32_t, uint8_t> withoutErased(std::map<int32_t, uint8_t> image) {
    for (auto it = image.begin(); it != image.end();)
        it = it->second == 0xFF ? image.erase(it) : ++it;
    return image;
}

// A file whose records go back to lower addresses, with the blocks expected in send order.
struct BackCase {
    const char* name;
    std::string text;
    std::vector<std::pair<int32_t, int32_t>> blocks;  // start and length, in order
};

// Every page once, in ascending order, and every 16 KB sector entered once.
void expectEachPageOnceAscending(const ReadResult& got) {
    // reached is the end of the previous block. A start below it would mean a page was sent twice
    // or out of order. The sector index may only stay the same or rise.
    int32_t reached = 0;
    int32_t lastSector = -1;
    for (const Block& b : got.blocks) {
        EXPECT_GE(b.start, reached)
            << "a page sent twice or out of order at 0x" << std::hex << b.start;
        reached = b.start + static_cast<int32_t>(b.bytes.size());
        const int32_t sector = b.start / UPD_SECTOR_SIZE;
        EXPECT_GE(sector, lastSector);
        lastSector = sector;
    }
}

// In every case a record goes back to a lower address. The reader must still send blocks in
// address order, with each page once, and the blocks written in order must reproduce the parser's
// model of the image.
TEST(ImageReaderAddressOrder, FilesThatGoBackAreSentOncePerPageAscending) {
    const Bytes code = pattern(6000, 4), b16 = pattern(16, 1), c16 = pattern(16, 2);
    const Bytes block = pattern(4096, 5);
    const BackCase cases[] = {
        {"reset vector written last",
         dataRecs(0x0003, code) + rec(0, 0x0000, {0xC3, 0x00, 0x01}) + endRec(),
         {{0, 4096}, {0x1000, 1920}}},
        {"back to a page of an earlier block, then forward again",
         rec(0, 0x100, b16) + rec(0, 0x2000, b16) + rec(0, 0x110, c16) + rec(0, 0x3000, c16) +
             endRec(),
         {{0x100, 128}, {0x2000, 128}, {0x3000, 128}}},
        {"back into a hole that was never sent",
         rec(0, 0x0000, b16) + rec(0, 0x1000, b16) + rec(0, 0x0400, c16) + endRec(),
         {{0, 128}, {0x400, 128}, {0x1000, 128}}},
        {"back over the end of a full block",
         dataRecs(0, block) +
             rec(0, 0x0FF8,
                 [&] {
                     // 8 bytes repeat the end of the 4096-byte block at 0x0FF8, and 8 new bytes
                     // spill into 0x1000. Only the new page at 0x1000 is sent after the full
                     // block.
                     Bytes again(block.end() - 8, block.end());
                     again.insert(again.end(), c16.begin(), c16.begin() + 8);
                     return again;
                 }()) +
             endRec(),
         {{0, 4096}, {0x1000, 128}}},
        {"back over bytes already given, with the same bytes",
         rec(0, 0x00, b16) + rec(0, 0x1000, b16) + rec(0, 0x08, Bytes(b16.begin() + 8, b16.end())) +
             rec(0, 0x10, c16) + endRec(),
         {{0, 128}, {0x1000, 128}}},
        {"back under another linear base",
         rec(4, 0, {0, 1}) + rec(0, 0x0000, b16) + rec(4, 0, {0, 0}) + rec(0, 0xFFF0, c16) +
             rec(4, 0, {0, 1}) + rec(0, 0x0010, c16) + endRec(),
         {{0xFF80, 128}, {0x10000, 128}}},
        {"linear regions going down",
         rec(4, 0, {0, 2}) + dataRecs(0, pattern(300, 3)) + rec(4, 0, {0, 1}) +
             dataRecs(0, pattern(200, 4)) + endRec(),
         {{0x10000, 256}, {0x20000, 384}}},
        {"segment regions going down",
         rec(2, 0, {0x20, 0x00}) + dataRecs(0, pattern(64, 3)) + rec(2, 0, {0x10, 0x00}) +
             dataRecs(0x10, pattern(64, 4)) + endRec(),
         {{0x10000, 128}, {0x20000, 128}}},
        {"a sector entered again in file order",
         rec(0, 0x0100, b16) + rec(4, 0, {0, 2}) + rec(0, 0, b16) + rec(4, 0, {0, 0}) +
             rec(0, 0x3FC0, c16) + endRec(),
         {{0x100, 128}, {0x3F80, 128}, {0x20000, 128}}},
        {"a hole of 128 between records in reverse order stays in the block",
         rec(0, 16 + 128, c16) + rec(0, 0, b16) + endRec(),
         {{0, 256}}},
        {"a hole of 129 between records in reverse order ends the block",
         rec(0, 16 + 129, c16) + rec(0, 0, b16) + endRec(),
         {{0, 128}, {128, 128}}},
        {"a run across a sector boundary, written backwards",
         rec(0, 0x4000, c16) + rec(0, 0x3FF0, b16) + endRec(),
         {{0x3F80, 128}, {0x4000, 128}}},
    };
    for (const BackCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageCopyPtr image = ImageCopy::fromText("x.hex", c.text);
        // The copy must accept these files, since they go back without conflicting bytes.
        // forwardOnly must be false for every case here.
        ASSERT_TRUE(image->usable()) << image->problem();
        EXPECT_FALSE(image->forwardOnly());
        const ReadResult got = readText(c.text);
        EXPECT_EQ(got.last, 0);
        std::vector<std::pair<int32_t, int32_t>> layout;
        std::vector<int32_t> starts;
        for (const Block& b : got.blocks) {
            layout.emplace_back(b.start, static_cast<int32_t>(b.bytes.size()));
            starts.push_back(b.start);
        }
        EXPECT_EQ(layout, c.blocks);
        // The copy's own list of block starts must match what the reader actually returned.
        EXPECT_EQ(image->blockStarts(), starts);
        expectEachPageOnceAscending(got);
        EXPECT_EQ(flashAfter(got), withoutErased(imageOf(c.text)));
    }
}

// However many records go back, each page goes once: the work and the memory grow with the
// image, not with the number of records.
TEST(ImageReaderAddressOrder, RecordsThatKeepGoingBackSendEachPageOnce) {
    // 20000 records cycle over 200 addresses going down from 0x1000 to 0x390. Each address gets
    // the same 16 bytes on every pass, since the seed is i % 200. The span 0x380 to 0x1080 is 3328
    // bytes, so it fits in one block.
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += rec(0, static_cast<uint32_t>(0x1000 - 16 * (i % 200)),
                    pattern(16, static_cast<unsigned>(i % 200)));
    const ImageCopyPtr image = ImageCopy::fromText("x.hex", text + endRec());
    ASSERT_TRUE(image->usable()) << image->problem();
    // The test expects 200 × 16 = 3200, the number of distinct repeated addresses, not a figure
    // that grows with the 100 passes over them.
    EXPECT_EQ(image->repeatedBytes(), 200u * 16u);
    const ReadResult got = readText(text + endRec());
    EXPECT_EQ(got.last, 0);
    EXPECT_EQ(got.blocks.size(), 1u);
    expectEachPageOnceAscending(got);
    EXPECT_EQ(flashAfter(got), withoutErased(imageOf(text + endRec())));
}

// A shuffled image over several sectors, against a model of the image.
TEST(ImageReaderAddressOrder, ShuffledRecordsGiveTheImageInAddressOrder) {
    // 0xA000 bytes from 0x2000 end at 0xC000. Cutting at 4096 bytes and at the 0x4000 and 0x8000
    // sector boundaries gives the 10 blocks checked at the end.
    const Bytes code = pattern(0xA000, 8);
    std::vector<std::string> lines;
    for (size_t i = 0; i < code.size(); i += 16)
        lines.push_back(rec(
            0, static_cast<uint32_t>(0x2000 + i),
            Bytes(code.begin() + static_cast<long>(i), code.begin() + static_cast<long>(i) + 16)));
    uint32_t state = 12345;
    // A Fisher-Yates shuffle driven by a fixed linear congruential step. The order is scrambled
    // the same way on every run, and state % (i + 1) picks an index from 0 to i.
    for (size_t i = lines.size() - 1; i > 0; --i) {
        state = state * 1103515245u + 12345u;
        std::swap(lines[i], lines[state % (i + 1)]);
    }
    std::string text;
    for (const std::string& line : lines) text += line;
    text += endRec();
    const ReadResult got = readText(text);
    EXPECT_EQ(got.last, 0);
    expectEachPageOnceAscending(got);
    EXPECT_EQ(flashAfter(got), withoutErased(imageOf(text)));
    EXPECT_EQ(got.blocks.size(), 10u);
}

// The record at 0 comes last and gives 0x11 0x22 0x33, yet the first block still starts with the
// patch bytes. Byte 3 keeps code[0], which the first data record placed at address 3.
TEST(ImageReaderAddressOrder, BootPatchAppliesToThePageAtZero) {
    const Bytes code = pattern(6000, 2);
    const ReadResult got =
        readText(dataRecs(0x0003, code) + rec(0, 0, {0x11, 0x22, 0x33}) + endRec(), OPT_BOOT_PATCH);
    ASSERT_EQ(got.blocks.size(), 2u);
    const Block& b = got.blocks.front();
    ASSERT_EQ(b.start, 0);
    EXPECT_EQ(Bytes(b.bytes.begin(), b.bytes.begin() + 4), (Bytes{0xC3, 0x00, 0x01, code[0]}));
    uint8_t x = 0;
    for (uint8_t v : b.bytes) x ^= v;
    EXPECT_EQ(b.checksum, x);
}

// A file whose records only move forward keeps the cut it always had, block for block: stored
// files and peers rely on it. The fingerprint covers every block's start, length and bytes.
TEST(ImageReaderFileOrder, TheSampleImageKeepsItsCut) {
    // KIT_SOURCE_DIR comes from the build, so the test does not depend on the working directory.
    const ImageCopyPtr image =
        ImageCopy::load(KIT_SOURCE_DIR "/samples/firmware/demo-firmware.hex");
    ASSERT_TRUE(image->usable()) << image->problem();
    EXPECT_TRUE(image->forwardOnly());
    auto reader = std::make_unique<ImageReader>();
    const ReadResult got = readBlocks(*reader, *image, OPT_WIZARD_DEFAULT);
    EXPECT_EQ(got.last, 0);
    std::string all;
    for (const Block& b : got.blocks) {
        // Each block adds its start as six hex digits, then its length and its raw bytes. A change
        // in any block's start, length or content changes the SHA-256 compared below.
        char head[32];
        std::snprintf(head, sizeof head, "%06X:%d:", static_cast<unsigned>(b.start),
                      static_cast<int>(b.bytes.size()));
        all += head;
        all.append(b.bytes.begin(), b.bytes.end());
    }
    EXPECT_EQ(got.blocks.size(), 16u);
    EXPECT_EQ(upd_Sha256Hex(all.data(), all.size()),
              "edf7c6d2a0069c9da007a00d01948e39841a7fe4f6decde6ce9dbcd834b08976");
}

// Four copies are refused: a junk line, a missing end record, an empty path, and a record at
// 0x1008 that gives different bytes from the record at 0x1000 for 0x1008 to 0x100F. Each one fails
// on the first call with HEX_FAIL_BAD_IMAGE and an empty block.
TEST(ImageReader, ACopyThatIsNotUsableGivesNoBlock) {
    const std::string good = rec(0, 0x1000, pattern(16));
    for (const ImageCopyPtr& image :
         {ImageCopy::fromText("x.hex", good + good + "junk\n" + endRec()),
          ImageCopy::fromText("x.hex", good + good), ImageCopy::load(""),
          ImageCopy::fromText("x.hex", good + rec(0, 0x1008, pattern(16, 2)) + endRec())}) {
        auto reader = std::make_unique<ImageReader>();
        upd_StartImage(reader.get(), image.get());
        EXPECT_EQ(upd_NextBlock(reader.get(), UPD_BLOCK_CAPACITY, 0), -1);
        EXPECT_EQ(reader->failure, HEX_FAIL_BAD_IMAGE);
        EXPECT_EQ(reader->blockLength, 0);
    }
    auto reader = std::make_unique<ImageReader>();
    // A null image also fails at once rather than reading anything.
    upd_StartImage(reader.get(), nullptr);
    EXPECT_EQ(upd_NextBlock(reader.get(), UPD_BLOCK_CAPACITY, 0), -1);
}

// One line for the parser, with the return code expected and, on success, the record fields and
// the bases left afterwards.
struct ParseCase {
    const char* line;
    int result;
    int32_t type, address, count;
    int32_t segmentAfter, linearAfter;
};

// The address is (segment << 4) + offset, for example 0x1000 << 4 + 0x30 = 0x10030. Records other
// than data report the base plus offset 0. Type 04 sets linear to value << 16 and clears segment,
// and a line that fails changes no base.
TEST(ParseHexLine, FieldsAndBases) {
    // Bases before each line: segment 0x1000, linear 0.
    const ParseCase cases[] = {
        {":0300300002337A1E", 1, 0, 0x10030, 3, 0x1000, 0},
        {":00000001FF", 1, 1, 0x10000, 0, 0x1000, 0},
        {":00000001FF\r\n", 1, 1, 0x10000, 0, 0x1000, 0},
        {":020000021200EA", 1, 2, 0x10000, 2, 0x1200, 0},
        {":020000040001F9", 1, 4, 0x10000, 2, 0, 0x10000},
        {":0400000300003800C1", 1, 3, 0x10000, 4, 0x1000, 0},
        {":04000005000000CD2A", 1, 5, 0x10000, 4, 0x1000, 0},
        {":0300300002337A1F", 0, 0, 0, 0, 0x1000, 0},  // checksum off by one
        {":020000021200EB", 0, 0, 0, 0, 0x1000, 0},    // a bad address record changes no base
        {":00000001", 0, 0, 0, 0, 0x1000, 0},
        {"", 0, 0, 0, 0, 0x1000, 0},
        {"\n", 0, 0, 0, 0, 0x1000, 0},
        {":", 0, 0, 0, 0, 0x1000, 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.line);
        int32_t segment = 0x1000, linear = 0;
        HexRecord record{};
        ASSERT_EQ(upd_ParseHexLine(&segment, &linear, c.line, &record), c.result);
        EXPECT_EQ(segment, c.segmentAfter);
        EXPECT_EQ(linear, c.linearAfter);
        // Record fields are only compared when parsing succeeded, since a failed parse leaves them
        // undefined for the test.
        if (c.result == 1) {
            EXPECT_EQ(record.type, c.type);
            EXPECT_EQ(record.address, c.address);
            EXPECT_EQ(record.count, c.count);
        }
    }
}

// A 16-byte data record at 0x0100 with both bases at zero. The test checks the decoded data bytes,
// the checksum byte 0x40 as given in the line, and the address.
TEST(ParseHexLine, DataBytesAndChecksum) {
    int32_t segment = 0, linear = 0;
    HexRecord record{};
    ASSERT_EQ(
        upd_ParseHexLine(&segment, &linear, ":10010000214601360121470136007EFE09D2190140", &record),
        1);
    const uint8_t expected[16] = {0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47, 0x01,
                                  0x36, 0x00, 0x7E, 0xFE, 0x09, 0xD2, 0x19, 0x01};
    EXPECT_EQ(std::memcmp(record.data, expected, 16), 0);
    EXPECT_EQ(record.checksum, 0x40);
    EXPECT_EQ(record.address, 0x100);
}

}  // namespace
