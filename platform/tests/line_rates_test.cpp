// The portable facts of the serial line: which rates it takes and how long a close may wait for
// output to leave.
#include <gtest/gtest.h>

#include <cstdint>

#include "serial_line.h"

namespace {

TEST(LineRates, TakesTheListedRatesOnly) {
    for (int rate : kLineRates) EXPECT_TRUE(line_IsKnownRate(rate)) << rate;
    for (int rate : {0, -9600, 110, 14400, 76800, 128000, 460800, 921600})
        EXPECT_FALSE(line_IsKnownRate(rate)) << rate;
}

TEST(LineDrainTime, IsTheTimeTheBytesNeedPlusAMargin) {
    const struct {
        int64_t bytes;
        int rate;
        int32_t ms;
    } cases[] = {
        {0, 9600, 500},               // nothing queued: the margin alone
        {960, 9600, 1500},            // 9600 bits at 9600 bit/s
        {4096, 115200, 855},          // a block at the top rate
        {30, 0, 1500},                // no rate yet: the slowest one, 300 bit/s
        {30, -5, 1500},               //
        {-17, 9600, 500},             // a count the driver could not give counts as none
        {INT64_MAX, 300, INT32_MAX},  // never wraps into a short or negative wait
    };
    for (const auto& c : cases)
        EXPECT_EQ(line_DrainMs(c.bytes, c.rate), c.ms) << c.bytes << " bytes at " << c.rate;
}

}  // namespace
