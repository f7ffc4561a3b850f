#include "program.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "failure_note.h"
#include "handshake.h"

namespace {

constexpr int kGoAheadSeconds = 10;
constexpr int kSendSeconds = 10;
constexpr int kOffers = 3;
constexpr int kPacedPiece = 256;
constexpr int kPacedPauseMs = 20;
constexpr double kUnpacedFromVersion = 32.2;

// What one image run keeps between blocks.
struct Run {
    ImageReader* reader;
    SerialPort* port;
    ProgressCallback callback;
    bool paced;
    int32_t blockCount;
    int32_t blocksSent = 0;
    int32_t lastPercent = 0;
    int32_t lastSent = 0;
    const char* failedWrite = nullptr;  // the part of the current offer whose write failed

    // Raises an event; true when the engine is to stop.
    bool stopAt(ProgressEvent type, int32_t argument, int32_t data) const {
        return callback(reader->context, type, argument, static_cast<uintptr_t>(data)) == 0;
    }
};

// The version text as a decimal number; empty, not a number, or not finite gives 0. Read
// without the locale, whose decimal comma would turn "32.2" into 32.
double versionNumber(const char* text) {
    double value = 0;
    const char* end = text + std::strlen(text);
    auto [next, error] = std::from_chars(text, end, value, std::chars_format::fixed);
    (void)next;
    return error == std::errc() && std::isfinite(value) ? value : 0;
}

// Share of the image's blocks acknowledged so far.
int32_t percentSent(const Run& run) {
    return upd_PercentOf(run.blocksSent, run.blockCount);
}

// A device error ended a wait: the answer will never come, and saying "no verdict within
// 20 s" would send the operator looking at the modem instead of its cable.
void noteLineLost(int32_t blockStart, const char* step, int attempt) {
    upd_NoteFailure(
        "programming: the line hung up or the device went away while %s for the block at "
        "0x%06X (offer %d of %d)",
        step, static_cast<unsigned>(blockStart), attempt, kOffers);
}

// The data of one block, whole or in paced pieces. 0 when the (last) write succeeded,
// -1 with *stop set when the callback said stop, else the failing write's code.
int writeData(Run& run, bool* stop) {
    const ImageReader* r = run.reader;
    if (!run.paced) return urs_WriteBytes(run.port, r->blockData, r->blockLength);
    int outcome = 0;
    for (int offset = 0; offset < r->blockLength; offset += kPacedPiece) {
        int piece = r->blockLength - offset < kPacedPiece ? r->blockLength - offset : kPacedPiece;
        outcome = urs_WriteBytes(run.port, r->blockData + offset, piece);
        if (outcome == 0) {
            urs_SleepMs(kPacedPauseMs);
        } else if (urs_Cancelled(run.port) ||
                   run.stopAt(PE_DATA_FAILED, run.lastPercent, r->blockStart)) {
            *stop = true;
            return -1;
        }
    }
    return outcome;
}

// Header, data and checksum of one offer under one 10-second deadline. False when the
// callback said stop.
bool sendBlock(Run& run) {
    const ImageReader* r = run.reader;
    const uint8_t header[5] = {
        static_cast<uint8_t>(r->blockLength >> 8), static_cast<uint8_t>(r->blockLength),
        static_cast<uint8_t>(r->blockStart >> 16), static_cast<uint8_t>(r->blockStart >> 8),
        static_cast<uint8_t>(r->blockStart)};
    // A trace tells the block as one summary, not its 4 KB byte by byte.
    SerialPort* port = run.port;
    if (port->tap.block != nullptr)
        port->tap.block(port->tap.context, run.blocksSent + 1, r->blockStart, r->blockLength,
                        r->blockChecksum);
    struct HeldTap {
        SerialPort* port;
        explicit HeldTap(SerialPort* p) : port(p) { port->tapHeld = true; }
        ~HeldTap() { port->tapHeld = false; }
        HeldTap(const HeldTap&) = delete;
        HeldTap& operator=(const HeldTap&) = delete;
    } held(port);
    urs_StartDeadline(run.port, kSendSeconds);
    run.failedWrite = nullptr;
    if (urs_WriteBytes(run.port, header, sizeof header) != URS_SUCCESS) {
        run.failedWrite = "header";
        return !urs_Cancelled(run.port) &&
               !run.stopAt(PE_HEADER_FAILED, run.lastPercent, r->blockStart);
    }
    bool stop = false;
    if (writeData(run, &stop) != 0) {
        run.failedWrite = "data";
        if (stop || urs_Cancelled(run.port)) return false;
        return !run.stopAt(PE_DATA_FAILED, run.lastPercent, r->blockStart);
    }
    urs_WriteChar(run.port, r->blockChecksum);
    urs_ClearDeadline(run.port);
    return true;
}

// Offers the current block up to three times. UR_SUCCESS once acknowledged, else the result.
UpdateResult offerBlock(Run& run) {
    const int32_t start = run.reader->blockStart;
    for (int attempt = 1; attempt <= kOffers; ++attempt) {
        urs_WriteString(run.port, "ATFLP\r");
        if (upd_WaitGoAhead(run.port) != REPLY_OK) {
            if (urs_Cancelled(run.port)) return UR_ABORTED;
            if (run.port->lineLost)
                noteLineLost(start, "waiting for the go-ahead", attempt);
            else
                upd_NoteFailure(
                    "programming: no go-ahead \"G\" within %d s for the block at 0x%06X "
                    "(offer %d of %d)",
                    kGoAheadSeconds, static_cast<unsigned>(start), attempt, kOffers);
            return run.stopAt(PE_NO_GO_AHEAD, run.lastPercent, start) ? UR_ABORTED : UR_TIMEOUT;
        }
        if (!sendBlock(run)) return UR_ABORTED;
        switch (upd_WaitReply(run.port)) {
            case REPLY_OK:
                ++run.blocksSent;
                run.lastPercent = percentSent(run);
                run.lastSent = start;
                return run.stopAt(PE_BLOCK_DONE, run.lastPercent, start) ? UR_ABORTED : UR_SUCCESS;
            case REPLY_REFUSED:
                if (run.stopAt(PE_BLOCK_REJECTED, 0, 0)) return UR_ABORTED;
                break;
            default:
                if (urs_Cancelled(run.port)) return UR_ABORTED;
                if (run.port->lineLost) {
                    noteLineLost(start, "sending it or waiting for its verdict", attempt);
                    return UR_TIMEOUT;
                }
                upd_NoteFailure(
                    "programming: no verdict within 20 s for the block at 0x%06X "
                    "(offer %d of %d%s%s%s)",
                    static_cast<unsigned>(start), attempt, kOffers,
                    run.failedWrite ? ", after its " : "", run.failedWrite ? run.failedWrite : "",
                    run.failedWrite ? " failed to write" : "");
                return UR_TIMEOUT;
        }
    }
    upd_NoteFailure("programming: the block at 0x%06X (%d bytes) was refused %d times",
                    static_cast<unsigned>(start), run.reader->blockLength, kOffers);
    return UR_VERIFY_FAILED;
}

}  // namespace

int32_t upd_PercentOf(int64_t done, int64_t total) {
    if (total <= 0) return 100;
    return static_cast<int32_t>(done * 100 / total);
}

ReplyResult upd_WaitGoAhead(SerialPort* port) {
    urs_StartDeadline(port, kGoAheadSeconds);
    for (;;) {
        int c = urs_ReadChar(port);
        if (c < 0) break;  // deadline passed, or the device went away
        if (c == 'G') {
            urs_ClearDeadline(port);
            return REPLY_OK;
        }
    }
    urs_ClearDeadline(port);
    return REPLY_NONE;
}

UpdateResult upd_ProgramImage(ImageReader* reader, SerialPort* port, const ImageCopy* image,
                              int32_t blockSize, uint32_t options, int32_t* lastBlockAddress,
                              const char* firmwareVersion, ProgressCallback callback) {
    if (image == nullptr || !image->usable()) {
        upd_NoteFailure("image: %s", image != nullptr ? image->problem().c_str() : "none given");
        return image != nullptr && image->loadResult() != IMAGE_LOADED ? UR_HEX_OPEN_FAILED
                                                                       : UR_BAD_HEX;
    }
    const double version = versionNumber(firmwareVersion);
    Run run{reader, port, callback,
            (options & OPT_PACED_WRITE) != 0 && version < kUnpacedFromVersion, image->blockCount()};
    upd_StartImage(reader, image);
    for (;;) {
        int n = upd_NextBlock(reader, blockSize, options);
        if (n < 0) {
            upd_NoteFailure("image: the block size %d is not usable", static_cast<int>(blockSize));
            return UR_BAD_HEX;
        }
        if (n == 0) break;
        const UpdateResult result = offerBlock(run);
        if (result != UR_SUCCESS) return result;
    }
    // Success means the end command went out: a port that fails here has not been told that the
    // image is complete.
    const int ended = urs_WriteString(port, "ATFLEND\r");
    if (ended != URS_SUCCESS) {
        if (urs_Cancelled(port)) return UR_ABORTED;
        upd_NoteFailure("programming: the end command \"ATFLEND\" could not be written (%s)",
                        ended == URS_TIMEOUT ? "time-out" : "device error");
        return UR_TIMEOUT;
    }
    *lastBlockAddress = run.lastSent;
    return run.stopAt(PE_PROGRAM_DONE, 100, run.lastSent) ? UR_ABORTED : UR_SUCCESS;
}
