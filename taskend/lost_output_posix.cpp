// Hang-up and broken-pipe signals would end the process by default; ignored, a write to the
// lost terminal or pipe fails with EIO or EPIPE instead, which stdio simply records.
#include <signal.h>

#include "lost_output.h"

void taskend_SurviveLostOutput() {
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
}
