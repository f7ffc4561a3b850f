// Whether the windows find a display they can open: the named displays are tried, X on its
// local socket (abstract or file) or over TCP, Wayland in XDG_RUNTIME_DIR, against real
// listening sockets of this test and numbers nothing listens on.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include "display.h"

namespace {

namespace fs = std::filesystem;

// A listening socket that lives as long as the object; fd < 0 when it could not be made.
class Listener {
  public:
    Listener() = default;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A local socket; abstract: the Linux abstract name.
    bool local(const std::string& path, bool abstract) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;
        std::memcpy(a.sun_path + offset, path.data(), path.size());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
        return bindAndListen(reinterpret_cast<const sockaddr*>(&a), length);
    }
    bool tcp(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        return bindAndListen(reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }

  private:
    bool bindAndListen(const sockaddr* a, socklen_t length) {
        if (fd_ >= 0 && ::bind(fd_, a, length) == 0 && ::listen(fd_, 4) == 0) return true;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return false;
    }
    int fd_ = -1;
};

std::string xPath(int number) {
    return "/tmp/.X11-unix/X" + std::to_string(number);
}

// A display number nothing answers on, locally or on the loopback's TCP port: its abstract name
// is taken here (and let go again) and no file of that name exists.
int freeDisplayNumber() {
    for (int n = 4271; n < 4400; ++n) {
        Listener probe, port;
        if (!fs::exists(xPath(n)) && probe.local(xPath(n), true) && port.tcp(6000 + n)) return n;
    }
    return -1;
}

class Display : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name :
             {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
            unsetenv(name);
        number_ = freeDisplayNumber();
        ASSERT_GE(number_, 0);
        char pattern[] = "/tmp/display-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtime_ = pattern;
    }
    void TearDown() override {
        for (const char* name :
             {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
            unsetenv(name);
        if (!runtime_.empty()) fs::remove_all(runtime_);
    }
    std::string headless() const { return "; to run it headless: QT_QPA_PLATFORM=offscreen win\n"; }
    std::string display() const { return ":" + std::to_string(number_); }

    int number_ = -1;
    fs::path runtime_;
};

TEST_F(Display, NoneNamedSaysSo) {
    EXPECT_EQ(display_MissingLine("win"),
              "win: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set)" +
                  headless());
}

TEST_F(Display, AnXDisplayNothingAnswersOnIsNamed) {
    for (const std::string& name : {display(), display() + ".0", "unix" + display()}) {
        SCOPED_TRACE(name);
        setenv("DISPLAY", name.c_str(), 1);
        EXPECT_EQ(display_MissingLine("win"), "win: cannot open the display DISPLAY=" + name +
                                                  " (no X server at " + xPath(number_) + ")" +
                                                  headless());
    }
    const std::string tcp = "127.0.0.1" + display() + ".0";
    setenv("DISPLAY", tcp.c_str(), 1);
    EXPECT_EQ(display_MissingLine("win"), "win: cannot open the display DISPLAY=" + tcp +
                                              " (no X server answers at 127.0.0.1:" +
                                              std::to_string(6000 + number_) + ")" + headless());
}

TEST_F(Display, AnXDisplayThatAnswersIsLeftToTheToolkit) {
    setenv("DISPLAY", display().c_str(), 1);
    {
        Listener server;
        ASSERT_TRUE(server.local(xPath(number_), true));
        EXPECT_EQ(display_MissingLine("win"), "");
    }
    const std::string tcp = "127.0.0.1" + display();
    setenv("DISPLAY", tcp.c_str(), 1);
    Listener server;
    ASSERT_TRUE(server.tcp(6000 + number_));
    EXPECT_EQ(display_MissingLine("win"), "");
}

TEST_F(Display, AWaylandSocketIsLookedForInTheRuntimeFolder) {
    setenv("WAYLAND_DISPLAY", "wayland-9", 1);
    EXPECT_EQ(
        display_MissingLine("win"),
        "win: cannot open the display WAYLAND_DISPLAY=wayland-9 (XDG_RUNTIME_DIR is not set)" +
            headless());
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    const std::string socket = (runtime_ / "wayland-9").string();
    EXPECT_EQ(display_MissingLine("win"),
              "win: cannot open the display WAYLAND_DISPLAY=wayland-9 (no Wayland compositor at " +
                  socket + ")" + headless());
    Listener compositor;
    ASSERT_TRUE(compositor.local(socket, false));
    EXPECT_EQ(display_MissingLine("win"), "");
    // Named by its full path, the runtime folder plays no part.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    EXPECT_EQ(display_MissingLine("win"), "");
}

TEST_F(Display, OneDisplayThatAnswersIsEnough) {
    setenv("DISPLAY", display().c_str(), 1);
    setenv("WAYLAND_DISPLAY", "wayland-9", 1);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    const std::string socket = (runtime_ / "wayland-9").string();
    EXPECT_EQ(display_MissingLine("win"), "win: cannot open the display DISPLAY=" + display() +
                                              " (no X server at " + xPath(number_) +
                                              ") nor WAYLAND_DISPLAY=wayland-9 (no Wayland "
                                              "compositor at " +
                                              socket + ")" + headless());
    Listener compositor;
    ASSERT_TRUE(compositor.local(socket, false));
    EXPECT_EQ(display_MissingLine("win"), "");
}

// A platform the user named is the toolkit's to judge, however stale the display names are.
TEST_F(Display, ANamedPlatformSkipsTheProbe) {
    setenv("DISPLAY", display().c_str(), 1);
    setenv("WAYLAND_DISPLAY", "wayland-9", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_EQ(display_MissingLine("win"), "");
}

}  // namespace
