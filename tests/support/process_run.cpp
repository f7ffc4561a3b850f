#include "process_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// In the child: only calls that are safe after fork in a process with threads (the argument
// vector is built before the fork).
[[noreturn]] void execProgram(const std::string& program, const std::vector<char*>& argv,
                              const ProcessOptions& options) {
    for (const auto& e : options.env) putenv(const_cast<char*>(e.c_str()));
    if (options.inChild) options.inChild();
    execv(program.c_str(), argv.data());
    _exit(127);
}

int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

ProcessRun runProcess(const std::string& program, const std::vector<std::string>& args,
                      const ProcessOptions& options) {
    const bool onTerminal = options.terminalRows > 0;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    int master = -1;
    const auto start = Clock::now();
    pid_t pid = -1;
    if (onTerminal) {
        struct winsize size {};
        size.ws_row = static_cast<unsigned short>(options.terminalRows);
        size.ws_col = static_cast<unsigned short>(options.terminalColumns);
        pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) execProgram(program, argv, options);
        if (pid < 0) return {};
        // Small inputs only: they fit the terminal's buffer.
        if (!options.input.empty())
            (void)!write(master, options.input.data(), options.input.size());
    } else {
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            execProgram(program, argv, options);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        // Small inputs only: they fit the pipe.
        if (!options.input.empty()) (void)!write(in[1], options.input.data(), options.input.size());
        close(in[1]);
    }
    if (options.started) options.started(pid);
    const ProcessControl control{pid, master};
    if (options.onStart) options.onStart(control);

    ProcessRun run;
    bool interrupted = options.interruptAfterMs <= 0;
    bool killed = false;
    pollfd fds[2] = {{onTerminal ? master : out[0], POLLIN, 0},
                     {onTerminal ? -1 : err[0], POLLIN, 0}};
    int open = onTerminal ? 1 : 2;
    char buf[4096];
    while (open > 0) {
        int waitMs = -1;
        const auto untilMs = [&](int64_t at) {
            const int64_t left = at - msSince(start);
            return static_cast<int>(left < 0 ? 0 : left);
        };
        if (!interrupted) waitMs = untilMs(options.interruptAfterMs);
        if (options.limitSeconds > 0 && !killed) {
            const int limitMs = untilMs(int64_t{options.limitSeconds} * 1000);
            waitMs = waitMs < 0 ? limitMs : std::min(waitMs, limitMs);
        }
        if (!interrupted && msSince(start) >= options.interruptAfterMs) {
            kill(pid, options.interruptSignal);  // our own child
            interrupted = true;
            continue;
        }
        if (options.limitSeconds > 0 && !killed && msSince(start) >= options.limitSeconds * 1000) {
            kill(pid, SIGKILL);  // our own child, hanging
            killed = true;
            continue;
        }
        const int n = poll(fds, 2, waitMs);
        if (n < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            bool closeIt =
                got <= 0;  // a terminal gives EIO once the program and its children are gone
            if (got > 0) {
                std::string& text = i == 0 ? run.out : run.err;
                text.append(buf, static_cast<size_t>(got));
                if (i == 0 && options.onOutput &&
                    options.onOutput(run.out, control) == OutputStep::Close)
                    closeIt = true;
            }
            if (closeIt) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // Output closed early: a program that hangs still ends at the limit.
    while (options.limitSeconds > 0 && !killed && waitpid(pid, &status, WNOHANG) == 0) {
        if (msSince(start) >= options.limitSeconds * 1000) {
            kill(pid, SIGKILL);  // our own child
            killed = true;
        } else {
            poll(nullptr, 0, 10);
        }
    }
    if (options.limitSeconds <= 0 || killed) waitpid(pid, &status, 0);
    run.seconds = static_cast<double>(msSince(start)) / 1000.0;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return run;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
