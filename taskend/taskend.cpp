#include "taskend.h"

#include <cctype>
#include <cstring>

#include "lost_output.h"

using namespace procsnap;

namespace {

// Closes a snapshot or process handle through the services it came from.
class ScopedHandle {
  public:
    ScopedHandle(HANDLE handle, const TaskendServices& services)
        : handle_(handle), services_(services) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() {
        if (valid()) services_.closeHandle(handle_);
    }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
    const TaskendServices& services_;
};

void TerminateMatch(const PROCESSENTRY32& entry, std::FILE* out, const TaskendServices& sys) {
    ScopedHandle process(sys.openProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID), sys);
    if (!process.valid()) {
        std::fprintf(out, "OpenProcess() failed, err = %lu\n",
                     static_cast<unsigned long>(sys.getLastError()));
        return;
    }
    // The process may be this program itself; what was printed so far must not die with it.
    std::fflush(out);
    if (!sys.terminateProcess(process.get(), static_cast<UINT>(-1))) {
        std::fprintf(out, "TerminateProcess() failed, err = %lu\n",
                     static_cast<unsigned long>(sys.getLastError()));
        return;
    }
    std::fprintf(out, "%s Killed.", entry.szExeFile);
}

}  // namespace

const TaskendServices& taskend_SystemServices() {
    static const TaskendServices services{&GetModuleHandleA, &GetProcAddress, &OpenProcess,
                                          &TerminateProcess, &CloseHandle,    &GetLastError};
    return services;
}

bool taskend_IsHelpRequest(const char* argument) {
    return std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0 ||
           std::strcmp(argument, "/?") == 0;
}

bool taskend_IsBlank(const char* argument) {
    for (const char* c = argument; *c != '\0'; ++c)
        if (std::isspace(static_cast<unsigned char>(*c)) == 0) return false;
    return true;
}

bool taskend_Matches(const char* upperName, const char* upperSearch) {
    return std::strstr(upperName, upperSearch) != nullptr;
}

int taskend_Run(int argc, char** argv, std::FILE* out, std::FILE* err, const TaskendServices& sys) {
    const int arguments = argc > 0 ? argc - 1 : 0;
    static const char kUsage[] = "Usage: %s [Process Name]\n";
    if (arguments >= 2) {
        std::fprintf(err, kUsage, argv[0]);
        return 0;
    }
    if (arguments == 1 && taskend_IsHelpRequest(argv[1])) {
        std::fprintf(out, kUsage, argv[0]);
        return 0;
    }
    // A text every name contains is never a search: it would end every process in reach.
    if (arguments == 1 && taskend_IsBlank(argv[1])) {
        std::fprintf(err, kUsage, argv[0]);
        return 0;
    }
    const bool terminate = arguments == 1;
    char searchText[MAX_PATH] = {};
    if (terminate) {
        if (std::strlen(argv[1]) > static_cast<std::size_t>(kSearchTextMax)) {
            std::fprintf(err, "%s: the process name is longer than %d characters\n", argv[0],
                         kSearchTextMax);
            return 1;
        }
        std::strcpy(searchText, argv[1]);
        CharUpperA(searchText);
        taskend_SurviveLostOutput();
    }

    HMODULE kernel = sys.getModuleHandle("KERNEL32.DLL");
    FARPROC create = sys.getProcAddress(kernel, "CreateToolhelp32Snapshot");
    FARPROC first = sys.getProcAddress(kernel, "Process32First");
    FARPROC next = sys.getProcAddress(kernel, "Process32Next");
    if (kernel == nullptr || create == nullptr || first == nullptr || next == nullptr) {
        std::fprintf(err, "%s: the process snapshot functions are not available\n",
                     argc > 0 ? argv[0] : "taskend");
        return 1;
    }
    const auto createSnapshot = reinterpret_cast<CreateToolhelp32Snapshot_t>(create);
    const auto process32First = reinterpret_cast<Process32First_t>(first);
    const auto process32Next = reinterpret_cast<Process32Next_t>(next);

    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    ScopedHandle snapshot(createSnapshot(TH32CS_SNAPPROCESS, 0), sys);
    if (!snapshot.valid()) {
        std::fprintf(err, "%s: cannot take a process snapshot, err = %lu\n",
                     argc > 0 ? argv[0] : "taskend",
                     static_cast<unsigned long>(sys.getLastError()));
        return 1;
    }

    if (!terminate) std::fputs("Executable\n", out);
    // The walk starts with Next, so the first process of the snapshot is passed over.
    process32First(snapshot.get(), &entry);
    while (process32Next(snapshot.get(), &entry) == TRUE) {
        if (!terminate) {
            std::fprintf(out, "%s\n", entry.szExeFile);
            continue;
        }
        CharUpperA(entry.szExeFile);
        if (taskend_Matches(entry.szExeFile, searchText)) TerminateMatch(entry, out, sys);
    }
    return 0;
}
