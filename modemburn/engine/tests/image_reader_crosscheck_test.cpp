// The image reader against independent converters. Every block is placed at its start address
// over a 0xFF background; the result must equal what srec_cat and objcopy make of the same file
// with 0xFF fill, byte for byte, over the whole address range (so a byte the reader dropped
// shows up as well as a byte it misplaced).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "image_reader.h"
#include "image_reader_support.h"
#include "required_input.h"

using namespace hextest;
namespace fs = std::filesystem;

namespace {

const std::string kSrecCat = KIT_SREC_CAT;
const std::string kSrecInfo = KIT_SREC_INFO;
const std::string kObjcopy = KIT_OBJCOPY;
const fs::path kHexFiles = KIT_HEXFILES_DIR;

bool haveTools() {
    return !kSrecCat.empty() && !kSrecInfo.empty() && !kObjcopy.empty();
}

// A private folder per test; tests run in parallel processes.
struct Scratch {
    fs::path dir;
    Scratch() {
        std::random_device rd;
        dir = fs::temp_directory_path() /
              ("image_reader_" + std::to_string(rd()) + "_" + std::to_string(rd()));
        fs::create_directories(dir);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path operator/(const char* name) const { return dir / name; }
};

std::string quote(const fs::path& p) {
    return "'" + p.string() + "'";
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Runs a tool; on failure the test fails with the tool's own words.
bool run(const Scratch& scratch, const std::string& command) {
    const fs::path err = scratch / "stderr.txt";
    if (std::system((command + " >/dev/null 2>" + quote(err)).c_str()) == 0) return true;
    const Bytes text = readFile(err);
    ADD_FAILURE() << command << "\n" << std::string(text.begin(), text.end());
    return false;
}

ReadResult readPath(const fs::path& path) {
    const ImageCopyPtr image = ImageCopy::load(path.string());
    auto reader = std::make_unique<ImageReader>();
    return readBlocks(*reader, *image);
}

void expectBlockShapes(const ReadResult& r) {
    int32_t reached = 0;  // every page once, in ascending order
    for (const Block& b : r.blocks) {
        const int32_t n = static_cast<int32_t>(b.bytes.size());
        SCOPED_TRACE(::testing::Message()
                     << "block at 0x" << std::hex << b.start << " of " << std::dec << n);
        EXPECT_EQ(b.start % 128, 0);
        EXPECT_EQ(n % 128, 0);
        EXPECT_GT(n, 0);
        EXPECT_LE(n, UPD_BLOCK_CAPACITY);
        EXPECT_EQ(b.start / 0x4000, (b.start + n - 1) / 0x4000);
        EXPECT_LE(b.start + n, UPD_ADDRESS_LIMIT);
        EXPECT_GE(b.start, reached);
        reached = b.start + n;
        uint8_t x = 0;
        for (uint8_t v : b.bytes) x ^= v;
        EXPECT_EQ(b.checksum, x);
    }
}

// The blocks placed in the order they came, over 0xFF.
Bytes placeBlocks(const ReadResult& r) {
    size_t end = 0;
    for (const Block& b : r.blocks) end = std::max(end, b.start + b.bytes.size());
    Bytes image(end, 0xFF);
    for (const Block& b : r.blocks)
        std::copy(b.bytes.begin(), b.bytes.end(), image.begin() + b.start);
    return image;
}

// Compares two images where `theirs` begins at address `base`; missing bytes count as 0xFF.
void expectSameImage(const Bytes& ours, const Bytes& theirs, size_t base, const char* tool) {
    const size_t end = std::max(ours.size(), base + theirs.size());
    size_t mismatches = 0, first = 0;
    for (size_t a = 0; a < end; ++a) {
        const uint8_t mine = a < ours.size() ? ours[a] : 0xFF;
        const uint8_t other = a >= base && a - base < theirs.size() ? theirs[a - base] : 0xFF;
        if (mine != other && mismatches++ == 0) first = a;
    }
    EXPECT_EQ(mismatches, 0u) << tool << " differs first at 0x" << std::hex << first;
}

// Lowest data address of a HEX file as srec_info reports it: where objcopy's output begins.
size_t lowestAddress(const Scratch& scratch, const fs::path& hex) {
    const fs::path info = scratch / "info.txt";
    if (std::system(
            (kSrecInfo + " " + quote(hex) + " -Intel >" + quote(info) + " 2>/dev/null").c_str()) !=
        0)
        return 0;
    const Bytes text = readFile(info);
    const std::string s(text.begin(), text.end());
    const size_t at = s.find("Data:");
    return at == std::string::npos ? 0 : std::stoul(s.substr(at + 5), nullptr, 16);
}

// Reads the file and checks it against both tools. Returns the reader's image.
// objcopy adds an extended linear base and a segment base where a type 02 record clears the
// linear base and a type 04 record the segment base; srec_cat and the reader clear. Files that
// switch between the two without zeroing the old base are therefore not given to objcopy.
Bytes crossCheck(const Scratch& scratch, const fs::path& hex, bool withObjcopy = true) {
    SCOPED_TRACE(hex.string());
    const ReadResult r = readPath(hex);
    EXPECT_EQ(r.last, 0);
    expectBlockShapes(r);
    const Bytes ours = placeBlocks(r);

    const fs::path srecOut = scratch / "srec.bin";
    const std::string fill = " -fill 0xFF 0 " + std::to_string(std::max<size_t>(ours.size(), 1));
    if (run(scratch,
            kSrecCat + " " + quote(hex) + " -Intel" + fill + " -o " + quote(srecOut) + " -Binary"))
        expectSameImage(ours, readFile(srecOut), 0, "srec_cat");

    const fs::path objOut = scratch / "objcopy.bin";
    if (withObjcopy && run(scratch, kObjcopy + " -I ihex -O binary --gap-fill 0xFF " + quote(hex) +
                                        " " + quote(objOut)))
        expectSameImage(ours, readFile(objOut), lowestAddress(scratch, hex), "objcopy");
    return ours;
}

// ---- Images written by our own generator ------------------------------------------------------

enum class Addressing { Linear, Segment, Mixed };

struct Chunk {
    uint32_t address;
    Bytes bytes;
};

// Writes chunks as records of random length, changing the base records as it goes.
class Writer {
  public:
    // explicitClear: before switching from one kind of base to the other, zero the old one with
    // a record of its own, so tools that add the two bases read the file as we do.
    Writer(std::mt19937& rng, Addressing mode, bool explicitClear)
        : rng_(rng), mode_(mode), explicitClear_(explicitClear) {}

    void chunk(const Chunk& c) {
        size_t i = 0;
        while (i < c.bytes.size()) {
            const uint32_t a = c.address + static_cast<uint32_t>(i);
            size_t n = std::min<size_t>(pick(1, 4) == 1 ? pick(1, 255) : 16, c.bytes.size() - i);
            const bool segment =
                mode_ == Addressing::Segment ||
                (mode_ == Addressing::Mixed && a + n <= 0x10FFF0 && pick(0, 1) == 0);
            if (segment) {
                setSegment(a, n);
            } else {
                n = std::min<size_t>(n,
                                     0x10000 - (a & 0xFFFF));  // a record stays in its 64 KB page
                setLinear(a);
            }
            const uint32_t offset = a - linear_ - segment_ * 16;
            text_ += rec(0, offset, Bytes(c.bytes.begin() + i, c.bytes.begin() + i + n));
            i += n;
            if (pick(0, 30) == 0) text_ += rec(0, static_cast<uint32_t>(pick(0, 0xFFFF)), {});
            if (pick(0, 30) == 0) text_ += rec(pick(0, 1) ? 3 : 5, 0, pattern(4, pick(0, 99)));
        }
    }

    std::string finish() { return text_ + endRec(); }

  private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    void setSegment(uint32_t a, size_t n) {
        const uint32_t lo =
            a + n > 0x10000 ? (a + static_cast<uint32_t>(n) - 0x10000 + 15) / 16 : 0;
        const uint32_t hi = std::min<uint32_t>(a / 16, 0xFFFF);
        if (linear_ == 0 && segment_ >= lo && segment_ <= hi && baseSet_) return;
        if (explicitClear_ && linear_ != 0) text_ += rec(4, 0, {0, 0});
        segment_ = static_cast<uint32_t>(pick(static_cast<int>(lo), static_cast<int>(hi)));
        linear_ = 0;
        baseSet_ = true;
        text_ += rec(2, 0, {static_cast<uint8_t>(segment_ >> 8), static_cast<uint8_t>(segment_)});
    }

    void setLinear(uint32_t a) {
        if (segment_ == 0 && linear_ == (a & 0xFFFF0000u) && baseSet_) return;
        if (explicitClear_ && segment_ != 0) text_ += rec(2, 0, {0, 0});
        linear_ = a & 0xFFFF0000u;
        segment_ = 0;
        baseSet_ = true;
        text_ +=
            rec(4, 0, {static_cast<uint8_t>(linear_ >> 24), static_cast<uint8_t>(linear_ >> 16)});
    }

    std::mt19937& rng_;
    Addressing mode_;
    bool explicitClear_;
    std::string text_;
    uint32_t segment_ = 0, linear_ = 0;
    bool baseSet_ = false;
};

struct GeneratedCase {
    const char* name;
    Addressing mode;
    bool descending;     // chunks written from the highest down
    bool implicitClear;  // a base record clears the other kind of base by itself
    unsigned seed;
};

void PrintTo(const GeneratedCase& c, std::ostream* os) {
    *os << c.name << " seed " << c.seed;
}

// Chunks in ascending order with gaps around 128 bytes and runs across 16 KB boundaries.
std::vector<Chunk> makeChunks(std::mt19937& rng, uint32_t limit) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<Chunk> chunks;
    uint32_t next = static_cast<uint32_t>(pick(0, 300));
    for (int k = 0; k < 40; ++k) {
        const uint32_t size =
            static_cast<uint32_t>(pick(0, 3) == 0 ? pick(2000, 9000) : pick(1, 700));
        if (next + size > limit) break;
        chunks.push_back({next, pattern(size, static_cast<unsigned>(pick(0, 1000)))});
        uint32_t end = next + size;
        switch (pick(0, 5)) {
            case 0:
                next = end + 128;
                break;
            case 1:
                next = end + 129;
                break;
            case 2:
                next = end + static_cast<uint32_t>(pick(0, 127));
                break;
            case 3:
                next = (end / 0x4000 + 1) * 0x4000 - static_cast<uint32_t>(pick(1, 200));
                break;
            case 4:
                next = end + static_cast<uint32_t>(pick(200, 40000));
                break;
            default:
                next = end + static_cast<uint32_t>(pick(0x10000, 0x30000));
                break;
        }
        next = std::max(next, end);
    }
    return chunks;
}

class Generated : public ::testing::TestWithParam<GeneratedCase> {};

TEST_P(Generated, MatchesTheToolsAndTheModel) {
    if (!haveTools()) GTEST_SKIP() << "srec_cat, srec_info or objcopy not installed";
    const GeneratedCase& c = GetParam();
    std::mt19937 rng(c.seed);
    const uint32_t limit = c.mode == Addressing::Segment ? 0x10F000 : 0x400000;
    std::vector<Chunk> chunks = makeChunks(rng, limit);
    if (c.descending) std::reverse(chunks.begin(), chunks.end());
    Writer writer(rng, c.mode, !c.implicitClear);
    for (const Chunk& ch : chunks) writer.chunk(ch);

    Scratch scratch;
    const fs::path hex = scratch / "image.hex";
    writeFile(hex, writer.finish());
    const Bytes ours = crossCheck(scratch, hex, !c.implicitClear);

    Bytes model(ours.size(), 0xFF);
    for (const Chunk& ch : chunks) {
        ASSERT_LE(ch.address + ch.bytes.size(), model.size());
        std::copy(ch.bytes.begin(), ch.bytes.end(), model.begin() + ch.address);
    }
    expectSameImage(ours, model, 0, "the generator's model");
}

std::vector<GeneratedCase> generatedCases() {
    std::vector<GeneratedCase> cases;
    for (unsigned seed = 1; seed <= 5; ++seed) {
        cases.push_back({"linear", Addressing::Linear, false, false, seed});
        cases.push_back({"segment", Addressing::Segment, false, false, seed});
        cases.push_back({"mixed", Addressing::Mixed, false, false, seed});
        cases.push_back({"mixed_implicit", Addressing::Mixed, false, true, seed});
        cases.push_back({"descending", Addressing::Mixed, true, false, seed});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ImageReaderCrossCheck, Generated, ::testing::ValuesIn(generatedCases()),
                         [](const auto& info) {
                             return std::string(info.param.name) + "_" +
                                    std::to_string(info.param.seed);
                         });

// ---- Files written by the tools from random binaries ------------------------------------------

struct ToolCase {
    const char* name;
    std::vector<uint32_t> offsets;  // one random binary at each
    const char* writer;             // "objcopy", "srec_segment" or "srec_linear"
};

void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolWritten : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolWritten, MatchesTheTools) {
    if (!haveTools()) GTEST_SKIP() << "srec_cat, srec_info or objcopy not installed";
    const ToolCase& c = GetParam();
    Scratch scratch;
    std::mt19937 rng(static_cast<unsigned>(c.offsets.size() * 7919 + c.offsets[0]));
    const fs::path hex = scratch / "image.hex";
    std::string srecInputs;
    for (size_t i = 0; i < c.offsets.size(); ++i) {
        const uint32_t room = i + 1 < c.offsets.size() ? c.offsets[i + 1] - c.offsets[i] : 20000;
        Bytes bin(std::uniform_int_distribution<uint32_t>(1, std::min<uint32_t>(room, 20000))(rng));
        for (uint8_t& b : bin) b = static_cast<uint8_t>(rng());
        const std::string name = "part" + std::to_string(i) + ".bin";
        writeFile(scratch / name.c_str(), bin);
        srecInputs += " " + quote(scratch / name.c_str()) + " -Binary -offset " +
                      std::to_string(c.offsets[i]);
    }
    const std::string w = c.writer;
    if (w == "objcopy") {
        ASSERT_TRUE(run(scratch, kObjcopy + " -I binary -O ihex --change-addresses " +
                                     std::to_string(c.offsets[0]) + " " +
                                     quote(scratch / "part0.bin") + " " + quote(hex)));
    } else {
        const std::string form = w == "srec_segment" ? " -address-length=3" : "";
        ASSERT_TRUE(run(
            scratch, kSrecCat + srecInputs + " -o " + quote(hex) + " -Intel" + form +
                         " -Output_Block_Size=" + std::to_string(c.offsets.size() * 40 % 255 + 1)));
    }
    crossCheck(scratch, hex);
}

INSTANTIATE_TEST_SUITE_P(
    ImageReaderCrossCheck, ToolWritten,
    ::testing::Values(
        ToolCase{"objcopy_low", {0x10}, "objcopy"},
        ToolCase{"objcopy_segmented", {0x2F0A0}, "objcopy"},
        ToolCase{"objcopy_linear", {0x1FFF00}, "objcopy"},
        ToolCase{"srec_segmented", {0x3F00, 0x9000, 0x2FF80, 0xF0000}, "srec_segment"},
        ToolCase{"srec_linear", {0x100, 0x7FF0, 0x1FFF0, 0x200000, 0xFF0000}, "srec_linear"},
        ToolCase{"srec_linear_one", {0x3FF0}, "srec_linear"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Real-world files -------------------------------------------------------------------------

TEST(ImageReaderCrossCheck, RealWorldFiles) {
    if (!haveTools()) GTEST_SKIP() << "srec_cat, srec_info or objcopy not installed";
    KIT_REQUIRE_INPUT(fs::is_directory(kHexFiles), kHexFiles.string());
    int files = 0;
    for (const auto& entry : fs::directory_iterator(kHexFiles)) {
        if (entry.path().extension() != ".hex") continue;
        Scratch scratch;
        crossCheck(scratch, entry.path());
        ++files;
    }
    EXPECT_GT(files, 0);
}

// ---- Where the reader and the tools differ ----------------------------------------------------

// What srec_cat says of a file it refuses, on one line.
std::string srecCatRefusal(const Scratch& scratch, const fs::path& hex) {
    const fs::path err = scratch / "srec_cat.txt";
    EXPECT_NE(std::system((kSrecCat + " " + quote(hex) + " -Intel -o " +
                           quote(scratch / "srec.bin") + " -Binary 2>" + quote(err))
                              .c_str()),
              0)
        << "srec_cat took " << hex;
    const Bytes said = readFile(err);
    std::string words;  // its lines wrap: every run of blanks as one space
    for (const uint8_t c : said) {
        const bool blank = c == ' ' || c == '\n';
        if (!blank || (!words.empty() && words.back() != ' '))
            words += blank ? ' ' : static_cast<char>(c);
    }
    return words;
}

// Records that give one address different bytes: srec_cat refuses such a file ("multiple
// values") and so does the copy; both name the same line, address and bytes. Records that
// overlap with the same bytes are one image to both.
TEST(ImageReaderCrossCheck, OverlapsThatDisagreeAreRefusedAsSrecCatRefusesThem) {
    if (!haveTools()) GTEST_SKIP() << "srec_cat, srec_info or objcopy not installed";
    Scratch scratch;
    const Bytes low = pattern(32, 1);
    const std::string agreeing = rec(0, 0x20, Bytes(low.begin() + 16, low.end())) +
                                 rec(0, 0x28, Bytes(low.begin() + 24, low.end())) +
                                 rec(0, 0x10, low) + endRec();
    writeFile(scratch / "agree.hex", agreeing);
    const ImageCopyPtr copy = ImageCopy::load((scratch / "agree.hex").string());
    ASSERT_TRUE(copy->usable()) << copy->problem();
    EXPECT_EQ(copy->repeatedBytes(), 16u);  // 0x28 to 0x2F three times count once
    crossCheck(scratch, scratch / "agree.hex");

    Bytes other = low;
    other[21] ^= 0x5A;  // one byte, at 0x25, that the second record gives otherwise
    const fs::path hex = scratch / "disagree.hex";
    writeFile(hex,
              rec(0, 0x20, Bytes(low.begin() + 16, low.end())) + rec(0, 0x10, other) + endRec());
    const ImageCopyPtr bad = ImageCopy::load(hex.string());
    EXPECT_FALSE(bad->usable());
    EXPECT_EQ(bad->check().verdict, HEX_CHECK_CONFLICT);
    const std::string words = srecCatRefusal(scratch, hex);
    char expected[120];
    std::snprintf(expected, sizeof expected, ": 2: multiple 0x%08X values (previous = 0x%02X, this",
                  0x25u, low[21]);
    EXPECT_NE(words.find(expected), std::string::npos) << words;
    std::snprintf(expected, sizeof expected, "0x%02X)", other[21]);
    EXPECT_NE(words.find(expected), std::string::npos) << words;
    char ours[120];
    std::snprintf(ours, sizeof ours, "line 2 writes 0x0025 as 0x%02X; line 1 wrote 0x%02X there",
                  other[21], low[21]);
    EXPECT_NE(bad->problem().find(ours), std::string::npos) << bad->problem();
}

// A record that comes back to a 128-byte page after a later page: the file goes in address
// order, the page once, holding the bytes of both records, as the tools make of the file.
TEST(ImageReaderCrossCheck, RevisitedPageKeepsTheEarlierBytes) {
    if (!haveTools()) GTEST_SKIP() << "srec_cat, srec_info or objcopy not installed";
    Scratch scratch;
    const fs::path hex = scratch / "revisit.hex";
    writeFile(hex, rec(0, 0x00, pattern(16, 1)) + rec(0, 0x1000, pattern(16, 2)) +
                       rec(0, 0x40, pattern(16, 3)) + endRec());
    const ReadResult r = readPath(hex);
    ASSERT_EQ(r.blocks.size(), 2u);
    EXPECT_EQ(r.blocks[0].start, 0);
    EXPECT_EQ(r.blocks[0].bytes.size(), 128u);
    EXPECT_EQ(r.blocks[1].start, 0x1000);
    crossCheck(scratch, hex);
}

// A linker that writes the reset vector last: code from 0x0003 on for several KiB, then the
// three bytes at 0x0000. Every code byte of the first page must survive.
TEST(ImageReaderCrossCheck, ResetVectorWrittenLast) {
    if (!haveTools()) GTEST_SKIP() << "srec_cat, srec_info or objcopy not installed";
    Scratch scratch;
    const fs::path hex = scratch / "reset_last.hex";
    writeFile(hex,
              dataRecs(0x0003, pattern(6000, 4)) + rec(0, 0x0000, {0xC3, 0x00, 0x01}) + endRec());
    const ReadResult r = readPath(hex);
    ASSERT_EQ(r.blocks.size(), 2u);
    EXPECT_EQ(r.blocks.front().start, 0) << "the first page goes out once, first, whole";
    EXPECT_EQ(r.blocks.front().bytes.size(), 4096u);
    const Bytes ours = crossCheck(scratch, hex);
    ASSERT_GE(ours.size(), 128u);
    EXPECT_EQ(ours[0], 0xC3);
    EXPECT_EQ(ours[3], pattern(6000, 4)[0]);
}

// The byte an overlapping record gives at address: every record takes its bytes from one image,
// so records that overlap agree.
uint8_t imageByte(uint32_t address) {
    return static_cast<uint8_t>((address * 7 + address / 251) % 251);
}

// Records in random order, each with its own base record, over several 64 KB pages.
std::string shuffledRecords(unsigned seed, bool overlapping, uint32_t* lowest) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<std::string> units;
    *lowest = UINT32_MAX;
    uint32_t next = static_cast<uint32_t>(pick(0, 40));
    for (int k = 0; next < 0x2FFF0; ++k) {
        const uint32_t address = overlapping ? static_cast<uint32_t>(pick(0, 0x2FFF0)) : next;
        const size_t n =
            std::min<size_t>(static_cast<size_t>(pick(1, 32)), 0x10000 - (address & 0xFFFF));
        *lowest = std::min(*lowest, address);
        Bytes bytes = pattern(n, static_cast<unsigned>(k));
        if (overlapping)
            for (size_t i = 0; i < n; ++i) bytes[i] = imageByte(address + static_cast<uint32_t>(i));
        units.push_back(rec(4, 0, {0, static_cast<uint8_t>(address >> 16)}) +
                        rec(0, address & 0xFFFF, bytes));
        next = address + static_cast<uint32_t>(n) + static_cast<uint32_t>(pick(0, 300));
        if (overlapping && units.size() >= 1200) break;
    }
    std::shuffle(units.begin(), units.end(), rng);
    std::string text;
    for (const std::string& u : units) text += u;
    return text + endRec();
}

TEST(ImageReaderCrossCheck, ShuffledRecords) {
    if (!haveTools()) GTEST_SKIP() << "srec_cat, srec_info or objcopy not installed";
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        Scratch scratch;
        const fs::path hex = scratch / "shuffled.hex";
        uint32_t lowest = 0;
        writeFile(hex, shuffledRecords(seed, false, &lowest));
        crossCheck(scratch, hex);
        EXPECT_EQ(lowest, lowestAddress(scratch, hex));
    }
}

// Shuffled and overlapping with the same bytes: one image, as srec_cat reads it. With one
// record more that gives a covered address another byte, srec_cat and the copy both refuse the
// file, at the same line and address.
TEST(ImageReaderCrossCheck, ShuffledOverlappingRecords) {
    if (!haveTools()) GTEST_SKIP() << "srec_cat, srec_info or objcopy not installed";
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        Scratch scratch;
        const fs::path hex = scratch / "overlapping.hex";
        uint32_t lowest = 0;
        const std::string text = shuffledRecords(seed, true, &lowest);
        writeFile(hex, text);
        const ImageCopyPtr copy = ImageCopy::load(hex.string());
        ASSERT_TRUE(copy->usable()) << copy->problem();
        EXPECT_GT(copy->repeatedBytes(), 0u);
        crossCheck(scratch, hex, false);  // objcopy keeps overlapping runs in an order of its own

        // The lowest address, given another byte by a record at the end.
        const std::string body = text.substr(0, text.size() - endRec().size());
        const auto lines = static_cast<int64_t>(std::count(body.begin(), body.end(), '\n'));
        const fs::path bad = scratch / "contradicting.hex";
        writeFile(bad, body + rec(4, 0, {0, static_cast<uint8_t>(lowest >> 16)}) +
                           rec(0, lowest & 0xFFFF, {static_cast<uint8_t>(~imageByte(lowest))}) +
                           endRec());
        const ImageCopyPtr refused = ImageCopy::load(bad.string());
        ASSERT_EQ(refused->check().verdict, HEX_CHECK_CONFLICT) << refused->problem();
        EXPECT_EQ(refused->check().line, lines + 2);
        EXPECT_EQ(refused->check().address, static_cast<int32_t>(lowest));
        char says[80];
        std::snprintf(says, sizeof says, ": %lld: multiple 0x%08X values",
                      static_cast<long long>(lines + 2), lowest);
        const std::string words = srecCatRefusal(scratch, bad);
        EXPECT_NE(words.find(says), std::string::npos) << words;
    }
}

}  // namespace
