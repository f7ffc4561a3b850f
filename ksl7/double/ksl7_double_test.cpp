// The double is what the scanner programs' tests stand on: its record and capacities must hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ksl7.h"
#include "ksl7_double.h"

namespace {

// Each test starts from ksl7double_Reset, because the double's scenario and call record live on
// between tests in the same process.
class DoubleTest : public ::testing::Test {
  protected:
    void SetUp() override { ksl7double_Reset(); }
};

// Buffers and the null callback show no arguments in the record; only the capacities, the index
// and the six clock bytes appear.
TEST_F(DoubleTest, RecordsCallsWithIntegerArgumentsInOrder) {
    unsigned char packet[100];
    unsigned char clock[6] = {5, 30, 14, 28, 2, 11};
    char name[39];
    ksl7Init(2);
    ksl7ReadData();
    ksl7GetPacket(packet, 0, 100);
    ksl7GetCodeType(3, name, 39);
    ksl7SetTime(clock);
    ksl7StartPolling(nullptr);
    EXPECT_STREQ(ksl7double_Calls(),
                 "ksl7Init(2)\nksl7ReadData()\nksl7GetPacket(0,100)\nksl7GetCodeType(3,39)\n"
                 "ksl7SetTime(5,30,14,28,2,11)\nksl7StartPolling()\n");
}

TEST_F(DoubleTest, ResultsSequenceRepeatsItsLastValue) {
    // ksl7Init always answers 7, while ksl7ReadData gives 3 once and then -1 for every later call.
    ksl7double_Load(R"({"results":{"ksl7Init":7},"results_seq":{"ksl7ReadData":[3,-1]}})");
    EXPECT_EQ(ksl7Init(0), 7);
    EXPECT_EQ(ksl7ReadData(), 3);
    EXPECT_EQ(ksl7ReadData(), -1);
    EXPECT_EQ(ksl7ReadData(), -1);
    EXPECT_EQ(ksl7ClearData(), 0);  // not scripted
}

// The scripted packet has 9 bytes. A capacity of 4 copies bytes 0..3 (0, 3, 65, 66), so packet[4]
// keeps its 0xEE fill. Indexes without a packet, including -1, fall back to the default result 0.
TEST_F(DoubleTest, PacketIsCutToCapacityAndReturnsWhatWasWritten) {
    ksl7double_Load(R"({"packets":[[0,3,65,66,67,1,2,3,4]]})");
    unsigned char packet[8];
    std::memset(packet, 0xEE, sizeof packet);
    EXPECT_EQ(ksl7GetPacket(packet, 0, 4), 4);
    EXPECT_EQ(packet[3], 66);
    EXPECT_EQ(packet[4], 0xEE);
    EXPECT_EQ(ksl7GetPacket(packet, 1, 8), 0);  // no such packet
    EXPECT_EQ(ksl7GetPacket(packet, -1, 8), 0);
}

// No buffer and no room asks for the whole length, so a test can show a cut packet.
TEST_F(DoubleTest, WholeLengthQueryShowsACutPacket) {
    // The copy and the length query disagree (4 against 9), which is how a test spots a packet cut
    // by its capacity.
    ksl7double_Load(R"({"packets":[[0,3,65,66,67,1,2,3,4]]})");
    unsigned char packet[4];
    EXPECT_EQ(ksl7GetPacket(packet, 0, 4), 4);
    EXPECT_EQ(ksl7GetPacket(nullptr, 0, 0), 9);
    EXPECT_EQ(ksl7GetPacket(nullptr, 1, 0), 0);  // no such packet
    EXPECT_STREQ(ksl7double_Calls(),
                 "ksl7GetPacket(0,4)\nksl7GetPacket(0,0)\nksl7GetPacket(1,0)\n");
}

TEST_F(DoubleTest, TextsEndWithinCapacityAndAbsentTextsLeaveTheBuffer) {
    ksl7double_Load(R"({"sw_version":"V123456789","code_names":{"3":"Code 39"}})");
    char text[16];
    std::memset(text, 'x', sizeof text);
    // Capacity 9 holds 8 characters and the ending zero at text[8], so text[9] is left as 'x'.
    ksl7GetSwVersion(text, 9);
    EXPECT_STREQ(text, "V1234567");
    EXPECT_EQ(text[9], 'x');
    ksl7GetCodeType(3, text, 5);
    EXPECT_STREQ(text, "Code");
    ksl7GetCodeType(9, text, 16);
    EXPECT_STREQ(text, "Type9");
    std::strcpy(text, "XXX");
    ksl7GetDllVersion(text, 16);
    EXPECT_STREQ(text, "XXX");
}

TEST_F(DoubleTest, ClockCtsAndIdentityComeFromTheScenario) {
    // The scripted result 2 comes back unchanged, yet a capacity of 1 lets only id[0] be written.
    ksl7double_Load(R"({"clock":[9,5,0,7,3,4],"cts":1,"device_id":[1,171],
                        "results":{"ksl7GetDeviceId":2}})");
    unsigned char clock[6] = {};
    unsigned char id[8] = {};
    ksl7GetTime(clock);
    EXPECT_EQ(clock[1], 5);
    EXPECT_EQ(clock[5], 4);
    EXPECT_EQ(ksl7GetCTS(), 1);
    EXPECT_EQ(ksl7GetDeviceId(id, 1), 2);  // the scripted result, but only one byte written
    EXPECT_EQ(id[0], 1);
    EXPECT_EQ(id[1], 0);
}

// gFired is never reset by SetUp, so only one test may count with it.
int gFired = 0;
int countingCallback() {
    ++gFired;
    // This nested call is recorded after ksl7StartPolling, as FireCallbackRunsTheGivenCallback
    // expects.
    ksl7ReadData();  // the callback may call back into the library
    return 5;
}

TEST_F(DoubleTest, FireCallbackRunsTheGivenCallback) {
    EXPECT_EQ(ksl7double_FireCallback(), -1);
    ksl7StartPolling(countingCallback);
    EXPECT_EQ(ksl7double_FireCallback(), 5);
    EXPECT_EQ(gFired, 1);
    EXPECT_STREQ(ksl7double_Calls(), "ksl7StartPolling()\nksl7ReadData()\n");
}

TEST_F(DoubleTest, MalformedScenarioIsEmpty) {
    // Unparsable JSON leaves the scenario empty, so results fall back to 0.
    ksl7double_Load("{not json");
    EXPECT_EQ(ksl7ReadData(), 0);
}

}  // namespace
