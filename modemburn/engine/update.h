// One complete update of one port: open the port and the image, handshake, program, close.
#pragma once

#include <cstdint>

#include "update_codes.h"

// Returns an update result (UR_SUCCESS .. UR_PORT_OPEN_FAILED). The port and the file are
// closed on every path that opened them. *rate is the wanted rate on entry and the agreed rate
// after a successful handshake; firmwareVersion is a buffer of 24 bytes.
int upd_UpdatePort(const char* portName, const char* hexPath, uint32_t options, bool handshakeOnly,
                   bool bootCode, int32_t* rate, int32_t* lastBlockAddress, char* firmwareVersion,
                   ProgressCallback callback, void* context);
