#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display.h"

namespace {

// A TCP display that neither answers nor refuses within this time is left to the toolkit: a
// slow link is not proof that there is no server.
constexpr int kTcpAnswerMs = 3000;

const char* valueOf(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

enum class Probe { Reached, Unreached, Unknown };

class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Connects to a local stream socket and closes it again; abstract: the Linux abstract name
// (no file), as X servers offer beside the file.
bool reachesLocal(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0) return false;
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    return ::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

// One TCP address: Reached when it accepts, Unreached when it refuses, Unknown when it does
// neither in time.
Probe reachesTcpAddress(const addrinfo& a) {
    const Socket s(
        ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol));
    if (s.get() < 0) return Probe::Unknown;
    if (::connect(s.get(), a.ai_addr, a.ai_addrlen) == 0) return Probe::Reached;
    if (errno != EINPROGRESS) return Probe::Unreached;
    pollfd p{s.get(), POLLOUT, 0};
    int ready = 0;
    do {
        ready = ::poll(&p, 1, kTcpAnswerMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return Probe::Unknown;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return Probe::Unknown;
    return error == 0 ? Probe::Reached : Probe::Unreached;
}

Probe reachesTcp(const std::string& host, int port, std::string* why) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        *why = "no host " + host;
        return Probe::Unreached;
    }
    Probe result = Probe::Unreached;
    for (const addrinfo* a = found; a != nullptr && result != Probe::Reached; a = a->ai_next) {
        const Probe p = reachesTcpAddress(*a);
        if (p != Probe::Unreached) result = p;
    }
    ::freeaddrinfo(found);
    if (result == Probe::Unreached)
        *why = "no X server answers at " + host + ":" + std::to_string(port);
    return result;
}

// An X display name: [host]:number[.screen], the host empty or "unix" for this machine. Names
// of other forms are left to the toolkit.
Probe reachesX(const std::string& name, std::string* why) {
    const std::size_t colon = name.rfind(':');
    if (colon == std::string::npos || name.find('/') != std::string::npos) return Probe::Unknown;
    const std::string host = name.substr(0, colon);
    const std::string rest = name.substr(colon + 1);
    const std::size_t digits = rest.find_first_not_of("0123456789");
    const std::string number = rest.substr(0, digits);
    if (number.empty() || number.size() > 5 || (digits != std::string::npos && rest[digits] != '.'))
        return Probe::Unknown;
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + number;
        if (reachesLocal(path, true) || reachesLocal(path, false)) return Probe::Reached;
        *why = "no X server at " + path;
        return Probe::Unreached;
    }
    const int port = 6000 + std::atoi(number.c_str());
    if (port > 65535) return Probe::Unknown;
    return reachesTcp(host, port, why);
}

// A Wayland socket: the name as a path when it is absolute, else in XDG_RUNTIME_DIR.
Probe reachesWayland(const std::string& name, std::string* why) {
    std::string path = name;
    if (name[0] != '/') {
        const char* runtime = valueOf("XDG_RUNTIME_DIR");
        if (runtime == nullptr) {
            *why = "XDG_RUNTIME_DIR is not set";
            return Probe::Unreached;
        }
        path = std::string(runtime) + "/" + name;
    }
    if (reachesLocal(path, false)) return Probe::Reached;
    *why = "no Wayland compositor at " + path;
    return Probe::Unreached;
}

std::string headless(const char* program) {
    return std::string("; to run it headless: QT_QPA_PLATFORM=offscreen ") + program + "\n";
}

}  // namespace

std::string display_MissingLine(const char* program) {
    // A platform named by the user is the toolkit's to judge, whatever the display variables say.
    if (valueOf("QT_QPA_PLATFORM") != nullptr) return {};
    const char* x = valueOf("DISPLAY");
    const char* wayland = valueOf("WAYLAND_DISPLAY");
    if (x == nullptr && wayland == nullptr)
        return std::string(program) +
               ": no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set)" +
               headless(program);
    // A stale name (an SSH session or a terminal multiplexer that outlived its display) would
    // end in the toolkit's abort. Any display that answers is enough: the toolkit picks.
    std::vector<std::string> unreached;
    const struct {
        const char* variable;
        const char* value;
        Probe (*probe)(const std::string&, std::string*);
    } named[] = {{"DISPLAY", x, reachesX}, {"WAYLAND_DISPLAY", wayland, reachesWayland}};
    for (const auto& n : named) {
        if (n.value == nullptr) continue;
        std::string why;
        if (n.probe(n.value, &why) != Probe::Unreached) return {};
        unreached.push_back(std::string(n.variable) + "=" + n.value + " (" + why + ")");
    }
    std::string line = std::string(program) + ": cannot open the display " + unreached[0];
    if (unreached.size() > 1) line += " nor " + unreached[1];
    return line + headless(program);
}
