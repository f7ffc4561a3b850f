// The pty side of the emulator: one poll loop over every port's master. The slave's termios,
// read through the master, tells the rate the host has set.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "loader_core.h"
#include "modem_sim.h"
#include "pty_pair.h"

namespace {

using Us = std::int64_t;  // microseconds on the monotonic clock

Us nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr Us kHangupRecheckUs = 20'000;  // how often a closed line is looked at for a reopen
constexpr std::size_t kRxQueueCap = 16384;

struct Timed {
    Us due;
    std::uint8_t byte;
    int rate;
};

Us byteTimeUs(int rate) {
    return rate > 0 ? (10'000'000 + rate - 1) / rate : 0;
}

// A pseudo-terminal for a device. Its slave is opened and closed once, so the master reports a
// hang-up until the host opens it; a pty whose slave was never opened reports nothing either way.
std::unique_ptr<PtyPair> newTerminal() {
    auto pty = std::make_unique<PtyPair>();
    int slave = ::open(pty->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) ::close(slave);
    int fl = fcntl(pty->master(), F_GETFL);
    fcntl(pty->master(), F_SETFL, fl | O_NONBLOCK);
    return pty;
}

}  // namespace

struct ModemSim::Impl {
    struct Port {
        int com = 0;
        std::unique_ptr<PtyPair> pty;
        std::string terminal;  // its slave, kept after the master is closed
        std::string link;
        std::unique_ptr<LoaderCore> core;
        bool lineOpen = false;  // the host has the slave open
        bool closed = false;    // master closed (vanished or stopped)
        Us recheckAt = 0;
        std::deque<Timed> rx;  // paced bytes waiting for their line time
        Us rxLineFree = 0;
        std::deque<Timed> tx;  // paced bytes waiting for their line time
        Us txLineFree = 0;
        std::string txReady;  // due bytes the master has not taken yet
        // Hot-plug.
        bool hotPlug = false;
        bool present = true;
        ModemHotPlug plan;
        int plugged = 1;  // devices plugged in so far
        Us removeAt = 0;  // 0: not scheduled
        Us insertAt = 0;
        std::vector<ModemPortReport> pastDevices;
    };

    std::string linkDir;
    std::string outDir;
    bool once = false;
    std::map<int, ModemPortOptions> config;
    std::map<int, ModemHotPlug> hotPlugs;
    std::vector<std::unique_ptr<Port>> ports;
    Us epoch = 0;

    mutable std::mutex mutex;  // guards the cores and finished flag
    mutable std::condition_variable changed;
    int wake[2] = {-1, -1};
    std::atomic<bool> stopWanted{false};
    bool opened = false;
    std::thread thread;

    ~Impl() {
        for (int fd : wake)
            if (fd >= 0) ::close(fd);
    }

    std::int64_t ms(Us t) const { return (t - epoch) / 1000; }

    int hostRate(const Port& p) const {
        termios tio{};
        if (tcgetattr(p.pty->master(), &tio) != 0) return 0;
        return pty_SpeedToRate(cfgetospeed(&tio));
    }

    void writeFiles(Port& p, bool image) {
        if (outDir.empty()) return;
        ModemPortReport r = p.core->report();
        const std::string base = outDir + "/COM" + std::to_string(p.com);
        if (image) {
            std::ofstream bin(base + ".bin", std::ios::binary | std::ios::trunc);
            bin.write(reinterpret_cast<const char*>(r.flash.data()),
                      static_cast<std::streamsize>(r.flash.size()));
        }
        std::ofstream log(base + ".log", std::ios::trunc);
        log << r.log;
    }

    void afterCore(Port& p, Us now) {
        if (p.core->wantsVanish() && !p.closed) {
            p.core->vanished(ms(now));
            p.pty->closeMaster();
            p.closed = true;
            if (!p.link.empty()) ::unlink(p.link.c_str());
            p.rx.clear();
            p.tx.clear();
            p.txReady.clear();
        }
        switch (p.core->takeSessionEnd()) {
            case LoaderCore::SessionEnd::EndCommand:
                writeFiles(p, true);
                break;
            case LoaderCore::SessionEnd::HangUp:
                writeFiles(p, false);
                break;
            case LoaderCore::SessionEnd::None:
                break;
        }
        std::string out = p.core->takeOutput();
        if (out.empty() || p.closed) return;
        if (!p.core->options().pace) {
            p.txReady += out;
            return;
        }
        const Us per = byteTimeUs(hostRate(p));
        for (unsigned char c : out) {
            p.txLineFree = std::max(p.txLineFree, now) + per;
            p.tx.push_back({p.txLineFree, c, 0});
        }
    }

    void hangUp(Port& p, Us now) {
        if (p.lineOpen) {
            // Bytes read before the close still count, in order.
            for (const Timed& t : p.rx) p.core->receive(t.byte, t.rate, ms(now));
            p.rx.clear();
            p.core->hostClosed(ms(now));
            afterCore(p, now);
        }
        p.lineOpen = false;
        p.tx.clear();
        p.txReady.clear();
        // On a common tick, so that many closed lines cost one wake-up, not one each.
        p.recheckAt = (now / kHangupRecheckUs + 1) * kHangupRecheckUs;
    }

    void opened_(Port& p, Us now) {
        if (p.lineOpen) return;
        p.lineOpen = true;
        p.core->hostOpened(ms(now));
        p.rxLineFree = p.txLineFree = now;
    }

    void readMaster(Port& p, Us now) {
        std::uint8_t buf[4096];
        for (;;) {
            if (p.rx.size() >= kRxQueueCap) return;
            ssize_t n = ::read(p.pty->master(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            if (n <= 0) {
                hangUp(p, now);
                return;
            }
            // Stamped once read: a byte is never stamped before the host wrote it, whatever
            // kept this loop from reading at once.
            now = nowUs();
            opened_(p, now);
            const int rate = hostRate(p);
            if (!p.core->options().pace) {
                for (ssize_t i = 0; i < n; ++i) {
                    p.core->receive(buf[i], rate, ms(now));
                    afterCore(p, now);
                    if (p.closed) return;
                }
                continue;
            }
            const Us per = byteTimeUs(rate);
            for (ssize_t i = 0; i < n; ++i) {
                p.rxLineFree = std::max(p.rxLineFree, now) + per;
                p.rx.push_back({p.rxLineFree, buf[i], rate});
            }
        }
    }

    ModemPortReport reportOf(const Port& p) const {
        ModemPortReport r = p.core->report();
        r.terminal = p.terminal;
        return r;
    }

    // The present device goes, its link left as it is.
    void releaseLocked(Port& p) {
        p.present = false;
        p.removeAt = 0;
        p.rx.clear();
        p.tx.clear();
        p.txReady.clear();
    }

    // Pulls the present device out: its link goes and, when it had a pseudo-terminal of its
    // own, so does that, as a USB adapter's node goes with it.
    void unplugLocked(Port& p) {
        if (!p.present) return;
        if (!p.link.empty()) ::unlink(p.link.c_str());
        releaseLocked(p);
        if (p.plan.ownTerminal) {
            p.pty->closeMaster();
            p.closed = true;
        }
    }

    // Plugs a fresh device in. With renameOver and a device present, the new link is renamed
    // over the old one, so the slot is never without a link; the old device's own
    // pseudo-terminal goes only once the new link is in place.
    void plugLocked(Port& p, const ModemPortOptions& options) {
        const bool replace = p.plan.renameOver && p.present && !p.link.empty();
        if (replace)
            releaseLocked(p);
        else
            unplugLocked(p);
        p.pastDevices.push_back(reportOf(p));
        std::unique_ptr<PtyPair> old;
        // A device that vanished closed the slot's master: the next one needs a new terminal.
        if (p.plan.ownTerminal || p.closed) {
            old = std::move(p.pty);
            p.pty = newTerminal();
            p.closed = false;
        }
        p.terminal = p.pty->slavePath();
        p.core = std::make_unique<LoaderCore>(p.com, options);
        p.lineOpen = false;
        p.recheckAt = 0;
        p.present = true;
        p.insertAt = 0;
        if (p.link.empty()) return;
        // A link that cannot be made shows as a device that never appears; the test sees it.
        const std::string made = replace ? p.link + ".next" : p.link;
        ::unlink(made.c_str());
        if (symlink(p.terminal.c_str(), made.c_str()) != 0 ||
            (replace && std::rename(made.c_str(), p.link.c_str()) != 0))
            p.present = false;
    }

    void plugNextLocked(Port& p) {
        const auto own = p.plan.deviceOptions.find(p.plugged);
        plugLocked(p, own != p.plan.deviceOptions.end() ? own->second : config[p.com]);
        ++p.plugged;
    }

    // The schedule of a hot-plug slot; the next time it needs a look, or 0.
    Us followPlan(Port& p, Us now) {
        if (!p.hotPlug) return 0;
        // A device that vanished has let go of its line: its master is closed.
        if (p.present && p.removeAt == 0 && p.core->finished() && (!p.lineOpen || p.closed))
            p.removeAt = now + Us{p.plan.removeAfterMs} * 1000;
        const bool more = p.plugged < p.plan.devices;
        if (p.present && p.removeAt != 0 && now >= p.removeAt) {
            if (more && p.plan.renameOver) {
                plugNextLocked(p);
                return 0;
            }
            unplugLocked(p);
            if (more) p.insertAt = now + Us{p.plan.insertAfterMs} * 1000;
        }
        if (!p.present && p.insertAt != 0 && now >= p.insertAt) plugNextLocked(p);
        return p.present ? p.removeAt : p.insertAt;
    }

    void service(Port& p, Us now) {
        if (p.closed || !p.present) return;
        while (!p.rx.empty() && p.rx.front().due <= now && !p.closed) {
            Timed t = p.rx.front();
            p.rx.pop_front();
            p.core->receive(t.byte, t.rate, ms(now));
            afterCore(p, now);
        }
        if (p.closed) return;
        const std::int64_t timer = p.core->nextTimerMs();
        if (timer >= 0 && ms(now) >= timer) {
            p.core->tick(ms(now));
            afterCore(p, now);
        }
        while (!p.tx.empty() && p.tx.front().due <= now) {
            p.txReady += char(p.tx.front().byte);
            p.tx.pop_front();
        }
        flushTx(p, now);
    }

    void flushTx(Port& p, Us now) {
        while (!p.txReady.empty() && !p.closed) {
            ssize_t n = ::write(p.pty->master(), p.txReady.data(), p.txReady.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            if (n < 0) {  // nobody has the line open: what is unsent is lost, as on a wire
                hangUp(p, now);
                return;
            }
            p.txReady.erase(0, static_cast<std::size_t>(n));
        }
    }

    bool allFinishedLocked() const {
        for (const auto& p : ports)
            if (!p->core->finished()) return false;
        return true;
    }

    bool drained() const {
        for (const auto& p : ports)
            if (!p->closed && (!p->tx.empty() || !p->txReady.empty())) return false;
        return true;
    }

    void loop() {
        std::vector<pollfd> fds;
        std::vector<Port*> owners;
        for (;;) {
            if (stopWanted.load()) break;
            Us now = nowUs();
            Us next = now + 1'000'000;
            {
                std::lock_guard<std::mutex> lock(mutex);
                for (auto& p : ports) {
                    const Us due = followPlan(*p, now);
                    if (due != 0) next = std::min(next, due);
                    service(*p, now);
                }
                if (once && allFinishedLocked() && drained()) {
                    changed.notify_all();
                    break;
                }
                changed.notify_all();
                fds.clear();
                owners.clear();
                fds.push_back({wake[0], POLLIN, 0});
                owners.push_back(nullptr);
                for (auto& up : ports) {
                    Port& p = *up;
                    if (p.closed || !p.present) continue;
                    if (!p.lineOpen && now < p.recheckAt) {
                        next = std::min(next, p.recheckAt);
                        continue;
                    }
                    short events = 0;
                    if (p.rx.size() < kRxQueueCap) events |= POLLIN;
                    if (!p.txReady.empty()) events |= POLLOUT;
                    fds.push_back({p.pty->master(), events, 0});
                    owners.push_back(&p);
                    // A closed line that stops reporting a hang-up has been opened; look again
                    // soon, as an open may bring no byte at all.
                    if (!p.lineOpen) next = std::min(next, now + kHangupRecheckUs);
                    if (!p.rx.empty()) next = std::min(next, p.rx.front().due);
                    if (!p.tx.empty()) next = std::min(next, p.tx.front().due);
                    const std::int64_t timer = p.core->nextTimerMs();
                    if (timer >= 0) next = std::min(next, epoch + timer * 1000);
                }
            }
            const Us wait = std::max<Us>(0, next - now);
            int timeoutMs = static_cast<int>((wait + 999) / 1000);
            int n = ::poll(fds.data(), fds.size(), timeoutMs);
            if (n < 0 && errno != EINTR) break;
            if (n < 0) continue;
            if (fds[0].revents & POLLIN) {
                char drain[64];
                while (::read(wake[0], drain, sizeof drain) > 0) {
                }
            }
            now = nowUs();
            std::lock_guard<std::mutex> lock(mutex);
            for (std::size_t i = 1; i < fds.size(); ++i) {
                Port& p = *owners[i];
                const short re = fds[i].revents;
                if (re & POLLIN) {
                    readMaster(p, now);
                } else if (re & (POLLHUP | POLLERR)) {
                    hangUp(p, now);
                } else if (!p.lineOpen) {
                    opened_(p, now);
                }
                if (!p.closed && (re & POLLOUT)) flushTx(p, now);
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        const Us now = nowUs();
        for (auto& p : ports) {
            if (p->closed) continue;
            p->core->stopped(ms(now));
            afterCore(*p, now);
        }
        changed.notify_all();
    }
};

ModemSim::ModemSim() : impl_(std::make_unique<Impl>()) {}

ModemSim::~ModemSim() {
    stop();
}

void ModemSim::setLinkDir(const std::string& dir) {
    impl_->linkDir = dir;
}
void ModemSim::setOutDir(const std::string& dir) {
    impl_->outDir = dir;
}
void ModemSim::addPort(int com, const ModemPortOptions& options) {
    impl_->config[com] = options;
}
void ModemSim::setHotPlug(int com, const ModemHotPlug& plan) {
    impl_->hotPlugs[com] = plan;
}
void ModemSim::setStopWhenFinished(bool once) {
    impl_->once = once;
}

bool ModemSim::open() {
    Impl& d = *impl_;
    if (d.opened) return true;
    if (d.config.empty()) {
        error_ = "no ports to serve";
        return false;
    }
    if (pipe2(d.wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        error_ = "cannot make the wake-up pipe";
        return false;
    }
    // The folders are made as given, so a first run on a fresh machine needs no mkdir.
    for (const std::string& dir : {d.outDir, d.linkDir}) {
        if (dir.empty()) continue;
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            error_ = "cannot make " + dir + ": " + ec.message();
            return false;
        }
    }
    d.epoch = nowUs();
    for (const auto& [com, options] : d.config) {
        auto p = std::make_unique<Impl::Port>();
        p->com = com;
        p->pty = newTerminal();
        p->terminal = p->pty->slavePath();
        p->core = std::make_unique<LoaderCore>(com, options);
        if (const auto plan = d.hotPlugs.find(com); plan != d.hotPlugs.end()) {
            p->hotPlug = true;
            p->plan = plan->second;
            if (const auto first = p->plan.deviceOptions.find(0);
                first != p->plan.deviceOptions.end())
                p->core = std::make_unique<LoaderCore>(com, first->second);
        }
        if (!d.linkDir.empty()) {
            p->link = d.linkDir + "/COM" + std::to_string(com);
            ::unlink(p->link.c_str());
            if (symlink(p->pty->slavePath().c_str(), p->link.c_str()) != 0) {
                error_ = "cannot link " + p->link + ": " + std::strerror(errno);
                d.ports.push_back(std::move(p));
                stop();
                return false;
            }
        }
        d.ports.push_back(std::move(p));
    }
    d.opened = true;
    return true;
}

void ModemSim::run() {
    if (!open()) return;
    impl_->loop();
}

bool ModemSim::start() {
    if (!open()) return false;
    impl_->thread = std::thread([this] { impl_->loop(); });
    return true;
}

void ModemSim::requestStop() {
    impl_->stopWanted.store(true);
    requestWake();
}

void ModemSim::requestWake() {
    if (impl_->wake[1] >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(impl_->wake[1], &c, 1);
    }
}

void ModemSim::stop() {
    requestStop();
    if (impl_->thread.joinable()) impl_->thread.join();
    for (auto& p : impl_->ports) {
        if (!p->link.empty()) ::unlink(p->link.c_str());
        p->pty->closeMaster();
        p->closed = true;
    }
}

std::string ModemSim::slavePath(int com) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const auto& p : impl_->ports)
        if (p->com == com) return p->terminal;
    return {};
}

void ModemSim::unplug(int com) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto& p : impl_->ports)
        if (p->com == com) impl_->unplugLocked(*p);
}

void ModemSim::plug(int com, const ModemPortOptions& options) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (auto& p : impl_->ports)
            if (p->com == com) impl_->plugLocked(*p, options);
    }
    requestWake();
}

std::vector<ModemPortReport> ModemSim::deviceReports(int com) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const auto& p : impl_->ports) {
        if (p->com != com) continue;
        std::vector<ModemPortReport> all = p->pastDevices;
        all.push_back(impl_->reportOf(*p));
        return all;
    }
    return {};
}

ModemPortReport ModemSim::report(int com) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const auto& p : impl_->ports)
        if (p->com == com) return impl_->reportOf(*p);
    return {};
}

std::vector<std::uint8_t> ModemSim::flashImage(int com) const {
    return report(com).flash;
}
std::string ModemSim::exchangeLog(int com) const {
    return report(com).log;
}
int ModemSim::blocksAccepted(int com) const {
    return report(com).blocksAccepted;
}
int ModemSim::blocksRefused(int com) const {
    return report(com).blocksRefused;
}
std::vector<std::string> ModemSim::violations(int com) const {
    return report(com).violations;
}

bool ModemSim::waitAllFinished(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return !impl_->ports.empty() && impl_->allFinishedLocked();
    });
}
