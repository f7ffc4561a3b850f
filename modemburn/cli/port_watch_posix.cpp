// Linux: inotify on every folder on the way from a slot's path to its node, each entry on the
// way watched by name. Entries made, removed or renamed count; attribute changes are not asked
// for at all.
#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "port_watch.h"

namespace {

constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr int kMaxLinks = 40;  // as the kernel follows at most

// The folder that holds an entry, and its name there.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

struct PortWatch::Impl {
    int fd = -1;
    std::vector<std::uint64_t> changes;
    // Per slot: the entries on the way to its node, as (watch of the folder, name).
    std::vector<std::set<std::pair<int, std::string>>> ways;

    ~Impl() {
        if (fd >= 0) ::close(fd);
    }

    // Counts what has come; true when some slot's count grew.
    bool collect() {
        if (fd < 0) return false;
        bool counted = false;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                counted |= count(*e);
            }
        }
        return counted;
    }

    bool count(const inotify_event& e) {
        bool counted = false;
        for (std::size_t slot = 0; slot < ways.size(); ++slot) {
            bool changed = false;
            if (e.mask & IN_Q_OVERFLOW) {
                // Changes were lost: any slot may have had one. A device seen twice is
                // recorded twice; one never seen gets no record at all.
                changed = true;
            } else if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                // A folder on the way went: so did what it held.
                for (const auto& entry : ways[slot]) changed |= entry.first == e.wd;
            } else if (e.len > 0) {
                changed = ways[slot].count({e.wd, std::string(e.name)}) > 0;
            }
            if (changed) {
                ++changes[slot];
                counted = true;
            }
        }
        return counted;
    }
};

PortWatch::PortWatch(std::size_t slots) : impl_(std::make_unique<Impl>()) {
    impl_->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    impl_->changes.assign(slots, 0);
    impl_->ways.resize(slots);
}

PortWatch::~PortWatch() = default;

bool PortWatch::counting() const {
    return impl_->fd >= 0;
}

void PortWatch::follow(std::size_t slot, const std::string& path) {
    Impl& d = *impl_;
    if (d.fd < 0 || slot >= d.ways.size()) return;
    auto& way = d.ways[slot];
    way.clear();
    std::string at = path;
    for (int hop = 0; hop <= kMaxLinks && !at.empty(); ++hop) {
        const auto [folder, name] = splitPath(at);
        // A folder already watched gives its watch again. One that cannot be watched leaves
        // the slot to what its looks show.
        const int wd = inotify_add_watch(d.fd, folder.c_str(), kFolderEvents);
        if (wd >= 0) way.insert({wd, name});
        char target[PATH_MAX];
        const ssize_t n = ::readlink(at.c_str(), target, sizeof target);
        if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) break;
        const std::string next(target, static_cast<std::size_t>(n));
        at = next[0] == '/' ? next : folder + "/" + next;
    }
}

void PortWatch::collect() {
    impl_->collect();
}

std::uint64_t PortWatch::changes(std::size_t slot) const {
    return slot < impl_->changes.size() ? impl_->changes[slot] : 0;
}

void PortWatch::wait(std::chrono::milliseconds timeout) {
    Impl& d = *impl_;
    if (d.fd < 0) {
        std::this_thread::sleep_for(timeout);
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return;
        pollfd p{d.fd, POLLIN, 0};
        // Entries of other names in a watched folder (/dev, /dev/pts) wake it too: they are
        // read and the wait goes on.
        if (::poll(&p, 1, static_cast<int>(left)) > 0 && d.collect()) return;
    }
}
