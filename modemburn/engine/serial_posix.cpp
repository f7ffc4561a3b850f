// The serial layer over POSIX termios.
//
// How each Win32 step of the port set-up maps here:
//   CreateFile, not shared, existing only -> open(O_RDWR | O_NOCTTY | O_NONBLOCK), never O_CREAT;
//                                           isatty() refuses anything that is not a terminal;
//                                           TIOCEXCL plus flock(LOCK_EX | LOCK_NB), since root
//                                           passes TIOCEXCL: a second open of a held port fails
//   SetCommMask(EV_RXCHAR)               -> nothing to do: poll() waits for received bytes
//   SetupComm(1024, 1024)                -> nothing to do: the kernel sizes the tty queues
//   PurgeComm(all)                       -> tcflush(TCIOFLUSH)
//   SetCommTimeouts                      -> kept in the record (ioTimeoutMs) and applied with
//                                           poll() on every read and write
//   EscapeCommFunction(SETRTS, SETDTR)   -> TIOCMBIS; a device without modem lines (a
//                                           pseudo-terminal) refuses it, which is no failure
//   Get/SetCommState (DCB)               -> tcgetattr / tcsetattr: raw, CLOCAL | CREAD, no
//                                           CRTSCTS, no IXON/IXOFF, VMIN = VTIME = 0
//   ClearCommError (bytes waiting)       -> FIONREAD
//   ReadFile / WriteFile                 -> non-blocking read / write after poll(), bounded by
//                                           the applied time-out; a hang-up is a device error
// USB adapters that support it are asked for low-latency mode, so received bytes are not held
// back for the adapter's timer (up to 16 ms) twice per block.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "com_name.h"
#include "mono_clock.h"
#include "serial.h"
#include "threads.h"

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

const struct {
    int rate;
    speed_t speed;
} kSpeeds[] = {{300, B300},       {1200, B1200},    {2400, B2400},   {4800, B4800},
               {9600, B9600},     {19200, B19200},  {38400, B38400}, {57600, B57600},
               {115200, B115200}, {230400, B230400}};

bool speedFor(int rate, speed_t* speed) {
    for (const auto& s : kSpeeds) {
        if (s.rate == rate) {
            *speed = s.speed;
            return true;
        }
    }
    return false;
}

int fdOf(const SerialPort* port) {
    return static_cast<int>(port->handle);
}

// A device without modem lines (a pseudo-terminal) answers these ioctls with ENOTTY or EINVAL.
void setModemLine(int fd, int line, bool raise) {
    ioctl(fd, raise ? TIOCMBIS : TIOCMBIC, &line);
}

void askLowLatency(int fd) {
    serial_struct info{};
    if (ioctl(fd, TIOCGSERIAL, &info) != 0) return;
    info.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &info);
}

bool setRawLine(int fd, speed_t speed) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // No HUPCL: closing lowers DTR itself and leaves RTS as it is.
    tio.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB | PARODD | CMSPAR | CSIZE | HUPCL);
    tio.c_cflag |= CS8;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

int32_t msLeft(MonoTime end) {
    return clock_MsBetween(clock_Now(), end);
}

MonoTime after(int32_t ms) {
    MonoTime t = clock_Now();
    int64_t total = static_cast<int64_t>(t.ms) + ms;
    t.sec += static_cast<int32_t>(total / 1000);
    t.ms = static_cast<uint16_t>(total % 1000);
    return t;
}

enum class Wait { Ready, TimedOut, HungUp };

// Waits for the port to become readable or writable until end.
Wait waitFor(int fd, short events, MonoTime end) {
    for (;;) {
        int32_t left = msLeft(end);
        if (left < 0) left = 0;
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Wait::HungUp;
        if (n == 0) return Wait::TimedOut;
        if (p.revents & events) return Wait::Ready;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return Wait::HungUp;
    }
}

// One write attempt bounded by the applied time-out. Adds the bytes moved to *done.
// Returns 0 when the attempt ended normally (all written or time-out), -4 on a device error.
int writeAttempt(SerialPort* port, const unsigned char* data, int count, int* done) {
    const int fd = fdOf(port);
    const MonoTime end = after(port->ioTimeoutMs);
    while (*done < count) {
        ssize_t n = ::write(fd, data + *done, static_cast<size_t>(count - *done));
        if (n > 0) {
            *done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return -4;
        Wait w = waitFor(fd, POLLOUT, end);
        if (w == Wait::HungUp) return -4;
        if (w == Wait::TimedOut) return 0;
    }
    return 0;
}

}  // namespace

bool urs_SetTimeouts(SerialPort* port, int32_t timeoutMs) {
    port->ioTimeoutMs = timeoutMs;
    return true;
}

int urs_OpenPort(SerialPort* port, const char* devicePath) {
    // On the heap: the worker that opens the port runs on a small stack.
    std::vector<char> path(PATH_MAX);
    if (!com_SystemPathForDevice(devicePath, path.data(), path.size())) return -2;
    UniqueFd fd(::open(path.data(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 || !isatty(fd.get())) return -2;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return -2;
    if (ioctl(fd.get(), TIOCEXCL) != 0) return -2;
    if (tcflush(fd.get(), TCIOFLUSH) != 0) return -2;
    setModemLine(fd.get(), TIOCM_RTS, true);
    setModemLine(fd.get(), TIOCM_DTR, true);
    if (!setRawLine(fd.get(), B300)) return -2;
    askLowLatency(fd.get());
    port->handle = fd.release();
    port->rate = 300;
    port->ioTimeoutMs = 2000;
    urs_ClearDeadline(port);
    return 0;
}

void urs_ClosePort(SerialPort* port) {
    if (port->handle < 0) return;
    const int fd = fdOf(port);
    // Let what was written leave before the port goes: the last command is written just before
    // the close, and purging the output would throw it away. The wait is bounded by the time
    // the queued bytes need at the port's rate, plus a margin.
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
        int rate = port->rate > 0 ? port->rate : 300;
        const MonoTime end = after(static_cast<int32_t>(int64_t{queued} * 10 * 1000 / rate) + 500);
        while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && msLeft(end) > 0)
            thread_SleepMs(2);
    }
    setModemLine(fd, TIOCM_DTR, false);
    tcflush(fd, TCIFLUSH);
    ioctl(fd, TIOCNXCL);
    ::close(fd);  // also releases the flock
    port->handle = -1;
}

int urs_SetUart(SerialPort* port, int rate, uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    static const tcflag_t kParity[] = {0, PARENB | PARODD, PARENB, PARENB | PARODD | CMSPAR,
                                       PARENB | CMSPAR};
    const int fd = fdOf(port);
    termios tio{};
    speed_t speed;
    if (tcgetattr(fd, &tio) != 0) return -4;
    if (!speedFor(rate, &speed) || dataBits < 5 || dataBits > 8 || parity > 4 || stopBits > 2)
        return -4;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    tio.c_cflag |= kSizes[dataBits - 5] | kParity[parity] | (stopBits != 0 ? CSTOPB : 0);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return -4;
    port->rate = rate;
    return 0;
}

int urs_WriteBytes(SerialPort* port, const void* data, int count) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    int done = 0;
    if (!urs_ApplyDeadline(port)) return -1;
    for (;;) {
        const int before = done;
        if (writeAttempt(port, bytes, count, &done) != 0) return -4;
        if (done >= count) return 0;
        // Without a deadline an attempt that moved nothing in 2000 ms ends the write, so a
        // stuck line cannot hold the worker for ever.
        if (port->deadlineStartSec == 0 && done == before) return -1;
        if (!urs_ApplyDeadline(port)) return -1;
    }
}

int urs_ReadBytes(SerialPort* port, void* buffer, int count) {
    if (!urs_ApplyDeadline(port)) return -1;
    if (count <= 0) return 0;
    const int fd = fdOf(port);
    const MonoTime end = after(port->ioTimeoutMs);
    for (;;) {
        // With VMIN = VTIME = 0 a read of an empty line returns 0, so poll tells silence from a
        // hang-up.
        int32_t left = msLeft(end);
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, left < 0 ? 0 : left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -4;
        if (ready == 0) return 0;
        ssize_t n = ::read(fd, buffer, static_cast<size_t>(count));
        if (n > 0) return static_cast<int>(n);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return -4;
        if (msLeft(end) < 0) return 0;  // readable yet empty: never spin past the time-out
    }
}

int urs_RxPending(SerialPort* port) {
    int waiting = 0;
    if (ioctl(fdOf(port), FIONREAD, &waiting) != 0) return 0;
    return waiting > 0 ? 1 : 0;
}
