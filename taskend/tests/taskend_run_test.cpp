// The program's decisions and every output text, driven through stand-in system services so
// that failures real processes cannot be made to show on demand (a terminate that fails, a
// missing walk function, a failed snapshot) are covered too. Nothing here signals a process.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "taskend.h"

using namespace procsnap;

namespace {

// One snapshot entry: the process id and the executable name that FakeTake copies into szExeFile.
struct FakeProcess {
    DWORD pid;
    std::string name;
};

// The state of the stand-in system during one run.
struct FakeSystem {
    // Snapshot order is the order taskend walks, and so the order of every expected output and of
    // terminated.
    std::vector<FakeProcess> processes;
    std::set<DWORD> openFails;       // OpenProcess fails for these with ESRCH
    std::set<DWORD> terminateFails;  // TerminateProcess fails for these with EPERM
    // When set, FakeModule returns null, as if the module holding the snapshot functions were not
    // loaded.
    bool noModule = false;
    // FakeProc returns null for this one function name, so each walk function can be made absent
    // on its own.
    std::string missingFunction;
    bool snapshotFails = false;
    DWORD self = 0;  // taskend's own process id in this snapshot; 0: not listed

    // Index of the next entry FakeTake hands out; FakeFirst resets it, so each walk starts at the
    // first entry.
    std::size_t cursor = 0;
    // Counts successful snapshots; tests expect 0 to show that an argument was refused before any
    // walk began.
    int snapshots = 0;
    // Raised by each successful snapshot or open and lowered by each FakeClose; RunTaskend expects
    // 0 after every run.
    int openHandles = 0;
    // Set by whichever fake failed last and never cleared; FakeLastError returns it, so taskend
    // must read it right after the failing call.
    DWORD lastError = 0;
    // Pids in the order their terminate succeeded; a failed terminate adds nothing.
    std::vector<DWORD> terminated;
};

// The fakes are plain function pointers with no context argument, so they reach the current run's
// state through this global. RunTaskend sets it before each run and resets it after.
FakeSystem* fake = nullptr;
// Only the addresses of these two ints matter: they stand for the snapshot handle and the module
// handle.
int snapshotToken = 0;
int moduleToken = 0;

// FALSE for a handle other than the snapshot token, for a dwSize not set to
// sizeof(PROCESSENTRY32), or when the list is exhausted; snprintf truncates a name to fit
// szExeFile.
BOOL FakeTake(HANDLE snapshot, PROCESSENTRY32* entry) {
    if (snapshot != &snapshotToken || entry->dwSize != sizeof(PROCESSENTRY32)) return FALSE;
    if (fake->cursor >= fake->processes.size()) return FALSE;
    const FakeProcess& p = fake->processes[fake->cursor++];
    entry->th32ProcessID = p.pid;
    std::snprintf(entry->szExeFile, sizeof entry->szExeFile, "%s", p.name.c_str());
    return TRUE;
}

HANDLE FakeCreate(DWORD flags, DWORD processId) {
    // Any flags other than a process snapshot, or a nonzero process id, fail with EMFILE just as
    // snapshotFails does.
    if (flags != TH32CS_SNAPPROCESS || processId != 0 || fake->snapshotFails) {
        fake->lastError = EMFILE;
        return INVALID_HANDLE_VALUE;
    }
    ++fake->snapshots;
    ++fake->openHandles;
    return &snapshotToken;
}
BOOL FakeFirst(HANDLE snapshot, PROCESSENTRY32* entry) {
    // Walking again after a full pass starts over from the first entry instead of returning FALSE.
    fake->cursor = 0;
    return FakeTake(snapshot, entry);
}
BOOL FakeNext(HANDLE snapshot, PROCESSENTRY32* entry) {
    return FakeTake(snapshot, entry);
}

HMODULE FakeModule(const char* name) {
    // strcmp makes the module name match exactly, including case.
    return (fake->noModule || std::strcmp(name, "KERNEL32.DLL") != 0) ? nullptr : &moduleToken;
}
FARPROC FakeProc(HMODULE module, const char* name) {
    // missingFunction is tested first, so even a name the fake knows can be reported as missing.
    if (module != &moduleToken || fake->missingFunction == name) return nullptr;
    if (std::strcmp(name, "CreateToolhelp32Snapshot") == 0) {
        return reinterpret_cast<FARPROC>(&FakeCreate);
    }
    if (std::strcmp(name, "Process32First") == 0) return reinterpret_cast<FARPROC>(&FakeFirst);
    if (std::strcmp(name, "Process32Next") == 0) return reinterpret_cast<FARPROC>(&FakeNext);
    return nullptr;
}

// A process handle is the address of the process's record.
HANDLE FakeOpen(DWORD access, BOOL inherit, DWORD pid) {
    // FakeOpen returns the address of the matching record in processes as the handle, so the
    // vector must not grow or shrink while taskend holds a handle. The two checks fail the test if
    // taskend asks for any right other than terminate, or asks for an inheritable handle.
    EXPECT_EQ(access, PROCESS_TERMINATE);
    EXPECT_EQ(inherit, FALSE);
    // A pid in openFails fails with ESRCH even though it is in the snapshot; the "err = 3" case in
    // kCases depends on this.
    if (fake->openFails.count(pid) != 0) {
        fake->lastError = ESRCH;
        return nullptr;
    }
    for (FakeProcess& p : fake->processes) {
        if (p.pid == pid) {
            ++fake->openHandles;
            return &p;
        }
    }
    // A pid absent from the snapshot fails the same way as one listed in openFails.
    fake->lastError = ESRCH;
    return nullptr;
}
BOOL FakeTerminate(HANDLE process, UINT exitCode) {
    // taskend must pass the unsigned value of -1 as the exit code.
    EXPECT_EQ(exitCode, 4294967295u);
    // The handle is cast back to the record FakeOpen returned, so only handles from FakeOpen are
    // valid here.
    const DWORD pid = static_cast<FakeProcess*>(process)->pid;
    if (fake->terminateFails.count(pid) != 0) {
        fake->lastError = EPERM;
        return FALSE;
    }
    fake->terminated.push_back(pid);
    return TRUE;
}
BOOL FakeClose(HANDLE) {
    // Every close counts down without checking the handle, so the zero check in RunTaskend only
    // compares the number of opens with the number of closes.
    --fake->openHandles;
    return TRUE;
}
DWORD FakeLastError() {
    return fake->lastError;
}
DWORD FakeSelf() {
    return fake->self;
}

// Aggregate initialisation by position: the order must match the member order of TaskendServices.
const TaskendServices kFakeServices{&FakeModule, &FakeProc,      &FakeOpen, &FakeTerminate,
                                    &FakeClose,  &FakeLastError, &FakeSelf};

struct RunResult {
    int exitCode;
    std::string out;
    std::string err;
};

std::string ReadAll(std::FILE* f) {
    std::string text;
    // taskend leaves each temporary file positioned at its end, so it is rewound before reading;
    // the file is closed afterwards, so each FILE can be read only once.
    std::rewind(f);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

// args is taken by value so the char pointers in argv stay valid for the whole call.
RunResult RunTaskend(FakeSystem& system, std::vector<std::string> args) {
    fake = &system;
    // The program name becomes argv[0], as main would receive it; argc counts it but not the null
    // terminator.
    args.insert(args.begin(), "taskend");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int code =
        taskend_Run(static_cast<int>(args.size()), argv.data(), out, err, kFakeServices);
    RunResult result{code, ReadAll(out), ReadAll(err)};
    // The handle balance is checked after every run, including runs that end early on an error.
    EXPECT_EQ(system.openHandles, 0) << "every handle is closed";
    fake = nullptr;
    return result;
}

// The snapshot most cases walk. Where the first entry is the idle process, that entry stands
// first, under a name that would match almost anything; elsewhere the first entry is a process
// like the others (Linux: PID 1).
std::vector<FakeProcess> Processes() {
    // Against "note" in any case, only Notepad.exe, MyNotes and footnote.bin match; init and bash
    // match nothing.
    std::vector<FakeProcess> list = {
        {1, "init"}, {4, "Notepad.exe"}, {9, "bash"}, {12, "MyNotes"}, {30, "footnote.bin"},
    };
    // If taskend did not pass over this pid 0 entry, "note" would match it too and terminated
    // would start with 0 instead of {4, 12, 30}.
    if (kFirstEntryIsIdle) list.insert(list.begin(), FakeProcess{0, "notepad.exe"});
    return list;
}
// Built once at static initialisation; each test copies it into its own FakeSystem.
const std::vector<FakeProcess> kProcesses = Processes();

struct Case {
    const char* label;
    std::vector<std::string> args;
    std::set<DWORD> openFails;
    std::set<DWORD> terminateFails;
    const char* out;
    std::vector<DWORD> terminated;
};

// Killed names are printed upper-cased, each followed by " Killed." with no separator or newline,
// while error lines end in a newline. Example: in the open-failure case pid 12 fails, so
// NOTEPAD.EXE is killed, the error line follows, and the walk goes on to FOOTNOTE.BIN.
const Case kCases[] = {
    {"list mode passes over the idle process alone, and keeps case",
     {},
     {},
     {},
     "Executable\ninit\nNotepad.exe\nbash\nMyNotes\nfootnote.bin\n",
     {}},
    {"substring in any case, in snapshot order, one line",
     {"note"},
     {},
     {},
     "NOTEPAD.EXE Killed.MYNOTES Killed.FOOTNOTE.BIN Killed.",
     {4, 12, 30}},
    {"upper-case search text", {"NOTEPAD"}, {}, {}, "NOTEPAD.EXE Killed.", {4}},
    {"nothing matches", {"xyz"}, {}, {}, "", {}},
    {"a blank in the text is part of it", {"e b"}, {}, {}, "", {}},
    {"open failure reported, walk goes on",
     {"note"},
     {12},
     {},
     "NOTEPAD.EXE Killed.OpenProcess() failed, err = 3\nFOOTNOTE.BIN Killed.",
     {4, 30}},
    {"terminate failure reported, walk goes on",
     {"note"},
     {},
     {4},
     "TerminateProcess() failed, err = 1\nMYNOTES Killed.FOOTNOTE.BIN Killed.",
     {12, 30}},
};

TEST(TaskendRun, ModesAndOutputTexts) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // A fresh FakeSystem per case, so the counters, cursor and error code never carry over
        // from the previous case.
        FakeSystem system;
        system.processes = kProcesses;
        system.openFails = c.openFails;
        system.terminateFails = c.terminateFails;
        const RunResult r = RunTaskend(system, c.args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(system.terminated, c.terminated);
    }
}

// The usage line on standard error, status 0, and no snapshot or kill.
void ExpectUsageLineOnly(const std::vector<std::string>& args) {
    FakeSystem system;
    system.processes = kProcesses;
    const RunResult r = RunTaskend(system, args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage: taskend [Process Name] | taskend -- NAME\n");
    // No snapshot proves the argument count is checked before any snapshot is taken.
    EXPECT_EQ(system.snapshots, 0);
    EXPECT_TRUE(system.terminated.empty());
}

TEST(TaskendRun, TwoOrMoreArgumentsGiveOnlyTheUsageLine) {
    // Even a well-formed "-- NAME" or a version request is refused when another argument follows
    // it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"notepad", "x"},
                                                 {"a", "b", "c"},
                                                 {"--", "a", "b"},
                                                 {"note", "--"},
                                                 {"-V", "note"}}) {
        ExpectUsageLineOnly(args);
    }
}

// Texts every name contains, requests for help or the version, and anything else that looks
// like an option: no snapshot, no kill.
TEST(TaskendRun, BlankOrOptionLikeArgumentsTerminateNothing) {
    // The four answers taskend gives to a single blank or option-like argument.
    enum Shows { kUsageOnErr, kUnknownOnErr, kHelpOnOut, kVersionOnOut };
    const struct {
        const char* argument;
        Shows shows;
    } kArguments[] = {
        {"", kUsageOnErr},         {" ", kUsageOnErr},
        {"   ", kUsageOnErr},      {"\t", kUsageOnErr},
        {" \t\n ", kUsageOnErr},   {"-h", kHelpOnOut},
        {"--help", kHelpOnOut},    {"/?", kHelpOnOut},
        {"-V", kVersionOnOut},     {"--version", kVersionOnOut},
        {"-v", kUnknownOnErr},     {"-H", kUnknownOnErr},
        {"--HELP", kUnknownOnErr}, {"-x", kUnknownOnErr},
        {"--", kUsageOnErr},       {"-", kUsageOnErr},
        {"-note", kUnknownOnErr},  {"--list", kUnknownOnErr},
    };
    for (const auto& a : kArguments) {
        SCOPED_TRACE(std::string("argument \"") + a.argument + "\"");
        FakeSystem system;
        system.processes = kProcesses;
        const RunResult r = RunTaskend(system, {a.argument});
        EXPECT_EQ(r.exitCode, 0);
        switch (a.shows) {
            case kUsageOnErr:
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, "Usage: taskend [Process Name] | taskend -- NAME\n");
                break;
            case kUnknownOnErr:  // the usage line names the option
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, std::string("Usage: taskend [Process Name] | taskend -- NAME "
                                             "(unknown option \"") +
                                     a.argument + "\")\n");
                break;
            case kHelpOnOut:
                // Only the first help line is compared, as a prefix (rfind at position 0); the
                // rest of the help is checked in HelpListsTheFormsAndTheExitStatuses.
                EXPECT_EQ(r.out.rfind("Usage: taskend [Process Name]\n", 0), 0u) << r.out;
                EXPECT_EQ(r.err, "");
                break;
            case kVersionOnOut:
                EXPECT_EQ(r.out, "taskend " TASKEND_VERSION "\n");
                EXPECT_EQ(r.err, "");
                break;
        }
        EXPECT_EQ(system.snapshots, 0);
        EXPECT_TRUE(system.terminated.empty());
    }
}

// Arguments an option parser could take as help or version (flags run together, repeated, or
// given a value) or as a number are mistyped options here: only the usage line, nothing done.
TEST(TaskendRun, OptionSpellingsBeyondTheListedOnesTerminateNothing) {
    // Each of these must give the usage line and exit status 0, never help, version or a search.
    const std::vector<std::vector<std::string>> kCommandLines = {{"-hV"},
                                                                 {"-Vh"},
                                                                 {"-hh"},
                                                                 {"-VV"},
                                                                 {"--help=1"},
                                                                 {"--version="},
                                                                 {"--version=true"},
                                                                 {"-5"},
                                                                 {"-1.5"},
                                                                 {"--=x"},
                                                                 {"-h", "-V"},
                                                                 {"--", "-h", "x"},
                                                                 {"-h", "--"}};
    for (const std::vector<std::string>& args : kCommandLines) {
        SCOPED_TRACE(::testing::PrintToString(args));
        FakeSystem system;
        system.processes = kProcesses;
        const RunResult r = RunTaskend(system, args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
        // One such argument is named; of two or more, none is.
        EXPECT_EQ(r.err, "Usage: taskend [Process Name] | taskend -- NAME" +
                             (args.size() == 1 ? " (unknown option \"" + args[0] + "\")" : "") +
                             "\n");
        EXPECT_EQ(system.snapshots, 0);
        EXPECT_TRUE(system.terminated.empty());
    }
}

// The help says how to name a text that begins with "-" and what every exit status means.
TEST(TaskendRun, HelpListsTheFormsAndTheExitStatuses) {
    // No processes are set up: help has to be printed without any snapshot.
    FakeSystem system;
    const RunResult r = RunTaskend(system, {"--help"});
    for (const char* part : {"taskend -- NAME", "-V, --version", "-h, --help, /?", "Exit status: 0",
                             "1 when NAME is longer than 259 characters"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << " missing in\n" << r.out;
}

// A name that begins with "-" is given after "--"; after it, even the help words are names.
TEST(TaskendRun, ANameAfterTwoDashesIsSearchedAsWritten) {
    FakeSystem system;
    // Upper-casing makes "-h" match job-h, my--help and x-H; init and plain contain no "-H".
    system.processes = {{1, "init"}, {2, "job-h"}, {3, "my--help"}, {4, "x-H"}, {5, "plain"}};
    const RunResult r = RunTaskend(system, {"--", "-h"});
    EXPECT_EQ(r.out, "JOB-H Killed.MY--HELP Killed.X-H Killed.");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(system.terminated, std::vector<DWORD>({2, 3, 4}));
    FakeSystem other;
    other.processes = system.processes;
    // After "--" even "--HELP" is only search text, and only my--help contains it.
    EXPECT_EQ(RunTaskend(other, {"--", "--HELP"}).out, "MY--HELP Killed.");
    FakeSystem blank;
    blank.processes = system.processes;
    // A blank name is refused after "--" as well, before any snapshot.
    EXPECT_EQ(RunTaskend(blank, {"--", " "}).err,
              "Usage: taskend [Process Name] | taskend -- NAME\n");
    EXPECT_TRUE(blank.terminated.empty());
    FakeSystem padded;
    padded.processes = system.processes;
    EXPECT_EQ(RunTaskend(padded, {" -h"}).out, "");  // " -H" is in no name, but is searched
    // One snapshot shows the leading blank made " -h" search text rather than an option.
    EXPECT_EQ(padded.snapshots, 1);
}

// The usage line names the program without the folder it was started from.
TEST(TaskendRun, TheUsageLineNamesTheProgramWithoutItsFolder) {
    for (const char* started : {"/usr/local/bin/taskend", "./taskend", "taskend"}) {
        SCOPED_TRACE(started);
        FakeSystem system;
        // The fake is set directly because RunTaskend would prepend its own argv[0].
        fake = &system;
        // Writable buffers, because argv holds char* rather than const char*.
        char program[64], extra[] = "a", another[] = "b";
        std::snprintf(program, sizeof program, "%s", started);
        char* argv[] = {program, extra, another, nullptr};
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        // Three arguments always give the usage line, so only the program name in it can differ.
        EXPECT_EQ(taskend_Run(3, argv, out, err, kFakeServices), 0);
        EXPECT_EQ(ReadAll(err), "Usage: taskend [Process Name] | taskend -- NAME\n");
        fake = nullptr;
    }
}

// Its own entry is not listed: it is gone once the list is read.
TEST(TaskendRun, ListModeLeavesOutItsOwnProcess) {
    FakeSystem system;
    system.processes = {{1, "init"}, {5, "sort"}, {7, "taskend"}, {9, "bash"}};
    // The idle entry is added only where the first entry is idle, so the expected list is the same
    // on every platform.
    if (kFirstEntryIsIdle)
        system.processes.insert(system.processes.begin(), FakeProcess{0, "idle"});
    // With self set to 7, the taskend entry must be missing from the listing.
    system.self = 7;
    EXPECT_EQ(RunTaskend(system, {}).out, "Executable\ninit\nsort\nbash\n");
}

// taskend's own entry matches the text but is passed over silently; the walk goes on.
TEST(TaskendRun, ItsOwnProcessIsPassedOver) {
    FakeSystem system;
    system.processes = {{1, "init"}, {5, "task-low"}, {7, "taskend"}, {9, "task-high"}};
    // taskend's own pid matches "TASK"; it must be neither terminated nor reported.
    system.self = 7;
    const RunResult r = RunTaskend(system, {"TASK"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "TASK-LOW Killed.TASK-HIGH Killed.");
    EXPECT_EQ(system.terminated, std::vector<DWORD>({5, 9}));
}

TEST(TaskendRun, SearchTextLengthLimit) {
    FakeSystem fits;
    // 259 characters is the longest text accepted; the 'A's match the lower-case name because the
    // search ignores case.
    fits.processes = {{1, "init"}, {2, std::string(259, 'a')}};
    const RunResult ok = RunTaskend(fits, {std::string(259, 'A')});
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_EQ(ok.out, std::string(259, 'A') + " Killed.");

    FakeSystem tooLong;
    tooLong.processes = kProcesses;
    // At 260 characters the run ends with status 1 before any snapshot is taken.
    const RunResult r = RunTaskend(tooLong, {std::string(260, 'n')});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "taskend: the process name is longer than 259 characters\n");
    EXPECT_EQ(tooLong.snapshots, 0);
    EXPECT_TRUE(tooLong.terminated.empty());
}

TEST(TaskendRun, MissingWalkFunctionsOrSnapshotEndTheRun) {
    struct Broken {
        const char* label;
        bool noModule;
        const char* missing;
        bool snapshotFails;
        const char* err;
    };
    const Broken kBroken[] = {
        {"no module", true, "", false,
         "taskend: the process snapshot functions are not available\n"},
        {"no Process32Next", false, "Process32Next", false,
         "taskend: the process snapshot functions are not available\n"},
        {"no snapshot", false, "", true, "taskend: cannot take a process snapshot, err = 24\n"},
    };
    for (const Broken& b : kBroken) {
        SCOPED_TRACE(b.label);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{}, std::vector<std::string>{"note"}}) {
            FakeSystem system;
            system.processes = kProcesses;
            system.noModule = b.noModule;
            system.missingFunction = b.missing;
            system.snapshotFails = b.snapshotFails;
            const RunResult r = RunTaskend(system, args);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, b.err);
            EXPECT_TRUE(system.terminated.empty());
        }
    }
}

TEST(TaskendRun, NoArgumentsAtAllIsListMode) {
    FakeSystem system;
    system.processes = kProcesses;
    fake = &system;
    // argc 0 with only a null argv entry, so there is not even a program name; this must still
    // list processes.
    char* argv[] = {nullptr};
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(taskend_Run(0, argv, out, err, kFakeServices), 0);
    // Unlike RunTaskend, this test does not check the handle balance.
    EXPECT_EQ(ReadAll(out), "Executable\ninit\nNotepad.exe\nbash\nMyNotes\nfootnote.bin\n");
    EXPECT_EQ(ReadAll(err), "");
    fake = nullptr;
}

}  // namespace
