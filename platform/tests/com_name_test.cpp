/*
 * Checks the COM naming helpers: com_NumberFromDevicePath takes a path of the form \\.\COM with a
 * decimal number after it and refuses the other forms in its table, while com_SystemPath and
 * com_SystemPathForDevice turn a number into a file under COM_PORT_DIR when that variable is set,
 * else into a /dev/ttyS device. The tests that set COM_PORT_DIR unset it again, because setenv
 * changes the environment of the whole test process.
 */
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
    // Primed with -99, so a success that never writes the number shows up; the number is compared
    // only for the valid cases.
    int n = -99;
    EXPECT_EQ(com_NumberFromDevicePath(c.devicePath, &n), c.valid) << c.devicePath;
    if (c.valid) {
        EXPECT_EQ(n, c.number);
    }
}

// The edges: 2147483647, the largest int, is taken, while one more or twenty digits must be
// refused rather than wrap. Zero, a sign, no digits, trailing letters and paths in other forms are
// refused too.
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

// COM_PORT_DIR is joined with a slash and COMn: 3 gives /tmp/links/COM3. A device path is parsed
// for its number first, so \\.\COM12 becomes /tmp/links/COM12.
TEST(ComSystemPath, FollowsComPortDirWhenSet) {
    setenv("COM_PORT_DIR", "/tmp/links", 1);
    EXPECT_EQ(com_SystemPath(3), "/tmp/links/COM3");
    EXPECT_EQ(com_SystemPathForDevice("\\\\.\\COM12"), "/tmp/links/COM12");
    unsetenv("COM_PORT_DIR");
}

// Without the variable, the numbering shifts by one: COM1 is /dev/ttyS0 and COM7 is /dev/ttyS6.
TEST(ComSystemPath, FallsBackToSerialDevices) {
    unsetenv("COM_PORT_DIR");
    EXPECT_EQ(com_SystemPath(1), "/dev/ttyS0");
    EXPECT_EQ(com_SystemPath(7), "/dev/ttyS6");
}

// An empty string is the refusal: numbers below one, a zero in a device path, a path in another
// form and a null pointer each give it.
TEST(ComSystemPath, RefusesNumbersBelowOneAndOtherNames) {
    EXPECT_EQ(com_SystemPath(0), "");
    EXPECT_EQ(com_SystemPath(-5), "");
    EXPECT_EQ(com_SystemPathForDevice("\\\\.\\COM0"), "");
    EXPECT_EQ(com_SystemPathForDevice("/dev/ttyS0"), "");
    EXPECT_EQ(com_SystemPathForDevice(nullptr), "");
}

// A folder name of 5005 characters comes back whole with /COM255 appended, so the result is not
// cut at any fixed length.
TEST(ComSystemPath, HasNoLengthLimitOfItsOwn) {
    const std::string dir = "/tmp/" + std::string(5000, 'd');
    setenv("COM_PORT_DIR", dir.c_str(), 1);
    EXPECT_EQ(com_SystemPath(255), dir + "/COM255");
    unsetenv("COM_PORT_DIR");
}

}  // namespace
