#include "port_reason.h"

#include "com_name.h"
#include "ksl7_reasons.h"
#include "ksl7_results.h"
#include "port_access.h"

namespace scanlist {

std::string PortReason(int com, int result) {
    const std::string port = "COM" + std::to_string(com) + " (" + com_SystemPath(com) + ")";
    char holder[128];
    if (result == KSL7_EBUSY && com_HolderName(com, holder, sizeof holder))
        return port + " is held by " + holder;
    return port + ": " + ksl7reason_Text(result);
}

}  // namespace scanlist
