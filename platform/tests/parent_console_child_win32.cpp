// A window program (no console of its own) that prints as the windows print their help: the
// marker of its command line on standard output and on standard error. Started by
// parent_console_win32_test.cpp.
#include <cstdio>

#include "std_streams.h"

int main(int argc, char** argv) {
    streams_Secure();
    streams_ToParentConsole();
    const char* marker = argc > 1 ? argv[1] : "no marker";
    std::printf("%s on output\n", marker);
    std::fprintf(stderr, "%s on error\n", marker);
    return 0;
}
