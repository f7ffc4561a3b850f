// The process snapshot services over the real Toolhelp32 functions of KERNEL32.DLL.
//
// The three walk functions are looked up by name at run time, as the program was designed to.
// What GetProcAddress hands to the program are adapters of this layer's shapes: the system's
// functions use the WINAPI calling convention and, on 64-bit Windows, a wider entry record, while
// the program is written against the single-byte record of a 32-bit program (296 bytes).
// This layer's header first: windows.h makes TRUE, MAX_PATH and friends macros, which would
// mangle the header's own constants of those names.
#include "process_snapshot.h"
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <cstring>

namespace procsnap {
namespace {

// The system's own walk functions, as found by GetProcAddress.
struct SystemWalk {
    decltype(&::CreateToolhelp32Snapshot) create = nullptr;
    decltype(&::Process32First) first = nullptr;
    decltype(&::Process32Next) next = nullptr;
};
SystemWalk systemWalk;

::HANDLE AsSystem(HANDLE handle) {
    return static_cast<::HANDLE>(handle);
}

// Copies the fields the program reads out of the system's record.
BOOL Take(::BOOL ok, const ::PROCESSENTRY32& from, PROCESSENTRY32* to) {
    if (!ok) return FALSE;
    const DWORD size = to->dwSize;
    std::memset(to, 0, sizeof(PROCESSENTRY32));
    to->dwSize = size;
    to->th32ProcessID = from.th32ProcessID;
    to->cntThreads = from.cntThreads;
    to->th32ParentProcessID = from.th32ParentProcessID;
    to->pcPriClassBase = from.pcPriClassBase;
    static_assert(sizeof to->szExeFile == sizeof from.szExeFile);
    std::memcpy(to->szExeFile, from.szExeFile, sizeof to->szExeFile);
    to->szExeFile[MAX_PATH - 1] = '\0';
    return TRUE;
}

BOOL Walk(decltype(&::Process32First) step, HANDLE snapshot, PROCESSENTRY32* entry) {
    if (entry == nullptr || entry->dwSize < sizeof(PROCESSENTRY32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ::PROCESSENTRY32 system{};
    system.dwSize = sizeof system;
    return Take(step(AsSystem(snapshot), &system), system, entry);
}

HANDLE AdaptedCreate(DWORD flags, DWORD processId) {
    return systemWalk.create(flags, processId);
}
BOOL AdaptedFirst(HANDLE snapshot, PROCESSENTRY32* entry) {
    return Walk(systemWalk.first, snapshot, entry);
}
BOOL AdaptedNext(HANDLE snapshot, PROCESSENTRY32* entry) {
    return Walk(systemWalk.next, snapshot, entry);
}

template <typename Function>
FARPROC Found(::FARPROC system, Function* slot, FARPROC adapter) {
    *slot = reinterpret_cast<Function>(reinterpret_cast<void*>(system));
    return adapter;
}

}  // namespace

HMODULE GetModuleHandleA(const char* moduleName) {
    return ::GetModuleHandleA(moduleName);
}

const bool kFirstEntryIsIdle = true;  // the System Idle Process, PID 0

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    if (module == nullptr || procName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ::FARPROC system = ::GetProcAddress(static_cast<::HMODULE>(module), procName);
    if (system == nullptr) return nullptr;
    if (std::strcmp(procName, "CreateToolhelp32Snapshot") == 0)
        return Found(system, &systemWalk.create, reinterpret_cast<FARPROC>(&AdaptedCreate));
    if (std::strcmp(procName, "Process32First") == 0)
        return Found(system, &systemWalk.first, reinterpret_cast<FARPROC>(&AdaptedFirst));
    if (std::strcmp(procName, "Process32Next") == 0)
        return Found(system, &systemWalk.next, reinterpret_cast<FARPROC>(&AdaptedNext));
    // Any other function would be called with this layer's shapes, which only fit the three.
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
    return ::CreateToolhelp32Snapshot(flags, processId);
}
BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry) {
    return Walk(&::Process32First, snapshot, entry);
}
BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry) {
    return Walk(&::Process32Next, snapshot, entry);
}

HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId) {
    return ::OpenProcess(desiredAccess, inheritHandle, processId);
}
BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    return ::TerminateProcess(AsSystem(process), exitCode) ? TRUE : FALSE;
}
BOOL CloseHandle(HANDLE handle) {
    return ::CloseHandle(AsSystem(handle)) ? TRUE : FALSE;
}
DWORD GetLastError() {
    return ::GetLastError();
}
DWORD GetCurrentProcessId() {
    return ::GetCurrentProcessId();
}

char* CharUpperA(char* text) {
    // The rules of the system's single-byte code page.
    return ::CharUpperA(text);
}

}  // namespace procsnap
