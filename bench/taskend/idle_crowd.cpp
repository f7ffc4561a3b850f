// Starts a crowd of idle processes for the process-listing benchmark: starts COUNT children
// that sleep until killed, creates READY_FILE once all of them exist, then sleeps too. Every one
// of them runs this program, so they share its executable name.
//
// The children share this process's memory (clone with CLONE_VM, each on its own small stack)
// instead of being forked: a fork copies the address space and took about 7 ms per child on
// the shared build machine, a clone about 0.15 ms, which keeps the start of thousands within a
// second. They are still processes of their own, each listed in /proc.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kStackSize = 16 * 1024;

// Runs on a shared address space: a bare system call only, no library state touched.
int Idle(void*) {
    for (;;) ::syscall(SYS_pause);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s COUNT READY_FILE\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    const long count = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || count < 0 || count > 100000) {
        std::fprintf(stderr, "%s: COUNT must be 0 to 100000\n", argv[0]);
        return 2;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * kStackSize;
    void* stacks = bytes == 0 ? nullptr
                              : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (stacks == MAP_FAILED) {
        std::fprintf(stderr, "%s: no memory for %ld stacks\n", argv[0], count);
        return 1;
    }
    for (long i = 0; i < count; ++i) {
        // Stacks grow down: each child starts at the top of its own slice.
        char* top = static_cast<char*>(stacks) + static_cast<std::size_t>(i + 1) * kStackSize;
        if (::clone(&Idle, top, CLONE_VM | SIGCHLD, nullptr) < 0) {
            std::fprintf(stderr, "%s: child %ld: %s\n", argv[0], i, std::strerror(errno));
            return 1;
        }
    }
    const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[2], std::strerror(errno));
        return 1;
    }
    ::close(fd);
    for (;;) ::pause();
}
