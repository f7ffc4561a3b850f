// Who holds a serial device on Linux, beyond our own flock: the lock files that terminal
// programs, modem managers and dial-out tools share (<folder>/LCK..<device name>, holding the
// holder's PID as ten ASCII characters and a newline), and the flock holders the kernel lists.
// Used by serial_line_posix.cpp; declared here so the tests can reach it.
#pragma once

#include <cstddef>
#include <string>

// The folder of lock files: /run/lock, unless a test points it elsewhere (null: back to it).
void serialLock_SetFolder(const char* folder);

// <folder>/LCK..<name>, name being the last part of the device's path after following links,
// so a COM link and the device it names share one lock file.
std::string serialLock_PathFor(const char* devicePath);

enum class LockOutcome {
    Taken,        // the file now names this process; release it at close
    Held,         // a live process holds it (*holderPid; 0 when the file names none we can read)
    NotWritable,  // no live holder, and the folder takes no file of ours: go on without one
};

// Takes the lock file atomically (written aside, then linked into place), first removing a
// stale one: a file naming a process that no longer exists, or this very process.
LockOutcome serialLock_Take(const std::string& lockPath, int* holderPid);
// The live holder an existing lock file names: its PID, 0 when there is no live holder, -1
// when the file exists but names no process we can read (a foreign format).
int serialLock_Holder(const std::string& lockPath);
// Removes the lock file if it still names this process.
void serialLock_Release(const std::string& lockPath);

// The process holding an flock on the device, from the kernel's lock list; 0 when none.
int serialLock_FlockHolder(const char* devicePath);
// Another process that has the device open, from the descriptors /proc/*/fd lists; this process
// is left out. 0 when no other process has it open, -1 when that cannot be known (processes
// this user may not look into, or no /proc).
int serialLock_OpenerPid(const char* devicePath);
// The program name of a process ("minicom"); false when it cannot be read.
bool serialLock_ProgramName(int pid, char* out, std::size_t capacity);
