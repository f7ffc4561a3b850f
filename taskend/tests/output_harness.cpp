// Runs a command with its standard output on a pipe of one page and, once the pipe is nearly
// full (the command is about to block writing to it), takes the output away as a user's session
// would:
//   shell-killed  the command runs under a "shell": a session leader whose controlling terminal
//                 is a fresh pseudo-terminal. The shell is killed, so the kernel hangs up the
//                 terminal's foreground processes, the command among them; the pipe is read on.
//   reader-gone   the pipe's read end is closed, as when the reader of the output is killed.
// Usage: output_harness MODE OUTFILE COMMAND [ARGUMENT...]
// Writes what it read to OUTFILE and exits with the command's status as a shell gives it
// (128 + the signal for a command that a signal ended); 2 on a usage or set-up failure.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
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

// Waits until the pipe holds more than kPipeBytes - kRoomLeftWhenFull bytes; false if a child
// ended first or 20 s passed.
bool WaitUntilNearlyFull(int readFd) {
    for (int i = 0; i < 20000; ++i) {
        int queued = 0;
        if (::ioctl(readFd, FIONREAD, &queued) == 0 && queued > kPipeBytes - kRoomLeftWhenFull)
            return true;
        siginfo_t ended{};
        if (::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0)
            return false;
        ::usleep(1000);
    }
    return false;
}

[[noreturn]] void Exec(char** command, int outFd) {
    ::dup2(outFd, STDOUT_FILENO);
    ::execv(command[0], command);
    _exit(127);
}

// The shell: leads a new session with a pseudo-terminal as its controlling terminal, starts the
// command in its own (the foreground) process group and waits to be killed.
[[noreturn]] void Shell(char** command, int outFd) {
    ::setsid();
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) _exit(2);
    const int terminal = ::open(::ptsname(master), O_RDWR);  // becomes the controlling terminal
    if (terminal < 0) _exit(2);
    if (::fork() == 0) {
        ::dup2(terminal, STDIN_FILENO);
        Exec(command, outFd);
    }
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s shell-killed|reader-gone OUTFILE COMMAND [ARGUMENT...]\n",
                     argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    char** command = argv + 3;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETPIPE_SZ, kPipeBytes) < 0) {
        std::perror("pipe");
        return 2;
    }
    // The command outlives the shell: as the subreaper this process still collects its status.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const bool underShell = mode == "shell-killed";
    const pid_t child = ::fork();
    if (child == 0) {
        if (underShell) Shell(command, fds[1]);
        Exec(command, fds[1]);
    }
    ::close(fds[1]);
    if (!WaitUntilNearlyFull(fds[0])) {
        std::fprintf(stderr, "output_harness: the command never filled its output\n");
        return 2;
    }
    FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return 2;
    if (underShell) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
            std::fwrite(buf, 1, static_cast<std::size_t>(n), out);
    }
    ::close(fds[0]);  // reader-gone: at once, unread
    std::fclose(out);
    // The one child left is the command.
    int status = 0;
    if (::waitpid(-1, &status, 0) < 0) return 2;
    return ShellStatus(status);
}
