// The list of COM ports on Linux: which names of a COM_PORT_DIR count as ports, in what order,
// and why a list is empty.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "com_name.h"
#include "pty_pair.h"

namespace {

// Each test gets its own link folder and three pseudo-terminals whose slave devices the links can
// point at. SetUp exports the folder as COM_PORT_DIR, and TearDown clears it.
class ComPortListTest : public ::testing::Test {
  protected:
    void SetUp() override { links.exportEnv(); }
    void TearDown() override { unsetenv("COM_PORT_DIR"); }
    // Makes a link under a name the test chooses outright, for names that links.link cannot give.
    // A failed ASSERT here ends only this helper, not the test.
    void linkNamed(const std::string& name, const std::string& target) const {
        ASSERT_EQ(::symlink(target.c_str(), (links.path() + "/" + name).c_str()), 0) << name;
    }
    // The port numbers, in the order com_ListPorts gives them.
    std::vector<int> numbers() const {
        std::vector<int> found;
        for (const ComPort& p : com_ListPorts().ports) found.push_back(p.number);
        return found;
    }

    ComLinkDir links;
    PtyPair first, second, third;
};

// The links are made out of order (10, 2, 1), yet the list must come back sorted by number as 1,
// 2, 10. Sorting by name would put COM10 before COM2.
TEST_F(ComPortListTest, ListsOnlyComNamesThatLeadToASerialDeviceByNumber) {
    const std::string plain = links.path() + "/plain.txt";
    std::ofstream(plain) << "no device";
    links.link(10, third.slavePath());
    links.link(2, second.slavePath());
    links.link(1, first.slavePath());
    links.link(3, links.path() + "/nowhere");  // dangling
    links.link(4, plain);                      // no character device
    links.link(5, "/dev/null");                // a character device, but no serial one
    links.link(256, first.slavePath());        // beyond COM255
    // Zero is below the range of port numbers, as 256 is above it.
    links.link(0, first.slavePath());
    linkNamed("COMfoo", first.slavePath());
    linkNamed("COM05", first.slavePath());  // not the name COM5 has
    const ComPortList list = com_ListPorts();
    // The folder was read even though most of its entries were turned away, so its state is Listed
    // and not Empty.
    EXPECT_EQ(list.folder, ComFolder::Listed);
    EXPECT_EQ(list.folderPath, links.path());
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 10}));
    ASSERT_EQ(list.ports.size(), 3u);
    EXPECT_EQ(list.ports[0].path, links.path() + "/COM1");
    EXPECT_EQ(list.ports[0].device, first.slavePath());
    EXPECT_EQ(list.ports[2].path, links.path() + "/COM10");
    EXPECT_EQ(list.ports[2].device, third.slavePath());
}

TEST_F(ComPortListTest, ALinkToALinkIsFollowedToTheDevice) {
    linkNamed("middle", first.slavePath());
    // COM7 leads to middle, and middle leads to the pty slave. The device reported is the end of
    // that chain, not middle.
    links.link(7, links.path() + "/middle");
    const ComPortList list = com_ListPorts();
    ASSERT_EQ(list.ports.size(), 1u);
    EXPECT_EQ(list.ports[0].number, 7);
    EXPECT_EQ(list.ports[0].device, first.slavePath());
}

// Each folder in the table is set in turn. Each gives an empty list, with a state saying why: the
// folder is absent, is a plain file, holds nothing, or holds only entries that are not ports (the
// file and the empty subfolder).
TEST_F(ComPortListTest, SaysWhyTheFolderGivesNoPorts) {
    const std::string file = links.path() + "/file";
    std::ofstream(file) << "x";
    const std::string emptyDir = links.path() + "/empty";
    ASSERT_EQ(::mkdir(emptyDir.c_str(), 0700), 0);
    const struct {
        std::string dir;
        ComFolder folder;
    } cases[] = {
        {links.path() + "/missing", ComFolder::Missing},
        {file, ComFolder::NotAFolder},
        {emptyDir, ComFolder::Empty},
        {links.path(), ComFolder::Listed},  // entries, none of them a port
    };
    for (const auto& c : cases) {
        setenv("COM_PORT_DIR", c.dir.c_str(), 1);
        const ComPortList list = com_ListPorts();
        EXPECT_EQ(list.folder, c.folder) << c.dir;
        // folderPath repeats the variable as it was given, even for a path that does not exist.
        EXPECT_EQ(list.folderPath, c.dir);
        EXPECT_TRUE(list.ports.empty()) << c.dir;
    }
}

// With no folder set, the list comes from the system. The test does not depend on how many ports
// the machine has: it checks only that each listed COMn is /dev/ttyS(n-1) and that its sysfs type,
// where readable, is not 0.
TEST(ComPortListSystem, UsesTheSerialPortsWithAUartWhenNoFolderIsSet) {
    unsetenv("COM_PORT_DIR");
    const ComPortList list = com_ListPorts();
    EXPECT_EQ(list.folder, ComFolder::System);
    EXPECT_TRUE(list.folderPath.empty());
    for (const ComPort& p : list.ports) {
        EXPECT_EQ(p.path, "/dev/ttyS" + std::to_string(p.number - 1));
        std::ifstream type("/sys/class/tty/ttyS" + std::to_string(p.number - 1) + "/type");
        std::string value;
        // A type file that cannot be read leaves the port unchecked rather than failing the test.
        if (std::getline(type, value)) {
            EXPECT_NE(value, "0") << p.path << " has no UART";
        }
    }
}

}  // namespace
