// The /proc snapshot layer, seen from this test process. These cases open and close handles but
// never signal anything; terminating is tested only inside a private PID namespace.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "process_snapshot.h"

using namespace procsnap;

namespace {

// GetModuleHandleA finds the module whatever the case of its name, and GetProcAddress hands back
// the layer's own walk functions. Procedure names must match exactly: "process32next" gives null
// with ENOENT as the last error.
TEST(ProcessSnapshot, FindsWalkFunctionsByName) {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(kernel, GetModuleHandleA("KERNEL32.DLL"));
    EXPECT_EQ(reinterpret_cast<CreateToolhelp32Snapshot_t>(
                  GetProcAddress(kernel, "CreateToolhelp32Snapshot")),
              &CreateToolhelp32Snapshot);
    EXPECT_EQ(reinterpret_cast<Process32First_t>(GetProcAddress(kernel, "Process32First")),
              &Process32First);
    EXPECT_EQ(reinterpret_cast<Process32Next_t>(GetProcAddress(kernel, "Process32Next")),
              &Process32Next);

    EXPECT_EQ(GetProcAddress(kernel, "process32next"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
    EXPECT_EQ(GetModuleHandleA("USER32.DLL"), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "Process32Next"), nullptr);
}

// The walk gives process ids in rising order, each with a non-empty name. This test's own entry
// must read "taskend_tests", the name of the test binary.
TEST(ProcessSnapshot, ListsProcessesInAscendingOrderWithExecutableNames) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    ASSERT_EQ(Process32First(snapshot, &entry), TRUE);
    DWORD previous = entry.th32ProcessID;
    int count = 1;
    bool sawSelf = false;
    while (Process32Next(snapshot, &entry) == TRUE) {
        EXPECT_GT(entry.th32ProcessID, previous);
        EXPECT_GT(std::strlen(entry.szExeFile), 0u);
        previous = entry.th32ProcessID;
        ++count;
        if (entry.th32ProcessID == static_cast<DWORD>(::getpid())) {
            sawSelf = true;
            EXPECT_STREQ(entry.szExeFile, "taskend_tests");
        }
    }
    // Running off the end is reported as a FALSE return with ENOENT as the last error, and any
    // later call to Next stays FALSE.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
    EXPECT_TRUE(sawSelf);
    EXPECT_EQ(Process32Next(snapshot, &entry), FALSE) << "the end stays the end";

    // First rewinds the walk.
    ASSERT_EQ(Process32First(snapshot, &entry), TRUE);
    int again = 1;
    while (Process32Next(snapshot, &entry) == TRUE) ++again;
    // The second walk, started again by First on the same handle, must count exactly as many
    // entries as the first.
    EXPECT_EQ(again, count);
    EXPECT_EQ(CloseHandle(snapshot), TRUE);
}

// Every bad argument fails with an error code rather than a crash: an unknown snapshot flag, a
// dwSize that does not match the entry, a null entry, or a handle of the wrong kind.
TEST(ProcessSnapshot, RefusesBadArguments) {
    EXPECT_EQ(CreateToolhelp32Snapshot(0x8, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));

    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32 entry{};
    // One byte short is enough for dwSize to be refused with EINVAL.
    entry.dwSize = sizeof entry - 1;
    EXPECT_EQ(Process32First(snapshot, &entry), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    EXPECT_EQ(Process32Next(snapshot, nullptr), FALSE);

    // A process handle is not a snapshot.
    HANDLE self = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(::getpid()));
    ASSERT_NE(self, nullptr);
    entry.dwSize = sizeof entry;
    // Handles carry their kind. A process handle passed as a snapshot fails with EBADF, and so
    // does a snapshot passed as a process.
    EXPECT_EQ(Process32Next(self, &entry), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
    EXPECT_EQ(TerminateProcess(snapshot, 0), FALSE) << "a snapshot is not a process";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));

    EXPECT_EQ(CloseHandle(self), TRUE);
    EXPECT_EQ(CloseHandle(snapshot), TRUE);
    // Null and INVALID_HANDLE_VALUE are both refused by CloseHandle, the second with EBADF.
    EXPECT_EQ(CloseHandle(nullptr), FALSE);
    EXPECT_EQ(CloseHandle(INVALID_HANDLE_VALUE), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
    // This access value is refused with EINVAL, even for the test's own process.
    EXPECT_EQ(OpenProcess(0x0400, FALSE, static_cast<DWORD>(::getpid())), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
}

// The child exits and is reaped before the open, so its id names no process and the open fails
// with ESRCH.
TEST(ProcessSnapshot, OpenFailsForAProcessThatHasEnded) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(child)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ESRCH));
}

// CharUpperA works in place and returns its argument. Only ASCII letters change; every byte above
// 127 is copied as it stands.
TEST(ProcessSnapshot, UpperCasesSingleBytesOnly) {
    const struct {
        const char* in;
        const char* out;
    } kCases[] = {
        {"notepad.exe", "NOTEPAD.EXE"},
        {"MiXeD-09_z", "MIXED-09_Z"},
        {"", ""},
        {"caf\xc3\xa9 \xe9", "CAF\xc3\xa9 \xe9"},  // bytes above 127 stay as they are
    };
    for (const auto& c : kCases) {
        std::string text = c.in;
        EXPECT_EQ(CharUpperA(text.data()), text.data());
        EXPECT_EQ(text, c.out);
    }
}

}  // namespace
