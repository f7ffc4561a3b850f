// The whole-image check and the run's image copy: every fault is found wherever it lies, with its
// line and reason, and the copy is read once and never again.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "image_check.h"
#include "image_copy.h"
#include "image_reader_support.h"
#include "sha256.h"
#include "update_codes.h"

using namespace hextest;

namespace {

// Runs only the line check, over the raw bytes of the text with no terminator added, so a NUL
// placed inside the text still reaches the checker as a byte of a line.
HexCheckResult checkText(const std::string& text) {
    return upd_CheckImage(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// 40 good lines of 16 bytes each, then the end record.
std::string goodBody(int lines = 40) {
    // The size is widened to size_t before multiplying, so the default of 40 lines gives 640 bytes
    // of pattern starting at address 0; the "No end record" case relies on this body lacking an
    // end record.
    return dataRecs(0, pattern(16 * static_cast<size_t>(lines)));
}

// The good body with line n (1-based) replaced.
std::string withLine(int n, const std::string& line) {
    // Builds a fresh good body each call, so every case changes only the one line it names.
    const std::string body = goodBody();
    size_t at = 0;
    // Skips n-1 newlines, leaving at on the first character of line n; for n = 1 the loop does not
    // run and at stays 0.
    for (int i = 1; i < n; ++i) at = body.find('\n', at) + 1;
    // One past line n's own newline, so the old line and its line end are both dropped; the
    // replacement must therefore carry its own "\n".
    const size_t end = body.find('\n', at) + 1;
    return body.substr(0, at) + line + body.substr(end) + endRec();
}

// Each case gives the text, the verdict expected, and the 1-based line and column; column 0 is
// expected where the reason names no column.
struct BadCase {
    const char* name;
    std::string text;
    HexCheck verdict;
    int64_t line;
    int32_t column;
    const char* says = "";  // words the problem holds besides the reason
};

// Lets gtest print a failing case by its name instead of dumping the whole text.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<BadCase> badCases() {
    // A record ends in two checksum digits and "\n", so size-2 is the last checksum digit.
    std::string wrongSum = rec(0, 0x100, pattern(16));
    // Turning '0' into '1' or anything else into '0' keeps the digit a hex digit but makes the sum
    // wrong, so the verdict is a checksum mismatch and not a bad digit.
    wrongSum[wrongSum.size() - 2] = wrongSum[wrongSum.size() - 2] == '0' ? '1' : '0';
    std::string notHex = rec(0, 0x100, pattern(16));
    // Colon, 2 count digits, 4 address digits and 2 type digits take indices 0 to 8, so index 14
    // is a data digit at 1-based column 15.
    notHex[14] = 'G';
    // Lines of exactly their record's length, each with one character that is no hex digit: in
    // the checksum, in the count, and a byte above 0x7F among the data.
    std::string badChecksumDigit = rec(0, 0x200, pattern(16));
    // The last checksum digit is index size-2, so the expected column is size-1.
    badChecksumDigit[badChecksumDigit.size() - 2] = 'x';
    std::string badCountDigit = rec(0, 0x300, pattern(16));
    // Index 2 is the second count digit, 1-based column 3.
    badCountDigit[2] = ':';
    std::string highByte = rec(0, 0x400, pattern(16));
    // Index 20 is column 21; the byte is above 0x7F and must still be reported as a bad hex digit.
    highByte[20] = static_cast<char>(0xC6);
    // The conflict cases near the end pass the line check and are caught only by the copy.
    return {
        {"Not a hex digit in the checksum", withLine(12, badChecksumDigit), HEX_CHECK_NOT_HEX, 12,
         static_cast<int32_t>(badChecksumDigit.size() - 1)},
        {"Not a hex digit in the count", withLine(13, badCountDigit), HEX_CHECK_NOT_HEX, 13, 3},
        {"A byte above 0x7F among the data", withLine(14, highByte), HEX_CHECK_NOT_HEX, 14, 21},
        {"Checksum mismatch", withLine(17, wrongSum), HEX_CHECK_CHECKSUM, 17, 0},
        {"Checksum mismatch names both checksums", withLine(18, ":0400000001020304F1\n"),
         HEX_CHECK_CHECKSUM, 18, 0, "line 18: checksum mismatch (found 0xF1, expected 0xF2)"},
        {"Not a hex digit", withLine(3, notHex), HEX_CHECK_NOT_HEX, 3, 15},
        {"Above the 24-bit space by a linear base", withLine(5, rec(4, 0, {0x01, 0x00})),
         HEX_CHECK_ABOVE_24BIT, 5, 0},
        {"Data running past 0xFFFFFF",
         goodBody() + rec(4, 0, {0x00, 0xFF}) + rec(0, 0xFFF8, pattern(16)) + endRec(),
         HEX_CHECK_ABOVE_24BIT, 42, 0},
        {"Unknown record type", withLine(40, rec(6, 0, pattern(4))), HEX_CHECK_RECORD_TYPE, 40, 0},
        {"No end record", goodBody(), HEX_CHECK_NO_END, 40, 0},
        {"Empty file", "", HEX_CHECK_EMPTY, 0, 0, "bad.hex: the file is empty"},
        {"Only an end record missing after one line", rec(0, 0, pattern(4)), HEX_CHECK_NO_END, 1, 0,
         "no end record (the file ends after line 1)"},
        {"Blank line", withLine(16, "\n"), HEX_CHECK_BLANK_LINE, 16, 0},
        {"Line of blanks", withLine(2, "  \t\r\n"), HEX_CHECK_BLANK_LINE, 2, 0},
        {"Overlong line", withLine(9, rec(0, 0, pattern(255)).substr(0, 521) + "00\n"),
         HEX_CHECK_LONG_LINE, 9, 0},
        {"No colon", withLine(1, "x" + rec(0, 0, pattern(16)).substr(1)), HEX_CHECK_NO_COLON, 1, 1},
        {"Short line", withLine(7, rec(0, 0x60, pattern(16)).substr(0, 30) + "\n"),
         HEX_CHECK_SHORT_LINE, 7, 31},
        {"Text after the checksum", withLine(8, ":00000001FF00\n"), HEX_CHECK_EXTRA_TEXT, 8, 12},
        {"Address record of 3 bytes", withLine(4, rec(2, 0, {1, 2, 3})), HEX_CHECK_ADDRESS_RECORD,
         4, 0},
        {"NUL byte inside a line", withLine(6, std::string(":10\0", 4) + "000000\n"),
         HEX_CHECK_NOT_HEX, 6, 4},
        // Records that give one address different bytes: the lowest such address, the first
        // record in the file to give it a byte and the first after that to give another.
        {"Two records disagree in one page",
         rec(0, 0, pattern(16, 1)) + rec(0, 8, pattern(16, 2)) + endRec(), HEX_CHECK_CONFLICT, 2, 0,
         "line 2 writes 0x0008 as 0x1A; line 1 wrote 0x45 there"},
        {"A record at the end goes back over line 17",
         goodBody() + rec(0, 0x100, pattern(16, 9)) + endRec(), HEX_CHECK_CONFLICT, 41, 0,
         "line 41 writes 0x0100 as 0x75; line 17 wrote 0x31 there"},
        {"The lowest address is named, not the first line",
         rec(0, 0x200, {1, 2, 3, 4}) + rec(0, 0x100, {5, 6}) + rec(0, 0x202, {9}) +
             rec(0, 0x101, {7}) + endRec(),
         HEX_CHECK_CONFLICT, 4, 0, "line 4 writes 0x0101 as 0x07; line 2 wrote 0x06 there"},
        {"A record lower in address but later in the file",
         rec(0, 0x20, {0xA0}) + rec(0, 0x10, pattern(32, 1)) + endRec(), HEX_CHECK_CONFLICT, 2, 0,
         "line 2 writes 0x0020 as 0x7D; line 1 wrote 0xA0 there"},
        {"The same byte again, then another",
         rec(0, 0x10, {0xAA}) + rec(0, 0x10, {0xAA}) + rec(0, 0x10, {0xBB}) + endRec(),
         HEX_CHECK_CONFLICT, 3, 0, "line 3 writes 0x0010 as 0xBB; line 1 wrote 0xAA there"},
        {"One address under a linear and a segment base",
         rec(4, 0, {0, 1}) + rec(0, 0, {0x11}) + rec(2, 0, {0x10, 0x00}) + rec(0, 0, {0x22}) +
             endRec(),
         HEX_CHECK_CONFLICT, 4, 0, "line 4 writes 0x10000 as 0x22; line 2 wrote 0x11 there"},
        {"The last byte of a 255-byte record",
         rec(0, 0x1000, pattern(255, 3)) + rec(0, 0x10FE, {0}) + endRec(), HEX_CHECK_CONFLICT, 2, 0,
         "line 2 writes 0x10FE as 0x00"},
    };
}

class BadImage : public ::testing::TestWithParam<BadCase> {};

// Each case goes through the copy first and then through the line check alone.
TEST_P(BadImage, NamesTheLineAndTheReason) {
    const BadCase& c = GetParam();
    // The copy every front end and every job takes refuses it, with the same words.
    const ImageCopyPtr copy = ImageCopy::fromText("bad.hex", c.text);
    const HexCheckResult& r = copy->check();
    EXPECT_EQ(r.verdict, c.verdict) << upd_CheckReasonText(r.verdict);
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.column, c.column);
    EXPECT_FALSE(copy->usable());
    EXPECT_EQ(copy->updateResult(), UR_BAD_HEX);
    char words[160];
    // The copy's problem must contain the formatter's own words for the same result, so front ends
    // and jobs show matching text.
    EXPECT_NE(copy->problem().find(upd_FormatCheck(r, words, sizeof words)), std::string::npos)
        << copy->problem();
    // says defaults to "", which find always locates at 0, so cases without extra words pass this
    // check.
    EXPECT_NE(copy->problem().find(c.says), std::string::npos) << copy->problem();
    // A refused copy carries no blocks and counts no repeated bytes.
    EXPECT_TRUE(copy->blockStarts().empty());
    EXPECT_EQ(copy->repeatedBytes(), 0u);
    // The line check alone finds the same, but for records that disagree: that needs them side
    // by side, which only the copy has.
    const HexCheckResult alone = checkText(c.text);
    // Line by line, a conflicting file is OK, and its line is compared with itself, so for
    // conflicts only the verdict is checked.
    EXPECT_EQ(alone.verdict, c.verdict == HEX_CHECK_CONFLICT ? HEX_CHECK_OK : c.verdict);
    EXPECT_EQ(alone.line, c.verdict == HEX_CHECK_CONFLICT ? alone.line : c.line);
}

// Test names may hold only letters, digits and underscores, so "Empty file" becomes "Empty_file".
INSTANTIATE_TEST_SUITE_P(ImageCheck, BadImage, ::testing::ValuesIn(badCases()),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The garbage case shows that nothing after the end record is read, not even a line with "GG".
TEST(ImageCheck, GoodImagesPassAndLinesAfterTheEndAreIgnored) {
    const std::string cases[] = {
        goodBody() + endRec(),
        goodBody() + endRec() + "garbage after the end\n\n:GG\n",
        goodBody() + ":00000001FF",                    // no line end after the end record
        rec(0, 0, pattern(255), "  \r\n") + endRec(),  // longest record, blanks after it
        [] {
            std::string s = goodBody() + endRec();
            // Lowercase hex digits must be accepted; the colon and newlines are unchanged by
            // tolower.
            for (char& c : s) c = static_cast<char>(std::tolower(c));
            return s;
        }(),
    };
    for (const std::string& text : cases) {
        const HexCheckResult r = checkText(text);
        EXPECT_EQ(r.verdict, HEX_CHECK_OK) << upd_CheckReasonText(r.verdict) << " line " << r.line;
    }
}

// Records may give an address again with the byte it already has: the image is the same, and
// the copy counts such addresses once each.
TEST(ImageCheck, RepeatedBytesThatAgreeAreCounted) {
    // The 255-byte record is the longest a two-digit count allows.
    const Bytes b16 = pattern(16), b255 = pattern(255, 3), b32 = pattern(32, 4);
    const struct {
        const char* name;
        std::string text;
        uint64_t repeated;
    } cases[] = {
        {"forward only", goodBody() + endRec(), 0},
        {"going back without touching", rec(0, 0x100, b16) + rec(0, 0, b16) + endRec(), 0},
        {"one slot of 256 apart, not one address",
         rec(0, 0x100, {1}) + rec(0, 0x000, {2}) + rec(0, 0x200, {3}) + endRec(), 0},
        {"the same record twice", rec(0, 0x40, b16) + rec(0, 0x40, b16) + endRec(), 16},
        {"half of a record again",
         dataRecs(0, b32) + rec(0, 8, Bytes(b32.begin() + 8, b32.begin() + 24)) + endRec(), 16},
        {"three times one byte counts once",
         rec(0, 0x10, {7}) + rec(0, 0x10, {7}) + rec(0, 0x10, {7}) + endRec(), 1},
        {"the last byte of a 255-byte record",
         rec(0, 0x1000, b255) + rec(0, 0x10FE, {b255[254]}) + endRec(), 1},
        {"one address under a linear and a segment base",
         rec(4, 0, {0, 1}) + rec(0, 0, {0x11}) + rec(2, 0, {0x10, 0x00}) + rec(0, 0, {0x11}) +
             endRec(),
         1},
    };
    // SCOPED_TRACE labels every failure with the case name, since all cases share one loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageCopyPtr copy = ImageCopy::fromText("x.hex", c.text);
        ASSERT_TRUE(copy->usable()) << copy->problem();
        EXPECT_EQ(copy->repeatedBytes(), c.repeated);
    }
}

// The fields are verdict, line, column, address, earlier line, this byte and the earlier byte, as
// the checksum and conflict strings show.
TEST(ImageCheck, FormatNamesLineColumnAndReason) {
    char out[120];
    EXPECT_STREQ(upd_FormatCheck({HEX_CHECK_CHECKSUM, 1000, 0, 0, 0, 0x3C, 0x3D}, out, sizeof out),
                 "line 1000: checksum mismatch (found 0x3C, expected 0x3D)");
    EXPECT_STREQ(
        upd_FormatCheck({HEX_CHECK_CONFLICT, 3329, 0, 0x10, 2, 0xAA, 0x6D}, out, sizeof out),
        "line 3329 writes 0x0010 as 0xAA; line 2 wrote 0x6D there");
    EXPECT_STREQ(upd_FormatCheck({HEX_CHECK_EMPTY, 0, 0}, out, sizeof out), "the file is empty");
    EXPECT_STREQ(upd_FormatCheck({HEX_CHECK_NOT_HEX, 3, 12}, out, sizeof out),
                 "line 3, column 12: not a hex digit");
    EXPECT_STREQ(upd_FormatCheck({HEX_CHECK_NO_END, 40, 0}, out, sizeof out),
                 "no end record (the file ends after line 40)");
    char tiny[8];
    EXPECT_STREQ(upd_FormatCheck({HEX_CHECK_CHECKSUM, 1000, 0}, tiny, sizeof tiny), "line 10");
}

// The four inputs are the empty string, one short block, a 56-byte text that forces padding into a
// second block, and a million bytes spanning many blocks.
TEST(Sha256, KnownDigests) {
    EXPECT_EQ(upd_Sha256Hex("", 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(upd_Sha256Hex("abc", 3),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(upd_Sha256Hex(two.data(), two.size()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    const std::string million(1000000, 'a');
    EXPECT_EQ(upd_Sha256Hex(million.data(), million.size()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

class ImageCopyFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder name joins the run's seed and the test's name, so each test in the fixture
        // writes to its own folder.
        dir_ = std::filesystem::temp_directory_path() /
               ("image_copy_test_" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    // Runs even when a test fails, so no folder is left behind.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& text) {
        const auto path = dir_ / name;
        // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
        // statement, so the file is complete before anything loads it.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::filesystem::path dir_;
};

TEST_F(ImageCopyFile, ReadOnceCheckedHashedAndUntouchedByLaterChanges) {
    const std::string first = goodBody() + endRec();
    const std::string path = write("image.hex", first);
    // load reads the file once, at this call; the checks after the rewrite depend on that.
    const ImageCopyPtr copy = ImageCopy::load(path);
    ASSERT_TRUE(copy->usable()) << copy->problem();
    EXPECT_EQ(copy->updateResult(), UR_SUCCESS);
    EXPECT_EQ(copy->sha256(), upd_Sha256Hex(first.data(), first.size()));
    EXPECT_EQ(copy->size(), first.size());
    EXPECT_TRUE(copy->forwardOnly());
    EXPECT_EQ(copy->blockStarts(), std::vector<int32_t>{0});
    // Rewritten in place, then deleted: the copy stays what was read.
    write("image.hex", rec(0, 0x8000, pattern(16)) + endRec());
    std::filesystem::remove(path);
    EXPECT_EQ(copy->text(), first);
    EXPECT_TRUE(copy->problem().empty());
}

// A missing path, a folder and an empty path each give an open failure, never UR_BAD_HEX.
TEST_F(ImageCopyFile, WhatCannotBeReadIsNotABadLine) {
    const ImageCopyPtr missing = ImageCopy::load((dir_ / "none.hex").string());
    EXPECT_EQ(missing->loadResult(), IMAGE_UNREADABLE);
    EXPECT_EQ(missing->updateResult(), UR_HEX_OPEN_FAILED);
    EXPECT_NE(missing->problem().find("none.hex"), std::string::npos);
    const ImageCopyPtr folder = ImageCopy::load(dir_.string());
    EXPECT_EQ(folder->updateResult(), UR_HEX_OPEN_FAILED);
    EXPECT_NE(folder->problem().find("not a plain file"), std::string::npos);
    const ImageCopyPtr unnamed = ImageCopy::load("");
    EXPECT_EQ(unnamed->updateResult(), UR_HEX_OPEN_FAILED);
    EXPECT_FALSE(unnamed->usable());
    // No hash is given for bytes that were never read.
    EXPECT_TRUE(unnamed->sha256().empty());
}

// A copy is forward-only when no record starts below where the data has already reached.
TEST(ImageCopy, FilesThatGoBackAreNotForwardOnly) {
    const Bytes b = pattern(16);
    struct Case {
        std::string text;
        bool forward;
    } cases[] = {
        {rec(0, 0x100, b) + rec(0, 0x110, b) + rec(0, 0x400, b) + endRec(), true},
        {rec(0, 0x100, b) + rec(0, 0x0F0, b) + endRec(), false},  // goes back
        {rec(0, 0x100, b) + rec(0, 0x108, Bytes(b.begin() + 8, b.end())) + endRec(),
         false},  // overlaps, with the same bytes
        {rec(4, 0, {0, 2}) + rec(0, 0, b) + rec(4, 0, {0, 1}) + rec(0, 0, b) + endRec(), false},
        {rec(0, 0x100, b) + rec(0, 0x100, {}) + rec(0, 0x110, b) + endRec(), true},
    };
    for (const Case& c : cases) {
        const ImageCopyPtr copy = ImageCopy::fromText("x.hex", c.text);
        ASSERT_TRUE(copy->usable()) << copy->problem();
        EXPECT_EQ(copy->forwardOnly(), c.forward) << c.text;
    }
}

}  // namespace
