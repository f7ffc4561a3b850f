#include "taskend.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "lost_output.h"

using namespace procsnap;

#ifndef TASKEND_VERSION
#define TASKEND_VERSION "0"
#endif

namespace {

// What --help adds under the usage lines.
const char kHelp[] =
    "\n"
    "Without NAME, lists the executable name of every running process. With NAME,\n"
    "terminates at once every process whose executable name contains NAME, letters\n"
    "compared without regard to case, and prints \"NAME Killed.\" for each. taskend\n"
    "never terminates itself.\n"
    "\n"
    "  NAME            a text to look for in the executable names (at most 259\n"
    "                  characters)\n"
    "  -- NAME         a NAME that begins with \"-\"\n"
    "  -h, --help, /?  this text\n"
    "  -V, --version   the program's version\n"
    "\n"
    "An empty or blank NAME, any other argument that begins with \"-\", and two or more\n"
    "arguments terminate nothing: they print the usage line on standard error.\n"
    "\n"
    "Exit status: 0, also after the usage line and whether or not anything matched or\n"
    "could be terminated; 1 when NAME is longer than 259 characters or no process\n"
    "list could be taken.\n";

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

bool taskend_IsBlank(const char* argument) {
    for (const char* c = argument; *c != '\0'; ++c)
        if (std::isspace(static_cast<unsigned char>(*c)) == 0) return false;
    return true;
}

bool taskend_Matches(const char* upperName, const char* upperSearch) {
    return std::strstr(upperName, upperSearch) != nullptr;
}

TaskendRequest taskend_ParseArguments(int argc, const char* const* argv) {
    const int arguments = argc > 0 ? argc - 1 : 0;
    TaskendRequest request;
    // By hand, beside CLI11, because CLI11 reads these differently:
    // - two or more arguments are only ever the usage line, "-- NAME" alone excepted; CLI11 would
    //   take "-h NAME" as the help flag and a name;
    // - "/?" is not an option spelling CLI11 knows.
    const bool afterDashes = arguments == 2 && std::strcmp(argv[1], "--") == 0;
    if (arguments >= 2 && !afterDashes) return request;
    if (arguments == 1 && std::strcmp(argv[1], "/?") == 0) {
        request.action = TaskendRequest::Action::Help;
        return request;
    }

    CLI::App app("taskend");
    app.set_help_flag();  // the help is taskend's own text
    bool help = false, version = false;
    std::string name;
    app.add_flag("-h,--help", help)->disable_flag_override();
    app.add_flag("-V,--version", version)->disable_flag_override();
    app.add_option("name", name);
    try {
        std::vector<std::string> args(argv + 1, argv + 1 + arguments);
        std::reverse(args.begin(), args.end());  // CLI11 takes the vector last argument first
        app.parse(args);
    } catch (const CLI::ParseError&) {
        // An unknown option, "-hV" or a value given to a flag: the usage line, naming it.
        request.unknownOption = argv[1];
        return request;
    }
    if (help || version) {
        // One argument that set both flags ("-hV"), one twice ("-hh") or one with a value, even
        // an empty one ("--version="), is a mistyped option.
        if (app.count("-h") + app.count("-V") != 1 || std::strchr(argv[1], '=') != nullptr) {
            request.unknownOption = argv[1];
            return request;
        }
        request.action = help ? TaskendRequest::Action::Help : TaskendRequest::Action::Version;
        return request;
    }
    if (arguments == 0) {
        request.action = TaskendRequest::Action::List;
        return request;
    }
    // A text every name contains is never a search: it would end every process in reach. Nor is
    // a mistyped option ("-v", "--list"): it would end every process whose name holds it. CLI11
    // takes a lone "-" as a name; only "--" makes a text that begins with "-" a name here.
    const char* const text = argv[arguments];
    if (taskend_IsBlank(text)) return request;
    if (!afterDashes && text[0] == '-') {
        // "-" and "--" alone are no option: a name is missing.
        if (std::strcmp(text, "-") != 0 && std::strcmp(text, "--") != 0)
            request.unknownOption = text;
        return request;
    }
    request.action = TaskendRequest::Action::Terminate;
    request.name = text;
    return request;
}

int taskend_Run(int argc, char** argv, std::FILE* out, std::FILE* err, const TaskendServices& sys) {
    // The name it was started by, without the folder it was found in.
    const char* program = argc > 0 && argv[0][0] != '\0' ? argv[0] : "taskend";
    if (const char* slash = std::strrchr(program, '/'); slash != nullptr && slash[1] != '\0')
        program = slash + 1;
    const TaskendRequest request = taskend_ParseArguments(argc, argv);
    switch (request.action) {
        case TaskendRequest::Action::Usage:
            std::fprintf(err, "Usage: %s [Process Name] | %s -- NAME", program, program);
            if (request.unknownOption != nullptr)
                std::fprintf(err, " (unknown option \"%s\")", request.unknownOption);
            std::fputc('\n', err);
            return 0;
        case TaskendRequest::Action::Help:
            std::fprintf(out, "Usage: %s [Process Name]\n", program);
            std::fprintf(out, "       %s -- NAME\n", program);
            std::fputs(kHelp, out);
            return 0;
        case TaskendRequest::Action::Version:
            std::fprintf(out, "taskend %s\n", TASKEND_VERSION);
            return 0;
        case TaskendRequest::Action::List:
        case TaskendRequest::Action::Terminate:
            break;
    }
    const char* const name = request.name;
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
    // Where the snapshot's first entry is the idle process, the walk starts with Next and so
    // passes it over; elsewhere the first entry is a process like any other.
    BOOL more = process32First(snapshot.get(), &entry);
    if (kFirstEntryIsIdle) more = process32Next(snapshot.get(), &entry);
    const DWORD self = sys.currentProcessId();
    for (; more == TRUE; more = process32Next(snapshot.get(), &entry)) {
        // Never itself: not listed (it is gone once the list is read), and not terminated, so
        // the walk goes on to every later match and its report is printed.
        if (entry.th32ProcessID == self) continue;
        if (!terminate) {
            std::fprintf(out, "%s\n", entry.szExeFile);
            continue;
        }
        CharUpperA(entry.szExeFile);
        if (taskend_Matches(entry.szExeFile, searchText)) TerminateMatch(entry, out, sys);
    }
    return 0;
}
