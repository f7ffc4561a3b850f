// A COM port that exists but that the test's user may not open for reading and writing, as a
// serial device of the dialout group is for a user outside that group.
//
// Root may open anything, so under root a test takes the rights of nobody: in its own process for
// the lifetime of a DeniedComPort::AsNobody, and for a program it starts through commandPrefix().
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

class DeniedComPort {
  public:
    static constexpr uid_t kNobody = 65534;

    // Makes <temporary folder>/COM<number>, readable and writable by its owner only.
    explicit DeniedComPort(int number) {
        char dir[] = "/tmp/denied_port.XXXXXX";
        if (::mkdtemp(dir) == nullptr) return;
        dir_ = dir;
        ::chmod(dir, 0755);
        path_ = dir_ + "/COM" + std::to_string(number);
        int fd = ::open(path_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        if (::geteuid() != 0) ::chmod(path_.c_str(), 0);  // the owner may not open it either
    }
    ~DeniedComPort() {
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    DeniedComPort(const DeniedComPort&) = delete;
    DeniedComPort& operator=(const DeniedComPort&) = delete;

    const std::string& dir() const { return dir_; }
    const std::string& path() const { return path_; }

    // Put before a shell command: runs it without rights on the port.
    static std::string commandPrefix() {
        return ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    }

    // This process's effective user is nobody while one lives (under root; else nothing changes).
    class AsNobody {
      public:
        AsNobody() : wasRoot_(::geteuid() == 0) {
            if (wasRoot_ && ::seteuid(kNobody) != 0) wasRoot_ = false;
        }
        ~AsNobody() {
            if (wasRoot_ && ::seteuid(0) != 0) ::abort();  // a test must not go on as nobody
        }
        AsNobody(const AsNobody&) = delete;
        AsNobody& operator=(const AsNobody&) = delete;

      private:
        bool wasRoot_;
    };

  private:
    std::string dir_;
    std::string path_;
};
