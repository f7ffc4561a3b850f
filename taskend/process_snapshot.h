// Process snapshot services: the small set of system calls taskend is written against.
//
// The program was designed around the Windows process snapshot: it looks the three walk
// functions up by name in "KERNEL32.DLL" at run time and calls the process functions
// directly. This header keeps those names and shapes so the program's logic reads the same on
// every platform; process_snapshot_posix.cpp provides them over /proc.
//
// Results, as on Windows: functions returning BOOL give nonzero on success and 0 on failure;
// functions returning HANDLE give a handle or nullptr / INVALID_HANDLE_VALUE on failure (each
// function says which). After any failure GetLastError() gives the reason, on POSIX the errno
// value. A caller prints that number or moves on; nothing here prints or throws.
#pragma once

#include <cstdint>

namespace procsnap {

using DWORD = std::uint32_t;
using UINT = unsigned int;
using BOOL = int;
using HANDLE = void*;
using HMODULE = void*;
using FARPROC = void (*)();

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr int MAX_PATH = 260;

// One process of a snapshot, laid out as the single-byte Windows record of a 32-bit program
// (296 bytes). Only dwSize, th32ProcessID and szExeFile carry data here; the other fields are
// kept so the record has the size callers put into dwSize, and are left zero.
struct PROCESSENTRY32 {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    DWORD th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    std::int32_t pcPriClassBase;
    DWORD dwFlags;
    char szExeFile[MAX_PATH];  // executable file name, no folder, NUL-terminated
};
static_assert(sizeof(PROCESSENTRY32) == 296);

// Whether a snapshot's first entry is the system's idle process rather than a program (Windows:
// process 0, which taskend passes over). Here every entry is a process, the first one too
// (PID 1, or the first process of a PID namespace).
extern const bool kFirstEntryIsIdle;

// The walk functions, found by name through GetProcAddress.
using CreateToolhelp32Snapshot_t = HANDLE (*)(DWORD flags, DWORD processId);
using Process32First_t = BOOL (*)(HANDLE snapshot, PROCESSENTRY32* entry);
using Process32Next_t = BOOL (*)(HANDLE snapshot, PROCESSENTRY32* entry);

// Returns the loaded module of that name (compared without regard to case), or nullptr with
// ENOENT. The only module this layer offers is "KERNEL32.DLL", holding the walk functions.
HMODULE GetModuleHandleA(const char* moduleName);
// Returns the named function of the module, or nullptr with ENOENT. Cast the result to the
// function's own type (CreateToolhelp32Snapshot_t, ...).
FARPROC GetProcAddress(HMODULE module, const char* procName);

// Takes a snapshot of every process visible now, in ascending process id order, each with its
// executable's file name: the base name of the executable the process runs, or, where that
// cannot be read (kernel threads, other users' processes), the name the kernel keeps for it
// (at most 15 bytes). flags must be TH32CS_SNAPPROCESS; processId is ignored. Until it is
// closed the snapshot holds a pidfd for each process it lists (raising the soft limit of open
// descriptors to the hard one), so that OpenProcess can tell the listed process from a newcomer.
// Failure: INVALID_HANDLE_VALUE (EINVAL for other flags, or why /proc could not be read).
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// Fills entry with the snapshot's first process and rewinds the walk to it. entry->dwSize must
// be at least sizeof(PROCESSENTRY32). Failure: FALSE (EINVAL bad size, EBADF not a snapshot,
// ENOENT empty snapshot).
BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry);
// Fills entry with the process after the one last given. Failure: FALSE as Process32First;
// ENOENT marks the end of the walk.
BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry);

// Opens a process for termination. Succeeds only when the process exists, this program may
// signal it and a signal can end it. While a snapshot that lists processId is open, the process
// opened is the one that snapshot listed: if it ended and its id went to another process since,
// the open fails with ESRCH rather than open the newcomer. desiredAccess must be
// PROCESS_TERMINATE; inheritHandle is ignored (the handle is never inherited). Failure: nullptr
// (ESRCH no such process, or not the listed one; EPERM not allowed, or a process no signal can
// end: a kernel thread, the namespace's first process; EINVAL).
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
// Ends the process at once; it cannot catch or ignore this. exitCode cannot be passed on here:
// the process ends by SIGKILL. Failure: FALSE (ESRCH it ended already, EPERM, EBADF).
BOOL TerminateProcess(HANDLE process, UINT exitCode);
// Closes a snapshot or process handle. Failure: FALSE with EBADF for anything else.
BOOL CloseHandle(HANDLE handle);
// The reason of the calling thread's last failure in this layer.
DWORD GetLastError();
// The calling process's own id, as the snapshot lists it.
DWORD GetCurrentProcessId();

// Upper-cases a NUL-terminated text in place, byte by byte; only a-z change, so names in a
// multi-byte encoding stay intact. Returns text.
char* CharUpperA(char* text);

}  // namespace procsnap
