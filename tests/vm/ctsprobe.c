/* Reads CTS through the scanner library on a real UART while this probe drives the line.
 *
 *   ctsprobe PORT DEV      PORT as ksl7Init takes it (1 names COM2), DEV the same port's device
 *
 * A pseudo-terminal behind the emulated UART passes no modem lines, so the probe puts the 16550
 * into its loopback mode (TIOCM_LOOP), where the UART itself wires RTS to CTS. It prints
 * "rts-on=A rts-off=B" with ksl7GetCTS's answers; exit code 2 when the library or port fails.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "ksl7.h"

#ifndef TIOCM_LOOP
#define TIOCM_LOOP 0x8000 /* the kernel's modem-line bit for the UART's loopback; libc omits it */
#endif

static int setLines(int fd, int lines, int on) {
    return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ctsprobe PORT DEV\n");
        return 2;
    }
    int rc = ksl7Init(atoi(argv[1]));
    if (rc != 0) {
        fprintf(stderr, "ksl7Init: %d\n", rc);
        return 2;
    }
    int fd = open(argv[2], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        perror(argv[2]);
        return 2;
    }
    if (setLines(fd, TIOCM_LOOP | TIOCM_RTS, 1) != 0) {
        perror("TIOCMBIS");
        return 2;
    }
    usleep(20000);
    int on = ksl7GetCTS();
    setLines(fd, TIOCM_RTS, 0);
    usleep(20000);
    int off = ksl7GetCTS();
    setLines(fd, TIOCM_LOOP, 0);
    printf("rts-on=%d rts-off=%d\n", on, off);
    close(fd);
    return 0;
}
