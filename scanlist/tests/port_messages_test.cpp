// What a person sees when scanlist cannot use the port or finds no scanner: standard output keeps
// the library's words exactly as scripts read them, and standard error adds one line that names
// the port, its path and the reason; for a port another program holds, that program. The script
// modes give the same words inside their reason.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process_run.h"
#include "pty_pair.h"

namespace {

namespace fs = std::filesystem;

struct DoubleCase {
    const char* name;
    const char* scenario;  // of the stand-in library
    std::vector<std::string> args;
    std::string out;
    int exitCode;
    std::string err;  // {DIR}: the COM folder
};

std::string replaced(std::string text, const std::string& mark, const std::string& by) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), by), at += by.size();
    return text;
}

TEST(ScanlistPortMessages, EveryFailureNamesThePortAndItsPath) {
    char dir[] = "/tmp/scanlist_messages.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string folder = dir;
    const std::string scenarioPath = folder + "/scenario.json";
    const std::string comDir = folder + "/com";  // there is no such folder, so no port
    const DoubleCase cases[] = {
        {"the port cannot be opened",
         R"({"results":{"ksl7Init":-6}})",
         {},
         "Comm port not initialized.\r\nError Status:-6",
         1,
         "scanlist: COM2 ({DIR}/COM2): the port does not exist or cannot be opened\n"},
        {"a held port whose holder cannot be named, on another COM",
         R"({"results":{"ksl7Init":-11}})",
         {"--com", "7"},
         "Comm port not initialized.\r\nError Status:-11",
         1,
         "scanlist: COM7 ({DIR}/COM7): the port is held by another program\n"},
        {"an empty cradle",
         R"({"dll_version":"1","results":{"ksl7ReadData":-9}})",
         {},
         "DLL Version 1\nError reading barcode info.\r\nError Status: -9\nPress return to exit",
         0,
         "scanlist: COM2 ({DIR}/COM2): no scanner in the cradle\n"},
        {"--json: the port cannot be opened",
         R"({"results":{"ksl7Init":-6}})",
         {"--json"},
         "",
         1,
         "scanlist: Comm port not initialized. Error Status: -6 (COM2 ({DIR}/COM2): the port "
         "does not exist or cannot be opened)\n"},
        {"--csv: an empty cradle",
         R"({"results":{"ksl7ReadData":-9}})",
         {"--csv"},
         "",
         1,
         "scanlist: Error reading barcode info. Error Status: -9 (COM2 ({DIR}/COM2): no scanner "
         "in the cradle)\n"},
    };
    for (const DoubleCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(scenarioPath) << c.scenario;
        ProcessOptions options;
        options.env = {std::string("LD_LIBRARY_PATH=") + KSL7_DOUBLE_DIR,
                       "KSL7_DOUBLE_SCENARIO=" + scenarioPath, "COM_PORT_DIR=" + comDir};
        options.input = "\n";
        options.limitSeconds = 60;
        const ProcessRun r = runProcess(SCANLIST_EXE, c.args, options);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, replaced(c.err, "{DIR}", comDir));
    }
    fs::remove_all(folder);
}

// Another program holds the port with an flock, as flock(1) does: the plain run on a terminal
// shows the library's words and, on a line of its own, the port, its path and the holder; the
// script modes name them in the reason.
TEST(ScanlistPortMessages, AHeldPortNamesItsHolder) {
    PtyPair port;
    ComLinkDir links;
    links.link(2, port.slavePath());
    const std::string path = links.path() + "/COM2";
    const std::string ready = links.path() + "/held";
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::setpgid(0, 0);
        const std::string then = "touch '" + ready + "' && exec sleep 120";
        ::execlp("flock", "flock", path.c_str(), "-c", then.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 2000 && !fs::exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(ready)) << "flock did not take the port";
    const std::string held =
        "COM2 (" + path + ") is held by PID " + std::to_string(holder) + " (flock)";

    ProcessOptions options;
    options.env = {"COM_PORT_DIR=" + links.path()};
    options.limitSeconds = 60;
    options.terminalRows = 24;
    ProcessRun r = runProcess(SCANLIST_EXE, {}, options);
    EXPECT_EQ(r.exitCode, 1);
    // The terminal turns each line end into "\r\n", the library's "\r\n" into "\r\r\n".
    EXPECT_EQ(r.out,
              "Comm port not initialized.\r\r\nError Status:-11\r\nscanlist: " + held + "\r\n");

    options.terminalRows = 0;
    for (const char* mode : {"--json", "--csv"}) {
        SCOPED_TRACE(mode);
        r = runProcess(SCANLIST_EXE, {mode}, options);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "scanlist: Comm port not initialized. Error Status: -11 (" + held + ")\n");
    }
    ::kill(-holder, SIGTERM);
    ::waitpid(holder, nullptr, 0);
}

}  // namespace
