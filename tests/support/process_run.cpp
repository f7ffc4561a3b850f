/*
 * Forks a child whose standard input, output and error are pipes and feeds it the given input. It
 * then polls both output pipes until each reaches end of file, sending one signal if a deadline
 * passes first. Last, it reaps the child to record exit code, ending signal and elapsed time.
 */
#include "process_run.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

ProcessRun runProcess(const std::string& program, const std::vector<std::string>& args,
                      const ProcessOptions& options) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // After dup2 only descriptors 0, 1 and 2 hold the pipes in the child, so the program
        // inherits no stray ends.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        for (const auto& e : options.env) putenv(const_cast<char*>(e.c_str()));
        if (options.inChild) options.inChild();
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails, so the run reports exit code 127.
        _exit(127);
    }
    if (options.started) options.started(pid);
    // The parent must drop its copies of the child's ends; with out[1] or err[1] still open here,
    // reads would never see end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Small inputs only: they fit the pipe.
    if (!options.input.empty()) (void)!write(in[1], options.input.data(), options.input.size());
    // Closing the write end gives the child end of file on standard input.
    close(in[1]);

    ProcessRun run;
    // Starts true when no interrupt is asked, so poll waits without a timeout.
    bool interrupted = options.interruptAfterMs <= 0;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buf[4096];
    while (open > 0) {
        int waitMs = -1;
        if (!interrupted) {
            auto left =
                options.interruptAfterMs - std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count();
            // The signal is sent once, then the loop polls again with no timeout. With 500 ms
            // asked and 200 ms gone, poll waits the remaining 300 ms.
            if (left <= 0) {
                kill(pid, options.interruptSignal);  // our own child
                interrupted = true;
                continue;
            }
            waitMs = static_cast<int>(left);
        }
        int n = poll(fds, 2, waitMs);
        // A failed poll, such as one cut short by a signal, is simply retried.
        if (n < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(got));
            } else {
                // A read of zero or an error ends that stream; the loop ends once both have ended.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // Only reaped after both pipes close.
    waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count() /
                  1000.0;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return run;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
