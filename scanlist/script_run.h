// scanlist --json / --csv [--clear]: the packets only, for other programs; errors on standard
// error with a reason in words; no prompt and no wait for Enter.
#pragma once

#include "options.h"

namespace scanlist {

// The capacity the console has always passed to ksl7GetPacket; both modes read each packet
// whole (whole_packet.h), never with less than this.
inline constexpr int kPacketCapacity = 63;

// Exit codes of these modes (a plain run keeps its own 0 and 1).
enum ScriptExit : int {
    kExitDone = 0,        // read (and cleared, where asked)
    kExitNoScanner = 1,   // no scanner, or the port cannot be used
    kExitUsage = 2,       // bad usage
    kExitReadFailed = 3,  // the read, or writing it out, failed
    kExitNotCleared = 4,  // --clear kept the scanner's memory
};

int RunForScripts(const Options& options, int port);

}  // namespace scanlist
