#include <windows.h>

#include "run_log.h"

namespace {
std::string why(const std::string& path, DWORD error) {
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, text, sizeof text, nullptr);
    std::string reason(text, length);
    while (!reason.empty() &&
           (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    if (reason.empty()) reason = "error " + std::to_string(error);
    return "cannot write the log " + path + ": " + reason;
}

// Append-only access: every write lands at the end, also with other programs writing the file.
HANDLE openForAppending(const std::string& path) {
    return CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

bool log_AppendRecord(const std::string& path, const std::string& record, std::string* error) {
    // The same bytes as on Linux, so one log may gather the records of both kinds of station.
    const std::string line = record + "\n";
    HANDLE file = openForAppending(path);
    if (file == INVALID_HANDLE_VALUE) {
        *error = why(path, GetLastError());
        return false;
    }
    LARGE_INTEGER before{};
    GetFileSizeEx(file, &before);
    DWORD written = 0;
    const BOOL wrote =
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    const DWORD writeError = wrote ? ERROR_SUCCESS : GetLastError();
    bool whole = wrote && written == line.size();
    if (!whole && written > 0) {
        // A full disk took part of the line: take it back, unless another writer appended
        // after it. Cutting needs write access, which an append-only handle lacks.
        HANDLE cutter = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        LARGE_INTEGER after{};
        if (cutter != INVALID_HANDLE_VALUE && GetFileSizeEx(cutter, &after) &&
            after.QuadPart == before.QuadPart + written &&
            SetFilePointerEx(cutter, before, nullptr, FILE_BEGIN))
            SetEndOfFile(cutter);
        if (cutter != INVALID_HANDLE_VALUE) CloseHandle(cutter);
    }
    if (whole && !FlushFileBuffers(file)) {
        *error = why(path, GetLastError());
        whole = false;
    } else if (!whole) {
        *error = why(path, writeError != ERROR_SUCCESS ? writeError : ERROR_DISK_FULL);
    }
    CloseHandle(file);
    return whole;
}

bool log_CanAppend(const std::string& path, std::string* error) {
    HANDLE file = openForAppending(path);
    if (file == INVALID_HANDLE_VALUE) {
        *error = why(path, GetLastError());
        return false;
    }
    // NUL, a pipe or a console would take every record and keep none.
    const bool regular = GetFileType(file) == FILE_TYPE_DISK;
    CloseHandle(file);
    if (!regular) *error = "cannot use the log " + path + ": it is not a regular file";
    return regular;
}
