// One complete update of one port: open the port, take the run's image copy, handshake,
// program, close.
#pragma once

#include <cstdint>

#include "image_copy.h"
#include "serial.h"
#include "update_codes.h"

// Returns UR_SUCCESS .. UR_PORT_OPEN_FAILED. The port opens first (so a port
// that cannot be opened gives UR_PORT_OPEN_FAILED whatever the image); then, unless
// handshakeOnly, the copy is taken before the first byte of the handshake: one that could not be
// read gives UR_HEX_OPEN_FAILED, a bad one UR_BAD_HEX, and nothing is sent. The port is closed on
// every path that opened it. *rate is the wanted rate on entry and the agreed rate after a
// successful handshake; firmwareVersion is a buffer of 24 bytes. tap, when given, is told what
// crosses the line once the port is open (serial.h).
UpdateResult upd_UpdatePort(const char* portName, const ImageCopy* image, uint32_t options,
                            bool handshakeOnly, bool bootCode, int32_t* rate,
                            int32_t* lastBlockAddress, char* firmwareVersion,
                            ProgressCallback callback, void* context, const LineTap* tap = nullptr);
