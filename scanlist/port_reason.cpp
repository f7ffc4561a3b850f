#include "port_reason.h"

#include "com_name.h"
#include "ksl7_reasons.h"
#include "ksl7_results.h"
#include "port_access.h"

namespace scanlist {

std::string PortReason(int com, int result) {
    const std::string path = com_SystemPath(com);
    const std::string port = "COM" + std::to_string(com) + " (" + path + ")";
    char found[640];
    if (result == KSL7_EBUSY && com_HolderName(com, found, sizeof found))
        return port + " is held by " + found;
    // A port that is there but not this user's: the system's reason and what to do about it.
    const std::string named = path + ": ";
    if (result == KSL7_EOPEN && com_PermissionHint(com, found, sizeof found) &&
        std::string(found).rfind(named, 0) == 0)
        return port + ": " + (found + named.size());
    return port + ": " + ksl7reason_Text(result);
}

}  // namespace scanlist
