#include "update.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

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

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Only a plain file holds an image: a folder opens for reading on some systems, and opening a
// pipe or a device would block the worker until something writes to it.
UniqueFile openImage(const char* path) {
    if (path == nullptr) {
        upd_NoteFailure("image: no file named");
        return nullptr;
    }
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) {
        upd_NoteFailure("image: %s: %s", path, ec.message().c_str());
        return nullptr;
    }
    if (!std::filesystem::is_regular_file(status)) {
        upd_NoteFailure("image: %s is not a plain file", path);
        return nullptr;
    }
    UniqueFile file(std::fopen(path, "r"));
    if (!file)
        upd_NoteFailure("image: %s: %s", path, std::generic_category().message(errno).c_str());
    return file;
}

// What a handshake that did not reach the loader means for the update.
int32_t updateResultOf(HandshakeResult r) {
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

int upd_UpdatePort(const char* portName, const char* hexPath, uint32_t options, bool handshakeOnly,
                   bool bootCode, int32_t* rate, int32_t* lastBlockAddress, char* firmwareVersion,
                   ProgressCallback callback, void* context) {
    upd_ClearFailureNote();
    OpenPort open;
    if (urs_OpenPort(&open.port, portName) != URS_SUCCESS) {
        if (open.port.openFailure[0] != '\0')
            upd_NoteFailure("%s", open.port.openFailure);
        else
            upd_NoteFailure("port: %s cannot be opened", portName != nullptr ? portName : "");
        return UR_PORT_OPEN_FAILED;
    }
    urs_SetCancel(&open.port, abortRequested, nullptr);
    UniqueFile file;
    if (!handshakeOnly) {
        file = openImage(hexPath);
        if (!file) return UR_HEX_OPEN_FAILED;
    }
    // The reader holds a 4 KB block: it lives on the heap, not on the worker's small stack.
    auto reader = std::make_unique<ImageReader>();
    reader->context = context;

    HandshakeResult r =
        upd_Handshake(context, &open.port, rate, options, bootCode, firmwareVersion, callback);
    if (r == HS_ABORTED) upd_NoteFailure("handshake: stopped on request");
    if (r != HS_READY) return updateResultOf(r);
    urs_SetUart(&open.port, *rate, 8, 0, 0);
    if (handshakeOnly) return UR_SUCCESS;
    if (callback(context, PE_PROGRAM_START, 0, reinterpret_cast<uintptr_t>(hexPath)) == 0) {
        upd_NoteFailure("programming: stopped on request before the first block");
        return UR_ABORTED;
    }
    const int32_t result = upd_ProgramImage(reader.get(), &open.port, file.get(), kBlockSize,
                                            options, lastBlockAddress, firmwareVersion, callback);
    if (result == UR_ABORTED)
        upd_NoteFailure("programming: stopped on request at the block at 0x%06X",
                        static_cast<unsigned>(reader->blockStart));
    return result;
}
