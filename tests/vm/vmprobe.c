/* Guest-side probe of the virtual machine lane, linked statically so that it needs nothing from
 * the guest image. It reads what the guest's own serial drivers report:
 *
 *   vmprobe lowlat DEV     prints 1 when the port's low-latency flag is set, else 0
 *   vmprobe txcount DEV    prints the number of bytes the driver has sent (opening a held port
 *                          as root changes nothing on it: its lines are up already)
 *   vmprobe inputs DEV     prints the modem-line inputs CTS, DSR, CD and RI
 *   vmprobe excl DEV       prints 1 when some open of the port has set exclusive mode, else 0
 *   vmprobe holdexcl DEV   holds the port in exclusive mode (TIOCEXCL, no lock of any other
 *                          kind, as some terminal programs do), prints "held", waits until
 *                          terminated
 *   vmprobe sleep          waits until terminated (a process for taskend to find by name)
 *   vmprobe asuser UID CMD [ARGS]   runs CMD with user and group UID (busybox has no setuidgid)
 *
 * Exit code 2 when the port cannot be opened or asked.
 */
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static int openPort(const char* path) {
    /* Read-only and non-blocking: the probe must not wait for carrier or take the port over. */
    int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) perror(path);
    return fd;
}

static int printLowLatency(const char* path) {
    int fd = openPort(path);
    if (fd < 0) return 2;
    struct serial_struct info;
    memset(&info, 0, sizeof info);
    int rc = ioctl(fd, TIOCGSERIAL, &info);
    close(fd);
    if (rc != 0) {
        perror("TIOCGSERIAL");
        return 2;
    }
    printf("%d\n", (info.flags & ASYNC_LOW_LATENCY) ? 1 : 0);
    return 0;
}

static int printTxCount(const char* path) {
    int fd = openPort(path);
    if (fd < 0) return 2;
    struct serial_icounter_struct counts;
    memset(&counts, 0, sizeof counts);
    int rc = ioctl(fd, TIOCGICOUNT, &counts);
    close(fd);
    if (rc != 0) {
        perror("TIOCGICOUNT");
        return 2;
    }
    printf("%d\n", counts.tx);
    return 0;
}

/* The modem-line inputs as TIOCMGET reads them (the outputs DTR and RTS are raised by the open
 * itself, so they are not printed). */
static int printInputs(const char* path) {
    int fd = openPort(path);
    if (fd < 0) return 2;
    int bits = 0;
    int rc = ioctl(fd, TIOCMGET, &bits);
    close(fd);
    if (rc != 0) {
        perror("TIOCMGET");
        return 2;
    }
    printf("CTS=%d DSR=%d CD=%d RI=%d\n", !!(bits & TIOCM_CTS), !!(bits & TIOCM_DSR),
           !!(bits & TIOCM_CD), !!(bits & TIOCM_RI));
    return 0;
}

static int printExclusive(const char* path) {
    int fd = openPort(path);
    if (fd < 0) return 2;
    int exclusive = 0;
    int rc = ioctl(fd, TIOCGEXCL, &exclusive);
    close(fd);
    if (rc != 0) {
        perror("TIOCGEXCL");
        return 2;
    }
    printf("%d\n", exclusive ? 1 : 0);
    return 0;
}

static int holdExclusive(const char* path) {
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || ioctl(fd, TIOCEXCL) != 0) {
        perror(path);
        return 2;
    }
    printf("held\n");
    fflush(stdout);
    for (;;) pause();
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "lowlat") == 0) return printLowLatency(argv[2]);
    if (argc == 3 && strcmp(argv[1], "txcount") == 0) return printTxCount(argv[2]);
    if (argc == 3 && strcmp(argv[1], "inputs") == 0) return printInputs(argv[2]);
    if (argc == 3 && strcmp(argv[1], "excl") == 0) return printExclusive(argv[2]);
    if (argc == 3 && strcmp(argv[1], "holdexcl") == 0) return holdExclusive(argv[2]);
    if (argc == 2 && strcmp(argv[1], "sleep") == 0) {
        for (;;) pause();
    }
    if (argc >= 4 && strcmp(argv[1], "asuser") == 0) {
        uid_t id = (uid_t)atoi(argv[2]);
        if (setgroups(0, NULL) != 0 || setgid(id) != 0 || setuid(id) != 0) {
            perror("asuser");
            return 2;
        }
        execvp(argv[3], argv + 3);
        perror(argv[3]);
        return 2;
    }
    fprintf(
        stderr,
        "usage: vmprobe lowlat DEV | txcount DEV | inputs DEV | excl DEV | holdexcl DEV | sleep |"
        " asuser UID CMD [ARGS]\n");
    return 2;
}
