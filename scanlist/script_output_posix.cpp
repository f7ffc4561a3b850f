#include <signal.h>

#include "script_output.h"

namespace scanlist {

void PrepareScriptOutput() {
    ::signal(SIGPIPE, SIG_IGN);  // a closed pipe then fails the write with EPIPE
}

}  // namespace scanlist
