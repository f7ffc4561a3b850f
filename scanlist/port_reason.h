// Why the scanner's port could not be used, in words that name it: the port as the user knows
// it, its path on this system, and for a port held by another program, that program.
#pragma once

#include <string>

namespace scanlist {

// "COM2 (/dev/ttyS1) is held by PID 42 (minicom)" for a held port whose holder the system
// names, "COM2 (/dev/ttyS1): permission denied; ..." for a port this user may not open, else
// "COM2 (/dev/ttyS1): " and the library's reason for result in words.
std::string PortReason(int com, int result);

}  // namespace scanlist
