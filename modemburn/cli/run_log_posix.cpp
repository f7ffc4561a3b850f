#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "run_log.h"

namespace {
std::string why(const std::string& path, int error) {
    return "cannot write the log " + path + ": " + std::strerror(error);
}

// Why a write stopped short without an error of its own: the file-size limit, when the line
// would have grown the file past it, else a full disk.
int shortWriteError(off_t sizeBefore, std::size_t length) {
    struct rlimit limit {};
    const bool limited = getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    return limited && static_cast<rlim_t>(sizeBefore) + length > limit.rlim_cur ? EFBIG : ENOSPC;
}
}  // namespace

bool log_AppendRecord(const std::string& path, const std::string& record, std::string* error) {
    const std::string line = record + "\n";
    // Without waiting, as at the start: a log swapped for a FIFO must not stop the run.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        *error = why(path, errno);
        return false;
    }
    struct stat before {};
    fstat(fd, &before);
    const ssize_t written = write(fd, line.data(), line.size());
    const int writeError = errno;
    bool whole = written == static_cast<ssize_t>(line.size());
    if (!whole && written > 0) {
        // A full disk took part of the line: take it back, unless another writer appended
        // after it (then the part stays, but the next line starts on its own line end).
        struct stat after {};
        if (fstat(fd, &after) == 0 && after.st_size == before.st_size + written)
            (void)ftruncate(fd, before.st_size);
    }
    if (whole && fsync(fd) != 0) {
        *error = why(path, errno);
        whole = false;
    } else if (!whole) {
        *error = why(path, written < 0 ? writeError : shortWriteError(before.st_size, line.size()));
    }
    close(fd);
    return whole;
}

bool log_CanAppend(const std::string& path, std::string* error) {
    // Without waiting: a FIFO put there since the check must not hang the start.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        *error = why(path, errno);
        return false;
    }
    struct stat status {};
    const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    close(fd);
    if (!regular) *error = "cannot use the log " + path + ": it is not a regular file";
    return regular;
}
