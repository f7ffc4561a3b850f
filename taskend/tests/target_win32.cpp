// A process for the Windows tests to find and terminate: it sleeps until it is terminated.
// Copies of it under chosen file names give processes with known executable names. With an
// argument it creates that file once it runs, so a test knows the process is in place.
#include <windows.h>

int main(int argc, char** argv) {
    if (argc > 1) {
        HANDLE marker = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    }
    for (;;) Sleep(INFINITE);
}
