// Device handshake: switches a modem into its firmware loader, agrees the line rate and, in
// boot-code mode, sends the setup commands. Also the reply matcher shared with the programming
// loop.
//
// Results of upd_Handshake:
//   0  the loader is ready at the agreed rate (stored in *rate)
//   1  handshake failure: no ready answer, no rate answer, or a command was refused or not
//      answered; the caller reports UR_HANDSHAKE_FAILURE
//   2  the progress callback asked to stop; the caller reports UR_ABORTED
#pragma once

#include <cstdint>

#include "serial.h"
#include "update_codes.h"

// Streaming search for one pattern in a byte stream (a Knuth-Morris-Pratt automaton computed on
// the fly). The pattern text is not owned.
struct ReplyMatcher {
    const char* patternStart;
    const char* nextExpected;  // at the terminator once the pattern has been seen
};

void rm_Init(ReplyMatcher* matcher, const char* pattern);
// 1 when the bytes fed so far end with the whole pattern (and for every later call), else 0.
int rm_Feed(ReplyMatcher* matcher, int byte);

// One byte within 1 second: 0 for "U", 1 for none, 2 for any other byte.
int upd_ReadReady(SerialPort* port);
// The rate answer within 1 second: 'J', 'K', 'M' store 19200, 38400, 115200 and give 0; none
// gives 1; any other byte gives 2. Late ready answers ("U") before it are skipped.
int upd_ReadOfferedRate(SerialPort* port, int32_t* offeredRate);
// Sends the select byte of a rate ('I' 9600 .. 'M' 115200; the rate's low byte for others).
void upd_SendRateSelect(SerialPort* port, int32_t rate);
// The modem's verdict within 20 seconds: 0 "OK\r\n", 3 "ERROR\r\n", 1 neither (or the device
// went away).
int upd_WaitReply(SerialPort* port);

int upd_Handshake(void* context, SerialPort* port, int32_t* rate, uint32_t options, bool bootCode,
                  char* firmwareVersion, ProgressCallback callback);
