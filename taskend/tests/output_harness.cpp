// Runs a command with its standard output on a pipe of one page and, once the pipe is nearly
// full (the command is about to block writing to it), takes the output away as a user's session
// would:
//   hup          sends the command SIGHUP, as the kernel does when its controlling shell is
//                killed, then goes on reading
//   reader-gone  closes the pipe's read end, as when the reader of the output is killed
// Usage: output_harness MODE OUTFILE COMMAND [ARGUMENT...]
// Writes what it read to OUTFILE and exits with the command's status as a shell gives it
// (128 + the signal for a command that a signal ended); 2 on a usage or set-up failure.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kPipeBytes = 4096;
// A message of the command is longer than this, so with less room left its next write blocks.
constexpr int kRoomLeftWhenFull = 200;

int ShellStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits until the pipe holds more than kPipeBytes - kRoomLeftWhenFull bytes; false if the
// command ended first or 20 s passed.
bool WaitUntilNearlyFull(int readFd, pid_t child) {
    for (int i = 0; i < 20000; ++i) {
        int queued = 0;
        if (::ioctl(readFd, FIONREAD, &queued) == 0 && queued > kPipeBytes - kRoomLeftWhenFull)
            return true;
        siginfo_t ended{};
        if (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            ended.si_pid != 0)
            return false;
        ::usleep(1000);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s hup|reader-gone OUTFILE COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETPIPE_SZ, kPipeBytes) < 0) {
        std::perror("pipe");
        return 2;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::execv(argv[3], argv + 3);
        _exit(127);
    }
    ::close(fds[1]);
    if (!WaitUntilNearlyFull(fds[0], child)) {
        std::fprintf(stderr, "output_harness: the command never filled its output\n");
        return 2;
    }
    FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return 2;
    if (mode == "hup") {
        ::kill(child, SIGHUP);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
            std::fwrite(buf, 1, static_cast<std::size_t>(n), out);
    }
    ::close(fds[0]);  // reader-gone: at once, unread
    std::fclose(out);
    int status = 0;
    ::waitpid(child, &status, 0);
    return ShellStatus(status);
}
