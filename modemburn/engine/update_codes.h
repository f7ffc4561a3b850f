// Codes shared by every part of the update engine and its front ends.
#pragma once

#include <cstdint>

// Option word bits: the engine's only settings besides the rate.
enum : uint32_t {
    OPT_BOOT_PATCH = 0x01,    // block at address 0 starts with C3 00 01
    OPT_FAST_ENTRY = 0x02,    // "AT*FS\r" at 115200 instead of 19200
    OPT_FAST_PROBE = 0x04,    // ready probe every 10 ms instead of 300 ms
    OPT_SEND_ATDPOFF = 0x10,  // boot-code mode: "ATDPOFF\r" after the rate switch
    OPT_SEND_ATN = 0x20,      // boot-code mode: "ATN\r" after that
    OPT_PACED_WRITE = 0x40,   // blocks in 256-byte pieces with 20 ms pauses
};

// The option word every wizard and console run uses.
constexpr uint32_t OPT_WIZARD_DEFAULT = OPT_FAST_PROBE | OPT_SEND_ATN;  // 0x24

// Update results: what upd_UpdatePort returns and a job keeps. A front end shows the text of
// job_ResultText; only UR_SUCCESS means the image was written and the end command sent.
enum UpdateResult : int32_t {
    UR_RUNNING = -1,           // the job has not ended
    UR_SUCCESS = 0,            // every block acknowledged, end command sent
    UR_HANDSHAKE_FAILURE = 1,  // loader did not answer, refused the rate or a setup command
    UR_ABORTED = 2,            // the progress callback asked to stop
    UR_BAD_HEX = 3,            // the image failed its check: nothing was sent
    UR_VERIFY_FAILED = 4,      // a block was refused three times
    UR_TIMEOUT = 5,            // no go-ahead within 10 s or no verdict within 20 s
    UR_HEX_OPEN_FAILED = 6,    // the image could not be read or held: nothing sent
    UR_PORT_OPEN_FAILED = 7,   // the port is missing, busy or cannot be set up
};

// Progress events handed to the ProgressCallback.
enum ProgressEvent : int32_t {
    PE_NO_ANSWER_YET = 2,
    PE_HANDSHAKING = 3,
    PE_HANDSHAKE_DONE = 4,
    PE_PROGRAM_START = 5,
    PE_BLOCK_DONE = 6,
    PE_BLOCK_REJECTED = 7,
    PE_PROGRAM_DONE = 9,
    PE_NO_GO_AHEAD = 10,
    PE_HEADER_FAILED = 11,
    PE_DATA_FAILED = 12,
};

// The numbers are part of the interface: logs, the job record and older front ends keep them.
static_assert(UR_RUNNING == -1 && UR_SUCCESS == 0 && UR_HANDSHAKE_FAILURE == 1 && UR_ABORTED == 2 &&
              UR_BAD_HEX == 3 && UR_VERIFY_FAILED == 4 && UR_TIMEOUT == 5 &&
              UR_HEX_OPEN_FAILED == 6 && UR_PORT_OPEN_FAILED == 7);
static_assert(PE_NO_ANSWER_YET == 2 && PE_HANDSHAKING == 3 && PE_HANDSHAKE_DONE == 4 &&
              PE_PROGRAM_START == 5 && PE_BLOCK_DONE == 6 && PE_BLOCK_REJECTED == 7 &&
              PE_PROGRAM_DONE == 9 && PE_NO_GO_AHEAD == 10 && PE_HEADER_FAILED == 11 &&
              PE_DATA_FAILED == 12);

// callback(context, event, argument, data): nonzero to go on, 0 to stop.
using ProgressCallback = int (*)(void* context, ProgressEvent type, int32_t argument,
                                 uintptr_t data);
