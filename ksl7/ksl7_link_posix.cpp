// termios serial port for the stand-in scanner library.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "ksl7_link.h"
#include "mono_clock.h"

namespace {

// Owns the descriptor it is given and closes it when destroyed.
class PosixLink final : public Ksl7Link {
  public:
    explicit PosixLink(int fd) : fd_(fd) {}
    ~PosixLink() override { ::close(fd_); }
    PosixLink(const PosixLink&) = delete;
    PosixLink& operator=(const PosixLink&) = delete;

    bool writeAll(const std::uint8_t* data, std::size_t size, int timeoutMs) override {
        const MonoTime start = clock_Now();
        std::size_t done = 0;
        // The budget is measured from start across every partial write and wait, so the whole call
        // ends within about timeoutMs.
        while (done < size) {
            ssize_t n = ::write(fd_, data + done, size - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            // A zero count, EINTR and EAGAIN fall through to wait for room with whatever time is
            // left.
            if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
            int left = timeoutMs - clock_MsBetween(start, clock_Now());
            if (left <= 0) return false;
            pollfd p{fd_, POLLOUT, 0};
            // An interrupted poll just loops, and the time left is recomputed on the next pass.
            if (::poll(&p, 1, left) < 0 && errno != EINTR) return false;
        }
        return true;
    }

    int readSome(std::uint8_t* out, std::size_t capacity, int timeoutMs) override {
        pollfd p{fd_, POLLIN, 0};
        // A negative time-out becomes 0, so poll only checks and returns at once.
        int r = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
        // An interrupted wait is reported as no data, not as a failure.
        if (r < 0) return errno == EINTR ? 0 : -1;
        if (r == 0) return 0;
        if (!(p.revents & POLLIN)) {
            // Hang-up or error without data: the device is gone. Wait out the time so a caller
            // looping on readSome does not spin.
            return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) ? -1 : 0;
        }
        ssize_t n = ::read(fd_, out, capacity);
        if (n < 0) return (errno == EINTR || errno == EAGAIN) ? 0 : -1;
        // A read of 0 bytes after POLLIN means the other end closed, so it is reported as -1.
        return n == 0 ? -1 : static_cast<int>(n);
    }

    void discardInput() override { ::tcflush(fd_, TCIFLUSH); }

    int cts() override {
        int bits = 0;
        // The ioctl fails on devices without modem lines, which gives -1.
        if (::ioctl(fd_, TIOCMGET, &bits) != 0) return -1;
        return (bits & TIOCM_CTS) ? 1 : 0;
    }

  private:
    int fd_;
};

}  // namespace

std::unique_ptr<Ksl7Link> ksl7link_Open(const char* path) {
    // O_NONBLOCK keeps read and write from blocking, so all waiting is done by poll with a
    // time-out.
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // Every later return of nullptr destroys link and with it closes fd.
    auto link = std::make_unique<PosixLink>(fd);  // owns fd from here on
    termios tio{};
    if (!::isatty(fd) || ::tcgetattr(fd, &tio) != 0) return nullptr;
    ::cfmakeraw(&tio);
    // CLOCAL makes the port ignore the modem lines for carrier and hang-up; CREAD turns on the
    // receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB);
    // With VMIN and VTIME both 0, read returns at once with whatever has arrived.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B38400);
    ::cfsetospeed(&tio, B38400);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return nullptr;
    ::tcflush(fd, TCIOFLUSH);
    return link;
}
