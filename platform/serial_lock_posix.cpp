#include "serial_lock_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr const char* kDefaultFolder = "/run/lock";

std::mutex folderMutex;
std::string& folderSetting() {
    static std::string folder = kDefaultFolder;
    return folder;
}

std::string folder() {
    std::lock_guard<std::mutex> hold(folderMutex);
    return folderSetting();
}

// Signal 0 only checks that the process exists; EPERM means it exists under another user, so it
// still counts as alive.
bool alive(int pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The PID a lock file holds: > 0, 0 when the file holds no number, -1 when there is no file.
int pidInFile(const std::string& path) {
    // O_NOFOLLOW makes a symbolic link at the lock path fail to open. Any failure other than
    // ENOENT reads as 0, a file naming no process.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? -1 : 0;
    char text[32] = {};
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    char* end = nullptr;
    long pid = std::strtol(text, &end, 10);
    // Example: the text "      1234\n" gives 1234, because strtol skips the leading spaces and
    // stops at the newline. Values above the bound give 0.
    if (end == text || pid <= 0 || pid > 0x3FFFFFFF) return 0;
    return static_cast<int>(pid);
}

// Writes our lock file aside under a name of our own. False when the folder takes no file.
bool writeAside(const std::string& path) {
    // O_EXCL fails when the name already exists, which is why the caller unlinks any leftover
    // aside file first.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    char text[16];
    // PID 1234 becomes six spaces, "1234" and a newline: 11 bytes, which fit the 16-byte buffer.
    int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    bool whole = ::write(fd, text, static_cast<size_t>(n)) == n;
    ::close(fd);
    if (!whole) ::unlink(path.c_str());
    return whole;
}

}  // namespace

void serialLock_SetFolder(const char* newFolder) {
    std::lock_guard<std::mutex> hold(folderMutex);
    folderSetting() = newFolder != nullptr ? newFolder : kDefaultFolder;
}

std::string serialLock_PathFor(const char* devicePath) {
    std::string device = devicePath != nullptr ? devicePath : "";
    // When realpath fails, for example because the device is missing, the path is used as given.
    if (char* real = ::realpath(device.c_str(), nullptr)) {
        device = real;
        std::free(real);
    }
    const std::size_t slash = device.rfind('/');
    const std::string name = slash == std::string::npos ? device : device.substr(slash + 1);
    return folder() + "/LCK.." + name;
}

int serialLock_Holder(const std::string& lockPath) {
    int pid = pidInFile(lockPath);
    // This turns pidInFile's codes around: no file (-1) becomes 0, and an unreadable file (0)
    // becomes -1. This process's own PID counts as no holder.
    if (pid < 0) return 0;
    if (pid == 0) return -1;
    return pid != ::getpid() && alive(pid) ? pid : 0;
}

LockOutcome serialLock_Take(const std::string& lockPath, int* holderPid) {
    *holderPid = 0;
    const std::string aside = lockPath + "." + std::to_string(::getpid());
    ::unlink(aside.c_str());  // left by an earlier run of a process with our PID
    const bool written = writeAside(aside);
    // Twice at most: once more after removing a stale file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // link fails when a lock file already exists, so at most one process can put its file in
        // place.
        if (written && ::link(aside.c_str(), lockPath.c_str()) == 0) {
            ::unlink(aside.c_str());
            return LockOutcome::Taken;
        }
        // A file in a foreign format (-1) also counts as held, and is reported with holderPid 0.
        const int holder = serialLock_Holder(lockPath);
        if (holder != 0) {
            if (written) ::unlink(aside.c_str());
            *holderPid = holder > 0 ? holder : 0;
            return LockOutcome::Held;
        }
        // Without an aside file the link can never succeed, so a free lock ends as NotWritable.
        if (!written) return LockOutcome::NotWritable;
        // After a stale file is removed, the next pass links again; if another process linked in
        // between, that pass reports Held.
        if (::unlink(lockPath.c_str()) != 0 && errno != ENOENT)
            break;  // stale, yet not ours to remove
    }
    ::unlink(aside.c_str());
    return LockOutcome::NotWritable;
}

void serialLock_Release(const std::string& lockPath) {
    // Checking the PID first keeps us from deleting a lock file that another process took after
    // ours was gone.
    if (pidInFile(lockPath) == ::getpid()) ::unlink(lockPath.c_str());
}

int serialLock_FlockHolder(const char* devicePath) {
    struct stat st {};
    if (::stat(devicePath, &st) != 0) return 0;
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) return 0;
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF"; a waiter's line has "->" before its kind.
    char line[256];
    int holder = 0;
    while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16] = {};
        int pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        // Lines with "->" are waiting requests, so only granted locks can name a holder.
        if (std::strstr(line, "->") != nullptr) continue;
        // Reads the lock kind, the PID, the device major and minor in hex, and the inode. Lines
        // without all five fields are skipped.
        if (std::sscanf(line, "%*d: %15s %*s %*s %d %x:%x:%lu", kind, &pid, &major, &minor,
                        &inode) != 5)
            continue;
        if (std::strcmp(kind, "FLOCK") == 0 && major == ::major(st.st_dev) &&
            minor == ::minor(st.st_dev) && inode == st.st_ino)
            holder = pid;
    }
    std::fclose(locks);
    return holder;
}

namespace {

bool isNumber(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

enum class Holds { Yes, No, Unknown };

// Whether one of the process's descriptors is the character device rdev. Unknown when the
// process is not ours to look into.
Holds holdsDevice(const std::string& fdFolder, dev_t rdev) {
    DIR* fds = ::opendir(fdFolder.c_str());
    if (fds == nullptr) return errno == ENOENT ? Holds::No : Holds::Unknown;  // ENOENT: ended
    Holds holds = Holds::No;
    while (holds == Holds::No) {
        const dirent* e = ::readdir(fds);
        if (e == nullptr) break;
        if (!isNumber(e->d_name)) continue;
        struct stat st {};
        const std::string fd = fdFolder + "/" + e->d_name;
        if (::stat(fd.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev)
            holds = Holds::Yes;
    }
    ::closedir(fds);
    return holds;
}

}  // namespace

int serialLock_OpenerPid(const char* devicePath) {
    struct stat device {};
    if (devicePath == nullptr || ::stat(devicePath, &device) != 0 || !S_ISCHR(device.st_mode))
        return -1;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return -1;
    const int self = static_cast<int>(::getpid());
    int opener = 0;
    // Unknown sets -1 but does not stop the scan; only a Yes does, so a process seen later holding
    // the device wins over -1.
    while (opener <= 0) {
        const dirent* e = ::readdir(proc);
        if (e == nullptr) break;
        if (!isNumber(e->d_name)) continue;
        const int pid = std::atoi(e->d_name);
        if (pid == self) continue;
        const Holds holds = holdsDevice(std::string("/proc/") + e->d_name + "/fd", device.st_rdev);
        if (holds == Holds::Yes) opener = pid;
        if (holds == Holds::Unknown) opener = -1;  // go on: a later process may be seen holding it
    }
    ::closedir(proc);
    return opener;
}

bool serialLock_ProgramName(int pid, char* out, std::size_t capacity) {
    if (capacity == 0) return false;
    out[0] = '\0';
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/comm", pid);
    std::FILE* f = std::fopen(path, "re");
    if (f == nullptr) return false;
    bool read = std::fgets(out, static_cast<int>(capacity), f) != nullptr;
    std::fclose(f);
    if (!read) {
        out[0] = '\0';
        return false;
    }
    // comm ends in a newline, which is cut off here; a name cut short by the capacity has none to
    // cut.
    out[std::strcspn(out, "\n")] = '\0';
    return out[0] != '\0';
}
