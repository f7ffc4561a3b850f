// taskend's terminate walk in this process, with the one thing real processes cannot be made to
// do on demand: right after the snapshot, before the listed process is opened, it ends and a
// newcomer of the same name gets its process id, as happens when ids wrap around.
// Usage: reuse_probe TARGET SEARCH   (TARGET: a copy of the sleeping target under the name
// searched for). Prints the walk's output, a newline, then "newcomer alive" or
// "newcomer killed". Must run as root as the first process's child in a private PID namespace
// (it sets the namespace's next process id); exits 2 when the id could not be reused.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "taskend.h"

namespace {

const char* gTarget = nullptr;
pid_t gListed = 0;
pid_t gNewcomer = 0;

// Starts the target and returns once it runs under its own name.
pid_t StartTarget(const std::string& ready) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(gTarget, gTarget, ready.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    while (::access(ready.c_str(), F_OK) != 0) ::usleep(1000);
    return pid;
}

// A kill takes effect a little after it is sent: a process sent one has ended within a second.
bool StillRunsAfterOneSecond(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) != 0) return false;
        ::usleep(10000);
    }
    return true;
}

procsnap::HANDLE SwapThenOpen(procsnap::DWORD access, procsnap::BOOL inherit,
                              procsnap::DWORD processId) {
    if (static_cast<pid_t>(processId) == gListed && gNewcomer == 0) {
        ::kill(gListed, SIGKILL);
        ::waitpid(gListed, nullptr, 0);
        ::usleep(50000);  // a later start, by several clock ticks
        if (FILE* next = std::fopen("/proc/sys/kernel/ns_last_pid", "w")) {
            std::fprintf(next, "%d", gListed - 1);
            std::fclose(next);
        }
        gNewcomer = StartTarget("./newcomer.ready");
        if (gNewcomer != gListed) {
            std::fprintf(stderr, "reuse_probe: the newcomer got %d, not %d\n", gNewcomer, gListed);
            ::kill(gNewcomer, SIGKILL);
            _exit(2);
        }
    }
    return taskend_SystemServices().openProcess(access, inherit, processId);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    gTarget = argv[1];
    gListed = StartTarget("./listed.ready");
    TaskendServices services = taskend_SystemServices();
    services.openProcess = &SwapThenOpen;
    char name[] = "taskend";
    char* walk[] = {name, argv[2], nullptr};
    taskend_Run(2, walk, stdout, stderr, services);
    std::fflush(stdout);
    const bool alive = gNewcomer != 0 && StillRunsAfterOneSecond(gNewcomer);
    std::printf("\n%s\n", alive ? "newcomer alive" : "newcomer killed");
    if (gNewcomer != 0) {
        ::kill(gNewcomer, SIGKILL);
        ::waitpid(gNewcomer, nullptr, 0);
    }
    return gNewcomer != 0 ? 0 : 2;
}
