// Result codes of the stand-in scanner library, beyond the counts and lengths its operations
// return. Every failure is negative; what a caller can do about each. The words the scanner
// programs show for them are in ksl7_reasons.cpp: a new code gets its words there too.
#pragma once

enum Ksl7Result : int {
    KSL7_OK = 0,
    KSL7_ENOPORT = -1,     // no port open: call ksl7Init first
    KSL7_ETIMEOUT = -2,    // the cradle sent no complete answer in time: check cable, retry
    KSL7_EFRAME = -3,      // the answer was not a valid frame (checksum, command, size): retry
    KSL7_EDEVICE = -4,     // the cradle refused or failed the request (e.g. a failing read)
    KSL7_EARG = -5,        // caller bug: null buffer, capacity below 1, bad index or value
    KSL7_EOPEN = -6,       // the COM port does not exist or cannot be opened and set up
    KSL7_ENOTAVAIL = -7,   // the port has no such line (CTS on a pseudo-terminal)
    KSL7_EIO = -8,         // the operating system failed a read or write on the port
    KSL7_ENOSCANNER = -9,  // the cradle answered, but no scanner is docked
    KSL7_ENOLOOP = -10,    // automatic mode: no event loop runs on the calling thread, so no
                           // callback could ever come; start it from an event handler
    KSL7_EBUSY = -11,      // ksl7Init: another program (or another handle of this one) holds
                           // the port; close it there, or choose another port
};
