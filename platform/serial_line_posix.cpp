// The serial line over POSIX termios.
//
// Exclusive use takes three locks, as each kind of other program honours a different one:
//   flock(LOCK_EX | LOCK_NB)  other programs of this kit, and any other that flocks (root too)
//   TIOCEXCL                  any later open() by a program not running as root
//   /run/lock/LCK..<name>     terminal programs and modem managers that keep the lock-file
//                             convention instead (they do not see the two above)
// Root passes another program's TIOCEXCL, so the line asks TIOCGEXCL before it touches the
// device, and refuses one that is exclusive already. It clears only the TIOCEXCL it set itself:
// clearing another's would let every later program in.
// Received bytes are found with poll(); with VMIN = VTIME = 0 a read of an empty line returns
// 0, so poll is what tells silence from a hang-up. USB adapters that support it are asked for
// low-latency mode, so received bytes are not held back for the adapter's timer (up to 16 ms).
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "deadline.h"
#include "serial_line.h"
#include "serial_lock_posix.h"
#include "threads.h"

struct SerialLine::Platform {
    std::string lockFile;  // ours while the line is open; empty when the folder took none
};

namespace {

// Owns a file descriptor until release().
class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// The termios name of each rate in kLineRates.
constexpr struct {
    int rate;
    speed_t speed;
} kSpeeds[] = {{300, B300},       {1200, B1200},    {2400, B2400},   {4800, B4800},
               {9600, B9600},     {19200, B19200},  {38400, B38400}, {57600, B57600},
               {115200, B115200}, {230400, B230400}};

constexpr bool everyRateHasASpeed() {
    for (int rate : kLineRates) {
        bool found = false;
        for (const auto& s : kSpeeds) found = found || s.rate == rate;
        if (!found) return false;
    }
    return true;
}
static_assert(everyRateHasASpeed(), "a line rate has no termios speed");

bool speedFor(int rate, speed_t* speed) {
    if (!line_IsKnownRate(rate)) return false;
    for (const auto& s : kSpeeds) {
        if (s.rate == rate) {
            *speed = s.speed;
            return true;
        }
    }
    return false;
}

// A device without modem lines (a pseudo-terminal) answers these ioctls with ENOTTY or EINVAL.
bool setModemLine(int fd, int line, bool raise) {
    return ::ioctl(fd, raise ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

void askLowLatency(int fd) {
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0) return;
    info.flags |= ASYNC_LOW_LATENCY;
    ::ioctl(fd, TIOCSSERIAL, &info);
}

bool setRawLine(int fd, speed_t speed) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return false;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // No HUPCL: closing lowers DTR itself and leaves RTS as it is.
    tio.c_cflag &=
        ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB | PARODD | CMSPAR | CSIZE | HUPCL);
    tio.c_cflag |= CS8;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// A device that went away answers reads and writes with one of these.
bool isHangUp(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

// A 16550 holds 16 bytes in its FIFO and one in its shift register beyond the queue count.
constexpr int64_t kFifoAndShifter = 17;

// Lets the output queue empty, for at most the time its bytes need at the rate plus a margin,
// and no longer than an abort allows.
void drainOutput(int fd, int rate, const SerialLine& line) {
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0) return;
    const Deadline deadline = deadline_In(line_DrainMs(int64_t{queued} + kFifoAndShifter, rate));
    while (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && deadline_MsLeft(deadline) > 0 &&
           !line.cancelRequested())
        thread_SleepMs(2);
    // The queue count leaves out the UART's FIFO and shift register: on a UART that reports its
    // transmitter, wait until that is empty too, or DTR falls under the last bytes.
    unsigned int lineStatus = 0;
    while (::ioctl(fd, TIOCSERGETLSR, &lineStatus) == 0 && (lineStatus & TIOCSER_TEMT) == 0 &&
           deadline_MsLeft(deadline) > 0 && !line.cancelRequested())
        thread_SleepMs(1);
}

// Whether some open of the tty has set TIOCEXCL. A kernel that cannot say counts as no.
bool isExclusive(int fd) {
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// Clears the TIOCEXCL this line set when open() gives up after setting it.
class ExclusiveGuard {
  public:
    explicit ExclusiveGuard(int fd) : fd_(fd) {}
    ~ExclusiveGuard() {
        if (fd_ >= 0) ::ioctl(fd_, TIOCNXCL);
    }
    ExclusiveGuard(const ExclusiveGuard&) = delete;
    ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;
    void keep() { fd_ = -1; }

  private:
    int fd_;
};

std::string systemWords(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Fills the caller's LineOpenError (when there is one) and answers false for open() to return.
class OpenFailure {
  public:
    OpenFailure(const char* path, LineOpenError* error) : path_(path), error_(error) {}

    // The detail is the device's path followed by what.
    bool fail(LineOpenFailure failure, const std::string& what) const {
        if (error_ == nullptr) return false;
        error_->failure = failure;
        std::snprintf(error_->detail, sizeof error_->detail, "%s%s", path_, what.c_str());
        return false;
    }
    bool failWithErrno(int error) const {
        switch (error) {
            case ENOENT:
            case ENXIO:
            case ENODEV:
                return fail(LineOpenFailure::NoDevice, ": no such device");
            case EACCES:
            case EPERM:
                return fail(LineOpenFailure::AccessDenied,
                            ": permission denied (the user must be in the dialout group)");
            case EBUSY:
                return busy(0);
            default:
                return fail(LineOpenFailure::Other, " cannot be opened: " + systemWords(error));
        }
    }
    // holder 0: not known.
    bool busy(int holder, const std::string& lockFile = {}) const {
        if (error_ == nullptr) return false;
        error_->failure = LineOpenFailure::Busy;
        error_->holderPid = holder;
        char* name = error_->holderName;
        const std::size_t capacity = sizeof error_->holderName;
        if (holder > 0 && serialLock_ProgramName(holder, name, capacity))
            std::snprintf(error_->detail, sizeof error_->detail, "%s is held by PID %d (%s)", path_,
                          holder, name);
        else if (holder > 0)
            std::snprintf(error_->detail, sizeof error_->detail, "%s is held by PID %d", path_,
                          holder);
        else if (!lockFile.empty())
            std::snprintf(error_->detail, sizeof error_->detail, "%s is locked by %s", path_,
                          lockFile.c_str());
        else
            std::snprintf(error_->detail, sizeof error_->detail, "%s is in use by another program",
                          path_);
        return false;
    }
    // A device another program holds with TIOCEXCL alone; holder 0 or -1: not known.
    bool heldExclusively(int holder) const {
        if (error_ == nullptr) return false;
        error_->failure = LineOpenFailure::Busy;
        error_->holderPid = holder > 0 ? holder : 0;
        char* name = error_->holderName;
        const std::size_t capacity = sizeof error_->holderName;
        const char* what = "is held exclusively by another program";
        if (holder > 0 && serialLock_ProgramName(holder, name, capacity))
            std::snprintf(error_->detail, sizeof error_->detail, "%s %s, PID %d (%s)", path_, what,
                          holder, name);
        else if (holder > 0)
            std::snprintf(error_->detail, sizeof error_->detail, "%s %s, PID %d", path_, what,
                          holder);
        else
            std::snprintf(error_->detail, sizeof error_->detail, "%s %s", path_, what);
        return false;
    }

  private:
    const char* path_;
    LineOpenError* error_;
};

}  // namespace

SerialLine::SerialLine() : platform_(std::make_unique<Platform>()) {}

SerialLine::~SerialLine() {
    close();
}

bool SerialLine::open(const char* systemPath, int rate, LineOpenError* error) {
    close();
    if (error != nullptr) *error = LineOpenError{};
    const char* path = systemPath != nullptr ? systemPath : "";
    const OpenFailure failure(path, error);
    speed_t speed;
    if (!speedFor(rate, &speed))
        return failure.fail(LineOpenFailure::SetupFailed, ": no such line rate");

    UniqueFd fd(::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        const int openError = errno;
        if (openError != EBUSY) return failure.failWithErrno(openError);
        // The tty refuses a second open by a program not running as root only for TIOCEXCL.
        const std::string lockFile = serialLock_PathFor(path);
        int holder = serialLock_Holder(lockFile);
        if (holder <= 0) holder = serialLock_FlockHolder(path);
        if (holder > 0) return failure.busy(holder);
        return failure.heldExclusively(serialLock_OpenerPid(path));
    }
    if (!::isatty(fd.get()))
        return failure.fail(LineOpenFailure::NotSerial, " is not a serial device");
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return failure.failWithErrno(errno);
        return failure.busy(serialLock_FlockHolder(path));
    }
    if (isExclusive(fd.get())) {
        // A pseudo-terminal keeps the flag of a program that ended while its master stays
        // open: with no other process on the device there is no holder left to respect.
        const int opener = serialLock_OpenerPid(path);
        if (opener != 0) return failure.heldExclusively(opener);
    }
    if (::ioctl(fd.get(), TIOCEXCL) != 0) return failure.failWithErrno(errno);
    ExclusiveGuard exclusive(fd.get());  // ours from here; given back if open() fails

    std::string lockFile = serialLock_PathFor(path);
    int holder = 0;
    switch (serialLock_Take(lockFile, &holder)) {
        case LockOutcome::Held:
            return failure.busy(holder, lockFile);
        case LockOutcome::NotWritable:
            lockFile.clear();
            break;
        case LockOutcome::Taken:
            break;
    }
    // From here on a failure gives the lock file back.
    struct LockFileGuard {
        std::string* file;
        ~LockFileGuard() {
            if (file != nullptr && !file->empty()) serialLock_Release(*file);
        }
    } guard{&lockFile};

    if (::tcflush(fd.get(), TCIOFLUSH) != 0 || !setRawLine(fd.get(), speed)) {
        const std::string words = systemWords(errno);
        return failure.fail(LineOpenFailure::SetupFailed, " refused the line settings: " + words);
    }
    setModemLine(fd.get(), TIOCM_RTS, true);
    setModemLine(fd.get(), TIOCM_DTR, true);
    askLowLatency(fd.get());
    ::tcflush(fd.get(), TCIOFLUSH);  // whatever came while the line was being set up

    guard.file = nullptr;
    exclusive.keep();
    platform_->lockFile = lockFile;
    handle_ = fd.release();
    rate_ = rate;
    return true;
}

void SerialLine::close() {
    if (!isOpen()) return;
    const int fd = static_cast<int>(handle_);
    // Let what was written leave before the port goes: the last command is often written just
    // before the close, and purging the output would throw it away. An abort throws it away.
    if (cancelRequested())
        ::tcflush(fd, TCOFLUSH);
    else
        drainOutput(fd, rate_, *this);
    setModemLine(fd, TIOCM_DTR, false);
    ::tcflush(fd, TCIFLUSH);
    ::ioctl(fd, TIOCNXCL);  // set by open(), which refuses a device that was exclusive already
    ::close(fd);            // also releases the flock
    if (!platform_->lockFile.empty()) serialLock_Release(platform_->lockFile);
    platform_->lockFile.clear();
    handle_ = kClosedHandle;
    rate_ = 0;
}

bool SerialLine::setFormat(int rate, int dataBits, LineParity parity, LineStopBits stopBits) {
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    static const tcflag_t kParity[] = {0, PARENB | PARODD, PARENB, PARENB | PARODD | CMSPAR,
                                       PARENB | CMSPAR};
    const auto parityIndex = static_cast<unsigned>(parity);
    const auto stopIndex = static_cast<unsigned>(stopBits);
    speed_t speed;
    if (!isOpen() || !speedFor(rate, &speed) || dataBits < 5 || dataBits > 8 ||
        parityIndex >= std::size(kParity) || stopIndex > 2)
        return false;
    const int fd = static_cast<int>(handle_);
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return false;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    tio.c_cflag |= kSizes[dataBits - 5] | kParity[parityIndex] | (stopIndex != 0 ? CSTOPB : 0);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return false;
    rate_ = rate;
    return true;
}

LineResult SerialLine::readOnce(void* buffer, std::size_t capacity, int waitMs,
                                std::size_t* received) {
    *received = 0;
    const int fd = static_cast<int>(handle_);
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs < 0 ? 0 : waitMs);
    if (ready < 0) return errno == EINTR ? LineResult::TimedOut : LineResult::Failed;
    if (ready == 0) return LineResult::TimedOut;
    if (p.revents & POLLNVAL) return LineResult::Failed;
    const ssize_t n = ::read(fd, buffer, capacity);
    if (n > 0) {
        *received = static_cast<std::size_t>(n);
        return LineResult::Ok;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return LineResult::TimedOut;
    if (n < 0) return isHangUp(errno) ? LineResult::HungUp : LineResult::Failed;
    // Nothing to read although poll woke: after a hang-up that is the end of the line.
    return (p.revents & (POLLHUP | POLLERR)) ? LineResult::HungUp : LineResult::TimedOut;
}

LineResult SerialLine::writeOnce(const unsigned char* data, std::size_t count, int waitMs,
                                 std::size_t* moved) {
    *moved = 0;
    const int fd = static_cast<int>(handle_);
    const Deadline deadline = deadline_In(waitMs);
    while (*moved < count) {
        const ssize_t n = ::write(fd, data + *moved, count - *moved);
        if (n > 0) {
            *moved += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN)
            return isHangUp(errno) ? LineResult::HungUp : LineResult::Failed;
        // The output queue is full: wait until it takes more.
        const int32_t slice = deadline_Slice(deadline, waitMs);
        if (slice <= 0) return LineResult::TimedOut;
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, slice);
        if (ready < 0 && errno != EINTR) return LineResult::Failed;
        if (ready > 0 && !(p.revents & POLLOUT)) {
            if (p.revents & POLLNVAL) return LineResult::Failed;
            if (p.revents & (POLLHUP | POLLERR)) return LineResult::HungUp;
        }
    }
    return LineResult::Ok;
}

int SerialLine::inputCount() {
    int waiting = 0;
    if (!isOpen() || ::ioctl(static_cast<int>(handle_), FIONREAD, &waiting) != 0) return -1;
    return waiting;
}

void SerialLine::discardInput() {
    if (isOpen()) ::tcflush(static_cast<int>(handle_), TCIFLUSH);
}

void SerialLine::discardOutput() {
    if (isOpen()) ::tcflush(static_cast<int>(handle_), TCOFLUSH);
}

bool SerialLine::setRts(bool raised) {
    return isOpen() && setModemLine(static_cast<int>(handle_), TIOCM_RTS, raised);
}

bool SerialLine::setDtr(bool raised) {
    return isOpen() && setModemLine(static_cast<int>(handle_), TIOCM_DTR, raised);
}

int SerialLine::cts() {
    int bits = 0;
    if (!isOpen() || ::ioctl(static_cast<int>(handle_), TIOCMGET, &bits) != 0) return -1;
    return (bits & TIOCM_CTS) ? 1 : 0;
}
