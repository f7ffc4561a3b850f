#include "update.h"

#include <cstdio>
#include <filesystem>
#include <memory>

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
    std::error_code ec;
    if (path == nullptr || !std::filesystem::is_regular_file(path, ec)) return nullptr;
    return UniqueFile(std::fopen(path, "r"));
}

}  // namespace

int upd_UpdatePort(const char* portName, const char* hexPath, uint32_t options, bool handshakeOnly,
                   bool bootCode, int32_t* rate, int32_t* lastBlockAddress, char* firmwareVersion,
                   ProgressCallback callback, void* context) {
    OpenPort open;
    if (urs_OpenPort(&open.port, portName) != 0) return UR_PORT_OPEN_FAILED;
    urs_SetCancel(&open.port, abortRequested, nullptr);
    UniqueFile file;
    if (!handshakeOnly) {
        file = openImage(hexPath);
        if (!file) return UR_HEX_OPEN_FAILED;
    }
    // The reader holds a 4 KB block: it lives on the heap, not on the worker's small stack.
    auto reader = std::make_unique<ImageReader>();
    reader->context = context;

    int r = upd_Handshake(context, &open.port, rate, options, bootCode, firmwareVersion, callback);
    if (r != 0) return r;
    urs_SetUart(&open.port, *rate, 8, 0, 0);
    if (handshakeOnly) return UR_SUCCESS;
    if (callback(context, PE_PROGRAM_START, 0, reinterpret_cast<uintptr_t>(hexPath)) == 0)
        return UR_ABORTED;
    return upd_ProgramImage(reader.get(), &open.port, file.get(), kBlockSize, options,
                            lastBlockAddress, firmwareVersion, callback);
}
