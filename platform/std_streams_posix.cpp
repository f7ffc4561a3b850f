#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "std_streams.h"

namespace {
bool cameClosed[3] = {false, false, false};

// The null device; failing that the root folder, which takes the number as well and on which
// every write fails, so nothing written there reaches anything.
int openPlaceholder(int fd) {
    const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    return null >= 0 ? null : open("/", O_RDONLY | O_DIRECTORY);
}
}  // namespace

void streams_Secure() {
    // In order, so that each open takes the lowest free number: the closed one.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int placeholder = openPlaceholder(fd);
        if (placeholder < 0) continue;
        if (placeholder != fd) {
            dup2(placeholder, fd);
            close(placeholder);
        }
        cameClosed[fd] = true;
    }
    signal(SIGXFSZ, SIG_IGN);
}

bool streams_CameClosed(StdStream stream) {
    return cameClosed[static_cast<int>(stream)];
}

bool streams_OutputAndErrorShareATerminal() {
    struct stat out {
    }, err{};
    return isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1 &&
           fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
           out.st_rdev == err.st_rdev;
}

void streams_ToParentConsole() {}  // a program's output is its terminal's already
