// Child processes, file limits and folders for the update benchmarks, over POSIX.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "bench_run.h"

namespace {

using Clock = std::chrono::steady_clock;

// Pointers into the strings of argv, ending in nullptr for exec. They stay valid only while argv
// lives unchanged.
std::vector<char*> argvOf(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// 2 s and 500000 µs give 2.5.
double secondsOf(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

// A failed fork leaves started false. A failed exec counts as started, with exit code 127.
ProgramRun bench_Run(const std::vector<std::string>& argv, const std::string& outputPath) {
    std::vector<char*> args = argvOf(argv);
    ProgramRun run;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        const char* out = outputPath.empty() ? "/dev/null" : outputPath.c_str();
        // The output file is truncated on each run, and stdout and stderr share it.
        const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        // execv does no PATH search, so argv[0] must be a path to the program.
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // Waits again only when a signal interrupts wait4.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.started = true;
    // A child killed by a signal reports 128 plus the signal number: SIGTERM (15) gives 143.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.cpuSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
    run.peakKiB = usage.ru_maxrss;  // KiB on Linux
    return run;
}

SimProcess::~SimProcess() {
    waitExit(0);
}

bool SimProcess::start(const std::string& program, const std::string& dir,
                       const std::vector<std::string>& arguments, std::string* error) {
    // Both folders are set before anything can fail, so comDir and flashPath give these paths even
    // after a failed start.
    comDir_ = dir + "/com";
    outDir_ = dir + "/out";
    std::filesystem::create_directories(comDir_);
    std::vector<std::string> argv{program, "--dir", comDir_, "--out", outDir_, "--once"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args = argvOf(argv);
    int ready[2];
    // O_CLOEXEC keeps the pipe out of the child's exec, except for the dup2 copy on stdout, since
    // dup2 clears that flag.
    if (pipe2(ready, O_CLOEXEC) != 0) {
        *error = "no pipe";
        return false;
    }
    pid_ = fork();
    if (pid_ < 0) {
        *error = "cannot fork";
        return false;
    }
    if (pid_ == 0) {
        dup2(ready[1], STDOUT_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    // With its own write end closed, the parent's read returns 0 once the child exits or closes
    // stdout, which ends the wait early.
    close(ready[1]);
    // The emulator prints "ready" once every link exists.
    std::string said;
    const auto end = Clock::now() + std::chrono::seconds(60);
    // Text gathers across reads, since "ready" may arrive split. Each poll waits at most 1 s, so
    // the 60 s limit is checked.
    while (said.find("ready") == std::string::npos && Clock::now() < end) {
        pollfd p{ready[0], POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        char buf[256];
        const ssize_t n = read(ready[0], buf, sizeof buf);
        if (n <= 0) break;
        said.append(buf, static_cast<std::size_t>(n));
    }
    close(ready[0]);
    if (said.find("ready") == std::string::npos) {
        *error = "modemsim did not get ready: " + said;
        // A zero timeout sends SIGTERM at once and reaps the child.
        waitExit(0);
        return false;
    }
    return true;
}

// Polls with WNOHANG every 20 ms until the child exits or timeoutMs passes, then sends SIGTERM and
// waits. Returns true only when the child exited by itself. Usage is recorded either way, and pid_
// = -1 makes later calls, such as the destructor's, return at once.
bool SimProcess::waitExit(int timeoutMs) {
    if (pid_ <= 0) return true;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t r = wait4(pid_, &status, WNOHANG, &usage);
        // A wait4 error other than EINTR also ends the wait, just as an exit does.
        if (r == pid_ || (r < 0 && errno != EINTR)) {
            cpuSeconds_ = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
            peakKiB_ = usage.ru_maxrss;
            pid_ = -1;
            return true;
        }
        if (Clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGTERM);
    while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    cpuSeconds_ = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
    peakKiB_ = usage.ru_maxrss;
    pid_ = -1;
    return false;
}

std::string SimProcess::flashPath(int com) const {
    return outDir_ + "/COM" + std::to_string(com) + ".bin";
}

long bench_RaiseFileLimit() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) return -1;
    // The limit is only ever raised. Reading it back means the return value is the limit in force
    // even if setrlimit failed.
    if (files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    return static_cast<long>(files.rlim_cur);
}

std::string bench_TempDir(const char* tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / tag).string() + ".XXXXXX";
    // mkdtemp replaces the six X's in place and creates the folder. An empty string means it
    // failed.
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

std::vector<std::uint8_t> bench_ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string bench_ProgramDir() {
    char self[PATH_MAX];
    // readlink adds no terminator, so the string is built from its n bytes. /proc/self/exe links
    // to the running program on Linux.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // Falls back to the current folder when the link cannot be read.
    if (n <= 0) return ".";
    return std::filesystem::path(std::string(self, static_cast<std::size_t>(n)))
        .parent_path()
        .string();
}
