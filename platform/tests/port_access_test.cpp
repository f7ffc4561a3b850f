// The permission hint: only a device that exists and refuses this user gets one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "denied_port.h"
#include "port_access.h"

namespace {

std::string hintFor(int number) {
    char hint[640] = "untouched";
    const bool given = com_PermissionHint(number, hint, sizeof hint);
    EXPECT_EQ(given, hint[0] != '\0') << hint;
    return hint;
}

TEST(PortPermissionHint, NamesTheDeviceAndTheDialoutGroupWhenAccessIsDenied) {
    DeniedComPort port(3);
    setenv("COM_PORT_DIR", port.dir().c_str(), 1);
    DeniedComPort::AsNobody nobody;
    EXPECT_EQ(
        hintFor(3),
        port.path() + ": permission denied; serial ports need membership of the dialout group");
    unsetenv("COM_PORT_DIR");
}

TEST(PortPermissionHint, NoneForAMissingPortOrOneThisUserMayOpen) {
    DeniedComPort port(3);
    setenv("COM_PORT_DIR", port.dir().c_str(), 1);
    EXPECT_EQ(hintFor(4), "") << "no such port";
    EXPECT_EQ(hintFor(0), "") << "no such number";
    if (geteuid() == 0) {
        EXPECT_EQ(hintFor(3), "") << "root may open it";
    }
    setenv("COM_PORT_DIR", "/nonexistent", 1);
    EXPECT_EQ(hintFor(3), "");
    unsetenv("COM_PORT_DIR");
}

TEST(PortPermissionHint, NoneWhenTheLineDoesNotFit) {
    DeniedComPort port(3);
    setenv("COM_PORT_DIR", port.dir().c_str(), 1);
    DeniedComPort::AsNobody nobody;
    char hint[16] = "untouched";
    EXPECT_FALSE(com_PermissionHint(3, hint, sizeof hint));
    EXPECT_STREQ(hint, "");
    unsetenv("COM_PORT_DIR");
}

}  // namespace
