#include "update.h"

#include <memory>

#include "failure_note.h"
#include "handshake.h"
#include "image_reader.h"
#include "job.h"
#include "program.h"
#include "serial.h"

namespace {

constexpr int32_t kBlockSize = 4096;

// Closes the port when the update ends, whatever the path.
class OpenPort {
  public:
    ~OpenPort() { urs_ClosePort(&port); }
    SerialPort port;
};

// Every wait on the port ends soon after job_AbortAll, not at its protocol time-out.
bool abortRequested(void*) {
    return job_AbortRequested();
}

// The run's copy, taken before the first byte of the handshake: UR_SUCCESS when it can be sent,
// else the result that ends the update with nothing sent.
UpdateResult takeImage(const ImageCopy* image) {
    if (image == nullptr) {
        upd_NoteFailure("image: no file named");
        return UR_HEX_OPEN_FAILED;
    }
    if (!image->usable()) upd_NoteFailure("image: %s", image->problem().c_str());
    return image->updateResult();
}

// What a handshake that did not reach the loader means for the update.
UpdateResult updateResultOf(HandshakeResult r) {
    switch (r) {
        case HS_READY:
            return UR_SUCCESS;
        case HS_ABORTED:
            return UR_ABORTED;
        case HS_FAILURE:
            break;
    }
    return UR_HANDSHAKE_FAILURE;
}

}  // namespace

UpdateResult upd_UpdatePort(const char* portName, const ImageCopy* image, uint32_t options,
                            bool handshakeOnly, bool bootCode, int32_t* rate,
                            int32_t* lastBlockAddress, char* firmwareVersion,
                            ProgressCallback callback, void* context) {
    upd_ClearFailureNote();
    // A stop that came before the port opened leaves it shut: opening a port toggles its modem
    // lines, and nothing would be sent through it.
    if (job_AbortRequested()) {
        upd_NoteFailure("stopped before the port was opened");
        return UR_ABORTED;
    }
    OpenPort open;
    if (urs_OpenPort(&open.port, portName) != URS_SUCCESS) {
        if (open.port.openFailure[0] != '\0')
            upd_NoteFailure("%s", open.port.openFailure);
        else
            upd_NoteFailure("port: %s cannot be opened", portName != nullptr ? portName : "");
        return UR_PORT_OPEN_FAILED;
    }
    urs_SetCancel(&open.port, abortRequested, nullptr);
    if (!handshakeOnly) {
        const UpdateResult taken = takeImage(image);
        if (taken != UR_SUCCESS) return taken;
    }
    // The reader holds the block and its state: it lives on the heap, not on the worker's small
    // stack.
    auto reader = std::make_unique<ImageReader>();
    reader->context = context;

    HandshakeResult r =
        upd_Handshake(context, &open.port, rate, options, bootCode, firmwareVersion, callback);
    if (r == HS_ABORTED) upd_NoteFailure("handshake: stopped on request");
    if (r != HS_READY) return updateResultOf(r);
    urs_SetUart(&open.port, *rate, 8, 0, 0);
    if (handshakeOnly) return UR_SUCCESS;
    if (callback(context, PE_PROGRAM_START, 0,
                 reinterpret_cast<uintptr_t>(image->path().c_str())) == 0) {
        upd_NoteFailure("programming: stopped on request before the first block");
        return UR_ABORTED;
    }
    const UpdateResult result =
        upd_ProgramImage(reader.get(), &open.port, image, kBlockSize, options, lastBlockAddress,
                         firmwareVersion, callback);
    if (result == UR_ABORTED)
        upd_NoteFailure("programming: stopped on request at the block at 0x%06X",
                        static_cast<unsigned>(reader->blockStart));
    return result;
}
