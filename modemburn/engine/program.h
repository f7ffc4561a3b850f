// Flash programming loop: writes a whole image into a ready loader, block by block, then sends
// the end command.
//
// Results of upd_ProgramImage (the update result codes):
//   UR_SUCCESS        every block acknowledged and "ATFLEND\r" written
//   UR_ABORTED        the progress callback asked to stop
//   UR_BAD_HEX        the image file ended or held a bad line before its end record
//   UR_VERIFY_FAILED  a block was refused three times
//   UR_TIMEOUT        no go-ahead within 10 s, no verdict within 20 s, or the end command could
//                     not be written
#pragma once

#include <cstdint>
#include <cstdio>

#include "handshake.h"
#include "image_reader.h"
#include "serial.h"
#include "update_codes.h"

// Share of a file read so far, in whole percent (100 for an empty file).
int32_t upd_PercentOf(int64_t position, int64_t size);

// Waits up to 10 s for the go-ahead "G", skipping every other byte. REPLY_OK when it came,
// else REPLY_NONE.
ReplyResult upd_WaitGoAhead(SerialPort* port);

int upd_ProgramImage(ImageReader* reader, SerialPort* port, std::FILE* file, int32_t blockSize,
                     uint32_t options, int32_t* lastBlockAddress, const char* firmwareVersion,
                     ProgressCallback callback);
