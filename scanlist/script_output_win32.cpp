#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "script_output.h"

namespace scanlist {

void PrepareScriptOutput() {
    // CSV lines end in CR LF themselves; text mode would make them CR CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace scanlist
