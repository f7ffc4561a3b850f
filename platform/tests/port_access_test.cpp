// The permission hint: only a device that exists and refuses this user gets one; the holder's
// name: only a port some process holds gets one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "denied_port.h"
#include "port_access.h"
#include "pty_pair.h"

namespace {

// The buffer is primed with text, and the return value must agree with what the buffer holds: true
// with a line, false with an empty string. So a false answer must also clear the buffer.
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
    // Root passes the device's permissions, so as root even port 3 gets no hint.
    if (geteuid() == 0) {
        EXPECT_EQ(hintFor(3), "") << "root may open it";
    }
    // A link folder that does not exist gives no hint either.
    setenv("COM_PORT_DIR", "/nonexistent", 1);
    EXPECT_EQ(hintFor(3), "");
    unsetenv("COM_PORT_DIR");
}

TEST(PortPermissionHint, NoneWhenTheLineDoesNotFit) {
    DeniedComPort port(3);
    setenv("COM_PORT_DIR", port.dir().c_str(), 1);
    DeniedComPort::AsNobody nobody;
    // Sixteen bytes cannot hold the line, so the call returns false and leaves an empty string
    // rather than a cut one.
    char hint[16] = "untouched";
    EXPECT_FALSE(com_PermissionHint(3, hint, sizeof hint));
    EXPECT_STREQ(hint, "");
    unsetenv("COM_PORT_DIR");
}

}  // namespace

// Who holds a port: named from the lock on the device, nothing when no one does.
namespace holder {

// Makes the same agreement check as hintFor, for com_HolderName. The capacity can be set below the
// buffer's size to try a name that does not fit.
std::string holderOf(int number, std::size_t capacity = 64) {
    char name[64] = "untouched";
    const bool named = com_HolderName(number, name, capacity);
    EXPECT_EQ(named, name[0] != '\0') << name;
    return name;
}

TEST(PortHolderName, NamesTheProcessHoldingTheDeviceAndNoneOtherwise) {
    PtyPair pty;
    ComLinkDir links;
    links.link(2, pty.slavePath());
    links.exportEnv();
    EXPECT_EQ(holderOf(2), "") << "nobody holds it yet";
    EXPECT_EQ(holderOf(5), "") << "no such port";

    // The test takes an exclusive flock on the slave itself, so this process is the holder.
    // LOCK_NB makes a lock that is already held fail instead of wait.
    const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    char comm[32] = "";
    // The expected name is the kernel's comm for this process with its newline cut off, written as
    // PID n (name).
    std::FILE* f = std::fopen("/proc/self/comm", "re");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(std::fgets(comm, sizeof comm, f), nullptr);
    std::fclose(f);
    comm[std::strcspn(comm, "\n")] = '\0';
    const std::string expected = "PID " + std::to_string(::getpid()) + " (" + comm + ")";
    EXPECT_EQ(holderOf(2), expected);
    // A capacity equal to the text's length leaves no room for the terminating zero, so the name
    // must be refused, not shortened.
    EXPECT_EQ(holderOf(2, expected.size()), "") << "a name that does not fit is not cut";

    ::close(fd);
    // Closing the only descriptor releases the flock, so the port has no holder again.
    EXPECT_EQ(holderOf(2), "") << "the lock went with the descriptor";
    unsetenv("COM_PORT_DIR");
}

}  // namespace holder
