// The serial line on pseudo-terminals: the test plays the device on the master side.
#include "serial_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pty_pair.h"
#include "serial_lock_posix.h"
#include "wait_until.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string lockText(int pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", pid);
    return text;
}

// A process that lives until the test ends it: "sleep", so its program name is known.
class Sleeper {
  public:
    Sleeper() {
        char arg0[] = "sleep";
        char arg1[] = "30";
        char* argv[] = {arg0, arg1, nullptr};
        if (posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) != 0) pid_ = 0;
        // Until its exec is done the child still bears the test's name.
        char name[32] = {};
        if (pid_ > 0)
            WaitUntil([&] {
                return serialLock_ProgramName(pid_, name, sizeof name) &&
                       std::string(name) == "sleep";
            });
    }
    ~Sleeper() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int pid() const { return pid_; }

  private:
    pid_t pid_ = 0;
};

// The PID of a process that has ended.
int deadPid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// A flag the line's cancel check reads, raised by a helper thread after a delay.
struct CancelFlag {
    std::atomic<bool> raised{false};
    static bool requested(void* context) {
        return static_cast<CancelFlag*>(context)->raised.load();
    }
    LineCancel cancel() { return LineCancel{requested, this}; }
};

// A pseudo-terminal and a private lock folder; the line under test opens the pty's slave.
class LineTest : public ::testing::Test {
  protected:
    void SetUp() override { serialLock_SetFolder(lockDir.path().c_str()); }
    void TearDown() override {
        line.setCancel({});  // a test's cancel flag is gone by now
        line.close();
        serialLock_SetFolder(nullptr);
    }
    std::string lockFile() const {
        const std::string& slave = pty.slavePath();
        return lockDir.path() + "/LCK.." + slave.substr(slave.rfind('/') + 1);
    }
    void open() { ASSERT_TRUE(line.open(pty.slavePath().c_str(), 300, nullptr)); }

    ComLinkDir lockDir;
    PtyPair pty;
    SerialLine line;
};

TEST_F(LineTest, OpensRawAt8N1AtTheRateWithEmptyQueues) {
    pty.write("stale");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(line.open(pty.slavePath().c_str(), 19200, nullptr));
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.master(), &tio), 0);
    EXPECT_EQ(pty_SpeedToRate(cfgetospeed(&tio)), 19200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS | HUPCL), 0u);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(line.inputCount(), 0);
    EXPECT_EQ(line.rate(), 19200);
}

TEST_F(LineTest, ModemLinesOfAPseudoTerminalAreMissingWithoutFailingTheLine) {
    open();
    EXPECT_FALSE(line.setRts(true));
    EXPECT_FALSE(line.setDtr(false));
    EXPECT_EQ(line.cts(), -1);
    line.close();
    EXPECT_FALSE(line.isOpen());
    EXPECT_EQ(line.cts(), -1);
}

TEST_F(LineTest, FormatChangesAndRefusalsLeaveTheLineAsItWas) {
    open();
    const struct {
        int rate, dataBits;
        LineParity parity;
        LineStopBits stopBits;
        bool accepted;
        int rateAfter;
    } cases[] = {{57600, 8, LineParity::None, LineStopBits::One, true, 57600},
                 {12345, 8, LineParity::None, LineStopBits::One, false, 57600},
                 {9600, 9, LineParity::None, LineStopBits::One, false, 57600},
                 {9600, 7, LineParity::Even, LineStopBits::Two, true, 9600},
                 {115200, 8, static_cast<LineParity>(5), LineStopBits::One, false, 9600},
                 {230400, 8, LineParity::None, LineStopBits::One, true, 230400}};
    for (const auto& c : cases) {
        EXPECT_EQ(line.setFormat(c.rate, c.dataBits, c.parity, c.stopBits), c.accepted) << c.rate;
        EXPECT_EQ(pty.slaveRate(), c.rateAfter) << c.rate;
        EXPECT_EQ(line.rate(), c.rateAfter) << c.rate;
    }
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.master(), &tio), 0);
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), static_cast<tcflag_t>(CS8))
        << "the last accepted format was 8N1";
}

// ---- Holding the port ----

TEST_F(LineTest, ASecondOpenerIsRefusedAndToldWhoHoldsThePort) {
    open();
    SerialLine second;
    LineOpenError error;
    EXPECT_FALSE(second.open(pty.slavePath().c_str(), 300, &error));
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(error.failure, LineOpenFailure::Busy);
    EXPECT_EQ(error.holderPid, ::getpid());
    char name[32] = {};
    ASSERT_TRUE(serialLock_ProgramName(::getpid(), name, sizeof name));
    EXPECT_STREQ(error.holderName, name);
    const std::string want =
        pty.slavePath() + " is held by PID " + std::to_string(::getpid()) + " (" + name + ")";
    EXPECT_EQ(std::string(error.detail), want);

    line.close();
    EXPECT_TRUE(second.open(pty.slavePath().c_str(), 300, &error)) << "closing releases it";
}

TEST_F(LineTest, OurLockFileExistsWhileHeldAndGoesAtClose) {
    open();
    EXPECT_EQ(readFile(lockFile()), lockText(::getpid()));
    line.close();
    EXPECT_FALSE(exists(lockFile()));
}

TEST_F(LineTest, TheLockFileIsNamedAfterTheDeviceALinkLeadsTo) {
    ComLinkDir links;
    links.link(3, pty.slavePath());
    ASSERT_TRUE(line.open((links.path() + "/COM3").c_str(), 300, nullptr));
    EXPECT_TRUE(exists(lockFile()));
    EXPECT_FALSE(exists(lockDir.path() + "/LCK..COM3"));
}

TEST_F(LineTest, ALockFileOfALiveProcessRefusesThePortAndNamesIt) {
    Sleeper holder;
    ASSERT_GT(holder.pid(), 0);
    std::ofstream(lockFile()) << lockText(holder.pid());
    LineOpenError error;
    EXPECT_FALSE(line.open(pty.slavePath().c_str(), 300, &error));
    EXPECT_EQ(error.failure, LineOpenFailure::Busy);
    EXPECT_EQ(error.holderPid, holder.pid());
    EXPECT_EQ(std::string(error.detail),
              pty.slavePath() + " is held by PID " + std::to_string(holder.pid()) + " (sleep)");
    EXPECT_EQ(readFile(lockFile()), lockText(holder.pid())) << "the holder's file stays";
    // The refused open left the device alone: another program may still take it.
    ::unlink(lockFile().c_str());
    open();
}

TEST_F(LineTest, AStaleLockFileIsReplacedByOurs) {
    const struct {
        const char* name;
        std::function<std::string()> content;
    } cases[] = {
        {"dead process", [] { return lockText(deadPid()); }},
        {"this process, left behind", [] { return lockText(::getpid()); }},
        {"dead process, written without padding", [] { return std::to_string(deadPid()); }},
    };
    for (const auto& c : cases) {
        std::ofstream(lockFile()) << c.content();
        EXPECT_TRUE(line.open(pty.slavePath().c_str(), 300, nullptr)) << c.name;
        EXPECT_EQ(readFile(lockFile()), lockText(::getpid())) << c.name;
        line.close();
        EXPECT_FALSE(exists(lockFile())) << c.name;
    }
}

TEST_F(LineTest, ALockFileThatNamesNoProcessIsHonoured) {
    std::ofstream(lockFile()) << "not a pid\n";
    LineOpenError error;
    EXPECT_FALSE(line.open(pty.slavePath().c_str(), 300, &error));
    EXPECT_EQ(error.failure, LineOpenFailure::Busy);
    EXPECT_EQ(error.holderPid, 0);
    EXPECT_EQ(std::string(error.detail), pty.slavePath() + " is locked by " + lockFile());
}

// A folder that takes no file of ours: existing locks still count, and the port opens
// without a lock file otherwise. The file we would write aside is occupied by a folder, which
// stops even root from writing it.
TEST_F(LineTest, ALockFolderThatTakesNoFileStillHonoursLocks) {
    const std::string aside = lockFile() + "." + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(aside.c_str(), 0755), 0);
    open();
    EXPECT_FALSE(exists(lockFile()));
    line.close();

    Sleeper holder;
    std::ofstream(lockFile()) << lockText(holder.pid());
    LineOpenError error;
    EXPECT_FALSE(line.open(pty.slavePath().c_str(), 300, &error));
    EXPECT_EQ(error.holderPid, holder.pid());

    std::ofstream(lockFile()) << lockText(deadPid());
    EXPECT_TRUE(line.open(pty.slavePath().c_str(), 300, nullptr))
        << "a stale file counts for nothing";
    ::rmdir(aside.c_str());
}

TEST_F(LineTest, AMissingLockFolderIsNoReasonToRefuse) {
    serialLock_SetFolder((lockDir.path() + "/none").c_str());
    open();
}

TEST_F(LineTest, AFlockHolderInAnotherProcessIsNamed) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        SerialLine held;
        char ok = held.open(pty.slavePath().c_str(), 300, nullptr) ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    // Take the child's lock file away: only its flock (and TIOCEXCL) remain to be seen.
    ::unlink(lockFile().c_str());
    LineOpenError error;
    EXPECT_FALSE(line.open(pty.slavePath().c_str(), 300, &error));
    EXPECT_EQ(error.failure, LineOpenFailure::Busy);
    EXPECT_EQ(error.holderPid, child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    open();
}

// ---- Another program's exclusive mode (TIOCEXCL alone, no lock of ours) ----

// A process that opens the device, sets it to 9600 bit/s and takes TIOCEXCL, as a terminal
// program may; it takes no flock and no lock file.
class ExclusiveHolder {
  public:
    explicit ExclusiveHolder(const std::string& device) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
            termios tio{};
            const bool held = fd >= 0 && ::tcgetattr(fd, &tio) == 0 &&
                              ::cfsetspeed(&tio, B9600) == 0 &&
                              ::tcsetattr(fd, TCSANOW, &tio) == 0 && ::ioctl(fd, TIOCEXCL) == 0;
            const char answer = held ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            ::pause();
            ::_exit(0);
        }
        char answer = 0;
        held_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~ExclusiveHolder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool held() const { return held_; }
    int pid() const { return pid_; }

  private:
    pid_t pid_ = 0;
    bool held_ = false;
};

// What an open of the device by a user not running as root meets: as the nobody user when the
// test runs as root, else as the test's own user. Both a plain open() and the line's open.
struct UserOpen {
    int plainOpenErrno = 0;  // 0: the plain open succeeded
    LineOpenFailure failure = LineOpenFailure::None;
    std::string detail;
};

UserOpen openAsUser(const std::string& device) {
    int report[2];
    if (::pipe(report) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        UserOpen seen;
        const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        seen.plainOpenErrno = fd < 0 ? errno : 0;
        if (fd >= 0) ::close(fd);
        LineOpenError error;
        SerialLine line;
        line.open(device.c_str(), 300, &error);
        const int values[2] = {seen.plainOpenErrno, static_cast<int>(error.failure)};
        (void)!::write(report[1], values, sizeof values);
        (void)!::write(report[1], error.detail, sizeof error.detail);
        ::_exit(0);
    }
    int values[2] = {};
    char detail[128] = {};
    UserOpen seen;
    if (::read(report[0], values, sizeof values) == sizeof values &&
        ::read(report[0], detail, sizeof detail) > 0) {
        seen.plainOpenErrno = values[0];
        seen.failure = static_cast<LineOpenFailure>(values[1]);
        seen.detail = detail;
    }
    ::waitpid(child, nullptr, 0);
    ::close(report[0]);
    ::close(report[1]);
    return seen;
}

bool exclusiveFlag(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int exclusive = 0;
    const bool asked = fd >= 0 && ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    if (fd >= 0) ::close(fd);
    return asked && exclusive != 0;
}

// Root passes TIOCEXCL: the line must ask, refuse, name the holder and leave its mode alone.
TEST_F(LineTest, AProgramHoldingThePortExclusivelyIsRefusedAndKeepsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "root alone passes another program's TIOCEXCL";
    ExclusiveHolder holder(pty.slavePath());
    ASSERT_TRUE(holder.held());
    char name[32] = {};
    ASSERT_TRUE(serialLock_ProgramName(holder.pid(), name, sizeof name));
    for (int attempt = 0; attempt < 2; ++attempt) {  // a refusal must not undo the next one
        LineOpenError error;
        EXPECT_FALSE(line.open(pty.slavePath().c_str(), 300, &error));
        EXPECT_FALSE(line.isOpen());
        EXPECT_EQ(error.failure, LineOpenFailure::Busy);
        EXPECT_EQ(error.holderPid, holder.pid());
        EXPECT_EQ(std::string(error.detail), pty.slavePath() +
                                                 " is held exclusively by another program, PID " +
                                                 std::to_string(holder.pid()) + " (" + name + ")");
        EXPECT_TRUE(exclusiveFlag(pty.slavePath())) << "the holder's exclusive mode was cleared";
    }
    EXPECT_EQ(pty.slaveRate(), 9600) << "the refused open changed the holder's line";
    EXPECT_TRUE(exists(lockDir.path()) && !exists(lockFile())) << "a lock file was left";
    // The proof that it still holds: a user who is not root is still turned away by the kernel.
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0666), 0);
    const UserOpen user = openAsUser(pty.slavePath());
    EXPECT_EQ(user.plainOpenErrno, EBUSY);
}

// A user who is not root meets the kernel's refusal and gets the same words; the holder runs as
// root, so its descriptors are not this user's to see and no PID is named.
TEST_F(LineTest, AUserIsRefusedAPortHeldExclusivelyInTheSameWords) {
    ExclusiveHolder holder(pty.slavePath());
    ASSERT_TRUE(holder.held());
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0666), 0);
    const UserOpen user = openAsUser(pty.slavePath());
    EXPECT_EQ(user.plainOpenErrno, EBUSY);
    EXPECT_EQ(user.failure, LineOpenFailure::Busy);
    const std::string words = pty.slavePath() + " is held exclusively by another program";
    EXPECT_EQ(user.detail.substr(0, words.size()), words) << user.detail;
    const std::string named = words + ", PID " + std::to_string(holder.pid());
    if (::geteuid() == 0) {
        EXPECT_EQ(user.detail, words);
        EXPECT_TRUE(exclusiveFlag(pty.slavePath()));
    } else {
        EXPECT_EQ(user.detail.substr(0, named.size()), named);
    }
}

TEST_F(LineTest, TheExclusiveModeIsOursWhileOpenAndGoneAfterClose) {
    if (::geteuid() != 0) GTEST_SKIP() << "a second open of a held port needs root";
    open();
    EXPECT_TRUE(exclusiveFlag(pty.slavePath()));
    line.close();
    EXPECT_FALSE(exclusiveFlag(pty.slavePath()));
}

// ---- Why an open failed ----

TEST_F(LineTest, OpenFailuresSayWhy) {
    const std::string regular = lockDir.path() + "/plain.txt";
    std::ofstream(regular) << "keep me";
    SerialLine holder;
    ASSERT_TRUE(holder.open(pty.slavePath().c_str(), 300, nullptr));
    const struct {
        std::string path;
        LineOpenFailure failure;
        std::string detail;
    } cases[] = {
        {lockDir.path() + "/missing", LineOpenFailure::NoDevice,
         lockDir.path() + "/missing: no such device"},
        {regular, LineOpenFailure::NotSerial, regular + " is not a serial device"},
        {"/dev/null", LineOpenFailure::NotSerial, "/dev/null is not a serial device"},
        {lockDir.path(), LineOpenFailure::Other,
         lockDir.path() + " cannot be opened: Is a directory"},
        {pty.slavePath(), LineOpenFailure::Busy,
         pty.slavePath() + " is held by PID " + std::to_string(::getpid())},
    };
    for (const auto& c : cases) {
        LineOpenError error;
        EXPECT_FALSE(line.open(c.path.c_str(), 300, &error)) << c.path;
        EXPECT_EQ(error.failure, c.failure) << c.path;
        EXPECT_EQ(std::string(error.detail).substr(0, c.detail.size()), c.detail) << c.path;
        EXPECT_FALSE(line.isOpen()) << c.path;
    }
    EXPECT_FALSE(exists(lockDir.path() + "/missing")) << "nothing was created";
    EXPECT_EQ(readFile(regular), "keep me");
    EXPECT_FALSE(line.open(pty.slavePath().c_str(), 12345, nullptr)) << "no such rate";
}

// Only a user outside the device's group meets a refusal: run the open as nobody.
TEST_F(LineTest, PermissionDeniedNamesTheGroupToJoin) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0600), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        LineOpenError error;
        SerialLine denied;
        denied.open(pty.slavePath().c_str(), 300, &error);
        char failure = static_cast<char>(error.failure);
        (void)!::write(report[1], &failure, 1);
        (void)!::write(report[1], error.detail, sizeof error.detail);
        ::_exit(0);
    }
    char failure = 0;
    char detail[128] = {};
    ASSERT_EQ(::read(report[0], &failure, 1), 1);
    ASSERT_GT(::read(report[0], detail, sizeof detail), 0);
    ::waitpid(child, nullptr, 0);
    ::close(report[0]);
    ::close(report[1]);
    EXPECT_EQ(static_cast<LineOpenFailure>(failure), LineOpenFailure::AccessDenied);
    EXPECT_EQ(std::string(detail),
              pty.slavePath() + ": permission denied (the user must be in the dialout group)");
}

// ---- Reads, writes and their time-outs ----

TEST_F(LineTest, ReadReturnsWhatHasArrivedWithoutWaitingForMore) {
    open();
    pty.write("abc");
    ASSERT_TRUE(WaitUntil([&] { return line.inputCount() == 3; }));
    char buf[16];
    std::size_t got = 0;
    auto t = Clock::now();
    EXPECT_EQ(line.read(buf, sizeof buf, 2000, &got), LineResult::Ok);
    EXPECT_LT(msSince(t), 1000) << "well short of the 2 s it was given";
    EXPECT_EQ(std::string(buf, got), "abc");
    EXPECT_EQ(line.inputCount(), 0);
}

TEST_F(LineTest, ReadOnASilentLineTimesOutAtItsTime) {
    open();
    const int times[] = {0, 120, 700};
    for (int ms : times) {
        char c;
        std::size_t got = 7;
        auto t = Clock::now();
        EXPECT_EQ(line.read(&c, 1, ms, &got), LineResult::TimedOut) << ms;
        EXPECT_EQ(got, 0u);
        EXPECT_GE(msSince(t), ms - 5) << ms;
        EXPECT_LT(msSince(t), ms + 500) << ms;  // loose for a loaded machine
    }
}

TEST_F(LineTest, WriteToAPeerThatDoesNotReadTimesOutWithWhatWent) {
    open();
    std::string data(256 * 1024, 'x');  // more than the pty holds
    std::size_t written = 0;
    auto t = Clock::now();
    EXPECT_EQ(line.write(data.data(), data.size(), 300, &written), LineResult::TimedOut);
    EXPECT_GE(msSince(t), 290);
    EXPECT_LT(msSince(t), 300 + 500);  // loose for a loaded machine
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, data.size());
    EXPECT_EQ(line.write("", 0, 0, &written), LineResult::Ok);
    EXPECT_EQ(written, 0u);
}

TEST_F(LineTest, HangUpIsOneResultForReadsAndWrites) {
    open();
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        pty.closeMaster();
    });
    char c;
    auto t = Clock::now();
    EXPECT_EQ(line.read(&c, 1, 5000, nullptr), LineResult::HungUp);
    EXPECT_LT(msSince(t), 3000) << "well short of the 5 s it was given";
    closer.join();
    EXPECT_EQ(line.write("M", 1, 1000, nullptr), LineResult::HungUp);
    EXPECT_EQ(line.read(&c, 1, 1000, nullptr), LineResult::HungUp);
}

TEST_F(LineTest, AClosedLineFailsEveryOperation) {
    char c;
    EXPECT_EQ(line.read(&c, 1, 100, nullptr), LineResult::Failed);
    EXPECT_EQ(line.write("x", 1, 100, nullptr), LineResult::Failed);
    EXPECT_EQ(line.inputCount(), -1);
    EXPECT_FALSE(line.setFormat(9600, 8, LineParity::None, LineStopBits::One));
    line.close();  // nothing to do, no harm done
}

// ---- Cancelling ----

// A cancel check that keeps the line's own timeline: when each check was asked, and what it
// answered. Only the thread that waits asks it.
struct CheckLog {
    std::atomic<bool> raised{false};
    std::atomic<int> asked{0};
    std::vector<std::pair<Clock::time_point, bool>> checks;

    static bool requested(void* context) {
        auto* self = static_cast<CheckLog*>(context);
        const bool answer = self->raised.load();
        self->checks.emplace_back(Clock::now(), answer);
        ++self->asked;
        return answer;
    }
    LineCancel cancel() { return LineCancel{requested, this}; }
    // The shortest time between two checks before the raise: a slice, plus however late the
    // thread woke; among several, one wakes close to on time.
    long shortestGapMs() const {
        long shortest = -1;
        for (std::size_t i = 1; i < checks.size() && !checks[i].second; ++i) {
            const long gap = static_cast<long>((checks[i].first - checks[i - 1].first) /
                                               std::chrono::milliseconds(1));
            if (shortest < 0 || gap < shortest) shortest = gap;
        }
        return shortest;
    }
    int answeredTrue() const {
        int n = 0;
        for (const auto& c : checks) n += c.second;
        return n;
    }
};

// Every kind of wait, each given ten seconds, asks the cancel check every slice and ends at the
// first check after the raise. Measured on the line's own checks: a loaded machine only makes
// the gaps between them longer, and of five gaps the shortest still shows the slice, where a
// slice ten times too long shows in every one.
TEST_F(LineTest, ACancelEndsEveryWaitWithinASlice) {
    open();
    const std::string big(256 * 1024, 'x');  // fills the pty, so the write has to wait
    const struct {
        const char* name;
        std::function<LineResult(SerialLine&)> wait;
    } cases[] = {
        {"read",
         [](SerialLine& l) {
             char c;
             return l.read(&c, 1, 10000, nullptr);
         }},
        {"write", [&](SerialLine& l) { return l.write(big.data(), big.size(), 10000, nullptr); }},
        {"pause", [](SerialLine& l) { return l.pause(10000); }},
    };
    constexpr int kChecksBeforeTheRaise = 6;
    // Three of the 50 ms slices a wait is cut into: set apart from the line's own constant, so
    // that a change of it shows here.
    constexpr long kThreeSlicesMs = 150;
    for (const auto& c : cases) {
        CheckLog log;
        line.setCancel(log.cancel());
        std::thread canceller([&] {
            WaitUntil([&] { return log.asked.load() >= kChecksBeforeTheRaise; });
            log.raised = true;
        });
        EXPECT_EQ(c.wait(line), LineResult::Cancelled) << c.name;
        canceller.join();
        line.setCancel({});
        EXPECT_GE(static_cast<int>(log.checks.size()), kChecksBeforeTheRaise) << c.name;
        EXPECT_EQ(log.answeredTrue(), 1) << c.name << ": the wait goes on after the raise";
        EXPECT_TRUE(log.checks.back().second) << c.name << ": it ended at the raise";
        const long gap = log.shortestGapMs();
        EXPECT_GE(gap, 0) << c.name;
        EXPECT_LT(gap, kThreeSlicesMs)
            << c.name << ": the checks came " << gap << " ms apart at best";
        line.discardOutput();
        while (!pty.readSome(10).empty()) {
        }
    }
}

TEST_F(LineTest, ACancelledLineClosesWithoutWaitingForItsOutput) {
    open();  // 300 baud: what is queued would take long to leave a real port
    CancelFlag flag;
    line.setCancel(flag.cancel());
    std::string data(4096, 'x');
    ASSERT_EQ(line.write(data.data(), data.size(), 1000, nullptr), LineResult::Ok);
    flag.raised = true;
    auto t = Clock::now();
    line.close();
    EXPECT_LT(msSince(t), 1000) << "4 KiB at 300 bit/s would take over two minutes to leave";
    EXPECT_FALSE(exists(lockFile()));
}

TEST_F(LineTest, BytesWrittenJustBeforeCloseReachThePeer) {
    const std::string command = "ATFLEND\r";
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(line.open(pty.slavePath().c_str(), 115200, nullptr));
        ASSERT_EQ(line.write(command.data(), command.size(), 1000, nullptr), LineResult::Ok);
        line.close();
        ASSERT_EQ(pty.readExactly(command.size(), 1000), command) << "round " << round;
    }
}

}  // namespace
