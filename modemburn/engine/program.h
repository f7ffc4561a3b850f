// Flash programming loop: writes a whole image into a ready loader, block by block, then sends
// the end command.
//
// Results of upd_ProgramImage (the update result codes):
//   UR_SUCCESS        every block acknowledged and "ATFLEND\r" written
//   UR_ABORTED        the progress callback asked to stop
//   UR_BAD_HEX        the image copy is not usable; nothing was sent
//   UR_VERIFY_FAILED  a block was refused three times
//   UR_TIMEOUT        no go-ahead within 10 s, no verdict within 20 s, or the end command could
//                     not be written
#pragma once

#include <cstdint>

#include "handshake.h"
#include "image_copy.h"
#include "image_reader.h"
#include "serial.h"
#include "update_codes.h"

// A share in whole percent, rounded down (100 when there is nothing to do).
int32_t upd_PercentOf(int64_t done, int64_t total);

// Waits up to 10 s for the go-ahead "G", skipping every other byte. REPLY_OK when it came,
// else REPLY_NONE.
ReplyResult upd_WaitGoAhead(SerialPort* port);

// Sends image's blocks in the order the reader cuts them. Each acknowledged block reports the
// share of the image's blocks sent so far, so the percentage runs from 0 to 100 and never goes
// back. A copy that is not usable sends nothing.
UpdateResult upd_ProgramImage(ImageReader* reader, SerialPort* port, const ImageCopy* image,
                              int32_t blockSize, uint32_t options, int32_t* lastBlockAddress,
                              const char* firmwareVersion, ProgressCallback callback);
