/*
 * Test plumbing for emulated serial ports: a pseudo-terminal pair, a folder of COM<number> links
 * and a mapping of termios speeds to baud rates. The test reads and writes the master side while
 * the program under test opens the slave path, found through a COM<number> symlink in a temporary
 * folder named by COM_PORT_DIR. Setup failures abort the process through die, after printing
 * errno's message.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>

namespace {
[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::abort();
}
}  // namespace

// Yields 0 for any speed outside the table, for example B50.
int pty_SpeedToRate(unsigned speed) {
    static const struct {
        speed_t speed;
        int rate;
    } kRates[] = {{B300, 300},       {B1200, 1200},    {B2400, 2400},   {B4800, 4800},
                  {B9600, 9600},     {B19200, 19200},  {B38400, 38400}, {B57600, 57600},
                  {B115200, 115200}, {B230400, 230400}};
    for (const auto& r : kRates)
        if (r.speed == speed) return r.rate;
    return 0;
}

PtyPair::PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // grantpt and unlockpt must succeed before the slave path can be opened.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) die("posix_openpt");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) die("ptsname_r");
    slavePath_ = name;
    // Raw on both sides so every byte passes unchanged.
    termios tio{};
    // The pair shares one set of terminal settings, so making the master raw covers the slave too;
    // slaveRate relies on the same sharing.
    tcgetattr(master_, &tio);
    cfmakeraw(&tio);
    tcsetattr(master_, TCSANOW, &tio);
}

PtyPair::~PtyPair() {
    closeMaster();
}

void PtyPair::closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

// Loops over partial writes and retries calls interrupted by a signal.
void PtyPair::write(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) die("pty write");
        done += static_cast<std::size_t>(n);
    }
}

// One read of at most 4096 bytes; empty on timeout, hang-up without data, or error.
std::string PtyPair::readSome(int timeoutMs) const {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN)) return {};
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// A result shorter than count means the deadline passed or the read failed; want never exceeds
// what is still missing, so no later bytes are consumed.
std::string PtyPair::readExactly(std::size_t count, int timeoutMs) const {
    using Clock = std::chrono::steady_clock;
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string out;
    while (out.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0 || !(p.revents & POLLIN)) break;
        char buf[4096];
        std::size_t want = std::min(sizeof buf, count - out.size());
        ssize_t n = ::read(master_, buf, want);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Returns the speed the slave's opener set, or 0 when settings cannot be read or the speed is not
// listed.
int PtyPair::slaveRate() const {
    termios tio{};
    if (tcgetattr(master_, &tio) != 0) return 0;
    return pty_SpeedToRate(cfgetospeed(&tio));
}

ComLinkDir::ComLinkDir() {
    char tmpl[] = "/tmp/comdir.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) die("mkdtemp");
    path_ = tmpl;
}

ComLinkDir::~ComLinkDir() {
    std::error_code ec;
    // Removes the symlinks, not their targets; failures are ignored through the error code.
    std::filesystem::remove_all(path_, ec);
}

void ComLinkDir::link(int comNumber, const std::string& target) const {
    std::string name = path_ + "/COM" + std::to_string(comNumber);
    ::unlink(name.c_str());
    // The earlier unlink lets a number be relinked, since symlink fails on an existing name.
    if (symlink(target.c_str(), name.c_str()) != 0) die("symlink");
}

void ComLinkDir::exportEnv() const {
    // Overwrites any earlier value, so the latest folder wins.
    setenv("COM_PORT_DIR", path_.c_str(), 1);
}
