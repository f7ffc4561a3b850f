#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "com_name.h"

namespace {

struct PathCase {
    const char* devicePath;
    bool valid;
    int number;
};

class DevicePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DevicePathTest, ParsesOnlyTheWindowsForm) {
    const PathCase& c = GetParam();
    int n = -99;
    EXPECT_EQ(com_NumberFromDevicePath(c.devicePath, &n), c.valid) << c.devicePath;
    if (c.valid) {
        EXPECT_EQ(n, c.number);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DevicePathTest,
    ::testing::Values(PathCase{"\\\\.\\COM7", true, 7}, PathCase{"\\\\.\\COM1", true, 1},
                      PathCase{"\\\\.\\COM255", true, 255},
                      PathCase{"\\\\.\\COM2147483647", true, 2147483647},
                      PathCase{"\\\\.\\COM2147483648", false, 0},
                      PathCase{"\\\\.\\COM99999999999999999999", false, 0},
                      PathCase{"\\\\.\\COM0", false, 0}, PathCase{"\\\\.\\COM-5", false, 0},
                      PathCase{"\\\\.\\COM", false, 0}, PathCase{"\\\\.\\COM3x", false, 0},
                      PathCase{"COM3", false, 0}, PathCase{"/dev/ttyS0", false, 0},
                      PathCase{"", false, 0}));

TEST(ComSystemPath, FollowsComPortDirWhenSet) {
    setenv("COM_PORT_DIR", "/tmp/links", 1);
    char out[64];
    ASSERT_TRUE(com_SystemPath(3, out, sizeof out));
    EXPECT_STREQ(out, "/tmp/links/COM3");
    ASSERT_TRUE(com_SystemPathForDevice("\\\\.\\COM12", out, sizeof out));
    EXPECT_STREQ(out, "/tmp/links/COM12");
    unsetenv("COM_PORT_DIR");
}

TEST(ComSystemPath, FallsBackToSerialDevices) {
    unsetenv("COM_PORT_DIR");
    char out[64];
    ASSERT_TRUE(com_SystemPath(1, out, sizeof out));
    EXPECT_STREQ(out, "/dev/ttyS0");
    ASSERT_TRUE(com_SystemPath(7, out, sizeof out));
    EXPECT_STREQ(out, "/dev/ttyS6");
}

TEST(ComSystemPath, RefusesNumbersBelowOneAndSmallBuffers) {
    char out[8] = "junk";
    EXPECT_FALSE(com_SystemPath(0, out, sizeof out));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(com_SystemPath(-5, out, sizeof out));
    EXPECT_FALSE(com_SystemPath(100, out, sizeof out));  // "/dev/ttyS99" needs 12 bytes
    EXPECT_FALSE(com_SystemPathForDevice("\\\\.\\COM0", out, sizeof out));
}

}  // namespace
