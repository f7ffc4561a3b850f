#include <cstdio>

#include "taskend.h"

int main(int argc, char** argv) {
    return taskend_Run(argc, argv, stdout, stderr, taskend_SystemServices());
}
