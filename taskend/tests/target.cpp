// A process for the tests to find and terminate: it sleeps until it is killed. Copies of it
// under chosen file names give processes with known executable names. With an argument it
// creates that file once it runs, so a test knows the name is in place before looking.
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc > 1) {
        const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    for (;;) ::pause();
}
