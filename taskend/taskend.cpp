#include "taskend.h"

#include <cctype>
#include <cstring>

#include "lost_output.h"

using namespace procsnap;

#ifndef TASKEND_VERSION
#define TASKEND_VERSION "0"
#endif

namespace {

// What --help adds under the usage lines.
const char kHelp[] =
    "\n"
    "Without NAME, lists the executable name of every running process. With NAME, terminates\n"
    "at once every process whose executable name contains NAME, letters compared without\n"
    "regard to case, and prints \"NAME Killed.\" for each. taskend never terminates itself.\n"
    "\n"
    "  NAME            a text to look for in the executable names (at most 259 characters)\n"
    "  -- NAME         a NAME that begins with \"-\"\n"
    "  -h, --help, /?  this text\n"
    "  -V, --version   the program's version\n"
    "\n"
    "An empty or blank NAME, any other argument that begins with \"-\", and two or more\n"
    "arguments terminate nothing: they print the usage line on standard error.\n"
    "\n"
    "Exit status: 0, also after the usage line and whether or not anything matched or could\n"
    "be terminated; 1 when NAME is longer than 259 characters or no process list could be\n"
    "taken.\n";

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
    if (!sys.terminateProcess(process.get(), static_cast<UINT>(-1))) {
        std::fprintf(out, "TerminateProcess() failed, err = %lu\n",
                     static_cast<unsigned long>(sys.getLastError()));
        return;
    }
    std::fprintf(out, "%s Killed.", entry.szExeFile);
}

}  // namespace

const TaskendServices& taskend_SystemServices() {
    static const TaskendServices services{&GetModuleHandleA,   &GetProcAddress, &OpenProcess,
                                          &TerminateProcess,   &CloseHandle,    &GetLastError,
                                          &GetCurrentProcessId};
    return services;
}

bool taskend_IsHelpRequest(const char* argument) {
    return std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0 ||
           std::strcmp(argument, "/?") == 0;
}

bool taskend_IsVersionRequest(const char* argument) {
    return std::strcmp(argument, "-V") == 0 || std::strcmp(argument, "--version") == 0;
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
    const char* const program = argc > 0 ? argv[0] : "taskend";
    static const char kUsage[] = "Usage: %s [Process Name]\n";
    // "taskend -- -NAME" is the one form of two arguments: a name that begins with "-".
    const bool afterDashes = arguments == 2 && std::strcmp(argv[1], "--") == 0;
    if (arguments >= 2 && !afterDashes) {
        std::fprintf(err, kUsage, program);
        return 0;
    }
    const char* const name = afterDashes ? argv[2] : arguments == 1 ? argv[1] : nullptr;
    if (!afterDashes && name != nullptr && taskend_IsHelpRequest(name)) {
        std::fprintf(out, kUsage, program);
        std::fprintf(out, "       %s -- NAME\n", program);
        std::fputs(kHelp, out);
        return 0;
    }
    if (!afterDashes && name != nullptr && taskend_IsVersionRequest(name)) {
        std::fprintf(out, "taskend %s\n", TASKEND_VERSION);
        return 0;
    }
    // A text every name contains is never a search: it would end every process in reach. Nor is
    // a mistyped option ("-v", "--list"): it would end every process whose name holds it.
    if (name != nullptr && (taskend_IsBlank(name) || (!afterDashes && name[0] == '-'))) {
        std::fprintf(err, kUsage, program);
        return 0;
    }
    const bool terminate = name != nullptr;
    char searchText[MAX_PATH] = {};
    if (terminate) {
        if (std::strlen(name) > static_cast<std::size_t>(kSearchTextMax)) {
            std::fprintf(err, "%s: the process name is longer than %d characters\n", program,
                         kSearchTextMax);
            return 1;
        }
        std::strcpy(searchText, name);
        CharUpperA(searchText);
        taskend_SurviveLostOutput();
    }

    HMODULE kernel = sys.getModuleHandle("KERNEL32.DLL");
    FARPROC create = sys.getProcAddress(kernel, "CreateToolhelp32Snapshot");
    FARPROC first = sys.getProcAddress(kernel, "Process32First");
    FARPROC next = sys.getProcAddress(kernel, "Process32Next");
    if (kernel == nullptr || create == nullptr || first == nullptr || next == nullptr) {
        std::fprintf(err, "%s: the process snapshot functions are not available\n", program);
        return 1;
    }
    const auto createSnapshot = reinterpret_cast<CreateToolhelp32Snapshot_t>(create);
    const auto process32First = reinterpret_cast<Process32First_t>(first);
    const auto process32Next = reinterpret_cast<Process32Next_t>(next);

    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    ScopedHandle snapshot(createSnapshot(TH32CS_SNAPPROCESS, 0), sys);
    if (!snapshot.valid()) {
        std::fprintf(err, "%s: cannot take a process snapshot, err = %lu\n", program,
                     static_cast<unsigned long>(sys.getLastError()));
        return 1;
    }

    if (!terminate) std::fputs("Executable\n", out);
    // The walk starts with Next, so the first process of the snapshot is passed over.
    process32First(snapshot.get(), &entry);
    const DWORD self = sys.currentProcessId();
    while (process32Next(snapshot.get(), &entry) == TRUE) {
        if (!terminate) {
            std::fprintf(out, "%s\n", entry.szExeFile);
            continue;
        }
        // Never itself: the walk goes on to every later match, and its report is printed.
        if (entry.th32ProcessID == self) continue;
        CharUpperA(entry.szExeFile);
        if (taskend_Matches(entry.szExeFile, searchText)) TerminateMatch(entry, out, sys);
    }
    return 0;
}
