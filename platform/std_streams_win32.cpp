#include <io.h>
#include <windows.h>

#include <cstdio>

#include "std_streams.h"

namespace {
bool cameClosed[3] = {false, false, false};

constexpr DWORD kStdHandles[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

bool closed(int stream, std::FILE* file) {
    const HANDLE handle = GetStdHandle(kStdHandles[stream]);
    // A stream with no descriptor (-2 in a program without a console) would make _setmode and
    // the like call the invalid-parameter handler, which ends the program.
    return handle == nullptr || handle == INVALID_HANDLE_VALUE || _fileno(file) < 0;
}

// The run-time library (msvcrt) gives the streams of a program without standard handles no
// descriptor (-2), and freopen refuses such a stream: it gets its standard number first, which
// freopen closes and then takes again.
std::FILE* reopen(const char* path, int stream, std::FILE* file) {
    if (_fileno(file) < 0) file->_file = stream;
    return std::freopen(path, stream == 0 ? "r" : "w", file);
}
}  // namespace

void streams_Secure() {
    std::FILE* const files[3] = {stdin, stdout, stderr};
    // In order, so that each reopened stream takes the lowest free descriptor: its own.
    for (int stream = 0; stream < 3; ++stream) {
        if (!closed(stream, files[stream])) continue;
        if (reopen("NUL", stream, files[stream]) != nullptr) cameClosed[stream] = true;
    }
    // Windows has no file-size limit signal: a write past a quota fails by itself.
}

bool streams_CameClosed(StdStream stream) {
    return cameClosed[static_cast<int>(stream)];
}

// Both on the console: there is one console per process.
bool streams_OutputAndErrorShareATerminal() {
    return _isatty(_fileno(stdout)) != 0 && _isatty(_fileno(stderr)) != 0;
}

void streams_ToParentConsole() {
    const int output = static_cast<int>(StdStream::Output);
    const int error = static_cast<int>(StdStream::Error);
    if (!cameClosed[output] && !cameClosed[error]) return;
    // A program already on a console (started with one of its own) prints there.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return;
    std::FILE* const files[3] = {stdin, stdout, stderr};
    for (int stream = output; stream <= error; ++stream) {
        if (!cameClosed[stream]) continue;
        if (reopen("CONOUT$", stream, files[stream]) != nullptr) cameClosed[stream] = false;
    }
}
