// taskend against real processes. Every run happens inside a private PID namespace
// (unshare --pid --fork --mount-proc): the only processes there are the script's shell (the
// namespace's first process, so the snapshot's first entry), copies of the sleeping target
// under chosen names, and taskend. Nothing outside can be seen, let alone terminated.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool NamespacesAllowed() {
    static const bool allowed =
        ::geteuid() == 0 &&
        std::system("unshare --pid --fork --mount-proc true >/dev/null 2>&1") == 0;
    return allowed;
}

// Shell helpers every script starts with. start NAME runs a copy of the target named NAME and
// returns once it runs under that name; finish ends the survivors and records "NAME STATUS"
// for every target: 137 when taskend killed it (SIGKILL), 143 when it survived until finish.
const char* const kPrelude = R"SH(
[ "$$" -eq 1 ] || { echo "not the first process of a new PID namespace" >&2; exit 99; }
set -u
started=""
start() {
    cp ./target.bin "./$1"
    "./$1" "./$1.ready" &
    started="$started $1:$!"
    while [ ! -e "./$1.ready" ]; do :; done
}
start_as() {
    cp ./target.bin "./$2"
    setpriv --reuid="$1" --regid="$1" --clear-groups "./$2" "./$2.ready" &
    started="$started $2:$!"
    while [ ! -e "./$2.ready" ]; do :; done
}
finish() {
    for e in $started; do
        kill -TERM "${e##*:}" 2>/dev/null
        wait "${e##*:}"
        echo "${e%%:*} $?" >> status
    done
}
)SH";

struct NsResult {
    std::string out;
    std::string err;
    std::string rc;
    std::map<std::string, int> targets;  // name -> exit status
};

class TaskendNamespace : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!NamespacesAllowed()) {
            GTEST_SKIP() << "needs root and 'unshare --pid --fork --mount-proc'; tests that "
                            "terminate processes never run outside a private PID namespace";
        }
        char pattern[] = "/tmp/taskend-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Other users run here in some cases.
        fs::permissions(dir_, fs::perms::all);
        fs::copy_file(TASKEND_BIN, dir_ / "taskend");
        fs::copy_file(TASKEND_TARGET_BIN, dir_ / "target.bin");
        fs::copy_file(TASKEND_OUTPUT_HARNESS_BIN, dir_ / "harness");
        fs::copy_file(TASKEND_REUSE_PROBE_BIN, dir_ / "reuse_probe");
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    NsResult RunScript(const std::string& body) {
        std::ofstream(dir_ / "script.sh") << kPrelude << body << "\nfinish\n";
        const std::string command = "cd '" + dir_.string() +
                                    "' && timeout -s KILL 60 unshare --pid --fork --kill-child "
                                    "--mount-proc /bin/sh ./script.sh";
        const int status = std::system(command.c_str());
        EXPECT_EQ(status, 0) << ReadFile(dir_ / "err");
        NsResult result{ReadFile(dir_ / "out"), ReadFile(dir_ / "err"), ReadFile(dir_ / "rc"), {}};
        std::istringstream lines(ReadFile(dir_ / "status"));
        std::string name;
        int code = 0;
        while (lines >> name >> code) result.targets[name] = code;
        return result;
    }

    fs::path dir_;
};

constexpr int kKilled = 137;
constexpr int kSurvived = 143;

// Every process is listed, the namespace's first one (the script's shell) too, but taskend
// itself, which is gone once the list is read.
TEST_F(TaskendNamespace, ListShowsEveryProcessButItselfWithNamesAsTheyAre) {
    const NsResult r = RunScript(R"SH(
start Notepad.EXE
start mixedCase
start vanishing && rm ./vanishing
./taskend > out 2> err; echo $? > rc
)SH");
    const std::string shell = fs::canonical("/bin/sh").filename().string();
    EXPECT_EQ(r.out, "Executable\n" + shell + "\nNotepad.EXE\nmixedCase\nvanishing\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.rc, "0\n");
    for (const auto& [name, code] : r.targets) EXPECT_EQ(code, kSurvived) << name;
}

TEST_F(TaskendNamespace, TerminatesEveryNameContainingTheTextInAnyCase) {
    const NsResult r = RunScript(R"SH(
start notepad.exe
start keeper
start NOTEPAD.EXE
start MyNotes
./taskend note > out 2> err; echo $? > rc
)SH");
    EXPECT_EQ(r.out, "NOTEPAD.EXE Killed.NOTEPAD.EXE Killed.MYNOTES Killed.");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.rc, "0\n");
    const std::map<std::string, int> expected = {{"notepad.exe", kKilled},
                                                 {"keeper", kSurvived},
                                                 {"NOTEPAD.EXE", kKilled},
                                                 {"MyNotes", kKilled}};
    EXPECT_EQ(r.targets, expected);
}

TEST_F(TaskendNamespace, NothingMatchingPrintsNothing) {
    const NsResult r = RunScript(R"SH(
start keeper
./taskend NOTEPAD > out 2> err; echo $? > rc
)SH");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.rc, "0\n");
    EXPECT_EQ(r.targets.at("keeper"), kSurvived);
}

// A text every name contains (empty, as from an unset variable, or blanks only), the help and
// version words and any other argument that looks like an option terminate nothing: every
// target, and taskend itself, lives to print the usage line, the help or the version.
TEST_F(TaskendNamespace, BlankOrOptionLikeArgumentTerminatesNothing) {
    const std::string usage = "Usage: taskend [Process Name] | taskend -- NAME\n";
    auto unknown = [&](const std::string& option) {
        return "Usage: taskend [Process Name] | taskend -- NAME (unknown option \"" + option +
               "\")\n";
    };
    const std::string version = "taskend " TASKEND_VERSION "\n";
    const struct {
        const char* quoted;  // as the shell script writes it
        std::string out;     // "help": the help, which begins with the usage line
        std::string err;
    } kRuns[] = {
        {"\"\"", "", usage},
        {"\"$UNSET_NAME\"", "", usage},
        {"\"   \"", "", usage},
        {"\"$(printf '\\t')\"", "", usage},
        {"-h", "help", ""},
        {"--help", "help", ""},
        {"\"/?\"", "help", ""},
        {"-V", version, ""},
        {"--version", version, ""},
        {"-v", "", unknown("-v")},
        {"--HELP", "", unknown("--HELP")},
        {"-x", "", unknown("-x")},
    };
    // set +u: the script's strictness would stop at the unset variable before taskend ran.
    std::string script =
        "start alpha\nstart job-h\nstart my--help\nstart my-v-tool\nstart x--version\n"
        "start tool-x\nunset UNSET_NAME\nset +u\n";
    for (std::size_t i = 0; i < std::size(kRuns); ++i) {
        const std::string n = std::to_string(i);
        script += "./taskend " + std::string(kRuns[i].quoted) + " > out." + n + " 2> err." + n +
                  "; echo $? > rc." + n + "\n";
    }
    const NsResult r = RunScript(script + "set -u\n");
    for (std::size_t i = 0; i < std::size(kRuns); ++i) {
        SCOPED_TRACE(kRuns[i].quoted);
        const std::string n = std::to_string(i);
        const std::string out = ReadFile(dir_ / ("out." + n));
        if (kRuns[i].out == "help") {
            EXPECT_EQ(out.rfind("Usage: taskend [Process Name]\n", 0), 0u) << out;
            EXPECT_NE(out.find("Exit status"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, kRuns[i].out);
        }
        EXPECT_EQ(ReadFile(dir_ / ("err." + n)), kRuns[i].err);
        EXPECT_EQ(ReadFile(dir_ / ("rc." + n)), "0\n");
    }
    const std::map<std::string, int> expected = {
        {"alpha", kSurvived},     {"job-h", kSurvived},      {"my--help", kSurvived},
        {"my-v-tool", kSurvived}, {"x--version", kSurvived}, {"tool-x", kSurvived}};
    EXPECT_EQ(r.targets, expected);
}

// A name that begins with "-" is given after "--".
TEST_F(TaskendNamespace, ANameAfterTwoDashesIsSearched) {
    const NsResult r = RunScript(R"SH(
start my-v-tool
start keeper
./taskend -- -v > out 2> err; echo $? > rc
)SH");
    EXPECT_EQ(r.out, "MY-V-TOOL Killed.");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.rc, "0\n");
    const std::map<std::string, int> expected = {{"my-v-tool", kKilled}, {"keeper", kSurvived}};
    EXPECT_EQ(r.targets, expected);
}

// Process ids are set so that one match comes before taskend in the snapshot and one after:
// taskend passes over its own entry, ends both and reports both.
TEST_F(TaskendNamespace, OwnEntryIsPassedOverAndTheWalkGoesOn) {
    const NsResult r = RunScript(R"SH(
start task-low
echo 500 > /proc/sys/kernel/ns_last_pid
start task-high
echo 300 > /proc/sys/kernel/ns_last_pid
./taskend TASK > out 2> err; echo $? > rc
)SH");
    EXPECT_EQ(r.out, "TASK-LOW Killed.TASK-HIGH Killed.");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.rc, "0\n");
    EXPECT_EQ(r.targets.at("task-low"), kKilled);
    EXPECT_EQ(r.targets.at("task-high"), kKilled);
}

TEST_F(TaskendNamespace, TwoArgumentsGiveOnlyTheUsageLine) {
    const NsResult r = RunScript(R"SH(
start notepad
./taskend notepad notepad > out 2> err; echo $? > rc
)SH");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage: taskend [Process Name] | taskend -- NAME\n");
    EXPECT_EQ(r.rc, "0\n");
    EXPECT_EQ(r.targets.at("notepad"), kSurvived);
}

TEST_F(TaskendNamespace, TooLongTextTerminatesNothing) {
    const NsResult r = RunScript("start " + std::string(200, 'x') + "\n./taskend " +
                                 std::string(260, 'x') + " > out 2> err; echo $? > rc\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "taskend: the process name is longer than 259 characters\n");
    EXPECT_EQ(r.rc, "1\n");
    EXPECT_EQ(r.targets.at(std::string(200, 'x')), kSurvived);
}

// taskend runs as one unprivileged user, the target as another: its executable link cannot be
// read, so its name is the kernel's (cut to 15 bytes), and opening it is refused with EPERM.
TEST_F(TaskendNamespace, AnotherUsersProcessIsNamedByTheKernelAndCannotBeOpened) {
    const NsResult r = RunScript(R"SH(
start_as 65534 notepad-of-another-user
start mine
setpriv --reuid=65533 --regid=65533 --clear-groups ./taskend > list
setpriv --reuid=65533 --regid=65533 --clear-groups ./taskend NOTEPAD > out 2> err; echo $? > rc
)SH");
    // The namespace's first process, root's shell, is named by the kernel too.
    EXPECT_EQ(ReadFile(dir_ / "list"), "Executable\nsh\nnotepad-of-anot\nmine\n");
    EXPECT_EQ(r.out, "OpenProcess() failed, err = 1\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.rc, "0\n");
    EXPECT_EQ(r.targets.at("notepad-of-another-user"), kSurvived);
}

// 100 targets of one name, long enough (255 characters) that the run's messages fill a
// one-page output pipe after about 15 kills: the output is taken away there, half-way.
const std::string kVictim = "VICTIM" + std::string(249, '0');
const std::string kHundredVictims = "name=" + kVictim + R"SH(
cp ./target.bin "./$name"
i=0
while [ $i -lt 100 ]; do
    "./$name" "./ready.$i" &
    started="$started v$i:$!"
    i=$((i + 1))
done
i=0
while [ $i -lt 100 ]; do
    while [ ! -e "./ready.$i" ]; do :; done
    i=$((i + 1))
done
)SH";

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// taskend's shell is killed: the kernel hangs up the processes of its terminal.
TEST_F(TaskendNamespace, ShellKilledHalfWayStillEndsEveryMatch) {
    const NsResult r = RunScript(
        kHundredVictims + "./harness shell-killed out ./taskend victim 2> err; echo $? > rc\n");
    EXPECT_EQ(r.rc, "0\n");
    EXPECT_EQ(Count(r.out, kVictim + " Killed."), 100u);
    ASSERT_EQ(r.targets.size(), 100u);
    for (const auto& [name, code] : r.targets) EXPECT_EQ(code, kKilled) << name;
}

TEST_F(TaskendNamespace, OutputReaderGoneHalfWayStillEndsEveryMatch) {
    const NsResult r = RunScript(
        kHundredVictims + "./harness reader-gone out ./taskend victim 2> err; echo $? > rc\n");
    EXPECT_EQ(r.rc, "0\n");
    ASSERT_EQ(r.targets.size(), 100u);
    for (const auto& [name, code] : r.targets) EXPECT_EQ(code, kKilled) << name;
}

// Between the snapshot and the kill the listed process ends and a newcomer of the same name
// gets its id: the newcomer is not the process that was listed and must live.
TEST_F(TaskendNamespace, ReusedProcessIdIsNotKilled) {
    const NsResult r = RunScript(R"SH(
cp ./target.bin ./listed
./reuse_probe ./listed LISTED > out 2> err; echo $? > rc
)SH");
    EXPECT_EQ(r.rc, "0\n") << r.err;
    EXPECT_EQ(r.out, "OpenProcess() failed, err = 3\n\nnewcomer alive\n");
}

// The namespace's first process is listed, but cannot be terminated: it takes no signal it has
// no handler for.
TEST_F(TaskendNamespace, TheFirstProcessIsListedButNotTerminated) {
    const std::string shell = fs::canonical("/bin/sh").filename().string();
    const NsResult r =
        RunScript("start " + shell + "-like\n./taskend " + shell + " > out 2> err; echo $? > rc\n");
    EXPECT_EQ(
        r.out, "OpenProcess() failed, err = 1\n" + [&] {
            std::string upper = shell;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return upper;
        }() + "-LIKE Killed.");
    EXPECT_EQ(r.rc, "0\n");
    EXPECT_EQ(r.targets.at(shell + "-like"), kKilled);
}

// A process no signal can end (the kernel marks kernel threads so in their stat) is reported
// as failing, never as "Killed.". Kernel threads are not seen inside a private namespace, so a
// target's stat is overlaid with the mark.
TEST_F(TaskendNamespace, ProcessThatSignalsCannotEndIsNotReportedKilled) {
    const NsResult r = RunScript(R"SH(
start kworker-like
p=${started##*:}
set -- $(cat /proc/$p/stat)
flags=$(( $9 | 2097152 ))
head="$1 $2 $3 $4 $5 $6 $7 $8 $flags"
shift 9
echo "$head $*" > ./stat.kthread
mount --bind ./stat.kthread /proc/$p/stat
./taskend KWORKER > out 2> err; echo $? > rc
umount /proc/$p/stat 2>/dev/null
)SH");
    EXPECT_EQ(r.out, "OpenProcess() failed, err = 1\n");
    EXPECT_EQ(r.rc, "0\n");
    EXPECT_EQ(r.targets.at("kworker-like"), kSurvived);
}

// A closed standard stream or a file-size limit takes nothing from a terminate run: every match
// is ended and the status is 0. Past the limit the output is lost, not the kills.
TEST_F(TaskendNamespace, ClosedStreamsAndTheSizeLimitLeaveTheWalkWhole) {
    const struct {
        const char* name;
        const char* run;  // N: the run's number
        bool terminates;
        const char* out;
    } kRuns[] = {
        {"input closed", "./taskend vicNx <&- > out.N 2> err.N", true,
         "VICNXA Killed.VICNXB Killed."},
        {"output closed", "./taskend vicNx >&- 2> err.N", true, ""},
        {"error closed", "./taskend vicNx > out.N 2>&-", true, "VICNXA Killed.VICNXB Killed."},
        {"output at the size limit", "(ulimit -f 0; exec ./taskend vicNx > out.N 2> err.N)", true,
         ""},
        {"list at the size limit", "(ulimit -f 0; exec ./taskend > out.N 2> err.N)", false, ""},
    };
    auto numbered = [](std::string text, std::size_t n) {
        for (std::size_t at; (at = text.find('N')) != std::string::npos;)
            text.replace(at, 1, std::to_string(n));
        return text;
    };
    std::string script;
    for (std::size_t i = 0; i < std::size(kRuns); ++i) {
        script += numbered("start vicNxa\nstart vicNxb\n", i);
        script += numbered(kRuns[i].run, i) + "; echo $? > " + numbered("rc.N", i) + "\n";
    }
    const NsResult r = RunScript(script);
    for (std::size_t i = 0; i < std::size(kRuns); ++i) {
        SCOPED_TRACE(kRuns[i].name);
        EXPECT_EQ(ReadFile(dir_ / numbered("rc.N", i)), "0\n");
        EXPECT_EQ(ReadFile(dir_ / numbered("out.N", i)), numbered(kRuns[i].out, i));
        const int expected = kRuns[i].terminates ? kKilled : kSurvived;
        EXPECT_EQ(r.targets.at(numbered("vicNxa", i)), expected);
        EXPECT_EQ(r.targets.at(numbered("vicNxb", i)), expected);
    }
}

}  // namespace
