// The process snapshot services over /proc, pidfds and SIGKILL.
#include "process_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
// glibc 2.36 declares the pidfd wrappers without the C linkage block its other headers have, so
// C++ would look for mangled names; on a glibc that has the block, nesting it is harmless.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace procsnap {
namespace {

thread_local DWORD lastError = 0;

// Records errno as the last error and hands back the failure value given.
template <typename T>
T Fail(int error, T result) {
    lastError = static_cast<DWORD>(error);
    return result;
}

// Every handle this layer gives out points to one of these; the magic word lets CloseHandle
// and friends refuse pointers that are not ours instead of misreading them.
struct KernelObject {
    static constexpr std::uint32_t kMagic = 0x50534e50;
    std::uint32_t magic = kMagic;
    virtual ~KernelObject() { magic = 0; }
};

class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// One listed process. What names it beyond its id, which a newcomer may get after it ends: a
// pidfd opened while listing, or, where no more descriptors could be had, its start time.
struct ProcessInfo {
    DWORD pid;
    char name[MAX_PATH];
    int pidfd;                // -1: none
    std::uint64_t startTime;  // clock ticks after boot; used only without a pidfd
};

struct Snapshot;

// How OpenProcess makes sure it opens the process a snapshot listed.
struct Listed {
    int pidfd = -1;  // a duplicate, the caller's to close
    std::uint64_t startTime = 0;
    int error = 0;  // why the listed pidfd could not be duplicated
};

// The snapshots not yet closed. OpenProcess looks the pid up in them, so the process it opens
// is the one a snapshot listed and not a newcomer that got the same id since.
class LiveSnapshots {
  public:
    void add(const Snapshot* s) {
        std::lock_guard lock(mutex_);
        live_.push_back(s);
    }
    void remove(const Snapshot* s) {
        std::lock_guard lock(mutex_);
        live_.erase(std::remove(live_.begin(), live_.end(), s), live_.end());
    }
    // What the newest snapshot listing pid knows of it; false if none lists it.
    bool find(DWORD pid, Listed* out) const;

  private:
    mutable std::mutex mutex_;
    std::vector<const Snapshot*> live_;
};

LiveSnapshots& liveSnapshots() {
    static LiveSnapshots l;
    return l;
}

struct Snapshot : KernelObject {
    Snapshot() { liveSnapshots().add(this); }
    ~Snapshot() override {
        liveSnapshots().remove(this);
        for (const ProcessInfo& p : processes) {
            if (p.pidfd >= 0) ::close(p.pidfd);
        }
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    std::vector<ProcessInfo> processes;  // ascending pid
    std::size_t next = 0;
};

// A pidfd keeps naming the process that was opened even if its id is reused after it ends,
// so a later terminate can never hit a newcomer.
struct Process : KernelObject {
    explicit Process(int pidfd) : fd(pidfd) {}
    UniqueFd fd;
};

bool LiveSnapshots::find(DWORD pid, Listed* out) const {
    std::lock_guard lock(mutex_);
    for (auto s = live_.rbegin(); s != live_.rend(); ++s) {
        const auto& list = (*s)->processes;
        auto at = std::lower_bound(list.begin(), list.end(), pid,
                                   [](const ProcessInfo& p, DWORD id) { return p.pid < id; });
        if (at != list.end() && at->pid == pid) {
            out->pidfd = at->pidfd >= 0 ? ::fcntl(at->pidfd, F_DUPFD_CLOEXEC, 0) : -1;
            if (at->pidfd >= 0 && out->pidfd < 0) out->error = errno;
            out->startTime = at->startTime;
            return true;
        }
    }
    return false;
}

template <typename T>
T* AsObject(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    auto* object = static_cast<KernelObject*>(handle);
    if (object->magic != KernelObject::kMagic) return nullptr;
    return dynamic_cast<T*>(object);
}

bool ParsePid(const char* text, DWORD* pid) {
    DWORD value = 0;
    if (*text == '\0') return false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        if (value > (0xffffffffu - 9) / 10) return false;
        value = value * 10 + static_cast<DWORD>(*p - '0');
    }
    *pid = value;
    return true;
}

void CopyName(std::string_view name, char* out) {
    const std::size_t n = std::min(name.size(), static_cast<std::size_t>(MAX_PATH - 1));
    std::memcpy(out, name.data(), n);
    out[n] = '\0';
}

// The base name of the process's executable; false if its exe link cannot be read.
bool ExeName(int procFd, const char* pidText, char* out) {
    char link[64];
    std::snprintf(link, sizeof link, "%s/exe", pidText);
    char path[4096];
    const ssize_t n = ::readlinkat(procFd, link, path, sizeof path);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path) return false;
    std::string_view target(path, static_cast<std::size_t>(n));
    // The kernel marks a replaced or removed executable; the name it was started as is wanted.
    constexpr std::string_view kDeleted = " (deleted)";
    if (target.ends_with(kDeleted)) target.remove_suffix(kDeleted.size());
    const std::size_t slash = target.rfind('/');
    if (slash != std::string_view::npos) target.remove_prefix(slash + 1);
    if (target.empty()) return false;
    CopyName(target, out);
    return true;
}

// The fields of /proc/PID/stat that tell which process holds a pid and whether signals can
// reach it.
struct StatFields {
    std::uint64_t startTime = 0;  // field 22
    unsigned long flags = 0;      // field 9
};
constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD

bool ReadStat(int procFd, const char* pidText, StatFields* out) {
    char file[64];
    std::snprintf(file, sizeof file, "%s/stat", pidText);
    UniqueFd fd(::openat(procFd, file, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    char buf[1024];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    buf[n] = '\0';
    // The name in parentheses may hold blanks and parentheses itself: fields follow the last ')'.
    const char* p = std::strrchr(buf, ')');
    if (p == nullptr) return false;
    ++p;
    // Field 3 (the state) is the first after the name.
    for (int field = 3; field <= 22; ++field) {
        while (*p == ' ') ++p;
        if (*p == '\0') return false;
        if (field == 9) out->flags = std::strtoul(p, nullptr, 10);
        if (field == 22) out->startTime = std::strtoull(p, nullptr, 10);
        while (*p != ' ' && *p != '\0') ++p;
    }
    return true;
}

bool ReadStat(DWORD pid, StatFields* out) {
    UniqueFd procFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (procFd.get() < 0) return false;
    char pidText[16];
    std::snprintf(pidText, sizeof pidText, "%u", pid);
    return ReadStat(procFd.get(), pidText, out);
}

// A snapshot holds one descriptor per process; the soft limit (often 1024) is raised to the
// hard one so that a busy system still gets a pidfd for each.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The name the kernel keeps for the process (its comm); false if the process is gone.
bool KernelName(int procFd, const char* pidText, char* out) {
    char file[64];
    std::snprintf(file, sizeof file, "%s/comm", pidText);
    UniqueFd fd(::openat(procFd, file, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    char buf[64];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) return false;
    std::string_view name(buf, static_cast<std::size_t>(n));
    if (name.ends_with('\n')) name.remove_suffix(1);
    CopyName(name, out);
    return true;
}

BOOL Take(Snapshot* snapshot, PROCESSENTRY32* entry) {
    if (entry == nullptr || entry->dwSize < sizeof(PROCESSENTRY32)) return Fail(EINVAL, FALSE);
    if (snapshot->next >= snapshot->processes.size()) return Fail(ENOENT, FALSE);
    const ProcessInfo& info = snapshot->processes[snapshot->next++];
    const DWORD size = entry->dwSize;
    std::memset(entry, 0, sizeof(PROCESSENTRY32));
    entry->dwSize = size;
    entry->th32ProcessID = info.pid;
    std::memcpy(entry->szExeFile, info.name, sizeof entry->szExeFile);
    return TRUE;
}

struct Export {
    const char* name;
    FARPROC function;
};

// The functions a program may look up by name, as the system library would export them.
const Export kKernel32Exports[] = {
    {"CreateToolhelp32Snapshot", reinterpret_cast<FARPROC>(&CreateToolhelp32Snapshot)},
    {"Process32First", reinterpret_cast<FARPROC>(&Process32First)},
    {"Process32Next", reinterpret_cast<FARPROC>(&Process32Next)},
};

struct Module {
    const char* name;
    const Export* exports;
    std::size_t count;
};

const Module kModules[] = {
    {"KERNEL32.DLL", kKernel32Exports, std::size(kKernel32Exports)},
};

bool SameTextIgnoringCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
        if (up(*a) != up(*b)) return false;
    }
    return *a == *b;
}

}  // namespace

HMODULE GetModuleHandleA(const char* moduleName) {
    if (moduleName == nullptr) return Fail(EINVAL, HMODULE{nullptr});
    for (const Module& module : kModules) {
        if (SameTextIgnoringCase(module.name, moduleName)) {
            return const_cast<Module*>(&module);
        }
    }
    return Fail(ENOENT, HMODULE{nullptr});
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    if (module == nullptr || procName == nullptr) return Fail(EINVAL, FARPROC{nullptr});
    const auto* found = static_cast<const Module*>(module);
    for (std::size_t i = 0; i < found->count; ++i) {
        if (std::strcmp(found->exports[i].name, procName) == 0) return found->exports[i].function;
    }
    return Fail(ENOENT, FARPROC{nullptr});
}

const bool kFirstEntryIsIdle = false;

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD /*processId*/) {
    if (flags != TH32CS_SNAPPROCESS) return Fail(EINVAL, INVALID_HANDLE_VALUE);
    UniqueFd procFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (procFd.get() < 0) return Fail(errno, INVALID_HANDLE_VALUE);
    DIR* dir = ::fdopendir(::dup(procFd.get()));
    if (dir == nullptr) return Fail(errno, INVALID_HANDLE_VALUE);

    std::vector<DWORD> pids;
    errno = 0;
    while (const dirent* d = ::readdir(dir)) {
        DWORD pid = 0;
        if (ParsePid(d->d_name, &pid)) pids.push_back(pid);
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) return Fail(readError, INVALID_HANDLE_VALUE);
    std::sort(pids.begin(), pids.end());

    RaiseDescriptorLimit();
    auto snapshot = std::make_unique<Snapshot>();
    snapshot->processes.reserve(pids.size());
    for (DWORD pid : pids) {
        char pidText[16];
        std::snprintf(pidText, sizeof pidText, "%u", pid);
        ProcessInfo info{pid, {}, -1, 0};
        // A process that ended since the directory was read has no name; it is left out.
        // Should its id go to a newcomer right after the pidfd is opened, the pidfd still
        // names the ended one, so opening "it" later fails instead of killing the newcomer.
        info.pidfd = ::pidfd_open(static_cast<pid_t>(pid), 0);
        StatFields stat;
        if (info.pidfd < 0 && !ReadStat(procFd.get(), pidText, &stat)) continue;
        info.startTime = stat.startTime;
        if (!ExeName(procFd.get(), pidText, info.name) &&
            !KernelName(procFd.get(), pidText, info.name)) {
            if (info.pidfd >= 0) ::close(info.pidfd);
            continue;
        }
        snapshot->processes.push_back(info);
    }
    return snapshot.release();
}

BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry) {
    Snapshot* s = AsObject<Snapshot>(snapshot);
    if (s == nullptr) return Fail(EBADF, FALSE);
    s->next = 0;
    return Take(s, entry);
}

BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry) {
    Snapshot* s = AsObject<Snapshot>(snapshot);
    if (s == nullptr) return Fail(EBADF, FALSE);
    return Take(s, entry);
}

HANDLE OpenProcess(DWORD desiredAccess, BOOL /*inheritHandle*/, DWORD processId) {
    if (desiredAccess != PROCESS_TERMINATE || processId == 0 || processId > 0x7fffffffu) {
        return Fail(EINVAL, HANDLE{nullptr});
    }
    // The first process of the namespace ignores every signal it has no handler for, SIGKILL
    // included: it cannot be terminated, so it is not opened for that.
    if (processId == 1) return Fail(EPERM, HANDLE{nullptr});
    // The listed process itself where a snapshot lists this id, else whatever holds it now.
    Listed listed;
    const bool isListed = liveSnapshots().find(processId, &listed);
    if (listed.error != 0) return Fail(listed.error, HANDLE{nullptr});
    const int fd =
        listed.pidfd >= 0 ? listed.pidfd : ::pidfd_open(static_cast<pid_t>(processId), 0);
    if (fd < 0) return Fail(errno, HANDLE{nullptr});
    auto process = std::make_unique<Process>(fd);
    // Read after the pidfd is open and checked below while it still lives: if the process
    // named by the pidfd is alive after the read, the read was about that process.
    StatFields stat;
    if (!ReadStat(processId, &stat)) return Fail(ESRCH, HANDLE{nullptr});
    // Signal 0 only asks whether this program may signal the process; it fails with ESRCH
    // once the listed process has ended, whoever holds its id now.
    if (::pidfd_send_signal(fd, 0, nullptr, 0) != 0) {
        return Fail(errno, HANDLE{nullptr});
    }
    if (isListed && listed.pidfd < 0 && listed.startTime != stat.startTime) {
        return Fail(ESRCH, HANDLE{nullptr});  // the listed process ended; its id was reused
    }
    // Kernel threads take no signals: a kill would be reported but never happen.
    if (stat.flags & kKernelThreadFlag) return Fail(EPERM, HANDLE{nullptr});
    return process.release();
}

BOOL TerminateProcess(HANDLE process, UINT /*exitCode*/) {
    Process* p = AsObject<Process>(process);
    if (p == nullptr) return Fail(EBADF, FALSE);
    if (::pidfd_send_signal(p->fd.get(), SIGKILL, nullptr, 0) != 0) {
        return Fail(errno, FALSE);
    }
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    KernelObject* object = AsObject<KernelObject>(handle);
    if (object == nullptr) return Fail(EBADF, FALSE);
    delete object;
    return TRUE;
}

DWORD GetLastError() {
    return lastError;
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(::getpid());
}

char* CharUpperA(char* text) {
    for (char* p = text; *p != '\0'; ++p) {
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - ('a' - 'A'));
    }
    return text;
}

}  // namespace procsnap
