/*
 * Exercises the serial port layer against a pseudo-terminal whose slave side is linked under a COM
 * name in a link directory exported to the environment, while the test plays the device on the
 * master side. The fixture tests open COM3 and check line settings on a fresh port, that a held
 * port cannot be opened again, byte reads, rate changes, the 1 s and 2 s read time-outs,
 * deadlines, long writes and a peer that goes away. Other tests use their own links to check baud
 * text parsing and failed opens, including the reason left in openFailure. A cancel check set with
 * urs_SetCancel is cleared before the port closes, and a started deadline stays in force until
 * urs_ClearDeadline.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "pty_pair.h"
#include "serial.h"
#include "wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed whole milliseconds on the steady clock, truncated by duration_cast; the callers' bounds
// leave room for that and for scheduling.
long msSince(Clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A pseudo-terminal linked as COM3; the test plays the device on the master side.
class SerialFixture : public ::testing::Test {
  protected:
    // The link and the exported environment must exist before open() so that "\\\\.\\COM3"
    // resolves to the pty slave.
    void SetUp() override {
        links.link(3, pty.slavePath());
        links.exportEnv();
    }
    // Runs after every test, including those that closed the port themselves or never opened it.
    void TearDown() override { urs_ClosePort(&port); }
    // A failed ASSERT here returns only from this helper, not from the calling test.
    void open() { ASSERT_EQ(urs_OpenPort(&port, "\\\\.\\COM3"), URS_SUCCESS); }

    ComLinkDir links;
    PtyPair pty;
    SerialPort port;
};

TEST_F(SerialFixture, FreshPortIsAt300Baud8N1WithEmptyQueues) {
    // Bytes sent before the open must not show up afterwards: the queue is expected to be empty.
    pty.write("stale");
    open();
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.master(), &tio), 0);
    EXPECT_EQ(pty_SpeedToRate(cfgetospeed(&tio)), 300);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(urs_RxPending(&port), 0);
    // A deadline start of 0 is what these tests read as no deadline running.
    EXPECT_EQ(port.deadlineStartSec, 0);
}

TEST_F(SerialFixture, SecondOpenOfAHeldPortFails) {
    open();
    SerialPort second;
    EXPECT_EQ(urs_OpenPort(&second, "\\\\.\\COM3"), URS_OPEN_FAILED);
    urs_ClosePort(&port);
    EXPECT_EQ(urs_OpenPort(&second, "\\\\.\\COM3"), URS_SUCCESS) << "closing must release the port";
    urs_ClosePort(&second);
}

TEST_F(SerialFixture, ByteFFReadsAs255AndRxPendingFollowsTheQueue) {
    open();
    EXPECT_EQ(urs_RxPending(&port), 0);
    // A 0xFF byte must come back as 255 so it cannot be mistaken for a negative result code.
    pty.write("\xff");
    // The byte crosses the pty asynchronously, so the queue is polled rather than read at once.
    ASSERT_TRUE(WaitUntil([&] { return urs_RxPending(&port) != 0; }));
    EXPECT_EQ(urs_RxPending(&port), 1);
    EXPECT_EQ(urs_ReadChar(&port), 255);
    EXPECT_EQ(urs_RxPending(&port), 0);
}

TEST_F(SerialFixture, SetUartChangesTheLineAndRefusesUnknownRates) {
    open();
    EXPECT_EQ(urs_SetUart(&port, 57600, 8, 0, 0), URS_SUCCESS);
    EXPECT_EQ(pty.slaveRate(), 57600);
    // 12345 is not a known rate: the call gives a device error and the line stays at 57600.
    EXPECT_EQ(urs_SetUart(&port, 12345, 8, 0, 0), URS_DEVICE_ERROR);
    EXPECT_EQ(pty.slaveRate(), 57600) << "a refused change keeps the former settings";
}

TEST_F(SerialFixture, ReadCharWithinOneSecondOnASilentLine) {
    open();
    auto t = Clock::now();
    // A 1 s wait is checked against 900 to 1800 ms to allow for timer slack.
    EXPECT_EQ(urs_ReadCharWithin(&port, 1), URS_TIMEOUT);
    EXPECT_GE(msSince(t), 900);
    EXPECT_LT(msSince(t), 1800);
    EXPECT_EQ(port.deadlineStartSec, 0) << "no deadline runs afterwards";
}

// Measured on the line's own clock: the cancel check is asked as the read starts its time-out
// and between every slice of it. From the first check to the last the read waited what it was
// given less one slice, and a late wake-up can lengthen that only by the few instructions
// between one slice's end and the next check.
TEST_F(SerialFixture, ReadWithoutDeadlineGivesUpAfterTwoSeconds) {
    open();
    // Records when the cancel check is first and last asked and always answers no, so the read
    // runs to its own time-out.
    struct Checks {
        Clock::time_point first, last;
        int count = 0;
        static bool asked(void* context) {
            auto* self = static_cast<Checks*>(context);
            self->last = Clock::now();
            if (self->count++ == 0) self->first = self->last;
            return false;
        }
    } checks;
    urs_SetCancel(&port, Checks::asked, &checks);
    auto t = Clock::now();
    EXPECT_EQ(urs_ReadChar(&port), URS_TIMEOUT);
    urs_SetCancel(&port, nullptr, nullptr);  // the close asks it too
    EXPECT_GE(msSince(t), 1900);
    ASSERT_GT(checks.count, 1);
    const long waited = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(checks.last - checks.first).count());
    // With a 2 s wait, the lower bound is 2000 less two 50 ms allowances, or 1900 ms.
    EXPECT_GE(waited, 2000 - 2 * 50);
    EXPECT_LT(waited, 3000) << "the read waited " << waited
                            << " ms between its first and last check";
}

TEST_F(SerialFixture, PassedDeadlineStopsReadsAndWritesWithoutTouchingTheLine) {
    open();
    pty.write("A");
    // A 0 s deadline has passed after the 20 ms sleep, so the write must send nothing and the
    // queued 'A' must wait until the deadline is cleared.
    urs_StartDeadline(&port, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto t = Clock::now();
    EXPECT_EQ(urs_WriteString(&port, "nothing"), URS_TIMEOUT);
    EXPECT_EQ(urs_ReadChar(&port), URS_TIMEOUT);
    EXPECT_LT(msSince(t), 1000) << "a read would wait 2 s";
    EXPECT_EQ(pty.readSome(100), "");
    urs_ClearDeadline(&port);
    EXPECT_EQ(urs_ReadChar(&port), 'A') << "the byte stayed queued";
}

TEST_F(SerialFixture, ZeroByteWriteSucceeds) {
    open();
    EXPECT_EQ(urs_WriteBytes(&port, "", 0), URS_SUCCESS);
}

TEST_F(SerialFixture, LongWriteGoesOutInPiecesToASlowReader) {
    open();
    std::string data(64 * 1024, '\0');
    // The i / 251 term stops the byte pattern from repeating with a short period, so a lost or
    // repeated piece changes the received string.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    std::string received;
    std::thread reader([&] {
        while (received.size() < data.size()) {
            // An empty piece after 3 s of silence ends the reader, so the join cannot hang if the
            // write stops.
            std::string piece = pty.readSome(3000);
            if (piece.empty()) break;
            received += piece;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The 20 s deadline limits the whole write, which has to wait for room as the reader drains 64
    // KiB slowly.
    urs_StartDeadline(&port, 20);
    EXPECT_EQ(urs_WriteBytes(&port, data.data(), static_cast<int>(data.size())), URS_SUCCESS);
    reader.join();
    EXPECT_TRUE(received == data);
}

TEST_F(SerialFixture, PeerClosingMidReadIsADeviceError) {
    open();
    std::thread closer([&] {
        // The 200 ms delay lets the read start before the master closes; the result must come well
        // before its 2 s time-out.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pty.closeMaster();
    });
    auto t = Clock::now();
    EXPECT_EQ(urs_ReadChar(&port), URS_DEVICE_ERROR);
    EXPECT_LT(msSince(t), 1900) << "before the read's 2 s time-out";
    closer.join();
}

TEST_F(SerialFixture, PeerClosingMidWriteIsADeviceError) {
    open();
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pty.closeMaster();
    });
    std::string data(256 * 1024, 'x');  // more than the pty holds, so the write blocks
    auto t = Clock::now();
    EXPECT_EQ(urs_WriteBytes(&port, data.data(), static_cast<int>(data.size())), URS_DEVICE_ERROR);
    EXPECT_LT(msSince(t), 3000);  // loose for a loaded machine
    closer.join();
}

TEST_F(SerialFixture, BytesWrittenJustBeforeCloseReachThePeer) {
    const std::string command = "ATFLEND\r";
    // 200 rounds on the same port catch an occasional loss of the last bytes at close; each reopen
    // also shows the close let the port go.
    for (int round = 0; round < 200; ++round) {
        open();
        ASSERT_EQ(urs_SetUart(&port, 115200, 8, 0, 0), URS_SUCCESS);
        ASSERT_EQ(urs_WriteString(&port, command.c_str()), URS_SUCCESS);
        urs_ClosePort(&port);
        ASSERT_EQ(pty.readExactly(command.size(), 1000), command) << "round " << round;
    }
}

TEST(SerialBaudValue, OnlyTheExactTextsOfTheKnownRates) {
    const struct {
        const char* text;
        int rate;
    } cases[] = {{"300", 300},       {"1200", 1200},    {"2400", 2400},   {"4800", 4800},
                 {"9600", 9600},     {"19200", 19200},  {"38400", 38400}, {"57600", 57600},
                 {"115200", 115200}, {"9600 ", 115200}, {"", 115200},     {"fast", 115200},
                 {" 9600", 115200},  {"096", 115200}};
    // Only the exact texts map to their rates; padded, empty, leading-zero or other texts give
    // 115200.
    for (const auto& c : cases) EXPECT_EQ(urs_BaudValue(c.text), c.rate) << '"' << c.text << '"';
}

// Ports that do not exist: each gives -2, creates nothing and leaves files alone.
TEST(SerialOpenBadPorts, FailToOpenAndCreateNothing) {
    ComLinkDir links;
    std::string regular = links.path() + "/plain.txt";
    std::ofstream(regular) << "keep me";
    // COM1 points at a regular file and COM2 at a target that does not exist; COM0, COM-5 and COM9
    // have no link, and "COM1" lacks the device prefix.
    links.link(1, regular);
    links.link(2, links.path() + "/missing");
    links.exportEnv();
    const char* paths[] = {
        "\\\\.\\COM1", "\\\\.\\COM2", "\\\\.\\COM0", "\\\\.\\COM-5", "\\\\.\\COM9", "COM1", ""};
    for (const char* p : paths) {
        SerialPort port;
        EXPECT_EQ(urs_OpenPort(&port, p), URS_OPEN_FAILED) << p;
        EXPECT_FALSE(port.line.isOpen()) << p;
    }
    struct stat st {};
    EXPECT_NE(lstat((links.path() + "/missing").c_str(), &st), 0) << "no file was created";
    std::ifstream in(regular);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");

    // With COM_PORT_DIR pointing at a folder that does not exist, even COM1 fails to open.
    setenv("COM_PORT_DIR", "/nonexistent/folder", 1);
    SerialPort port;
    EXPECT_EQ(urs_OpenPort(&port, "\\\\.\\COM1"), URS_OPEN_FAILED);
}

// Every -2 says why in openFailure, for the job's detail; the result text stays the same.
TEST(SerialOpenFailure, SaysWhyTheOpenFailed) {
    ComLinkDir links;
    PtyPair pty;
    std::string regular = links.path() + "/plain.txt";
    std::ofstream(regular) << "keep me";
    links.link(1, regular);
    links.link(2, links.path() + "/missing");
    links.link(3, pty.slavePath());
    links.exportEnv();
    SerialPort holder;
    // The holder keeps COM3 open so that the COM3 case meets the held-port message that names this
    // process.
    ASSERT_EQ(urs_OpenPort(&holder, "\\\\.\\COM3"), URS_SUCCESS);
    EXPECT_STREQ(holder.openFailure, "");
    const std::string pid = std::to_string(getpid());
    const struct {
        const char* port;
        std::string failure;  // how openFailure starts
    } cases[] = {
        {"\\\\.\\COM1", links.path() + "/COM1 is not a serial device"},
        {"\\\\.\\COM2", links.path() + "/COM2: no such device"},
        {"\\\\.\\COM3", links.path() + "/COM3 is held by PID " + pid + " ("},
        {"COM1", "COM1 names no COM port"},
        {"", "no port name was given"},
    };
    for (const auto& c : cases) {
        SerialPort port;
        EXPECT_EQ(urs_OpenPort(&port, c.port), URS_OPEN_FAILED) << c.port;
        // Only the start is compared, since the held-port message goes on after the "(".
        EXPECT_EQ(std::string(port.openFailure).substr(0, c.failure.size()), c.failure)
            << port.openFailure;
    }
    // Reusing one record, a failed open followed by a successful one must leave openFailure empty.
    SerialPort port;
    EXPECT_EQ(urs_OpenPort(&port, "\\\\.\\COM1"), URS_OPEN_FAILED);
    urs_ClosePort(&holder);
    EXPECT_EQ(urs_OpenPort(&port, "\\\\.\\COM3"), URS_SUCCESS);
    EXPECT_STREQ(port.openFailure, "") << "a successful open leaves no failure behind";
    urs_ClosePort(&port);
}

}  // namespace
