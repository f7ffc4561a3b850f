// Device handshake: switches a modem into its firmware loader, agrees the line rate and, in
// boot-code mode, sends the setup commands. Also the reply matcher shared with the programming
// loop.
//
// The handshake and the waits for the modem's answers have result sets of their own; the
// update maps a handshake result to its update result by name (upd_UpdatePort).
#pragma once

#include <cstdint>

#include "serial.h"
#include "update_codes.h"

// Results of upd_Handshake.
enum HandshakeResult : int {
    HS_READY = 0,    // the loader is ready at the agreed rate (stored in *rate)
    HS_FAILURE = 1,  // no ready answer, no rate answer, or a command refused or not answered
    HS_ABORTED = 2,  // the progress callback asked to stop
};

// Results of the waits for one answer of the modem (upd_ReadReady, upd_ReadOfferedRate,
// upd_WaitReply, upd_WaitGoAhead).
enum ReplyResult : int {
    REPLY_OK = 0,       // the awaited answer: "U", a rate letter, "OK\r\n" or "G"
    REPLY_NONE = 1,     // nothing, or nothing complete, came in time (or the device went away)
    REPLY_OTHER = 2,    // a byte that is not the awaited answer
    REPLY_REFUSED = 3,  // "ERROR\r\n"
};

// Streaming search for one pattern in a byte stream (a Knuth-Morris-Pratt automaton computed on
// the fly). The pattern text is not owned.
struct ReplyMatcher {
    const char* patternStart;
    const char* nextExpected;  // at the terminator once the pattern has been seen
};

void rm_Init(ReplyMatcher* matcher, const char* pattern);
// 1 when the bytes fed so far end with the whole pattern (and for every later call), else 0.
int rm_Feed(ReplyMatcher* matcher, int byte);

// One byte within 1 second: REPLY_OK for "U", REPLY_NONE for none, REPLY_OTHER for any other.
ReplyResult upd_ReadReady(SerialPort* port);
// The rate answer within 1 second: 'J', 'K', 'M' store 19200, 38400, 115200 and give REPLY_OK;
// none gives REPLY_NONE; any other byte REPLY_OTHER. Late ready answers ("U") are skipped.
ReplyResult upd_ReadOfferedRate(SerialPort* port, int32_t* offeredRate);
// Sends the select byte of a rate ('I' 9600 .. 'M' 115200; the rate's low byte for others).
void upd_SendRateSelect(SerialPort* port, int32_t rate);
// The modem's verdict within 20 seconds: REPLY_OK for "OK\r\n", REPLY_REFUSED for "ERROR\r\n",
// REPLY_NONE for neither (or the device went away).
ReplyResult upd_WaitReply(SerialPort* port);

HandshakeResult upd_Handshake(void* context, SerialPort* port, int32_t* rate, uint32_t options,
                              bool bootCode, char* firmwareVersion, ProgressCallback callback);
