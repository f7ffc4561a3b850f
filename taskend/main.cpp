#include <cstdio>

#include "std_streams.h"
#include "taskend.h"

int main(int argc, char** argv) {
    streams_Secure();  // before anything opens a port or a file
    return taskend_Run(argc, argv, stdout, stderr, taskend_SystemServices());
}
