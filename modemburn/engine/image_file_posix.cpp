/*
 * Opens the image read-only and non-blocking, so a read that would wait for data fails instead.
 */
#include <fcntl.h>
#include <unistd.h>

#include "image_file.h"

std::FILE* image_OpenFile(const char* path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "rb");
    // fdopen failed, so nothing owns the descriptor yet; close it here.
    if (file == nullptr) close(fd);
    return file;
}
