// One packet read whole over the scripted double: the length asked first, the read with a
// buffer that holds it, and when a copy may be cut, for both programs' classic capacities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "ksl7_double.h"
#include "whole_packet.h"

namespace {

struct CapacityCase {
    const char* name;
    int wholeLength;  // the length question's answer
    int classic;
    int capacity;
};

// Each row takes one branch of ReadCapacity: an answer of 0 or below gives 100 whatever the
// classic capacity, 20 is raised to the classic 63 or 100, 250 and 101 stand above it and are
// kept, and 100000 is cut to 4096.
const CapacityCase kCapacities[] = {
    {"short packet keeps the console's read", 20, 63, 63},
    {"short packet keeps the window's read", 20, 100, 100},
    {"long packet gets its own length", 250, 63, 250},
    {"101 bytes in the window", 101, 100, 101},
    {"no answer: the scanner's longest", 0, 63, 100},
    {"failed answer: the scanner's longest", -5, 100, 100},
    {"unbelievable answer: the largest believed", 100000, 63, 4096},
};

class ReadCapacityTest : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(ReadCapacityTest, FitsTheAnswer) {
    const CapacityCase& c = GetParam();
    EXPECT_EQ(wholepacket::ReadCapacity(c.wholeLength, c.classic), c.capacity);
}

// Test names may hold only letters, digits and underscores, so every other character of the case's
// sentence becomes '_'.
INSTANTIATE_TEST_SUITE_P(Answers, ReadCapacityTest, ::testing::ValuesIn(kCapacities),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // The cast keeps negative char values away from std::isalnum, which
                             // is not defined for them.
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// One read of packet 0 with classic capacity 100: the scripted scenario, the byte count and cut
// flag expected, and the exact calls the double logged.
struct ReadCase {
    const char* name;
    std::string scenario;
    std::size_t bytes;
    bool cut;
    const char* calls;
};

// The text of a JSON array of length numbers, each its index mod 256 (3 gives "[0,1,2]"), the same
// pattern the test checks the read bytes against.
std::string PacketOf(int length) {
    std::string packet = "[0";
    for (int i = 1; i < length; ++i) packet += "," + std::to_string(i % 256);
    return packet + "]";
}

class ReadWholePacketTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadWholePacketTest, ReadsWhatTheLibraryHolds) {
    const ReadCase& c = GetParam();
    ksl7double_Load(c.scenario.c_str());
    const wholepacket::WholePacket p = wholepacket::ReadWholePacket(0, 100);
    EXPECT_EQ(p.bytes.size(), c.bytes);
    EXPECT_EQ(p.cut, c.cut);
    // The length question (0,0) always comes first; the second call's capacity shows what
    // ReadCapacity chose.
    EXPECT_EQ(std::string(ksl7double_Calls()), c.calls);
    // The bytes the double wrote (a claim beyond them leaves the rest of the buffer as it was).
    const std::size_t written = std::min<std::size_t>(p.bytes.size(), 64);
    // In ClaimBeyondTheBufferIsCut the read claims 500 and bytes keeps 100, but the packet holds
    // only 64, so only those 64 are compared.
    for (std::size_t i = 0; i < written; ++i) ASSERT_EQ(p.bytes[i], i % 256) << i;
}

// An answer of -5 or 0 reads with 100: a full 100-byte copy counts as cut, but 64 does not. An
// answer of 64 still reads with 100, so a claim of 500 is cut. A failed read leaves no bytes and
// no cut.
INSTANTIATE_TEST_SUITE_P(
    Packets, ReadWholePacketTest,
    ::testing::Values(ReadCase{"Short", R"({"packets": [)" + PacketOf(63) + "]}", 63, false,
                               "ksl7GetPacket(0,0)\nksl7GetPacket(0,100)\n"},
                      ReadCase{"Long", R"({"packets": [)" + PacketOf(250) + "]}", 250, false,
                               "ksl7GetPacket(0,0)\nksl7GetPacket(0,250)\n"},
                      ReadCase{"NoAnswerFullCopyMayBeCut",
                               R"({"results_seq": {"ksl7GetPacket": [-5, 100]}, "packets": [)" +
                                   PacketOf(250) + "]}",
                               100, true, "ksl7GetPacket(0,0)\nksl7GetPacket(0,100)\n"},
                      ReadCase{"NoAnswerShortCopyIsWhole",
                               R"({"results_seq": {"ksl7GetPacket": [0, 64]}, "packets": [)" +
                                   PacketOf(64) + "]}",
                               64, false, "ksl7GetPacket(0,0)\nksl7GetPacket(0,100)\n"},
                      ReadCase{"ClaimBeyondTheBufferIsCut",
                               R"({"results_seq": {"ksl7GetPacket": [64, 500]}, "packets": [)" +
                                   PacketOf(64) + "]}",
                               100, true, "ksl7GetPacket(0,0)\nksl7GetPacket(0,100)\n"},
                      ReadCase{"FailedRead", R"({"results": {"ksl7GetPacket": -3}})", 0, false,
                               "ksl7GetPacket(0,0)\nksl7GetPacket(0,100)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
