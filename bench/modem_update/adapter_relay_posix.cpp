// The adapter stand-in over POSIX pseudo-terminals.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "adapter_relay.h"

namespace {

using Clock = std::chrono::steady_clock;
// When this many answer bytes are held, they go to the host at once instead of waiting out the
// latency timer.
constexpr std::size_t kPacket = 62;  // data bytes of one full-speed packet of a common adapter

// Raw mode passes bytes unchanged, with no echo or line editing. CLOCAL ignores modem control
// lines and CREAD enables receiving. Returns false when the settings cannot be read or written.
bool makeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Loops until all count bytes are out. On EINTR, EAGAIN or a zero return it waits up to 10 ms for
// the line to take more. On any other error it returns with the rest unwritten.
void writeAll(int fd, const char* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n > 0) {
            data += n;
            count -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return;
        } else {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 10);
        }
    }
}

}  // namespace

// State shared by start, stop and the relay thread. start fills the descriptors before the thread
// begins, and while the thread runs only stopWanted is written from outside it.
struct AdapterRelay::Impl {
    int master = -1;     // host side: the host opens the slave
    int slaveKeep = -1;  // held open so the master never reports a hang-up between opens
    int modem = -1;      // the modem's port, opened as a host would
    std::string link;
    int latencyMs = 0;
    std::atomic<bool> stopWanted{false};
    std::thread thread;

    // Line settings of the host's side, copied to the modem's side before bytes go out, so
    // the modem sees the rate the host chose.
    void mirrorRate(speed_t* current) {
        termios host{};
        if (tcgetattr(master, &host) != 0) return;
        const speed_t speed = cfgetospeed(&host);
        // current holds the rate last applied to the modem's side, so the modem is reconfigured
        // only when the host's rate changes.
        if (speed == *current) return;
        termios line{};
        if (tcgetattr(modem, &line) != 0) return;
        cfsetispeed(&line, speed);
        cfsetospeed(&line, speed);
        // current moves only when the set succeeds, so a failed attempt is tried again with the
        // next host bytes.
        if (tcsetattr(modem, TCSANOW, &line) == 0) *current = speed;
    }

    // The relay loop runs on its own thread. Host bytes go straight to the modem, while modem
    // bytes gather in held until their deadline or a full packet. stopWanted is checked at least
    // every 5 ms when nothing is held.
    void run() {
        speed_t current = 0;
        std::string held;
        Clock::time_point due{};
        while (!stopWanted.load()) {
            int timeout = 5;
            if (!held.empty()) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::microseconds>(due - Clock::now())
                        .count();
                // Rounds up to whole milliseconds so poll does not wake before due: 1.2 ms left
                // gives a 2 ms timeout.
                timeout = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
            }
            pollfd p[2] = {{master, POLLIN, 0}, {modem, POLLIN, 0}};
            poll(p, 2, timeout);
            char buf[4096];
            if (p[0].revents & POLLIN) {
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) {
                    mirrorRate(&current);
                    writeAll(modem, buf, static_cast<std::size_t>(n));
                }
            }
            if (p[1].revents & POLLIN) {
                const ssize_t n = ::read(modem, buf, sizeof buf);
                if (n > 0) {
                    // Only the first byte of a batch sets the deadline; later bytes join the batch
                    // without pushing it back.
                    if (held.empty()) due = Clock::now() + std::chrono::milliseconds(latencyMs);
                    held.append(buf, static_cast<std::size_t>(n));
                }
            }
            // At 16 ms, a 2-byte answer waits 16 ms after its first byte, while 62 or more held
            // bytes go at once. Either way, everything held leaves in one write.
            if (!held.empty() && (held.size() >= kPacket || Clock::now() >= due)) {
                writeAll(master, held.data(), held.size());
                held.clear();
            }
        }
    }
};

AdapterRelay::AdapterRelay() : impl_(std::make_unique<Impl>()) {}

AdapterRelay::~AdapterRelay() {
    stop();
}

bool AdapterRelay::start(const std::string& modemPath, const std::string& hostLink, int latencyMs,
                         std::string* error) {
    Impl& d = *impl_;
    d.latencyMs = latencyMs;
    // Non-blocking, so a read or write on the modem's port cannot stall the loop; writeAll polls
    // when the port would block.
    d.modem = ::open(modemPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    d.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (d.modem < 0 || d.master < 0 || grantpt(d.master) != 0 || unlockpt(d.master) != 0) {
        *error = "cannot open the relay's lines: " + std::string(std::strerror(errno));
        return false;
    }
    const char* slave = ptsname(d.master);
    // ptsname returns a pointer to static storage, which symlink uses below.
    d.slaveKeep = slave != nullptr ? ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (d.slaveKeep < 0 || !makeRaw(d.slaveKeep) || !makeRaw(d.modem)) {
        *error = "cannot set up the relay's lines";
        return false;
    }
    // The master is made non-blocking as well, so the loop is never held past a deadline by the
    // host side.
    fcntl(d.master, F_SETFL, fcntl(d.master, F_GETFL) | O_NONBLOCK);
    d.link = hostLink;
    ::unlink(hostLink.c_str());
    if (symlink(slave, hostLink.c_str()) != 0) {
        *error = "cannot link " + hostLink;
        return false;
    }
    // The thread captures d by reference, so Impl must outlive it. stop joins the thread before
    // closing the descriptors, and the destructor calls stop.
    d.thread = std::thread([&d] { d.run(); });
    return true;
}

void AdapterRelay::stop() {
    Impl& d = *impl_;
    // Can run more than once, even after a failed start: the join is skipped once done, and each
    // descriptor is closed only if open, then set to -1.
    d.stopWanted.store(true);
    if (d.thread.joinable()) d.thread.join();
    if (!d.link.empty()) ::unlink(d.link.c_str());
    for (int* fd : {&d.master, &d.slaveKeep, &d.modem}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}
