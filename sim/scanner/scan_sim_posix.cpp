/*
 * Runs a ScanDevice behind the master side of a pseudo-terminal. run polls the master in 20 ms
 * steps, lets the device apply due timeline events, reads what the host wrote, passes it to
 * receive under the mutex and writes the reply back. Times handed to the device are milliseconds
 * on a steady clock, counted from the ScanSim's construction. start and stop run and join that
 * loop on a thread of its own. reportJson and inspect take the same mutex, so they see the device
 * only between two steps of the loop.
 */
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <nlohmann/json.hpp>

#include "pty_pair.h"
#include "scan_sim.h"

namespace {
long nowNs() {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count());
}
}  // namespace

ScanSim::ScanSim(ScanScenario scenario)
    : pty_(std::make_unique<PtyPair>()), device_(std::move(scenario)), startNs_(nowNs()) {
    // The slave is held open here too, so the master keeps a peer while hosts close and reopen it.
    // Raw mode keeps the line discipline from echoing or altering protocol bytes.
    slaveHold_ = ::open(pty_->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveHold_ >= 0) {
        termios tio{};
        if (tcgetattr(slaveHold_, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(slaveHold_, TCSANOW, &tio);
        }
    }
}

ScanSim::~ScanSim() {
    stop();
    if (slaveHold_ >= 0) ::close(slaveHold_);
}

const std::string& ScanSim::slavePath() const {
    return pty_->slavePath();
}

long ScanSim::elapsedMs() const {
    // Integer division: 1999999 ns since construction gives 1 ms.
    return (nowNs() - startNs_) / 1000000;
}

void ScanSim::start() {
    stopping_ = false;
    // stopping_ is cleared first, so a start after a stop runs the loop again.
    thread_ = std::thread([this] { run(); });
}

void ScanSim::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void ScanSim::run() {
    const int fd = pty_->master();
    while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 20);
        {
            std::lock_guard lock(mutex_);
            // This runs on every pass, even when nothing came in, so timeline events fall due
            // while the host is silent; the 20 ms poll timeout bounds how late they are applied.
            device_.advance(elapsedMs());
        }
        if (r <= 0 || !(p.revents & POLLIN)) {
            if (r > 0) ::usleep(20000);  // hang-up with nothing to read: do not spin
            continue;
        }
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) continue;
        std::string reply;
        {
            std::lock_guard lock(mutex_);
            reply = device_.receive(std::string(buf, static_cast<std::size_t>(n)), elapsedMs());
        }
        std::size_t done = 0;
        // A short write sends the rest on the next pass and EINTR retries; any other failure drops
        // what is left of the reply.
        while (done < reply.size()) {
            ssize_t w = ::write(fd, reply.data() + done, reply.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
    }
}

std::string ScanSim::reportJson() {
    std::lock_guard lock(mutex_);
    nlohmann::json j;
    j["requests"] = device_.requests();
    j["clears"] = device_.clears();
    j["ends"] = device_.ends();
    j["bad_frames"] = device_.badFrames();
    j["stray_bytes"] = device_.strayBytes();
    j["packets_left"] = device_.packets().size();
    j["clock"] = device_.clockAt(elapsedMs());
    j["docked"] = device_.docked();
    return j.dump() + "\n";
}
