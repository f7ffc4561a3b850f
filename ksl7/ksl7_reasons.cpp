/*
 * Turns a library result into words by a linear scan of one constant table, which both lookups
 * share: ksl7reason_Known reports whether a code has an entry, and ksl7reason_Text returns its
 * phrase. Success is handled before the scan, and any code without an entry falls through to the
 * one fallback phrase.
 */
#include "ksl7_reasons.h"

#include "ksl7_results.h"

namespace {

struct Reason {
    int result;
    const char* words;
};

// One entry per failure code of ksl7_results.h, in its order.
constexpr Reason kReasons[] = {
    {KSL7_ENOPORT, "no port is open"},
    {KSL7_ETIMEOUT, "the scanner did not answer"},
    {KSL7_EFRAME, "a reply was garbled"},
    {KSL7_EDEVICE, "the scanner refused the request"},
    {KSL7_EARG, "the program asked with a value the library refuses"},
    {KSL7_EOPEN, "the port does not exist or cannot be opened"},
    {KSL7_ENOTAVAIL, "the port has no such line"},
    {KSL7_EIO, "the system could not read or write the port"},
    {KSL7_ENOSCANNER, "no scanner in the cradle"},
    {KSL7_ENOLOOP, "no event loop runs to call the program back"},
    {KSL7_EBUSY, "the port is held by another program"},
};

constexpr const char* kUnknown = "the library gave no reason";

}  // namespace

bool ksl7reason_Known(int result) {
    for (const Reason& reason : kReasons)
        if (reason.result == result) return true;
    return false;
}

const char* ksl7reason_Text(int result) {
    // KSL7_OK has no entry in the table, so without this check success would get the fallback
    // phrase.
    if (result == KSL7_OK) return "";
    for (const Reason& reason : kReasons)
        if (reason.result == result) return reason.words;
    return kUnknown;
}
